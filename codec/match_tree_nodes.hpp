// The match trees' nodes and links: how a node is numbered and read, the
// steps that link a node in (a full match's replacement, a hang below the
// walk's last node), the window's bytes as the trees read them, and the
// empty forest.  match_tree.hpp tells what the trees are.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "profile.hpp"
#include "storage.hpp"
#include "words.hpp"

namespace marvek {

template <const CodecProfile& P>
inline constexpr std::ptrdiff_t NO_NODE = static_cast<std::ptrdiff_t>(P.ring_size);

// The longest earlier string found for a position: where it starts in the
// window, and how many leading bytes it shares (0 to F).
struct Match {
    std::ptrdiff_t position;
    std::ptrdiff_t length;
};

namespace detail {

inline std::uint16_t link(std::ptrdiff_t node) { return static_cast<std::uint16_t>(node); }

// The node that stands for window position p: nodes are numbered from the
// end of the window, q = N - 1 - p, so that the reversed copy of the ring
// holds node q's leading bytes at q.
template <const CodecProfile& P>
inline std::ptrdiff_t node_at(std::ptrdiff_t position) {
    return static_cast<std::ptrdiff_t>(P.ring_size) - 1 - position;
}

// The window position of node q (the same mapping, which is its own inverse).
template <const CodecProfile& P>
inline std::ptrdiff_t position_of(std::ptrdiff_t node) {
    return static_cast<std::ptrdiff_t>(P.ring_size) - 1 - node;
}

// a when x > y, else b, by a conditional move straight from the comparison:
// the walk's side is a coin toss to a branch predictor, and this is the
// step every node's load waits for.
inline std::size_t pick_above(std::uint64_t x, std::uint64_t y, std::size_t a, std::size_t b) {
#if MARVEK_X86_ASM
    __asm__("cmp %[y], %[x]\n\tcmova %[a], %[b]" : [b] "+r"(b) : [a] "r"(a), [x] "r"(x), [y] "r"(y) : "cc");
    return b;
#else
    return x > y ? a : b;
#endif
}

// Link x when it is a node (below NO_NODE), else y: the last node a walk
// has reached, kept by a conditional move.
template <std::size_t none>
inline std::size_t pick_node(std::size_t x, std::size_t y) {
#if MARVEK_X86_ASM
    __asm__("cmp %[none], %[x]\n\tcmovb %[x], %[y]" : [y] "+r"(y) : [x] "r"(x), [none] "i"(none) : "cc");
    return y;
#else
    return x < none ? x : y;
#endif
}

// The bytes ring[p + 1] to ring[p + 8] of node q (at position p = N - 1 - q)
// as a number whose most significant byte is ring[p + 1]: where words are
// little-endian, one load from the reversed copy of the ring, no byte swap.
//
// How the load is addressed matters to the walks, where each node's load
// waits for the one before: through the copy's own address (a register
// and the node's number, no displacement) the load is a cycle shorter on
// some processors than one that adds a displacement too.  The two walks in
// step also read it so, though a register is short there: the other way
// measured slower (docs/performance-log.md).
template <const CodecProfile& P>
inline std::uint64_t node_word(const CodecStorage<P>& st, std::size_t q) {
    if constexpr (std::endian::native == std::endian::little) {
        std::uint64_t w;
        std::memcpy(&w, st.reversed + q, sizeof w);
        return w;
    } else {
        return load_big_endian(st.ring + (P.ring_size - 1 - q) + 1);
    }
}

// Whether position r's string equals that of hinted node q, the successor
// of the node that r - 1, the position inserted just before, matched in
// full.  r - 1's string equals that node's in all F bytes, so r's first
// F - 1 bytes equal q's (nothing that is stored in between is a byte of
// either: the byte stored is r's last, and a string in a tree never
// changes), and only the last byte is left to compare.
template <const CodecProfile& P>
inline bool extends_full_match(const CodecStorage<P>& st, std::ptrdiff_t r, std::ptrdiff_t q) {
    constexpr std::ptrdiff_t F = static_cast<std::ptrdiff_t>(P.max_match);
    return st.parent[q] != NO_NODE<P> && st.ring[r + F - 1] == st.ring[position_of<P>(q) + F - 1];
}

// A full match: node r takes the place of the older node p, with its
// subtrees, and p leaves the tree, so that the nearer of two equal strings
// is found.  The match is p's, over all F bytes.
//
// It leaves p as the hint for the next position, except where either string
// sits at the window's last position (node 0): the next position's string,
// or the hinted one, then starts at position 0, and its first F - 1 bytes
// are the ones the shorter string read from the mirror behind the window.
// The mirror holds the same bytes only once a file has stored them: at the
// start of one the fill goes into the window alone, and a file shorter than
// 2F - 1 bytes leaves part of the mirror with older bytes.
template <const CodecProfile& P>
inline Match take_place(CodecStorage<P>& st, std::ptrdiff_t r, std::ptrdiff_t p) {
    st.last_full_match = static_cast<std::int32_t>(r == 0 || p == 0 ? -1 : p);
    st.parent[r] = st.parent[p];
    st.child[r][0] = st.child[p][0];
    st.child[r][1] = st.child[p][1];
    st.parent[st.child[p][0]] = link(r);
    st.parent[st.child[p][1]] = link(r);
    st.child[st.parent[p]][st.child[st.parent[p]][1] == p] = link(r);
    st.parent[p] = link(NO_NODE<P>);
    const std::uint16_t before = st.neighbour[p][0], after = st.neighbour[p][1];
    st.neighbour[r][0] = before;
    st.neighbour[r][1] = after;
    st.neighbour[before][1] = link(r);
    st.neighbour[after][0] = link(r);
    return {position_of<P>(p), static_cast<std::ptrdiff_t>(P.max_match)};
}

// Hangs node r, with no children, on the free link of node p on the given
// side, where the walk from the root ended.  It sits right after p if it
// hangs on p's right, right before p if on its left; p's neighbour on that
// side is its other neighbour, which is returned.
template <const CodecProfile& P>
[[gnu::always_inline]] inline std::uint16_t hang_below(CodecStorage<P>& st, std::ptrdiff_t r, std::ptrdiff_t p,
                                                       bool right) {
    st.child[p][right] = link(r);
    st.parent[r] = link(p);
    const std::uint16_t other = st.neighbour[p][right];
    const std::uint16_t before = right ? link(p) : other;
    const std::uint16_t after = right ? other : link(p);
    st.neighbour[r][0] = before;
    st.neighbour[r][1] = after;
    st.neighbour[before][1] = link(r);
    st.neighbour[after][0] = link(r);
    st.last_full_match = -1;
    return other;
}

}  // namespace detail

// Makes the reversed copy equal to the ring, whatever an earlier conversion
// left in either; from then on window_store keeps them equal.
template <const CodecProfile& P>
inline void window_copy_begin(CodecStorage<P>& st) {
    constexpr std::size_t R = CodecStorage<P>::reversed_bytes;
    for (std::size_t x = 1; x <= R; ++x) st.reversed[R - x] = st.ring[x];
}

// Stores byte c at window position s: in the ring, in the mirror behind the
// window when s < F - 1, and in the reversed copy, which holds ring[1] to
// ring[N + 7] (reversed[R - x] = ring[x]; for s = 0 the write lands in its
// padding).
template <const CodecProfile& P>
inline void window_store(CodecStorage<P>& st, std::ptrdiff_t s, std::uint8_t c) {
    constexpr std::ptrdiff_t N = static_cast<std::ptrdiff_t>(P.ring_size);
    constexpr std::ptrdiff_t F = static_cast<std::ptrdiff_t>(P.max_match);
    constexpr std::size_t R = CodecStorage<P>::reversed_bytes;
    st.ring[s] = c;
    st.reversed[R - static_cast<std::size_t>(s)] = c;
    if (s < F - 1) {
        st.ring[s + N] = c;
        if (s + N <= static_cast<std::ptrdiff_t>(R)) st.reversed[R - static_cast<std::size_t>(s + N)] = c;
    }
}

// Empties every tree: all roots and every position's parent become NO_NODE,
// NO_NODE's own children are NO_NODE, and there is no full-match hint.
template <const CodecProfile& P>
inline void tree_reset(CodecStorage<P>& st) {
    constexpr std::ptrdiff_t N = static_cast<std::ptrdiff_t>(P.ring_size);
    for (std::ptrdiff_t c = 0; c < 256; ++c) st.child[N + 1 + c][1] = detail::link(NO_NODE<P>);
    st.child[N][0] = st.child[N][1] = detail::link(NO_NODE<P>);
    for (std::ptrdiff_t i = 0; i < N; ++i) st.parent[i] = detail::link(NO_NODE<P>);
    for (std::uint16_t& node : st.largest) node = 0;
    st.last_full_match = -1;
}

}  // namespace marvek
