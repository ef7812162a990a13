// The decoder: turns a compressed stream back into the uncompressed bytes.
//
// A compressed file is a four-byte size header followed by token groups: a
// flag byte, then up to eight tokens, bit k of the flag describing token k
// (1 a literal byte, 0 a two-byte pair copying 3 to F bytes from the window).
// docs/format.md describes the layout in full.
#pragma once

#include <cstdint>
#include <cstdio>

#include "blocks.hpp"
#include "profile.hpp"
#include "report.hpp"
#include "storage.hpp"
#include "stream.hpp"

namespace marvek {

// The four header bytes as one number in file order, the first byte most
// significant: the value both directions show on their header line.
constexpr std::uint32_t header_in_file_order(const std::uint8_t (&header)[4]) {
    return std::uint32_t{header[0]} << 24 | std::uint32_t{header[1]} << 16 | std::uint32_t{header[2]} << 8 |
           header[3];
}

// The most bytes a stream is restored to.  The format's sizes and counts are
// 32-bit, so every file it holds restores to fewer; a stream that produces
// this many does not end (a device, a generated stream) and restoring stops.
inline constexpr std::uint64_t production_limit = std::uint64_t{1} << 32;

// Restores `input` into `output` on `workspace`, whose window the previous
// conversion on it left.  `input_size` is the compressed size, used only for
// the statistics.  Tells `observer` the header once it is read.  Stops
// reading once a write has failed, or once production_limit bytes are
// produced.
template <const CodecProfile& P, const BlockSizes& B>
DecodeResult decode(Workspace<P, B>& workspace, ByteSource& input, ByteSink& output, std::uint32_t input_size,
                    ConversionObserver& observer);

// The programs' decoder: restores `input` (positioned at its start) into
// `output` on the process's workspace, and prints the header line, the flag
// warning when the flag is clear, and the statistics.
template <const CodecProfile& P, const BlockSizes& B = program_blocks>
DecodeResult decode_file(std::FILE* input, std::FILE* output, std::uint32_t input_size);

}  // namespace marvek
