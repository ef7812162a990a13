// Codec profiles: the constants that fix one program's compressed format.
//
// Each program is built with exactly one profile; nothing in a compressed
// file names it.  The codec is written against a `const CodecProfile&`
// template parameter, so every constant folds into the code that uses it.
#pragma once

#include <cstdint>

namespace marvek {

// How the four-byte size header in front of the token groups is laid out.
enum class HeaderForm : std::uint8_t {
    // Uncompressed size, 32-bit little-endian, with bit 31 set as the
    // compressed flag.  Sizes must stay below 2 GiB.
    flagged_size,
    // Low 16 bits of the uncompressed size, little-endian, then FF FF.
    short_size,
};

struct CodecProfile {
    std::uint32_t ring_size;         // N: window size in bytes
    std::uint32_t max_match;         // F: longest match a pair can carry
    std::uint32_t min_match;         // shortest match sent as a pair
    std::uint8_t fill_byte;          // content of the window before a file starts
    std::uint32_t offset_high_bits;  // offset bits held in a pair's first byte
    std::uint32_t length_bits;       // length bits held in a pair's first byte
    std::uint32_t start_position;    // N - F: where the first byte is written
    HeaderForm header_form;
};

// The build, the manual pages and the benchmark scripts read these two
// records (cmake/profiles.cmake, bench/profiles.py): one field a line.
inline constexpr CodecProfile profile_2k{
    .ring_size = 2048,
    .max_match = 34,
    .min_match = 3,
    .fill_byte = 0xFF,
    .offset_high_bits = 3,
    .length_bits = 5,
    .start_position = 2014,
    .header_form = HeaderForm::flagged_size,
};

inline constexpr CodecProfile profile_4k{
    .ring_size = 4096,
    .max_match = 18,
    .min_match = 3,
    .fill_byte = 0x20,
    .offset_high_bits = 4,
    .length_bits = 4,
    .start_position = 4078,
    .header_form = HeaderForm::short_size,
};

// The relations that make a profile's pair layout cover the window and the
// match lengths exactly.
consteval bool profile_is_consistent(const CodecProfile& p) {
    return p.ring_size == (1u << (8 + p.offset_high_bits))     // offset field spans the window
           && p.offset_high_bits + p.length_bits == 8          // both fit the first pair byte
           && p.max_match - p.min_match == (1u << p.length_bits) - 1  // every length 3..F fits
           && p.min_match == 3                                  // a pair (2 bytes) must save a byte
           && p.start_position == p.ring_size - p.max_match;
}

static_assert(profile_is_consistent(profile_2k));
static_assert(profile_is_consistent(profile_4k));

// Calls X(profile) for each profile the codec is built for: the codec's
// sources instantiate their templates so.  Compiled with
// MARVEK_CODEC_PROFILE=2 or 4 they instantiate that profile alone (why:
// library/CMakeLists.txt).
#if defined(MARVEK_CODEC_PROFILE) && MARVEK_CODEC_PROFILE == 2
#define MARVEK_FOR_EACH_PROFILE(X) X(profile_2k)
#elif defined(MARVEK_CODEC_PROFILE) && MARVEK_CODEC_PROFILE == 4
#define MARVEK_FOR_EACH_PROFILE(X) X(profile_4k)
#else
#define MARVEK_FOR_EACH_PROFILE(X) X(profile_2k) X(profile_4k)
#endif

}  // namespace marvek
