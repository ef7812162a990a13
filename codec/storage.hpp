// The codec's working storage: fixed in size, alive for the whole process.
//
// One `ring` serves both directions.  The decoder uses positions 0 to N - 1
// as its window; the encoder also uses positions N to N + F - 2, which mirror
// positions 0 to F - 2 so that the F bytes starting at any window position
// can be read without wrapping (in a storage of M ids, M to M + F - 2
// mirror 0 to F - 2).  The three match tree arrays belong to the encoder.
// Nothing here is cleared between the conversions of one run: each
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

// Window positions are numbered modulo M, the number of node ids: M = N for
// the codec storage; the encoder's workers, which write the input ahead of
// the window, use a larger M (see encoder.cpp).  M is a multiple of N, so a
// node id taken modulo N is its window position.
template <const CodecProfile& P, std::size_t M = P.ring_size>
struct TreeStorage {
    static_assert(M % P.ring_size == 0 && M + 257 <= 65536, "tree links are 16-bit");
    static constexpr std::size_t N = P.ring_size;
    static constexpr std::size_t F = P.max_match;
    static constexpr std::size_t ids = M;
    static constexpr std::size_t ring_bytes = M + F - 1;

    alignas(64) std::uint8_t ring[ring_bytes + ring_padding];

    // The bytes ring[1] to ring[M + 7] once more, in reverse order:
    // reversed[M + 7 - x] = ring[x].  Read as a little-endian word at q, they
    // give ring[p + 1] to ring[p + 8] of position p = M - 1 - q as a
    // big-endian number, which is how the match tree compares strings.  Only
    // the encoder uses it: it copies the ring into it at the start of each
    // file it works on with this storage (the decoder, and the two-thread
    // encoder, which works on storages of its own, write the ring alone) and
    // then writes both.
    static constexpr std::size_t reversed_bytes = M + 7;
    alignas(64) std::uint8_t reversed[reversed_bytes + ring_padding];

    // Match trees: node q stands for position M - 1 - q.  See match_tree.hpp.
    // child[p][0] is the left child of p and child[p][1] its right child,
    // side by side, so the walk loads both at once and picks one; removal
    // picks the right or left link of a parent by index;
    // child[M + 1 + c][1] is the root of the tree of first byte c.  Links
    // are stored in 16 bits (every position and root entry fits), which
    // keeps the trees and the ring together in the first-level cache.
    std::uint16_t child[M + 257][2];
    std::uint16_t parent[M + 1];  // entry M is scratch for writes through NO_NODE
    // How far back the latest insertion found all F bytes again (-1: it did
    // not): the next positions' strings are most likely found as far back.
    // A hint; see match_tree.hpp.
    std::int32_t full_match_distance;
    std::int32_t match_position;
    std::int32_t match_length;
};

template <const CodecProfile& P>
using CodecStorage = TreeStorage<P>;

// The process-wide storage of one profile; zero when the process starts.
template <const CodecProfile& P>
inline CodecStorage<P> codec_storage{};

// Puts the storage back into the state it has when the process starts, as
// if no conversion had run yet.  Programs never need this; tests use it to
// make each case independent of the ones before.
template <const CodecProfile& P>
void reset_codec_storage();

}  // namespace marvek
