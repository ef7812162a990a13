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
#pragma once

#include <cstdint>

#include "profile.hpp"

namespace marvek {

template <const CodecProfile& P>
inline constexpr std::int32_t NO_NODE = static_cast<std::int32_t>(P.ring_size);

// Empties every tree: all roots and every position's parent become NO_NODE.
template <const CodecProfile& P>
void tree_reset();

// Inserts position r (its F bytes must be in the ring) and leaves the longest
// match found in match_position and match_length of the codec storage.
template <const CodecProfile& P>
void tree_insert(std::int32_t r);

// Takes position p out of its tree; does nothing if p is in no tree.
template <const CodecProfile& P>
void tree_remove(std::int32_t p);

}  // namespace marvek
