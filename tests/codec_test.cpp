// The codec on memory: the format's known vectors for both profiles, runs of
// conversions, and the decoder on cut streams and at its limit of 2^32
// produced bytes.  On generated inputs and arbitrary bytes the codec is held
// to the plain model by the differential test.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "codec/decoder.hpp"
#include "codec/encoder.hpp"
#include "codec/storage.hpp"
#include "test_support.hpp"

namespace marvek::testing {
namespace {

// ---------------------------------------------------------------------------
// Encoder vectors: input, compressed bytes, and the full console text.

struct EncodeVector {
    const char* name;
    const CodecProfile& profile;
    Bytes input;
    const char* compressed;
    std::string text;
};

std::vector<EncodeVector> encode_vectors() {
    return {
        {"empty_2k", profile_2k, {}, "00 00 00 80", "header write: 80\n"},
        {"empty_4k", profile_4k, {}, "00 00 FF FF", "header write: FFFF\n"},
        {"one_byte_2k", profile_2k, to_bytes("A"), "01 00 00 80 01 41",
         "header write: 1000080\n           1\rIn : 1 bytes   Out: 6 bytes\nCompression Ratio: 600.00%\n\n"},
        {"one_byte_4k", profile_4k, to_bytes("A"), "01 00 FF FF 01 41",
         "header write: 100FFFF\n           1\rIn : 1 bytes   Out: 6 bytes\nCompression Ratio: 600.00%\n\n"},
        {"abc_times_four_2k", profile_2k, to_bytes("ABCABCABCABC"), "0C 00 00 80 07 41 42 43 37 FD",
         "header write: C000080\n          12\rIn : 12 bytes   Out: 10 bytes\nCompression Ratio: 83.33%\n\n"},
        {"abc_times_four_4k", profile_4k, to_bytes("ABCABCABCABC"), "0C 00 FF FF 07 41 42 43 6F FD",
         "header write: C00FFFF\n          12\rIn : 12 bytes   Out: 10 bytes\nCompression Ratio: 83.33%\n\n"},
        {"pair_into_fill_2k", profile_2k, from_hex("FF FF FF FF FF 78 79 7A"),
         "08 00 00 80 0E 17 FF 78 79 7A",
         "header write: 8000080\n           8\rIn : 8 bytes   Out: 10 bytes\nCompression Ratio: 125.00%\n\n"},
        {"forty_zeros_2k", profile_2k, Bytes(40, 0), "28 00 00 80 01 00 FF FF 17 FE",
         "header write: 28000080\n          35\rIn : 40 bytes   Out: 10 bytes\nCompression Ratio: 25.00%\n\n"},
        {"space_and_word_4k", profile_4k, to_bytes("abc abc"), "07 00 FF FF 07 61 62 63 1F FC",
         "header write: 700FFFF\n           7\rIn : 7 bytes   Out: 10 bytes\nCompression Ratio: 142.86%\n\n"},
        {"run_35_2k", profile_2k, Bytes(35, 0x61), "23 00 00 80 01 61 FF FF",
         "header write: 23000080\n          35\rIn : 35 bytes   Out: 8 bytes\nCompression Ratio: 22.86%\n\n"},
        {"run_19_4k", profile_4k, Bytes(19, 0x61), "13 00 FF FF 01 61 FF FF",
         "header write: 1300FFFF\n          19\rIn : 19 bytes   Out: 8 bytes\nCompression Ratio: 42.11%\n\n"},
        // Runs of the fill byte start with a pair into the fill region.
        {"fill_run_4k", profile_4k, to_bytes("     "), "05 00 FF FF 00 2F FF",
         "header write: 500FFFF\n           5\rIn : 5 bytes   Out: 7 bytes\nCompression Ratio: 140.00%\n\n"},
        // Exactly eight literals: the last group is written when full and
        // nothing is left for the final write.
        {"eight_literals_2k", profile_2k, to_bytes("abcdefgh"), "08 00 00 80 FF 61 62 63 64 65 66 67 68",
         "header write: 8000080\n           8\rIn : 8 bytes   Out: 13 bytes\nCompression Ratio: 162.50%\n\n"},
        // Nine literals: a second group of one token.
        {"nine_literals_4k", profile_4k, to_bytes("abcdefghi"),
         "09 00 FF FF FF 61 62 63 64 65 66 67 68 01 69",
         "header write: 900FFFF\n           9\rIn : 9 bytes   Out: 15 bytes\nCompression Ratio: 166.67%\n\n"},
        // The remainder of a run shorter than 3 goes out as literals.
        {"run_36_2k", profile_2k, Bytes(36, 0x61), "24 00 00 80 05 61 FF FF 61",
         "header write: 24000080\n          35\rIn : 36 bytes   Out: 9 bytes\nCompression Ratio: 25.00%\n\n"},
    };
}

class EncodeVectorTest : public ::testing::TestWithParam<EncodeVector> {};

TEST_P(EncodeVectorTest, WritesTheFormatsBytesAndText) {
    const EncodeVector& v = GetParam();
    const Conversion c = encode_memory(v.profile, v.input);
    EXPECT_EQ(c.output, from_hex(v.compressed));
    EXPECT_EQ(c.text, v.text);
    // And the stream restores the input.
    EXPECT_EQ(decode_memory(v.profile, c.output).output, v.input);
}

INSTANTIATE_TEST_SUITE_P(Vectors, EncodeVectorTest, ::testing::ValuesIn(encode_vectors()),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

// ---------------------------------------------------------------------------
// Decoder vectors: stream, restored bytes, full console text.

struct DecodeVector {
    const char* name;
    const CodecProfile& profile;
    const char* stream;
    Bytes restored;
    std::string text;
};

std::string decode_stats(unsigned in, unsigned out, const char* ratio) {
    return "In : " + std::to_string(in) + " bytes    Out: " + std::to_string(out) + " bytes\nDecompressed Ratio:  " +
           ratio + "% \n\n";
}

std::vector<DecodeVector> decode_vectors() {
    return {
        {"empty_2k", profile_2k, "", {}, "header read: FFFFFFFF \n" + decode_stats(0, 0, "0.00")},
        {"empty_4k", profile_4k, "", {}, "header read: FFFFFFFF \n" + decode_stats(0, 0, "0.00")},
        {"header_only_2k", profile_2k, "00 00 00 80", {}, "header read: 80 \n" + decode_stats(4, 0, "0.00")},
        {"header_only_4k", profile_4k, "00 00 FF FF", {}, "header read: FFFF \n" + decode_stats(4, 0, "0.00")},
        // The flagged header caps the output; "Out" still counts every byte.
        {"capped_2k", profile_2k, "05 00 00 80 FF 61 62 63 64 65 66 67 68", to_bytes("abcde"),
         "header read: 5000080 \n" + decode_stats(13, 8, "61.54")},
        {"flag_clear_2k", profile_2k, "05 00 00 00 FF 61 62 63 64 65 66 67 68", to_bytes("abcdefgh"),
         "Marvek compressed flag not set:\nheader read: 5000000 \n" + decode_stats(13, 8, "61.54")},
        {"flag_clear_4k", profile_4k, "05 00 00 00 FF 61 62 63 64 65 66 67 68", to_bytes("abcdefgh"),
         "Marvek compressed flag not set:header read: 5000000 \n" + decode_stats(13, 8, "61.54")},
        // The short header caps nothing in practice.
        {"short_header_caps_nothing_4k", profile_4k, "01 00 FF FF 03 61 62", to_bytes("ab"),
         "header read: 100FFFF \n" + decode_stats(7, 2, "28.57")},
        {"display_2k", profile_2k, "0D 00 00 80", {}, "header read: D000080 \n" + decode_stats(4, 0, "0.00")},
        {"display_4k", profile_4k, "0D 00 FF FF", {}, "header read: D00FFFF \n" + decode_stats(4, 0, "0.00")},
        {"repeat_previous_2k", profile_2k, "00 00 00 00 01 58 27 FF", Bytes(8, 'X'),
         "Marvek compressed flag not set:\nheader read: 0 \n" + decode_stats(8, 8, "100.00")},
        {"pair_into_fill_2k", profile_2k, "05 00 00 80 00 17 FF", Bytes(5, 0xFF),
         "header read: 5000080 \n" + decode_stats(7, 5, "71.43")},
        {"pair_into_fill_4k", profile_4k, "05 00 FF FF 00 2F FF", to_bytes("     "),
         "header read: 500FFFF \n" + decode_stats(7, 5, "71.43")},
        {"space_and_word_4k", profile_4k, "07 00 FF FF 07 61 62 63 1F FC", to_bytes("abc abc"),
         "header read: 700FFFF \n" + decode_stats(10, 7, "70.00")},
        // A pair cut after its first byte produces nothing.
        {"pair_cut_4k", profile_4k, "07 00 FF FF 01 61 1F", to_bytes("a"),
         "header read: 700FFFF \n" + decode_stats(7, 1, "14.29")},
        // A missing fourth header byte counts as FF.
        {"three_byte_file_2k", profile_2k, "01 02 03", {}, "header read: 10203FF \n" + decode_stats(3, 0, "0.00")},
        // A flag byte that ends the file ends decoding.
        {"lone_flag_2k", profile_2k, "01 00 00 80 01 61 FF", to_bytes("a"),
         "header read: 1000080 \n" + decode_stats(7, 1, "14.29")},
    };
}

class DecodeVectorTest : public ::testing::TestWithParam<DecodeVector> {};

TEST_P(DecodeVectorTest, RestoresTheBytesAndPrintsTheLines) {
    const DecodeVector& v = GetParam();
    const Conversion c = decode_memory(v.profile, from_hex(v.stream));
    EXPECT_EQ(c.output, v.restored);
    EXPECT_EQ(c.text, v.text);
}

INSTANTIATE_TEST_SUITE_P(Vectors, DecodeVectorTest, ::testing::ValuesIn(decode_vectors()),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

// ---------------------------------------------------------------------------
// Runs of conversions and the size header.

// Several conversions in one run share the window: what one leaves behind
// may steer the next one's choices among equal matches, never its content.
TEST(RunOfConversions, LaterFilesRestoreAfterEarlierOnes) {
    for (const TestedProgram& program : programs) {
        SCOPED_TRACE(program.name);
        const CodecProfile& p = program.profile;
        const Bytes inputs[] = {make_input(Shape::random, 9000, p.fill_byte, 1),
                                make_input(Shape::three_symbols, 5, p.fill_byte, 2),
                                make_input(Shape::text, p.max_match - 2, p.fill_byte, 3),
                                make_input(Shape::two_symbols, 3000, p.fill_byte, 4),
                                make_input(Shape::two_symbols, 11, p.fill_byte, 5)};
        bool first = true;
        for (const Bytes& input : inputs) {
            const Conversion encoded = encode_memory(p, input, first ? Storage::fresh : Storage::carried_over);
            first = false;
            EXPECT_EQ(decode_memory(p, encoded.output, Storage::carried_over).output, input);
        }
    }
}

// The header says the size the caller queried, not the bytes read.
TEST(SizeHeader, IsBuiltFromTheQueriedSize) {
    const Bytes input = to_bytes("abc");
    EXPECT_EQ(encode_memory(profile_2k, input, 0x12345).output.size(), 8u);
    const Bytes two = encode_memory(profile_2k, input, 0x12345678).output;
    EXPECT_EQ(Bytes(two.begin(), two.begin() + 4), from_hex("78 56 34 92"));
    const Bytes four = encode_memory(profile_4k, input, 0x12345678).output;
    EXPECT_EQ(Bytes(four.begin(), four.begin() + 4), from_hex("78 56 FF FF"));
}

// ---------------------------------------------------------------------------
// The decoder on damaged streams.

// Damaging a valid stream anywhere gives a prefix of the original (cutting)
// or some output, never a fault; the cut form must restore a prefix.
TEST(DecoderOnDamagedStreams, CutStreamsRestoreAPrefix) {
    for (const TestedProgram& program : programs) {
        const CodecProfile& p = program.profile;
        const Bytes input = make_input(Shape::text, 3000, p.fill_byte, 11);
        const Bytes stream = encode_memory(p, input).output;
        for (std::size_t cut = 0; cut < stream.size(); cut += 37) {
            const Bytes cut_stream(stream.begin(), stream.begin() + static_cast<long>(cut));
            const Bytes restored = decode_memory(p, cut_stream).output;
            ASSERT_LE(restored.size(), input.size());
            EXPECT_TRUE(std::equal(restored.begin(), restored.end(), input.begin()))
                << program.name << " cut at " << cut;
        }
    }
}

}  // namespace
}  // namespace marvek::testing

namespace marvek::testing {
namespace {

// A marvek2k stream made up while it is read, so that the tokens produce
// 2^32 bytes and more without a file that large: header 00 00 00 80 (size
// 0), `groups` groups of eight pairs F8 00 (length 34, offset 0), then the
// bytes of `tail`.
class MadeUpPairs final : public ByteSource {
public:
    MadeUpPairs(std::uint64_t groups, Bytes tail) : left_(groups * 17), tail_(std::move(tail)) {}

    std::size_t read(std::uint8_t* into, std::size_t most) override {
        static constexpr std::uint8_t header[4] = {0x00, 0x00, 0x00, 0x80};
        std::size_t n = 0;
        while (n < most && header_at_ < 4) into[n++] = header[header_at_++];
        for (; n < most && left_ > 0; ++n, --left_) {
            const std::uint64_t in_group = (left_ - 1) % 17;
            into[n] = in_group == 16 ? 0x00 : in_group % 2 == 1 ? 0xF8 : 0x00;
        }
        while (n < most && left_ == 0 && tail_at_ < tail_.size()) into[n++] = tail_[tail_at_++];
        return n;
    }
    bool failed() const override { return false; }
    // Group bytes not yet delivered.
    std::uint64_t left() const { return left_; }

private:
    std::uint64_t left_;
    Bytes tail_;
    std::size_t header_at_ = 0;
    std::size_t tail_at_ = 0;
};

// No file of the format restores to 2^32 bytes: a stream that produces that
// many does not end, and the decoder stops there, with its count exact.
TEST(DecoderCount, StopsAt4GiB) {
#ifdef MARVEK_SANITIZED
    GTEST_SKIP() << "too slow under the sanitizers";
#endif
    constexpr std::uint64_t limit = std::uint64_t{1} << 32;
    constexpr std::uint64_t groups = limit / 272;  // 272 bytes each, 256 short of 2^32
    struct Case {
        const char* what;
        std::uint64_t groups;
        const char* tail;  // a last group
        std::uint64_t produced;
        bool does_not_end;
    };
    const Case cases[] = {
        // Seven pairs of 34 and one of 17, or of 18.
        {"one byte short", groups, "00 F8 00 F8 00 F8 00 F8 00 F8 00 F8 00 F8 00 77 00", limit - 1, false},
        {"exactly 2^32", groups, "00 F8 00 F8 00 F8 00 F8 00 F8 00 F8 00 F8 00 7F 00", limit, true},
        {"far past it", groups + 100000, "", limit, true},
    };
    for (const Case& c : cases) {
        MadeUpPairs stream(c.groups, from_hex(c.tail));
        reset_codec_storage<profile_2k>();
        const Conversion done = decode_from<profile_2k>(stream, 0);
        EXPECT_NE(done.text.find("Out: " + std::to_string(c.produced) + " bytes\n"), std::string::npos) << c.what;
        EXPECT_EQ(done.decoded.produced, c.produced) << c.what;
        EXPECT_EQ(done.decoded.does_not_end, c.does_not_end) << c.what;
        // Stopped: the rest of the stream is not read.
        EXPECT_EQ(stream.left() > 0, c.groups > groups) << c.what;
        EXPECT_TRUE(done.output.empty()) << c.what;  // the header's size 0 caps the output
    }
}

}  // namespace
}  // namespace marvek::testing
