// The decode-payload command as a kernel builder runs it.

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <string>

#include "tests/decoder/decoder_support.h"

namespace decoder_test {
namespace {

class DecodePayloadTool : public testing::Test {
 protected:
  // Runs the tool over `payload`; returns its exit status.
  int run(const Bytes& payload) {
    write_file(dir_.path + "/in", payload);
    const std::string command = std::string(DECODE_PAYLOAD_TOOL) + " " + dir_.path + "/in " +
                                dir_.path + "/out 2> " + dir_.path + "/err";
    const int status = std::system(command.c_str());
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
  const Bytes data = arm_code(50001, 31);
  const Bytes stream = xz_compress(data, "--check=crc32 --arm --block-size=20000 --lzma2=preset=6");
  EXPECT_EQ(run(with_size_word(stream, 50001)), 0) << errors();
  EXPECT_EQ(output(), data);
  EXPECT_EQ(run(stream), 0) << "the size word is optional: " << errors();
  EXPECT_EQ(output(), data);
}

TEST_F(DecodePayloadTool, ReportsTheDecodersMessage) {
  Bytes stream = xz_compress(arm_code(1000, 32), "--check=crc32 --arm --lzma2=preset=6");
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

}  // namespace
}  // namespace decoder_test
