// Arbitrary bytes compressed and restored by each profile.
//
// The restored bytes must equal the input, the header must announce the
// input's size, and the compressed size must stay within what the format
// allows at worst: the header, a byte per literal and a flag byte per group
// of eight tokens.  Each case converts two files in a row, the second one
// (the input's second half) on the storage the first left behind, as a run
// over several dropped files does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codec/decoder.hpp"
#include "codec/encoder.hpp"
#include "codec/storage.hpp"
#include "fuzz_support.hpp"

namespace {

template <const marvek::CodecProfile& P>
void round_trip(const std::uint8_t* data, std::size_t size) {
    const auto n = static_cast<std::uint32_t>(size);

    std::FILE* input = marvek_fuzz::open_bytes(data, size);
    marvek_fuzz::Sink compressed_sink;
    const marvek::EncodeResult encoded = marvek::encode_file<P>(input, compressed_sink.stream(), n);
    std::fclose(input);
    const std::vector<std::uint8_t> compressed = compressed_sink.take();
    if (encoded.read_error || encoded.write_error || encoded.bytes_read != size) std::abort();
    if (compressed.size() > 4 + size + (size + 7) / 8) std::abort();
    std::uint8_t header[4];
    marvek::make_size_header<P>(n, header);
    if (compressed.size() < 4 || !std::equal(header, header + 4, compressed.begin())) std::abort();

    std::FILE* packed = marvek_fuzz::open_bytes(compressed.data(), compressed.size());
    marvek_fuzz::Sink restored_sink;
    const marvek::DecodeResult decoded = marvek::decode_file<P>(
        packed, restored_sink.stream(), static_cast<std::uint32_t>(compressed.size()));
    std::fclose(packed);
    const std::vector<std::uint8_t> restored = restored_sink.take();
    if (decoded.read_error || decoded.write_error || decoded.produced != size) std::abort();
    if (P.header_form == marvek::HeaderForm::flagged_size && (!decoded.size_is_exact || decoded.output_cap != n))
        std::abort();
    if (restored.size() != size || !std::equal(restored.begin(), restored.end(), data)) std::abort();
}

template <const marvek::CodecProfile& P>
void check_profile(const std::uint8_t* data, std::size_t size) {
    marvek::reset_codec_storage<P>();
    round_trip<P>(data, size);
    round_trip<P>(data + size / 2, size - size / 2);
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
