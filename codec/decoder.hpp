// The decoder: turns a compressed stream back into the uncompressed bytes.
//
// A compressed file is a four-byte size header followed by token groups: a
// flag byte, then up to eight tokens, bit k of the flag describing token k
// (1 a literal byte, 0 a two-byte pair copying 3 to F bytes from the window).
// docs/format.md describes the layout in full.
#pragma once

#include <cstdint>
#include <cstdio>

#include "profile.hpp"

namespace marvek {

struct DecodeResult {
    std::uint64_t produced = 0;     // bytes the tokens produced, written or not
    std::uint32_t output_cap = 0;   // the size the header announces (after the flag flip)
    bool size_is_exact = false;     // the header carries the whole size (flagged form, flag set)
    bool read_error = false;        // reading the input failed (it ended early as a result)
    bool write_error = false;       // writing the output failed
};

// The four header bytes as one number in file order, the first byte most
// significant: the value both directions show on their header line.
constexpr std::uint32_t header_in_file_order(const std::uint8_t (&header)[4]) {
    return std::uint32_t{header[0]} << 24 | std::uint32_t{header[1]} << 16 | std::uint32_t{header[2]} << 8 |
           header[3];
}

// Restores `input` (positioned at its start) into `output`.  `input_size` is
// the compressed size, used only for the statistics line.  Prints the header
// line, the flag warning when the flag is clear, and the statistics.
template <const CodecProfile& P>
DecodeResult decode_file(std::FILE* input, std::FILE* output, std::uint32_t input_size);

}  // namespace marvek
