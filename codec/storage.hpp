// The codec's working storage: fixed in size, set up once, reused by every
// conversion that runs on it.
//
// One `ring` serves both directions.  The decoder uses positions 0 to N - 1
// as its window; the encoder also uses positions N to N + F - 2, which mirror
// positions 0 to F - 2 so that the F bytes starting at any window position
// can be read without wrapping.  The three match tree arrays belong to the
// encoder.  Nothing here is cleared between the conversions of one run: each
// conversion sets up only what it needs, and bytes left by the previous one
// are carried over, as the format's behaviour on short inputs depends on it.
//
// A Workspace adds the block buffers of the two directions, which no
// conversion carries over.  A library Session holds one (the programs' run
// is one Session).
#pragma once

#include <cstddef>
#include <cstdint>

#include "blocks.hpp"
#include "format.hpp"
#include "profile.hpp"

namespace marvek {

// Bytes of slack behind the mirror, so that a machine word starting at any
// window position can be loaded; nothing ever depends on their values.
inline constexpr std::size_t ring_padding = 16;

template <const CodecProfile& P>
struct CodecStorage {
    static_assert(P.ring_size + 257 <= 32767, "tree links are 16-bit");
    static constexpr std::size_t N = P.ring_size;
    static constexpr std::size_t F = P.max_match;
    static constexpr std::size_t ring_bytes = N + F - 1;

    alignas(64) std::uint8_t ring[ring_bytes + ring_padding];

    // The bytes ring[1] to ring[N + 7] once more, in reverse order:
    // reversed[N + 7 - x] = ring[x].  Read as a little-endian word at q, they
    // give ring[p + 1] to ring[p + 8] of position p = N - 1 - q as a
    // big-endian number, which is how the match tree compares strings.  Only
    // the encoder uses it: it copies the ring into it at the start of each
    // file (the decoder writes the ring alone) and then writes both.
    static constexpr std::size_t reversed_bytes = N + 7;
    alignas(64) std::uint8_t reversed[reversed_bytes + ring_padding];

    // Match trees: node q stands for window position N - 1 - q.  See
    // match_tree.hpp.
    // child[q][0] is the left child of node q and child[q][1] its right child,
    // side by side, so the walk loads both at once and picks one; removal
    // picks the right or left link of a parent by index;
    // child[N + 1 + c][1] is the root of the tree of first byte c; child[N]
    // holds NO_NODE on both sides, so that a walk that has stepped past its
    // last node stays at NO_NODE; child[N + 257] is scratch for the links a
    // removal writes when it moves no node.  Links
    // are stored in 16 bits (every position and root entry fits), which
    // keeps the trees and the ring together in the first-level cache.
    std::uint16_t child[N + 258][2];
    std::uint16_t parent[N + 1];  // entry N is scratch for writes through NO_NODE
    // Each node's neighbours in its tree's order: neighbour[q][0] is the
    // node whose string comes just before q's, neighbour[q][1] the one just
    // after (NO_NODE at either end; entry N is scratch).  Removal takes the
    // node that replaces a node with two children from here instead of
    // walking to it, and a position inside a match being sent is placed
    // from its predecessor's neighbours without a walk from the root.
    std::uint16_t neighbour[N + 1][2];
    // The node the latest full match was with, or -1: the next position's
    // string is most likely that node's successor's.  A hint, left only by
    // the insertion of the position just before; see match_tree.hpp.
    std::int32_t last_full_match;
    // Per tree (by first byte), the node most likely to be its largest:
    // the position last inserted there where a placement's steps ran out,
    // or any node.  A hint, good while that node is in the tree, still
    // begins with the byte and has no successor; where strings go in in
    // ascending order (counters), the next one mostly sorts above it.  See
    // tree_place_above_largest.
    std::uint16_t largest[256];
};

// The decoder's blocks, of the programs' sizes.  Compressed bytes are read
// into `input`; restored bytes go into `output` behind the N bytes of the
// window (see decoder.cpp).
template <const CodecProfile& P>
struct DecoderBuffers {
    static constexpr const BlockSizes& B = program_blocks;
    // The most one group can produce (8 pairs of the longest length), plus
    // the overshoot of the 16-byte block copies (up to 48 bytes a token).
    static constexpr std::size_t group_reach = 8 * P.max_match + 48;
    // Tokens copy whole blocks from the input too; what lies past the data
    // read is copied along but never counted.
    static constexpr std::size_t input_slack = 64;
    std::uint8_t input[B.decoder_input + input_slack];
    alignas(64) std::uint8_t output[P.ring_size + B.decoder_output + group_reach];
};

// The encoder's blocks: input read ahead, and groups gathered for a write.
struct EncoderBuffers {
    static constexpr const BlockSizes& B = program_blocks;
    std::uint8_t input[B.encoder_input];
    std::uint8_t output[B.encoder_output + largest_group];
};

template <const CodecProfile& P>
struct Workspace {
    CodecStorage<P> storage;
    // One conversion runs at a time, in one direction.
    union {
        DecoderBuffers<P> decoder;
        EncoderBuffers encoder;
    } buffers;
};

// Puts a workspace back into the state of a freshly started program, as if
// no conversion had run on it yet: clears its storage (the buffers hold
// nothing that outlasts a conversion).
template <const CodecProfile& P>
void reset_workspace(Workspace<P>& workspace);

}  // namespace marvek
