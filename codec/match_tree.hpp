// Match trees: binary search trees of window positions, used by the encoder
// to find, for the string ahead of the current position, the longest earlier
// string in the window that begins the same way.
//
// A node stands for a window position p and the F bytes ring[p] to
// ring[p + F - 1]; it is numbered q = N - 1 - p, counting from the end of
// the window (see node_word below).  There is one tree per leading byte
// value, hanging from the right link of entry N + 1 + c; inside a tree the
// strings are ordered by their bytes from the second on, compared as
// unsigned values, smaller ones to the left.  No tree holds two equal F-byte
// strings.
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
// that absorbs parent links written through a missing child, child[N]
// holds NO_NODE on both sides, and child[N + 257] absorbs the links removal
// writes when it moves no node.  A node whose parent is NO_NODE is in no
// tree.
//
// The walk is the encoder's whole cost: several nodes per input byte, each
// a load that waits for the one before and a side that no branch predictor
// can guess.  So strings are compared eight bytes at a time, as
// big-endian words whose order is the strings' order (the ring is padded so
// that a word can be loaded at any window position; a difference past the F
// bytes that count is taken as no difference); the key's first word is
// loaded once per walk, and a node's first word comes from a copy of the
// ring kept in reverse order, where a plain little-endian load at the node's
// number is already that big-endian word; both child links are loaded with
// it and the side is picked by a conditional move straight from the
// comparison, and the best match is kept with conditional moves, rather
// than by branches.  A step is then a load, a compare and a move.  And
// where the data repeats itself, most insertions end in a full match whose
// node is the successor of the one the previous insertion matched in full:
// that node is checked first, and when it holds the key's string the walk,
// which would end there, is not needed.
//
// Every array is reached through st itself (st.child[q], st.ring + r),
// never through a local pointer to it: then g++ addresses them all from the
// one register that holds st, each at its own displacement.  With a pointer
// per array, each took a register of its own for the whole loop, and the
// loop's own values went to the stack.  (One load is addressed otherwise on
// purpose, a node's first word in the walk from the root: see node_word.)
//
// The trees read the window through three copies of its bytes: the ring,
// its mirror behind the window, and the reversed copy.  window_store is the
// one way the encoder writes a byte, and keeps the three together.
// (docs/performance-log.md records what else was measured.)
//
// Each node also keeps its neighbours in its tree's order.  Removal takes
// from there the node that replaces one with two children; a position
// inside a match being sent, whose match is not read, is placed from its
// predecessor's neighbours (tree_place) instead of walking from the root;
// after a literal two walks go down together (tree_insert_two); and where
// a placement's steps run out, a key that sorts above its whole tree, as
// counters' strings do, hangs below the tree's largest node, which a hint
// per tree names (tree_place_above_largest).  Every
// one of these leaves the trees exactly as the plain procedure does, since
// the shape of a tree decides which of several equal matches is found.
//
// Copies kept for speed, said here once: the string comparison is written
// out in the walk from the root (tree_insert), where it is on the chain
// each node waits for, and again as compare_strings for the placement;
// the smallest parse (smallest.cpp) has trees of its own, which keep a
// position for exactly N steps and read the input where it lies.
//
// The code is in four parts, by concern:
//   match_tree_nodes.hpp   node numbering, words, links, the window's bytes;
//   match_tree_walk.hpp    the walk from the root (search and insert), and
//                          two walks in step after a literal;
//   match_tree_place.hpp   placement inside a match, from the neighbours
//                          or above the tree's largest node;
//   match_tree_remove.hpp  removal;
// and match_tree_check.hpp checks the trees' invariants in tests.
#pragma once

#include "match_tree_nodes.hpp"
#include "match_tree_place.hpp"
#include "match_tree_remove.hpp"
#include "match_tree_walk.hpp"
