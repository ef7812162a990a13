// How many bytes the codec moves through its streams at a time.
//
// The encoder and the decoder read and write their streams a block at a
// time; the bytes they produce never depend on the block sizes, only how
// often the streams are called does.  The programs use large blocks.  Tests
// and fuzz targets also build the codec with tiny ones, so that every
// conversion crosses hundreds of block edges, a token group split across
// two reads at every one of its bytes included.
#pragma once

#include <cstddef>

namespace marvek {

struct BlockSizes {
    std::size_t decoder_input;   // compressed bytes read at a time
    std::size_t decoder_output;  // restored bytes gathered before a write
    std::size_t encoder_input;   // uncompressed bytes read at a time
    std::size_t encoder_output;  // compressed bytes gathered before a write
};

// The programs' blocks.
inline constexpr BlockSizes program_blocks{std::size_t{1} << 16, std::size_t{1} << 18, std::size_t{1} << 16,
                                           std::size_t{1} << 16};
// Blocks smaller than one token group (17 bytes): the decoder never holds a
// whole group and restores everything through its careful path.
inline constexpr BlockSizes tiny_blocks{5, 3, 7, 2};
// Blocks a little larger than a group: the decoder's fast path runs, and
// the groups near the end of every block are split at changing bytes.
inline constexpr BlockSizes small_blocks{19, 23, 29, 17};
// Blocks of exactly one largest group: each refill leaves the decoder's
// fast path just the bytes it needs, and a group of eight pairs fills the
// encoder's output block.
inline constexpr BlockSizes group_blocks{17, 17, 17, 17};

// Calls X(profile, blocks) for every pairing the codec is built for.
#define MARVEK_FOR_EACH_WORKSPACE(X)                                                             \
    X(profile_2k, program_blocks) X(profile_4k, program_blocks) X(profile_2k, tiny_blocks)     \
    X(profile_4k, tiny_blocks) X(profile_2k, small_blocks) X(profile_4k, small_blocks)         \
    X(profile_2k, group_blocks) X(profile_4k, group_blocks)

}  // namespace marvek
