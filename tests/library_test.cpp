// The library against the programs' own codec: the same bytes and lines for
// single calls and for sessions that share one window, and every way a call
// can refuse or stop.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "marvek/marvek.hpp"
#include "test_support.hpp"

namespace marvek::testing {
namespace {

// The programs' console text without the progress lines ("%12ld\r").
std::string without_progress(const std::string& text) {
    std::string plain;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find_first_of("\r\n", at);
        if (end == std::string::npos) {
            plain += text.substr(at);
            break;
        }
        if (text[end] == '\n') plain += text.substr(at, end + 1 - at);
        at = end + 1;
    }
    return plain;
}

struct Input {
    const char* name;
    Bytes data;
};

std::vector<Input> inputs(const CodecProfile& p) {
    const std::size_t block = std::size_t{1} << 16;
    return {
        {"empty", {}},
        {"shorter than F", make_input(Shape::text, p.max_match - 1, p.fill_byte, 1)},
        {"around N", make_input(Shape::text, p.ring_size + 1, p.fill_byte, 2)},
        {"fill run", make_input(Shape::fill_run, 3 * p.ring_size, p.fill_byte, 3)},
        {"random over a block", make_input(Shape::random, block + 17, p.fill_byte, 4)},
        {"tiles", make_input(Shape::tiles, 2 * block - 1, p.fill_byte, 5)},
    };
}

// The library's profile() against the programs' codec().
class Library : public ::testing::TestWithParam<TestedProgram> {
protected:
    Profile profile() const { return GetParam().library_profile; }
    const CodecProfile& codec() const { return GetParam().profile; }
};

TEST_P(Library, OneCallIsTheFirstConversionOfARun) {
    for (const Input& input : inputs(codec())) {
        SCOPED_TRACE(input.name);
        const Conversion program = encode_memory(codec(), input.data);
        EXPECT_EQ(compress(input.data, profile()), program.output);
        const Conversion restored = decode_memory(codec(), program.output);
        EXPECT_EQ(decompress(program.output, profile()), restored.output);
        EXPECT_EQ(restored.output, input.data);
    }
}

TEST_P(Library, ASessionIsOneRunOfTheProgram) {
    // Short inputs after long ones read what the conversions before left.
    Session session(profile());
    bool first = true;
    std::vector<Bytes> streams;
    for (const Input& input : inputs(codec())) {
        for (const Bytes& data : {input.data, Bytes(input.data.begin(), input.data.begin() +
                                                                         static_cast<std::ptrdiff_t>(std::min<std::size_t>(input.data.size(), 5)))}) {
            SCOPED_TRACE(input.name);
            const Conversion program =
                encode_memory(codec(), data, first ? Storage::fresh : Storage::carried_over);
            first = false;
            const marvek::Conversion library = session.compress(data);
            ASSERT_EQ(library.bytes, program.output);
            EXPECT_EQ(library.report.text(), without_progress(program.text));
            EXPECT_EQ(library.report.bytes_in, data.size());
            EXPECT_EQ(library.report.bytes_out, program.output.size());
            streams.push_back(program.output);
        }
    }
    for (const Bytes& stream : streams) {
        const Conversion program = decode_memory(codec(), stream, Storage::carried_over);
        const marvek::Conversion library = session.decompress(stream);
        ASSERT_EQ(library.bytes, program.output);
        EXPECT_EQ(library.report.text(), program.text);
    }
}

TEST_P(Library, DamagedStreamsRestoreAsTheProgramRestoresThem) {
    const Bytes valid = encode_memory(codec(), make_input(Shape::text, 3000, codec().fill_byte, 9)).output;
    Bytes flag_clear = valid;
    flag_clear[3] &= 0x7F;
    const std::vector<Bytes> streams = {{}, {0x01}, Bytes(valid.begin(), valid.begin() + 20), flag_clear};
    for (const Bytes& stream : streams) {
        const Conversion program = decode_memory(codec(), stream);
        const marvek::Conversion library = Session(profile()).decompress(stream, {.strict = false});
        EXPECT_EQ(library.bytes, program.output);
        EXPECT_EQ(library.report.text(), program.text);
        EXPECT_EQ(library.report.flag_clear, stream.size() >= 4 && (stream[3] & 0x80) == 0);
    }
}

TEST_P(Library, InputsOf2GiBAreRefusedBeforeAnyWork) {
    // A mapping that is never touched: the refusal must not read it.
    const std::size_t size = std::size_t{1} << 31;
    void* memory = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    const std::span<const std::uint8_t> huge(static_cast<const std::uint8_t*>(memory), size);
    int calls = 0;
    const CompressOptions counting{[&](std::uint64_t, std::uint64_t) { ++calls; }};
    EXPECT_THROW(compress(huge, profile(), counting), InputTooLarge);
    Session session(profile());
    try {
        session.compress(huge, counting);
        ADD_FAILURE() << "no exception";
    } catch (const InputTooLarge& e) {
        EXPECT_EQ(e.size(), size);
        EXPECT_NE(std::string(e.what()).find("below 2 GiB"), std::string::npos);
    }
    EXPECT_EQ(calls, 0);
    ::munmap(memory, size);
}

TEST_P(Library, ProgressIsToldAndItsExceptionStopsTheConversion) {
    const Bytes data = make_input(Shape::text, 300000, codec().fill_byte, 11);
    std::vector<std::uint64_t> done;
    const Bytes packed = compress(data, profile(), {[&](std::uint64_t d, std::uint64_t total) {
                                      EXPECT_EQ(total, data.size());
                                      done.push_back(d);
                                  }});
    ASSERT_GE(done.size(), 4u);
    EXPECT_EQ(done.back(), data.size());
    EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));

    // After a stop the session is a fresh run again.
    Session session(profile());
    session.compress(data);
    struct Stop {};
    EXPECT_THROW(session.decompress(packed, {.progress = [](std::uint64_t, std::uint64_t) { throw Stop{}; }}),
                 Stop);
    const Bytes tail = make_input(Shape::text, 7, codec().fill_byte, 12);
    EXPECT_EQ(session.compress(tail).bytes, compress(tail, profile()));

    // A stream whose one pair copies the F bytes of the window that a run
    // carries from one conversion to the next: a fresh run holds zeros
    // there, a run after a finished conversion its last bytes.
    const std::size_t F = codec().max_match;
    const auto header = size_header(profile(), static_cast<std::uint32_t>(F));
    const Bytes window = {header[0], header[1], header[2], header[3], 0x00,
                          static_cast<std::uint8_t>((F - 3) << codec().offset_high_bits), 0x00};
    const Bytes fresh = decompress(window, profile());
    ASSERT_EQ(fresh, Bytes(F, 0));
    Session carried(profile());
    carried.compress(data);
    ASSERT_NE(carried.decompress(window).bytes, fresh);
    for (const bool stop_compress : {false, true}) {
        SCOPED_TRACE(stop_compress ? "compress stopped" : "decompress stopped");
        Session stopped(profile());
        stopped.compress(data);
        const auto stop = [](std::uint64_t so_far, std::uint64_t) {
            if (so_far > 0) throw Stop{};
        };
        if (stop_compress)
            EXPECT_THROW(stopped.compress(data, {stop}), Stop);
        else
            EXPECT_THROW(stopped.decompress(packed, {.progress = stop}), Stop);
        EXPECT_EQ(stopped.decompress(window).bytes, fresh);
    }
}

TEST_P(Library, ASessionRefusesASecondCallWhileItRuns) {
    Session session(profile());
    const Bytes data = make_input(Shape::text, 200000, codec().fill_byte, 13);
    bool refused = false;
    session.compress(data, {[&](std::uint64_t, std::uint64_t) {
                         try {
                             session.compress(data);
                         } catch (const SessionBusy&) {
                             refused = true;
                         }
                     }});
    EXPECT_TRUE(refused);
}

TEST_P(Library, SessionsInThreadsShareNothing) {
    std::vector<Bytes> data, want;
    for (std::uint32_t k = 0; k < 4; ++k) {
        data.push_back(make_input(k % 2 ? Shape::text : Shape::tiles, 150000 + k, codec().fill_byte, 20 + k));
        want.push_back(compress(data.back(), profile()));
    }
    std::vector<Bytes> packed(4), restored(4);
    std::vector<std::thread> threads;
    for (std::size_t k = 0; k < 4; ++k)
        threads.emplace_back([&, k] {
            Session session(profile());
            packed[k] = session.compress(data[k]).bytes;
            restored[k] = session.decompress(packed[k]).bytes;
        });
    for (auto& t : threads) t.join();
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(packed[k], want[k]) << k;
        EXPECT_EQ(restored[k], data[k]) << k;
    }
}

TEST_P(Library, AMovedFromSessionThrowsLogicError) {
    Session session(profile());
    Session taken(std::move(session));
    const Bytes data = make_input(Shape::text, 100, codec().fill_byte, 14);
    EXPECT_THROW(session.profile(), std::logic_error);
    EXPECT_THROW(session.compress(data), std::logic_error);
    EXPECT_THROW(session.decompress(data), std::logic_error);
    EXPECT_THROW(session.reset(), std::logic_error);
    const Reader nothing = [](std::uint8_t*, std::size_t) { return std::size_t{0}; };
    const Writer ignore = [](const std::uint8_t*, std::size_t) {};
    EXPECT_THROW(session.compress(nothing, ignore, 0), std::logic_error);
    EXPECT_THROW(session.decompress(nothing, ignore), std::logic_error);
    EXPECT_EQ(taken.compress(data).bytes, compress(data, profile()));
    session = std::move(taken);  // a Session moved into it runs again
    EXPECT_EQ(session.profile(), profile());
}

// Streaming in pieces of changing sizes, with the sizes around each block.
TEST_P(Library, StreamingGivesTheBytesOfTheMemoryCalls) {
    const std::size_t block = std::size_t{1} << 16;
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, block - 1, block, block + 1, 4 * block + 17}) {
        SCOPED_TRACE(size);
        const Bytes data = make_input(Shape::text, size, codec().fill_byte, 15);
        const Bytes packed = compress(data, profile());
        const auto reader_of = [](const Bytes& from) {
            return [&from, at = std::size_t{0}, piece = std::size_t{1}](std::uint8_t* into, std::size_t most) mutable {
                const std::size_t count = std::min({most, from.size() - at, piece});
                std::copy_n(from.begin() + static_cast<std::ptrdiff_t>(at), count, into);
                at += count;
                piece = piece * 3 % 70001 + 1;
                return count;
            };
        };
        Bytes out;
        const Writer append = [&](const std::uint8_t* bytes, std::size_t count) { out.insert(out.end(), bytes, bytes + count); };
        Session session(profile());
        const Report packing = session.compress(reader_of(data), append, data.size());
        EXPECT_EQ(out, packed);
        EXPECT_EQ(packing.bytes_in, data.size());
        EXPECT_EQ(packing.bytes_out, packed.size());
        out.clear();
        const Report restoring = Session(profile()).decompress(reader_of(packed), append);
        EXPECT_EQ(out, data);
        EXPECT_EQ(restoring.bytes_in, packed.size());
        EXPECT_EQ(restoring.produced, data.size());
    }
}

TEST_P(Library, AStreamToCompressOfUnknownSizeGetsItsHeaderAfterwards) {
    const Bytes data = make_input(Shape::tiles, 70000, codec().fill_byte, 16);
    Bytes out;
    std::size_t at = 0;
    const Report report = Session(profile()).compress(
        [&](std::uint8_t* into, std::size_t most) {
            const std::size_t count = std::min(most, data.size() - at);
            std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at), count, into);
            at += count;
            return count;
        },
        [&](const std::uint8_t* bytes, std::size_t count) { out.insert(out.end(), bytes, bytes + count); }, 0);
    ASSERT_EQ(report.bytes_in, data.size());
    const auto header = size_header(profile(), static_cast<std::uint32_t>(report.bytes_in));
    std::copy(header.begin(), header.end(), out.begin());
    EXPECT_EQ(out, compress(data, profile()));
}

// A reader that never ends: groups of the longest pairs after a header
// whose size writes nothing, so that only the count of produced bytes grows.
TEST_P(Library, AStreamThatNeverEndsStopsAt4GiB) {
    const std::uint8_t longest_pair = static_cast<std::uint8_t>((codec().max_match - 3) << codec().offset_high_bits);
    std::uint64_t offered = 0;
    const Reader endless = [&](std::uint8_t* into, std::size_t most) {
        for (std::size_t k = 0; k < most; ++k, ++offered) {
            const std::uint64_t at = offered < 4 ? offered : (offered - 4) % 17;
            into[k] = offered == 3 ? 0x80 : offered < 4 ? 0 : at == 0 ? 0 : at % 2 ? longest_pair : 0;
        }
        return most;
    };
    std::uint64_t written = 0;
    Session session(profile());
    EXPECT_THROW(session.decompress(endless, [&](const std::uint8_t*, std::size_t count) { written += count; }),
                 EndlessStreamError);
    EXPECT_EQ(written, 0u);
    // It stopped near 4 GiB produced: each group of 17 bytes makes 8 longest matches.
    EXPECT_LT(offered / 17 * 8 * codec().max_match, (std::uint64_t{1} << 32) + (std::uint64_t{1} << 22));
}

TEST(LibraryHint, TheOtherProgramsHeaderShapeIsSeen) {
    struct Case {
        Profile profile;
        Bytes header;
        bool hint;
    };
    const std::vector<Case> cases = {
        {Profile::profile_2k, {0x04, 0x04, 0xFF, 0xFF}, true},  // a marvek4k header
        {Profile::profile_2k, {0x04, 0x04, 0x00, 0x80}, false},
        {Profile::profile_2k, {0x04, 0x04, 0xFF, 0x7F}, false},
        {Profile::profile_4k, {0x04, 0x04, 0x00, 0x80}, true},  // a marvek2k header
        {Profile::profile_4k, {0x04, 0x04, 0xFF, 0xFF}, false},
        {Profile::profile_4k, {0x04, 0x04, 0x12, 0x34}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.header));
        EXPECT_EQ(Session(c.profile).decompress(c.header, {.strict = false}).report.other_program_hint, c.hint);
    }
    EXPECT_FALSE(Session(Profile::profile_2k).compress(Bytes{0xFF, 0xFF}).report.other_program_hint);
}

INSTANTIATE_TEST_SUITE_P(Profiles, Library, ::testing::ValuesIn(programs),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(LibraryTruncation, AMarvek2kStreamThatEndsEarlyIsSeen) {
    const Bytes data = make_input(Shape::random, 5000, 0xFF, 30);
    const Bytes packed = compress(data, Profile::profile_2k);
    const Bytes cut(packed.begin(), packed.begin() + 1200);
    const Conversion program = decode_memory(profile_2k, cut);
    try {
        decompress(cut, Profile::profile_2k);
        ADD_FAILURE() << "no exception";
    } catch (const TruncatedStream& e) {
        EXPECT_EQ(e.partial().bytes, program.output);
        EXPECT_EQ(e.expected(), 5000u);
        EXPECT_EQ(e.produced(), e.partial().report.bytes_out);
        EXPECT_LT(e.produced(), 5000u);
        EXPECT_EQ(e.partial().report.text("x.lz", "x.bin"),
                  program.text + "x.lz ends early: " + std::to_string(e.produced()) + " of 5000 bytes restored\n");
    }
    EXPECT_EQ(decompress(cut, Profile::profile_2k, {.strict = false}), program.output);
    // marvek4k's header cannot tell.
    const Bytes packed4 = compress(data, Profile::profile_4k);
    EXPECT_NO_THROW(decompress(Bytes(packed4.begin(), packed4.begin() + 1200), Profile::profile_4k));
}

TEST(LibraryProfiles, AreNamedAsThePrograms) {
    for (const TestedProgram& program : programs) {
        EXPECT_EQ(profile_named(program.tag), program.library_profile);
        EXPECT_STREQ(profile_name(program.library_profile), program.tag);
        EXPECT_STREQ(program_name(program.library_profile), program.name);
    }
    EXPECT_EQ(profile_named("4K"), std::nullopt);
    EXPECT_EQ(profile_named("marvek2k"), std::nullopt);
}

}  // namespace
}  // namespace marvek::testing
