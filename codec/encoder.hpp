// The encoder: greedy LZSS over a window of N bytes, with matches found by
// the match trees of match_tree.hpp.  At each position the longest earlier
// string of up to F bytes that equals the bytes ahead is looked up; three or
// more bytes go out as a pair, anything shorter as a literal, and the
// position moves on by what was sent.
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

// Compresses `input` into `output` on `workspace`, whose window the previous
// conversion on it left.  The size header is built from `input_size`, the
// size the caller queried before reading.  Tells `observer` the header once
// it is written, then the progress.  Reads at most 2^31 bytes.
template <const CodecProfile& P, const BlockSizes& B>
EncodeResult encode(Workspace<P, B>& workspace, ByteSource& input, ByteSink& output, std::uint32_t input_size,
                    ConversionObserver& observer);

// The programs' encoder: compresses `input` (positioned at its start) into
// `output` (empty) on the process's workspace, and prints the header line,
// progress lines and the statistics.
template <const CodecProfile& P, const BlockSizes& B = program_blocks>
EncodeResult encode_file(std::FILE* input, std::FILE* output, std::uint32_t input_size);

}  // namespace marvek
