// Helpers shared by the tests: running the codec on memory, capturing what
// it prints, running the built programs, and making inputs of given shapes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "codec/profile.hpp"

namespace marvek::testing {

using Bytes = std::vector<std::uint8_t>;

// What one conversion wrote and printed.
struct Conversion {
    Bytes output;
    std::string text;  // everything printed to standard output
};

// Runs the codec in this process on `input`.  The size handed to the encoder
// defaults to the input's length.  The codec's storage is not reset: call
// reset_codec_storage first for the state of a fresh process.
template <const CodecProfile& P>
Conversion encode_memory(const Bytes& input);
template <const CodecProfile& P>
Conversion encode_memory(const Bytes& input, std::uint32_t input_size);
template <const CodecProfile& P>
Conversion decode_memory(const Bytes& input);

// A temporary file holding `bytes`, positioned at its start.
std::FILE* file_holding(const Bytes& bytes);
// Everything a file holds, from its start.
Bytes contents_of(std::FILE* file);

// Everything `work` prints to standard output while it runs.
std::string capture_stdout(const std::function<void()>& work);

// Runs `codec(in, out)`, `in` holding `input` from its start and `out` an
// empty temporary file, and returns what it wrote and printed.
template <typename Codec>
Conversion run_codec(const Bytes& input, Codec codec) {
    std::FILE* in = file_holding(input);
    std::FILE* out = std::tmpfile();
    Conversion result;
    result.text = capture_stdout([&] { codec(in, out); });
    result.output = contents_of(out);
    std::fclose(in);
    std::fclose(out);
    return result;
}

// The same for a profile chosen at run time.  With Storage::fresh the
// codec's storage is first put back to its state at process start; with
// Storage::carried_over the conversion sees what the ones before left.
enum class Storage { fresh, carried_over };
Conversion encode_memory(const CodecProfile& profile, const Bytes& input, Storage storage = Storage::fresh);
Conversion encode_memory(const CodecProfile& profile, const Bytes& input, std::uint32_t input_size,
                         Storage storage = Storage::fresh);
Conversion decode_memory(const CodecProfile& profile, const Bytes& input, Storage storage = Storage::fresh);

// A built program's run.
struct ProgramRun {
    int status = -1;
    std::string text;  // standard output
};

// The path of the program built with the given profile (MARVEK_2K / MARVEK_4K
// in the environment override the built ones).
std::string program_path(const CodecProfile& profile);

// How a program's standard streams are set up for a run.
enum class Console {
    captured,     // standard input closed, standard output read into the text
    closed,       // standard input, output and error all closed
    reader_gone,  // standard input closed, standard output a pipe its reader closed
};

struct RunSetup {
    Console console = Console::captured;
    // The largest file the program may write (the process's file size limit,
    // with its signal in its default action); 0 for none.
    std::uint64_t file_size_limit = 0;
};

// Runs a program in `directory`, by default with standard input closed and
// standard output captured.  The program inherits no other descriptor.
ProgramRun run_program(const std::string& program, const std::vector<std::string>& arguments,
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
Bytes to_bytes(const std::string& text);
Bytes from_hex(const std::string& hex);  // "0C 00 00 80" or "0c000080"

// Deterministic inputs of the shapes that exercise the codec.
enum class Shape { fill_run, other_run, two_symbols, three_symbols, text, tiles, random };
Bytes make_input(Shape shape, std::size_t size, std::uint8_t fill_byte, std::uint32_t seed);
const char* shape_name(Shape shape);

}  // namespace marvek::testing
