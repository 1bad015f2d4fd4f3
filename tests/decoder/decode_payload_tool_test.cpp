// The decode-payload command as a kernel builder runs it.

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <string>

#include "tests/decoder/decoder_support.h"

namespace decoder_test {
namespace {

class DecodePayloadTool : public testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/decode-payload-test-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

  // Runs the tool over `payload`; returns its exit status.
  int run(const Bytes& payload) {
    std::ofstream(dir_ + "/in", std::ios::binary)
        .write(reinterpret_cast<const char*>(payload.data()), payload.size());
    const std::string command = std::string(DECODE_PAYLOAD_TOOL) + " " + dir_ + "/in " + dir_ +
                                "/out 2> " + dir_ + "/err";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  Bytes output() { return slurp(dir_ + "/out"); }
  std::string errors() {
    const Bytes e = slurp(dir_ + "/err");
    return std::string(e.begin(), e.end());
  }

 private:
  static Bytes slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
  }
  std::string dir_;
};

Bytes with_size_word(Bytes stream, uint32_t size) {
  for (int i = 0; i < 4; ++i) stream.push_back(static_cast<uint8_t>(size >> (8 * i)));
  return stream;
}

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
