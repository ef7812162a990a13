// Arbitrary bytes restored by the decoder of each profile.
//
// Besides running clean under the sanitizers, the decoder must produce
// exactly what the stream's tokens describe: a walk over the tokens below
// counts what they produce and rebuilds the bytes from a window of its own,
// and the decoder must agree with it on the count, on the header's size cap
// and on every byte written.  Every input is restored on the programs'
// blocks and on two sets of tiny ones, where even a short stream crosses
// many block edges and splits token groups at every byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/blocks.hpp"
#include "codec/decoder.hpp"
#include "codec/storage.hpp"
#include "fuzz_support.hpp"

namespace {

struct Expected {
    std::uint64_t produced = 0;
    std::uint32_t output_cap = 0;
    std::vector<std::uint8_t> written;
};

// What the stream's tokens produce, from a window whose region from the
// first write position on is zero (the storage is reset before each case).
template <const marvek::CodecProfile& P>
MARVEK_FUZZ_UNTRACED Expected walk_tokens(const std::uint8_t* data, std::size_t size) {
    Expected e;
    std::uint8_t header[4];
    for (std::size_t k = 0; k < 4; ++k) header[k] = k < size ? data[k] : 0xFF;
    header[3] ^= 0x80u;
    e.output_cap = std::uint32_t{header[0]} | std::uint32_t{header[1]} << 8 | std::uint32_t{header[2]} << 16 |
                   std::uint32_t{header[3]} << 24;

    std::vector<std::uint8_t> window(P.ring_size, 0);
    std::memset(window.data(), P.fill_byte, P.start_position);
    std::size_t w = P.start_position;
    auto emit = [&](std::uint8_t c) MARVEK_FUZZ_UNTRACED {
        if (e.produced < e.output_cap) e.written.push_back(c);
        ++e.produced;
        window[w] = c;
        w = (w + 1) % P.ring_size;
    };
    std::size_t at = 4;
    while (at < size) {
        const unsigned flags = data[at++];
        for (unsigned bit = 0; bit < 8; ++bit) {
            if (flags >> bit & 1u) {
                if (at >= size) return e;
                emit(data[at++]);
            } else {
                if (at + 1 >= size) return e;
                const unsigned b0 = data[at], b1 = data[at + 1];
                at += 2;
                const std::size_t offset = (b0 & ((1u << P.offset_high_bits) - 1)) << 8 | b1;
                const std::size_t length = (b0 >> P.offset_high_bits) + 3;
                for (std::size_t k = 0; k < length; ++k) emit(window[(w + offset) % P.ring_size]);
            }
        }
    }
    return e;
}

template <const marvek::CodecProfile& P, const marvek::BlockSizes& B>
MARVEK_FUZZ_UNTRACED void check_blocks(const std::uint8_t* data, std::size_t size, const Expected& expected) {
    marvek::reset_codec_storage<P, B>();
    std::FILE* input = marvek_fuzz::open_bytes(data, size);
    marvek_fuzz::Sink output;
    const marvek::DecodeResult result =
        marvek::decode_file<P, B>(input, output.stream(), static_cast<std::uint32_t>(size));
    std::fclose(input);
    const std::vector<std::uint8_t> written = output.take();

    if (result.read_error || result.write_error) std::abort();
    if (result.produced != expected.produced) std::abort();
    if (result.output_cap != expected.output_cap) std::abort();
    if (written != expected.written) std::abort();
    // The written bytes never exceed the tokens' output nor the header's cap.
    if (written.size() > result.produced || written.size() > result.output_cap) std::abort();
    const bool flag_set = size < 4 || (data[3] & 0x80u) != 0;
    if (result.size_is_exact != (P.header_form == marvek::HeaderForm::flagged_size && flag_set)) std::abort();
}

template <const marvek::CodecProfile& P>
void check_profile(const std::uint8_t* data, std::size_t size) {
    const Expected expected = walk_tokens<P>(data, size);
    check_blocks<P, marvek::program_blocks>(data, size, expected);
    check_blocks<P, marvek::tiny_blocks>(data, size, expected);
    check_blocks<P, marvek::small_blocks>(data, size, expected);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    marvek_fuzz::silence_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check_profile<marvek::profile_2k>(data, size);
    check_profile<marvek::profile_4k>(data, size);
    return 0;
}
