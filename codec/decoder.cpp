#include "decoder.hpp"

#include <cinttypes>
#include <cstring>

#include "storage.hpp"

namespace marvek {

template <const CodecProfile& P>
DecodeResult decode_file(std::FILE* input, std::FILE* output, std::uint32_t input_size) {
    constexpr std::uint32_t N = P.ring_size;
    constexpr std::uint32_t offset_mask = (1u << P.offset_high_bits) - 1;
    std::uint8_t* const ring = codec_storage<P>.ring;
    DecodeResult result;

    // A header byte missing because the file ended counts as 0xFF.
    std::uint8_t header[4];
    for (auto& b : header) {
        const int c = std::getc(input);
        b = c == EOF ? 0xFF : static_cast<std::uint8_t>(c);
    }
    const std::uint32_t display = std::uint32_t{header[0]} << 24 | std::uint32_t{header[1]} << 16 |
                                  std::uint32_t{header[2]} << 8 | header[3];
    const bool flag_set = (header[3] & 0x80u) != 0;
    if (!flag_set) std::printf("%s", P.flag_warning);
    header[3] ^= 0x80u;
    const std::uint32_t output_cap = std::uint32_t{header[0]} | std::uint32_t{header[1]} << 8 |
                                     std::uint32_t{header[2]} << 16 | std::uint32_t{header[3]} << 24;
    std::printf("header read: %lX \n", static_cast<unsigned long>(display));

    std::memset(ring, P.fill_byte, P.start_position);
    std::uint32_t w = P.start_position;
    std::uint64_t produced = 0;

    for (;;) {
        const int flags = std::getc(input);
        if (flags == EOF) goto done;
        for (unsigned bit = 0; bit < 8; ++bit) {
            if (flags & (1 << bit)) {
                const int c = std::getc(input);
                if (c == EOF) goto done;
                if (produced < output_cap) std::putc(c, output);
                ring[w] = static_cast<std::uint8_t>(c);
                w = (w + 1) % N;
                ++produced;
            } else {
                const int b0 = std::getc(input);
                if (b0 == EOF) goto done;
                const int b1 = std::getc(input);
                if (b1 == EOF) goto done;
                const std::uint32_t offset =
                    (static_cast<std::uint32_t>(b0) & offset_mask) << 8 | static_cast<std::uint32_t>(b1);
                const std::uint32_t length = (static_cast<std::uint32_t>(b0) >> P.offset_high_bits) + 3;
                for (std::uint32_t k = 0; k < length; ++k) {
                    const std::uint8_t c = ring[(w + offset) % N];
                    if (produced < output_cap) std::putc(c, output);
                    ++produced;
                    ring[w] = c;
                    w = (w + 1) % N;
                }
            }
        }
    }
done:
    std::printf("In : %lu bytes    Out: %" PRIu64 " bytes\n", static_cast<unsigned long>(input_size),
                produced);
    // Zero by zero (an empty input) is shown as 0.00.
    const double ratio =
        input_size == 0 && produced == 0 ? 0.0 : static_cast<double>(produced) / input_size * 100.0;
    std::printf("Decompressed Ratio:  %.2f%% \n\n", ratio);

    result.produced = produced;
    result.output_cap = output_cap;
    result.size_is_exact = P.header_form == HeaderForm::flagged_size && flag_set;
    result.read_error = std::ferror(input) != 0;
    result.write_error = std::ferror(output) != 0;
    return result;
}

template DecodeResult decode_file<profile_2k>(std::FILE*, std::FILE*, std::uint32_t);
template DecodeResult decode_file<profile_4k>(std::FILE*, std::FILE*, std::uint32_t);

}  // namespace marvek
