// scan() on images the tests make themselves: the programs' streams of many
// sizes at random offsets in random bytes and in text, back to back, after
// padding, cut by the end of the image; a stream of the smallest parse,
// which only `any` lists; and bytes that hold no stream.
#include <gtest/gtest.h>

#include "marvek/marvek.hpp"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace marvek::testing {
namespace {

struct Planted {
    std::uint64_t offset;
    std::uint64_t length;
    Profile profile;
    std::uint64_t restored;
};

// An image being built: filler between streams, and what was put where.
struct Image {
    Bytes bytes;
    std::vector<Planted> planted;

    void put(const Bytes& data, Profile profile) {
        const Bytes stream = compress(data, profile);
        planted.push_back({bytes.size(), stream.size(), profile, data.size()});
        bytes.insert(bytes.end(), stream.begin(), stream.end());
    }
    void fill(const Bytes& filler) { bytes.insert(bytes.end(), filler.begin(), filler.end()); }
};

std::vector<Planted> encoders_in(const std::vector<FoundStream>& found) {
    std::vector<Planted> seen;
    for (const FoundStream& f : found) {
        EXPECT_NE(f.kind, FoundStream::Kind::restores_cleanly) << f.verdict;
        seen.push_back({f.offset, f.length, f.profile, f.restored});
    }
    return seen;
}

bool operator==(const Planted& a, const Planted& b) {
    return a.offset == b.offset && a.length == b.length && a.profile == b.profile && a.restored == b.restored;
}

void PrintTo(const Planted& p, std::ostream* out) {
    *out << "{" << p.offset << ", " << p.length << ", " << profile_name(p.profile) << ", " << p.restored << "}";
}

// Sizes on and around the edges a pass crosses: the first tokens, a group,
// F bytes of look-ahead, the window, the chunks the decoder restores (4
// groups, then twice as many up to 2048), and marvek4k's 16-bit size.
const std::vector<std::size_t> sizes = {0,   1,    2,    3,    7,    8,    9,     17,    18,    19,    33,
                                        34,  35,   64,   300,  2047, 2048, 2049,  4095,  4096,  4097,  20000,
                                        65535, 65536, 65537, 140000};

Bytes data_of(std::size_t size, std::uint32_t seed) {
    const Shape shapes[] = {Shape::text, Shape::random, Shape::tiles, Shape::three_symbols, Shape::other_run};
    return make_input(shapes[seed % 5], size, 0x20, seed);
}

class ScanFillers : public ::testing::TestWithParam<Shape> {};

// Every stream of both programs, at random offsets, is found with its exact
// offset, length and restored size, and nothing else is.
TEST_P(ScanFillers, FindsEveryStreamAtRandomOffsets) {
    std::mt19937 random(7);
    Image image;
    std::uint32_t seed = 1;
    for (std::size_t size : sizes)
        for (Profile profile : {Profile::profile_2k, Profile::profile_4k}) {
            image.fill(make_input(GetParam(), random() % 3000, 0x20, seed++));
            image.put(data_of(size, seed++), profile);
        }
    image.fill(make_input(GetParam(), 500, 0x20, seed++));
    EXPECT_EQ(encoders_in(scan(image.bytes)), image.planted);
}

INSTANTIATE_TEST_SUITE_P(Fillers, ScanFillers, ::testing::Values(Shape::random, Shape::text),
                         [](const auto& param_info) { return std::string(shape_name(param_info.param)); });

// Back to back and after padding of any byte value: each stream is found
// where it starts; a padding byte that could start a header does not hide
// the stream after it.
TEST(Scan, FindsStreamsBackToBackAndAfterPadding) {
    for (int pad : {0x00, 0xFF, 0x20, 0x80, 0xAA}) {
        Image image;
        std::uint32_t seed = 100;
        for (std::size_t size : {0u, 1u, 5u, 40u, 1028u, 9000u})
            for (Profile profile : {Profile::profile_2k, Profile::profile_4k}) {
                image.put(data_of(size, seed++), profile);
                image.put(data_of(size + 3, seed++), profile == Profile::profile_2k ? Profile::profile_4k
                                                                                    : Profile::profile_2k);
                image.fill(Bytes(seed % 7 * 61, static_cast<std::uint8_t>(pad)));
            }
        EXPECT_EQ(encoders_in(scan(image.bytes)), image.planted) << "padding " << pad;
    }
}

// Short runs of one byte (the fill bytes among them) after a byte or two of
// another and before a few others, whose streams begin with up to three
// equal literals or a pair into the fill: each is found, followed by
// nothing, by a few bytes, or by padding of the run's byte.
TEST(Scan, FindsStreamsOfShortRunsBeforeAnyTail) {
    for (int value : {0x00, 0x20, 0xFF, 0x41})
        for (std::size_t lead = 0; lead <= 2; ++lead)
            for (std::size_t run = 1; run <= 9; ++run)
                for (std::size_t after : {0u, 5u})
                    for (std::size_t tail : {0u, 1u, 3u, 13u, 40u})
                        for (Profile profile : {Profile::profile_2k, Profile::profile_4k}) {
                            Bytes data(lead, static_cast<std::uint8_t>(value ^ 0x5A));
                            data.insert(data.end(), run, static_cast<std::uint8_t>(value));
                            const Bytes more = make_input(Shape::random, after, 0x20, static_cast<std::uint32_t>(run));
                            data.insert(data.end(), more.begin(), more.end());
                            Image image;
                            image.fill(make_input(Shape::random, 50, 0x20, static_cast<std::uint32_t>(run + lead)));
                            image.put(data, profile);
                            image.fill(Bytes(tail, static_cast<std::uint8_t>(value)));
                            EXPECT_EQ(encoders_in(scan(image.bytes)), image.planted)
                                << profile_name(profile) << " lead " << lead << ", run " << run << " of " << value
                                << ", tail " << tail;
                        }
}

// Data that repeats itself: the marvek4k encoder's stream for it begins
// with its stream for the first 64 KiB (and for nothing, as its header
// says 0 again), yet the whole stream is the one found.
TEST(Scan, TakesTheLongestEndOfARepeatingStream) {
    for (std::size_t size : {65536u, 3u * 65536u, 3u * 65536u + 7u}) {
        Bytes data;
        while (data.size() < size) data.push_back(static_cast<std::uint8_t>("abcdefg"[data.size() % 7]));
        Image image;
        image.put(data, Profile::profile_4k);
        image.put(data, Profile::profile_4k);
        image.fill(from_hex("00 00 FF FF"));  // an empty file's stream
        image.planted.push_back({image.bytes.size() - 4, 4, Profile::profile_4k, 0});
        EXPECT_EQ(encoders_in(scan(image.bytes)), image.planted) << size;
    }
}

// A marvek4k stream of more than 64 KiB passes its header's 16 bits first
// where the data is cut short: when the token there is a longest pair, the
// encoder's last group for the shorter data has that pair as its last
// token, and the stream goes on past it.  The whole stream is found.
TEST(Scan, FindsAMarvek4kStreamWhoseFirstEndFollowsALongestPair) {
    for (std::size_t first_end : {1000u, 5003u, 30001u, 40006u}) {
        const Bytes random = make_input(Shape::random, first_end + 65536, 0x20, static_cast<std::uint32_t>(first_end));
        Bytes data(random.begin(), random.begin() + static_cast<std::ptrdiff_t>(first_end - 18));
        data.insert(data.end(), data.begin() + 100, data.begin() + 118);  // a pair of F bytes ends at first_end
        data.insert(data.end(), random.begin() + static_cast<std::ptrdiff_t>(first_end), random.end());
        Image image;
        image.fill(make_input(Shape::random, 77, 0x20, 1));
        image.put(data, Profile::profile_4k);
        image.fill(Bytes(40, 0xFF));
        EXPECT_EQ(encoders_in(scan(image.bytes)), image.planted) << first_end;
    }
}

// Bytes before a stream that make an empty file's header with its first
// bytes ("00 00 00" before marvek2k's 80, "00 00" before marvek4k's FF FF)
// do not hide it: both are listed.
TEST(Scan, AShortStreamDoesNotHideOneThatStartsInIt) {
    for (Profile profile : {Profile::profile_2k, Profile::profile_4k}) {
        const bool is_2k = profile == Profile::profile_2k;
        const Bytes data = make_input(Shape::text, is_2k ? 0x80 : 0xFFFF, 0x20, 5);
        Image image;
        image.fill(make_input(Shape::text, 50, 0x20, 6));
        const std::uint64_t empty_at = image.bytes.size();
        image.fill(is_2k ? from_hex("00 00 00") : from_hex("00 00"));
        image.put(data, profile);
        const std::vector<FoundStream> found = scan(image.bytes);
        ASSERT_EQ(found.size(), 2u) << program_name(profile);
        EXPECT_EQ(found[0].offset, empty_at);
        EXPECT_EQ(found[0].length, 4u);
        EXPECT_EQ(encoders_in({found[1]}), image.planted);
    }
}

// A stream cut by the end of the image is reported as cut, with the bytes
// restored before the cut, at cuts across a group, a pair and many chunks.
TEST(Scan, ReportsAStreamCutByTheEnd) {
    for (Profile profile : {Profile::profile_2k, Profile::profile_4k})
        for (std::size_t size : {3000u, 100000u})
            for (double part : {0.3, 0.5, 0.99}) {
                const Bytes data = data_of(size, static_cast<std::uint32_t>(size));
                const Bytes stream = compress(data, profile);
                Bytes image = make_input(Shape::random, 333, 0x20, 5);
                const std::size_t at = image.size();
                const std::size_t kept = static_cast<std::size_t>(static_cast<double>(stream.size()) * part);
                image.insert(image.end(), stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(kept));
                const std::vector<FoundStream> found = scan(image);
                ASSERT_EQ(found.size(), 1u) << program_name(profile) << " " << size << " " << part;
                EXPECT_EQ(found[0].kind, FoundStream::Kind::cut);
                EXPECT_EQ(found[0].offset, at);
                EXPECT_EQ(found[0].length, kept);
                const Bytes partial = decompress({stream.data(), kept}, profile, {.strict = false});
                EXPECT_EQ(found[0].restored, partial.size());
                EXPECT_EQ(found[0].size, profile == Profile::profile_2k ? size : size & 0xFFFF);
                const std::string program = program_name(profile);
                EXPECT_TRUE(found[0].verdict.starts_with(program + ", cut by the end of the file: restores " +
                                                         std::to_string(partial.size())))
                    << found[0].verdict;
            }
}

// A marvek4k stream whose header's 16 bits are passed before the cut
// (sizes of 64 KiB and more: the empty file's header, or its stream for the
// first bytes), and one of incompressible data, whose literal groups read
// the same as marvek2k's (its FF FF is a marvek2k header with the flag
// set): each is one cut marvek4k stream, never the shorter whole stream
// nor marvek2k's.
TEST(Scan, ReportsACutMarvek4kStreamAsCutWhateverItPassedBefore) {
    for (Shape shape : {Shape::random, Shape::text})
        for (std::size_t size : {5000u, 65535u, 65536u, 70000u, 131072u, 200000u})
            for (double part : {0.5, 0.9}) {
                const Bytes stream = compress(make_input(shape, size, 0x20, static_cast<std::uint32_t>(size)),
                                              Profile::profile_4k);
                const auto kept = static_cast<std::size_t>(static_cast<double>(stream.size()) * part);
                Bytes image = make_input(Shape::random, 100, 0x20, 11);
                image.insert(image.end(), stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(kept));
                const Planted cut{100, kept, Profile::profile_4k,
                                  decompress({stream.data(), kept}, Profile::profile_4k, {.strict = false}).size()};
                const std::vector<FoundStream> found = scan(image);
                EXPECT_EQ(encoders_in(found), std::vector<Planted>{cut})
                    << shape_name(shape) << " " << size << " cut at " << part * 100 << "%";
                if (!found.empty()) {
                    EXPECT_EQ(found[0].kind, FoundStream::Kind::cut);
                }
            }
}

// Past a whole marvek4k stream of random bytes, the next stream's header
// and groups read for a while as more of the encoder's groups, and then in
// step with the next stream to the end of the image: still two streams,
// the second whole or cut.
TEST(Scan, KeepsTwoStreamsBackToBackAtTheEndApart) {
    for (Profile second : {Profile::profile_4k, Profile::profile_2k})
        for (std::size_t size = 8000; size < 8016; ++size)
            for (bool cut : {false, true}) {
                Image image;
                image.put(make_input(Shape::random, size, 0x20, static_cast<std::uint32_t>(size)), Profile::profile_4k);
                image.put(make_input(Shape::random, 3000, 0x20, static_cast<std::uint32_t>(size + 1)), second);
                if (cut) {
                    Planted& last = image.planted.back();
                    last.length /= 2;
                    image.bytes.resize(last.offset + last.length);
                    last.restored = decompress({image.bytes.data() + last.offset, last.length}, second,
                                               {.strict = false})
                                        .size();
                }
                EXPECT_EQ(encoders_in(scan(image.bytes)), image.planted)
                    << size << (cut ? " cut " : " whole ") << program_name(second);
            }
}

// A marvek4k stream of literals read from the byte before it as marvek2k's:
// the header's FF FF become a marvek2k header's flag and a flag byte of
// eight literals, and one group of a pair later the reading keeps step with
// marvek4k's groups.  What the programs wrote is found, whole or cut.
TEST(Scan, FindsAMarvek4kStreamThatReadsAsMarvek2kFromTheByteBefore) {
    // The eighth literal reads as a flag byte of one pair, which copies 34
    // bytes from 12 back: an encoder's group, and the next flag is
    // marvek4k's.
    Bytes data = from_hex("AA 8E 20 B6 2E 3C 69 FE F4 F2 C7 2E 6E 71 E4 E5");
    const Bytes rest = make_input(Shape::random, 2927, 0x20, 3);
    data.insert(data.end(), rest.begin(), rest.end());
    const Bytes stream = compress(data, Profile::profile_4k);
    for (std::size_t kept : {stream.size(), std::size_t{819}}) {
        Bytes image{0x00};
        image.insert(image.end(), stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(kept));
        const std::uint64_t restored = decompress({stream.data(), kept}, Profile::profile_4k, {.strict = false}).size();
        const std::vector<FoundStream> found = scan(image);
        EXPECT_EQ(encoders_in(found), (std::vector<Planted>{{1, kept, Profile::profile_4k, restored}})) << kept;
    }
}

// The other side of the same rule: a whole marvek4k stream at the end of
// the image, followed by padding that reads for a while as more of the
// encoder's groups, is the whole stream, not a cut one.
TEST(Scan, KeepsAWholeMarvek4kStreamFollowedByPaddingToTheEnd) {
    for (Shape shape : {Shape::random, Shape::text})
        for (std::size_t size : {5000u, 70000u})
            for (std::size_t padding : {1u, 20u, 100u, 300u, 1000u, 5000u})
                for (Shape filler : {Shape::random, Shape::text}) {
                    Image image;
                    image.fill(make_input(Shape::random, 100, 0x20, 12));
                    image.put(make_input(shape, size, 0x20, static_cast<std::uint32_t>(size + padding)),
                              Profile::profile_4k);
                    image.fill(make_input(filler, padding, 0x20, static_cast<std::uint32_t>(padding)));
                    EXPECT_EQ(encoders_in(scan(image.bytes)), image.planted)
                        << shape_name(shape) << " " << size << " padded with " << padding << " "
                        << shape_name(filler);
                }
}

// The smallest parse restores cleanly but is not the encoder's: only `any`
// lists it, in inspect's words, and the program's stream beside it is
// found either way.
TEST(Scan, ListsAnotherParseOnlyWithAny) {
    for (Profile profile : {Profile::profile_2k, Profile::profile_4k}) {
        const Bytes data = make_input(Shape::text, 5000, 0x20, 3);
        const Bytes smallest = compress(data, profile, {.smallest = true});
        ASSERT_NE(smallest, compress(data, profile));
        Image image;
        image.fill(to_bytes("plain text before it, "));
        const std::size_t at = image.bytes.size();
        image.fill(smallest);
        image.fill(to_bytes(" and after it "));
        image.put(data, profile);
        EXPECT_EQ(encoders_in(scan(image.bytes)), image.planted);

        const std::vector<FoundStream> all = scan(image.bytes, {.any = true});
        const auto clean = std::find_if(all.begin(), all.end(), [&](const FoundStream& f) { return f.offset == at; });
        ASSERT_NE(clean, all.end());
        EXPECT_EQ(clean->kind, FoundStream::Kind::restores_cleanly);
        EXPECT_EQ(clean->length, smallest.size());
        EXPECT_EQ(clean->restored, data.size());
        EXPECT_EQ(clean->verdict, inspect(smallest).of(profile).verdict);
        EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](const FoundStream& f) {
            return f.offset == image.planted[0].offset && f.kind == FoundStream::Kind::written_by_encoder;
        }));
    }
}

// The verdicts are inspect's, and the empty file's stream (a header alone)
// counts as found.
TEST(Scan, SpeaksInInspectsWords) {
    for (Profile profile : {Profile::profile_2k, Profile::profile_4k})
        for (std::size_t size : {0u, 1028u}) {
            const Bytes stream = compress(make_input(Shape::text, size, 0x20, 9), profile);
            const std::vector<FoundStream> found = scan(stream);
            ASSERT_EQ(found.size(), 1u);
            EXPECT_EQ(found[0].verdict, inspect(stream).of(profile).verdict);
        }
}

// Bytes without streams: nothing, also for the smallest inputs and for
// headers that announce 2 GiB.
TEST(Scan, FindsNothingWhereThereIsNothing) {
    for (const Bytes& bytes : {Bytes{}, Bytes{0x00}, from_hex("FF FF FF"), Bytes(10000, 0xFF), Bytes(10000, 0x00),
                               from_hex("FF FF FF FF FF FF FF FF FF"), make_input(Shape::text, 200000, 0x20, 4),
                               make_input(Shape::random, 200000, 0x20, 4)})
        EXPECT_TRUE(scan(bytes).empty()) << bytes.size();
}

}  // namespace
}  // namespace marvek::testing
