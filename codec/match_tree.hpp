// Match trees: binary search trees of window positions, used by the encoder
// to find, for the string ahead of the current position, the longest earlier
// string in the window that begins the same way.
//
// A node is a window position p and stands for the F bytes ring[p] to
// ring[p + F - 1].  There is one tree per leading byte value, hanging from
// right_child[N + 1 + c]; inside a tree the strings are ordered by their
// bytes from the second on, compared as unsigned values, smaller ones to the
// left.  No tree holds two equal F-byte strings.
//
// One walk both searches and inserts.  The new position descends from its
// root as a key would, and at every node it passes counts how many leading
// bytes the two strings share.  Because the tree is ordered, the longest
// match present lies on this path; a candidate replaces the best so far only
// when it is strictly longer, so among equally long matches the first one met
// on the way down wins.  A match of the full F bytes stops the walk: the new
// position takes the old node's place with its subtrees, and the older node
// leaves the tree, so the nearer of two identical strings is always the one
// found.  Each position is inserted once, when it becomes current, and
// removed once, just before the byte it starts at is overwritten; removal
// replaces a node with two children by the largest node of its left subtree.
//
// The sentinel NO_NODE (= N) means "no node"; parent[N] is a scratch entry
// that absorbs parent links written through a missing child.  A position
// whose parent is NO_NODE is in no tree.
//
// Two things make the walk cheap without changing where it goes.  Strings
// are compared a machine word at a time (the ring is padded so that a word
// can be loaded at any window position; bytes past the F that count are
// masked off by the length test and never decide anything).  And the walk
// remembers how many leading bytes the key shares with the nearest node it
// passed on the right and the nearest on the left: every node below lies
// between those two, so it shares at least the smaller count with the key,
// and those bytes are not compared again.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "profile.hpp"
#include "storage.hpp"

namespace marvek {

template <const CodecProfile& P>
inline constexpr std::int32_t NO_NODE = static_cast<std::int32_t>(P.ring_size);

// Empties every tree: all roots and every position's parent become NO_NODE.
template <const CodecProfile& P>
inline void tree_reset() {
    auto& st = codec_storage<P>;
    constexpr std::int32_t N = static_cast<std::int32_t>(P.ring_size);
    for (std::int32_t i = N + 1; i <= N + 256; ++i) st.right_child[i] = static_cast<std::int16_t>(NO_NODE<P>);
    for (std::int32_t i = 0; i < N; ++i) st.parent[i] = static_cast<std::int16_t>(NO_NODE<P>);
}

namespace detail {

// Eight bytes from p, the first in the lowest bits.
static_assert(std::endian::native == std::endian::little, "the word compare reads bytes in little-endian order");
// A tree link as stored.
inline std::int16_t link(std::int32_t node) { return static_cast<std::int16_t>(node); }

inline std::uint64_t load_word(const std::uint8_t* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

}  // namespace detail

// Inserts position r (its F bytes must be in the ring) and leaves the longest
// match found in match_position and match_length of the codec storage.
template <const CodecProfile& P>
inline void tree_insert(std::int32_t r) {
    auto& st = codec_storage<P>;
    constexpr std::int32_t N = static_cast<std::int32_t>(P.ring_size);
    constexpr std::int32_t F = static_cast<std::int32_t>(P.max_match);
    constexpr std::int32_t none = NO_NODE<P>;
    const std::uint8_t* const ring = st.ring;
    const std::uint8_t* const key = ring + r;
    std::int16_t* const left = st.left_child;
    std::int16_t* const right = st.right_child;
    std::int16_t* const parent = st.parent;

    left[r] = right[r] = detail::link(none);
    std::int32_t p = N + 1 + key[0];
    std::int32_t next = right[p];
    if (next == none) {
        right[p] = detail::link(r);
        parent[r] = detail::link(p);
        st.match_length = 0;
        return;
    }
    std::int32_t best_length = 0;
    std::int32_t best_position = 0;
    // Leading bytes shared with the nearest node passed on each side; every
    // node in the tree shares the first byte.
    std::int32_t below_length = 1, above_length = 1;
    for (;;) {
        p = next;
        const std::uint8_t* const node = ring + p;
        std::int32_t i = below_length < above_length ? below_length : above_length;
        std::uint64_t key_word, node_word, diff;
        for (;;) {
            key_word = detail::load_word(key + i);
            node_word = detail::load_word(node + i);
            diff = key_word ^ node_word;
            if (diff != 0) break;
            i += 8;
            if (i >= F) goto full_match;
        }
        {
            const int shift = std::countr_zero(diff) & ~7;
            i += shift >> 3;
            if (i >= F) goto full_match;
            const bool better = i > best_length;
            best_length = better ? i : best_length;
            best_position = better ? p : best_position;
            // The first differing byte decides the side: above goes right.
            // The side is taken with masks, not a branch, as it is a coin
            // toss that a predictor cannot learn.
            const bool go_right = ((key_word >> shift) & 0xFF) > ((node_word >> shift) & 0xFF);
            const std::int32_t take_right = -static_cast<std::int32_t>(go_right);
            below_length = (i & take_right) | (below_length & ~take_right);
            above_length = (above_length & take_right) | (i & ~take_right);
            next = (right[p] & take_right) | (left[p] & ~take_right);
            if (next == none) {
                (go_right ? right : left)[p] = detail::link(r);
                break;
            }
        }
    }
    parent[r] = detail::link(p);
    st.match_length = best_length;
    st.match_position = best_position;
    return;
full_match:
    best_length = F;
    best_position = p;
    st.match_length = best_length;
    st.match_position = best_position;
    // Full match: r replaces the older node p, keeping its place and subtrees.
    parent[r] = detail::link(parent[p]);
    left[r] = detail::link(left[p]);
    right[r] = detail::link(right[p]);
    parent[left[p]] = detail::link(r);
    parent[right[p]] = detail::link(r);
    if (right[parent[p]] == p)
        right[parent[p]] = detail::link(r);
    else
        left[parent[p]] = detail::link(r);
    parent[p] = detail::link(none);
}

// Takes position p out of its tree; does nothing if p is in no tree.
template <const CodecProfile& P>
inline void tree_remove(std::int32_t p) {
    auto& st = codec_storage<P>;
    constexpr std::int32_t none = NO_NODE<P>;
    std::int16_t* const left = st.left_child;
    std::int16_t* const right = st.right_child;
    std::int16_t* const parent = st.parent;
    if (parent[p] == none) return;

    std::int32_t q;
    if (right[p] == none) {
        q = left[p];
    } else if (left[p] == none) {
        q = right[p];
    } else {
        q = left[p];
        if (right[q] != none) {
            do q = right[q];
            while (right[q] != none);
            right[parent[q]] = detail::link(left[q]);
            parent[left[q]] = detail::link(parent[q]);
            left[q] = detail::link(left[p]);
            parent[left[p]] = detail::link(q);
        }
        right[q] = detail::link(right[p]);
        parent[right[p]] = detail::link(q);
    }
    parent[q] = detail::link(parent[p]);
    if (right[parent[p]] == p)
        right[parent[p]] = detail::link(q);
    else
        left[parent[p]] = detail::link(q);
    parent[p] = detail::link(none);
}

}  // namespace marvek
