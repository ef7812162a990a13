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
#include "format.hpp"
#include "profile.hpp"
#include "report.hpp"
#include "storage.hpp"
#include "stream.hpp"

namespace marvek {

// Restores `input` into `output` on `workspace`, whose window the previous
// conversion on it left.  `input_size` is the compressed size, used only for
// the statistics.  Tells `observer` the header once it is read.
template <const CodecProfile& P, const BlockSizes& B>
DecodeResult decode(Workspace<P, B>& workspace, ByteSource& input, ByteSink& output, std::uint32_t input_size,
                    ConversionObserver& observer);

// The programs' decoder: restores `input` (positioned at its start) into
// `output` on the process's workspace, and prints the header line, the flag
// warning when the flag is clear, and the statistics.
template <const CodecProfile& P, const BlockSizes& B = program_blocks>
DecodeResult decode_file(std::FILE* input, std::FILE* output, std::uint32_t input_size);

}  // namespace marvek
