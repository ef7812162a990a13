// Arbitrary bytes restored by the decoder of each profile.
//
// Besides running clean under the sanitizers, the decoder must produce
// exactly what the stream's tokens describe: the plain model of the tests
// (tests/reference_codec.hpp) decodes the stream byte by byte from a window
// of its own, and the decoder must agree with it on the count, on the
// header's size cap and on every byte written.  Every input is restored on
// the programs' blocks and on two sets of tiny ones, where even a short
// stream crosses many block edges and splits token groups at every byte.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "codec/blocks.hpp"
#include "codec/decoder.hpp"
#include "codec/storage.hpp"
#include "codec_target.hpp"
#include "fuzz_support.hpp"

// The model's branches tell the fuzzer nothing about the codec (see
// MARVEK_FUZZ_UNTRACED).
#pragma clang attribute push(__attribute__((no_sanitize("coverage"))), apply_to = function)
#include "tests/reference_codec.hpp"
#pragma clang attribute pop

namespace {

// The decoder on blocks B against what the model restored from the same
// window: one whose region from the first write position on is zero, as the
// storage is reset before each case.
template <const marvek::CodecProfile& P, const marvek::BlockSizes& B>
MARVEK_FUZZ_UNTRACED void check_blocks(const std::uint8_t* data, std::size_t size,
                                       const marvek::reference::DecodeOutcome& expected) {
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
    if (written != expected.bytes) std::abort();
    // The written bytes never exceed the tokens' output nor the header's cap.
    if (written.size() > result.produced || written.size() > result.output_cap) std::abort();
    const bool flag_set = size < 4 || (data[3] & 0x80u) != 0;
    if (result.size_is_exact != (P.header_form == marvek::HeaderForm::flagged_size && flag_set)) std::abort();
}

}  // namespace

template <const marvek::CodecProfile& P>
void marvek_fuzz::check_profile(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> stream(data, data + size);
    const marvek::reference::DecodeOutcome expected =
        marvek::reference::ReferenceCodec<P>().decode(stream, static_cast<std::uint32_t>(size));
    check_blocks<P, marvek::program_blocks>(data, size, expected);
    check_blocks<P, marvek::tiny_blocks>(data, size, expected);
    check_blocks<P, marvek::small_blocks>(data, size, expected);
}
