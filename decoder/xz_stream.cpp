/*
 * Decodes a whole .xz stream in one call and accepts it when its headers, sizes, checks and index
 * agree. decode_xz_stream resets the state and calls run_phases, which moves through header,
 * blocks, index and footer. From a phase's helper, DECODE_STREAM_END means that its part is
 * complete, and DECODE_OK that input or room ran out. Finished blocks are folded into block_hash
 * and index records into index_hash, so the two lists can be compared without being stored. Phases
 * share shift, running_crc and the header buffer, so one phase must leave them ready for the next.
 */
#include "decoder/xz_stream.h"

#include "decoder/crc32.h"

namespace {

constexpr uint8_t STREAM_MAGIC[6] = {0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00};
constexpr uint8_t FOOTER_MAGIC[2] = {0x59, 0x5A};  // "YZ"
constexpr uint8_t INDEX_INDICATOR = 0x00;
constexpr uint8_t FILTER_ID_LZMA2 = 0x21;
constexpr uint8_t LZMA2_PROPERTIES_SIZE = 0x01;
// Byte 39 gives 3 << 30, which is 3 GiB. Byte 40 would give 2 << 31, which does not fit the 32-bit
// size.
constexpr uint8_t LZMA2_DICTIONARY_MAX_BYTE = 39;
constexpr uint32_t MULTIBYTE_SHIFT_LIMIT = 63;  // nine bytes of 7 bits
// The footer stores the index size divided by four in 32 bits, and 2^34 / 4 = 2^32 is the first
// value too large for it.
constexpr uint64_t INDEX_SIZE_LIMIT = uint64_t{1} << 34;

// Block flags.
constexpr uint8_t BLOCK_FLAG_TWO_FILTERS = 0x01;
// The low two flag bits hold the filter count minus one. Refusing bit 1 therefore refuses chains
// of three or four filters.
constexpr uint8_t BLOCK_FLAGS_RESERVED = 0x3E;
constexpr uint8_t BLOCK_FLAG_COMPRESSED_SIZE = 0x40;
constexpr uint8_t BLOCK_FLAG_UNCOMPRESSED_SIZE = 0x80;

uint32_t read_le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The 24 bytes include the previous hash, which makes the result depend on record order as well as
// on the sums. Sizes 10 then 20 and 20 then 10 both add up to 30, but their first records hash
// differently.
void add_record(SizeHash& hash) {
  hash.hash = update_crc32(reinterpret_cast<const uint8_t*>(&hash), sizeof(SizeHash), hash.hash);
}

bool size_hashes_equal(const SizeHash& a, const SizeHash& b) {
  return a.unpadded_sum == b.unpadded_sum && a.uncompressed_sum == b.uncompressed_sum &&
         a.hash == b.hash && a.zero == b.zero;
}

// Checks a stored CRC32 a byte at a time against running_crc, with shift
// keeping the place. DECODE_OK: input ran out; DECODE_STREAM_END: all four
// matched; DECODE_CORRUPT: a byte differed.
DecodeResult match_stored_crc32(XzStreamState& stream, DecodeBuffers& buffers) {
  while (stream.shift < 32) {
    if (buffers.input_used == buffers.input_size) return DECODE_OK;
    const uint8_t b = buffers.input_ptr[buffers.input_used++];
    // The low byte comes first: a running_crc of 0x12345678 expects 0x78, 0x56, 0x34, 0x12.
    if (b != ((stream.running_crc >> stream.shift) & 0xFF)) return DECODE_CORRUPT;
    stream.shift += 8;
  }
  // Both must be back at zero, because read_multibyte_integer takes shift 0 as the start of a
  // number and the next CRC32 is built up from 0.
  stream.running_crc = 0;
  stream.shift = 0;
  return DECODE_STREAM_END;
}

DecodeResult check_stream_header(XzStreamState& stream) {
  const uint8_t* h = stream.header_bytes;
  if (__builtin_memcmp(h, STREAM_MAGIC, sizeof(STREAM_MAGIC)) != 0) return DECODE_NOT_XZ;
  // The CRC32 is compared before the flags are judged, so a damaged flag byte is reported as
  // corrupt and not as an unsupported option.
  if (update_crc32(h + 6, 2, 0) != read_le32(h + 8)) return DECODE_CORRUPT;
  if (h[6] != 0 || h[7] > XZ_CHECK_CRC32) return DECODE_UNSUPPORTED;
  stream.check_id = h[7];
  return DECODE_STREAM_END;
}

DecodeResult parse_block_header(XzStreamState& stream) {
  uint8_t* const h = stream.header_bytes;
  stream.header_need -= 4;  // from here on the end before the CRC32 field
  const uint32_t end = stream.header_need;
  if (update_crc32(h, end, 0) != read_le32(h + end)) return DECODE_CORRUPT;

  const uint8_t flags = h[1];
  // An alias, so parsing moves header_fill itself. It has to return to 0 at the end, before the
  // buffer is filled again.
  uint32_t& pos = stream.header_fill;
  pos = 2;
  if ((flags & BLOCK_FLAGS_RESERVED) != 0) return DECODE_UNSUPPORTED;

  stream.declared_compressed = XZ_SIZE_ABSENT;
  if ((flags & BLOCK_FLAG_COMPRESSED_SIZE) != 0) {
    // The header is already complete here, so even DECODE_OK is an error: the integer ran past the
    // end of the fields.
    if (read_multibyte_integer(stream, h, pos, end) != DECODE_STREAM_END) return DECODE_CORRUPT;
    stream.declared_compressed = stream.integer_value;
  }
  stream.declared_uncompressed = XZ_SIZE_ABSENT;
  if ((flags & BLOCK_FLAG_UNCOMPRESSED_SIZE) != 0) {
    if (read_multibyte_integer(stream, h, pos, end) != DECODE_STREAM_END) return DECODE_CORRUPT;
    stream.declared_uncompressed = stream.integer_value;
  }

  stream.filter_active = (flags & BLOCK_FLAG_TWO_FILTERS) != 0;
  if (stream.filter_active) {
    if (end - pos < 2) return DECODE_UNSUPPORTED;
    if (h[pos++] != BRANCH_FILTER_ARM) return DECODE_UNSUPPORTED;
    // The filter record is reused from block to block, so its position and buffered counts must
    // start again at zero.
    BranchFilterState& filter = *stream.filter_state;
    filter.filter_id = BRANCH_FILTER_ARM;
    filter.last_result = DECODE_OK;
    filter.position = 0;
    filter.filtered_count = 0;
    filter.buffered_count = 0;
    if (h[pos++] != 0x00) return DECODE_UNSUPPORTED;  // BCJ-ARM takes no properties
  }

  if (end - pos < 2) return DECODE_CORRUPT;
  if (h[pos++] != FILTER_ID_LZMA2) return DECODE_UNSUPPORTED;
  if (h[pos++] != LZMA2_PROPERTIES_SIZE) return DECODE_UNSUPPORTED;
  if (end - pos < 1) return DECODE_CORRUPT;
  const uint8_t p = h[pos++];
  if (p > LZMA2_DICTIONARY_MAX_BYTE) return DECODE_UNSUPPORTED;

  // In single-call mode the size bounds only match distances: the output
  // itself is the window, so there is no limit to compare it with.
  prepare_lzma2_block(*stream.lzma2_state, lzma2_dictionary_size(p));

  // What remains before the CRC32 is padding. A non-zero byte there is treated as an option this
  // decoder does not know.
  for (; pos < end; ++pos)
    if (h[pos] != 0x00) return DECODE_UNSUPPORTED;

  stream.header_fill = 0;
  stream.block_compressed = 0;
  stream.block_uncompressed = 0;
  return DECODE_STREAM_END;
}

DecodeResult check_stream_footer(const XzStreamState& stream) {
  const uint8_t* f = stream.header_bytes;
  if (__builtin_memcmp(f + 10, FOOTER_MAGIC, sizeof(FOOTER_MAGIC)) != 0) return DECODE_CORRUPT;
  if (update_crc32(f + 4, 6, 0) != read_le32(f)) return DECODE_CORRUPT;
  // The format stores the full index size / 4 - 1. index_size leaves out the four CRC32 bytes,
  // which already accounts for the minus one: 8 counted bytes give 2, and (8 + 4) / 4 - 1 is also
  // 2.
  if (stream.index_size >= INDEX_SIZE_LIMIT || stream.index_size / 4 != read_le32(f + 4))
    return DECODE_CORRUPT;
  // The footer must repeat the stream header's flags, including the check type.
  if (f[8] != 0 || f[9] != stream.check_id) return DECODE_CORRUPT;
  return DECODE_STREAM_END;
}

// Block data through the filter chain, with the sizes counted and checked
// and the check CRC32 run over what this call produced.
DecodeResult run_block_data(XzStreamState& stream, DecodeBuffers& buffers) {
  stream.input_mark = buffers.input_used;
  stream.output_mark = buffers.output_used;
  const DecodeResult r = stream.filter_active
                             ? run_branch_filter(*stream.filter_state, *stream.lzma2_state, buffers)
                             : decode_lzma2_chunks(*stream.lzma2_state, buffers);
  stream.block_compressed += buffers.input_used - stream.input_mark;
  stream.block_uncompressed += buffers.output_used - stream.output_mark;
  // XZ_SIZE_ABSENT is the largest 64-bit value, so an undeclared size passes these comparisons
  // without a case of its own. Testing during the data stops an oversized block before its end
  // byte.
  if (stream.block_compressed > stream.declared_compressed ||
      stream.block_uncompressed > stream.declared_uncompressed)
    return DECODE_CORRUPT;
  if (stream.check_id == XZ_CHECK_CRC32)
    stream.running_crc = update_crc32(buffers.output_ptr + stream.output_mark,
                                      buffers.output_used - stream.output_mark,
                                      stream.running_crc);
  if (r != DECODE_STREAM_END) return r;

  if ((stream.declared_compressed != XZ_SIZE_ABSENT &&
       stream.declared_compressed != stream.block_compressed) ||
      (stream.declared_uncompressed != XZ_SIZE_ABSENT &&
       stream.declared_uncompressed != stream.block_uncompressed))
    return DECODE_CORRUPT;

  SizeHash& hash = stream.block_hash;
  // The unpadded size is header, data and check. A 12-byte header, 101 data bytes and a CRC32 give
  // 12 + 101 + 4 = 117. This must happen before PHASE_BLOCK_PADDING, which raises block_compressed
  // from 101 to 104.
  hash.unpadded_sum += stream.header_size + stream.block_compressed;
  if (stream.check_id == XZ_CHECK_CRC32) hash.unpadded_sum += 4;
  hash.uncompressed_sum += stream.block_uncompressed;
  add_record(hash);
  ++stream.block_count;
  return DECODE_STREAM_END;
}

// The index records, as far as the input goes.
DecodeResult read_index_fields(XzStreamState& stream, DecodeBuffers& buffers) {
  // The test comes last because index_records_left is 0 until the record count has been read. An
  // index with no records leaves the loop right after its count.
  do {
    const DecodeResult r = read_multibyte_integer(stream, buffers.input_ptr, buffers.input_used,
                                                  buffers.input_size);
    if (r != DECODE_STREAM_END) {
      account_index_bytes(stream, buffers);
      return r;
    }
    switch (stream.index_field) {
      case INDEX_RECORD_COUNT:
        stream.index_records_left = stream.integer_value;
        // Comparing the count first keeps the loop from reading more records than there were
        // blocks.
        if (stream.index_records_left != stream.block_count) return DECODE_CORRUPT;
        stream.index_field = INDEX_UNPADDED_SIZE;
        break;
      case INDEX_UNPADDED_SIZE:
        stream.index_hash.unpadded_sum += stream.integer_value;
        stream.index_field = INDEX_UNCOMPRESSED_SIZE;
        break;
      case INDEX_UNCOMPRESSED_SIZE:
        stream.index_hash.uncompressed_sum += stream.integer_value;
        add_record(stream.index_hash);
        --stream.index_records_left;
        stream.index_field = INDEX_UNPADDED_SIZE;
        break;
    }
  } while (stream.index_records_left != 0);
  return DECODE_STREAM_END;
}

// Walks the phases until the stream ends (DECODE_STREAM_END), an error
// occurs, or a phase runs out of input or output room (DECODE_OK, a stop).
DecodeResult run_phases(XzStreamState& stream, DecodeBuffers& buffers) {
  for (;;) {
    switch (stream.phase) {
      case PHASE_STREAM_HEADER: {
        if (!fill_header_buffer(stream, buffers)) return DECODE_OK;
        stream.phase = PHASE_BLOCK_START;
        const DecodeResult r = check_stream_header(stream);
        if (r != DECODE_STREAM_END) return r;
        break;
      }
      case PHASE_BLOCK_START: {
        if (buffers.input_used == buffers.input_size) return DECODE_OK;
        // The byte is only looked at here. If it starts a block, it is also the first byte of the
        // header and has to be in header_bytes for the CRC32.
        const uint8_t b = buffers.input_ptr[buffers.input_used];
        if (b == INDEX_INDICATOR) {
          // The mark is set on the indicator itself before stepping over it, so that byte enters
          // both the index size and its CRC32.
          stream.input_mark = buffers.input_used++;
          stream.phase = PHASE_INDEX;
          break;
        }
        // The stored byte counts four-byte units minus one: 0x02 means 12 bytes, and 0xFF means
        // 1024, the size of header_bytes.
        stream.header_size = (uint32_t{b} + 1) * 4;
        stream.header_need = stream.header_size;
        stream.header_fill = 0;
        stream.phase = PHASE_BLOCK_HEADER;
        break;
      }
      case PHASE_BLOCK_HEADER: {
        if (!fill_header_buffer(stream, buffers)) return DECODE_OK;
        const DecodeResult r = parse_block_header(stream);
        if (r != DECODE_STREAM_END) return r;
        stream.phase = PHASE_BLOCK_DATA;
        break;
      }
      case PHASE_BLOCK_DATA: {
        const DecodeResult r = run_block_data(stream, buffers);
        if (r != DECODE_STREAM_END) return r;
        stream.phase = PHASE_BLOCK_PADDING;
        break;
      }
      case PHASE_BLOCK_PADDING:
        // Counting the padding in block_compressed is what ends the loop: 101 goes through 102 and
        // 103 to 104, a multiple of four.
        while ((stream.block_compressed & 3) != 0) {
          if (buffers.input_used == buffers.input_size) return DECODE_OK;
          if (buffers.input_ptr[buffers.input_used++] != 0x00) return DECODE_CORRUPT;
          ++stream.block_compressed;
        }
        stream.phase = PHASE_BLOCK_CHECK;
        break;
      case PHASE_BLOCK_CHECK:
        if (stream.check_id == XZ_CHECK_CRC32) {
          const DecodeResult r = match_stored_crc32(stream, buffers);
          if (r != DECODE_STREAM_END) return r;
        }
        stream.phase = PHASE_BLOCK_START;
        break;
      case PHASE_INDEX: {
        const DecodeResult r = read_index_fields(stream, buffers);
        if (r != DECODE_STREAM_END) return r;
        stream.phase = PHASE_INDEX_PADDING;
        break;
      }
      case PHASE_INDEX_PADDING:
        // Index bytes are not in index_size yet, so the distance from input_mark is added to find
        // the alignment.
        while (((stream.index_size + buffers.input_used - stream.input_mark) & 3) != 0) {
          if (buffers.input_used == buffers.input_size) {
            account_index_bytes(stream, buffers);
            return DECODE_OK;
          }
          if (buffers.input_ptr[buffers.input_used++] != 0x00) return DECODE_CORRUPT;
        }
        // Must come before PHASE_INDEX_CRC32, which compares running_crc with the stored value,
        // and before the footer check, which needs index_size.
        account_index_bytes(stream, buffers);
        if (!size_hashes_equal(stream.block_hash, stream.index_hash)) return DECODE_CORRUPT;
        stream.phase = PHASE_INDEX_CRC32;
        break;
      case PHASE_INDEX_CRC32: {
        const DecodeResult r = match_stored_crc32(stream, buffers);
        if (r != DECODE_STREAM_END) return r;
        stream.header_need = XZ_HEADER_SIZE;
        stream.phase = PHASE_STREAM_FOOTER;
        break;
      }
      case PHASE_STREAM_FOOTER:
        if (!fill_header_buffer(stream, buffers)) return DECODE_OK;
        return check_stream_footer(stream);
      default:
        return DECODE_CORRUPT;
    }
  }
}

}  // namespace

// The LZMA2 and filter records are not touched here, since parse_block_header prepares them for
// each block.
void reset_stream_state(XzStreamState& stream) {
  stream.phase = PHASE_STREAM_HEADER;
  stream.shift = 0;
  stream.running_crc = 0;
  stream.stalled_before = false;
  stream.block_compressed = 0;
  stream.block_uncompressed = 0;
  stream.block_count = 0;
  stream.block_hash = SizeHash{};
  stream.index_field = INDEX_RECORD_COUNT;
  stream.index_size = 0;
  stream.index_records_left = 0;
  stream.index_hash = SizeHash{};
  stream.header_fill = 0;
  stream.header_need = XZ_HEADER_SIZE;
}

DecodeResult decode_xz_stream(XzStreamState& stream, DecodeBuffers& buffers) {
  reset_stream_state(stream);  // single-call: every run starts at the header
  const uint32_t input_start = buffers.input_used;
  const uint32_t output_start = buffers.output_used;
  stream.input_mark = buffers.input_used;

  DecodeResult r = run_phases(stream, buffers);
  if (r == DECODE_STREAM_END) return r;
  // A stop is final in single-call mode. With all input used, the stream was cut short and counts
  // as corrupt; with input left over, the output had no room and the result is DECODE_STALLED.
  if (r == DECODE_OK) r = buffers.input_used == buffers.input_size ? DECODE_CORRUPT : DECODE_STALLED;
  // Only the positions go back. Bytes already written to the output buffer stay there.
  buffers.input_used = input_start;
  buffers.output_used = output_start;
  return r;
}

// Seven bits per byte, lowest group first, with the top bit set while more follow. 0xAC 0x02 gives
// 44 + (2 << 7) = 300. shift and integer_value keep a partial number when the bytes run out.
DecodeResult read_multibyte_integer(XzStreamState& stream, const uint8_t* bytes,
                                    uint32_t& position, uint32_t end) {
  if (stream.shift == 0) stream.integer_value = 0;
  while (position < end) {
    const uint8_t b = bytes[position++];
    stream.integer_value |= uint64_t{b & 0x7Fu} << stream.shift;
    if (b < 0x80) {
      if (b == 0 && stream.shift != 0) return DECODE_CORRUPT;  // not the shortest form
      stream.shift = 0;
      return DECODE_STREAM_END;
    }
    stream.shift += 7;
    // Nine bytes make at most 63 bits, so a decoded size can never equal XZ_SIZE_ABSENT.
    if (stream.shift == MULTIBYTE_SHIFT_LIMIT) return DECODE_CORRUPT;
  }
  return DECODE_OK;
}

// header_fill keeps the progress when input runs short, and returns to 0 once the bytes are
// complete. header_need must be set beforehand.
bool fill_header_buffer(XzStreamState& stream, DecodeBuffers& buffers) {
  uint32_t n = buffers.input_size - buffers.input_used;
  const uint32_t want = stream.header_need - stream.header_fill;
  if (n > want) n = want;
  if (n != 0)
    __builtin_memcpy(stream.header_bytes + stream.header_fill,
                     buffers.input_ptr + buffers.input_used, n);
  buffers.input_used += n;
  stream.header_fill += n;
  if (stream.header_fill != stream.header_need) return false;
  stream.header_fill = 0;
  return true;
}

// input_mark is not moved, so a second call over the same stretch would count its bytes twice.
void account_index_bytes(XzStreamState& stream, const DecodeBuffers& buffers) {
  const uint32_t n = buffers.input_used - stream.input_mark;
  stream.index_size += n;
  stream.running_crc =
      update_crc32(buffers.input_ptr + stream.input_mark, n, stream.running_crc);
}
