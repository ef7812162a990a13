// Helpers shared by the tests: the two programs and how a case picks one,
// running the codec on memory with the lines it makes the programs print,
// running the built programs, and making inputs of given shapes.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "codec/blocks.hpp"
#include "codec/profile.hpp"
#include "codec/report.hpp"
#include "codec/storage.hpp"
#include "codec/stream.hpp"

namespace marvek {
// The library's names of the profiles (marvek/marvek.hpp).  Its enumerators
// are named like the profiles themselves, so a file that needs them includes
// the library's header before any codec header.
enum class Profile;
}  // namespace marvek

namespace marvek::testing {

using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------------------
// The two programs.  Every case that runs for both takes them from here:
// suites of cases are parameterised over `programs`, and a case that holds a
// profile as a value reaches the codec built for it through with_profile.

struct TestedProgram {
    const char* name;             // "marvek2k": the program, and the case names of end-to-end suites
    const char* tag;              // "2k": how the names of the codec's cases tell the profiles apart
    const CodecProfile& profile;  // the codec the program is built with
    Profile library_profile;      // the library's name for the same codec
    const char* short_usage;      // the program's text for an argument it does not know
    const char* path_variable;    // names another build of the program in the environment
    const char* built_path;       // the program built beside the tests
};

extern const std::array<TestedProgram, 2> programs;

// The entry of `programs` built with `profile`.
const TestedProgram& program_of(const CodecProfile& profile);

// Parameterised cases are shown by their program's name, not by their bytes.
inline void PrintTo(const TestedProgram& program, std::ostream* out) { *out << program.name; }

// Calls `work.template operator()<P>()` with P the profile given at run time
// (profile_2k or profile_4k themselves, not a copy) and returns its result.
template <typename Work>
decltype(auto) with_profile(const CodecProfile& profile, Work&& work) {
    if (&profile == &profile_2k) return work.template operator()<profile_2k>();
    if (&profile == &profile_4k) return work.template operator()<profile_4k>();
    throw std::logic_error("with_profile: neither profile_2k nor profile_4k");
}

// ---------------------------------------------------------------------------
// The codec's blocks besides the programs': run-time sizes, of which the
// bytes never depend, only how often the streams are called.

// Blocks smaller than one token group (17 bytes): the decoder never holds a
// whole group and restores everything through its careful path.
inline constexpr BlockSizes tiny_blocks{5, 3, 7, 2};
// Blocks a little larger than a group: the decoder's fast path runs, and
// the groups near the end of every block are split at changing bytes.
inline constexpr BlockSizes small_blocks{19, 23, 29, 17};
// Blocks of exactly one largest group: each refill leaves the decoder's
// fast path just the bytes it needs, and a group of eight pairs fills the
// encoder's output block.
inline constexpr BlockSizes group_blocks{17, 17, 17, 17};

// Calls X(profile, blocks) for every pairing the tests run the codec on.
#define MARVEK_FOR_EACH_TEST_BUILD(X)                                                            \
    X(profile_2k, program_blocks) X(profile_4k, program_blocks) X(profile_2k, tiny_blocks)     \
    X(profile_4k, tiny_blocks) X(profile_2k, small_blocks) X(profile_4k, small_blocks)         \
    X(profile_2k, group_blocks) X(profile_4k, group_blocks)

// One workspace for each pairing, as a program's run holds one: zero at the
// start, carried from one conversion to the next, and put back to that
// state by reset_codec_storage so that a case does not depend on the ones
// before.
template <const CodecProfile& P, const BlockSizes& B = program_blocks>
Workspace<P>& workspace_of();
template <const CodecProfile& P, const BlockSizes& B = program_blocks>
void reset_codec_storage() {
    reset_workspace<P>(workspace_of<P, B>());
}

// One profile on one set of blocks, as a type: the parameter of typed suites
// that run on every pairing the codec is built for.
template <const CodecProfile& P, const BlockSizes& B = program_blocks>
struct CodecBuild {
    static constexpr const CodecProfile& profile = P;
    static constexpr const BlockSizes& blocks = B;
};

// The programs' fixed texts that both print alike.
inline const std::string long_usage =
    "\n usage: Marvek.exe [option] file1 file2\n options:     e = encode ,  d = decode\n\n"
    "or drag and drop your .bin or .lz file on the codec engine\n\npress enter";
inline const std::string refusal =
    "\n    arguments should be 'e or d' 'file1' 'file2' without quotes\nfile1 must exist\npress enter\n";
inline const std::string closing = " end of files \n\n press enter\n";

// ---------------------------------------------------------------------------
// The codec in this process.

// What one conversion wrote and printed, and what the codec reported: an
// encode fills `encoded`, a decode `decoded`.
struct Conversion {
    Bytes output;
    std::string text;  // the lines the program prints for it
    EncodeResult encoded;
    DecodeResult decoded;
};

// Runs the codec in this process on `input` in memory, on the given blocks.  The size
// handed to the encoder defaults to the input's length.  The codec's storage
// is not reset: call reset_codec_storage first for the state of a fresh
// process.
template <const CodecProfile& P, const BlockSizes& B = program_blocks>
Conversion encode_memory(const Bytes& input);
template <const CodecProfile& P, const BlockSizes& B = program_blocks>
Conversion encode_memory(const Bytes& input, std::uint32_t input_size);
// The decoder reads its input in place, as the library's calls on memory
// have it, or copied a block at a time, as from a file.
enum class Reading { in_place, copied };
template <const CodecProfile& P, const BlockSizes& B = program_blocks>
Conversion decode_memory(const Bytes& input, Reading reading = Reading::in_place);
// The decoder on any source, `input_size` the compressed size for the
// statistics.
template <const CodecProfile& P, const BlockSizes& B = program_blocks>
Conversion decode_from(ByteSource& input, std::uint32_t input_size);

// The same for a profile chosen at run time.  With Storage::fresh the
// codec's storage is first put back to its state at process start; with
// Storage::carried_over the conversion sees what the ones before left.
enum class Storage { fresh, carried_over };
Conversion encode_memory(const CodecProfile& profile, const Bytes& input, Storage storage = Storage::fresh);
Conversion encode_memory(const CodecProfile& profile, const Bytes& input, std::uint32_t input_size,
                         Storage storage = Storage::fresh);
Conversion decode_memory(const CodecProfile& profile, const Bytes& input, Storage storage = Storage::fresh);

// ---------------------------------------------------------------------------
// The built programs.

// A built program's run.
struct ProgramRun {
    int status = -1;    // the exit status, or 128 + the number of the signal that ended it
    std::string text;   // standard output
    std::string input_left;  // what the program left unread of RunSetup::standard_input
    bool timed_out = false;  // it did not end in time and was killed
};

// The path of the program built with the given profile: its path_variable
// (MARVEK_2K, MARVEK_4K) when set, else its built_path.
std::string program_path(const CodecProfile& profile);

// How a program's standard streams are set up for a run.
enum class Console {
    captured,     // standard input closed, standard output read into the text
    closed,       // standard input, output and error all closed
    reader_gone,  // standard input closed, standard output a pipe its reader closed
    file,         // standard input closed, standard output appended to RunSetup::console_file
    stalled,      // standard input closed, standard output a terminal that takes no more text
};

struct RunSetup {
    Console console = Console::captured;
    // The largest file the program may write (the process's file size limit,
    // with its signal in its default action); 0 for none.
    std::uint64_t file_size_limit = 0;
    // With Console::file: the file standard output is appended to (as the
    // shell's ">>" does), relative to the run's directory; created if missing.
    std::string console_file = {};
    // The umask the program starts with; -1 for the one of this process.
    int umask = -1;
    // Standard input: a pipe that holds these bytes and then ends; closed
    // when empty.
    std::optional<std::string> standard_input = {};
    // The most descriptors the program may have open; 0 for no limit.
    unsigned open_files = 0;
    // The user (and group of the same number) the program runs as, which
    // only root can choose; -1 for this process's own.
    int user = -1;
};

// Runs a program in `directory`, by default with standard input closed and
// standard output captured.  The program inherits no other descriptor.
ProgramRun run_program(const std::string& program, const std::vector<std::string>& arguments,
                       const std::filesystem::path& directory, const RunSetup& setup = {});

// A program started as run_program starts it, still running; it is killed
// if the object goes before finish.
class StartedProgram {
public:
    StartedProgram() = default;
    StartedProgram(StartedProgram&& other) noexcept;
    StartedProgram& operator=(StartedProgram&&) = delete;
    ~StartedProgram();
    int pid() const { return pid_; }
    // Waits for the program to end, reading its text, and kills it once it
    // has run for `limit` (timed_out is then set).
    ProgramRun finish(std::chrono::seconds limit = std::chrono::seconds(120));

private:
    friend StartedProgram start_program(const std::string&, const std::vector<std::string>&,
                                        const std::filesystem::path&, const RunSetup&);
    int pid_ = -1;
    int text_ = -1;      // the pipe of its standard output
    int input_ = -1;     // the pipe of its standard input
    int terminal_ = -1;  // the stalled terminal's other side
};

StartedProgram start_program(const std::string& program, const std::vector<std::string>& arguments,
                             const std::filesystem::path& directory, const RunSetup& setup = {});

// A fresh empty directory under the system's temporary folder, removed when
// the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

Bytes read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const Bytes& bytes);
void write_file(const std::filesystem::path& path, const std::string& bytes);
Bytes to_bytes(const std::string& text);
Bytes from_hex(const std::string& hex);  // "0C 00 00 80" or "0c000080"

// ---------------------------------------------------------------------------
// Inputs.

// Deterministic inputs of the shapes that exercise the codec.
enum class Shape { fill_run, other_run, two_symbols, three_symbols, text, tiles, random };
Bytes make_input(Shape shape, std::size_t size, std::uint8_t fill_byte, std::uint32_t seed);
const char* shape_name(Shape shape);

}  // namespace marvek::testing
