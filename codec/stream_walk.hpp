// A walk over a compressed stream's tokens that restores nothing: it counts
// what the decoder would produce and notes how the stream ends and whether
// a pair ever reads a window position that neither the fill region nor the
// stream itself has written.  Such a position holds whatever the previous
// conversion of a run left there, so a stream that reads one restores
// differently from run to run.  The walk keeps no window and allocates
// nothing; it takes one pass over the stream, whatever its header says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "format.hpp"
#include "profile.hpp"

namespace marvek {

// How a stream ends, as the decoder reads it.
enum class StreamEnd : std::uint8_t {
    on_token,     // after a whole token (or after the header, or after a whole group)
    after_flag,   // after a flag byte that no token follows
    inside_pair,  // between the two bytes of a pair
};

struct StreamWalk {
    bool has_header = false;     // the stream holds all four header bytes
    std::uint8_t header[4] = {};  // as the decoder takes them: a missing byte counts as 0xFF
    std::uint64_t literals = 0;
    std::uint64_t pairs = 0;
    std::uint64_t produced = 0;  // every byte the tokens produce
    StreamEnd end = StreamEnd::on_token;
    // A pair read a window position that the stream had not written: the
    // first such pair starts at restored byte `unwritten_at`.
    bool reads_unwritten = false;
    std::uint64_t unwritten_at = 0;
};

// One token as the walker reads it: a literal (length 1) or a pair that
// copies `length` bytes from `distance` positions back (1 to N).
struct Token {
    bool literal;
    std::uint32_t length;
    std::uint32_t distance;
};

// Reads a stream's tokens one at a time, from the flag byte at `at` on (4
// for a whole stream, past its header), counting what they produce.  The
// scan walks many candidate streams so, a token at a time, and stops each
// as soon as it can tell.
template <const CodecProfile& P>
class TokenWalker {
public:
    constexpr TokenWalker(std::span<const std::uint8_t> stream, std::size_t at) : stream_(stream), at_(at) {}

    // The next token, or false where the bytes end; end() then says how.
    constexpr bool next(Token& token) {
        if (bit_ == 8) {
            if (at_ == stream_.size()) return stop(StreamEnd::on_token);
            flags_ = stream_[at_++];
            bit_ = 0;
        }
        if (at_ == stream_.size()) return stop(bit_ == 0 ? StreamEnd::after_flag : StreamEnd::on_token);
        if (flags_ >> bit_ & 1u) {
            token = {true, 1, 0};
            ++at_;
        } else {
            if (at_ + 1 == stream_.size()) return stop(StreamEnd::inside_pair);
            const std::uint32_t first = stream_[at_], second = stream_[at_ + 1];
            token = {false, pair_length<P>(first), P.ring_size - pair_offset<P>(first, second)};
            at_ += 2;
        }
        ++bit_;
        produced_ += token.length;
        return true;
    }

    // The byte after the last token read (or after the flag byte or the
    // lone pair byte where the stream ended).
    constexpr std::size_t at() const { return at_; }
    constexpr std::uint64_t produced() const { return produced_; }
    // The last token was the eighth of its group.
    constexpr bool group_done() const { return bit_ == 8; }
    constexpr StreamEnd end() const { return end_; }

private:
    constexpr bool stop(StreamEnd end) {
        end_ = end;
        return false;
    }

    std::span<const std::uint8_t> stream_;
    std::size_t at_;
    unsigned flags_ = 0;
    unsigned bit_ = 8;  // the flag bit of the next token; 8: a flag byte comes first
    std::uint64_t produced_ = 0;
    StreamEnd end_ = StreamEnd::on_token;
};

// Whether a pair `distance` back, after `produced` bytes, reads a position
// that neither the fill region nor the stream has written.
template <const CodecProfile& P>
constexpr bool reads_unwritten(const Token& token, std::uint64_t produced) {
    return !token.literal && token.distance > P.start_position + produced;
}

// `tick(at)` is called with the stream bytes walked so far each time
// another `tick_every` of them are behind (an exception it throws stops
// the walk); the plain form calls nothing.
template <const CodecProfile& P, typename Tick>
constexpr StreamWalk walk_stream(std::span<const std::uint8_t> stream, Tick&& tick, std::size_t tick_every) {
    StreamWalk walk;
    walk.has_header = stream.size() >= 4;
    for (std::size_t k = 0; k < 4; ++k) walk.header[k] = k < stream.size() ? stream[k] : 0xFF;
    if (stream.size() <= 4) return walk;
    TokenWalker<P> walker(stream, 4);
    std::size_t next_tick = tick_every;
    for (Token token; walker.next(token);) {
        if (walker.at() >= next_tick) {
            tick(walker.at());
            next_tick = walker.at() + tick_every;
        }
        const std::uint64_t before = walker.produced() - token.length;
        if (token.literal) ++walk.literals;
        else ++walk.pairs;
        if (!walk.reads_unwritten && reads_unwritten<P>(token, before)) {
            walk.reads_unwritten = true;
            walk.unwritten_at = before;
        }
    }
    walk.produced = walker.produced();
    walk.end = walker.end();
    return walk;
}

template <const CodecProfile& P>
constexpr StreamWalk walk_stream(std::span<const std::uint8_t> stream) {
    return walk_stream<P>(stream, [](std::size_t) {}, SIZE_MAX);
}

}  // namespace marvek
