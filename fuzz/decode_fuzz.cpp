// Arbitrary bytes restored by the decoder of each profile.
//
// Besides running clean under the sanitizers, the decoder must produce
// exactly what the stream's tokens describe: the plain model of the tests
// (tests/reference_codec.hpp) decodes the stream byte by byte from a window
// of its own, and the library's decoder must agree with it on the count, on
// the header's size cap and on every byte written.  Every input is restored
// on the programs' blocks and on two sets of tiny ones, where even a short
// stream crosses many block edges and splits token groups at every byte.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "codec_target.hpp"

namespace {

// The decoder on one set of blocks against what the model restored from the
// same window: one whose region from the first write position on is zero,
// as in a fresh run.
template <const marvek::CodecProfile& P>
MARVEK_FUZZ_UNTRACED void check_blocks(marvek::Session& run, const marvek::BlockLimits& blocks,
                                       const std::uint8_t* data, std::size_t size,
                                       const marvek::reference::DecodeOutcome& expected) {
    run.reset();
    marvek::limit_blocks(run, blocks);
    const marvek::Conversion done = run.decompress({data, size}, {.strict = false});
    const marvek::Report& report = done.report;
    if (report.produced != expected.produced) std::abort();
    if (report.expected != expected.output_cap) std::abort();
    if (done.bytes != expected.bytes) std::abort();
    // The written bytes never exceed the tokens' output nor the header's cap.
    if (done.bytes.size() > report.produced || done.bytes.size() > report.expected) std::abort();
    const bool flag_set = size < 4 || (data[3] & 0x80u) != 0;
    if (report.flag_clear == flag_set) std::abort();
    if (report.ended_early != (P.header_form == marvek::HeaderForm::flagged_size && flag_set &&
                               report.produced < report.expected))
        std::abort();
}

}  // namespace

template <const marvek::CodecProfile& P>
void marvek_fuzz::check_profile(const std::uint8_t* data, std::size_t size) {
    constexpr marvek::Profile profile = marvek::library_profile<P>;
    static marvek::Session runs[3] = {marvek::Session::of<profile>(), marvek::Session::of<profile>(),
                                      marvek::Session::of<profile>()};
    const std::vector<std::uint8_t> stream(data, data + size);
    const marvek::reference::DecodeOutcome expected =
        marvek::reference::ReferenceCodec<P>().decode(stream, static_cast<std::uint32_t>(size));
    check_blocks<P>(runs[0], {}, data, size, expected);
    check_blocks<P>(runs[1], tiny_blocks[0].decompress, data, size, expected);
    check_blocks<P>(runs[2], tiny_blocks[1].decompress, data, size, expected);
}
