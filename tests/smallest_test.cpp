// The smallest parse, through the library: on small inputs it has exactly
// the fewest bytes and bits that a search through every parse finds, on
// longer ones the fewest bits, it leaves a session's window alone, and it
// streams the bytes it makes in memory.  (That it restores in every run and
// is never longer than the program's stream is held on the differential
// test's cases.)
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

template <typename Build>
class Smallest : public ::testing::Test {};

using Profiles = ::testing::Types<CodecBuild<profile_2k>, CodecBuild<profile_4k>>;
TYPED_TEST_SUITE(Smallest, Profiles);

TYPED_TEST(Smallest, HasTheFewestBytesOfEveryParse) {
    static constexpr const CodecProfile& P = TypeParam::profile;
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
        const Bytes stream = smallest<TypeParam::profile>(data);
        EXPECT_EQ(stream.size(), oracle::fewest_bytes<TypeParam::profile>(data.data(), data.size()));
        EXPECT_EQ(oracle::bits_of(stream), oracle::fewest_bits<TypeParam::profile>(data.data(), data.size()));
        reference::ReferenceCodec<TypeParam::profile> fresh;
        EXPECT_EQ(fresh.decode(stream, static_cast<std::uint32_t>(stream.size())).bytes, data);
    }
}

// "A", then F fill bytes, then "B": the F fill bytes match the fill
// region's last F bytes, its first string the finder holds.  Were that
// string left out, the match there would be a byte short, and the stream
// longer than the program's.
TYPED_TEST(Smallest, FindsTheFillRegionsLastString) {
    static constexpr const CodecProfile& P = TypeParam::profile;
    Bytes data(P.max_match + 2, P.fill_byte);
    data.front() = 'A';
    data.back() = 'B';
    const Bytes stream = smallest<TypeParam::profile>(data);
    EXPECT_EQ(stream.size(), oracle::fewest_bytes<TypeParam::profile>(data.data(), data.size()));
    EXPECT_LE(stream.size(), compress(data, library_profile<TypeParam::profile>).size());
    reference::ReferenceCodec<TypeParam::profile> fresh;
    EXPECT_EQ(fresh.decode(stream, static_cast<std::uint32_t>(stream.size())).bytes, data);
}

TYPED_TEST(Smallest, FindsTheLongestMatchAtEveryPosition) {
    static constexpr const CodecProfile& P = TypeParam::profile;
    // Longer inputs, past the window and the trees' turnover, where every
    // position's longest match must still be found: the stream then has
    // exactly the fewest bits that comparing every distance allows.
    constexpr std::size_t N = P.ring_size;
    for (const Shape shape : {Shape::tiles, Shape::text, Shape::three_symbols, Shape::fill_run, Shape::random}) {
        const Bytes data = make_input(shape, 3 * N + 77, P.fill_byte, 8);
        SCOPED_TRACE(shape_name(shape));
        EXPECT_EQ(oracle::bits_of(smallest<TypeParam::profile>(data)),
                  oracle::fewest_bits<TypeParam::profile>(data.data(), data.size()));
    }
    // Random bytes with stretches repeated exactly N, N + 1 and N - 1 bytes
    // later: the first and last are the only matches there, the middle one
    // is out of reach.
    Bytes data = make_input(Shape::random, 4 * N, P.fill_byte, 9);
    for (const std::size_t at : {std::size_t{100}, N / 2, 2 * N}) {
        const std::size_t gap = at == 100 ? N : at == N / 2 ? N + 1 : N - 1;
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at), 40, data.begin() + static_cast<std::ptrdiff_t>(at + gap));
    }
    EXPECT_EQ(oracle::bits_of(smallest<TypeParam::profile>(data)),
              oracle::fewest_bits<TypeParam::profile>(data.data(), data.size()));
}

TYPED_TEST(Smallest, LeavesASessionsWindowAsItWas) {
    static constexpr const CodecProfile& P = TypeParam::profile;
    const Bytes first = make_input(Shape::text, 10000, P.fill_byte, 3);
    const Bytes other = make_input(Shape::tiles, 7000, P.fill_byte, 4);
    const Bytes short_one = make_input(Shape::text, P.max_match - 3, P.fill_byte, 5);
    Session with(library_profile<TypeParam::profile>), without(library_profile<TypeParam::profile>);
    with.compress(first);
    without.compress(first);
    EXPECT_EQ(with.compress(other, {.smallest = true}).bytes, smallest<TypeParam::profile>(other));
    EXPECT_EQ(with.compress(short_one).bytes, without.compress(short_one).bytes);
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

TYPED_TEST(Smallest, StreamsTheSameBytes) {
    static constexpr const CodecProfile& P = TypeParam::profile;
    const Bytes data = make_input(Shape::text, 150001, P.fill_byte, 6);
    for (const std::optional<std::uint64_t> size : {std::optional<std::uint64_t>{}, std::optional<std::uint64_t>{7}}) {
        Trickle input(data);
        Collect output;
        const Report report =
            compress(input, output, size, library_profile<TypeParam::profile>, {.smallest = true});
        EXPECT_EQ(output.bytes_, smallest<TypeParam::profile>(data)) << "the header is made for the bytes read";
        EXPECT_EQ(report.parse, Parse::smallest);
        EXPECT_EQ(report.bytes_out, output.bytes_.size());
    }
}

}  // namespace
}  // namespace marvek::testing
