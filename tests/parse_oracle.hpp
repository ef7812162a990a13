// Plain computations that the smallest parse is held to, for the tests and
// the fuzz target: the bits a stream's tokens take, and the fewest bits and
// bytes any stream for an input can take, found by comparing every allowed
// distance at every position.  Slow on purpose: no shortcut of any kind.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/profile.hpp"

// Attributes for these functions; a fuzz target keeps them untraced.
#ifndef MARVEK_ORACLE_ATTRIBUTES
#define MARVEK_ORACLE_ATTRIBUTES
#endif

namespace marvek::oracle {

// 9 bits for each literal of a stream and 17 for each pair.
MARVEK_ORACLE_ATTRIBUTES inline std::size_t bits_of(const std::vector<std::uint8_t>& stream) {
    std::size_t bits = 0;
    for (std::size_t at = 4; at < stream.size();) {
        const unsigned flags = stream[at++];
        for (unsigned k = 0; k < 8 && at < stream.size(); ++k) {
            const bool literal = (flags >> k & 1u) != 0;
            bits += literal ? 9 : 17;
            at += literal ? 1 : 2;
        }
    }
    return bits;
}

// The longest match at each of the `n` positions of `data` that a stream
// restoring it in every run may send, found by comparing with every allowed
// distance (1 to min(N, position + start_position)); a match of length m
// gives every length from 3 to m.
template <const CodecProfile& P>
MARVEK_ORACLE_ATTRIBUTES std::vector<std::size_t> longest_matches(const std::uint8_t* data, std::size_t n) {
    const std::size_t S = P.start_position, F = P.max_match;
    std::vector<std::uint8_t> stream(S, P.fill_byte);
    stream.insert(stream.end(), data, data + n);
    std::vector<std::size_t> longest(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t v = S + i, most = std::min(F, n - i);
        for (std::size_t d = 1; d <= std::min<std::size_t>(P.ring_size, v) && longest[i] < most; ++d) {
            std::size_t length = 0;
            while (length < most && stream[v - d + length] == stream[v + length]) ++length;
            longest[i] = std::max(longest[i], length);
        }
    }
    return longest;
}

// The fewest bits of any stream that restores the `n` bytes at `data` in
// every run: the shortest path over the positions, each a literal or a
// pair of any length its longest match allows.
template <const CodecProfile& P>
MARVEK_ORACLE_ATTRIBUTES std::size_t fewest_bits(const std::uint8_t* data, std::size_t n) {
    const std::vector<std::size_t> longest = longest_matches<P>(data, n);
    std::vector<std::size_t> bits(n + 1, 0);
    for (std::size_t i = n; i-- > 0;) {
        bits[i] = 9 + bits[i + 1];
        for (std::size_t length = 3; length <= longest[i]; ++length) bits[i] = std::min(bits[i], 17 + bits[i + length]);
    }
    return bits[0];
}

// The fewest bytes of any such stream, header included.  Flag bytes are
// counted as the stream has them, one before every eighth token, so the
// count depends on how many tokens came before: best[i][t] is the fewest
// bytes for the input from i on when t tokens (modulo 8) are already out.
template <const CodecProfile& P>
MARVEK_ORACLE_ATTRIBUTES std::size_t fewest_bytes(const std::uint8_t* data, std::size_t n) {
    const std::vector<std::size_t> longest = longest_matches<P>(data, n);
    std::vector<std::array<std::size_t, 8>> best(n + 1);
    best[n].fill(0);
    for (std::size_t i = n; i-- > 0;) {
        for (std::size_t t = 0; t < 8; ++t) {
            const std::size_t flag = t == 0 ? 1 : 0;
            std::size_t fewest = flag + 1 + best[i + 1][(t + 1) % 8];
            for (std::size_t length = 3; length <= longest[i]; ++length)
                fewest = std::min(fewest, flag + 2 + best[i + length][(t + 1) % 8]);
            best[i][t] = fewest;
        }
    }
    return 4 + best[0][0];
}

}  // namespace marvek::oracle
