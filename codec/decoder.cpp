#include "decoder.hpp"

#include <cinttypes>
#include <cstdint>
#include <cstring>

#include "storage.hpp"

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
constexpr std::size_t input_block = std::size_t{1} << 16;
constexpr std::size_t output_block = std::size_t{1} << 18;
constexpr std::size_t max_ring = 4096;
// The most one token group can produce (8 pairs of the longest length, 34),
// plus the overshoot of the 16-byte block copies (up to 48 bytes a token).
constexpr std::size_t group_reach = 8 * 34 + 48;
// Tokens copy whole blocks from the input too; what lies past the data read
// is copied along but never counted.
constexpr std::size_t input_slack = 64;

struct DecoderBuffers {
    std::uint8_t input[input_block + input_slack];
    alignas(64) std::uint8_t output[max_ring + output_block + group_reach];
};
DecoderBuffers buffers;

// Pulls compressed bytes from a stream into `buffers.input`.
class BlockReader {
public:
    explicit BlockReader(std::FILE* file) : file_(file) {}

    const std::uint8_t* next = buffers.input;
    const std::uint8_t* end = buffers.input;

    std::size_t available() const { return static_cast<std::size_t>(end - next); }

    // Keeps the unread bytes and reads more behind them; false once the
    // stream has nothing more.
    bool refill() {
        if (ended_) return false;
        const std::size_t kept = available();
        std::memmove(buffers.input, next, kept);
        const std::size_t got = std::fread(buffers.input + kept, 1, input_block - kept, file_);
        if (got < input_block - kept) ended_ = true;  // end of file or a read error
        next = buffers.input;
        end = buffers.input + kept + got;
        return got > 0;
    }

    // One byte, or false at the end of the stream.
    bool byte(std::uint8_t& b) {
        if (next == end && !refill()) return false;
        b = *next++;
        return true;
    }

private:
    std::FILE* file_;
    bool ended_ = false;
};

template <const CodecProfile& P>
class Restorer {
public:
    static constexpr std::size_t N = P.ring_size;
    static_assert(N <= max_ring && P.max_match <= 34);
    static constexpr std::uint32_t offset_mask = (1u << P.offset_high_bits) - 1;

    Restorer(std::FILE* output, std::uint32_t cap) : file_(output), cap_(cap) {
        // The window in stream order: the oldest byte sits at the write
        // position, start_position, and the newest just before it.
        const std::uint8_t* ring = codec_storage<P>.ring;
        std::memcpy(buffers.output, ring + P.start_position, N - P.start_position);
        std::memcpy(buffers.output + (N - P.start_position), ring, P.start_position);
        out_ = buffers.output + N;
    }

    // Room for one whole group at the cursor.
    void make_room() {
        if (out_ > buffers.output + N + output_block) flush();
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
        const std::size_t distance = N - ((b0 & offset_mask) << 8 | b1);
        // All ones for a literal; the choices below are made with it, as the
        // compiler would otherwise turn them back into a branch.
        const std::size_t literal_mask = std::size_t{0} - static_cast<std::size_t>(is_literal);
        const std::size_t length = (((b0 >> P.offset_high_bits) + 3) & ~literal_mask) | (1 & literal_mask);
        const std::uintptr_t window_source = reinterpret_cast<std::uintptr_t>(out_ - distance);
        const std::uint8_t* const from = reinterpret_cast<const std::uint8_t*>(
            (window_source & ~literal_mask) | (reinterpret_cast<std::uintptr_t>(p) & literal_mask));
        std::uint8_t* const to = out_;
        out_ += length;
        // One test for both conditions.
        if (((distance < 16) & !is_literal) != 0) {
            for (std::size_t k = 0; k < length; ++k) to[k] = from[k];
        } else {
            std::memcpy(to, from, 16);
            if constexpr (F > 16) std::memcpy(to + 16, from + 16, 16);
            if constexpr (F > 32) std::memcpy(to + 32, from + 32, 16);
        }
        return 2 - static_cast<std::size_t>(is_literal);
    }

    // Eight literals at once.
    void literals8(const std::uint8_t* from) {
        std::memcpy(out_, from, 8);
        out_ += 8;
    }

    // Writes out what is pending, up to the cap, and keeps the window.
    void flush() {
        const std::size_t pending = static_cast<std::size_t>(out_ - (buffers.output + N));
        if (flushed_ < cap_) {
            const std::uint64_t room = cap_ - flushed_;
            const std::size_t wanted = room < pending ? static_cast<std::size_t>(room) : pending;
            if (wanted > 0) std::fwrite(buffers.output + N, 1, wanted, file_);
        }
        flushed_ += pending;
        std::memmove(buffers.output, out_ - N, N);
        out_ = buffers.output + N;
    }

    // Writes out the rest and puts the window back into the ring: the byte
    // produced last sits just before the write position.
    std::uint64_t finish() {
        flush();
        std::uint8_t* ring = codec_storage<P>.ring;
        const std::size_t w = static_cast<std::size_t>((P.start_position + flushed_) % N);
        std::memcpy(ring + w, buffers.output, N - w);
        std::memcpy(ring, buffers.output + (N - w), w);
        return flushed_;
    }

private:
    std::FILE* file_;
    std::uint64_t cap_;
    std::uint64_t flushed_ = 0;  // bytes produced before buffers.output[N]
    std::uint8_t* out_;
};

}  // namespace

template <const CodecProfile& P>
DecodeResult decode_file(std::FILE* input, std::FILE* output, std::uint32_t input_size) {
    DecodeResult result;
    BlockReader in(input);

    // A header byte missing because the file ended counts as 0xFF.
    std::uint8_t header[4];
    for (auto& b : header)
        if (!in.byte(b)) b = 0xFF;
    const std::uint32_t display = header_in_file_order(header);
    const bool flag_set = (header[3] & 0x80u) != 0;
    if (!flag_set) std::printf("%s", P.flag_warning);
    header[3] ^= 0x80u;
    const std::uint32_t output_cap = std::uint32_t{header[0]} | std::uint32_t{header[1]} << 8 |
                                     std::uint32_t{header[2]} << 16 | std::uint32_t{header[3]} << 24;
    std::printf("header read: %lX \n", static_cast<unsigned long>(display));

    std::memset(codec_storage<P>.ring, P.fill_byte, P.start_position);
    Restorer<P> out(output, output_cap);

    // A whole group is at most 17 bytes: while that many are at hand, no
    // token needs a check for the end of the input.
    constexpr std::size_t whole_group = 17;
    for (;;) {
        // A refill may bring fewer bytes than a group (the last block of
        // the stream): the rest goes through the careful loop below.
        if (in.available() < whole_group) {
            in.refill();
            if (in.available() < whole_group) break;
        }
        out.make_room();
        const std::uint8_t* p = in.next;
        const unsigned flags = *p++;
        if (flags == 0xFF) {
            out.literals8(p);
            p += 8;
        } else {
            for (unsigned bit = 1; bit < 0x100; bit <<= 1) p += out.token((flags & bit) != 0, p);
        }
        in.next = p;
    }

    // The last groups, with the end of the input possible at any byte.
    for (;;) {
        out.make_room();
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
    const std::uint64_t produced = out.finish();

    std::printf("In : %lu bytes    Out: %" PRIu64 " bytes\n", static_cast<unsigned long>(input_size),
                produced);
    // Zero by zero (an empty input) is shown as 0.00.
    const double ratio =
        input_size == 0 && produced == 0 ? 0.0 : static_cast<double>(produced) / input_size * 100.0;
    std::printf("Decompressed Ratio:  %.2f%% \n\n", ratio);

    result.produced = produced;
    result.output_cap = output_cap;
    result.size_is_exact = P.header_form == HeaderForm::flagged_size && flag_set;
    result.read_error = std::ferror(input) != 0;
    result.write_error = std::ferror(output) != 0;
    return result;
}

template DecodeResult decode_file<profile_2k>(std::FILE*, std::FILE*, std::uint32_t);
template DecodeResult decode_file<profile_4k>(std::FILE*, std::FILE*, std::uint32_t);

}  // namespace marvek
