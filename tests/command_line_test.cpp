// The built programs end to end: run with standard input closed in a
// temporary folder, their texts compared byte for byte, their statuses and
// the files they create or leave alone checked.  Every case runs for both
// programs.  The codec's own lines are computed in this process from the
// same library, so these cases are about what the command line adds.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "test_support.hpp"

namespace marvek::testing {
namespace {

namespace fs = std::filesystem;

// The texts and bytes a case expects of the codec come from the codec in
// this process (encode_memory, decode_memory).
class CommandLineTest : public ::testing::TestWithParam<TestedProgram> {
protected:
    const CodecProfile& profile() const { return GetParam().profile; }

    // The program of the case in the case's folder.
    ProgramRun run(const std::vector<std::string>& arguments, const RunSetup& setup = {}) {
        return run_program(program_path(profile()), arguments, dir.path(), setup);
    }

    Bytes sample(std::size_t size, std::uint32_t seed = 1) const {
        return make_input(Shape::text, size, profile().fill_byte, seed);
    }

    TempDir dir;
};

TEST_P(CommandLineTest, NoArgumentsShowsTheLongUsage) {
    const ProgramRun r = run({});
    EXPECT_EQ(r.text, long_usage);
    EXPECT_EQ(r.status, 1);
}

TEST_P(CommandLineTest, UnrecognisedArgumentsShowTheShortUsage) {
    write_file(dir / "a.bin", to_bytes("abc"));
    const std::vector<std::vector<std::string>> commands = {
        {"foo"}, {"e", "a"}, {"e", "a", "b", "c"}, {"DATA.BIN"}, {"data.LZ", "x", "y", "z"}};
    for (const auto& command : commands) {
        const ProgramRun r = run(command);
        EXPECT_EQ(r.text, GetParam().short_usage) << command[0];
        EXPECT_EQ(r.status, 1);
    }
    EXPECT_FALSE(fs::exists(dir / "a.lz"));
}

TEST_P(CommandLineTest, ExplicitOptionChoosesTheDirection) {
    const Bytes input = sample(5000);
    const Conversion c = encode_memory(profile(), input);
    write_file(dir / "plain", input);
    write_file(dir / "packed", c.output);
    struct Option {
        const char* option;
        bool encodes;
    };
    for (const Option o : {Option{"e", true}, Option{"E", true}, Option{"encode", true}, Option{"d", false},
                           Option{"D", false}, Option{"-e", false}, Option{"xd", false}}) {
        const ProgramRun r = run({o.option, o.encodes ? "plain" : "packed", "result"});
        const Conversion expected = o.encodes ? c : decode_memory(profile(), c.output);
        EXPECT_EQ(r.text, expected.text) << o.option;
        EXPECT_EQ(r.status, 0) << o.option;
        EXPECT_EQ(read_file(dir / "result"), expected.output) << o.option;
    }
}

TEST_P(CommandLineTest, ExplicitFormRefusesWhatItCannotDo) {
    write_file(dir / "in", to_bytes("abcabc"));
    write_file(dir / "keep", to_bytes("mine"));
    fs::create_directory(dir / "sub");
    fs::create_hard_link(dir / "in", dir / "hard");
    fs::create_symlink("in", dir / "soft");
    fs::create_symlink("/dev/fd/3", dir / "fd3");
    const std::vector<std::vector<std::string>> commands = {
        {"x", "in", "out"},          // no e or d in the option
        {"", "in", "out"},           // empty option
        {"e", "in", "in"},           // same name
        {"e", "in", "./in"},         // same file, another spelling
        {"e", "in", "sub/../in"},    // the same through a folder
        {"d", "in", "hard"},         // a hard link
        {"e", "soft", "in"},         // a symbolic link
        {"e", "in", "/dev/fd/3"},    // file1 once it is open (the first free descriptor)
        {"d", "in", "fd3"},          // the same through a link
        {"e", "missing", "out"},     // file1 must exist
        {"e", "in", "nowhere/out"},  // file2 cannot be created
        {"e", "in", "sub"},          // file2 is a folder
        {"e", "sub", "keep"},        // file1 is a folder
        {"d", "sub", "keep"},
        {"e", "p", "p"},             // a pipe named twice: compared before it is opened
    };
    // Opening the pipe would wait for a writer that never comes.  Should a
    // program do so, a watchdog lets it go after a long while, and says so.
    const fs::path pipe = dir / "p";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::atomic<bool> finished{false}, unblocked{false};
    std::thread watchdog([&] {
        for (int waited = 0; !finished; ++waited) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (waited < 1200) continue;
            unblocked = true;
            const int fd = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        }
    });
    for (const auto& command : commands) {
        const ProgramRun r = run(command);
        EXPECT_EQ(r.text, refusal) << command[0] << " " << command[1] << " " << command[2];
        EXPECT_EQ(r.status, 1);
    }
    finished = true;
    watchdog.join();
    EXPECT_FALSE(unblocked) << "a program waited in opening the pipe";
    EXPECT_FALSE(fs::exists(dir / "out"));
    EXPECT_EQ(read_file(dir / "in"), to_bytes("abcabc"));
    EXPECT_EQ(read_file(dir / "keep"), to_bytes("mine"));
}

TEST_P(CommandLineTest, DroppedFilesAreConvertedInOrderOneWindowForAll) {
    const Bytes first = sample(3000, 1), second = sample(40, 2), third = to_bytes("xyzzy");
    write_file(dir / "a.bin", first);
    write_file(dir / "b.bin", second);
    write_file(dir / "c.lz", encode_memory(profile(), third).output);
    // One run, one window: each conversion starts from what the one before left.
    const Conversion a = encode_memory(profile(), first);
    const Conversion b = encode_memory(profile(), second, Storage::carried_over);
    const Conversion c = decode_memory(profile(), read_file(dir / "c.lz"), Storage::carried_over);

    const ProgramRun r = run({"a.bin", "b.bin", "c.lz"});
    EXPECT_EQ(r.text, "**a.bin === > a.lz \n" + a.text + "**b.bin === > b.lz \n" + b.text +
                          "**c.lz === > c.bin \n" + c.text + closing);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir / "a.lz"), a.output);
    EXPECT_EQ(read_file(dir / "b.lz"), b.output);
    EXPECT_EQ(read_file(dir / "c.bin"), third);
}

TEST_P(CommandLineTest, APathOfTheMarkerAloneIsConverted) {
    write_file(dir / ".bin", to_bytes("hello"));
    const ProgramRun r = run({".bin"});
    const Conversion c = encode_memory(profile(), to_bytes("hello"));
    EXPECT_EQ(r.text, "**.bin === > .lz \n" + c.text + closing);
    EXPECT_EQ(read_file(dir / ".lz"), c.output);
}

TEST_P(CommandLineTest, MisplacedMarkersStopTheWalk) {
    struct Case {
        const char* path;
        std::string message;
    };
    const Case cases[] = {
        {"x.binary", "\nx.binary has .bin(uncompressed) extension in it's name: .binary \n\n press enter\n"},
        {"d.bin/x.bin", "\nd.bin/x.bin has .bin(uncompressed) extension in it's name: .bin/x.bin \n\n press enter\n"},
        {"x.bin.lz", "\nx.bin.lz has .bin(uncompressed) extension in it's name: .bin.lz \n\n press enter\n"},
        {"x.lzx", "\nx.lzx has .lz(compressed) extension in it's name: .lzx \n\n press enter\n"},
        {"x.lz.bin", "\nx.lz.bin has .lz(compressed) extension in it's name: .lz.bin \n\n press enter\n"},
    };
    write_file(dir / "first.bin", to_bytes("first"));
    write_file(dir / "later.bin", to_bytes("later"));
    for (const Case& c : cases) {
        const ProgramRun r = run({"first.bin", c.path, "later.bin"});
        EXPECT_EQ(r.text,
                  "**first.bin === > first.lz \n" + encode_memory(profile(), to_bytes("first")).text + c.message);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(fs::exists(dir / "first.lz"));
        EXPECT_FALSE(fs::exists(dir / "later.lz"));
    }
}

TEST_P(CommandLineTest, AnArgumentWithoutMarkerAfterDroppedFilesStopsTheWalk) {
    write_file(dir / "a.bin", to_bytes("aaaa"));
    write_file(dir / "c.bin", to_bytes("cccc"));
    const ProgramRun r = run({"a.bin", "b", "c.bin"});
    EXPECT_EQ(r.text,
              "**a.bin === > a.lz \n" + encode_memory(profile(), to_bytes("aaaa")).text + GetParam().short_usage);
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fs::exists(dir / "c.lz"));
}

TEST_P(CommandLineTest, UnopenableDroppedPathsAndFoldersAreSkippedSilently) {
    write_file(dir / "x.lz", to_bytes("precious"));
    // A folder is no file to convert, and the file beside it that would be
    // its companion is left alone.
    fs::create_directory(dir / "photos.bin");
    write_file(dir / "photos.lz", to_bytes("photos"));
    fs::create_directory(dir / "d.lz");
    write_file(dir / "d.bin", to_bytes("kept"));
    write_file(dir / "last.bin", to_bytes("last"));
    const ProgramRun r = run({"x.bin", "nothing.lz", "photos.bin", "d.lz", "last.bin"});
    EXPECT_EQ(r.text, "**last.bin === > last.lz \n" + encode_memory(profile(), to_bytes("last")).text + closing);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir / "x.lz"), to_bytes("precious"));
    EXPECT_EQ(read_file(dir / "photos.lz"), to_bytes("photos"));
    EXPECT_EQ(read_file(dir / "d.bin"), to_bytes("kept"));
    EXPECT_FALSE(fs::exists(dir / "nothing.bin"));
}

// ---------------------------------------------------------------------------
// Faults the programs detect and report.

TEST_P(CommandLineTest, InputsOf2GiBAreRefusedBeforeAnythingIsCreated) {
    const fs::path big = dir / "big.bin";
    {
        const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t{1} << 31), 0);
        ::close(fd);
    }
    write_file(dir / "big.lz", to_bytes("keep me"));
    write_file(dir / "small.bin", to_bytes("small"));
    const std::string message = "big.bin is too large: this format holds files below 2 GiB\n";

    ProgramRun r = run({"big.bin", "small.bin"});
    EXPECT_EQ(r.text, message + "**small.bin === > small.lz \n" + encode_memory(profile(), to_bytes("small")).text +
                          closing);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(dir / "big.lz"), to_bytes("keep me"));

    r = run({"e", "big.bin", "out"});
    EXPECT_EQ(r.text, message);
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fs::exists(dir / "out"));
}

// The largest input the format holds, 2 GiB less one byte, is converted
// and kept: every limit check sits exactly at the format's edge.  A sparse
// file, so that only the program's reading costs time (half a minute).
TEST_P(CommandLineTest, AnInputOf2GiBLessOneByteIsConvertedAndKept) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "reading 2 GiB takes many minutes under the sanitizers";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "reading 2 GiB takes many minutes under the sanitizers";
#endif
#endif
    const fs::path edge = dir / "edge.bin";
    {
        const int fd = ::open(edge.c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, (off_t{1} << 31) - 1), 0);
        ::close(fd);
    }
    const ProgramRun r = run({"e", "edge.bin", "edge.lz"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.text.find("too large"), std::string::npos);
    EXPECT_NE(r.text.find("In : 2147483647 bytes   Out: "), std::string::npos);
    ASSERT_TRUE(fs::exists(dir / "edge.lz"));
    const Bytes head = read_file(dir / "edge.lz");
    // Both headers of 2^31 - 1: FF FF FF with the flag bit, or FF FF and FF FF.
    EXPECT_EQ(Bytes(head.begin(), head.begin() + 4), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST_P(CommandLineTest, AnInputThatCannotBeReadIsAReadError) {
    // Reading the program's own memory at offset 0 fails: nothing is mapped
    // there.  The file reports size 0.
    fs::create_symlink("/proc/self/mem", dir / "m.bin");
    fs::create_symlink("/proc/self/mem", dir / "m.lz");
    write_file(dir / "old", to_bytes("old"));
    const std::string encode_lines = encode_memory(profile(), {}, 0).text;
    const std::string decode_lines = decode_memory(profile(), {}).text;
    struct Case {
        std::vector<std::string> arguments;
        std::string text;
        const char* output;  // must be gone afterwards
    };
    const Case cases[] = {
        {{"e", "m.bin", "out"}, encode_lines + "m.bin: read error, out removed\n", "out"},
        {{"d", "m.lz", "old"}, decode_lines + "m.lz: read error, old removed\n", "old"},
        {{"m.bin"}, "**m.bin === > m.lz \n" + encode_lines + "m.bin: read error, m.lz removed\n" + closing, nullptr},
        // A device is not removed.
        {{"e", "m.bin", "/dev/null"}, encode_lines + "m.bin: read error, /dev/null is incomplete\n", nullptr},
    };
    for (const Case& c : cases) {
        if (c.arguments.size() == 1) fs::remove(dir / "m.lz");
        const ProgramRun r = run(c.arguments);
        EXPECT_EQ(r.text, c.text);
        EXPECT_EQ(r.status, 1);
        if (c.output) {
            EXPECT_FALSE(fs::exists(dir / c.output)) << c.output;
        }
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "m.lz")));
    EXPECT_TRUE(fs::exists(fs::symlink_status(dir / "m.bin")));
    EXPECT_TRUE(fs::exists("/dev/null"));
}

TEST_P(CommandLineTest, AFullDiskIsAWriteError) {
    const Bytes input = sample(20000);
    write_file(dir / "in.bin", input);
    ProgramRun r = run({"e", "in.bin", "/dev/full"});
    EXPECT_EQ(r.text, encode_memory(profile(), input).text + "in.bin: write error, /dev/full is incomplete\n");
    EXPECT_EQ(r.status, 1);

    // Even a stream small enough to sit in the buffer until closing.
    write_file(dir / "tiny.lz", encode_memory(profile(), to_bytes("tiny")).output);
    r = run({"d", "tiny.lz", "/dev/full"});
    EXPECT_EQ(r.text, decode_memory(profile(), read_file(dir / "tiny.lz")).text +
                          "tiny.lz: write error, /dev/full is incomplete\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(dir / "in.bin"), input);
}

TEST_P(CommandLineTest, AFailedOutputIsRemovedOnlyWhereItsNameStillLeadsToIt) {
    // Through a link the program wrote the file behind it; removing the link
    // would leave that broken file in place under its own name, so the link
    // stays and the output is reported incomplete.
    const Bytes input = sample(50000);
    write_file(dir / "in.bin", input);
    write_file(dir / "target", to_bytes("target"));
    fs::create_symlink("target", dir / "out.lz");
    const ProgramRun r = run({"e", "in.bin", "out.lz"}, {.file_size_limit = 4096});
    EXPECT_EQ(r.text, encode_memory(profile(), input).text + "in.bin: write error, out.lz is incomplete\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(fs::is_symlink(dir / "out.lz"));
    EXPECT_EQ(fs::file_size(dir / "target"), 4096u);
    EXPECT_EQ(read_file(dir / "in.bin"), input);
}

TEST_P(CommandLineTest, AnEndlessInputStopsAt2GiBAndIsTooLarge) {
    // /dev/zero reports size 0 and never ends: the encoder stops at 2^31
    // bytes, and what it wrote is removed.
    fs::create_symlink("/dev/zero", dir / "z.bin");
    write_file(dir / "small.bin", to_bytes("small"));
    const ProgramRun r = run({"z.bin", "small.bin"});
    const std::string head = "**z.bin === > z.lz \n" + encode_memory(profile(), {}, 0).text;
    const std::string tail = "In : 2147483648 bytes   Out: ";
    // small.bin compresses as in a fresh process: the window z.bin left holds zeros.
    const std::string rest = "z.bin is too large: this format holds files below 2 GiB\n**small.bin === > small.lz \n" +
                             encode_memory(profile(), to_bytes("small")).text + closing;
    EXPECT_EQ(r.text.substr(0, head.size()), head);
    EXPECT_NE(r.text.find(tail), std::string::npos);
    EXPECT_TRUE(r.text.ends_with(rest)) << r.text.substr(r.text.size() - std::min(r.text.size(), rest.size() + 80));
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fs::exists(dir / "z.lz"));
    EXPECT_TRUE(fs::exists(dir / "small.lz"));
}

TEST_P(CommandLineTest, AnInputWhoseSizeChangesIsReported) {
    // A pipe reports size 0 and then delivers bytes.
    const fs::path fifo = dir / "pipe.bin";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const Bytes input = sample(3000);
    std::thread writer([&] { write_file(fifo, input); });
    const ProgramRun r = run({"e", "pipe.bin", "out.lz"});
    writer.join();
    const Conversion c = encode_memory(profile(), input, 0);
    EXPECT_EQ(r.text, c.text + "pipe.bin changed size while it was read, out.lz does not match it\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(dir / "out.lz"), c.output);
}

// A clear flag makes the header announce its size with the top bit set:
// more than any stream holds, but the program says only its warning, as the
// stream is not one it can hold to the size.
TEST_P(CommandLineTest, AStreamWhoseFlagIsClearRestoresWithoutEndingEarly) {
    const Bytes input = sample(5000);
    Bytes stream = encode_memory(profile(), input).output;
    stream[3] &= 0x7F;
    write_file(dir / "flag.lz", stream);
    const Conversion c = decode_memory(profile(), stream);
    const ProgramRun r = run({"d", "flag.lz", "out"});
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(r.text.find("ends early"), std::string::npos);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir / "out"), c.output);
}

TEST_P(CommandLineTest, ATruncatedStreamIsReportedWhereTheHeaderTells) {
    const Bytes input = sample(5000);
    Bytes stream = encode_memory(profile(), input).output;
    stream.resize(stream.size() / 2);
    write_file(dir / "cut.lz", stream);
    const Conversion c = decode_memory(profile(), stream);
    const ProgramRun r = run({"d", "cut.lz", "out"});
    if (profile().header_form == HeaderForm::flagged_size) {
        EXPECT_EQ(r.text,
                  c.text + "cut.lz ends early: " + std::to_string(c.output.size()) + " of 5000 bytes restored\n");
        EXPECT_EQ(r.status, 1);
    } else {
        // The short header cannot tell.
        EXPECT_EQ(r.text, c.text);
        EXPECT_EQ(r.status, 0);
    }
    EXPECT_EQ(read_file(dir / "out"), c.output);
}

TEST_P(CommandLineTest, ACompanionThatIsTheDroppedFileIsNeverOpened) {
    const Bytes input = sample(1000);
    write_file(dir / "x.bin", input);
    fs::create_symlink("x.bin", dir / "x.lz");
    write_file(dir / "y.lz", input);
    fs::create_hard_link(dir / "y.lz", dir / "y.bin");
    write_file(dir / "z.bin", to_bytes("zzz"));

    const ProgramRun r = run({"x.bin", "y.lz", "z.bin"});
    EXPECT_EQ(r.text, "x.bin and x.lz are the same file\ny.lz and y.bin are the same file\n**z.bin === > z.lz \n" +
                          encode_memory(profile(), to_bytes("zzz")).text + closing);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(dir / "x.bin"), input);
    EXPECT_EQ(read_file(dir / "y.lz"), input);
}

TEST_P(CommandLineTest, AClosedOrVanishedConsoleNeitherEntersNorStopsAConversion) {
    // Long enough for the console text to be written out many times during
    // the conversion, not only at the end.
    const Bytes input = sample(1 << 20);
    const Bytes packed = encode_memory(profile(), input).output;
    struct Case {
        Console console;
        std::vector<std::string> arguments;
        const char* output;
        const Bytes& expected;
    };
    const Case cases[] = {
        // Closed descriptors 0 to 2 would be taken by the input and output.
        {Console::closed, {"e", "in.bin", "out.lz"}, "out.lz", packed},
        {Console::closed, {"d", "in.lz", "out.bin"}, "out.bin", input},
        {Console::closed, {"in.bin"}, "in.lz", packed},
        // A reader that has gone: the writes fail, the conversion goes on.
        {Console::reader_gone, {"e", "in.bin", "out.lz"}, "out.lz", packed},
        {Console::reader_gone, {"d", "in.lz", "out.bin"}, "out.bin", input},
        {Console::reader_gone, {"in.bin"}, "in.lz", packed},
    };
    for (const Case& c : cases) {
        write_file(dir / "in.bin", input);
        write_file(dir / "in.lz", packed);
        fs::remove(dir / "out.lz");
        fs::remove(dir / "out.bin");
        const ProgramRun r = run(c.arguments, {.console = c.console});
        EXPECT_EQ(r.status, 0) << c.arguments[0];
        EXPECT_EQ(read_file(dir / c.output), c.expected) << c.arguments[0] << " " << c.output;
        EXPECT_EQ(read_file(dir / "in.bin"), input);
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, CommandLineTest, ::testing::ValuesIn(programs),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

}  // namespace
}  // namespace marvek::testing
