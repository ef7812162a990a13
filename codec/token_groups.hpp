// Token groups as both parses write them (the greedy encoder and the
// smallest parse): a flag byte, then up to eight tokens, a literal's byte
// (its flag bit set) or a pair's two bytes (format.hpp), built in place in
// an output block that is written when it is full.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format.hpp"
#include "profile.hpp"
#include "stream.hpp"

namespace marvek {

template <const CodecProfile& P>
class TokenGroups {
public:
    // `buffer` holds `block` + largest_group bytes: a group is begun behind
    // the last whole one while fewer than `block` bytes are gathered.
    TokenGroups(ByteSink& sink, std::uint8_t* buffer, std::size_t block)
        : sink_(sink), buffer_(buffer), block_(block), group_(buffer) {
        group_[0] = 0;
    }

    void literal(std::uint8_t byte) {
        group_[0] = static_cast<std::uint8_t>(group_[0] | mask_);
        group_[length_++] = byte;
        next_token();
    }

    // A pair of `length` bytes from `offset` (the distance, forward around
    // the window, from the write position to the copy's source).
    void pair(std::uint32_t length, std::uint32_t offset) {
        group_[length_++] = pair_first_byte<P>(length, offset);
        group_[length_++] = pair_second_byte<P>(offset);
        next_token();
    }

    // Writes the last group, where it holds a token, and all that is
    // gathered; returns the bytes of token groups written in all.
    std::uint64_t finish() {
        if (length_ > 1) commit();
        flush();
        return written_;
    }

private:
    // The next token takes the next flag bit, in a new group after eight.
    void next_token() {
        mask_ = static_cast<std::uint8_t>(mask_ << 1);
        if (mask_ == 0) {
            commit();
            group_ = buffer_ + used_;
            group_[0] = 0;
            mask_ = 1;
            length_ = 1;
        }
    }

    void commit() {
        used_ += length_;
        written_ += length_;
        if (used_ >= block_) flush();
    }

    void flush() {
        if (used_ > 0) sink_.write(buffer_, used_);
        used_ = 0;
    }

    ByteSink& sink_;
    std::uint8_t* const buffer_;
    const std::size_t block_;     // compressed bytes gathered before a write
    std::uint8_t* group_;         // the group being built: its flag byte comes first
    std::size_t used_ = 0;        // bytes of whole groups gathered
    std::uint32_t length_ = 1;    // bytes of the group being built, its flag byte included
    std::uint8_t mask_ = 1;       // the flag bit of the next token
    std::uint64_t written_ = 0;   // bytes of whole groups, written or gathered
};

}  // namespace marvek
