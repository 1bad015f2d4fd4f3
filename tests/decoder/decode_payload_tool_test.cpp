// The decode-payload command as a kernel builder runs it.

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <string>

#include "tests/decoder/decoder_support.h"

namespace decoder_test {
namespace {

// Runs the built command through the shell, with input, output and error text as files in a
// directory that lives as long as one test. A run replaces the input and the error text, so
// errors() speaks of the latest run only. The tests build a stream with the real encoder, damage
// it or append to it, then check the exit status together with the message or the output.
class DecodePayloadTool : public testing::Test {
 protected:
  // Runs the tool over `payload`; returns its exit status.
  int run(const Bytes& payload) {
    write_file(dir_.path + "/in", payload);
    const std::string command = std::string(DECODE_PAYLOAD_TOOL) + " " + dir_.path + "/in " +
                                dir_.path + "/out 2> " + dir_.path + "/err";
    const int status = std::system(command.c_str());
    // std::system returns a wait status, not an exit code; an abnormal end becomes -1, which
    // matches neither the 0 nor the 1 that the tests expect.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  Bytes output() { return read_file(dir_.path + "/out"); }
  std::string errors() {
    const Bytes e = read_file(dir_.path + "/err");
    return std::string(e.begin(), e.end());
  }

 private:
  TempDir dir_;
};

TEST_F(DecodePayloadTool, WritesTheDecodedPayload) {
  // 50001 bytes in blocks of 20000 give three blocks, the last of 10001 bytes, so the data does
  // not end on an ARM word boundary.
  const Bytes data = arm_code(50001, 31);
  const Bytes stream = xz_compress(data, "--check=crc32 --arm --block-size=20000 --lzma2=preset=6");
  EXPECT_EQ(run(with_size_word(stream, 50001)), 0) << errors();
  EXPECT_EQ(output(), data);
  EXPECT_EQ(run(stream), 0) << "the size word is optional: " << errors();
  EXPECT_EQ(output(), data);
}

TEST_F(DecodePayloadTool, ReportsTheDecodersMessage) {
  Bytes stream = xz_compress(arm_code(1000, 32), "--check=crc32 --arm --lzma2=preset=6");
  // The flip in the middle leaves the magic bytes intact, and the size word is appended after it,
  // so neither of those can be the reason for the refusal.
  stream[stream.size() / 2] ^= 0x10;
  EXPECT_EQ(run(with_size_word(stream, 1000)), 1);
  EXPECT_NE(errors().find("XZ-compressed data is corrupt"), std::string::npos) << errors();
  EXPECT_EQ(run(Bytes(32, 'x')), 1);
  EXPECT_NE(errors().find("Input is not in the XZ format (wrong magic bytes)"), std::string::npos);
}

TEST_F(DecodePayloadTool, RefusesASizeWordThatDisagrees) {
  const Bytes stream = xz_compress(arm_code(1000, 33), "--check=crc32 --arm --lzma2=preset=6");
  EXPECT_EQ(run(with_size_word(stream, 999)), 1);
  EXPECT_NE(errors().find("size word"), std::string::npos) << errors();
}

// Only a size word that matches may follow the stream: a second stream or any
// other trailer would make the written size disagree with what was decoded.
TEST_F(DecodePayloadTool, RefusesBytesAfterTheStreamThatAreNotItsSizeWord) {
  const Bytes first = xz_compress(arm_code(3000, 34), "--check=crc32 --arm --lzma2=preset=6");
  const Bytes second = xz_compress(arm_code(7000, 35), "--check=crc32 --arm --lzma2=preset=6");
  Bytes two_streams = first;
  two_streams.insert(two_streams.end(), second.begin(), second.end());
  Bytes garbage = first;
  for (char c : std::string("garbage!")) garbage.push_back(static_cast<uint8_t>(c));
  Bytes short_word = first;
  // These are the low three bytes of 3000 (0x0BB8): the right value, but one byte short of a size
  // word.
  short_word.insert(short_word.end(), {0xB8, 0x0B, 0x00});
  Bytes word_and_more = with_size_word(first, 3000);
  word_and_more.push_back(0);
  for (const Bytes* input : {&two_streams, &garbage, &short_word, &word_and_more}) {
    EXPECT_EQ(run(*input), 1) << errors();
    EXPECT_NE(errors().find("follow the XZ stream"), std::string::npos) << errors();
  }
  EXPECT_EQ(run(second), 0) << errors();
  EXPECT_EQ(output().size(), 7000u);
  // This run reuses the output path that has just received 7000 bytes, so the comparison below
  // also fails if the shorter result leaves an old tail behind.
  EXPECT_EQ(run(with_size_word(first, 3000)), 0) << errors();
  EXPECT_EQ(output(), arm_code(3000, 34)) << "exactly the decoded bytes, not the second stream's size";
}

}  // namespace
}  // namespace decoder_test
