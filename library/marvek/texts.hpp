// Every text the programs print, in one place, each keyed by the profile
// where the two programs differ (the flag warning and the short usage): a
// conversion's header, progress and statistics lines, the lines of a
// dropped file, the usage texts, and the lines that tell what went wrong.
// The codec and the library hand out numbers only; the programs, the
// Python module, the page and the C interface take their lines from here,
// so that all of them show the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <marvek/naming.hpp>

namespace marvek {

// Defined in marvek/marvek.hpp, which includes this header.
enum class Profile;
enum class Direction;

// ---------------------------------------------------------------- a conversion

// The lines printed as soon as the header is known: compressing, the header
// written; restoring, the flag warning when the header's compressed flag is
// clear, then the header read.  `header` holds the four header bytes in
// file order, the first byte most significant.
std::string header_text(Profile profile, Direction direction, std::uint32_t header, bool flag_clear);

// The lines printed at the end: the byte counts and the ratio (none for an
// empty input to compress).  Compressing, the bytes read and written;
// restoring, the compressed size and every byte the tokens produced.
std::string statistics_text(Direction direction, std::uint64_t bytes_in, std::uint64_t bytes_out);

// The line that names a stream which ended early: `produced` of the
// `expected` bytes its header announces.
std::string ends_early_text(std::string_view input_name, std::uint64_t produced, std::uint64_t expected);

// All of one conversion's lines, progress lines left out: the header text,
// the statistics, and for a stream that ended early and an input name that
// is not empty, the "ends early" line.
std::string conversion_text(Profile profile, Direction direction, std::uint32_t header, bool flag_clear,
                            std::uint64_t bytes_in, std::uint64_t bytes_out, bool ended_early,
                            std::uint64_t produced, std::uint64_t expected, std::string_view input_name);

// The progress line while compressing: the count right-aligned in twelve
// columns, then a carriage return that lets the next one overwrite it.
std::string progress_text(std::uint64_t bytes_in);

// ---------------------------------------------------------------- dropped files

// The refusal of a dropped path whose marker is misplaced (empty for one
// that converts; the programs print a blank line before it and their wait
// for Enter after it: refused_drop_text), and the line that names a dropped
// file and its companion before it is converted.
std::string refusal_line(std::string_view path, const DroppedPath& dropped);
std::string refused_drop_text(std::string_view path, const DroppedPath& dropped);
std::string converting_line(std::string_view path, std::string_view companion);

// ---------------------------------------------------------------- the run

// How the explicit form is written.  Both programs show it, with a blank
// line before it and their wait for Enter after it (short_usage_text), for
// an argument they cannot place; their longer usage, for no arguments
// (long_usage_text), goes on with the drag-and-drop form.
inline constexpr std::string_view usage_lines =
    " usage: Marvek.exe [option] file1 file2\n options:     e = encode ,  d = decode\n";
std::string short_usage_text(Profile profile);
std::string long_usage_text();

// The explicit form's refusal of arguments it cannot run.
std::string explicit_refusal_text();

// The last text of a run of dropped files, before the wait for Enter.
std::string end_of_files_text();

// ---------------------------------------------------------------- faults

// An input of 2 GiB or more to compress: the format holds files below 2 GiB.
std::string too_large_line(std::string_view input);

// What became of the output of a conversion that failed.
enum class OutputFate {
    removed,          // it was removed
    incomplete,       // it stands, holding what was written
    left_as_it_was,   // it was never replaced (the conversion wrote elsewhere)
};

// A stream that restores to 4 GiB or more, which no file of the format
// does; reading or writing that failed.
std::string does_not_end_line(std::string_view input, std::string_view output, OutputFate fate);
std::string read_error_line(std::string_view input, std::string_view output, OutputFate fate);
std::string write_error_line(std::string_view input, std::string_view output, OutputFate fate);

// An input that delivered another count of bytes than its size said: the
// output's header was rewritten for the `bytes_read` it holds, or could not
// be, so that the output does not match it.
std::string changed_size_line(std::string_view input, std::string_view output, std::uint64_t bytes_read);
std::string changed_size_unmatched_line(std::string_view input, std::string_view output);

// marvek4k's header keeps the low 16 bits of the size: the line for a
// restored stream whose count has other low bits (cut, joined to another, or
// followed by other bytes), after its statistics; empty for any other
// conversion.  `expected` is the size the header announces (its low 16 bits
// are what counts).
std::string header_mismatch_text(Profile profile, Direction direction, std::string_view input,
                                 std::uint64_t produced, std::uint64_t expected);

// A dropped file whose companion is the file itself, or whose file or
// companion is where the console text goes.
std::string same_file_line(std::string_view input, std::string_view companion);
std::string console_output_line(std::string_view which, std::string_view input);

// A dropped path, or its companion, that is no ordinary file (a drop converts
// ordinary files only); a companion that cannot be created, and why.
std::string not_regular_line(std::string_view path);
std::string cannot_create_line(std::string_view path, std::string_view reason);

}  // namespace marvek
