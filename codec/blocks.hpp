// How many bytes the codec moves through its streams at a time.
//
// The encoder and the decoder read and write their streams a block at a
// time; the bytes they produce never depend on the block sizes, only how
// often the streams are called does.  The workspace holds blocks of the
// programs' sizes, which are the largest; a conversion may be given
// smaller ones at run time (the tests and fuzzers use a few bytes, so that
// every conversion crosses hundreds of block edges).
#pragma once

#include <cstddef>

namespace marvek {

struct BlockSizes {
    std::size_t decoder_input;   // compressed bytes read at a time
    std::size_t decoder_output;  // restored bytes gathered before a write
    std::size_t encoder_input;   // uncompressed bytes read at a time
    std::size_t encoder_output;  // compressed bytes gathered before a write
};

// The programs' blocks, and the most a workspace holds.
inline constexpr BlockSizes program_blocks{std::size_t{1} << 16, std::size_t{1} << 18, std::size_t{1} << 16,
                                           std::size_t{1} << 16};

// Each size between 1 and the programs'.
constexpr BlockSizes within_program_blocks(const BlockSizes& b) {
    auto clamp = [](std::size_t size, std::size_t most) { return size == 0 ? 1 : size > most ? most : size; };
    return {clamp(b.decoder_input, program_blocks.decoder_input), clamp(b.decoder_output, program_blocks.decoder_output),
            clamp(b.encoder_input, program_blocks.encoder_input), clamp(b.encoder_output, program_blocks.encoder_output)};
}

}  // namespace marvek
