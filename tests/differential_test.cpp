// Holds the real encoder and decoder against the plain model in
// reference_codec.hpp: on many generated inputs of both profiles, alone and
// in batches that share the window the way one run of a program does, the
// compressed bytes, the restored bytes, the console text and the window left
// behind must all be identical.  Every case runs on the programs' blocks and
// on tiny ones, where each conversion crosses hundreds of block edges.
#include <gtest/gtest.h>

#include "library/internal.hpp"
#include "marvek/marvek.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "codec/blocks.hpp"
#include "codec/decoder.hpp"
#include "codec/encoder.hpp"
#include "codec/match_tree_check.hpp"
#include "codec/storage.hpp"
#include "reference_codec.hpp"
#include "test_support.hpp"

namespace marvek {
namespace {

#ifdef MARVEK_SANITIZED
constexpr std::size_t size_scale = 4;  // instrumented builds run the large cases smaller
#else
constexpr std::size_t size_scale = 1;
#endif

using testing::Bytes;

// ---------------------------------------------------------------- inputs

struct Case {
    std::string name;
    Bytes data;
};

std::string named(const char* what, std::size_t n) {
    char text[64];
    std::snprintf(text, sizeof text, "%s %zu", what, n);
    return text;
}

Bytes run_of(std::size_t n, std::uint8_t value) { return Bytes(n, value); }

Bytes random_bytes(std::size_t n, std::uint32_t seed, unsigned alphabet = 256, std::uint8_t base = 0) {
    std::mt19937 gen(seed);
    Bytes data(n);
    for (auto& b : data) b = static_cast<std::uint8_t>(base + gen() % alphabet);
    return data;
}

Bytes text_like(std::size_t n, std::uint32_t seed) {
    static const char* const words[] = {"the",    "codec", "window", "match", "tree",  "of",     "a",
                                        "string", "byte",  "and",    "to",    "in",    "return", "int",
                                        "const",  "void",  "struct", "{",     "}",     "std::",  "template"};
    std::mt19937 gen(seed);
    Bytes data;
    while (data.size() < n) {
        const char* w = words[gen() % (sizeof words / sizeof words[0])];
        data.insert(data.end(), w, w + std::strlen(w));
        const auto sep = gen() % 10;
        data.push_back(sep == 0 ? '\n' : sep == 1 ? ',' : ' ');
    }
    data.resize(n);
    return data;
}

// 32-byte tiles of a few byte values, mostly repeated, with some noise.
Bytes tile_like(std::size_t n, std::uint32_t seed) {
    std::mt19937 gen(seed);
    Bytes tiles[16];
    for (auto& t : tiles) {
        t.resize(32);
        for (auto& b : t) b = static_cast<std::uint8_t>(gen() % 4 * 0x11);
    }
    Bytes data;
    while (data.size() < n) {
        if (gen() % 20 == 0) {
            for (int i = 0; i < 32; ++i) data.push_back(static_cast<std::uint8_t>(gen()));
        } else {
            const Bytes& t = tiles[gen() % 3 == 0 ? gen() % 16 : gen() % 3];
            data.insert(data.end(), t.begin(), t.end());
        }
    }
    data.resize(n);
    return data;
}

// The numbers 1 to `last`, one a line.
Bytes numbers_up_to(int last) {
    std::string text;
    for (int i = 1; i <= last; ++i) text += std::to_string(i) + "\n";
    return Bytes(text.begin(), text.end());
}

// `count` values of a counter from `first`, each `width` bytes, most
// significant first: strings that go into the trees in ascending order.
Bytes counter_of(std::uint32_t first, std::size_t count, int width) {
    Bytes data;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t value = first + static_cast<std::uint32_t>(i);
        for (int b = width - 1; b >= 0; --b) data.push_back(static_cast<std::uint8_t>(value >> (8 * b)));
    }
    return data;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes data;
    for (const auto& p : parts) data.insert(data.end(), p.begin(), p.end());
    return data;
}

// ---------------------------------------------------------------- block edges

// k * B + d for each block size B given, k = 1 and 2 and d from -17 to +18:
// every size from a group and a byte before each edge to a group and two
// bytes past it.  Sizes below `least` are left out.
std::vector<std::size_t> sizes_around(std::initializer_list<std::size_t> blocks, std::size_t least) {
    std::set<std::size_t> sizes;
    for (const std::size_t block : blocks)
        for (std::size_t k = 1; k <= 2; ++k)
            for (std::size_t size = k * block > 17 ? k * block - 17 : 0; size <= k * block + 18; ++size)
                if (size >= least) sizes.insert(size);
    return {sizes.begin(), sizes.end()};
}

// Text, random bytes, runs and two-symbol stretches by turns, in pieces of
// changing lengths, so that literals and pairs of every length meet the
// block edges.  It never holds the bytes 0x80 to 0xFE.
Bytes mixed(std::size_t n, std::uint8_t fill_byte, std::uint32_t seed) {
    std::mt19937 gen(seed);
    Bytes data;
    while (data.size() < n) {
        const std::size_t piece = 1 + gen() % 3000;
        const auto piece_seed = static_cast<std::uint32_t>(gen());
        Bytes part;
        switch (gen() % 4) {
            case 0: part = text_like(piece, piece_seed); break;
            case 1: part = random_bytes(piece, piece_seed, 128); break;
            case 2: part = run_of(1 + piece % 300, gen() % 2 ? fill_byte : 'q'); break;
            default: part = random_bytes(piece, piece_seed, 2, 'x'); break;
        }
        data.insert(data.end(), part.begin(), part.end());
    }
    data.resize(n);
    return data;
}

// An input of `n` bytes with mixed data at both ends and, in the middle of a
// long one, one stretch of text over and over, which goes out as pairs of
// the longest length and keeps the large sizes quick to compress.
Bytes edge_input(std::size_t n, std::uint8_t fill_byte, std::uint32_t seed) {
    constexpr std::size_t head = 4000, tail = 12000;
    if (n <= head + tail) return mixed(n, fill_byte, seed);
    Bytes data = mixed(head, fill_byte, seed);
    const Bytes stretch = text_like(700, seed);
    while (data.size() < n - tail) data.insert(data.end(), stretch.begin(), stretch.end());
    data.resize(n - tail);
    const Bytes end = mixed(tail, fill_byte, seed + 1);
    data.insert(data.end(), end.begin(), end.end());
    return data;
}

// Inputs that compress to exactly the size asked for, header included.  A
// body of mixed data is compressed once; behind it go bytes the body never
// holds (0x80 upward), all different, so each one is a literal and adds a
// byte, and a second byte for the flag of each group it starts.  Where that
// steps over the size, the first three of them once more go out as a pair
// of two bytes and make up the difference.  The body's own tokens stay as
// they were: none of them can match into the bytes behind it.
template <const CodecProfile& P>
class CompressedSizes {
public:
    explicit CompressedSizes(std::uint32_t seed) : seed_(seed) {}

    Bytes input_of(std::size_t size) {
        if (size == 4) return {};  // the header alone
        if (!body_serves(size)) make_body(size);
        if (::testing::Test::HasFailure()) return {};
        for (std::size_t literals = 0; literals <= tail_bytes; ++literals) {
            for (const bool pair : {false, true}) {
                if (pair && literals < 3) continue;
                std::size_t compressed = body_size_;
                std::uint64_t tokens = body_tokens_;
                const auto add = [&](std::size_t bytes) {
                    if (tokens++ % 8 == 0) ++compressed;  // the token starts a group
                    compressed += bytes;
                };
                for (std::size_t k = 0; k < literals; ++k) add(1);
                if (pair) add(2);
                if (compressed != size) continue;
                Bytes input = body_;
                for (std::size_t k = 0; k < literals; ++k) input.push_back(static_cast<std::uint8_t>(0x80 + k));
                if (pair) input.insert(input.end(), {0x80, 0x81, 0x82});
                return input;
            }
        }
        ADD_FAILURE() << "no input compresses to " << size << " bytes";
        return {};
    }

private:
    static constexpr std::size_t tail_bytes = 0xFE - 0x80 + 1;

    // How far below a size the body is aimed: a short tail then covers the
    // next few dozen sizes too.  Sizes below 10 take an empty body.
    static std::size_t aim_below(std::size_t size) { return std::min<std::size_t>(40, (size - 4) / 2); }

    bool body_serves(std::size_t size) const {
        if (aim_below(size) < 3) return body_.empty();
        return body_size_ + 3 <= size && size <= body_size_ + 2 * aim_below(size);
    }

    std::size_t compress_prefix(std::size_t n) {
        model_.reset();
        const Bytes body(source_.begin(), source_.begin() + static_cast<std::ptrdiff_t>(n));
        const reference::EncodeOutcome stream = model_.encode(body, static_cast<std::uint32_t>(n));
        body_tokens_ = stream.tokens;
        return stream.bytes.size();
    }

    // A prefix of the mixed data whose compressed size falls between `size`
    // less twice the aim and `size` - 3, found by interpolating between a
    // prefix too short and one too long.
    void make_body(std::size_t size) {
        body_.clear();
        body_size_ = 4;
        body_tokens_ = 0;
        const std::size_t aim = aim_below(size);
        if (aim < 3) return;
        const std::size_t low = size - 2 * aim, high = size - 3, goal = size - aim;
        std::size_t short_n = 0, short_size = 4;  // the empty body
        std::size_t long_n = 0, long_size = 0;    // none found yet
        std::size_t n = goal - 4;
        for (int step = 0; step < 60; ++step) {
            if (source_.size() < n) source_ = mixed(2 * n + 4096, P.fill_byte, seed_);
            const std::size_t got = compress_prefix(n);
            if (got >= low && got <= high) {
                body_.assign(source_.begin(), source_.begin() + static_cast<std::ptrdiff_t>(n));
                body_size_ = got;
                return;
            }
            if (got < low) {
                short_n = n;
                short_size = got;
            } else {
                long_n = n;
                long_size = got;
            }
            const std::size_t upper = long_size > 0 ? long_n : 2 * n + 64;
            const std::size_t upper_size = long_size > 0 ? long_size : 2 * got + 64;
            n = short_n + (upper - short_n) * (goal - short_size) / (upper_size - short_size);
            if (n <= short_n || n >= upper) n = short_n + (upper - short_n) / 2;
        }
        ADD_FAILURE() << "no body compresses to about " << goal << " bytes";
    }

    std::uint32_t seed_;
    reference::ReferenceCodec<P> model_;
    Bytes source_;
    Bytes body_;
    std::size_t body_size_ = 4;
    std::uint64_t body_tokens_ = 0;
};

template <const CodecProfile& P>
std::vector<Case> make_cases() {
    constexpr std::size_t N = P.ring_size;
    constexpr std::size_t F = P.max_match;
    constexpr std::size_t S = P.start_position;
    std::vector<Case> cases;
    cases.push_back({"empty", {}});
    cases.push_back({"eight literals", {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'}});
    cases.push_back({"sixteen literals", random_bytes(16, 99, 16, 'a')});
    const std::size_t sizes[] = {1, 2, 3, F - 1, F, F + 1, 2 * F + 3, S - 1, S, S + 1, N - 1, N, N + 1, 3 * N + 5};
    std::uint32_t seed = 1;
    for (std::size_t n : sizes) {
        cases.push_back({named("fill run", n), run_of(n, P.fill_byte)});
        cases.push_back({named("zero run", n), run_of(n, 0)});
        cases.push_back({named("run of a", n), run_of(n, 'a')});
        cases.push_back({named("two symbols", n), random_bytes(n, ++seed, 2, 'x')});
        cases.push_back({named("three symbols", n), random_bytes(n, ++seed, 3, P.fill_byte == 0x20 ? 0x1F : 0xFD)});
        cases.push_back({named("text", n), text_like(n, ++seed)});
        cases.push_back({named("random", n), random_bytes(n, ++seed)});
        cases.push_back({named("tiles", n), tile_like(n, ++seed)});
    }
    // Patterns of every period up to past the decoder's 16-byte copies,
    // so that pairs of every short distance and length are sent, some
    // broken by a literal.
    for (std::size_t period = 1; period <= 18; ++period) {
        const Bytes unit = random_bytes(period, static_cast<std::uint32_t>(300 + period));
        Bytes repeated;
        for (std::size_t k = 0; repeated.size() < 3 * F * period + 700; ++k) {
            repeated.insert(repeated.end(), unit.begin(), unit.end());
            if (k % 37 == 36) repeated.push_back(static_cast<std::uint8_t>(k));
        }
        cases.push_back({named("period", period), repeated});
    }
    // Streams of the programs' blocks that end one or two bytes past the
    // decoder's first input block (65538 bytes for marvek2k, 65537 for
    // marvek4k): its last read brings fewer bytes than a token group.  A
    // decoder once restored a whole group from such a short block and ran
    // past its buffer.
    if constexpr (P.ring_size == profile_2k.ring_size)
        cases.push_back({"numbers to 20272", numbers_up_to(20272)});
    else
        cases.push_back({"xy then 555051 a", concat({{'x', 'y'}, run_of(555051, 'a')})});
    cases.push_back({"fill then text", concat({run_of(5, P.fill_byte), text_like(200, 7)})});
    cases.push_back({"runs between random",
                     concat({random_bytes(100, 3), run_of(300, 'q'), random_bytes(50, 4), run_of(2 * F + 1, 0)})});
    // Counters: inside their pairs, the strings mostly sort above every
    // node of their tree.  The 16-bit one wraps to 0 and is followed by
    // text, so that nodes that were their tree's largest stop being so.
    cases.push_back({"big-endian counter", counter_of(0, 20000 / size_scale, 4)});
    cases.push_back({"16-bit counter wrapping, then text", concat({counter_of(0xF000, 0x2000, 2), text_like(5000, 21)})});
    cases.push_back({"large text", text_like(300000 / size_scale, 11)});
    cases.push_back({"large tiles", tile_like(200000 / size_scale, 12)});
    cases.push_back({"large random", random_bytes(100000 / size_scale, 13)});
    cases.push_back({"large two symbols", random_bytes(150000 / size_scale, 14, 2, 0)});
    // Restores to more than the decoder holds at once, whatever the scale.
    cases.push_back({"long zero run", concat({text_like(1000, 19), run_of(1200000 / size_scale, 0), text_like(1000, 20)})});
    cases.push_back({"large mixed", concat({text_like(40000 / size_scale, 15), run_of(20000 / size_scale, 0),
                                            tile_like(40000 / size_scale, 16), random_bytes(20000 / size_scale, 17),
                                            text_like(40000 / size_scale, 18)})});
    return cases;
}

// Compressed streams that no encoder wrote: truncations, damage and noise.
template <const CodecProfile& P>
std::vector<Case> make_streams(reference::ReferenceCodec<P>& scratch) {
    std::vector<Case> streams;
    for (std::size_t n : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 40u, 1000u, 20000u})
        streams.push_back({named("noise", n), random_bytes(n, static_cast<std::uint32_t>(100 + n))});
    // Many short ones, the header's flag set in every other one, so that
    // the size cap applies or not.
    std::mt19937 noise(7);
    for (std::size_t k = 0; k < 200; ++k) {
        Bytes stream = random_bytes(noise() % 600, static_cast<std::uint32_t>(noise()));
        if (stream.size() >= 4 && k % 2 == 0) stream[3] |= 0x80;
        streams.push_back({named("short noise", k), stream});
    }
    scratch.reset();
    const Bytes valid = scratch.encode(text_like(3000, 21), 3000).bytes;
    for (std::size_t cut = 0; cut <= 40; ++cut)
        streams.push_back({named("cut at", cut),
                           Bytes(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(cut))});
    for (std::size_t cut : {valid.size() - 1, valid.size() - 2, valid.size() - 3, valid.size() / 2})
        streams.push_back({named("cut at", cut),
                           Bytes(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(cut))});
    std::mt19937 gen(5);
    for (int k = 0; k < 12; ++k) {
        Bytes damaged = valid;
        for (int j = 0; j < 1 + k; ++j) damaged[4 + gen() % (damaged.size() - 4)] ^= static_cast<std::uint8_t>(1u << (gen() % 8));
        streams.push_back({named("damaged", static_cast<std::size_t>(k)), damaged});
    }
    Bytes flag_clear = valid;
    flag_clear[3] &= 0x7F;
    streams.push_back({"flag clear", flag_clear});
    Bytes small_cap = valid;
    small_cap[0] = 0x05;
    small_cap[1] = 0x00;
    streams.push_back({"cap of five", small_cap});
    Bytes zero_cap = valid;
    zero_cap[0] = zero_cap[1] = 0;
    if (P.header_form == HeaderForm::flagged_size) zero_cap[2] = 0;
    streams.push_back({"cap of zero", zero_cap});
    // A cap that falls far into the stream, past the decoder's first block.
    scratch.reset();
    Bytes long_stream = scratch.encode(concat({run_of(400000, 'z'), text_like(40000, 22)}), 440000).bytes;
    long_stream[0] = 0x21;
    long_stream[1] = 0xA1;
    long_stream[2] = 0x06;  // 434465 in the flagged form
    streams.push_back({"cap far in", long_stream});
    // Only pairs, every offset and length: long self-overlapping copies.
    Bytes pairs = {0x10, 0x00, 0x00, 0x80};
    for (int g = 0; g < 600; ++g) {
        pairs.push_back(static_cast<std::uint8_t>(gen() % 2 ? 0x00 : gen()));
        for (int t = 0; t < 8; ++t) {
            pairs.push_back(static_cast<std::uint8_t>(gen()));
            pairs.push_back(static_cast<std::uint8_t>(gen() % 4 ? gen() % 24 : gen()));
        }
    }
    streams.push_back({"pairs and short offsets", pairs});
    // Pairs at every distance from 1 to 20 and of every length, by turns,
    // a literal now and then; the distances below 16 go through the
    // decoder's pattern copies, wherever the blocks' edges fall.
    Bytes near = {0xF0, 0xFF, 0xFF, 0xFF};
    std::uint32_t token = 0;
    for (int g = 0; g < 900; ++g) {
        const std::uint8_t flags = static_cast<std::uint8_t>(g % 5 == 0 ? 0x10 << (g % 4) : 0);
        near.push_back(flags);
        for (int t = 0; t < 8; ++t, ++token) {
            if (flags & (1u << t)) {
                near.push_back(static_cast<std::uint8_t>(gen()));
                continue;
            }
            const std::uint32_t distance = 1 + token % 20;
            const std::uint32_t length = P.min_match + token / 20 % (P.max_match - P.min_match + 1);
            const std::uint32_t offset = P.ring_size - distance;
            near.push_back(pair_first_byte<P>(length, offset));
            near.push_back(pair_second_byte<P>(offset));
        }
    }
    streams.push_back({"pairs at short distances", near});
    // Groups of eight equal pairs, which the decoder copies as one, at
    // every distance from 1 to 40 and of every length, each after a few
    // literals, beside groups whose pairs differ only in one byte of one
    // pair, or that repeat two pairs by turns (neither must be taken for
    // eight equal ones).
    Bytes equal = {0x40, 0x10, 0xFF, 0xFF};
    for (std::uint32_t k = 0; k < 1200; ++k) {
        equal.push_back(0xFF);
        for (int t = 0; t < 8; ++t) equal.push_back(static_cast<std::uint8_t>(gen()));
        const std::uint32_t distance = 1 + k % 40;
        const std::uint32_t length = P.min_match + k / 40 % (P.max_match - P.min_match + 1);
        const std::uint32_t offset = P.ring_size - distance;
        equal.push_back(0x00);
        const std::size_t group = equal.size();
        for (int t = 0; t < 8; ++t) {
            equal.push_back(pair_first_byte<P>(length, offset));
            equal.push_back(pair_second_byte<P>(offset));
        }
        if (k % 3 == 2) equal[group + 2 * (k / 3 % 8) + k / 3 % 2] ^= static_cast<std::uint8_t>(1u << (k % 7));
        if (k % 5 == 4)
            for (std::size_t t = 2; t < 16; t += 4) equal[group + t] ^= static_cast<std::uint8_t>(1u << (k % 8));
    }
    streams.push_back({"groups of eight equal pairs", equal});
    return streams;
}

// ---------------------------------------------------------------- checks

// Typed over testing::CodecBuild: the codec of profile P on blocks B.
template <typename Build>
class Differential;

template <const CodecProfile& P, const BlockSizes& B>
class Differential<testing::CodecBuild<P, B>> : public ::testing::Test {
protected:
    using Model = reference::ReferenceCodec<P>;
    using ExactSizes = CompressedSizes<P>;
    static std::vector<Case> cases() { return make_cases<P>(); }
    static std::vector<Case> streams(Model& scratch) { return make_streams<P>(scratch); }
    // The shared helper on this build, for the test bodies, which cannot
    // name P and B.
    static testing::Conversion encode_memory(const Bytes& data, std::uint32_t size) {
        return testing::encode_memory<P, B>(data, size);
    }
    static testing::Conversion decode_memory(const Bytes& stream, testing::Reading reading) {
        return testing::decode_memory<P, B>(stream, reading);
    }

    void SetUp() override { fresh_process(); }

    void fresh_process() {
        testing::reset_codec_storage<P, B>();
        model.reset();
    }

    void expect_same_window() {
        const auto& ring = model.ring();
        const std::uint8_t* real = testing::workspace_of<P, B>().storage.ring;
        const auto differs = std::mismatch(ring.begin(), ring.end(), real);
        EXPECT_TRUE(differs.first == ring.end())
            << "the window carried over differs at " << (differs.first - ring.begin());
    }

    // Encodes with both, compares, then restores the real output with both.
    // The stream stays in `compressed`.
    void round_trip(const Bytes& data) {
        const auto size = static_cast<std::uint32_t>(data.size());
        const reference::EncodeOutcome want = model.encode(data, size);
        compressed = want.bytes;
        const testing::Conversion got = testing::encode_memory<P, B>(data, size);
        ASSERT_EQ(got.output, want.bytes);
        EXPECT_EQ(got.text, want.console);
        EXPECT_EQ(got.encoded.bytes_read, data.size());
        EXPECT_FALSE(got.encoded.read_error);
        EXPECT_FALSE(got.encoded.write_error);
        expect_same_window();
        // The trees the encoder left keep their invariants.
        const char* const fault = tree_fault<P>(testing::workspace_of<P, B>().storage);
        EXPECT_EQ(fault, nullptr) << fault;
        // A stream the encoder wrote never reads a window position before
        // writing it, so whatever the window held, the input comes back.
        EXPECT_EQ(decode_both(want.bytes), data);
    }

    // Decodes with both and compares; returns what was restored.
    Bytes decode_both(const Bytes& stream) {
        const reference::DecodeOutcome want = model.decode(stream, static_cast<std::uint32_t>(stream.size()));
        const testing::Conversion got = testing::decode_memory<P, B>(stream);
        EXPECT_EQ(got.output, want.bytes);
        EXPECT_EQ(got.text, want.console);
        EXPECT_EQ(got.decoded.produced, want.produced);
        EXPECT_EQ(got.decoded.output_cap, want.output_cap);
        EXPECT_FALSE(got.decoded.read_error);
        EXPECT_FALSE(got.decoded.write_error);
        expect_same_window();
        return got.output;
    }

    Model model;
    Bytes compressed;
};

using testing::CodecBuild;
using testing::group_blocks;
using testing::small_blocks;
using testing::tiny_blocks;
using Codecs = ::testing::Types<CodecBuild<profile_2k, program_blocks>, CodecBuild<profile_4k, program_blocks>,
                                CodecBuild<profile_2k, tiny_blocks>, CodecBuild<profile_4k, tiny_blocks>,
                                CodecBuild<profile_2k, small_blocks>, CodecBuild<profile_4k, small_blocks>,
                                CodecBuild<profile_2k, group_blocks>, CodecBuild<profile_4k, group_blocks>>;
TYPED_TEST_SUITE(Differential, Codecs);

TYPED_TEST(Differential, EachInputAloneInAFreshProcess) {
    for (const Case& c : TestFixture::cases()) {
        SCOPED_TRACE(c.name);
        this->fresh_process();
        this->round_trip(c.data);
    }
}

TYPED_TEST(Differential, AllInputsInOneRunCarryTheWindowOver) {
    // Short inputs after long ones read what the previous conversion left.
    for (const Case& c : TestFixture::cases()) {
        SCOPED_TRACE(c.name);
        this->round_trip(c.data);
        if (this->HasFatalFailure()) return;
    }
}

TYPED_TEST(Differential, EncodeDecodeInterleavingsInOneRun) {
    const std::size_t F = TypeParam::profile.max_match;
    const std::vector<Case> cases = TestFixture::cases();
    std::mt19937 gen(77);
    std::vector<Bytes> streams;
    for (int step = 0; step < 60; ++step) {
        const Case& c = cases[gen() % cases.size()];
        if (c.data.size() > 20000) continue;
        SCOPED_TRACE(c.name);
        if (streams.empty() || gen() % 2) {
            // A short input, possibly shorter than F, after a decode.
            const std::size_t cut = std::min<std::size_t>(c.data.size(), gen() % (F + 2));
            const Bytes data = gen() % 2 ? Bytes(c.data.begin(), c.data.begin() + static_cast<std::ptrdiff_t>(cut))
                                         : c.data;
            const auto size = static_cast<std::uint32_t>(data.size());
            const auto want = this->model.encode(data, size);
            const testing::Conversion got = TestFixture::encode_memory(data, size);
            ASSERT_EQ(got.output, want.bytes);
            EXPECT_EQ(got.text, want.console);
            this->expect_same_window();
            streams.push_back(want.bytes);
        } else {
            this->decode_both(streams[gen() % streams.size()]);
        }
    }
}

TYPED_TEST(Differential, HeaderSaysTheQueriedSizeNotTheBytesRead) {
    const Bytes data = text_like(500, 3);
    for (std::uint32_t claimed : {0u, 499u, 501u, 70000u}) {
        const auto want = this->model.encode(data, claimed);
        const testing::Conversion got = TestFixture::encode_memory(data, claimed);
        EXPECT_EQ(got.output, want.bytes);
        EXPECT_EQ(got.text, want.console);
        EXPECT_EQ(got.encoded.bytes_read, data.size());
    }
}

TYPED_TEST(Differential, ArbitraryAndDamagedStreams) {
    typename TestFixture::Model scratch;
    // First in a fresh process, then all in one run after some encodes, so
    // the positions a stream reads before writing hold carried-over bytes.
    for (const Case& s : TestFixture::streams(scratch)) {
        SCOPED_TRACE(s.name);
        this->fresh_process();
        this->decode_both(s.data);
    }
    this->round_trip(text_like(9000, 8));
    for (const Case& s : TestFixture::streams(scratch)) {
        SCOPED_TRACE(s.name);
        this->decode_both(s.data);
    }
}

// The decoder reads memory in place and a file block by block: both give
// the same, on damaged streams and on the encoder's, in a fresh process and
// on a carried-over window.
TYPED_TEST(Differential, StreamsReadInPlaceOrCopiedAgree) {
    using testing::Reading;
    typename TestFixture::Model scratch;
    std::vector<Case> streams = TestFixture::streams(scratch);
    for (const Case& c : TestFixture::cases()) {
        scratch.reset();
        streams.push_back({c.name, scratch.encode(c.data, static_cast<std::uint32_t>(c.data.size())).bytes});
    }
    for (const Case& s : streams) {
        SCOPED_TRACE(s.name);
        for (bool carried_over : {false, true}) {
            this->fresh_process();
            if (carried_over) this->round_trip(text_like(5000, 9));
            const auto in_place = TestFixture::decode_memory(s.data, Reading::in_place);
            this->fresh_process();
            if (carried_over) this->round_trip(text_like(5000, 9));
            const auto copied = TestFixture::decode_memory(s.data, Reading::copied);
            EXPECT_EQ(in_place.output, copied.output);
            EXPECT_EQ(in_place.text, copied.text);
            EXPECT_EQ(in_place.decoded.produced, copied.decoded.produced);
        }
    }
}

// Inputs of every size around the edges of the blocks the encoder reads and
// of the blocks the decoder writes.
TYPED_TEST(Differential, InputSizesAroundEachBlockEdge) {
    const BlockSizes& blocks = TypeParam::blocks;
    const std::uint8_t fill = TypeParam::profile.fill_byte;
    for (const std::size_t size : sizes_around({blocks.encoder_input, blocks.decoder_output}, 0)) {
        SCOPED_TRACE(named("input size", size));
        this->fresh_process();
        this->round_trip(edge_input(size, fill, static_cast<std::uint32_t>(size)));
        if (this->HasFatalFailure()) return;
    }
}

// Streams of every size around the edges of the blocks the encoder writes
// and of the blocks the decoder reads.
TYPED_TEST(Differential, CompressedSizesAroundEachBlockEdge) {
    const BlockSizes& blocks = TypeParam::blocks;
    typename TestFixture::ExactSizes inputs(31);
    for (const std::size_t size : sizes_around({blocks.decoder_input, blocks.encoder_output}, 4)) {
        if (size == 5) continue;  // a header and a flag byte: no input compresses to that
        SCOPED_TRACE(named("compressed size", size));
        this->fresh_process();
        this->round_trip(inputs.input_of(size));
        if (this->HasFatalFailure()) return;
        EXPECT_EQ(this->compressed.size(), size);
    }
}

// Streams cut short at every size around the edges of the decoder's input
// blocks: the end comes inside a group, a pair or a block at every byte.
TYPED_TEST(Differential, StreamsCutAroundEachBlockEdge) {
    const std::size_t block = TypeParam::blocks.decoder_input;
    for (const std::uint32_t seed : {41u, 42u}) {
        typename TestFixture::ExactSizes inputs(seed);
        const Bytes data = inputs.input_of(2 * block + 40);
        this->model.reset();
        const Bytes stream = this->model.encode(data, static_cast<std::uint32_t>(data.size())).bytes;
        ASSERT_EQ(stream.size(), 2 * block + 40);
        for (const std::size_t cut : sizes_around({block}, 0)) {
            SCOPED_TRACE(named("cut at", cut));
            this->fresh_process();
            this->decode_both(Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut)));
        }
    }
}

// The smallest parse on the same inputs, and on inputs around the edges of
// the blocks it reads: never longer than the programs' stream, with its
// header, and restored exactly by the plain model, in a fresh run and as one
// file after another of a run that also compresses and restores the others.
template <typename Build>
class SmallestParse : public ::testing::Test {};

using Profiles = ::testing::Types<CodecBuild<profile_2k>, CodecBuild<profile_4k>>;
TYPED_TEST_SUITE(SmallestParse, Profiles);

TYPED_TEST(SmallestParse, IsNeverLongerAndRestoresInEveryRun) {
    static constexpr const CodecProfile& P = TypeParam::profile;
    constexpr std::size_t N = P.ring_size, F = P.max_match, S = P.start_position;
    std::vector<Case> cases = make_cases<TypeParam::profile>();
    // The parser reads its input 64 KiB at a time behind N bytes of history
    // and F bytes of look-ahead: the first refill comes when the input left
    // in the window is shorter than F, at input position about
    // N + 65536 + F - S - F, the next 65536 later.
    constexpr std::size_t first_refill = N + 65536 - S;
    std::uint32_t seed = 300;
    for (const std::size_t edge : {first_refill, first_refill + 65536}) {
        for (std::size_t d = 0; d <= 2 * F + 4; d += 3) {
            const std::size_t n = edge - F - 2 + d;
            cases.push_back({named("text around a refill", n), text_like(n, ++seed)});
            cases.push_back({named("two symbols around a refill", n), random_bytes(n, ++seed, 2, 'x')});
            cases.push_back({named("tiles around a refill", n), tile_like(n, ++seed)});
        }
    }
    reference::ReferenceCodec<TypeParam::profile> run;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto size = static_cast<std::uint32_t>(c.data.size());
        const Bytes greedy = reference::ReferenceCodec<TypeParam::profile>().encode(c.data, size).bytes;
        const Conversion made = Session(library_profile<TypeParam::profile>).compress(c.data, {.smallest = true});
        const Bytes& stream = made.bytes;
        EXPECT_LE(stream.size(), greedy.size());
        ASSERT_GE(stream.size(), 4u);
        EXPECT_TRUE(std::equal(greedy.begin(), greedy.begin() + 4, stream.begin())) << "the same header";
        EXPECT_EQ(made.report.parse, Parse::smallest);
        EXPECT_EQ(made.report.bytes_in, c.data.size());
        EXPECT_EQ(made.report.bytes_out, stream.size());
        reference::ReferenceCodec<TypeParam::profile> first;
        const reference::DecodeOutcome fresh = first.decode(stream, static_cast<std::uint32_t>(stream.size()));
        EXPECT_EQ(fresh.bytes, c.data);
        EXPECT_EQ(fresh.produced, c.data.size());
        if (P.header_form == HeaderForm::flagged_size) {
            EXPECT_EQ(fresh.output_cap, c.data.size());
        }
        run.encode(c.data, size);
        EXPECT_EQ(run.decode(stream, static_cast<std::uint32_t>(stream.size())).bytes, c.data);
    }
}

TYPED_TEST(Differential, FilesThatEndBeforeTheMirrorBehindTheWindowIsWritten) {
    // A file shorter than 2F - 1 bytes ends before it has stored the bytes
    // that the mirror behind the window repeats, so the strings that cross
    // the window's end read older bytes there, in the model as in the
    // encoder.  Runs of the fill byte make full matches that cross it.
    const std::size_t F = TypeParam::profile.max_match;
    const std::uint8_t fill = TypeParam::profile.fill_byte;
    for (const bool fresh : {true, false}) {
        for (std::size_t n = F + 1; n < 2 * F - 1; ++n) {
            for (std::size_t lead = 1; lead < n; ++lead) {
                for (const std::uint8_t first : {std::uint8_t{0}, std::uint8_t{'a'}}) {
                    SCOPED_TRACE(::testing::Message() << n << " bytes, " << lead << " of " << int{first}
                                                      << (fresh ? ", fresh" : ", after the one before"));
                    if (fresh) this->fresh_process();
                    Bytes data(n, fill);
                    std::fill_n(data.begin(), lead, first);
                    this->round_trip(data);
                    if (this->HasFatalFailure()) return;
                }
            }
        }
    }
}

}  // namespace
}  // namespace marvek
