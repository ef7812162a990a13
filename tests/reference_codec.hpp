// A plain, slow model of the codec, kept only as the oracle of the
// differential test.  It follows the format's procedures step by step, one
// byte at a time, over memory buffers, with no shortcut of any kind; the fast
// codec in codec/ must produce exactly the same bytes and console text.
//
// Like the real codec, a ReferenceCodec carries its window and match trees
// over from one conversion to the next, so a batch of files run through one
// object behaves like a batch of files converted in one run of a program.
// Nothing is printed: the console text the programs would print is returned.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "codec/profile.hpp"

namespace marvek::reference {

// Compresses and restores byte buffers with a sliding window, and returns the console text along
// with the bytes. The encoder keeps window positions in search trees; each insertion leaves the
// longest match it met, which the encoder turns into a literal or a pair, gathered eight to a flag
// byte. The decoder reads the same groups and needs only the window. Both directions work on one
// ring buffer, which the trees read through a pointer, so the trees must be rebuilt whenever that
// buffer is.
struct EncodeOutcome {
    std::vector<std::uint8_t> bytes;  // the compressed file
    std::string console;              // header, progress and statistics lines
    std::uint64_t bytes_in = 0;
    std::uint64_t tokens = 0;         // literals and pairs sent
};

struct DecodeOutcome {
    std::vector<std::uint8_t> bytes;  // what would be written to the output file
    std::string console;              // header, flag warning and statistics lines
    // Can exceed bytes.size(), since output past the cap is still counted.
    std::uint64_t produced = 0;       // bytes the tokens produced, written or not
    std::uint32_t output_cap = 0;
};

// The match trees as they are described: positions as nodes, a walk from
// the root at every insertion, a walk to the predecessor at every removal,
// one byte compared at a time.  The tree of first byte c hangs from the
// right link of entry N + 1 + c.
template <const CodecProfile& P>
class PlainTrees {
public:
    static constexpr int N = static_cast<int>(P.ring_size);
    static constexpr int F = static_cast<int>(P.max_match);
    static constexpr int nil = N;

    // Entry N of each array is a slot for "no node": insert and remove write parent_[nil] without
    // testing for a missing child. Only right_ has the 256 root entries, N + 1 to N + 256.
    explicit PlainTrees(const std::uint8_t* ring)
        : ring_(ring), left_(N + 1, nil), right_(N + 257, nil), parent_(N + 1, nil) {}

    // Empties every tree: all roots and every position's parent "no node".
    void reset() {
        // The children of positions may stay stale, because insert clears both links before it
        // hangs a node in a tree.
        for (int c = 0; c < 256; ++c) right_[at(N + 1 + c)] = nil;
        for (int p = 0; p < N; ++p) parent_[at(p)] = nil;
    }

    int left(int p) const { return left_[at(p)]; }
    int right(int p) const { return right_[at(p)]; }
    int parent(int p) const { return parent_[at(p)]; }

    // Position r must not be in a tree already, and the F bytes from r on must be in place,
    // running past N where r is near the end.
    void insert(int r) {
        // Starting at 1 makes the first step take the root entry's right link, the only one it
        // has.
        int cmp = 1;
        int p = N + 1 + ring_[r];
        right_[at(r)] = left_[at(r)] = nil;
        match_length = 0;
        for (;;) {
            std::vector<int>& side = cmp >= 0 ? right_ : left_;
            if (side[at(p)] == nil) {
                side[at(p)] = r;
                parent_[at(r)] = p;
                return;
            }
            p = side[at(p)];
            // Byte 0 is equal throughout a tree, so comparing starts at 1. For "abcd" against
            // "abxd" the loop stops at i = 2 with cmp negative: the match is 2 long and the walk
            // goes left.
            int i = 1;
            for (; i < F; ++i) {
                cmp = ring_[r + i] - ring_[p + i];
                if (cmp != 0) break;
            }
            // Only a strictly longer match replaces the current one, so among equals the one
            // nearest the root wins. Changing this to >= would change the encoded offsets.
            if (i > match_length) {
                match_position = p;
                match_length = i;
                if (i >= F) break;
            }
        }
        // All F bytes are equal, so r takes over p's place and links, and the tree keeps only the
        // newer of two identical strings.
        parent_[at(r)] = parent_[at(p)];
        left_[at(r)] = left_[at(p)];
        right_[at(r)] = right_[at(p)];
        parent_[at(left_[at(p)])] = r;
        parent_[at(right_[at(p)])] = r;
        (right_[at(parent_[at(p)])] == p ? right_ : left_)[at(parent_[at(p)])] = r;
        // Marks p as absent, so its later removal does nothing.
        parent_[at(p)] = nil;
    }

    // Unlinks p and puts q in its place: the only child, nil for a leaf, or the in-order
    // predecessor when there are two children.
    void remove(int p) {
        if (parent_[at(p)] == nil) return;
        int q;
        if (right_[at(p)] == nil) {
            q = left_[at(p)];
        } else if (left_[at(p)] == nil) {
            q = right_[at(p)];
        } else {
            q = left_[at(p)];
            // If the left child has a right child, the predecessor lies deeper: it is cut out, its
            // left subtree takes its old place, and it adopts p's left subtree. Otherwise the left
            // child itself moves up and keeps its own left subtree.
            if (right_[at(q)] != nil) {
                do q = right_[at(q)];
                while (right_[at(q)] != nil);
                right_[at(parent_[at(q)])] = left_[at(q)];
                parent_[at(left_[at(q)])] = parent_[at(q)];
                left_[at(q)] = left_[at(p)];
                parent_[at(left_[at(p)])] = q;
            }
            right_[at(q)] = right_[at(p)];
            parent_[at(right_[at(p)])] = q;
        }
        parent_[at(q)] = parent_[at(p)];
        (right_[at(parent_[at(p)])] == p ? right_ : left_)[at(parent_[at(p)])] = q;
        parent_[at(p)] = nil;
    }

    // Both describe the latest insertion only; the position has no meaning while the length is 0.
    int match_position = 0;
    int match_length = 0;

private:
    static std::size_t at(int i) { return static_cast<std::size_t>(i); }
    const std::uint8_t* ring_;
    std::vector<int> left_, right_, parent_;
};

template <const CodecProfile& P>
class ReferenceCodec {
public:
    static constexpr int N = static_cast<int>(P.ring_size);
    static constexpr int F = static_cast<int>(P.max_match);

    ReferenceCodec() { reset(); }

    // Back to the state of a freshly started process: everything zero.
    void reset() {
        // The longest read starts at N - 1 and ends at N + F - 2, hence the size. The trees are
        // built afterwards because they keep the pointer to this buffer.
        ring_.assign(static_cast<std::size_t>(N + F - 1), 0);
        trees_ = PlainTrees<P>(ring_.data());
    }

    const std::vector<std::uint8_t>& ring() const { return ring_; }

    // input_size goes only into the header; how much is encoded depends on input alone.
    EncodeOutcome encode(const std::vector<std::uint8_t>& input, std::uint32_t input_size) {
        EncodeOutcome out;
        std::size_t next = 0;  // read cursor into input
        auto read_byte = [&](int& c) {
            if (next >= input.size()) return false;
            c = input[next++];
            return true;
        };

        std::uint8_t h[4];
        // Low byte first: size 0x1234 gives 34 12 00 80 in the flagged form and 34 12 FF FF in the
        // other, which keeps just the low 16 bits.
        h[0] = static_cast<std::uint8_t>(input_size & 0xFF);
        h[1] = static_cast<std::uint8_t>((input_size >> 8) & 0xFF);
        if (P.header_form == HeaderForm::flagged_size) {
            h[2] = static_cast<std::uint8_t>((input_size >> 16) & 0xFF);
            h[3] = static_cast<std::uint8_t>(((input_size >> 24) | 0x80) & 0xFF);
        } else {
            h[2] = 0xFF;
            h[3] = 0xFF;
        }
        for (auto b : h) out.bytes.push_back(b);
        unsigned display = 0;
        for (auto b : h) display = (display << 8) | b;
        out.console += format("header write: %X\n", display);

        trees_.reset();

        // One flag byte and at most eight tokens of two bytes.
        std::uint8_t group[17];
        group[0] = 0;
        unsigned mask = 1;
        int group_length = 1;
        int s = 0;
        int r = N - F;
        for (int i = 0; i < r; i++) ring_[at(i)] = P.fill_byte;

        int len = 0;
        int c = 0;
        // With fewer than F bytes, the rest of the lookahead keeps what the ring held before.
        // Insertions compare those bytes too, so they can influence which match is picked.
        for (len = 0; len < F && read_byte(c); len++) ring_[at(r + len)] = static_cast<std::uint8_t>(c);
        std::uint32_t bytes_in = static_cast<std::uint32_t>(len);
        std::uint32_t bytes_out = 0;
        std::uint32_t progress_mark = 0;
        if (len == 0) {
            out.bytes_in = 0;
            return out;
        }
        // Seeding must follow the read above, as these strings run into the first input bytes.
        // Position r goes last so that the match fields describe it.
        for (int i = 1; i <= F; i++) trees_.insert(r - i);
        trees_.insert(r);

        do {
            // A match may have run into stale bytes beyond the input's end.
            if (trees_.match_length > len) trees_.match_length = len;
            if (trees_.match_length <= 2) {
                trees_.match_length = 1;
                group[0] = static_cast<std::uint8_t>(group[0] | mask);
                group[group_length++] = ring_[at(r)];
            } else {
                // The distance is taken forward modulo N: a match 3 bytes behind r gives N - 3.
                // The decoder adds it to its own write position, which moves in step with r.
                const int offset = ((trees_.match_position - r) % N + N) % N;
                group[group_length++] =
                    static_cast<std::uint8_t>(((trees_.match_length - 3) << P.offset_high_bits) | (offset >> 8));
                group[group_length++] = static_cast<std::uint8_t>(offset & 0xFF);
            }
            out.tokens++;
            mask = (mask << 1) & 0xFF;
            if (mask == 0) {
                for (int i = 0; i < group_length; i++) out.bytes.push_back(group[i]);
                bytes_out += static_cast<std::uint32_t>(group_length);
                group[0] = 0;
                group_length = 1;
                mask = 1;
            }
            // Saved because each insertion below overwrites match_length.
            const int last = trees_.match_length;
            int i;
            for (i = 0; i < last && read_byte(c); i++) {
                // The node must leave before its first byte is overwritten, or the tree's order
                // would no longer fit its bytes.
                trees_.remove(s);
                ring_[at(s)] = static_cast<std::uint8_t>(c);
                // The first F - 1 bytes are repeated after the end, so a string starting near N -
                // 1 can be read without wrapping.
                if (s < F - 1) ring_[at(s + N)] = static_cast<std::uint8_t>(c);
                s = (s + 1) % N;
                r = (r + 1) % N;
                trees_.insert(r);
            }
            bytes_in += static_cast<std::uint32_t>(i);
            // Checked once per token, and the mark rises by a single 1024 each time; the first
            // token always prints a line.
            if (bytes_in > progress_mark) {
                out.console += format("%12ld\r", static_cast<long>(bytes_in));
                progress_mark += 1024;
            }
            // Input has run out, so the window slides on without new bytes: with last = 5 and 2
            // bytes read, three steps remain. No string starts at r once len is 0.
            while (i++ < last) {
                trees_.remove(s);
                s = (s + 1) % N;
                r = (r + 1) % N;
                if (--len) trees_.insert(r);
            }
        } while (len > 0);

        if (group_length > 1) {
            for (int i = 0; i < group_length; i++) out.bytes.push_back(group[i]);
            bytes_out += static_cast<std::uint32_t>(group_length);
        }
        out.console += format("In : %lu bytes   Out: %lu bytes\n", static_cast<unsigned long>(bytes_in),
                              static_cast<unsigned long>(bytes_out + 4));
        out.console += format("Compression Ratio: %.2f%%\n\n",
                              static_cast<double>(bytes_out + 4) / static_cast<double>(bytes_in) * 100.0);
        out.bytes_in = bytes_in;
        return out;
    }

    DecodeOutcome decode(const std::vector<std::uint8_t>& input, std::uint32_t input_size) {
        DecodeOutcome out;
        std::size_t next = 0;
        auto read_byte = [&](int& c) {
            if (next >= input.size()) return false;
            c = input[next++];
            return true;
        };

        unsigned h[4];
        for (auto& b : h) {
            int c;
            // A missing header byte reads as 0xFF, so empty input counts as flagged and gives a
            // cap of 0x7FFFFFFF.
            b = read_byte(c) ? static_cast<unsigned>(c) : 0xFFu;
        }
        const unsigned long display = (static_cast<unsigned long>(h[0]) << 24) | (h[1] << 16) | (h[2] << 8) | h[3];
        if ((h[3] & 0x80) == 0) out.console += P.header_form == HeaderForm::flagged_size
                                                   ? "Marvek compressed flag not set:\n"
                                                   : "Marvek compressed flag not set:";
        // The flag is toggled, not masked: 34 12 00 80 gives a cap of 0x1234, while a header
        // without the flag gets a cap with the top bit set.
        h[3] ^= 0x80;
        const std::uint32_t cap = h[0] | (h[1] << 8) | (h[2] << 16) | (static_cast<std::uint32_t>(h[3]) << 24);
        out.output_cap = cap;
        out.console += format("header read: %lX \n", display);

        for (int i = 0; i < N - F; i++) ring_[at(i)] = P.fill_byte;
        int w = N - F;
        std::uint64_t produced = 0;
        // Bytes past the cap still enter the window, as later pairs may copy from them.
        auto emit = [&](std::uint8_t b) {
            if (produced < cap) out.bytes.push_back(b);
            ring_[at(w)] = b;
            w = (w + 1) % N;
            produced++;
        };

        bool more = true;
        while (more) {
            int flags;
            if (!read_byte(flags)) break;
            for (int k = 0; k < 8; k++) {
                if ((flags >> k) & 1) {
                    int c;
                    if (!read_byte(c)) {
                        more = false;
                        break;
                    }
                    emit(static_cast<std::uint8_t>(c));
                } else {
                    int b0, b1;
                    if (!read_byte(b0) || !read_byte(b1)) {
                        more = false;
                        break;
                    }
                    const int offset = ((b0 & ((1 << P.offset_high_bits) - 1)) << 8) | b1;
                    const int length = (b0 >> P.offset_high_bits) + 3;
                    // Copying one byte at a time lets a pair read its own output: offset N - 1 and
                    // length 5 repeat the previous byte five times.
                    for (int j = 0; j < length; j++) emit(ring_[at((w + offset) % N)]);
                }
            }
        }
        out.produced = produced;
        out.console += format("In : %lu bytes    Out: %llu bytes\n", static_cast<unsigned long>(input_size),
                              static_cast<unsigned long long>(produced));
        double ratio = 0.0;
        // Zero out of zero stays 0.00 instead of becoming NaN.
        if (!(input_size == 0 && produced == 0))
            ratio = static_cast<double>(produced) / static_cast<double>(input_size) * 100.0;
        out.console += format("Decompressed Ratio:  %.2f%% \n\n", ratio);
        return out;
    }

private:
    static std::size_t at(int i) { return static_cast<std::size_t>(i); }

    template <typename... Args>
    static std::string format(const char* f, Args... args) {
        // A formatted line must stay below 128 characters, because n counts the full text even
        // when the buffer cuts it.
        char buffer[128];
        const int n = std::snprintf(buffer, sizeof buffer, f, args...);
        return std::string(buffer, static_cast<std::size_t>(n));
    }

    std::vector<std::uint8_t> ring_;
    PlainTrees<P> trees_{nullptr};
};

}  // namespace marvek::reference
