// Removal of a position from its tree before its byte is overwritten.
#pragma once

#include <cstddef>
#include <cstdint>

#include "match_tree_nodes.hpp"

namespace marvek {

// Takes position s out of its tree; does nothing if it is in no tree.
//
// Whether the node has two children, and then whether its predecessor is
// its left child, are as hard to predict as the walk's side (together some
// 0.7 mispredicted branches per removal), so removal takes no branch on
// them.  The steps of the two-children case are always made: when the node
// has fewer children, the links they would set are those of the scratch
// entries (child[N + 257], which is no tree's, and parent[N]), or the
// parent of p's only child, which is set again right after, when that child
// takes p's place.
template <const CodecProfile& P>
[[gnu::always_inline]] inline void tree_remove(CodecStorage<P>& st, std::ptrdiff_t s) {
    const std::size_t p = static_cast<std::size_t>(detail::node_at<P>(s));
    constexpr std::size_t none = static_cast<std::size_t>(NO_NODE<P>);
    static_assert((none & (none - 1)) == 0, "a link is a node exactly when its bit N is clear");
    if (st.parent[p] == none) return;

    const std::size_t left = st.child[p][0];
    const std::size_t right = st.child[p][1];
    const std::uint16_t before = st.neighbour[p][0], after = st.neighbour[p][1];
    st.neighbour[before][1] = after;
    st.neighbour[after][0] = before;
    // Its predecessor's links, read whether or not it is the one (a node
    // with no left child may have none: entry N is read then).
    const std::size_t before_parent = st.parent[before];
    const std::size_t before_left = st.child[before][0];

    // q takes p's place: its only child, or NO_NODE, or with two children
    // its predecessor, the largest node of its left subtree.  In that case
    // `moved` is the predecessor, taken out of its place (its parent's right
    // link, moved_parent's, takes its left subtree, moved_left) and given
    // p's children; otherwise moved and moved_parent are the scratch entry
    // and moved_left is NO_NODE.
    constexpr std::size_t spare = none + 257;
    std::size_t q = left ^ right ^ none;
    std::size_t moved = spare, moved_parent = spare, moved_left = none;
#if MARVEK_X86_ASM
    const std::size_t links = left | right;
    __asm__("test %[bit], %[links]\n\t"
            "cmovz %[before], %[q]\n\t"
            "cmovz %[before], %[moved]"
            : [q] "+r"(q), [moved] "+r"(moved)
            : [before] "r"(std::size_t{before}), [links] "r"(links), [bit] "i"(none)
            : "cc");
    __asm__("test %[bit], %[links]\n\t"
            "cmovz %[before_parent], %[moved_parent]\n\t"
            "cmovz %[before_left], %[moved_left]"
            : [moved_parent] "+r"(moved_parent), [moved_left] "+r"(moved_left)
            : [before_parent] "r"(before_parent), [before_left] "r"(before_left), [links] "r"(links), [bit] "i"(none)
            : "cc");
#else
    if (((left | right) & none) == 0) {
        q = moved = before;
        moved_parent = before_parent;
        moved_left = before_left;
    }
#endif
    // The node's new left child: p's left child, unless that is the node
    // itself (the predecessor had no right child), which keeps its own.
    // With fewer than two children this is p's left child or NO_NODE; a
    // left child is then q, whose parent is set again below.
    std::size_t new_left = moved_left;
#if MARVEK_X86_ASM
    __asm__("cmp %[left], %[moved]\n\tcmovne %[left], %[new_left]"
            : [new_left] "+r"(new_left)
            : [left] "r"(left), [moved] "r"(moved)
            : "cc");
#else
    if (moved != left) new_left = left;
#endif
    // When the predecessor is p's left child, moved_parent is p, whose
    // links are let go, and the parent written for moved_left is written
    // again through new_left.
    st.child[moved_parent][1] = static_cast<std::uint16_t>(moved_left);
    st.parent[moved_left] = static_cast<std::uint16_t>(moved_parent);
    st.child[moved][0] = static_cast<std::uint16_t>(new_left);
    st.parent[new_left] = static_cast<std::uint16_t>(moved);
    st.child[moved][1] = static_cast<std::uint16_t>(right);
    st.parent[right] = static_cast<std::uint16_t>(moved);

    const std::size_t above = st.parent[p];
    st.parent[q] = static_cast<std::uint16_t>(above);
    st.child[above][st.child[above][1] == p] = static_cast<std::uint16_t>(q);
    st.parent[p] = static_cast<std::uint16_t>(none);
}

}  // namespace marvek
