// The codec's working storage: fixed in size, alive for the whole process.
//
// One `ring` serves both directions.  The decoder uses positions 0 to N - 1
// as its window; the encoder also uses positions N to N + F - 2, which mirror
// positions 0 to F - 2 so that the F bytes starting at any window position
// can be read without wrapping.  The three match tree arrays belong to the
// encoder.  Nothing here is cleared between the conversions of one run: each
// conversion sets up only what it needs, and bytes left by the previous one
// are carried over, as the format's behaviour on short inputs depends on it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "profile.hpp"

namespace marvek {

// Bytes of slack behind the mirror, so that a machine word starting at any
// window position can be loaded; nothing ever depends on their values.
inline constexpr std::size_t ring_padding = 16;

template <const CodecProfile& P>
struct CodecStorage {
    static_assert(P.ring_size + 256 <= 32767, "tree links are 16-bit");
    static constexpr std::size_t N = P.ring_size;
    static constexpr std::size_t F = P.max_match;
    static constexpr std::size_t ring_bytes = N + F - 1;

    alignas(64) std::uint8_t ring[ring_bytes + ring_padding];

    // The bytes ring[1] to ring[N + 7] once more, in reverse order:
    // reversed[N + 7 - x] = ring[x].  Read as a little-endian word at q, they
    // give ring[p + 1] to ring[p + 8] of position p = N - 1 - q as a
    // big-endian number, which is how the match tree compares strings.  Only
    // the encoder uses it: it copies the ring into it at the start of each
    // file (the decoder writes the ring alone) and then writes both.
    static constexpr std::size_t reversed_bytes = N + 7;
    alignas(64) std::uint8_t reversed[reversed_bytes + ring_padding];

    // Match trees: node q stands for window position N - 1 - q.  See
    // match_tree.hpp.
    // child[q][0] is the left child of node q and child[q][1] its right child,
    // side by side, so the walk loads both at once and picks one; removal
    // picks the right or left link of a parent by index;
    // child[N + 1 + c][1] is the root of the tree of first byte c.  Links
    // are stored in 16 bits (every position and root entry fits), which
    // keeps the trees and the ring together in the first-level cache.
    std::uint16_t child[N + 257][2];
    std::uint16_t parent[N + 1];  // entry N is scratch for writes through NO_NODE
    // The node the latest full match was with: the next position's string
    // is most likely that node's successor's.  A hint; see match_tree.hpp.
    std::int32_t last_full_match;
    std::int32_t match_position;
    std::int32_t match_length;
};

// The process-wide storage of one profile; zero when the process starts.
template <const CodecProfile& P>
inline CodecStorage<P> codec_storage{};

// Puts the storage back into the state it has when the process starts, as
// if no conversion had run yet.  Programs never need this; tests use it to
// make each case independent of the ones before.
template <const CodecProfile& P>
void reset_codec_storage();

}  // namespace marvek
