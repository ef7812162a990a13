// Plain computations that the smallest parse is held to, for the tests and
// the fuzz target: the bits a stream's tokens take, and the fewest bits any
// stream for an input can take, found by comparing every allowed distance
// at every position.  Slow on purpose: no shortcut of any kind.
#pragma once

#include <algorithm>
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

// The fewest bits of any stream that restores the `n` bytes at `data` in
// every run: the longest match at each position is found by comparing with
// every allowed distance (1 to min(N, position + start_position)), then the
// shortest path is taken over the positions (a match of length m gives
// every length from 3 to m).
template <const CodecProfile& P>
MARVEK_ORACLE_ATTRIBUTES std::size_t fewest_bits(const std::uint8_t* data, std::size_t n) {
    const std::size_t S = P.start_position, F = P.max_match;
    std::vector<std::uint8_t> stream(S, P.fill_byte);
    stream.insert(stream.end(), data, data + n);
    std::vector<std::size_t> bits(n + 1, 0);
    for (std::size_t i = n; i-- > 0;) {
        const std::size_t v = S + i, most = std::min(F, n - i);
        std::size_t longest = 0;
        for (std::size_t d = 1; d <= std::min<std::size_t>(P.ring_size, v) && longest < most; ++d) {
            std::size_t length = 0;
            while (length < most && stream[v - d + length] == stream[v + length]) ++length;
            longest = std::max(longest, length);
        }
        bits[i] = 9 + bits[i + 1];
        for (std::size_t length = 3; length <= longest; ++length) bits[i] = std::min(bits[i], 17 + bits[i + length]);
    }
    return bits[0];
}

}  // namespace marvek::oracle
