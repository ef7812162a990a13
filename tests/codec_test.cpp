// The codec on memory: the format's known vectors for both profiles, round
// trips over inputs of the shapes that matter, and the decoder on cut
// streams and at its limit of 2^32 produced bytes.  On arbitrary bytes the decoder is held
// to the plain model by the differential test.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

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
// Round trips over generated inputs of both profiles.

struct RoundTripCase {
    const TestedProgram& program;
    Shape shape;
    std::size_t size;
};

std::vector<RoundTripCase> round_trip_cases() {
    std::vector<RoundTripCase> cases;
    for (const TestedProgram& program : programs) {
        const CodecProfile& p = program.profile;
        const std::size_t sizes[] = {1,
                                     2,
                                     3,
                                     p.max_match - 1,
                                     p.max_match,
                                     p.max_match + 1,
                                     p.start_position - 1,
                                     p.start_position,
                                     p.start_position + 1,
                                     p.ring_size,
                                     p.ring_size + 1,
                                     2 * p.ring_size + 7,
                                     70000};
        for (Shape shape : {Shape::fill_run, Shape::other_run, Shape::two_symbols, Shape::three_symbols,
                            Shape::text, Shape::tiles, Shape::random})
            for (std::size_t size : sizes) cases.push_back({program, shape, size});
    }
    return cases;
}

class RoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

// Counts the progress lines in an encoder's text and checks they climb.
void expect_progress_lines(const std::string& text, std::size_t size) {
    std::size_t lines = 0;
    long previous = 0;
    for (std::size_t at = text.find('\r'); at != std::string::npos; at = text.find('\r', at + 1)) {
        ASSERT_GE(at, 12u);
        const long shown = std::stol(text.substr(at - 12, 12));
        EXPECT_GT(shown, previous);
        previous = shown;
        ++lines;
    }
    EXPECT_GE(lines, 1u);
    EXPECT_LE(lines, size / 1024 + 1);
    EXPECT_LE(static_cast<std::size_t>(previous), size);
}

TEST_P(RoundTripTest, RestoresExactlyWhatWasCompressed) {
    const RoundTripCase& c = GetParam();
    const CodecProfile& p = c.program.profile;
    const Bytes input = make_input(c.shape, c.size, p.fill_byte, static_cast<std::uint32_t>(c.size));
    const Conversion encoded = encode_memory(p, input);
    const Conversion decoded = decode_memory(p, encoded.output);
    ASSERT_EQ(decoded.output, input);

    // Statistics: every byte counted, the header included in "Out".
    const std::string in_out = "In : " + std::to_string(c.size) + " bytes   Out: " +
                               std::to_string(encoded.output.size()) + " bytes\n";
    EXPECT_NE(encoded.text.find(in_out), std::string::npos) << encoded.text.substr(encoded.text.size() - 80);
    expect_progress_lines(encoded.text, c.size);
    // A flag byte per eight tokens, at most a byte per input byte, the header.
    EXPECT_LE(encoded.output.size(), 4 + c.size + (c.size + 7) / 8);
    EXPECT_NE(decoded.text.find("Out: " + std::to_string(c.size) + " bytes\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Shapes, RoundTripTest, ::testing::ValuesIn(round_trip_cases()), [](const auto& case_info) {
    return std::string(case_info.param.program.tag) + "_" + shape_name(case_info.param.shape) + "_" +
           std::to_string(case_info.param.size);
});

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
struct MadeUpPairs {
    std::uint64_t left;  // group bytes still to deliver
    Bytes tail;
    std::size_t header_at = 0;
    std::size_t tail_at = 0;
};

ssize_t read_made_up_pairs(void* cookie, char* buffer, std::size_t size) {
    auto& s = *static_cast<MadeUpPairs*>(cookie);
    std::size_t n = 0;
    static constexpr std::uint8_t header[4] = {0x00, 0x00, 0x00, 0x80};
    while (n < size && s.header_at < 4) buffer[n++] = static_cast<char>(header[s.header_at++]);
    for (; n < size && s.left > 0; ++n, --s.left) {
        const std::uint64_t in_group = (s.left - 1) % 17;
        buffer[n] = static_cast<char>(in_group == 16 ? 0x00 : in_group % 2 == 1 ? 0xF8 : 0x00);
    }
    while (n < size && s.left == 0 && s.tail_at < s.tail.size()) buffer[n++] = static_cast<char>(s.tail[s.tail_at++]);
    return static_cast<ssize_t>(n);
}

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
        MadeUpPairs state{c.groups * 17, from_hex(c.tail)};
        cookie_io_functions_t functions{read_made_up_pairs, nullptr, nullptr, nullptr};
        std::FILE* in = ::fopencookie(&state, "r", functions);
        std::FILE* out = std::tmpfile();
        reset_codec_storage<profile_2k>();
        DecodeResult result;
        const std::string text = capture_stdout([&] { result = decode_file<profile_2k>(in, out, 0); });
        std::fclose(in);
        EXPECT_NE(text.find("Out: " + std::to_string(c.produced) + " bytes\n"), std::string::npos) << c.what;
        EXPECT_EQ(result.produced, c.produced) << c.what;
        EXPECT_EQ(result.does_not_end, c.does_not_end) << c.what;
        // Stopped: the rest of the stream is not read.
        EXPECT_EQ(state.left > 0, c.groups > groups) << c.what;
        EXPECT_EQ(std::ftell(out), 0) << c.what;  // the header's size 0 caps the output
        std::fclose(out);
    }
}

}  // namespace
}  // namespace marvek::testing
