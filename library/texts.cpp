/*
 * Builds the messages of a conversion as strings and hands them back; nothing here prints, opens a
 * file or keeps state between calls. A conversion's text has two halves, the header line and then
 * the statistics, and restoring can add a line for a stream that ends early. The Report methods
 * pass their own fields to the free functions, so that both routes give the same wording. Numbers
 * mostly go through one small printf helper, while file names are joined as strings. The remaining
 * functions each make one usage, refusal or failure text, and those about a failed output share
 * the wording of what became of it.
 */
#include "marvek/marvek.hpp"
#include "marvek/texts.hpp"

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>

namespace marvek {
namespace {

// Callers pass only numbers, never file names, which keeps the text short enough for the fixed
// buffer. The argument types must match the format exactly, hence the casts to unsigned long at
// the calls with %lu and %lX.
template <typename... Values>
std::string formatted(const char* format, Values... values) {
    char text[256];
    const int length = std::snprintf(text, sizeof text, format, values...);
    // A negative length is snprintf's error result and gives an empty string.
    return std::string(text, length > 0 ? static_cast<std::size_t>(length) : 0);
}

// The one text besides the short usage that differs between the programs.
const char* flag_warning(Profile profile) {
    // Without the line end, the 4k warning shares its line with the "header read:" text that
    // follows it; the 2k warning stands on a line of its own.
    return profile == Profile::profile_4k ? "Marvek compressed flag not set:" : "Marvek compressed flag not set:\n";
}

// The statistics, and the "ends early" line where there is a name for it.
// Restoring, the counts are the compressed size and the bytes produced.
std::string closing_text(Direction direction, std::uint64_t bytes_in, std::uint64_t bytes_out, bool ended_early,
                         std::uint64_t produced, std::uint64_t expected, std::string_view input_name) {
    if (direction == Direction::compress) return statistics_text(direction, bytes_in, bytes_out);
    std::string text = statistics_text(direction, bytes_in, produced);
    // An empty input name suppresses the line, as it would otherwise start with no subject.
    if (ended_early && !input_name.empty()) text += ends_early_text(input_name, produced, expected);
    return text;
}

}  // namespace

std::string header_text(Profile profile, Direction direction, std::uint32_t header, bool flag_clear) {
    // Compressing, the profile and the clear flag play no part.
    if (direction == Direction::compress) return formatted("header write: %X\n", header);
    return std::string(flag_clear ? flag_warning(profile) : "") +
           formatted("header read: %lX \n", static_cast<unsigned long>(header));
}

std::string statistics_text(Direction direction, std::uint64_t bytes_in, std::uint64_t bytes_out) {
    if (direction == Direction::compress) {
        // An empty input has no statistics at all, which also keeps the ratio below from dividing
        // by zero.
        if (bytes_in == 0) return {};
        // The counters are 32-bit; reading stops before they could wrap.
        const auto in = static_cast<std::uint32_t>(bytes_in);
        const auto out = static_cast<std::uint32_t>(bytes_out);
        // The ratio is output over input, so smaller is better: 1000 bytes in and 250 out show
        // 25.00%.
        return formatted("In : %lu bytes   Out: %lu bytes\n", static_cast<unsigned long>(in),
                         static_cast<unsigned long>(out)) +
               formatted("Compression Ratio: %.2f%%\n\n", static_cast<double>(out) / in * 100.0);
    }
    // The compressed size is a 32-bit count; zero by zero (an empty input)
    // is shown as 0.00.
    const auto in = static_cast<std::uint32_t>(bytes_in);
    // Here too it is output over input, so restoring gives figures above 100 when the data grew:
    // 1000 bytes in and 4000 out show 400.00%.
    const double ratio = in == 0 && bytes_out == 0 ? 0.0 : static_cast<double>(bytes_out) / in * 100.0;
    return formatted("In : %lu bytes    Out: %" PRIu64 " bytes\n", static_cast<unsigned long>(in), bytes_out) +
           formatted("Decompressed Ratio:  %.2f%% \n\n", ratio);
}

std::string ends_early_text(std::string_view input_name, std::uint64_t produced, std::uint64_t expected) {
    // The expected size is cut to its low 32 bits before it is shown, so 4294967301 appears as 5.
    return std::string(input_name) + formatted(" ends early: %lu of %lu bytes restored\n",
                                               static_cast<unsigned long>(produced),
                                               static_cast<unsigned long>(static_cast<std::uint32_t>(expected)));
}

// Equal to Report::opening_text() followed by Report::closing_text() for the same values; a change
// to one route must keep the other in step.
std::string conversion_text(Profile profile, Direction direction, std::uint32_t header, bool flag_clear,
                            std::uint64_t bytes_in, std::uint64_t bytes_out, bool ended_early,
                            std::uint64_t produced, std::uint64_t expected, std::string_view input_name) {
    return header_text(profile, direction, header, flag_clear) +
           closing_text(direction, bytes_in, bytes_out, ended_early, produced, expected, input_name);
}

std::string progress_text(std::uint64_t bytes_in) {
    // As printf("%12ld\r") writes it, formatted by hand because it comes
    // every kilobyte.
    auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes_in, UINT32_MAX));
    // Twelve columns and the carriage return, with no terminating zero, so the string at the end
    // is made from the array's size. The clamped count has at most 10 digits and always fits.
    char line[13];
    std::memset(line, ' ', 12);
    line[12] = '\r';
    std::size_t at = 12;
    // Digits are filled in from the right: 1024 puts 4, 2, 0 and 1 into columns 11 down to 8,
    // leaving eight spaces before them. Testing after the first digit makes a count of 0 show as
    // "0".
    do {
        line[--at] = static_cast<char>('0' + count % 10);
        count /= 10;
    } while (count != 0);
    return std::string(line, sizeof line);
}

std::string Report::opening_text() const { return header_text(profile, direction, header, flag_clear); }

std::string Report::closing_text(std::string_view input_name) const {
    // The qualification is needed: inside the method the plain name finds the member, which hides
    // the free function.
    return marvek::closing_text(direction, bytes_in, bytes_out, ended_early, produced, expected, input_name);
}

std::string Report::ends_early_text(std::string_view input_name) const {
    // The free function does not check either condition, so this method does, and returns an empty
    // string when there is nothing to tell.
    if (!ended_early || input_name.empty()) return {};
    return marvek::ends_early_text(input_name, produced, expected);
}

std::string Report::text(std::string_view input_name) const {
    return conversion_text(profile, direction, header, flag_clear, bytes_in, bytes_out, ended_early, produced,
                           expected, input_name);
}

std::string refusal_line(std::string_view path, const DroppedPath& dropped) {
    // Only the two misplaced kinds have a line; any other kind gives an empty string, and
    // refused_drop_text() then holds just its line ends and the prompt.
    if (dropped.kind != DropKind::bin_misplaced && dropped.kind != DropKind::lz_misplaced) return {};
    const std::string_view said =
        dropped.kind == DropKind::bin_misplaced ? ".bin(uncompressed)" : ".lz(compressed)";
    return std::string(path)
        .append(" has ")
        .append(said)
        .append(" extension in it's name: ")
        .append(dropped.rest)
        .append(" \n");
}

std::string refused_drop_text(std::string_view path, const DroppedPath& dropped) {
    return std::string("\n").append(refusal_line(path, dropped)).append("\n press enter\n");
}

std::string converting_line(std::string_view path, std::string_view companion) {
    return std::string("**").append(path).append(" === > ").append(companion).append(" \n");
}

std::string short_usage_text(Profile profile) {
    // The two programs differ only in the space before "press enter".
    return std::string("\n").append(usage_lines).append(profile == Profile::profile_2k ? "\n press enter"
                                                                                       : "\npress enter");
}

std::string long_usage_text() {
    return std::string("\n").append(usage_lines).append(
        "\nor drag and drop your .bin or .lz file on the codec engine\n\npress enter");
}

std::string explicit_refusal_text() {
    return "\n    arguments should be 'e or d' 'file1' 'file2' without quotes\nfile1 must exist\npress enter\n";
}

std::string end_of_files_text() { return " end of files \n\n press enter\n"; }

std::string too_large_line(std::string_view input) {
    return std::string(input) + " is too large: this format holds files below 2 GiB\n";
}

namespace {

// A fragment without a line end, made to follow a comma in the caller's sentence; the caller adds
// the line end.
std::string fate_of(std::string_view output, OutputFate fate) {
    switch (fate) {
        case OutputFate::removed: return std::string(output) + " removed";
        case OutputFate::incomplete: return std::string(output) + " is incomplete";
        case OutputFate::left_as_it_was: return std::string(output) + " is left as it was";
    }
    // Reached only by a value that matches none of the cases above; the bare name is then
    // returned.
    return std::string(output);
}

}  // namespace

std::string does_not_end_line(std::string_view input, std::string_view output, OutputFate fate) {
    return std::string(input) + " does not end: it restores to 4 GiB or more, " + fate_of(output, fate) + "\n";
}

std::string read_error_line(std::string_view input, std::string_view output, OutputFate fate) {
    return std::string(input) + ": read error, " + fate_of(output, fate) + "\n";
}

std::string write_error_line(std::string_view input, std::string_view output, OutputFate fate) {
    return std::string(input) + ": write error, " + fate_of(output, fate) + "\n";
}

std::string changed_size_line(std::string_view input, std::string_view output, std::uint64_t bytes_read) {
    return std::string(input) + " changed size while it was read, " + std::string(output) + " holds the " +
           std::to_string(bytes_read) + " bytes read\n";
}

// For when no count of bytes read can vouch for the output; changed_size_line() is the counterpart
// that states one.
std::string changed_size_unmatched_line(std::string_view input, std::string_view output) {
    return std::string(input) + " changed size while it was read, " + std::string(output) + " does not match it\n";
}

std::string header_mismatch_text(Profile profile, Direction direction, std::string_view input,
                                 std::uint64_t produced, std::uint64_t expected) {
    // Both sizes are compared by their low 16 bits, so callers may pass a full size or one already
    // cut. With 70000 bytes restored, 70000 - 65536 = 4464, so a header saying 4464 matches and
    // gives an empty string, while 5000 gives the line.
    const std::uint64_t header_bits = expected & 0xFFFFu;
    if (profile != Profile::profile_4k || direction != Direction::decompress || (produced & 0xFFFFu) == header_bits)
        return {};
    return std::string(input) + " does not match its header: " + std::to_string(produced) +
           " bytes restored, its header says " + std::to_string(header_bits) + " modulo 65536\n";
}

std::string same_file_line(std::string_view input, std::string_view companion) {
    return std::string(input) + " and " + std::string(companion) + " are the same file\n";
}

std::string console_output_line(std::string_view which, std::string_view input) {
    return std::string(which) + " and the console output are the same file, " + std::string(input) +
           " is not converted\n";
}

std::string not_regular_line(std::string_view path) {
    return std::string(path) + " is not a regular file, it is not converted\n";
}

std::string cannot_create_line(std::string_view path, std::string_view reason) {
    return "cannot create " + std::string(path) + ": " + std::string(reason) + "\n";
}

}  // namespace marvek
