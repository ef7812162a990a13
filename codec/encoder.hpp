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

// The start of every compressed stream, whatever its parse: the size header
// built from `input_size` in the profile's form, written to `output` and
// told to `observer`.  The result holds the header as its line shows it.
template <const CodecProfile& P>
inline EncodeResult write_size_header(ByteSink& output, std::uint32_t input_size, ConversionObserver& observer) {
    EncodeResult result;
    std::uint8_t header[4];
    make_size_header<P>(input_size, header);
    output.write(header, 4);
    result.header = header_in_file_order(header);
    observer.header(result);
    return result;
}

}  // namespace marvek
