// The smallest parse, through the library: each stream restores exactly
// under the plain model of the decoder, in a fresh run and after other
// files of a run; it is never longer than the program's stream; and on
// small inputs it has exactly the fewest bytes that a search through every
// parse finds.
#include <gtest/gtest.h>

#include "marvek/marvek.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "codec/profile.hpp"
#include "library/internal.hpp"
#include "parse_oracle.hpp"
#include "reference_codec.hpp"
#include "test_support.hpp"

namespace marvek::testing {
namespace {

template <const CodecProfile& P>
Bytes smallest(const Bytes& data) {
    return compress(data, library_profile<P>, {.smallest = true});
}

// The fewest bytes and the fewest bits (9 a literal, 17 a pair) of any
// stream that restores `data` in every run, found by trying, at every
// position, a literal and a pair of every length at every allowed distance
// whose bytes match.  Flag bytes are counted as the stream has them, one
// before every eighth token, so the count depends on how many tokens came
// before: best[i][t] is the fewest bytes for the input from i on when t
// tokens (modulo 8) are already out.  Distances beyond i + F read fill
// bytes only, the same string as distance i + F, so they are not tried one
// by one.
struct Fewest {
    std::size_t bytes;
    std::size_t bits;
};

template <const CodecProfile& P>
Fewest fewest_of_every_parse(const Bytes& data) {
    const std::size_t n = data.size(), S = P.start_position, F = P.max_match;
    const auto at = [&](std::size_t v) { return v < S ? P.fill_byte : data[v - S]; };
    std::vector<std::array<std::size_t, 8>> best(n + 1);
    std::vector<std::size_t> bits(n + 1);
    best[n].fill(0);
    bits[n] = 0;
    for (std::size_t i = n; i-- > 0;) {
        std::size_t longest = 0;  // any length from 3 up to this one at some distance
        for (std::size_t d = 1; d <= std::min<std::size_t>({P.ring_size, i + S, i + F}); ++d) {
            std::size_t length = 0;
            while (length < F && i + length < n && at(S + i + length - d) == data[i + length]) ++length;
            longest = std::max(longest, length);
        }
        for (std::size_t t = 0; t < 8; ++t) {
            const std::size_t flag = t == 0 ? 1 : 0;
            std::size_t fewest = flag + 1 + best[i + 1][(t + 1) % 8];
            for (std::size_t length = 3; length <= longest; ++length)
                fewest = std::min(fewest, flag + 2 + best[i + length][(t + 1) % 8]);
            best[i][t] = fewest;
        }
        bits[i] = 9 + bits[i + 1];
        for (std::size_t length = 3; length <= longest; ++length) bits[i] = std::min(bits[i], 17 + bits[i + length]);
    }
    return {4 + best[0][0], bits[0]};
}

// A plain decoder that has already restored and compressed other files of
// its run, so that its window from start_position up holds their bytes.
template <const CodecProfile& P>
reference::ReferenceCodec<P> decoder_after_other_files() {
    reference::ReferenceCodec<P> model;
    model.encode(make_input(Shape::random, 5000, P.fill_byte, 71), 5000);
    const Bytes noise = make_input(Shape::random, 900, P.fill_byte, 72);
    model.decode(noise, static_cast<std::uint32_t>(noise.size()));
    return model;
}

// The cases are functions of the profile, which a typed test's body cannot
// name; each TYPED_TEST below calls one.
template <typename Build>
class Smallest : public ::testing::Test {};

using Profiles = ::testing::Types<CodecBuild<profile_2k>, CodecBuild<profile_4k>>;
TYPED_TEST_SUITE(Smallest, Profiles);

// Restores `stream` with the plain model and checks it gives `data`.
template <const CodecProfile& P>
void expect_restores(reference::ReferenceCodec<P>& model, const Bytes& stream, const Bytes& data) {
    const reference::DecodeOutcome restored = model.decode(stream, static_cast<std::uint32_t>(stream.size()));
    EXPECT_EQ(restored.bytes, data);
    EXPECT_EQ(restored.produced, data.size());
    if (P.header_form == HeaderForm::flagged_size) {
        EXPECT_EQ(restored.output_cap, data.size());
    }
}

template <const CodecProfile& P>
void restores_exactly_in_every_run(CodecBuild<P>) {
    constexpr std::size_t N = P.ring_size, F = P.max_match, S = P.start_position;
    // The parser reads its input 64 KiB at a time behind N bytes of history
    // and F bytes of look-ahead: the first refill comes when the input left
    // in the window is shorter than F, at input position about
    // N + 65536 + F - S - F, the next 65536 later.
    constexpr std::size_t first_refill = N + 65536 - S;
    std::vector<std::size_t> sizes = {0, 1, 2, 3, 4, F - 1, F, F + 1, 2 * F + 1, S - 1, S, S + 1, N - 1, N, N + 1,
                                      3 * N + 7};
    for (const std::size_t edge : {first_refill, first_refill + 65536})
        for (std::size_t d = 0; d <= 2 * F + 4; d += 3) sizes.push_back(edge - F - 2 + d);
    auto after_others = decoder_after_other_files<P>();
    std::uint32_t seed = 1;
    for (const std::size_t size : sizes) {
        for (const Shape shape : {Shape::text, Shape::fill_run, Shape::two_symbols, Shape::tiles, Shape::random}) {
            if (size > 4 * N && (shape == Shape::random || shape == Shape::fill_run)) continue;
            const Bytes data = make_input(shape, size, P.fill_byte, ++seed);
            SCOPED_TRACE(std::string(shape_name(shape)) + " " + std::to_string(size));
            const marvek::Conversion made = Session(library_profile<P>).compress(data, {.smallest = true});
            const Bytes greedy = compress(data, library_profile<P>);
            EXPECT_LE(made.bytes.size(), greedy.size());
            ASSERT_GE(made.bytes.size(), 4u);
            EXPECT_TRUE(std::equal(greedy.begin(), greedy.begin() + 4, made.bytes.begin())) << "the same header";
            EXPECT_EQ(made.report.parse, Parse::smallest);
            EXPECT_EQ(made.report.bytes_in, data.size());
            EXPECT_EQ(made.report.bytes_out, made.bytes.size());
            reference::ReferenceCodec<P> fresh;
            expect_restores(fresh, made.bytes, data);
            expect_restores(after_others, made.bytes, data);
        }
    }
}

template <const CodecProfile& P>
void has_the_fewest_bytes(CodecBuild<P>) {
    std::mt19937 gen(P.ring_size);
    // Few byte values, the fill byte among them, so that matches of every
    // length and distance abound, also into the fill region.
    const std::uint8_t alphabet[] = {P.fill_byte, 'a', 'b', 'c'};
    for (int k = 0; k < 150; ++k) {
        const std::size_t size = k < 60 ? static_cast<std::size_t>(k) % 20 : 20 + gen() % 45;
        const unsigned letters = 1 + gen() % 4;
        Bytes data(size);
        for (auto& b : data) b = alphabet[gen() % letters];
        if (k % 5 == 0 && size > 6)  // a repeated stretch, so that long pairs compete with short ones
            for (std::size_t i = size / 2; i < size; ++i) data[i] = data[i - size / 3];
        SCOPED_TRACE(::testing::PrintToString(data));
        const Bytes stream = smallest<P>(data);
        const Fewest fewest = fewest_of_every_parse<P>(data);
        EXPECT_EQ(stream.size(), fewest.bytes);
        EXPECT_EQ(oracle::bits_of(stream), fewest.bits);
        reference::ReferenceCodec<P> fresh;
        expect_restores(fresh, stream, data);
    }
}

template <const CodecProfile& P>
void finds_the_longest_match_everywhere(CodecBuild<P>) {
    // Longer inputs, past the window and the trees' turnover, where every
    // position's longest match must still be found: the stream then has
    // exactly the fewest bits that comparing every distance allows.
    constexpr std::size_t N = P.ring_size;
    for (const Shape shape : {Shape::tiles, Shape::text, Shape::three_symbols, Shape::fill_run, Shape::random}) {
        const Bytes data = make_input(shape, 3 * N + 77, P.fill_byte, 8);
        SCOPED_TRACE(shape_name(shape));
        EXPECT_EQ(oracle::bits_of(smallest<P>(data)), oracle::fewest_bits<P>(data.data(), data.size()));
    }
    // Random bytes with stretches repeated exactly N, N + 1 and N - 1 bytes
    // later: the first and last are the only matches there, the middle one
    // is out of reach.
    Bytes data = make_input(Shape::random, 4 * N, P.fill_byte, 9);
    for (const std::size_t at : {std::size_t{100}, N / 2, 2 * N}) {
        const std::size_t gap = at == 100 ? N : at == N / 2 ? N + 1 : N - 1;
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at), 40, data.begin() + static_cast<std::ptrdiff_t>(at + gap));
    }
    EXPECT_EQ(oracle::bits_of(smallest<P>(data)), oracle::fewest_bits<P>(data.data(), data.size()));
}

template <const CodecProfile& P>
void leaves_the_window(CodecBuild<P>) {
    const Bytes first = make_input(Shape::text, 10000, P.fill_byte, 3);
    const Bytes other = make_input(Shape::tiles, 7000, P.fill_byte, 4);
    const Bytes short_one = make_input(Shape::text, P.max_match - 3, P.fill_byte, 5);
    Session with(library_profile<P>), without(library_profile<P>);
    with.compress(first);
    without.compress(first);
    EXPECT_EQ(with.compress(other, {.smallest = true}).bytes, smallest<P>(other));
    EXPECT_EQ(with.compress(short_one).bytes, without.compress(short_one).bytes);
}

template <const CodecProfile& P>
void tells_progress(CodecBuild<P>) {
    const Bytes data = make_input(Shape::text, 300000, P.fill_byte, 11);
    std::vector<std::uint64_t> done;
    const Bytes packed =
        compress(data, library_profile<P>, {.progress = [&](std::uint64_t d, std::uint64_t total) {
                                                  EXPECT_EQ(total, data.size());
                                                  done.push_back(d);
                                              },
                                              .smallest = true});
    EXPECT_EQ(packed, smallest<P>(data));
    ASSERT_GE(done.size(), 4u);
    EXPECT_EQ(done.back(), data.size());
    EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
    struct Stop {};
    Session session(library_profile<P>);
    EXPECT_THROW(session.compress(data, {.progress = [](std::uint64_t, std::uint64_t) { throw Stop{}; },
                                         .smallest = true}),
                 Stop);
    EXPECT_EQ(session.compress(data, {.smallest = true}).bytes, packed);
}

// A reader that hands out a few bytes at a time, and a writer into memory.
class Trickle final : public Reader {
public:
    explicit Trickle(const Bytes& data) : data_(data) {}
    std::size_t read(std::uint8_t* into, std::size_t most) override {
        const std::size_t count = std::min({most, data_.size() - at_, std::size_t{1000}});
        std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(at_), count, into);
        at_ += count;
        return count;
    }

private:
    const Bytes& data_;
    std::size_t at_ = 0;
};

class Collect final : public Writer {
public:
    void write(const std::uint8_t* bytes, std::size_t count) override { bytes_.insert(bytes_.end(), bytes, bytes + count); }
    Bytes bytes_;
};

template <const CodecProfile& P>
void streams_the_same_bytes(CodecBuild<P>) {
    const Bytes data = make_input(Shape::text, 150001, P.fill_byte, 6);
    for (const std::optional<std::uint64_t> size : {std::optional<std::uint64_t>{}, std::optional<std::uint64_t>{7}}) {
        Trickle input(data);
        Collect output;
        const Report report = compress(input, output, size, library_profile<P>, {.smallest = true});
        EXPECT_EQ(output.bytes_, smallest<P>(data)) << "the header is made for the bytes read";
        EXPECT_EQ(report.parse, Parse::smallest);
        EXPECT_EQ(report.bytes_out, output.bytes_.size());
    }
}

TYPED_TEST(Smallest, RestoresExactlyInEveryRunAndIsNeverLonger) { restores_exactly_in_every_run(TypeParam{}); }
TYPED_TEST(Smallest, HasTheFewestBytesOfEveryParse) { has_the_fewest_bytes(TypeParam{}); }
TYPED_TEST(Smallest, FindsTheLongestMatchAtEveryPosition) { finds_the_longest_match_everywhere(TypeParam{}); }
TYPED_TEST(Smallest, LeavesASessionsWindowAsItWas) { leaves_the_window(TypeParam{}); }
TYPED_TEST(Smallest, ProgressIsToldAndItsExceptionStopsTheCall) { tells_progress(TypeParam{}); }
TYPED_TEST(Smallest, StreamsTheSameBytes) { streams_the_same_bytes(TypeParam{}); }

}  // namespace
}  // namespace marvek::testing
