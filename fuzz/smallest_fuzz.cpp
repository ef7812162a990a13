// Arbitrary bytes compressed into the smallest stream through the library,
// for each profile, and restored by the tests' plain model of the decoder
// (tests/reference_codec.hpp): once in a fresh run and once after another
// file of the same run has left its bytes in the window, which a stream
// that reads a position before writing it would pick up.  Both must give
// the input back, every byte the stream produces counted; the header must
// announce the input's size; and the stream must be no longer than the
// programs' own for the same input.  For inputs up to 1 KiB it must also
// have exactly the fewest bits (9 a literal, 17 a pair) that the longest
// match at every position, found by comparing every allowed distance,
// allows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "marvek/marvek.hpp"

#include "codec_target.hpp"
#define MARVEK_ORACLE_ATTRIBUTES MARVEK_FUZZ_UNTRACED
#include "tests/parse_oracle.hpp"
#include "tests/reference_codec.hpp"

namespace {

template <const marvek::CodecProfile& P>
MARVEK_FUZZ_UNTRACED void restore_with_the_model(marvek::reference::ReferenceCodec<P>& model,
                                                 const std::vector<std::uint8_t>& stream, const std::uint8_t* data,
                                                 std::size_t size) {
    const marvek::reference::DecodeOutcome restored =
        model.decode(stream, static_cast<std::uint32_t>(stream.size()));
    if (restored.produced != size || restored.bytes.size() != size) std::abort();
    if (size > 0 && !std::equal(restored.bytes.begin(), restored.bytes.end(), data)) std::abort();
    if (P.header_form == marvek::HeaderForm::flagged_size && restored.output_cap != size) std::abort();
}

}  // namespace

template <const marvek::CodecProfile& P>
void marvek_fuzz::check_profile(const std::uint8_t* data, std::size_t size) {
    constexpr marvek::Profile profile = marvek::library_profile<P>;
    const std::span<const std::uint8_t> input(data, size);
    const std::vector<std::uint8_t> stream = marvek::compress(input, profile, {.smallest = true});
    const std::vector<std::uint8_t> greedy = marvek::compress(input, profile);
    if (stream.size() > greedy.size() || stream.size() < 4) std::abort();
    if (!std::equal(stream.begin(), stream.begin() + 4, greedy.begin())) std::abort();
    if (size <= 1024 && marvek::oracle::bits_of(stream) != marvek::oracle::fewest_bits<P>(data, size)) std::abort();

    marvek::reference::ReferenceCodec<P> model;
    restore_with_the_model<P>(model, stream, data, size);
    // The same stream once more, after the input's second half went through
    // the model's encoder: the window from start_position up now holds it.
    const std::vector<std::uint8_t> other(data + size / 2, data + size);
    model.encode(other, static_cast<std::uint32_t>(other.size()));
    restore_with_the_model<P>(model, stream, data, size);
}
