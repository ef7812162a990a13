#include "decoder.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>


namespace marvek {
namespace {

// The decoder works on blocks: compressed bytes are read a block at a time
// into `input`, and restored bytes are produced into one long linear buffer,
// `output`, instead of the ring.  The N bytes in front of the write cursor
// are always the window, in order, so a pair is a copy from `distance` bytes
// back (N - offset), done a block at a time where the two ranges cannot
// overlap.  When the buffer fills it is written out and its last N bytes move
// to the front.  At the end the window goes back into the ring, position by
// position, exactly as the byte-at-a-time procedure would have left it.

// A word as it would be loaded on a little-endian machine: byte k of memory
// in bits 8k to 8k + 7.
inline std::uint64_t little_endian(std::uint64_t word) {
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    return word;
}

// Pulls compressed bytes from a source into the input block, or, where the
// source lends its bytes (ByteSource::in_memory), reads them where they lie
// until its last few, which go into the block with its slack behind them.
template <const CodecProfile& P>
class BlockReader {
public:
    BlockReader(ByteSource& source, DecoderBuffers<P>& buffers, std::size_t block)
        : source_(source),
          buffer_(buffers.input),
          block_(block),
          in_place_(source.in_memory()),
          next(buffer_),
          end(buffer_) {}

    std::size_t available() const { return static_cast<std::size_t>(end - next); }

    // Whole groups at hand for the loop that reads blocks past a group's
    // bytes (a literal copies a whole block): in place, the last
    // input_slack bytes stay back, as nothing lies behind them.
    std::size_t whole_groups() const {
        std::size_t usable = available();
        if (in_place_) usable = usable > DecoderBuffers<P>::input_slack ? usable - DecoderBuffers<P>::input_slack : 0;
        return usable / largest_group;
    }

    // Keeps the unread bytes and reads more behind them; false once the
    // stream has nothing more.
    bool refill() {
        if (ended_) return false;
        const std::size_t kept = available();
        if (in_place_) {
            const std::span<const std::uint8_t> lent = source_.view(block_);
            if (lent.size() < block_) ended_ = true;
            if (lent.empty()) return false;
            // The view goes on from the previous one: the kept bytes
            // stay where they are.
            if (kept == 0) next = lent.data();
            end = lent.data() + lent.size();
            return true;
        }
        std::memmove(buffer_, next, kept);
        const std::size_t want = block_ > kept ? block_ - kept : 0;
        const std::size_t got = want == 0 ? 0 : source_.read(buffer_ + kept, want);
        if (got < want) ended_ = true;  // end of the input or a read error
        next = buffer_;
        end = buffer_ + kept + got;
        return got > 0;
    }

    // Reads in place until too few bytes are left for a whole group there;
    // then, the source being at its end, moves the rest into the block.
    // Returns whole_groups().
    std::size_t refill_for_groups() {
        while (whole_groups() == 0 && refill()) {
        }
        if (whole_groups() == 0 && in_place_ && ended_) {
            const std::size_t kept = available();
            std::memcpy(buffer_, next, kept);
            next = buffer_;
            end = buffer_ + kept;
            in_place_ = false;
        }
        return whole_groups();
    }

    // One byte, or false at the end of the stream.
    bool byte(std::uint8_t& b) {
        if (next == end && !refill()) return false;
        b = *next++;
        return true;
    }

private:
    ByteSource& source_;
    std::uint8_t* const buffer_;
    const std::size_t block_;  // bytes read at a time
    bool in_place_;            // next and end point into the source's own bytes
    bool ended_ = false;

public:
    const std::uint8_t* next;
    const std::uint8_t* end;
};

// Whether a group is eight equal pairs, as runs and flat areas make: one
// copy from the same distance eight times as long, as each byte repeats the
// one `distance` bytes before it either way.  Tested without a branch of
// its own, so that a group of pairs that are not all equal costs no
// mispredicted guess.
inline bool eight_equal_pairs(unsigned flags, const std::uint8_t* p) {
    std::uint64_t first, second;
    std::memcpy(&first, p, 8);
    std::memcpy(&second, p + 8, 8);
    return ((flags == 0) & (first == second) & (first == (first & 0xFFFF) * 0x0001000100010001u)) != 0;
}

template <const CodecProfile& P>
class Restorer {
public:
    static constexpr std::size_t N = P.ring_size;

    Restorer(ByteSink& sink, CodecStorage<P>& storage, DecoderBuffers<P>& buffers, std::size_t block,
             std::uint32_t cap)
        : sink_(sink), ring_(storage.ring), buffer_(buffers.output), full_(buffer_ + N + block), cap_(cap) {
        // The window in stream order: the oldest byte sits at the write
        // position, start_position, and the newest just before it.
        std::memcpy(buffer_, ring_ + P.start_position, N - P.start_position);
        std::memcpy(buffer_ + (N - P.start_position), ring_, P.start_position);
        out_ = buffer_ + N;
    }

    // Room for one whole group at the cursor; false once the bytes
    // produced reach most_produced, where no stream of the format ends.
    bool make_room() {
        if (out_ > full_) {
            flush();
            return flushed_ < most_produced;
        }
        return true;
    }

    // How many groups can follow one another from here before the next
    // make_room(): each starts at or before the block's end (at least one,
    // after make_room()).
    std::size_t groups_with_room() const {
        return static_cast<std::size_t>(full_ - out_) / (8 * P.max_match) + 1;
    }

    void literal(std::uint8_t b) { *out_++ = b; }

    // One token whose bytes are at `p`, without a branch on its kind: a
    // literal is a copy of length 1 from the input, a pair one from the
    // window, and both copy whole 16-byte blocks of which only `length`
    // bytes count.  Only a pair that overlaps its own output within a block
    // goes byte by byte.  Returns the token's size in the input.  A pair
    // reads only p[0] and p[1]; a literal reads whole blocks from `p`, so
    // literals come here only from a group wholly in the input buffer.
    std::size_t token(bool is_literal, const std::uint8_t* p) {
        constexpr std::size_t F = P.max_match;
        const std::uint32_t b0 = p[0], b1 = p[1];
        const std::size_t distance = N - pair_offset<P>(b0, b1);
        // All ones for a literal; the choices below are made with it, as the
        // compiler would otherwise turn them back into a branch.
        const std::size_t literal_mask = std::size_t{0} - static_cast<std::size_t>(is_literal);
        const std::size_t length = (pair_length<P>(b0) & ~literal_mask) | (1 & literal_mask);
        const std::uintptr_t window_source = reinterpret_cast<std::uintptr_t>(out_ - distance);
        const std::uint8_t* const from = reinterpret_cast<const std::uint8_t*>(
            (window_source & ~literal_mask) | (reinterpret_cast<std::uintptr_t>(p) & literal_mask));
        std::uint8_t* const to = out_;
        out_ += length;
        // One test for both conditions.
        if (((distance < 16) & !is_literal) != 0) {
            near_copy(to, distance, length);
        } else {
            std::memcpy(to, from, 16);
            if constexpr (F > 16) std::memcpy(to + 16, from + 16, 16);
            if constexpr (F > 32) std::memcpy(to + 32, from + 32, 16);
        }
        return 2 - static_cast<std::size_t>(is_literal);
    }

    // A pair whose source overlaps its own output within 16 bytes: the
    // output repeats the `distance` bytes in front of `to`.  Below 8 the
    // pattern is spread over a word by doubling and stored a word at a
    // time, each store a whole number of patterns on from the last; from 8
    // on each word read lies wholly in front of the word written.  Both
    // write whole words past `length`, as the block copies do.
    static void near_copy(std::uint8_t* to, std::size_t distance, std::size_t length) {
        const std::uint8_t* const from = to - distance;
        if (distance == 1) {
            // One byte read: the word that wrote it is still on its way to
            // memory, and a wider read would have to wait for it.
            const std::uint64_t word = from[0] * 0x0101010101010101u;
            for (std::size_t k = 0; k < length; k += 8) std::memcpy(to + k, &word, 8);
        } else if (distance < 8) {
            std::uint64_t word;
            std::memcpy(&word, from, 8);
            const unsigned bits = static_cast<unsigned>(distance) * 8;
            word = little_endian(word) & ((std::uint64_t{1} << bits) - 1);
            word |= word << bits;
            if (distance < 4) word |= word << (2 * bits);
            word = little_endian(word);
            // The largest whole number of patterns in a word.
            constexpr std::uint8_t strides[8] = {8, 8, 8, 6, 8, 5, 6, 7};
            const std::size_t stride = strides[distance];
            for (std::size_t k = 0; k < length; k += stride) std::memcpy(to + k, &word, 8);
        } else {
            for (std::size_t k = 0; k < length; k += 8) std::memcpy(to + k, from + k, 8);
        }
    }

    // A group of eight equal pairs (see eight_equal_pairs), whose bytes
    // are at `p`, as one pair eight times as long.
    void long_pair(const std::uint8_t* p) {
        const std::size_t distance = N - pair_offset<P>(p[0], p[1]);
        const std::size_t length = 8 * pair_length<P>(p[0]);
        std::uint8_t* const to = out_;
        out_ += length;
        if (distance < 16) {
            near_copy(to, distance, length);
        } else {
            for (std::size_t k = 0; k < length; k += 16) std::memcpy(to + k, to + k - distance, 16);
        }
    }

    // Eight literals at once.
    void literals8(const std::uint8_t* from) {
        std::memcpy(out_, from, 8);
        out_ += 8;
    }

    // Writes out what is pending, up to the cap, and keeps the window.
    // Bytes past most_produced are dropped, so that the count and the
    // window stop exactly there.
    void flush() {
        std::size_t pending = static_cast<std::size_t>(out_ - (buffer_ + N));
        if (pending > most_produced - flushed_) {
            pending = static_cast<std::size_t>(most_produced - flushed_);
            out_ = buffer_ + N + pending;
        }
        if (flushed_ < cap_) {
            const std::uint64_t room = cap_ - flushed_;
            const std::size_t wanted = room < pending ? static_cast<std::size_t>(room) : pending;
            if (wanted > 0) sink_.write(buffer_ + N, wanted);
        }
        flushed_ += pending;
        std::memmove(buffer_, out_ - N, N);
        out_ = buffer_ + N;
    }

    // Writes out the rest and puts the window back into the ring: the byte
    // produced last sits just before the write position.
    std::uint64_t finish() {
        flush();
        const std::size_t w = static_cast<std::size_t>((P.start_position + flushed_) % N);
        std::memcpy(ring_ + w, buffer_, N - w);
        std::memcpy(ring_, buffer_ + (N - w), w);
        return flushed_;
    }

private:
    ByteSink& sink_;
    std::uint8_t* const ring_;
    std::uint8_t* const buffer_;
    const std::uint8_t* const full_;  // past the block: time to write it out
    std::uint64_t cap_;
    std::uint64_t flushed_ = 0;  // bytes produced before buffers.output[N]
    std::uint8_t* out_;
};

}  // namespace

template <const CodecProfile& P>
DecodeResult decode(Workspace<P>& workspace, ByteSource& input, ByteSink& output, std::uint32_t input_size,
                    ConversionObserver& observer, const BlockSizes& blocks) {
    const BlockSizes sizes = within_program_blocks(blocks);
    DecodeResult result;
    result.input_size = input_size;
    BlockReader<P> in(input, workspace.buffers.decoder, sizes.decoder_input);

    // A header byte missing because the input ended counts as 0xFF.
    std::uint8_t header[4];
    for (auto& b : header)
        if (!in.byte(b)) b = 0xFF;
    result.header = header_in_file_order(header);
    const SizeHeader parsed = parse_size_header<P>(header);
    result.flag_clear = parsed.flag_clear;
    result.output_cap = parsed.cap;
    result.size_is_exact = parsed.size_is_exact;
    observer.header(result);

    std::memset(workspace.storage.ring, P.fill_byte, P.start_position);
    Restorer<P> out(output, workspace.storage, workspace.buffers.decoder, sizes.decoder_output, result.output_cap);

    // While a whole group's bytes are at hand, no token needs a check for
    // the end of the input.
    bool endless = false;
    for (;;) {
        // A refill may bring fewer bytes than a group (the last block of
        // the input): the rest goes through the careful loop below.
        if (in.whole_groups() == 0 && in.refill_for_groups() == 0) break;
        if (!out.make_room()) {
            endless = true;
            break;
        }
        // As many groups as certainly have their bytes at hand and their
        // room in the output, without a test between them.
        const std::size_t groups = std::min(in.whole_groups(), out.groups_with_room());
        const std::uint8_t* p = in.next;
        for (std::size_t g = 0; g < groups; ++g) {
            const unsigned flags = *p;
            if (flags == 0xFF) {
                // A run of groups of eight literals, as random and
                // compressed data are made of: a loop of their own, two
                // groups a round while they last.
                out.literals8(p + 1);
                p += 9;
                while (g + 2 < groups && (p[0] & p[9]) == 0xFF) {
                    out.literals8(p + 1);
                    out.literals8(p + 10);
                    p += 18;
                    g += 2;
                }
            } else if (eight_equal_pairs(flags, p + 1)) {
                out.long_pair(p + 1);
                p += 17;
            } else {
                ++p;
                for (unsigned bit = 1; bit < 0x100; bit <<= 1) p += out.token((flags & bit) != 0, p);
            }
        }
        in.next = p;
    }

    // The last groups, with the end of the input possible at any byte.
    while (!endless && out.make_room()) {
        std::uint8_t flags;
        if (!in.byte(flags)) break;
        bool ended = false;
        for (unsigned bit = 1; bit < 0x100 && !ended; bit <<= 1) {
            std::uint8_t b0, b1;
            if (flags & bit) {
                if (!(ended = !in.byte(b0))) out.literal(b0);
            } else {
                ended = !in.byte(b0) || !in.byte(b1);
                if (!ended) {
                    const std::uint8_t pair_bytes[2] = {b0, b1};
                    out.token(false, pair_bytes);
                }
            }
        }
        if (ended) break;
    }
    result.produced = out.finish();
    result.does_not_end = result.produced >= most_produced;
    result.read_error = input.failed();
    result.write_error = output.failed();
    return result;
}

#define MARVEK_INSTANTIATE(P)                                                                                  \
    template DecodeResult decode<P>(Workspace<P>&, ByteSource&, ByteSink&, std::uint32_t, ConversionObserver&, \
                                    const BlockSizes&);
MARVEK_FOR_EACH_PROFILE(MARVEK_INSTANTIATE)
#undef MARVEK_INSTANTIATE

}  // namespace marvek
