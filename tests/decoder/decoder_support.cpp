/*
 * Supplies both sides of the decoder tests: runs of the decoder over heap copies of the input, and
 * streams or expected results from the xz command, liblzma or hand assembly. The allocator's state
 * is global, so a TestHeap must be alive around run_stream, and only one at a time. Hand-made
 * streams are laid out as header, blocks, index and footer, and each CRC32 is taken once the bytes
 * it covers are final. A test that edits such a stream afterwards has to reseal the part it
 * touched.
 */
#include "tests/decoder/decoder_support.h"

#include <lzma.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <random>
#include <stdexcept>

#include "decoder/crc32.h"
#include "decoder/xz_stream.h"
#include "tavro/decoder.h"

namespace decoder_test {

// A cursor of 0 means nothing has been allocated yet; the first block then starts at heap_low.
// heap_high is the address just past the memory.
TestHeap::TestHeap(size_t size) : memory_(size) {
  heap_low = reinterpret_cast<uintptr_t>(memory_.data());
  heap_high = heap_low + size;
  heap_cursor = 0;
  heap_live_blocks = 0;
}

// The body runs before memory_ is freed, so the globals never point into released memory.
TestHeap::~TestHeap() {
  heap_low = heap_high = heap_cursor = 0;
  heap_live_blocks = 0;
}

uintptr_t TestHeap::low() const { return reinterpret_cast<uintptr_t>(memory_.data()); }

DecodeRun run_stream(const Bytes& input, uint32_t output_size) {
  // An array of exactly the input's length lets a memory checker notice a read one byte past the
  // end, which spare vector capacity could hide.
  std::unique_ptr<uint8_t[]> in(new uint8_t[input.size()]);
  if (!input.empty()) memcpy(in.get(), input.data(), input.size());
  std::unique_ptr<uint8_t[]> out(new uint8_t[output_size]);
  build_crc32_lookup();
  XzStreamState* stream = create_stream_decoder(DecoderMode::single_call, 0);
  if (stream == nullptr) throw std::runtime_error("no heap for the decoder");
  DecodeBuffers buffers{in.get(), 0, static_cast<uint32_t>(input.size()), out.get(), 0,
                        output_size};
  DecodeRun run;
  run.result = decode_xz_stream(*stream, buffers);
  run.input_used = buffers.input_used;
  run.output_used = buffers.output_used;
  // Only the decoded part is copied, because new[] leaves the rest of the array uninitialised.
  run.output.assign(out.get(), out.get() + buffers.output_used);
  release_stream_decoder(stream);
  // Read after the release, so a block that the decoder failed to give back shows up as a count
  // above zero.
  run.live_blocks_after = heap_live_blocks;
  return run;
}

namespace {
// The callback receives nothing but the text, so its results pass through these variables;
// run_payload clears them before each run, which rules out overlapping runs.
std::string last_message;
int message_count;
void record_message(const char* message) {
  last_message = message;
  ++message_count;
}
}  // namespace

PayloadRun run_payload(const Bytes& input, size_t output_room) {
  std::unique_ptr<uint8_t[]> in(new uint8_t[input.size() + 1]);
  if (!input.empty()) memcpy(in.get(), input.data(), input.size());
  std::unique_ptr<uint8_t[]> out(new uint8_t[output_room]);
  last_message.clear();
  message_count = 0;
  PayloadRun run;
  run.status = decode_payload(in.get(), static_cast<uint32_t>(input.size()), out.get(),
                              record_message);
  run.message = last_message;
  run.messages = message_count;
  // The whole room is copied, unlike in run_stream, so bytes beyond the decoded payload have no
  // defined value.
  run.output.assign(out.get(), out.get() + output_room);
  return run;
}

TempDir::TempDir() {
  // mkdtemp replaces the X characters in place, so the name has to be a writable array.
  char name[] = "/tmp/decoder-test-XXXXXX";
  if (mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp");
  path = name;
}

TempDir::~TempDir() { std::system(("rm -rf " + path).c_str()); }

void write_file(const std::string& path, const Bytes& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) throw std::runtime_error("cannot write " + path);
  if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

Bytes read_file(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) throw std::runtime_error("cannot read " + path);
  Bytes bytes;
  uint8_t chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  fclose(f);
  return bytes;
}

// The options go into the shell command unquoted, which is what splits them into separate
// arguments. The result is read before `dir` is destroyed and takes both files with it.
Bytes xz_compress(const Bytes& data, const std::string& options) {
  TempDir dir;
  write_file(dir.path + "/in", data);
  const std::string command = std::string(XZ_COMMAND) + " --format=xz --threads=1 " + options +
                              " -c " + dir.path + "/in > " + dir.path + "/out";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
  return read_file(dir.path + "/out");
}

Bytes lzma2_encode(const Bytes& data, const Lzma2Options& options) {
  lzma_options_lzma lzma;
  if (lzma_lzma_preset(&lzma, options.preset)) throw std::runtime_error("preset");
  // The preset fills in the whole structure, so these settings must come after it or they would be
  // overwritten.
  lzma.dict_size = options.dict_size;
  lzma.lc = options.lc;
  lzma.lp = options.lp;
  lzma.pb = options.pb;
  lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &lzma}, {LZMA_VLI_UNKNOWN, nullptr}};
  // Data that does not compress grows a little through chunk headers; 16000 bytes get 16000 + 1000
  // + 1024 = 18024 bytes of room. Running out makes the encoder fail and this function throw.
  Bytes out(data.size() + data.size() / 16 + 1024);
  size_t out_pos = 0;
  if (lzma_raw_buffer_encode(filters, nullptr, data.data(), data.size(), out.data(), &out_pos,
                             out.size()) != LZMA_OK)
    throw std::runtime_error("lzma_raw_buffer_encode");
  out.resize(out_pos);
  return out;
}

// Decoding ends with the first stream, and the input position is not reported, so true does not
// mean that all input was used. On failure liblzma puts the output position back, which leaves
// `output` empty. Needing more than 64 MiB of memory also counts as a failure.
bool liblzma_decode(const Bytes& input, size_t output_room, Bytes& output) {
  output.assign(output_room, 0);
  uint64_t memlimit = 64 << 20;
  size_t in_pos = 0, out_pos = 0;
  const lzma_ret r = lzma_stream_buffer_decode(&memlimit, 0, nullptr, input.data(), &in_pos,
                                               input.size(), output.data(), &out_pos,
                                               output.size());
  output.resize(out_pos);
  return r == LZMA_OK;
}

uint32_t crc32_of(const Bytes& bytes) { return lzma_crc32(bytes.data(), bytes.size(), 0); }

Bytes arm_code(size_t size, uint32_t seed) {
  // Words from a small vocabulary of instructions, a third of them BL with
  // targets near the call, as compiled code has.
  std::mt19937 rng(seed);
  static const uint32_t vocabulary[] = {0xE92D4010, 0xE8BD8010, 0xE1A00000, 0xE3A00001,
                                        0xE5900000, 0xE5810004, 0xE12FFF1E, 0xE2800001,
                                        0xE3500000, 0x0A000003, 0xE59F3010, 0xE0811002};
  Bytes bytes;
  bytes.reserve(size + 4);
  while (bytes.size() < size) {
    uint32_t word = vocabulary[rng() % 12];
    // The unsigned subtraction may wrap, and the mask keeps the low 24 bits as a signed offset
    // from -2048 to 2047 words: a draw of 0 gives 0xFFF800, hence the word 0xEBFFF800.
    if (rng() % 3 == 0) word = 0xEB000000 | ((rng() % 4096 - 2048) & 0xFFFFFF);
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(word >> (8 * i)));
  }
  // The loop adds whole words and can overshoot by up to three bytes: 50001 bytes take 12501
  // words, or 50004 bytes, and the last word is cut.
  bytes.resize(size);
  return bytes;
}

Bytes random_bytes(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

Bytes text(size_t size) {
  static const char words[] =
      "the payload decoder unpacks the kernel into its load area and checks every size "
      "and every CRC32 that the container gives before it hands over ";
  Bytes bytes;
  while (bytes.size() < size) bytes.insert(bytes.end(), words, words + sizeof(words) - 1);
  bytes.resize(size);
  return bytes;
}

namespace {

void put_le32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Seven bits per byte, lowest first, with the top bit set on every byte but the last: 300 becomes
// 0xAC 0x02, and 0 becomes a single 0x00.
void put_integer(Bytes& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
}

uint32_t crc_range(const Bytes& bytes, size_t begin, size_t end) {
  return lzma_crc32(bytes.data() + begin, end - begin, 0);
}

void set_le32(Bytes& bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

Bytes with_size_word(Bytes stream, uint32_t size) {
  put_le32(stream, size);
  return stream;
}

Bytes build_stream(const StreamSpec& spec) {
  Bytes out = {0xFD, '7', 'z', 'X', 'Z', 0x00, 0x00, spec.check};
  put_le32(out, crc_range(out, 6, 8));
  Bytes records;
  for (const BlockSpec& block : spec.blocks) {
    Bytes body = block.header_body;
    if (body.empty()) {
      // The low bits of the block flags hold the number of filters less one, so ARM plus LZMA2
      // gives 1. ARM comes first, with zero property bytes; LZMA2 must be last and has one.
      body.push_back(block.arm ? 0x01 : 0x00);
      if (block.arm) body.insert(body.end(), {0x07, 0x00});
      body.insert(body.end(), {0x21, 0x01, block.dictionary_byte});
    }
    Bytes header = {0};
    header.insert(header.end(), body.begin(), body.end());
    while ((header.size() + 4) % 4 != 0) header.push_back(0);
    // The size byte counts words less one, CRC32 included: with ARM, 7 bytes are padded to 8, plus
    // 4 makes 12, stored as 2. It is set before the CRC32, which covers it.
    header[0] = static_cast<uint8_t>((header.size() + 4) / 4 - 1);
    put_le32(header, crc_range(header, 0, header.size()));
    const size_t start = out.size();
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), block.data.begin(), block.data.end());
    // The index wants the size without block padding, so it is taken before the padding loop: a
    // 12-byte header, 9 data bytes and a CRC32 give 25, although the block fills 28.
    const uint64_t unpadded = out.size() - start + (spec.check == 1 ? 4 : 0);
    while ((out.size() - start) % 4 != 0) out.push_back(0);
    if (spec.check == 1) put_le32(out, crc32_of(block.content));
    put_integer(records, unpadded);
    put_integer(records, block.content.size());
  }
  const size_t index_start = out.size();
  out.push_back(0x00);
  put_integer(out, spec.blocks.size());
  out.insert(out.end(), records.begin(), records.end());
  while ((out.size() - index_start) % 4 != 0) out.push_back(0);
  put_le32(out, crc_range(out, index_start, out.size()));
  // Counted in words less one, with the index CRC32 included: an 8-byte index is stored as 1, and
  // index_offset reverses this with (1 + 1) * 4.
  const uint32_t backward = static_cast<uint32_t>((out.size() - index_start) / 4 - 1);
  put_le32(out, 0);  // footer CRC32, sealed below
  put_le32(out, backward);
  out.insert(out.end(), {0x00, spec.check, 'Y', 'Z'});
  reseal_footer(out);
  return out;
}

// Counts back from the end, so the stream must be complete and must not carry a size word yet.
size_t footer_offset(const Bytes& stream) { return stream.size() - 12; }

size_t index_offset(const Bytes& stream) {
  const size_t footer = footer_offset(stream);
  const uint32_t backward = uint32_t{stream[footer + 4]} | uint32_t{stream[footer + 5]} << 8 |
                            uint32_t{stream[footer + 6]} << 16 |
                            uint32_t{stream[footer + 7]} << 24;
  return footer - (backward + 1) * 4;
}

// Relies on the stored backward size to find the index. If an edit changed the index length, that
// field has to be updated first, and then the footer resealed.
void reseal_index(Bytes& stream) {
  const size_t footer = footer_offset(stream);
  const size_t index = index_offset(stream);
  set_le32(stream, footer - 4, crc_range(stream, index, footer - 4));
}

void reseal_footer(Bytes& stream) {
  const size_t footer = footer_offset(stream);
  // The footer CRC32 covers the backward size and the two flag bytes, but not itself or the
  // closing magic.
  set_le32(stream, footer, crc_range(stream, footer + 4, footer + 10));
}

}  // namespace decoder_test
