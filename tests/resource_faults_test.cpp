// Resource faults, end to end: outputs that cannot be created, a full disk
// and files that reach the size limit.  The built programs run in a
// temporary folder with standard input closed; each case checks the whole
// standard output, the exit status, and that no file that existed before
// was lost or changed.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace marvek::testing {
namespace {

namespace fs = std::filesystem;

// Text whose compression runs over several output buffers and prints many
// progress lines.
std::string long_text() {
    std::string s;
    for (int i = 0; s.size() < 200000; ++i) s += "line " + std::to_string(i * 7919 % 1000) + " of the sample text\n";
    return s;
}

// A file of the case: raw bytes, or raw bytes compressed by the program.
struct CaseFile {
    std::string name;
    std::string raw;
    bool compressed = false;
};

// One piece of the expected output: a literal text, or the lines that the
// conversion of `file` prints (as the explicit form prints them).
struct Piece {
    std::string text;
    std::string converted_file;  // non-empty: the conversion's lines
};

struct FaultCase {
    const char* name;
    std::vector<CaseFile> files;
    std::vector<std::string> folders;                              // each holds a file "keep"
    std::vector<std::pair<std::string, std::string>> links;        // name, target
    std::vector<std::string> arguments;
    std::vector<Piece> expected_out;
    int expected_status;
    std::vector<std::string> converted;  // companions that must hold a correct conversion
    std::uint64_t file_size_limit = 0;   // past it a write fails, as on a full disk
    std::vector<std::string> removed = {};  // files of the case that must be gone afterwards
};

std::vector<FaultCase> fault_cases() {
    const std::string text = long_text();
    return {
        {"dropped_bin_whose_companion_is_a_folder",
         {{"a.bin", "hello hello hello\n"}, {"b.bin", "xyz"}},
         {"a.lz"}, {},
         {"a.bin", "b.bin"},
         {{"cannot create a.lz: Is a directory\n**b.bin === > b.lz \n", ""}, {"", "b.bin"}, {closing, ""}},
         1, {"b.lz"}},
        {"dropped_lz_whose_companion_is_a_folder",
         {{"a.lz", "hello hello hello\n", true}, {"b.lz", text, true}},
         {"a.bin"}, {},
         {"a.lz", "b.lz"},
         {{"cannot create a.bin: Is a directory\n**b.lz === > b.bin \n", ""}, {"", "b.lz"}, {closing, ""}},
         1, {"b.bin"}},
        {"only_dropped_path_not_created",
         {{"a.bin", "abc"}},
         {"a.lz"}, {},
         {"a.bin"},
         {{"cannot create a.lz: Is a directory\n" + closing, ""}},
         1, {}},
        {"explicit_encode_into_a_folder",
         {{"a.bin", "hello"}},
         {"out"}, {},
         {"e", "a.bin", "out"},
         {{refusal, ""}},
         1, {}},
        {"explicit_decode_into_a_folder",
         {{"a.lz", "hello", true}},
         {"out"}, {},
         {"d", "a.lz", "out"},
         {{refusal, ""}},
         1, {}},
        // A drop converts ordinary files only: a companion that leads to a
        // device is not opened.
        {"dropped_bin_whose_companion_is_a_device",
         {{"a.bin", "xyz"}, {"b.bin", "abcabcabc"}},
         {}, {{"a.lz", "/dev/full"}},
         {"a.bin", "b.bin"},
         {{"a.lz is not a regular file, it is not converted\n**b.bin === > b.lz \n", ""}, {"", "b.bin"},
          {closing, ""}},
         1, {"b.lz"}},
        {"dropped_lz_whose_companion_is_a_device",
         {{"big.lz", text, true}, {"b.lz", "xyz", true}},
         {}, {{"big.bin", "/dev/full"}},
         {"big.lz", "b.lz"},
         {{"big.bin is not a regular file, it is not converted\n**b.lz === > b.bin \n", ""}, {"", "b.lz"},
          {closing, ""}},
         1, {"b.bin"}},
        {"explicit_long_encode_onto_a_full_disk",
         {{"big.bin", text}},
         {}, {{"big.lz", "/dev/full"}},
         {"e", "big.bin", "big.lz"},
         {{"", "big.bin"}, {"big.bin: write error, big.lz is incomplete\n", ""}},
         1, {}},
        {"explicit_decode_onto_a_full_disk",
         {{"big.lz", text, true}},
         {}, {{"big.bin", "/dev/full"}},
         {"d", "big.lz", "big.bin"},
         {{"", "big.lz"}, {"big.lz: write error, big.bin is incomplete\n", ""}},
         1, {}},
        // Ordinary files that cannot grow are not kept: nothing that looks
        // whole is left, and the same run cannot restore a.lz over a.bin.
        {"dropped_bin_and_its_companion_over_the_size_limit",
         {{"a.bin", text}},
         {}, {},
         {"a.bin", "a.lz"},
         {{"**a.bin === > a.lz \n", ""}, {"", "a.bin"}, {"a.bin: write error, a.lz removed\n", ""}, {closing, ""}},
         1, {}, 4096},
        {"dropped_lz_over_the_size_limit",
         {{"big.lz", text, true}, {"b.lz", "xyz", true}},
         {}, {},
         {"big.lz", "b.lz"},
         {{"**big.lz === > big.bin \n", ""}, {"", "big.lz"}, {"big.lz: write error, big.bin removed\n", ""},
          {"**b.lz === > b.bin \n", ""}, {"", "b.lz"}, {closing, ""}},
         1, {"b.bin"}, 4096},
        {"explicit_encode_over_the_size_limit_onto_an_existing_file",
         {{"a.bin", text}, {"old.lz", "old contents"}},
         {}, {},
         {"e", "a.bin", "old.lz"},
         {{"", "a.bin"}, {"a.bin: write error, old.lz removed\n", ""}},
         1, {}, 4096},
        {"explicit_encode_onto_a_full_disk",
         {{"a.bin", "xyz"}},
         {}, {{"full", "/dev/full"}},
         {"e", "a.bin", "full"},
         {{"", "a.bin"}, {"a.bin: write error, full is incomplete\n", ""}},
         1, {}},
    };
}

class ResourceFaults : public ::testing::TestWithParam<std::tuple<TestedProgram, FaultCase>> {};

TEST_P(ResourceFaults, EndsWithItsMessageAndLosesNothing) {
    const auto& [program, c] = GetParam();
    const std::string exe = program_path(program.profile);

    // Reference conversions, each in a folder of its own: the bytes a file
    // holds when compressed, and the lines its conversion prints.
    auto convert = [&](char option, const Bytes& input, std::string* lines) {
        TempDir scratch;
        write_file(scratch / "in", input);
        const ProgramRun r = run_program(exe, {std::string(1, option), "in", "out"}, scratch.path());
        EXPECT_EQ(r.status, 0) << r.text;
        if (lines) *lines = r.text;
        return read_file(scratch / "out");
    };

    TempDir folder;
    const fs::path& dir = folder.path();
    for (const auto& f : c.files)
        write_file(dir / f.name, f.compressed ? convert('e', to_bytes(f.raw), nullptr) : to_bytes(f.raw));
    for (const auto& d : c.folders) {
        fs::create_directory(dir / d);
        write_file(dir / d / "keep", "kept");
    }
    for (const auto& [name, target] : c.links) fs::create_symlink(target, dir / name);

    std::string expected;
    for (const auto& piece : c.expected_out) {
        if (piece.converted_file.empty()) {
            expected += piece.text;
            continue;
        }
        std::string lines;
        const bool decoding = piece.converted_file.ends_with(".lz");
        convert(decoding ? 'd' : 'e', read_file(dir / piece.converted_file), &lines);
        expected += lines;
    }

    const ProgramRun r = run_program(exe, c.arguments, dir, {.file_size_limit = c.file_size_limit});
    EXPECT_EQ(r.text, expected);
    EXPECT_EQ(r.status, c.expected_status);

    // Nothing that existed is lost: inputs intact, folders and links as they were.
    for (const auto& name : c.removed) EXPECT_FALSE(fs::exists(fs::symlink_status(dir / name))) << name;
    for (const auto& f : c.files) {
        if (std::find(c.removed.begin(), c.removed.end(), f.name) != c.removed.end()) continue;
        const Bytes bytes = read_file(dir / f.name);
        EXPECT_EQ(f.compressed ? convert('d', bytes, nullptr) : bytes, to_bytes(f.raw)) << f.name;
    }
    for (const auto& d : c.folders) {
        EXPECT_TRUE(fs::is_directory(dir / d)) << d;
        EXPECT_EQ(read_file(dir / d / "keep"), to_bytes("kept")) << d;
    }
    for (const auto& [name, target] : c.links) {
        ASSERT_TRUE(fs::is_symlink(dir / name)) << name;
        EXPECT_EQ(fs::read_symlink(dir / name), target) << name;
    }
    // Outputs that were made are correct conversions of their inputs.
    for (const auto& out : c.converted) {
        const bool restored = out.ends_with(".bin");
        const std::string source = out.substr(0, out.rfind('.')) + (restored ? ".lz" : ".bin");
        for (const auto& f : c.files) {
            if (f.name != source) continue;
            const Bytes bytes = read_file(dir / out);
            EXPECT_EQ(restored ? bytes : convert('d', bytes, nullptr), to_bytes(f.raw)) << out;
        }
    }
    // Exactly the expected files are there: nothing created for a skipped path.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++entries;
    EXPECT_EQ(entries, c.files.size() + c.folders.size() + c.links.size() + c.converted.size() - c.removed.size());
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, ResourceFaults,
                         ::testing::Combine(::testing::ValuesIn(programs), ::testing::ValuesIn(fault_cases())),
                         [](const ::testing::TestParamInfo<ResourceFaults::ParamType>& param) {
                             return std::string(std::get<0>(param.param).name) + "_" + std::get<1>(param.param).name;
                         });

}  // namespace
}  // namespace marvek::testing
