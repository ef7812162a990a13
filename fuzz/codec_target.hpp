// The entry points of the codec targets.  A codec target includes this
// header in its one source file and defines marvek_fuzz::check_profile<P>,
// the checks of one input with the codec of profile P, which it reaches
// through the library's public API (and its internal header's block
// limits); every input is checked with both
// profiles.  The profiles' constants come with the tests' plain model of
// the codec, which the checks hold the library to.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fuzz_support.hpp"
#include "library/internal.hpp"
#include "marvek/marvek.hpp"

// The model's branches tell the fuzzer nothing about the codec (see
// MARVEK_FUZZ_UNTRACED).
#pragma clang attribute push(__attribute__((no_sanitize("coverage"))), apply_to = function)
#include "tests/reference_codec.hpp"
#pragma clang attribute pop

namespace marvek_fuzz {

template <const marvek::CodecProfile& P>
void check_profile(const std::uint8_t* data, std::size_t size);

// Blocks of a few bytes for each direction, so that even a short input
// crosses many block edges and token groups are split at every byte: below
// one group (17 bytes), where the decoder takes its careful path alone, and
// a little above it.
struct TinyBlocks {
    marvek::BlockLimits compress;
    marvek::BlockLimits decompress;
};
inline constexpr TinyBlocks tiny_blocks[] = {{{7, 2}, {5, 3}}, {{29, 17}, {19, 23}}};

}  // namespace marvek_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    marvek_fuzz::check_profile<marvek::profile_2k>(data, size);
    marvek_fuzz::check_profile<marvek::profile_4k>(data, size);
    return 0;
}
