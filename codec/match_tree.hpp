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
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "profile.hpp"
#include "storage.hpp"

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

// Eight bytes from p as a number whose most significant byte is p[0], so
// that comparing two such numbers compares the byte strings.
inline std::uint64_t load_big_endian(const std::uint8_t* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
    return w;
}

// a when x > y, else b, by a conditional move straight from the comparison:
// the walk's side is a coin toss to a branch predictor, and this is the
// step every node's load waits for.
inline std::size_t pick_above(std::uint64_t x, std::uint64_t y, std::size_t a, std::size_t b) {
#if defined(__GNUC__) && defined(__x86_64__)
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
#if defined(__GNUC__) && defined(__x86_64__)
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
// step also read it so, though a register is short there: reading from
// the storage's address plus the copy's offset instead measured 1-4 %
// slower on most kinds of data.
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

// Leading bytes two different words share.
inline std::ptrdiff_t shared_bytes(std::uint64_t a, std::uint64_t b) {
    return static_cast<std::ptrdiff_t>(static_cast<unsigned>(__builtin_clzll(a ^ b)) >> 3);
}

// 7 minus the leading bytes two different words share: the index, from the
// least significant, of the highest byte in which they differ.
inline std::ptrdiff_t highest_differing_byte(std::uint64_t a, std::uint64_t b) {
    return static_cast<std::ptrdiff_t>(static_cast<unsigned>(63 ^ __builtin_clzll(a ^ b)) >> 3);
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
#if defined(__GNUC__) && defined(__x86_64__)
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
    st.last_full_match = -1;
}

// Inserts position r (its F bytes must be in the ring) and returns the
// longest match found for it.  A caller that knows the full-match hint is
// clear (the previous insertion found a match shorter than F) leaves out
// its test with `may_follow_full_match` false.
template <const CodecProfile& P, bool may_follow_full_match = true>
[[gnu::always_inline]] inline Match tree_insert(CodecStorage<P>& st, std::ptrdiff_t r) {
    constexpr std::ptrdiff_t N = static_cast<std::ptrdiff_t>(P.ring_size);
    constexpr std::ptrdiff_t F = static_cast<std::ptrdiff_t>(P.max_match);
    constexpr std::ptrdiff_t none = NO_NODE<P>;
    static_assert(F > 9, "the first word of a comparison never reaches F");
    const std::uint8_t* const key = st.ring + r;
    const std::ptrdiff_t key_node = detail::node_at<P>(r);

    // A tree holds at most one node with a given string, and a full match
    // with it ends the walk wherever the walk went, with the same result and
    // the same change to the tree.  Where the data repeats itself, the
    // position after a full match mostly matches the successor of the node
    // it matched: when that node is in a tree and its F bytes equal the
    // key's, it is the node the walk would stop at, and no walk is needed.
    // (The successor's node is the one numbered one lower.  The hint is
    // only ever left by the insertion of r - 1: see tree_seed.)
    if (may_follow_full_match && st.last_full_match >= 0) {
        const std::ptrdiff_t q = (st.last_full_match - 1) & (N - 1);
        if (detail::extends_full_match<P>(st, r, q)) return detail::take_place<P>(st, key_node, q);
    }

    st.child[key_node][0] = st.child[key_node][1] = detail::link(none);
    std::ptrdiff_t p = N + 1 + key[0];
    std::ptrdiff_t next = st.child[p][1];
    if (next == none) {
        st.child[p][1] = detail::link(key_node);
        st.parent[key_node] = detail::link(p);
        st.neighbour[key_node][0] = st.neighbour[key_node][1] = detail::link(none);
        st.last_full_match = -1;
        return {0, 0};
    }
    // Every node of the tree shares the first byte; compare from the second.
    const std::uint64_t first_key_word = detail::load_big_endian(key + 1);
    // The best match so far is kept as its shortfall, 8 minus the bytes it
    // shares: within the first word that is the index of the highest byte
    // in which the two words differ, one bit scan and a shift.  Longer
    // matches have negative shortfalls.
    std::ptrdiff_t best_shortfall = 8, best_node = 0;
    bool right;
    std::size_t at = static_cast<std::size_t>(next);
    for (;;) {
        // Both child links, fetched while the node's bytes are: the
        // comparison then only picks one, and the next node's load does not
        // wait for a second one.
        const std::size_t left_link = st.child[at][0];
        const std::size_t right_link = st.child[at][1];
        std::uint64_t key_word = first_key_word;
        std::uint64_t node_word = detail::node_word<P>(st, at);
        std::ptrdiff_t shortfall;  // 8 minus the leading bytes the key shares with this node
        if (key_word != node_word) {
            shortfall = detail::highest_differing_byte(key_word, node_word);
        } else {
            const std::uint8_t* const node = st.ring + (N - 1 - at);
            std::ptrdiff_t length = 9;
            for (;; length += 8) {
                if (length >= F) goto full_match;
                key_word = detail::load_big_endian(key + length);
                node_word = detail::load_big_endian(node + length);
                if (key_word != node_word) break;
            }
            length += detail::shared_bytes(key_word, node_word);
            if (length >= F) goto full_match;  // they differ only past the F bytes that count
            shortfall = 8 - length;
        }
        // Strictly longer only: among equal lengths the first node met wins.
        // (Conditional moves, not a branch: whether a node beats the best is
        // as hard to predict as the side.)
        best_node = shortfall < best_shortfall ? static_cast<std::ptrdiff_t>(at) : best_node;
        best_shortfall = shortfall < best_shortfall ? shortfall : best_shortfall;
        right = key_word > node_word;
        const std::size_t next_node = detail::pick_above(key_word, node_word, right_link, left_link);
        if (next_node == static_cast<std::size_t>(none)) break;
        at = next_node;
    }
    detail::hang_below<P>(st, key_node, static_cast<std::ptrdiff_t>(at), right);
    return {detail::position_of<P>(best_node), 8 - best_shortfall};

full_match:
    // An empty asm hides where `at` comes from: otherwise g++ keeps the
    // address of take_place's node up to date at every node of the walk,
    // an instruction a node spent for the one walk in many that ends here.
#if defined(__GNUC__)
    __asm__("" : "+r"(at));
#endif
    return detail::take_place<P>(st, key_node, static_cast<std::ptrdiff_t>(at));
}

// How tree_insert_two took its two positions: their walks stepped
// together; or one after the other, where either tree was empty or either
// key met a long match; or one after the other because the walks ran
// long, as they do where the trees have grown into long chains.
enum class TwoWalks : std::uint8_t { together, one_by_one, too_long };

// Whether positions a and b = a + 1 can go in together (tree_insert_two)
// once position s, which leaves the window between them, has been taken
// out and the byte that completes b's string stored in its place.  They
// can when their strings begin with different bytes, so that they go into
// different trees and neither walk can meet the other's node, and s's
// node is in no tree or in one other than a's, which its removal then
// leaves as a's walk finds it.  The byte stored at s is neither in a's
// string nor in any string in a tree: only strings that begin after a
// hold it, and the one of those in a tree is s's, out by then.
template <const CodecProfile& P>
inline bool tree_can_insert_two(const CodecStorage<P>& st, std::ptrdiff_t a, std::ptrdiff_t s) {
    constexpr std::ptrdiff_t N = static_cast<std::ptrdiff_t>(P.ring_size);
    return st.ring[a] != st.ring[(a + 1) & (N - 1)] &&
           (st.ring[s] != st.ring[a] || st.parent[detail::node_at<P>(s)] == NO_NODE<P>);
}

namespace detail {

// The position of the first node on the walk from the root of position
// r's tree (which r has been hung in) that shares `length` leading bytes
// with r's string (its bytes 1 to 8 in `key`), where no node on that path
// shares more and none shares its first word: the match a walk from the
// root keeps.  The nodes next to
// r in order share the most with it and lie on the path, ahead of r, so the
// walk stops before it reaches r.
template <const CodecProfile& P>
inline std::ptrdiff_t first_sharing(const CodecStorage<P>& st, std::ptrdiff_t r, std::uint64_t key,
                                    std::ptrdiff_t length) {
    constexpr std::ptrdiff_t N = static_cast<std::ptrdiff_t>(P.ring_size);
    const std::ptrdiff_t shortfall = 8 - length;
    std::size_t at = st.child[N + 1 + st.ring[r]][1];
    for (;;) {
        const std::uint64_t word = node_word<P>(st, at);
        if (highest_differing_byte(key, word) == shortfall) return position_of<P>(static_cast<std::ptrdiff_t>(at));
        at = pick_above(key, word, st.child[at][1], st.child[at][0]);
    }
}

// The leading bytes a new node shares with the nearer in order of its two
// neighbours: the node it hangs below (whose first word is at_word) and
// `other`, its neighbour on the other side, or NO_NODE.  That is the length
// a walk from the root finds, where no node on the path shares its first
// word with the key.
template <const CodecProfile& P>
inline std::ptrdiff_t neighbours_share(const CodecStorage<P>& st, std::uint64_t key, std::uint64_t at_word,
                                       std::size_t other) {
    constexpr std::size_t none = static_cast<std::size_t>(NO_NODE<P>);
    // Entry NO_NODE of the reversed copy is readable: its word is taken and
    // then outweighed (by_other at least 8), with no branch.  The low bit
    // keeps the bit scan defined on it.
    const std::uint64_t other_word = node_word<P>(st, other);
    const std::ptrdiff_t by_at = highest_differing_byte(key, at_word);
    const std::ptrdiff_t by_other = highest_differing_byte((key ^ other_word) | 1, 0) |
                                    static_cast<std::ptrdiff_t>((other & none) >> (std::countr_zero(none) - 3));
    const std::ptrdiff_t shortfall = by_other < by_at ? by_other : by_at;
    return 8 - shortfall;
}

// Two walks, one node each a round: a walk that has stepped past its last
// node stays at NO_NODE until the other one has too.  A walk's end is a
// branch no predictor can guess, and this way two walks pay for one.
// Where either tree is empty, either key shares its first word with a node
// on the way (a long match, which tree_insert's deeper comparison takes),
// or the walks run past most_rounds (trees grown into long chains, where
// the shorter walk would wait for the longer one's every step), it changes
// nothing and says why the two must go in one after the other.
//
// The round keeps no best match, so that it fits in the registers: the
// lengths come from the new nodes' neighbours after the walks, and the
// node a match is with is looked for on a second walk, only where the
// encoder sends it (a's where a starts a pair; otherwise b's, where b
// does).
template <const CodecProfile& P>
[[gnu::always_inline]] inline TwoWalks walk_two(CodecStorage<P>& st, std::ptrdiff_t a, Match& first, Match& second) {
    constexpr std::ptrdiff_t N = static_cast<std::ptrdiff_t>(P.ring_size);
    constexpr std::size_t none = static_cast<std::size_t>(NO_NODE<P>);
    constexpr std::ptrdiff_t most_rounds = 16;
    static_assert((none & (none - 1)) == 0, "a link is a node exactly when its bit N is clear");
    const std::ptrdiff_t b = (a + 1) & (N - 1);
    std::size_t at_a = st.child[N + 1 + st.ring[a]][1];
    std::size_t at_b = st.child[N + 1 + st.ring[b]][1];
    if (((at_a | at_b) & none) != 0) return TwoWalks::one_by_one;
    const std::uint64_t key_a = load_big_endian(st.ring + a + 1);
    const std::uint64_t key_b = load_big_endian(st.ring + b + 1);
    std::uint64_t word_a, word_b;
    std::size_t next_a, next_b;
    // The last node each walk has reached: a walk that steps past it stays
    // at NO_NODE, whose children are NO_NODE, so that the step a round
    // waits for is a load, a comparison and a move, and this, which no
    // round waits for, keeps its place.
    std::size_t last_a = at_a, last_b = at_b;
    // One round: each walk compares its node and picks its next one.  False
    // where a key shares its first word with its node (or, once past the
    // end, with NO_NODE's word, which only sends the two back to
    // tree_insert).
    const auto round = [&] {
        const std::size_t left_a = st.child[at_a][0], right_a = st.child[at_a][1];
        const std::size_t left_b = st.child[at_b][0], right_b = st.child[at_b][1];
        word_a = node_word<P>(st, at_a);
        word_b = node_word<P>(st, at_b);
        if (key_a == word_a || key_b == word_b) return false;
        next_a = pick_above(key_a, word_a, right_a, left_a);
        next_b = pick_above(key_b, word_b, right_b, left_b);
        last_a = pick_node<none>(at_a, last_a);
        last_b = pick_node<none>(at_b, last_b);
        return true;
    };
    // The first rounds are made with no test for the end: most walks take
    // about that many, and a test a round would be guessed wrong about
    // once a walk, where a round costs a fraction of that.  marvek4k's
    // trees hold twice the nodes, and its walks a round more.
    constexpr std::ptrdiff_t sure_rounds = P.ring_size > 2048 ? 6 : 5;
    for (std::ptrdiff_t k = 1; k < sure_rounds; ++k) {
        if (!round()) return TwoWalks::one_by_one;
        at_a = next_a;
        at_b = next_b;
    }
    for (std::ptrdiff_t k = sure_rounds;; ++k) {
        if (!round()) return TwoWalks::one_by_one;
        if ((next_a & next_b & none) != 0) break;
        if (k == most_rounds) return TwoWalks::too_long;
        at_a = next_a;
        at_b = next_b;
    }
    const std::ptrdiff_t node_a = node_at<P>(a), node_b = node_at<P>(b);
    st.child[node_a][0] = st.child[node_a][1] = link(NO_NODE<P>);
    st.child[node_b][0] = st.child[node_b][1] = link(NO_NODE<P>);
    word_a = node_word<P>(st, last_a);
    word_b = node_word<P>(st, last_b);
    const bool right_a = key_a > word_a, right_b = key_b > word_b;
    const std::size_t other_a = hang_below<P>(st, node_a, static_cast<std::ptrdiff_t>(last_a), right_a);
    const std::size_t other_b = hang_below<P>(st, node_b, static_cast<std::ptrdiff_t>(last_b), right_b);
    first = {0, neighbours_share<P>(st, key_a, word_a, other_a)};
    second = {0, neighbours_share<P>(st, key_b, word_b, other_b)};
    constexpr std::ptrdiff_t M = static_cast<std::ptrdiff_t>(P.min_match);
    if (first.length >= M) {
        first.position = first_sharing<P>(st, a, key_a, first.length);
    } else if (second.length >= M) {
        second.position = first_sharing<P>(st, b, key_b, second.length);
    }
    return TwoWalks::together;
}

// The two insertions of tree_insert_two one after the other, where the
// walks cannot step together.  (Out of line, it cost the literal's step
// more than it saved.)
template <const CodecProfile& P>
[[gnu::always_inline]] inline void insert_one_by_one(CodecStorage<P>& st, std::ptrdiff_t a, Match& first, Match& second) {
    first = tree_insert<P, false>(st, a);
    second = tree_insert<P>(st, (a + 1) & (static_cast<std::ptrdiff_t>(P.ring_size) - 1));
}

}  // namespace detail

// Inserts positions a and a + 1, where tree_can_insert_two allows it, and
// returns their matches; the trees end as two tree_insert calls leave
// them.  a's insertion does not look at the full-match hint, which is
// clear after a literal (were it not, the walk would end at the node it
// names all the same).  Returns how the two went in.
//
// The lengths are those tree_insert finds.  A match's position is set only
// where the encoder sends it as a pair: the first's where it reaches
// P.min_match, else the second's where that one does.
template <const CodecProfile& P>
[[gnu::always_inline]] inline TwoWalks tree_insert_two(CodecStorage<P>& st, std::ptrdiff_t a, Match& first,
                                                       Match& second) {
    const TwoWalks walks = detail::walk_two<P>(st, a, first, second);
    if (walks != TwoWalks::together) detail::insert_one_by_one<P>(st, a, first, second);
    return walks;
}

// Seeds the trees of a file whose first position is r with the F positions
// before it, nearest first.  Their matches are not used.  They go in in
// descending order, where the full-match hint (which tells how the string
// one position on begins) would mislead: they leave it out, and clear it
// for r, which is then inserted next, and every position after it in turn.
template <const CodecProfile& P>
inline void tree_seed(CodecStorage<P>& st, std::ptrdiff_t r) {
    for (std::ptrdiff_t i = 1; i <= static_cast<std::ptrdiff_t>(P.max_match); ++i) tree_insert<P, false>(st, r - i);
    st.last_full_match = -1;
}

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
    const std::uint64_t first_key_word = detail::load_big_endian(key + 1);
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
#if defined(__GNUC__) && defined(__x86_64__)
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
#if defined(__GNUC__) && defined(__x86_64__)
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
