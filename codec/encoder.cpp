#include "encoder.hpp"

#include <cstring>

#include "match_tree.hpp"
#include "match_tree_check.hpp"
#include "token_groups.hpp"

namespace marvek {
namespace {

// The input bytes, a block at a time from the source; the byte-by-byte
// procedure sees the same bytes in the same order.
class InputBlocks {
public:
    InputBlocks(ByteSource& source, EncoderBuffers& buffers, std::size_t block)
        : source_(source), buffer_(buffers.input), block_(block), next_(buffer_), end_(buffer_) {}

    // The next input byte, or false at the end of the input (a read error
    // ends it too).
    bool next(std::uint8_t& c) {
        if (next_ == end_ && !refill()) return false;
        c = *next_++;
        return true;
    }

    // Whether the next n bytes are in the block already, to be taken with
    // take() and no test for the end.
    bool holds(std::ptrdiff_t n) const { return end_ - next_ >= n; }

    std::uint8_t take() { return *next_++; }

private:
    // Reads no more than 2^31 bytes in all: the format holds files below
    // 2 GiB, so an input that reaches it is refused, and an endless one
    // (a device, a growing file) must not be read forever.
    static constexpr std::uint64_t reading_limit = input_limit;

    bool refill() {
        if (ended_) return false;
        const std::uint64_t left = reading_limit - total_;
        const std::size_t want = left < block_ ? static_cast<std::size_t>(left) : block_;
        const std::size_t got = want == 0 ? 0 : source_.read(buffer_, want);
        if (got < block_) ended_ = true;
        total_ += got;
        next_ = buffer_;
        end_ = buffer_ + got;
        return got > 0;
    }

    ByteSource& source_;
    std::uint8_t* const buffer_;
    const std::size_t block_;  // uncompressed bytes read at a time
    const std::uint8_t* next_;
    const std::uint8_t* end_;
    std::uint64_t total_ = 0;
    bool ended_ = false;
};

template <const CodecProfile& P>
[[gnu::noinline]] Match insert_out_of_line(CodecStorage<P>& st, std::ptrdiff_t r) {
    return tree_insert<P>(st, r);
}

template <const CodecProfile& P>
[[gnu::noinline]] bool place_out_of_line(CodecStorage<P>& st, std::ptrdiff_t r) {
    std::ptrdiff_t after = st.neighbour[detail::node_at<P>(r) + 1][1];
    return tree_place<P>(st, r, st.neighbour[detail::node_at<P>(r) + 1][0], after) >= 0;
}

}  // namespace

template <const CodecProfile& P>
EncodeResult encode(Workspace<P>& workspace, ByteSource& input, ByteSink& output, std::uint32_t input_size,
                    ConversionObserver& observer, const BlockSizes& blocks) {
    const BlockSizes sizes = within_program_blocks(blocks);
    constexpr std::ptrdiff_t N = static_cast<std::ptrdiff_t>(P.ring_size);
    constexpr std::ptrdiff_t F = static_cast<std::ptrdiff_t>(P.max_match);
    CodecStorage<P>& st = workspace.storage;
    std::uint8_t* const ring = st.ring;
    EncodeResult result = write_size_header<P>(output, input_size, observer);

    tree_reset<P>(st);
    InputBlocks source(input, workspace.buffers.encoder, sizes.encoder_input);
    TokenGroups<P> groups(output, workspace.buffers.encoder.output, sizes.encoder_output);
    std::ptrdiff_t s = 0;
    std::ptrdiff_t r = static_cast<std::ptrdiff_t>(P.start_position);
    std::memset(ring, P.fill_byte, P.start_position);

    std::ptrdiff_t len = 0;
    for (std::uint8_t c; len < F && source.next(c); ++len) ring[r + len] = c;
    std::uint32_t bytes_in = static_cast<std::uint32_t>(len);
    std::uint32_t progress_mark = 0;
    if (len == 0) {
        result.bytes_written = 4;
        result.read_error = input.failed();
        result.write_error = output.failed();
        return result;
    }

    // From here on every byte goes into the window through window_store.
    window_copy_begin<P>(st);

    tree_seed<P>(st, r);
    Match match = tree_insert<P>(st, r);
    // Whether the position after r went in with r's, before r's token; and
    // how many literals are still not to try that.
    bool ahead = false;
    std::ptrdiff_t pause = 0;
    // n more input bytes are in the window: the observer hears of every
    // 1024 more, at the end of the token that brings them.  (Builds with
    // MARVEK_CHECK_TREES check the trees there too.)
    auto count_in = [&](std::uint32_t n) {
        bytes_in += n;
        if (bytes_in > progress_mark) {
            observer.progress(bytes_in);
            progress_mark += 1024;
            MARVEK_TREE_CHECK(P, st);
        }
    };

    do {
        if (match.length > len) match.length = len;
        const bool literal = match.length < static_cast<std::ptrdiff_t>(P.min_match);
        if (literal) {
            groups.literal(ring[r]);
            match.length = 1;
        } else {
            const std::uint32_t offset = static_cast<std::uint32_t>(match.position - r) & (P.ring_size - 1);
            groups.pair(static_cast<std::uint32_t>(match.length), offset);
        }

        // A literal, while the input lasts, moves the window on by one
        // byte and the next token starts at once.  The match just read was
        // shorter than F, so the full-match hint is clear.
        std::uint8_t c;
        if (literal && source.next(c)) {
            tree_remove<P>(st, s);
            window_store<P>(st, s, c);
            s = (s + 1) & (N - 1);
            r = (r + 1) & (N - 1);
            // After a literal another one is likely: the next position
            // goes in with this one where the trees allow it.  Where the
            // walks ran too long to step together, the next literals do not
            // try for a while (where the trees are long chains they never
            // can).
            const bool together = pause == 0 && source.holds(1) && tree_can_insert_two<P>(st, r, s);
            pause -= pause != 0 ? 1 : 0;
            if (together) {
                tree_remove<P>(st, s);
                window_store<P>(st, s, source.take());
                s = (s + 1) & (N - 1);
                Match next;
                if (tree_insert_two<P>(st, r, match, next) == TwoWalks::too_long) pause = 64;
                count_in(1);
                if (match.length < static_cast<std::ptrdiff_t>(P.min_match)) {
                    // r is a literal too: the next position's match is the
                    // next token's, and its byte is counted now.
                    groups.literal(ring[r]);
                    r = (r + 1) & (N - 1);
                    match = next;
                    count_in(1);
                } else {
                    // A pair from r, whose first step, the next position's,
                    // is made.
                    ahead = true;
                }
            } else {
                match = tree_insert<P, false>(st, r);
                count_in(1);
            }
            continue;
        }

        const std::ptrdiff_t last = match.length;
        // With the next position in already (it went in with this one), a
        // pair's first step is made but for r.
        const std::ptrdiff_t done = ahead ? 1 : 0;
        if (ahead) {
            ahead = false;
            r = (r + 1) & (N - 1);
        }
        // A pair whose bytes are all in the input block: its inner positions
        // are placed, with one test a step, and its last position, the only
        // one whose match is read, is inserted after the loop.  Whether a
        // step is the last and whether the input lasts are then not asked
        // on every step (each test failed once a token, mispredicted).
        if (source.holds(last - done)) {
            // The predecessor and the successor of the position before r,
            // which each placement hands on to the next.
            std::ptrdiff_t before = st.neighbour[detail::node_at<P>(r)][0];
            std::ptrdiff_t after = st.neighbour[detail::node_at<P>(r)][1];
            for (std::ptrdiff_t k = 1 + done; k < last; ++k) {
                tree_remove<P>(st, s);
                window_store<P>(st, s, source.take());
                s = (s + 1) & (N - 1);
                r = (r + 1) & (N - 1);
                before = tree_place<P>(st, r, before, after);
                if (before < 0) {
                    if (!tree_place_above_largest<P>(st, r)) tree_insert<P>(st, r);
                    tree_note_largest<P>(st, r);
                    before = st.neighbour[detail::node_at<P>(r)][0];
                    after = st.neighbour[detail::node_at<P>(r)][1];
                }
            }
            tree_remove<P>(st, s);
            window_store<P>(st, s, source.take());
            s = (s + 1) & (N - 1);
            r = (r + 1) & (N - 1);
            match = tree_insert<P>(st, r);
            count_in(static_cast<std::uint32_t>(last));
            continue;
        }
        // A token whose bytes run past the input block (once a block) or
        // past the input's end: a step at a time, the tree steps out of
        // line, as the steps after the end below.
        std::ptrdiff_t i = done;
        for (; i < last && source.next(c); ++i) {
            tree_remove<P>(st, s);
            window_store<P>(st, s, c);
            s = (s + 1) & (N - 1);
            r = (r + 1) & (N - 1);
            // Only the last position of a token has its match read.
            if (i + 1 == last || !place_out_of_line<P>(st, r)) match = insert_out_of_line<P>(st, r);
        }
        count_in(static_cast<std::uint32_t>(i));
        // The steps after the input's end, at most F a file, call their
        // tree steps out of line and leave the loop its registers.
        for (; i < last; ++i) {
            tree_remove<P>(st, s);
            s = (s + 1) & (N - 1);
            r = (r + 1) & (N - 1);
            if (--len != 0 && (i + 1 == last || !place_out_of_line<P>(st, r))) match = insert_out_of_line<P>(st, r);
        }
    } while (len > 0);

    MARVEK_TREE_CHECK(P, st);
    result.bytes_read = bytes_in;
    result.bytes_written = groups.finish() + 4;
    result.read_error = input.failed();
    result.write_error = output.failed();
    return result;
}

#define MARVEK_INSTANTIATE(P)                                                                                  \
    template EncodeResult encode<P>(Workspace<P>&, ByteSource&, ByteSink&, std::uint32_t, ConversionObserver&, \
                                    const BlockSizes&);
MARVEK_FOR_EACH_PROFILE(MARVEK_INSTANTIATE)
#undef MARVEK_INSTANTIATE

}  // namespace marvek
