// The match trees' fast paths against the plain walk, step by step.
//
// Arbitrary bytes are fed through the encoder's sequence of tree steps
// (seeding, then a removal and an insertion per position) twice side by
// side: on the codec's trees, which place positions inside a match from
// their neighbours (tree_place), then above their tree's largest node
// (tree_place_above_largest), and fall back on the walk (tree_insert),
// and on a plain model that walks from the root at every insertion and
// walks to the predecessor at every removal, one byte compared at a time.
// After every step the trees it touched must be the same in both, whole:
// the same root, the same parent and children for every node, and each
// node's neighbour links its predecessor and successor in the tree; every
// 512 steps and at the end of each file, the whole forest.
// Wherever the codec walks, its match must be the model's.
//
// The first byte picks which positions go through tree_place: those the
// encoder would place (inside a token, the parse following the codec's own
// matches), or every position, token starts included; and whether, after
// a literal, the next two positions go in together (tree_insert_two) where
// the trees allow it, as in the encoder.  The rest is the
// input; its second half is a second file on the window the first one left,
// so the mirror and the carried-over bytes take part as they do in a run.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "codec/match_tree.hpp"
#include "codec/storage.hpp"
#include "fuzz/codec_target.hpp"
#include "fuzz/fuzz_support.hpp"
#include "tests/reference_codec.hpp"

namespace {

template <const marvek::CodecProfile& P>
marvek::CodecStorage<P> storage{};

// The codec's link for position-or-root-entry v of the model: nodes are
// numbered from the end of the window, root entries are where they are.
template <const marvek::CodecProfile& P>
MARVEK_FUZZ_UNTRACED int node_for(int v) {
    constexpr int N = static_cast<int>(P.ring_size);
    return v < N ? N - 1 - v : v;
}

// The tree of first byte c is the same in both: every node's parent and
// children, and each node's neighbour links are the nodes just before and
// after it in order.
template <const marvek::CodecProfile& P>
MARVEK_FUZZ_UNTRACED void same_tree(const marvek::CodecStorage<P>& st, const marvek::reference::PlainTrees<P>& plain, int c) {
    constexpr int N = static_cast<int>(P.ring_size);
    constexpr int nil = N;
    const int root = N + 1 + c;
    if (st.child[root][1] != node_for<P>(plain.right(root))) std::abort();
    static int stack[P.ring_size];
    int depth = 0;
    int previous = nil;
    int p = plain.right(root);
    while (p != nil || depth > 0) {
        for (; p != nil; p = plain.left(p)) {
            if (depth == N) std::abort();  // more nodes than the window holds: a cycle
            stack[depth++] = p;
        }
        p = stack[--depth];
        const int q = N - 1 - p;
        if (st.parent[q] != node_for<P>(plain.parent(p)) || st.child[q][0] != node_for<P>(plain.left(p)) ||
            st.child[q][1] != node_for<P>(plain.right(p)))
            std::abort();
        if (st.neighbour[q][0] != node_for<P>(previous)) std::abort();
        if (previous != nil && st.neighbour[node_for<P>(previous)][1] != q) std::abort();
        previous = p;
        p = plain.right(p);
    }
    if (previous != nil && st.neighbour[node_for<P>(previous)][1] != nil) std::abort();
}

// The whole forest: every tree, and the positions in none are in none.
template <const marvek::CodecProfile& P>
MARVEK_FUZZ_UNTRACED void same_forest(const marvek::CodecStorage<P>& st, const marvek::reference::PlainTrees<P>& plain) {
    constexpr int N = static_cast<int>(P.ring_size);
    for (int p = 0; p < N; ++p)
        if ((plain.parent(p) == N) != (st.parent[N - 1 - p] == N)) std::abort();
    for (int c = 0; c < 256; ++c) same_tree<P>(st, plain, c);
}

// One file's tree steps, in the encoder's order.
template <const marvek::CodecProfile& P>
MARVEK_FUZZ_UNTRACED void run_file(const std::uint8_t* data, std::size_t size, bool place_everywhere,
                                   bool two_at_once) {
    constexpr int N = static_cast<int>(P.ring_size);
    constexpr int F = static_cast<int>(P.max_match);
    marvek::CodecStorage<P>& st = storage<P>;
    marvek::reference::PlainTrees<P> plain(st.ring);
    marvek::tree_reset<P>(st);
    int s = 0;
    int r = static_cast<int>(P.start_position);
    for (int i = 0; i < r; ++i) st.ring[i] = P.fill_byte;
    std::size_t next = 0;
    int len = 0;
    for (; len < F && next < size; ++len) st.ring[r + len] = data[next++];
    if (len == 0) return;
    marvek::window_copy_begin<P>(st);

    // After every step the trees it touched are compared whole, and every
    // so often the whole forest.
    std::size_t steps = 0;
    auto compare = [&](int c) MARVEK_FUZZ_UNTRACED {
        same_tree<P>(st, plain, c);
        if (++steps % 512 == 0) same_forest<P>(st, plain);
        // A walk that steps past its last node stays at NO_NODE only while
        // NO_NODE's children are NO_NODE.
        if (st.child[N][0] != N || st.child[N][1] != N) std::abort();
    };
    // The codec's match is the one the model's latest insertion found.
    auto same_match = [&](const marvek::Match& match, bool with_position = true) MARVEK_FUZZ_UNTRACED {
        if (match.length != plain.match_length ||
            (with_position && match.length > 0 && match.position != plain.match_position))
            std::abort();
    };
    auto walk = [&](int position) MARVEK_FUZZ_UNTRACED {
        const marvek::Match match = marvek::tree_insert<P>(st, position);
        plain.insert(position);
        same_match(match);
        compare(st.ring[position]);
        return static_cast<int>(match.length);
    };
    marvek::tree_seed<P>(st, r);
    for (int i = 1; i <= F; ++i) plain.insert(r - i);
    same_forest<P>(st, plain);
    int match_length = walk(r);

    // Steps of the current token already made (1 where its second
    // position went in with its first).
    int done = 0;
    do {
        if (match_length > len) match_length = len;
        const int last = match_length <= 2 ? 1 : match_length;
        // The predecessor and successor of the position before r, carried
        // from one placement to the next as the encoder carries them: read
        // before the first removal, so that they may name the node that
        // removal takes.
        std::ptrdiff_t before = st.neighbour[N - 1 - r][0];
        std::ptrdiff_t after = st.neighbour[N - 1 - r][1];
        for (int i = done; i < last; ++i) {
            marvek::tree_remove<P>(st, s);
            plain.remove(s);
            compare(st.ring[s]);
            if (next < size) {
                marvek::window_store<P>(st, s, data[next++]);
            } else if (--len == 0) {
                s = (s + 1) & (N - 1);
                r = (r + 1) & (N - 1);
                break;
            }
            s = (s + 1) & (N - 1);
            r = (r + 1) & (N - 1);
            if (two_at_once && last == 1 && next < size && marvek::tree_can_insert_two<P>(st, r, s)) {
                // After a literal, the next two positions at once, as the
                // encoder takes them: s leaves first, then both go in.  The
                // model takes them one by one.
                const int removed = s;
                const std::uint8_t removed_tree = st.ring[s];
                marvek::tree_remove<P>(st, s);
                marvek::window_store<P>(st, s, data[next++]);
                s = (s + 1) & (N - 1);
                const int b = (r + 1) & (N - 1);
                marvek::Match first{}, second{};
                marvek::tree_insert_two<P>(st, r, first, second);
                // Their positions are those the encoder sends: the first's
                // where it starts a pair, else the second's where that does.
                const bool first_pair = first.length >= static_cast<int>(P.min_match);
                plain.insert(r);
                same_match(first, first_pair);
                plain.remove(removed);
                plain.insert(b);
                same_match(second, !first_pair && second.length >= static_cast<int>(P.min_match));
                compare(st.ring[r]);
                compare(removed_tree);
                compare(st.ring[b]);
                // A literal at r: b starts the next token.  A pair: its
                // second step, b's, is made.
                match_length = static_cast<int>(first.length <= 2 ? second.length : first.length);
                done = first.length <= 2 ? 0 : 1;
                r = b;
                goto next_token;
            }
            const bool place = i + 1 < last || place_everywhere;
            const std::ptrdiff_t placed = place ? marvek::tree_place<P>(st, r, before, after) : std::ptrdiff_t{-1};
            if (placed >= 0) {
                plain.insert(r);
                compare(st.ring[r]);
                // What it returns is r's predecessor, and what it leaves in
                // `after` r's successor.
                if (placed != st.neighbour[N - 1 - r][0]) std::abort();
                if (after != st.neighbour[N - 1 - r][1]) std::abort();
            } else if (place && marvek::tree_place_above_largest<P>(st, r)) {
                // Where the placement gives up, the try above the tree's
                // largest node, then the hint kept, as in the encoder.
                plain.insert(r);
                compare(st.ring[r]);
                marvek::tree_note_largest<P>(st, r);
            } else {
                match_length = walk(r);
                if (place) marvek::tree_note_largest<P>(st, r);
            }
            before = st.neighbour[N - 1 - r][0];
            after = st.neighbour[N - 1 - r][1];
        }
        done = 0;
    next_token:;
    } while (len > 0);
    same_forest<P>(st, plain);
}

}  // namespace

template <const marvek::CodecProfile& P>
void marvek_fuzz::check_profile(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return;
    const bool place_everywhere = data[0] & 1;
    const bool two_at_once = data[0] & 2;
    ++data;
    --size;
    storage<P> = {};
    run_file<P>(data, size / 2, place_everywhere, two_at_once);
    run_file<P>(data + size / 2, size - size / 2, place_everywhere, two_at_once);
}
