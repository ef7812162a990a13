// The decoder: turns a compressed stream back into the uncompressed bytes.
//
// A compressed file is a four-byte size header followed by token groups: a
// flag byte, then up to eight tokens, bit k of the flag describing token k
// (1 a literal byte, 0 a two-byte pair copying 3 to F bytes from the window).
// docs/format.md describes the layout in full.
#pragma once

#include <cstdint>

#include "blocks.hpp"
#include "format.hpp"
#include "profile.hpp"
#include "report.hpp"
#include "storage.hpp"
#include "stream.hpp"

namespace marvek {

// Restores `input` into `output` on `workspace`, whose window the previous
// conversion on it left.  `input_size` is the compressed size, used only for
// the statistics.  Tells `observer` the header once it is read.  Reads and
// writes `blocks` at a time (at most the programs' blocks).
template <const CodecProfile& P>
DecodeResult decode(Workspace<P>& workspace, ByteSource& input, ByteSink& output, std::uint32_t input_size,
                    ConversionObserver& observer, const BlockSizes& blocks = program_blocks);

}  // namespace marvek
