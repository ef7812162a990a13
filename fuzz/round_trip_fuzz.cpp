// Arbitrary bytes compressed and restored by each profile.
//
// The restored bytes must equal the input, the header must announce the
// input's size, and the compressed size must stay within what the format
// allows at worst: the header, a byte per literal and a flag byte per group
// of eight tokens.  For inputs that fit the window, every token must also
// be as long as greedy parsing allows: a pair exactly as long as the longest
// match among the positions the match trees hold (capped at the bytes left),
// a literal only where that match is shorter than three bytes.  Each case
// converts two files in a row, the second one (the input's second half) on
// the storage the first left behind, as a run over several dropped files
// does.  Every file goes through the programs' blocks and two sets of tiny
// ones, which must give the same compressed bytes; on the tiny blocks even
// a short input crosses many block edges in both directions.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "codec/blocks.hpp"
#include "codec/decoder.hpp"
#include "codec/encoder.hpp"
#include "codec/storage.hpp"
#include "codec_target.hpp"
#include "fuzz_support.hpp"

namespace {

// The longest match the trees can offer at each token, found by comparing
// the current string with every position they hold.  The window seen as one
// stream: the fill region, then the input from the first write position on.
// The trees hold the F seeded positions before the input and every input
// position after them, minus those whose slot the input has overwritten.
template <const marvek::CodecProfile& P>
MARVEK_FUZZ_UNTRACED void check_greedy(const std::uint8_t* data, std::size_t size,
                                       const std::vector<std::uint8_t>& compressed) {
    constexpr std::size_t N = P.ring_size, F = P.max_match, start = P.start_position;
    auto byte_at = [&](std::size_t v) MARVEK_FUZZ_UNTRACED { return v < start ? P.fill_byte : data[v - start]; };
    std::size_t pos = 0;  // input offset of the next token
    std::size_t at = 4;
    while (pos < size) {
        if (at >= compressed.size()) std::abort();
        const unsigned flags = compressed[at++];
        for (unsigned bit = 0; bit < 8 && pos < size; ++bit) {
            const std::size_t v = start + pos;
            const std::size_t len = std::min(F, size - pos);
            std::size_t longest = 0;
            for (std::size_t u = std::max(pos, N - 2 * F); u < v && longest < len; ++u) {
                std::size_t i = 0;
                while (i < len && byte_at(u + i) == byte_at(v + i)) ++i;
                longest = std::max(longest, i);
            }
            std::size_t sent = 1;
            if (flags >> bit & 1u) {
                if (longest >= P.min_match) std::abort();  // a match of 3 or more went out as a literal
                at += 1;
            } else {
                if (at + 1 >= compressed.size()) std::abort();
                sent = (compressed[at] >> P.offset_high_bits) + 3u;
                if (sent != longest) std::abort();
                at += 2;
            }
            pos += sent;
        }
    }
    if (pos != size || at != compressed.size()) std::abort();
}

template <const marvek::CodecProfile& P, const marvek::BlockSizes& B>
MARVEK_FUZZ_UNTRACED std::vector<std::uint8_t> compress(const std::uint8_t* data, std::size_t size) {
    std::FILE* input = marvek_fuzz::open_bytes(data, size);
    marvek_fuzz::Sink compressed_sink;
    const marvek::EncodeResult encoded =
        marvek::encode_file<P, B>(input, compressed_sink.stream(), static_cast<std::uint32_t>(size));
    std::fclose(input);
    if (encoded.read_error || encoded.write_error || encoded.bytes_read != size) std::abort();
    return compressed_sink.take();
}

template <const marvek::CodecProfile& P, const marvek::BlockSizes& B>
MARVEK_FUZZ_UNTRACED void restore(const std::vector<std::uint8_t>& compressed, const std::uint8_t* data,
                                  std::size_t size) {
    std::FILE* packed = marvek_fuzz::open_bytes(compressed.data(), compressed.size());
    marvek_fuzz::Sink restored_sink;
    const marvek::DecodeResult decoded = marvek::decode_file<P, B>(
        packed, restored_sink.stream(), static_cast<std::uint32_t>(compressed.size()));
    std::fclose(packed);
    const std::vector<std::uint8_t> restored = restored_sink.take();
    if (decoded.read_error || decoded.write_error || decoded.produced != size) std::abort();
    if (P.header_form == marvek::HeaderForm::flagged_size &&
        (!decoded.size_is_exact || decoded.output_cap != static_cast<std::uint32_t>(size)))
        std::abort();
    if (restored.size() != size || !std::equal(restored.begin(), restored.end(), data)) std::abort();
}

// One file compressed and restored on each set of blocks, each set on its
// own storage.  The blocks never change the bytes.
template <const marvek::CodecProfile& P>
MARVEK_FUZZ_UNTRACED void round_trip(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> compressed = compress<P, marvek::program_blocks>(data, size);
    if (compressed.size() > 4 + size + (size + 7) / 8) std::abort();
    std::uint8_t header[4];
    marvek::make_size_header<P>(static_cast<std::uint32_t>(size), header);
    if (compressed.size() < 4 || !std::equal(header, header + 4, compressed.begin())) std::abort();
    if (size <= P.ring_size / 2) check_greedy<P>(data, size, compressed);
    if (compress<P, marvek::tiny_blocks>(data, size) != compressed) std::abort();
    if (compress<P, marvek::small_blocks>(data, size) != compressed) std::abort();

    restore<P, marvek::program_blocks>(compressed, data, size);
    restore<P, marvek::tiny_blocks>(compressed, data, size);
    restore<P, marvek::small_blocks>(compressed, data, size);
}

}  // namespace

template <const marvek::CodecProfile& P>
void marvek_fuzz::check_profile(const std::uint8_t* data, std::size_t size) {
    marvek::reset_codec_storage<P, marvek::program_blocks>();
    marvek::reset_codec_storage<P, marvek::tiny_blocks>();
    marvek::reset_codec_storage<P, marvek::small_blocks>();
    round_trip<P>(data, size);
    round_trip<P>(data + size / 2, size - size / 2);
}
