// A walk over a compressed stream's tokens that restores nothing: it counts
// what the decoder would produce and notes how the stream ends and whether
// a pair ever reads a window position that neither the fill region nor the
// stream itself has written.  Such a position holds whatever the previous
// conversion of a run left there, so a stream that reads one restores
// differently from run to run.  The walk keeps no window and allocates
// nothing; it takes one pass over the stream, whatever its header says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "format.hpp"
#include "profile.hpp"

namespace marvek {

// How a stream ends, as the decoder reads it.
enum class StreamEnd : std::uint8_t {
    on_token,     // after a whole token (or after the header, or after a whole group)
    after_flag,   // after a flag byte that no token follows
    inside_pair,  // between the two bytes of a pair
};

struct StreamWalk {
    bool has_header = false;     // the stream holds all four header bytes
    std::uint8_t header[4] = {};  // as the decoder takes them: a missing byte counts as 0xFF
    std::uint64_t literals = 0;
    std::uint64_t pairs = 0;
    std::uint64_t produced = 0;  // every byte the tokens produce
    StreamEnd end = StreamEnd::on_token;
    // A pair read a window position that the stream had not written: the
    // first such pair starts at restored byte `unwritten_at`.
    bool reads_unwritten = false;
    std::uint64_t unwritten_at = 0;
};

template <const CodecProfile& P>
constexpr StreamWalk walk_stream(std::span<const std::uint8_t> stream) {
    StreamWalk walk;
    walk.has_header = stream.size() >= 4;
    for (std::size_t k = 0; k < 4; ++k) walk.header[k] = k < stream.size() ? stream[k] : 0xFF;
    std::size_t at = 4;
    while (at < stream.size()) {
        const unsigned flags = stream[at++];
        for (unsigned bit = 0; bit < 8; ++bit) {
            if (at == stream.size()) {
                walk.end = bit == 0 ? StreamEnd::after_flag : StreamEnd::on_token;
                return walk;
            }
            if (flags >> bit & 1u) {
                ++at;
                ++walk.literals;
                ++walk.produced;
                continue;
            }
            if (at + 1 == stream.size()) {
                walk.end = StreamEnd::inside_pair;
                return walk;
            }
            const std::uint32_t first = stream[at], second = stream[at + 1];
            at += 2;
            ++walk.pairs;
            // The copy starts `distance` positions back (1 to N); the fill
            // region and the bytes produced so far reach start_position +
            // produced positions back.
            const std::uint32_t distance = P.ring_size - pair_offset<P>(first, second);
            if (!walk.reads_unwritten && distance > P.start_position + walk.produced) {
                walk.reads_unwritten = true;
                walk.unwritten_at = walk.produced;
            }
            walk.produced += pair_length<P>(first);
        }
    }
    walk.end = StreamEnd::on_token;
    return walk;
}

}  // namespace marvek
