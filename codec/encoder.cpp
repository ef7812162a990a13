#include "encoder.hpp"

#include <cstring>

#include "decoder.hpp"
#include "match_tree.hpp"
#include "storage.hpp"

namespace marvek {
namespace {

// Input is read and output written a block at a time through the streams;
// the byte-by-byte procedure sees the same bytes in the same order.
constexpr std::size_t input_block = std::size_t{1} << 16;
constexpr std::size_t output_block = std::size_t{1} << 16;
constexpr std::size_t largest_group = 17;  // a flag byte and eight pairs
constexpr std::uint64_t reading_limit = std::uint64_t{1} << 31;

struct EncoderBuffers {
    std::uint8_t input[input_block];
    std::uint8_t output[output_block + largest_group];
};
EncoderBuffers buffers;

class ByteSource {
public:
    explicit ByteSource(std::FILE* file) : file_(file) {}

    // The next input byte, or false at the end of the input (a read error
    // ends it too).
    bool next(std::uint8_t& c) {
        if (next_ == end_ && !refill()) return false;
        c = *next_++;
        return true;
    }

private:
    // Reads no more than 2^31 bytes in all: the format holds files below
    // 2 GiB, so an input that reaches it is refused, and an endless one
    // (a device, a growing file) must not be read forever.
    bool refill() {
        if (ended_) return false;
        const std::uint64_t left = reading_limit - total_;
        const std::size_t want = left < input_block ? static_cast<std::size_t>(left) : input_block;
        const std::size_t got = want == 0 ? 0 : std::fread(buffers.input, 1, want, file_);
        if (got < input_block) ended_ = true;
        total_ += got;
        next_ = buffers.input;
        end_ = buffers.input + got;
        return got > 0;
    }

    std::FILE* file_;
    const std::uint8_t* next_ = buffers.input;
    const std::uint8_t* end_ = buffers.input;
    std::uint64_t total_ = 0;
    bool ended_ = false;
};

class GroupSink {
public:
    explicit GroupSink(std::FILE* file) : file_(file) {}

    // The group being built: its flag byte comes first.
    std::uint8_t* group() { return buffers.output + used_; }

    void commit(std::size_t length) {
        used_ += length;
        if (used_ >= output_block) flush();
    }

    void flush() {
        if (used_ > 0) std::fwrite(buffers.output, 1, used_, file_);
        used_ = 0;
    }

private:
    std::FILE* file_;
    std::size_t used_ = 0;
};

// The progress line, as printf("%12ld\r") writes it: the count right-aligned
// in twelve columns, then a carriage return.  Written by hand because it
// comes every kilobyte, and formatting it through printf cost about 1 % of
// compressing.
void print_progress(std::uint32_t count) {
    char line[13];
    std::memset(line, ' ', 12);
    line[12] = '\r';
    std::size_t at = 12;
    do {
        line[--at] = static_cast<char>('0' + count % 10);
        count /= 10;
    } while (count != 0);
    std::fwrite(line, 1, sizeof line, stdout);
}

}  // namespace

template <const CodecProfile& P>
EncodeResult encode_file(std::FILE* input, std::FILE* output, std::uint32_t input_size) {
    constexpr std::int32_t N = static_cast<std::int32_t>(P.ring_size);
    constexpr std::int32_t F = static_cast<std::int32_t>(P.max_match);
    auto& st = codec_storage<P>;
    std::uint8_t* const ring = st.ring;
    EncodeResult result;

    std::uint8_t header[4];
    make_size_header<P>(input_size, header);
    std::fwrite(header, 1, 4, output);
    std::printf("header write: %X\n", header_in_file_order(header));

    tree_reset<P>();
    ByteSource source(input);
    GroupSink sink(output);
    std::uint8_t* group = sink.group();
    group[0] = 0;
    std::uint8_t mask = 1;
    std::uint32_t group_length = 1;
    std::int32_t s = 0;
    std::int32_t r = static_cast<std::int32_t>(P.start_position);
    std::memset(ring, P.fill_byte, P.start_position);

    std::int32_t len = 0;
    for (std::uint8_t c; len < F && source.next(c); ++len) ring[r + len] = c;
    std::uint32_t bytes_in = static_cast<std::uint32_t>(len);
    std::uint32_t bytes_out = 0;
    std::uint32_t progress_mark = 0;
    result.bytes_read = bytes_in;
    if (len == 0) {
        result.read_error = std::ferror(input) != 0;
        result.write_error = std::ferror(output) != 0;
        return result;
    }

    // The reversed copy of the ring starts equal to it, whatever an earlier
    // conversion of the run left there; from here on every ring write is
    // made to both.
    constexpr std::size_t R = st.reversed_bytes;
    for (std::size_t x = 1; x <= R; ++x) st.reversed[R - x] = ring[x];

    for (std::int32_t i = 1; i <= F; ++i) tree_insert<P>(r - i);
    tree_insert<P>(r);

    do {
        if (st.match_length > len) st.match_length = len;
        if (st.match_length <= 2) {
            group[0] = static_cast<std::uint8_t>(group[0] | mask);
            group[group_length++] = ring[r];
            st.match_length = 1;
        } else {
            const std::uint32_t offset = static_cast<std::uint32_t>(st.match_position - r) & (P.ring_size - 1);
            group[group_length++] = static_cast<std::uint8_t>(
                static_cast<std::uint32_t>(st.match_length - 3) << P.offset_high_bits | offset >> 8);
            group[group_length++] = static_cast<std::uint8_t>(offset);
        }
        mask = static_cast<std::uint8_t>(mask << 1);
        if (mask == 0) {
            sink.commit(group_length);
            bytes_out += group_length;
            group = sink.group();
            group[0] = 0;
            mask = 1;
            group_length = 1;
        }

        const std::int32_t last = st.match_length;
        std::int32_t i = 0;
        for (std::uint8_t c; i < last && source.next(c); ++i) {
            tree_remove<P>(s);
            ring[s] = c;
            st.reversed[R - static_cast<std::size_t>(s)] = c;  // for s = 0 into the padding
            if (s < F - 1) {
                ring[s + N] = c;
                if (s + N <= static_cast<std::int32_t>(R)) st.reversed[R - static_cast<std::size_t>(s + N)] = c;
            }
            s = (s + 1) & (N - 1);
            r = (r + 1) & (N - 1);
            tree_insert<P>(r);
        }
        bytes_in += static_cast<std::uint32_t>(i);
        result.bytes_read += static_cast<std::uint32_t>(i);
        if (bytes_in > progress_mark) {
            print_progress(bytes_in);
            progress_mark += 1024;
        }
        for (; i < last; ++i) {
            tree_remove<P>(s);
            s = (s + 1) & (N - 1);
            r = (r + 1) & (N - 1);
            if (--len != 0) tree_insert<P>(r);
        }
    } while (len > 0);

    if (group_length > 1) {
        sink.commit(group_length);
        bytes_out += group_length;
    }
    sink.flush();
    std::printf("In : %lu bytes   Out: %lu bytes\n", static_cast<unsigned long>(bytes_in),
                static_cast<unsigned long>(bytes_out + 4));
    std::printf("Compression Ratio: %.2f%%\n\n", static_cast<double>(bytes_out + 4) / bytes_in * 100.0);

    result.read_error = std::ferror(input) != 0;
    result.write_error = std::ferror(output) != 0;
    return result;
}

template EncodeResult encode_file<profile_2k>(std::FILE*, std::FILE*, std::uint32_t);
template EncodeResult encode_file<profile_4k>(std::FILE*, std::FILE*, std::uint32_t);

}  // namespace marvek
