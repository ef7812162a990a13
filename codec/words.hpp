// Strings compared eight bytes at a time, for both match finders (the
// greedy encoder's trees and the smallest parse's): a string's bytes read
// as one big-endian number, so that comparing two numbers compares the
// strings, and the leading bytes two such numbers share.
//
// MARVEK_X86_ASM is the one switch for the hot code's inline assembly:
// conditional moves that g++ would otherwise turn into branches no
// predictor can guess.  It is 1 where g++ or clang builds for x86-64 and
// MARVEK_PORTABLE is not defined; everywhere else (WebAssembly, other
// processors, the portable build of the tests) the same steps are plain
// C++ with the same results.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if !defined(MARVEK_PORTABLE) && defined(__GNUC__) && defined(__x86_64__)
#define MARVEK_X86_ASM 1
#else
#define MARVEK_X86_ASM 0
#endif

namespace marvek {

// Eight bytes from p as a number whose most significant byte is p[0].
inline std::uint64_t load_big_endian(const std::uint8_t* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
    return w;
}

// Leading bytes two different such words share (0 to 7).
inline std::ptrdiff_t shared_bytes(std::uint64_t a, std::uint64_t b) {
    return static_cast<std::ptrdiff_t>(static_cast<unsigned>(__builtin_clzll(a ^ b)) >> 3);
}

// 7 minus the leading bytes two different words share: the index, from the
// least significant, of the highest byte in which they differ.
inline std::ptrdiff_t highest_differing_byte(std::uint64_t a, std::uint64_t b) {
    return static_cast<std::ptrdiff_t>(static_cast<unsigned>(63 ^ __builtin_clzll(a ^ b)) >> 3);
}

}  // namespace marvek
