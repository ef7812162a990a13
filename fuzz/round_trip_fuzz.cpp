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
// a short input crosses many block edges in both directions.  Where the two
// files together fit in twice the window, the compressed bytes must be the
// plain model's (tests/reference_codec.hpp), which converts the same two
// files one after the other.  The codec is reached through the library's
// public API alone.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "codec_target.hpp"
#include "tests/reference_codec.hpp"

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

// One run of the program on a set of blocks: a Session, and the limits its
// conversions are given.
struct Run {
    marvek::Session session;
    marvek::BlockLimits compress_blocks;
    marvek::BlockLimits decompress_blocks;
};

template <const marvek::CodecProfile& P>
MARVEK_FUZZ_UNTRACED std::vector<std::uint8_t> compress(Run& run, const std::uint8_t* data, std::size_t size) {
    marvek::limit_blocks(run.session, run.compress_blocks);
    const marvek::Conversion done = run.session.compress({data, size});
    if (done.report.bytes_in != size) std::abort();
    return done.bytes;
}

template <const marvek::CodecProfile& P>
MARVEK_FUZZ_UNTRACED void restore(Run& run, const std::vector<std::uint8_t>& compressed, const std::uint8_t* data,
                                  std::size_t size) {
    marvek::limit_blocks(run.session, run.decompress_blocks);
    const marvek::Conversion done = run.session.decompress(compressed);
    const marvek::Report& report = done.report;
    if (report.produced != size || report.flag_clear) std::abort();
    if (P.header_form == marvek::HeaderForm::flagged_size && report.expected != size) std::abort();
    if (done.bytes.size() != size || !std::equal(done.bytes.begin(), done.bytes.end(), data)) std::abort();
}

// The header the format makes for `size`, spelled out once more.
template <const marvek::CodecProfile& P>
MARVEK_FUZZ_UNTRACED bool header_announces(const std::vector<std::uint8_t>& compressed, std::size_t size) {
    if (compressed.size() < 4) return false;
    const auto n = static_cast<std::uint32_t>(size);
    const std::uint8_t low[2] = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8)};
    const bool flagged = P.header_form == marvek::HeaderForm::flagged_size;
    const std::uint8_t high[2] = {flagged ? static_cast<std::uint8_t>(n >> 16) : std::uint8_t{0xFF},
                                  flagged ? static_cast<std::uint8_t>(n >> 24 | 0x80) : std::uint8_t{0xFF}};
    return compressed[0] == low[0] && compressed[1] == low[1] && compressed[2] == high[0] && compressed[3] == high[1];
}

// One file compressed and restored on each set of blocks, each set in its
// own run.  The blocks never change the bytes.
template <const marvek::CodecProfile& P>
MARVEK_FUZZ_UNTRACED void round_trip(Run (&runs)[3], marvek::reference::ReferenceCodec<P>* model,
                                     const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> compressed = compress<P>(runs[0], data, size);
    if (model != nullptr &&
        model->encode(std::vector<std::uint8_t>(data, data + size), static_cast<std::uint32_t>(size)).bytes !=
            compressed)
        std::abort();
    if (compressed.size() > marvek::compress_bound(size)) std::abort();
    if (!header_announces<P>(compressed, size)) std::abort();
    if (size <= P.ring_size / 2) check_greedy<P>(data, size, compressed);
    for (Run& run : runs)
        if (&run != &runs[0] && compress<P>(run, data, size) != compressed) std::abort();
    for (Run& run : runs) restore<P>(run, compressed, data, size);
    // Each run restored the file too, on the window the next file starts
    // from: so does the model.
    if (model != nullptr) model->decode(compressed, static_cast<std::uint32_t>(compressed.size()));
}

}  // namespace

template <const marvek::CodecProfile& P>
void marvek_fuzz::check_profile(const std::uint8_t* data, std::size_t size) {
    constexpr marvek::Profile profile = marvek::library_profile<P>;
    static Run runs[3] = {{marvek::Session::of<profile>(), {}, {}},
                          {marvek::Session::of<profile>(), tiny_blocks[0].compress, tiny_blocks[0].decompress},
                          {marvek::Session::of<profile>(), tiny_blocks[1].compress, tiny_blocks[1].decompress}};
    for (Run& run : runs) run.session.reset();
    // The model walks one byte at a time, too slow for long inputs.
    static marvek::reference::ReferenceCodec<P> plain;
    plain.reset();
    marvek::reference::ReferenceCodec<P>* const model = size <= 2 * P.ring_size ? &plain : nullptr;
    round_trip<P>(runs, model, data, size);
    round_trip<P>(runs, model, data + size / 2, size - size / 2);
}
