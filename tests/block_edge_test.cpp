// Streams that end one or two bytes past the decoder's first 64 KiB input
// block, so that its last read brings fewer bytes than a token group.  The
// decoder once decoded a whole group from such a short block and ran past
// its buffer.  Each case restores exactly, in this process and through the
// built program, also when one run compresses the file and then restores it
// over the original.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "codec/profile.hpp"
#include "reference_codec.hpp"
#include "test_support.hpp"

namespace marvek::testing {
namespace {

struct EdgeStream {
    const char* name;
    const CodecProfile& profile;
    Bytes input;
    std::size_t compressed_size;
    std::string restore_text;  // the decoder's lines
};

// The numbers 1 to `last`, one a line.
Bytes numbers_up_to(int last) {
    std::string text;
    for (int i = 1; i <= last; ++i) text += std::to_string(i) + "\n";
    return to_bytes(text);
}

Bytes xy_then_run_of_a(std::size_t run) {
    Bytes data = to_bytes("xy");
    data.insert(data.end(), run, 'a');
    return data;
}

const EdgeStream edge_streams[] = {
    {"numbers_2k", profile_2k, numbers_up_to(20272), 65538,
     "header read: BEAF0180 \nIn : 65538 bytes    Out: 110526 bytes\nDecompressed Ratio:  168.64% \n\n"},
    {"run_after_xy_4k", profile_4k, xy_then_run_of_a(555051), 65537,
     "header read: 2D78FFFF \nIn : 65537 bytes    Out: 555053 bytes\nDecompressed Ratio:  846.93% \n\n"},
};

void PrintTo(const EdgeStream& c, std::ostream* out) { *out << c.name; }

class BlockEdgeStream : public ::testing::TestWithParam<EdgeStream> {
protected:
    const EdgeStream& c = GetParam();
    const CodecProfile& profile = c.profile;
};

TEST_P(BlockEdgeStream, RestoresInMemory) {
    const Conversion encoded = encode_memory(profile, c.input);
    ASSERT_EQ(encoded.output.size(), c.compressed_size);
    const Bytes model_stream = with_profile(profile, [&]<const CodecProfile& P>() {
        return reference::ReferenceCodec<P>().encode(c.input, static_cast<std::uint32_t>(c.input.size())).bytes;
    });
    EXPECT_EQ(encoded.output, model_stream);
    const Conversion restored = decode_memory(profile, encoded.output);
    EXPECT_EQ(restored.output, c.input);
    EXPECT_EQ(restored.text, c.restore_text);
}

TEST_P(BlockEdgeStream, RestoresThroughTheProgram) {
    const TempDir dir;
    const std::string program = program_path(profile);
    write_file(dir / "data.bin", c.input);

    // Compressed, then restored over the original, in one run.
    const ProgramRun both = run_program(program, {"data.bin", "data.lz"}, dir.path());
    EXPECT_EQ(both.status, 0);
    EXPECT_NE(both.text.find(c.restore_text), std::string::npos) << both.text;
    EXPECT_EQ(std::filesystem::file_size(dir / "data.lz"), c.compressed_size);
    EXPECT_EQ(read_file(dir / "data.bin"), c.input);

    // Restored alone, the original gone.
    std::filesystem::remove(dir / "data.bin");
    const ProgramRun restore = run_program(program, {"data.lz"}, dir.path());
    EXPECT_EQ(restore.status, 0);
    EXPECT_NE(restore.text.find(c.restore_text), std::string::npos) << restore.text;
    EXPECT_EQ(read_file(dir / "data.bin"), c.input);
}

INSTANTIATE_TEST_SUITE_P(JustPastTheFirstBlock, BlockEdgeStream, ::testing::ValuesIn(edge_streams),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

}  // namespace
}  // namespace marvek::testing
