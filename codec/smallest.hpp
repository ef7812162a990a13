// The smallest parse: of all streams that restore an input, one with the
// fewest bytes, and one that restores in every run of every program of the
// format, not only as the first file of a fresh one.
//
// The programs parse greedily: at each position the longest match goes out,
// whatever it does to the positions after it.  Any other sequence of
// literals and pairs that produces the same bytes is just as valid, and the
// fewest bytes come from a shortest path over the input positions: a
// literal moves one position on and costs 9 bits (its byte and its flag
// bit), a pair of length 3 to F moves that far on and costs 17.  A stream
// of L literals and P pairs takes L + 2P + ceil((L + P) / 8) bytes, which is
// ceil((9L + 17P) / 8): the fewest bits give exactly the fewest bytes.  The
// greedy parse is one path among them, so the shortest is never longer.
//
// Which pairs are allowed.  The window is one stream of positions: the fill
// region (start_position bytes of fill_byte), then the input.  A decoder
// fills only that region at the start of a file; the positions from
// start_position up keep what the previous conversion of its run left.  So
// a pair at input position i may copy from distance d only if
// 1 <= d <= min(N, i + start_position): from the fill region or from bytes
// this stream wrote.  Such a stream restores exactly in a fresh program and
// as any conversion of any run.
//
// Only the longest match at each position matters for the path: a match of
// length m at distance d also gives every length from 3 to m there.  The
// parse therefore takes three passes over the input, with one byte of
// memory per input byte besides the input and the result:
//   1. plan_smallest, forward: the match finder below stores the longest
//      allowed match at every position (capped at F and at the input left);
//   2. plan_smallest, backward: the shortest path, keeping only the costs
//      of the next F positions, overwrites each length with the token
//      chosen there (1 for a literal, else a pair's length);
//   3. emit_smallest, forward: the match finder runs again and gives each
//      chosen pair a distance at which its bytes match.
//
// The match finder is a forest of binary search trees over the window, one
// tree per leading byte, each node a position ordered by the F bytes from
// it: inserting a position walks down its tree and meets, on the way, the
// position with the longest common prefix.  Unlike the greedy encoder's,
// it reads the input where it lies (a block at a time, behind the N bytes
// of history a distance can reach), so it needs no ring and no mirror, and
// it keeps a position in its tree for exactly N steps, so that every
// distance up to N is found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "format.hpp"
#include "profile.hpp"
#include "report.hpp"
#include "stream.hpp"

namespace marvek {

// The match finder's working storage, fixed in size: the window's bytes and
// the trees.  Nothing in it is carried from one call to the next.
template <const CodecProfile& P>
struct SmallestStorage {
    static constexpr std::size_t N = P.ring_size;
    static constexpr std::size_t F = P.max_match;
    // Node p is the position p modulo N; child[roots + h][1] is the root of
    // the tree of strings whose first three bytes hash to h (root_bits
    // bits).
    static constexpr unsigned root_bits = 12;
    static constexpr std::size_t root_count = std::size_t{1} << root_bits;
    static constexpr std::size_t roots = N;
    // "No node"; parent[NO_NODE] takes the writes through a missing child.
    static constexpr std::uint16_t NO_NODE = static_cast<std::uint16_t>(N + root_count);

    // Input bytes read at a time into the window.
    static constexpr std::size_t block = std::size_t{1} << 16;
    // What the window keeps behind the current position: every byte a
    // distance of up to N can reach.
    static constexpr std::size_t history = N;
    // Behind the input's end: F bytes that no match counts, and slack for
    // the word-at-a-time comparison.
    static constexpr std::size_t tail = F + 16;
    static constexpr std::size_t window_bytes = history + block + F;

    std::uint8_t window[window_bytes + tail];
    std::uint16_t child[N + root_count][2];  // [0] left, [1] right
    std::uint16_t parent[N + root_count + 1];
    // Each node's neighbours in its tree's order ([0] before, [1] after,
    // NO_NODE at either end); entry NO_NODE is scratch.
    std::uint16_t neighbour[N + root_count + 1][2];
    // The last pass's chains: the newest position whose first three bytes
    // hash to h, and behind each position the one before it in its chain.
    static constexpr unsigned chain_bits = 15;
    std::uint32_t head[std::size_t{1} << chain_bits];
    std::uint32_t chain[N];
    // The same for positions whose first eight bytes hash alike.
    std::uint32_t long_head[std::size_t{1} << chain_bits];
    std::uint32_t long_chain[N];
    // Compressed bytes gathered before a write: a group begun below the
    // block's end fits behind it.
    std::uint8_t output[block + largest_group];
};

// What plan_smallest found.
struct SmallestPlan {
    std::uint64_t literals = 0;
    std::uint64_t pairs = 0;
    // The size of the stream, header included.
    std::uint64_t stream_bytes() const { return 4 + literals + 2 * pairs + (literals + pairs + 7) / 8; }
};

// Passes 1 and 2: fills `tokens` (one byte per input byte) with the parse.
// `observer` hears the progress, as a count that runs from 0 to half the
// input's size (emit_smallest tells the other half); what it throws stops
// the plan.
template <const CodecProfile& P>
SmallestPlan plan_smallest(SmallestStorage<P>& storage, std::span<const std::uint8_t> input,
                           std::span<std::uint8_t> tokens, ConversionObserver& observer);

// Pass 3: writes the stream of the plan in `tokens` to `output`: the size
// header built from `input_size`, then the token groups.  Tells `observer`
// the header once it is written, then the progress.
template <const CodecProfile& P>
EncodeResult emit_smallest(SmallestStorage<P>& storage, std::span<const std::uint8_t> input,
                           std::span<const std::uint8_t> tokens, ByteSink& output, std::uint32_t input_size,
                           ConversionObserver& observer);

}  // namespace marvek
