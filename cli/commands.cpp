#include "commands.hpp"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "files.hpp"
#include "platform.hpp"

namespace marvek {
namespace {

// Every text printed here comes from the library (marvek/texts.hpp).
void say(const std::string& text) { std::fputs(text.c_str(), stdout); }

// Shows everything printed so far, then reads one line; from a console this
// waits until Enter is pressed.  A closed standard input ends it at once.
void wait_for_enter() {
    std::fflush(stdout);
    read_one_input_line();
}

int end_with_wait(const std::string& text, int status) {
    say(text);
    wait_for_enter();
    return status;
}

// The size of an opened input as the conversion is handed it: empty for a
// pipe or a device, which has none, and for an ordinary file that reports
// 0 (as files of /proc do whatever they hold), which is read as a stream.
std::optional<std::uint64_t> input_size_of(const std::string& path, std::FILE* input) {
    if (!regular_file_identity(input)) return std::nullopt;
    const std::optional<std::uint64_t> size = query_file_size(path, input);
    return size == std::uint64_t{0} ? std::nullopt : size;
}

bool too_large(Direction direction, std::optional<std::uint64_t> size, const std::string& path) {
    if (direction != Direction::compress || size.value_or(0) <= largest_input) return false;
    say(too_large_line(path));
    return true;
}

// Runs one conversion on two open files, closes both, and reports what went
// wrong with it.  An output that cannot be trusted because reading or writing
// failed, or because the input proved too large or the stream endless, is
// not kept: a temporary file is removed, and the output's name keeps what it
// held; a device or a pipe is left as it is.  Returns false when the
// conversion failed.
bool convert(Session& run, Direction direction, std::FILE* input, std::FILE* output,
             std::optional<std::uint64_t> size, const std::string& input_path, const std::string& output_path) {
    const bool temporary = written_under_temporary_name(output);
    // The encoder stops reading at 2 GiB: an input that delivers that much
    // (a device, a file that grew) is too large whatever its size said.
    const FileConversion done = direction == Direction::compress ? encode_file(run, input, output, size)
                                                                 : decode_file(run, input, output, size);
    const bool read_error = done.read_error, read_too_much = done.read_too_much, endless = done.does_not_end;
    const bool size_changed = direction == Direction::compress && done.report.bytes_in != size.value_or(0);
    std::fclose(input);
    // Outputs of a changed input or a stream that ends early are kept: for a
    // growing file or a damaged archive they hold the only copy of what was
    // read.
    const bool keep = !(read_too_much || endless || read_error || done.write_error);
    // A full disk may only show when the last bytes are flushed.
    const bool kept = finish_writing(output, keep);
    const bool write_error = done.write_error || (keep && !kept);
    const bool removed = temporary && !kept;
    const std::string& in = input_path;
    const std::string& out = output_path;
    const OutputFate fate = removed ? OutputFate::removed : OutputFate::incomplete;
    // Too large and endless come first: whatever else went wrong, this input
    // cannot be converted.
    if (read_too_much)
        say(too_large_line(in));
    else if (endless)
        say(does_not_end_line(in, out, fate));
    else if (read_error)
        say(read_error_line(in, out, fate));
    else if (write_error)
        say(write_error_line(in, out, fate));
    // The header was written before the size was known for sure; where the
    // output could be rewritten it now says the bytes read, and the file
    // restores them.
    else if (size_changed && !done.header_rewritten)
        say(changed_size_unmatched_line(in, out));
    else if (size_changed && size)
        // The header is right, but the bytes may be a torn snapshot.
        say(changed_size_line(in, out, done.report.bytes_in));
    else if (done.report.ended_early)
        say(done.report.ends_early_text(input_path));
    // marvek4k's header keeps the low 16 bits of the size: a cut stream, or
    // one with more behind it, shows there.  (marvek2k's whole size caps
    // what it writes, so bytes past it are no fault.)
    else if (const std::string mismatch = header_mismatch_text(done.report.profile, direction, in,
                                                               done.report.produced, done.report.expected);
             !mismatch.empty())
        say(mismatch);
    else
        return true;
    return false;
}

// The outcome of one dropped path.
enum class DropOutcome { done, failed, refused };

DropOutcome convert_dropped(Session& run, const std::string& path) {
    const DroppedPath dropped = classify_dropped_path(path);
    if (dropped.kind == DropKind::bin_misplaced || dropped.kind == DropKind::lz_misplaced) {
        say(refused_drop_text(path, dropped));
        wait_for_enter();
        return DropOutcome::refused;
    }
    const Direction direction = dropped.kind == DropKind::encode ? Direction::compress : Direction::decompress;

    // A drop converts ordinary files only: a pipe or a device among the
    // dropped paths would have the program wait, or read without end.
    bool not_regular = false;
    std::FILE* input = open_for_reading(path, true, &not_regular);
    if (!input) {
        if (!not_regular) return DropOutcome::done;  // skipped without a message
        say(not_regular_line(path));
        return DropOutcome::failed;
    }
    // Creating the companion would replace the very file we are about to read.
    if (same_file(input, dropped.companion)) {
        std::fclose(input);
        say(same_file_line(path, dropped.companion));
        return DropOutcome::failed;
    }
    // The console text would be read as input, or written among the output.
    const bool input_is_console = is_console_output(input);
    if (input_is_console || is_console_output(dropped.companion)) {
        std::fclose(input);
        say(console_output_line(input_is_console ? path : dropped.companion, path));
        return DropOutcome::failed;
    }
    const std::optional<std::uint64_t> size = input_size_of(path, input);
    if (too_large(direction, size, path)) {
        std::fclose(input);
        return DropOutcome::failed;
    }
    const CreatedOutput output = create_for_writing(dropped.companion, input, true);
    if (!output.file) {
        std::fclose(input);
        say(output.not_regular ? not_regular_line(dropped.companion)
                               : cannot_create_line(dropped.companion, output.reason));
        return DropOutcome::failed;
    }
    say(converting_line(path, dropped.companion));
    return convert(run, direction, input, output.file, size, path, dropped.companion) ? DropOutcome::done
                                                                                      : DropOutcome::failed;
}

int run_explicit(Session& run, const std::string& option, const std::string& file1, const std::string& file2) {
    if (file1 == file2) return end_with_wait(explicit_refusal_text(), 1);
    if (option.find_first_of("DEde") == std::string::npos) return end_with_wait(explicit_refusal_text(), 1);
    // Nobody types a path as the option: this is a drop of files without
    // markers, and taking it as the explicit form would write the second
    // over the third.
    if (holds_path_separator(option)) return end_with_wait(explicit_refusal_text(), 1);
    std::FILE* input = open_for_reading(file1);
    if (!input) return end_with_wait(explicit_refusal_text(), 1);
    // file2 is compared with the file that was opened, not with file1's name:
    // a name such as /dev/fd/3 only leads to file1 once file1 is open.
    // Nor may either file be the one the console text goes to.
    if (same_file(input, file2) || is_console_output(input) || is_console_output(file2)) {
        std::fclose(input);
        return end_with_wait(explicit_refusal_text(), 1);
    }
    const Direction direction = (option[0] == 'e' || option[0] == 'E') ? Direction::compress : Direction::decompress;
    const std::optional<std::uint64_t> size = input_size_of(file1, input);
    if (too_large(direction, size, file1)) return 1;
    const CreatedOutput output = create_for_writing(file2, input);
    if (!output.file) return end_with_wait(explicit_refusal_text(), 1);
    return convert(run, direction, input, output.file, size, file1, file2) ? 0 : 1;
}

}  // namespace

int run_command_line(Profile profile, Session (*new_run)(), const std::vector<std::string>& arguments) {
    if (arguments.empty()) return end_with_wait(long_usage_text(), 1);
    // The run's conversions share one window, as the files of one drop do.
    Session run = new_run();
    bool any_failed = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (has_marker(argument)) {
            const DropOutcome outcome = convert_dropped(run, argument);
            if (outcome == DropOutcome::refused) return 1;
            any_failed = any_failed || outcome == DropOutcome::failed;
        } else if (i == 0 && arguments.size() == 3) {
            return run_explicit(run, arguments[0], arguments[1], arguments[2]);
        } else {
            return end_with_wait(short_usage_text(profile), 1);
        }
    }
    return end_with_wait(end_of_files_text(), any_failed ? 1 : 0);
}

}  // namespace marvek
