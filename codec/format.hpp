// The compressed format's layout, once, for the encoder, the decoder and the
// library: the size header (how it is made, read and shown), a pair's two
// bytes, the largest token group, the most a stream can take for an input,
// and the largest input the format holds.  docs/format.md describes the
// layout in words.
#pragma once

#include <cstddef>
#include <cstdint>

#include "profile.hpp"

namespace marvek {

// The size header and the counters hold inputs below 2 GiB: an input of
// input_limit bytes or more cannot be compressed.
inline constexpr std::uint64_t input_limit = std::uint64_t{1} << 31;

// The most one token group takes in a stream: a flag byte and eight pairs.
inline constexpr std::size_t largest_group = 1 + 8 * 2;

// The most bytes a stream takes for an input of `size` bytes: the header,
// every byte a literal, and a flag byte for each group of eight.
constexpr std::uint64_t stream_bound(std::uint64_t size) { return 4 + size + (size + 7) / 8; }

// The four header bytes for an uncompressed size, in file order.
template <const CodecProfile& P>
constexpr void make_size_header(std::uint32_t size, std::uint8_t (&header)[4]) {
    header[0] = static_cast<std::uint8_t>(size);
    header[1] = static_cast<std::uint8_t>(size >> 8);
    if constexpr (P.header_form == HeaderForm::flagged_size) {
        header[2] = static_cast<std::uint8_t>(size >> 16);
        header[3] = static_cast<std::uint8_t>((size >> 24) | 0x80u);
    } else {
        header[2] = 0xFF;
        header[3] = 0xFF;
    }
}

// The four header bytes as one number in file order, the first byte most
// significant: the value both directions show on their header line.
constexpr std::uint32_t header_in_file_order(const std::uint8_t (&header)[4]) {
    return std::uint32_t{header[0]} << 24 | std::uint32_t{header[1]} << 16 | std::uint32_t{header[2]} << 8 |
           header[3];
}

// What a header read by the decoder says.
struct SizeHeader {
    bool flag_clear;      // the compressed flag (the top bit of byte 3) is clear
    std::uint32_t cap;    // the bytes read little-endian with the flag bit flipped: no more is written
    bool size_is_exact;   // the cap is the whole uncompressed size (flagged form, flag set)
};

template <const CodecProfile& P>
constexpr SizeHeader parse_size_header(const std::uint8_t (&header)[4]) {
    const bool flag_clear = (header[3] & 0x80u) == 0;
    const std::uint32_t cap = std::uint32_t{header[0]} | std::uint32_t{header[1]} << 8 |
                              std::uint32_t{header[2]} << 16 | std::uint32_t{header[3] ^ 0x80u} << 24;
    return {flag_clear, cap, P.header_form == HeaderForm::flagged_size && !flag_clear};
}

// Whether a header, as shown, has the shape the other program writes: FF FF
// as bytes 2 and 3 under the flagged form; the flag set without them under
// the short form.  Nothing in a stream names its profile: a hint only.
template <const CodecProfile& P>
constexpr bool other_program_hint(std::uint32_t shown) {
    const bool ends_in_ff_ff = (shown & 0xFFFFu) == 0xFFFFu;
    if constexpr (P.header_form == HeaderForm::flagged_size) return ends_in_ff_ff;
    return (shown & 0x80u) != 0 && !ends_in_ff_ff;
}

// A pair's two bytes: the length above the offset's high bits in the
// first, the offset's low byte in the second.  `offset` is the distance,
// forward around the window, from the write position to the copy's source.
template <const CodecProfile& P>
constexpr std::uint8_t pair_first_byte(std::uint32_t length, std::uint32_t offset) {
    return static_cast<std::uint8_t>((length - P.min_match) << P.offset_high_bits | offset >> 8);
}

template <const CodecProfile& P>
constexpr std::uint8_t pair_second_byte(std::uint32_t offset) {
    return static_cast<std::uint8_t>(offset);
}

template <const CodecProfile& P>
constexpr std::uint32_t pair_length(std::uint32_t first) {
    return (first >> P.offset_high_bits) + P.min_match;
}

template <const CodecProfile& P>
constexpr std::uint32_t pair_offset(std::uint32_t first, std::uint32_t second) {
    return (first & ((1u << P.offset_high_bits) - 1)) << 8 | second;
}

static_assert(pair_length<profile_2k>(pair_first_byte<profile_2k>(34, 0x7FF)) == 34);
static_assert(pair_offset<profile_4k>(pair_first_byte<profile_4k>(18, 0xFFC), pair_second_byte<profile_4k>(0xFFC)) ==
              0xFFC);

}  // namespace marvek
