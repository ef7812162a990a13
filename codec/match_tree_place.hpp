// The placement of a position inside a match being sent: from its
// predecessor's neighbours in order, without a walk from the root.
#pragma once

#include <cstddef>
#include <cstdint>

#include "match_tree_nodes.hpp"

namespace marvek {

namespace detail {

// Links node r into the tree between its neighbours-to-be a and b (a is a
// node, b may be NO_NODE): of a's right link and b's left link exactly one
// is free, and the walk from the root would end on that one.  Which one is
// as hard to predict as the walk's side, so it is picked by conditional
// moves: b's left link, unless a's right link is free (it is when b is
// NO_NODE, a then being the largest node).
template <const CodecProfile& P>
inline void link_between(CodecStorage<P>& st, std::ptrdiff_t r, std::ptrdiff_t a, std::ptrdiff_t b) {
    constexpr std::ptrdiff_t none = NO_NODE<P>;
    st.child[r][0] = st.child[r][1] = link(none);
    const std::size_t a_right = st.child[a][1];
    std::uint16_t* free_link = &st.child[b][0];
    std::size_t above = static_cast<std::size_t>(b);
#if MARVEK_X86_ASM
    __asm__("cmp %[none], %[a_right]\n\t"
            "cmove %[a_link], %[free_link]\n\t"
            "cmove %[a], %[above]"
            : [free_link] "+r"(free_link), [above] "+r"(above)
            : [a_link] "r"(&st.child[a][1]), [a] "r"(static_cast<std::size_t>(a)), [a_right] "r"(a_right),
              [none] "i"(none)
            : "cc");
#else
    if (a_right == static_cast<std::size_t>(none)) {
        free_link = &st.child[a][1];
        above = static_cast<std::size_t>(a);
    }
#endif
    *free_link = link(r);
    st.parent[r] = static_cast<std::uint16_t>(above);
    st.neighbour[r][0] = link(a);
    st.neighbour[r][1] = link(b);
    st.neighbour[a][1] = link(r);
    st.neighbour[b][0] = link(r);
    st.last_full_match = -1;
}

// How the F-byte string of the key (at `key` in the ring, its bytes 1 to 8
// already in first_key_word) compares with node q's in the same tree:
// below zero, zero (the same string) or above zero.
template <const CodecProfile& P>
inline int compare_strings(const CodecStorage<P>& st, const std::uint8_t* key, std::uint64_t first_key_word,
                           std::size_t q) {
    constexpr std::ptrdiff_t F = static_cast<std::ptrdiff_t>(P.max_match);
    std::uint64_t key_word = first_key_word;
    std::uint64_t node_word = detail::node_word<P>(st, q);
    if (key_word != node_word) return key_word > node_word ? 1 : -1;
    const std::uint8_t* const node = st.ring + position_of<P>(static_cast<std::ptrdiff_t>(q));
    for (std::ptrdiff_t length = 9; length < F; length += 8) {
        key_word = load_big_endian(key + length);
        node_word = load_big_endian(node + length);
        if (key_word != node_word) {
            if (length + shared_bytes(key_word, node_word) >= F) return 0;
            return key_word > node_word ? 1 : -1;
        }
    }
    return 0;
}

}  // namespace detail

// Inserts position r, as tree_insert does, where its match is not needed:
// a position inside a match that is being sent.  The tree ends exactly as
// tree_insert leaves it; only the match is not looked for.
//
// The previous position r - 1 is in a tree, and x was its predecessor
// there, sharing its first byte.  When x shares the second byte too, the
// string one position after x begins with r's first byte and sorts below
// r's (it is x's string shifted by one, and x's sorts below r - 1's within
// bytes that both shifted strings still hold).  So that node, when it is in
// a tree, is in r's and below r: r's place is a few steps up its successor
// links, usually none, and taking it from there needs no walk from the
// root.  Returns r's predecessor (a node, or NO_NODE), the x of the next
// position.  Where that does not hold, or the steps run long, it returns -1
// having changed nothing, and the caller inserts r with tree_insert.
//
// The caller keeps x in a register from the placement before, rather than
// reading it back from r - 1's links: the placement's loads then start
// without waiting for that store.  x may since have left its tree, when it
// was the position that left the window in between: only its first byte
// was overwritten then, and the node after it, whose string is whole and
// still below r's, is all the placement starts from.  (Wrapping around the
// window end, r = 0 or x at the last position, would read the mirror, which
// the start of a file leaves behind the fill: the walk takes those.)
//
// Where x does not share r - 1's second byte, or the steps from below run
// out, r - 1's successor y may share it: then the node one position after
// y sorts above r, in r's tree, and r's place is often right below it,
// after that node's predecessor; only that one place is tried.  y is kept
// as x is and set to r's successor.  (More steps down the predecessor links
// cost more than they saved.)
template <const CodecProfile& P>
[[gnu::always_inline]] inline std::ptrdiff_t tree_place(CodecStorage<P>& st, std::ptrdiff_t r, std::ptrdiff_t x,
                                                        std::ptrdiff_t& y) {
    constexpr std::ptrdiff_t none = NO_NODE<P>;
    constexpr int most_steps = 8;
    const std::ptrdiff_t key_node = detail::node_at<P>(r);
    if (st.last_full_match >= 0) {
        const std::ptrdiff_t q = (st.last_full_match - 1) & (static_cast<std::ptrdiff_t>(P.ring_size) - 1);
        if (detail::extends_full_match<P>(st, r, q)) {
            detail::take_place<P>(st, key_node, q);
            y = st.neighbour[key_node][1];
            return st.neighbour[key_node][0];
        }
    }
    if (r == 0) return -1;
    const std::uint8_t* const key = st.ring + r;
    const std::uint64_t first_key_word = load_big_endian(key + 1);
    if (x != none && x != 0 && st.ring[detail::position_of<P>(x) + 1] == st.ring[r] && st.parent[x - 1] != none) {
        std::ptrdiff_t a = x - 1;
        for (int steps = 0; steps < most_steps; ++steps) {
            const std::ptrdiff_t b = st.neighbour[a][1];
            if (b == none) {
                detail::link_between<P>(st, key_node, a, b);
                y = b;
                return a;
            }
            const int order = detail::compare_strings<P>(st, key, first_key_word, static_cast<std::size_t>(b));
            if (order == 0) {
                detail::take_place<P>(st, key_node, b);
                y = st.neighbour[key_node][1];
                return a;
            }
            if (order < 0) {
                detail::link_between<P>(st, key_node, a, b);
                y = b;
                return a;
            }
            a = b;
        }
    }
    if (y == none || y == 0 || st.ring[detail::position_of<P>(y) + 1] != st.ring[r] || st.parent[y - 1] == none)
        return -1;
    const std::ptrdiff_t b = y - 1;
    const std::ptrdiff_t a = st.neighbour[b][0];
    if (a == none) return -1;
    const int order = detail::compare_strings<P>(st, key, first_key_word, static_cast<std::size_t>(a));
    if (order == 0) {
        detail::take_place<P>(st, key_node, a);
        y = b;
        return st.neighbour[key_node][0];
    }
    if (order > 0) {
        detail::link_between<P>(st, key_node, a, b);
        y = b;
        return a;
    }
    return -1;
}

// Inserts position r, as tree_insert does, where its match is not needed,
// when its key sorts above every string of its tree: then the walk from
// the root goes right at every node, down to the tree's largest node, and
// hangs r below it.  The tree's largest-node hint (CodecStorage::largest)
// names that node when the node is in a tree, begins with r's first byte
// and has no successor; where it does not, or r's string sorts below its,
// this returns false having changed nothing.  Strings that go in in
// ascending order (counters) take this way where the steps of tree_place
// run out.
template <const CodecProfile& P>
inline bool tree_place_above_largest(CodecStorage<P>& st, std::ptrdiff_t r) {
    constexpr std::size_t none = static_cast<std::size_t>(NO_NODE<P>);
    const std::uint8_t* const key = st.ring + r;
    const std::size_t h = st.largest[key[0]];
    if (st.neighbour[h][1] != none || st.parent[h] == none ||
        st.ring[detail::position_of<P>(static_cast<std::ptrdiff_t>(h))] != key[0])
        return false;
    if (detail::compare_strings<P>(st, key, load_big_endian(key + 1), h) <= 0) return false;
    const std::ptrdiff_t key_node = detail::node_at<P>(r);
    st.child[key_node][0] = st.child[key_node][1] = detail::link(NO_NODE<P>);
    detail::hang_below<P>(st, key_node, static_cast<std::ptrdiff_t>(h), true);
    return true;
}

// Keeps position r, just inserted where tree_place's steps ran out, as the
// hint for its tree's largest node: where strings go in in ascending order
// it mostly is, and tree_place_above_largest checks it before use.
template <const CodecProfile& P>
inline void tree_note_largest(CodecStorage<P>& st, std::ptrdiff_t r) {
    st.largest[st.ring[r]] = detail::link(detail::node_at<P>(r));
}

}  // namespace marvek
