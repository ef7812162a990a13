// The encoder: greedy LZSS over a window of N bytes, with matches found by
// the match trees of match_tree.hpp.  At each position the longest earlier
// string of up to F bytes that equals the bytes ahead is looked up; three or
// more bytes go out as a pair, anything shorter as a literal, and the
// position moves on by what was sent.
#pragma once

#include <cstdint>
#include <cstdio>

#include "profile.hpp"

namespace marvek {

struct EncodeResult {
    std::uint64_t bytes_read = 0;  // input bytes consumed; reading stops at 2^31
    bool read_error = false;       // reading the input failed (it ended early as a result)
    bool write_error = false;      // writing the output failed
};

// Compresses `input` (positioned at its start) into `output` (empty).  The
// size header is built from `input_size`, the size the caller queried before
// reading.  Prints the header line, progress lines and the statistics.
template <const CodecProfile& P>
EncodeResult encode_file(std::FILE* input, std::FILE* output, std::uint32_t input_size);

// The four header bytes for an uncompressed size, in file order.
template <const CodecProfile& P>
constexpr void make_size_header(std::uint32_t size, std::uint8_t (&header)[4]) {
    header[0] = static_cast<std::uint8_t>(size);
    header[1] = static_cast<std::uint8_t>(size >> 8);
    if constexpr (P.header_form == HeaderForm::flagged_size) {
        header[2] = static_cast<std::uint8_t>(size >> 16);
        header[3] = static_cast<std::uint8_t>((size >> 24) | 0x80u);
    } else {
        header[2] = 0xFF;
        header[3] = 0xFF;
    }
}

}  // namespace marvek
