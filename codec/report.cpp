/*
 * Turns encode and decode results into the exact text the programs print, without printing
 * anything itself. The functions keep no state and can be called in any order; what they need
 * comes from the result and, for the decoder's opening lines, the profile's warning.
 */
#include "report.hpp"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace marvek {
namespace {

template <typename... Values>
std::string formatted(const char* format, Values... values) {
    // snprintf returns the untruncated length, so a format's text must stay under 256 bytes or the
    // string would read past the buffer.
    char text[256];
    const int length = std::snprintf(text, sizeof text, format, values...);
    return std::string(text, length > 0 ? static_cast<std::size_t>(length) : 0);
}

// The progress line for `count` bytes read, as printf("%12ld\r") writes it:
// the count right-aligned in twelve columns, then a carriage return.
// Formatted by hand because it comes every kilobyte.
void format_progress(std::uint32_t count, char (&line)[13]) {
    std::memset(line, ' ', 12);
    line[12] = '\r';
    std::size_t at = 12;
    // A 32-bit count has at most ten digits, so the twelve columns suffice; testing last makes 0
    // print one digit. 1024 fills line[11] down to line[8].
    do {
        line[--at] = static_cast<char>('0' + count % 10);
        count /= 10;
    } while (count != 0);
}

}  // namespace

std::string opening_lines(const CodecProfile&, const EncodeResult& result) {
    // Leading zeros are dropped: header bytes 05 00 FF FF print as 500FFFF.
    return formatted("header write: %X\n", result.header);
}

std::string closing_lines(const CodecProfile&, const EncodeResult& result) {
    // Also keeps the ratio below from dividing by zero.
    if (result.bytes_read == 0) return {};
    // The counters are 32-bit; reading stops before they could wrap.
    const auto bytes_in = static_cast<std::uint32_t>(result.bytes_read);
    const auto bytes_out = static_cast<std::uint32_t>(result.bytes_written);
    return formatted("In : %lu bytes   Out: %lu bytes\n", static_cast<unsigned long>(bytes_in),
                     static_cast<unsigned long>(bytes_out)) +
           formatted("Compression Ratio: %.2f%%\n\n", static_cast<double>(bytes_out) / bytes_in * 100.0);
}

std::string opening_lines(const CodecProfile& profile, const DecodeResult& result) {
    // The warning brings its own line end, if any: profile_4k's has none, so "header read" follows
    // on the same line.
    return std::string(result.flag_clear ? profile.flag_warning : "") +
           formatted("header read: %lX \n", static_cast<unsigned long>(result.header));
}

std::string closing_lines(const CodecProfile&, const DecodeResult& result) {
    // Zero by zero (an empty input) is shown as 0.00.
    const double ratio = result.input_size == 0 && result.produced == 0
                             ? 0.0
                             : static_cast<double>(result.produced) / result.input_size * 100.0;
    // The produced count can reach 2^32, which a 32-bit unsigned long could not hold.
    return formatted("In : %lu bytes    Out: %" PRIu64 " bytes\n", static_cast<unsigned long>(result.input_size),
                     result.produced) +
           formatted("Decompressed Ratio:  %.2f%% \n\n", ratio);
}

std::string progress_line(std::uint32_t bytes_in) {
    char line[13];
    format_progress(bytes_in, line);
    // The array has no terminating zero, so its size is passed.
    return std::string(line, sizeof line);
}

std::string ends_early_line(std::string_view input_name, const DecodeResult& result) {
    // The name is joined outside the fixed buffer because its length is unbounded.
    return std::string(input_name) + formatted(" ends early: %lu of %lu bytes restored\n",
                                               static_cast<unsigned long>(result.produced),
                                               static_cast<unsigned long>(result.output_cap));
}

}  // namespace marvek
