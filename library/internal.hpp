// Inside the library, and for its tests and fuzzers: what the public
// header leaves out.
#pragma once

// Before the codec's headers: its enumerators share the profiles' names.
#include "marvek/marvek.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

#include "codec/profile.hpp"

namespace marvek {

// The codec's profile of the library's, and the library's of the codec's.
constexpr const CodecProfile& codec_profile(Profile profile) {
    return profile == Profile::profile_4k ? profile_4k : profile_2k;
}

// By a field rather than by address: a sanitizer build does not treat the
// comparison of two objects' addresses as a constant expression.
template <const CodecProfile& P>
inline constexpr Profile library_profile =
    P.ring_size == profile_4k.ring_size ? Profile::profile_4k : Profile::profile_2k;

// How many bytes a conversion asks of its reader, and gathers for its
// writer, at a time: at most these, 0 for the programs' sizes, which are
// the largest (64 KiB; restored bytes 256 KiB).  Smaller blocks change no
// byte and no line, only how often the reader, the writer and the progress
// are called; the tests and fuzzers give a few bytes, so that a conversion
// crosses many block edges.
struct BlockLimits {
    std::size_t read = 0;
    std::size_t write = 0;
};

// Every later conversion of `session`, in either direction, on blocks of
// at most `limits`.
void limit_blocks(Session& session, const BlockLimits& limits);

// inspect's words for a stream the encoder wrote, and for one that restores
// cleanly but is not the encoder's (inspect.cpp); scan gives the same.
std::string encoder_verdict(Profile profile, std::uint64_t restored);
std::string clean_verdict(Profile profile, std::uint64_t encoder_bytes, std::uint64_t file_size);

}  // namespace marvek
