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
