// The entry points of the codec targets.  A codec target includes this
// header in its one source file and defines marvek_fuzz::check_profile<P>,
// the checks of one input with the codec of profile P; every input is then
// checked with both profiles, the codec's console lines kept off the console.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/profile.hpp"
#include "fuzz_support.hpp"

namespace marvek_fuzz {

template <const marvek::CodecProfile& P>
void check_profile(const std::uint8_t* data, std::size_t size);

}  // namespace marvek_fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    marvek_fuzz::silence_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    marvek_fuzz::check_profile<marvek::profile_2k>(data, size);
    marvek_fuzz::check_profile<marvek::profile_4k>(data, size);
    return 0;
}
