// The match trees' invariants, checked: for tests and for builds with
// MARVEK_CHECK_TREES defined, in which the encoder checks its trees every
// 1024 input bytes and at the end of each conversion (MARVEK_TREE_CHECK).
// The white-box fuzzer (tests/match_tree_fuzz.cpp) holds the trees against
// a plain model step by step; this needs no model, so it can run inside the
// encoder on any input.
//
// The trees hold, between any two tree steps of the encoder:
//   - child[N] is NO_NODE on both sides;
//   - the tree of first byte c hangs from child[N + 1 + c][1], and each of
//     its nodes starts with byte c, has its parent link pointing back at the
//     node or root entry it hangs from, and belongs to no other tree;
//   - in order, the nodes' F-byte strings rise strictly (unsigned bytes,
//     from the second on): no tree holds two equal strings;
//   - each node's neighbour links name the nodes just before and after it in
//     order, NO_NODE at either end;
//   - a position in no tree has NO_NODE as its parent;
//   - the reversed copy holds ring[1] to ring[N + 7] in reverse order
//     (where any tree holds a node).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "match_tree_nodes.hpp"
#include "profile.hpp"
#include "storage.hpp"

namespace marvek {

// What is wrong with the trees on `st`, or nullptr where every invariant
// holds.  Only meaningful after an encoder's tree steps (a decoder writes
// the ring alone).
template <const CodecProfile& P>
const char* tree_fault(const CodecStorage<P>& st) {
    constexpr std::size_t N = P.ring_size;
    constexpr std::size_t F = P.max_match;
    constexpr std::size_t none = N;
    constexpr std::size_t R = CodecStorage<P>::reversed_bytes;
    if (st.child[N][0] != none || st.child[N][1] != none) return "NO_NODE has children";

    bool in_tree[N] = {};
    std::uint16_t path[N];  // the nodes above the walk's place, for the in-order walk
    std::size_t held = 0;
    for (std::size_t c = 0; c < 256; ++c) {
        const std::size_t root = N + 1 + c;
        std::size_t previous = none;
        std::size_t depth = 0;
        std::size_t q = st.child[root][1];
        std::size_t above = root;  // the node or root entry q hangs from
        while (q != none || depth > 0) {
            for (; q != none; q = st.child[q][0]) {
                if (q > N) return "a link names neither a node nor NO_NODE";
                if (in_tree[q]) return "a node is reached twice";
                in_tree[q] = true;
                if (++held > N) return "more nodes than positions";
                if (st.parent[q] != above) return "a parent link does not point back";
                if (st.ring[detail::position_of<P>(static_cast<std::ptrdiff_t>(q))] != c)
                    return "a node is in the tree of another first byte";
                path[depth++] = static_cast<std::uint16_t>(q);
                above = q;
            }
            q = path[--depth];
            // q in order: after `previous`, below its right subtree.
            if (st.neighbour[q][0] != previous) return "a predecessor link is not the predecessor";
            if (previous != none) {
                if (st.neighbour[previous][1] != q) return "a successor link is not the successor";
                const std::uint8_t* const a = st.ring + detail::position_of<P>(static_cast<std::ptrdiff_t>(previous));
                const std::uint8_t* const b = st.ring + detail::position_of<P>(static_cast<std::ptrdiff_t>(q));
                if (std::memcmp(a + 1, b + 1, F - 1) >= 0) return "strings out of order, or two equal";
            }
            previous = q;
            above = q;
            q = st.child[q][1];
        }
        if (previous != none && st.neighbour[previous][1] != none) return "the largest node has a successor";
    }
    for (std::size_t q = 0; q < N; ++q)
        if (!in_tree[q] && st.parent[q] != none) return "a position in no tree has a parent";
    // (An empty input leaves the trees empty and the copy as it was.)
    for (std::size_t x = 1; held > 0 && x <= R; ++x)
        if (st.reversed[R - x] != st.ring[x]) return "the reversed copy differs from the ring";
    return nullptr;
}

// Stops the process, naming the fault, where the trees break an invariant.
template <const CodecProfile& P>
void tree_check(const CodecStorage<P>& st) {
    if (const char* fault = tree_fault<P>(st)) {
        std::fprintf(stderr, "match trees (N = %u): %s\n", static_cast<unsigned>(P.ring_size), fault);
        std::abort();
    }
}

}  // namespace marvek

#ifdef MARVEK_CHECK_TREES
#define MARVEK_TREE_CHECK(P, st) ::marvek::tree_check<P>(st)
#else
#define MARVEK_TREE_CHECK(P, st) ((void)0)
#endif
