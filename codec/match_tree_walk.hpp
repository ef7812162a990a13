// The walk from the root, which both finds a position's longest match and
// inserts it, and two such walks in step after a literal.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "match_tree_nodes.hpp"

namespace marvek {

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
    const std::uint64_t first_key_word = load_big_endian(key + 1);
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
            shortfall = highest_differing_byte(key_word, node_word);
        } else {
            const std::uint8_t* const node = st.ring + (N - 1 - at);
            std::ptrdiff_t length = 9;
            for (;; length += 8) {
                if (length >= F) goto full_match;
                key_word = load_big_endian(key + length);
                node_word = load_big_endian(node + length);
                if (key_word != node_word) break;
            }
            length += shared_bytes(key_word, node_word);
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
#if MARVEK_X86_ASM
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

}  // namespace marvek
