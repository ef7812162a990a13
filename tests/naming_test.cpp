// The drag-and-drop form's marker rules and companion names.
#include <gtest/gtest.h>

#include <string>

#include "marvek/naming.hpp"

namespace marvek {
namespace {

// Runs a table of paths through the marker check, classification and message functions, and
// compares each result with the table. An accepted path must yield its companion name, an empty
// refusal line and the exact conversion line. A misplaced marker must yield the rest of the path
// and the exact refusal text. A separate test pins down what counts as a marker at all.
struct NamingCase {
    const char* path;
    DropKind kind;
    // For encode and decode, the companion path; otherwise the path from its leftmost marker on,
    // so "x.bin.lz" gives ".bin.lz" and "a.bin/x.bin" gives ".bin/x.bin".
    const char* companion_or_rest;
};

class NamingTest : public ::testing::TestWithParam<NamingCase> {};

TEST_P(NamingTest, FollowsTheMarkerRules) {
    const NamingCase& c = GetParam();
    ASSERT_TRUE(has_marker(c.path));
    const DroppedPath d = classify_dropped_path(c.path);
    EXPECT_EQ(d.kind, c.kind);
    if (c.kind == DropKind::encode || c.kind == DropKind::decode) {
        EXPECT_EQ(d.companion, c.companion_or_rest);
        EXPECT_EQ(refusal_line(c.path, d), "");
        EXPECT_EQ(converting_line(c.path, d.companion), std::string("**") + c.path + " === > " + d.companion + " \n");
    } else {
        EXPECT_EQ(d.rest, c.companion_or_rest);
        const char* said = c.kind == DropKind::bin_misplaced ? ".bin(uncompressed)" : ".lz(compressed)";
        EXPECT_EQ(refusal_line(c.path, d),
                  std::string(c.path) + " has " + said + " extension in it's name: " + c.companion_or_rest + " \n");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, NamingTest,
    ::testing::Values(NamingCase{"data.bin", DropKind::encode, "data.lz"},
                      NamingCase{"data.lz", DropKind::decode, "data.bin"},
                      NamingCase{".bin", DropKind::encode, ".lz"},
                      NamingCase{".lz", DropKind::decode, ".bin"},
                      NamingCase{"dir/sub/data.bin", DropKind::encode, "dir/sub/data.lz"},
                      NamingCase{"x.bin.bin", DropKind::bin_misplaced, ".bin.bin"},
                      NamingCase{"a.bin/x.bin", DropKind::bin_misplaced, ".bin/x.bin"},
                      NamingCase{"x.binary", DropKind::bin_misplaced, ".binary"},
                      NamingCase{"x.bin.lz", DropKind::bin_misplaced, ".bin.lz"},
                      NamingCase{"x.lzx", DropKind::lz_misplaced, ".lzx"},
                      NamingCase{"x.lz.bin", DropKind::lz_misplaced, ".lz.bin"},
                      NamingCase{"a.lz/x.lz", DropKind::lz_misplaced, ".lz/x.lz"},
                      NamingCase{"x.lz.lz", DropKind::lz_misplaced, ".lz.lz"}),
    // Each case is named by its path, "." written as "_" and "/" as "_in_":
    // x_bin_lz, a_bin_in_x_bin.
    [](const auto& case_info) {
        // Test names may hold only letters, digits and underscores, and must be unique within the
        // suite, so a new path must not map to a name already taken.
        std::string name;
        for (const char* at = case_info.param.path; *at != '\0'; ++at) {
            if (*at == '/')
                name += "_in_";
            else
                name += *at == '.' ? '_' : *at;
        }
        return name;
    });

// A marker counts anywhere in the path, so "a.binder" has one although classification would not
// accept it for conversion.
TEST(Markers, AreCaseSensitiveSubstrings) {
    EXPECT_FALSE(has_marker("DATA.BIN"));
    EXPECT_FALSE(has_marker("data.LZ"));
    EXPECT_FALSE(has_marker("e"));
    EXPECT_FALSE(has_marker(""));
    EXPECT_TRUE(has_marker("a.binder"));
    EXPECT_TRUE(has_marker("x.lzma"));
}

}  // namespace
}  // namespace marvek
