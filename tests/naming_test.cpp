// The drag-and-drop form's marker rules, companion names and lines.
#include <gtest/gtest.h>

#include <string>

#include "marvek/naming.hpp"
#include "marvek/texts.hpp"

namespace marvek {
namespace {

// One row of the table: a path, the kind it must be classified as, and the texts that follow from
// that kind.
struct NamingCase {
    const char* path;
    DropKind kind;
    // The kind decides the meaning: for encode and decode it is the companion path, for the
    // misplaced kinds the tail of the path from its first marker on, so "a.bin/x.bin" has
    // ".bin/x.bin".
    const char* companion_or_rest;
    // The line the programs print for it: the converting line, or the refusal.
    const char* line;
};

class NamingTest : public ::testing::TestWithParam<NamingCase> {};

TEST_P(NamingTest, FollowsTheMarkerRules) {
    const NamingCase& c = GetParam();
    // An assertion rather than an expectation: a row whose path has no marker ends here, before it
    // is classified.
    ASSERT_TRUE(has_marker(c.path));
    const DroppedPath d = classify_dropped_path(c.path);
    EXPECT_EQ(d.kind, c.kind);
    if (c.kind == DropKind::encode || c.kind == DropKind::decode) {
        EXPECT_EQ(d.companion, c.companion_or_rest);
        // A path that can be converted must yield an empty refusal, so the two outcomes stay
        // exclusive.
        EXPECT_EQ(refusal_line(c.path, d), "");
        // The line is built from the companion just computed, not from the row's, so a wrong
        // companion fails here as well.
        EXPECT_EQ(converting_line(c.path, d.companion), c.line);
    } else {
        EXPECT_EQ(d.rest, c.companion_or_rest);
        EXPECT_EQ(refusal_line(c.path, d), c.line);
    }
}

// In the refused rows the first marker that doesn't end the path names the kind: x.bin.lz is
// bin_misplaced, x.lz.bin is lz_misplaced. Markers in directory names count too, and an empty stem
// is accepted.
INSTANTIATE_TEST_SUITE_P(
    Paths, NamingTest,
    ::testing::Values(NamingCase{"data.bin", DropKind::encode, "data.lz",
                                 "**data.bin === > data.lz \n"},
                      NamingCase{"data.lz", DropKind::decode, "data.bin",
                                 "**data.lz === > data.bin \n"},
                      NamingCase{".bin", DropKind::encode, ".lz",
                                 "**.bin === > .lz \n"},
                      NamingCase{".lz", DropKind::decode, ".bin",
                                 "**.lz === > .bin \n"},
                      NamingCase{"dir/sub/data.bin", DropKind::encode, "dir/sub/data.lz",
                                 "**dir/sub/data.bin === > dir/sub/data.lz \n"},
                      NamingCase{"x.bin.bin", DropKind::bin_misplaced, ".bin.bin",
                                 "x.bin.bin has .bin(uncompressed) extension in it's name: .bin.bin \n"},
                      NamingCase{"a.bin/x.bin", DropKind::bin_misplaced, ".bin/x.bin",
                                 "a.bin/x.bin has .bin(uncompressed) extension in it's name: .bin/x.bin \n"},
                      NamingCase{"x.binary", DropKind::bin_misplaced, ".binary",
                                 "x.binary has .bin(uncompressed) extension in it's name: .binary \n"},
                      NamingCase{"x.bin.lz", DropKind::bin_misplaced, ".bin.lz",
                                 "x.bin.lz has .bin(uncompressed) extension in it's name: .bin.lz \n"},
                      NamingCase{"x.lzx", DropKind::lz_misplaced, ".lzx",
                                 "x.lzx has .lz(compressed) extension in it's name: .lzx \n"},
                      NamingCase{"x.lz.bin", DropKind::lz_misplaced, ".lz.bin",
                                 "x.lz.bin has .lz(compressed) extension in it's name: .lz.bin \n"},
                      NamingCase{"a.lz/x.lz", DropKind::lz_misplaced, ".lz/x.lz",
                                 "a.lz/x.lz has .lz(compressed) extension in it's name: .lz/x.lz \n"},
                      NamingCase{"x.lz.lz", DropKind::lz_misplaced, ".lz.lz",
                                 "x.lz.lz has .lz(compressed) extension in it's name: .lz.lz \n"}),
    // Each case is named by its path, "." written as "_" and "/" as "_in_":
    // x_bin_lz, a_bin_in_x_bin.
    [](const auto& case_info) {
        // GoogleTest takes only letters, digits and underscores here, and the names must be unique
        // within the suite. A new path with another character, such as a space or a hyphen, needs
        // its own mapping.
        std::string name;
        for (const char* at = case_info.param.path; *at != '\0'; ++at) {
            if (*at == '/')
                name += "_in_";
            else
                name += *at == '.' ? '_' : *at;
        }
        return name;
    });

TEST(Markers, AreCaseSensitiveSubstrings) {
    EXPECT_FALSE(has_marker("DATA.BIN"));
    EXPECT_FALSE(has_marker("data.LZ"));
    EXPECT_FALSE(has_marker("e"));
    EXPECT_FALSE(has_marker(""));
    // A marker counts wherever it occurs, even with letters after it: ".bin" is found inside
    // ".binder", and ".lz" inside ".lzma".
    EXPECT_TRUE(has_marker("a.binder"));
    EXPECT_TRUE(has_marker("x.lzma"));
}

}  // namespace
}  // namespace marvek
