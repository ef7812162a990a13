// The encoder: greedy LZSS over a window of N bytes, with matches found by
// the match trees of match_tree.hpp.  At each position the longest earlier
// string of up to F bytes that equals the bytes ahead is looked up; three or
// more bytes go out as a pair, anything shorter as a literal, and the
// position moves on by what was sent.
#pragma once

#include <cstdint>

#include "blocks.hpp"
#include "format.hpp"
#include "profile.hpp"
#include "report.hpp"
#include "storage.hpp"
#include "stream.hpp"

namespace marvek {

// Compresses `input` into `output` on `workspace`, whose window the previous
// conversion on it left.  The size header is built from `input_size`, the
// size the caller queried before reading.  Tells `observer` the header once
// it is written, then the progress.  Reads at most 2^31 bytes; reads and
// writes `blocks` at a time (at most the programs' blocks).
template <const CodecProfile& P>
EncodeResult encode(Workspace<P>& workspace, ByteSource& input, ByteSink& output, std::uint32_t input_size,
                    ConversionObserver& observer, const BlockSizes& blocks = program_blocks);

}  // namespace marvek
