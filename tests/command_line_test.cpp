// The built programs end to end: run with standard input closed in a
// temporary folder, their texts compared byte for byte, their statuses and
// the files they create or leave alone checked.  Every case runs for both
// programs.  The codec's own lines are computed in this process from the
// same library, so these cases are about what the command line adds.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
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
                           Option{"D", false}, Option{"-e", false}, Option{"xd", false},
                           Option{"--help", false}}) {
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

TEST_P(CommandLineTest, AnOptionThatHoldsAPathIsRefusedBeforeAnythingIsOpened) {
    // Files dropped without markers come as full paths: the first is no
    // option, and the second must not be written over the third.
    write_file(dir / "a.txt", to_bytes("notes\n"));
    write_file(dir / "b.txt", to_bytes("second\n"));
    write_file(dir / "c.txt", to_bytes("THIRD precious\n"));
    fs::create_directory(dir / "docs");
    const std::string at = dir.path().string() + "/";
    const std::vector<std::vector<std::string>> commands = {
        {at + "a.txt", at + "b.txt", at + "c.txt"},  // /tmp/.../a.txt holds a d
        {"./e", "b.txt", "c.txt"},
        {"docs/d", "b.txt", "c.txt"},
        {"e/", "b.txt", "c.txt"},
        {"/e", "b.txt", "new.txt"},
    };
    for (const auto& command : commands) {
        const ProgramRun r = run(command);
        EXPECT_EQ(r.text, refusal) << command[0];
        EXPECT_EQ(r.status, 1) << command[0];
    }
    EXPECT_EQ(read_file(dir / "c.txt"), to_bytes("THIRD precious\n"));
    EXPECT_FALSE(fs::exists(dir / "new.txt"));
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

TEST_P(CommandLineTest, TheWaitForEnterTakesOneLineOfStandardInputAndNoMore) {
    // What a script meant for the command after the program stays in the
    // pipe: the wait reads up to its first line feed and stops there.
    write_file(dir / "a.bin", to_bytes("abc"));
    struct Case {
        std::vector<std::string> arguments;
        std::string input;
        std::string left;
    };
    const std::string rest = "REST of the input\n";
    const Case cases[] = {
        {{"a.bin"}, "go\n" + rest, rest},                 // the closing text's wait
        {{}, "go\n" + rest, rest},                        // the long usage
        {{"x", "a.bin", "out"}, "a b\nc d\n", "c d\n"},  // a refusal, as in a while-read loop
        {{"x.binary"}, "\n" + rest, rest},                // a misplaced marker
        {{"a.bin"}, std::string(5000, 'y') + "\n" + rest, rest},  // a line longer than a buffer
    };
    for (const Case& c : cases) {
        const ProgramRun r = run(c.arguments, {.standard_input = c.input});
        EXPECT_EQ(r.input_left, c.left) << (c.arguments.empty() ? "" : c.arguments[0]) << " " << c.input.size();
        EXPECT_EQ(r.status, c.arguments.size() == 1 && c.arguments[0] == "a.bin" ? 0 : 1);
    }
    // An input without a line feed is read to its end, and the wait ends;
    // a successful explicit command reads nothing.
    EXPECT_EQ(run({"a.bin"}, {.standard_input = "no line end"}).input_left, "");
    EXPECT_EQ(run({"e", "a.bin", "out"}, {.standard_input = "go\n" + rest}).input_left, "go\n" + rest);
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
        // "removed": no new file was left; the old one keeps its bytes.
        {{"d", "m.lz", "old"}, decode_lines + "m.lz: read error, old removed\n", nullptr},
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
    EXPECT_EQ(read_file(dir / "old"), to_bytes("old"));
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

TEST_P(CommandLineTest, AFailedOutputThroughALinkLeavesTheLinkAndItsFileAsTheyWere) {
    // Through a link the program writes beside the file it leads to; a
    // failed write removes that new file, and the link and the file behind
    // it stay as they were.
    const Bytes input = sample(50000);
    write_file(dir / "in.bin", input);
    write_file(dir / "target", to_bytes("target"));
    fs::create_symlink("target", dir / "out.lz");
    const ProgramRun r = run({"e", "in.bin", "out.lz"}, {.file_size_limit = 4096});
    EXPECT_EQ(r.text, encode_memory(profile(), input).text + "in.bin: write error, out.lz removed\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(fs::is_symlink(dir / "out.lz"));
    EXPECT_EQ(read_file(dir / "target"), to_bytes("target"));
    EXPECT_EQ(read_file(dir / "in.bin"), input);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);
}

TEST_P(CommandLineTest, AnEndlessInputStopsAt2GiBAndIsTooLarge) {
    // /dev/zero reports size 0 and never ends: the encoder stops at 2^31
    // bytes, and what it wrote is removed.
    // (Only the explicit form reads a device.)
    fs::create_symlink("/dev/zero", dir / "z.bin");
    write_file(dir / "z.lz", to_bytes("old"));
    const ProgramRun r = run({"e", "z.bin", "z.lz"});
    const std::string head = encode_memory(profile(), {}, 0).text;
    const std::string tail = "In : 2147483648 bytes   Out: ";
    const std::string rest = "z.bin is too large: this format holds files below 2 GiB\n";
    EXPECT_EQ(r.text.substr(0, head.size()), head);
    EXPECT_NE(r.text.find(tail), std::string::npos);
    EXPECT_TRUE(r.text.ends_with(rest)) << r.text.substr(r.text.size() - std::min(r.text.size(), rest.size() + 80));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(dir / "z.lz"), to_bytes("old"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

// Feeds `first` into the pipe `fifo` from a thread, once a program opens it
// for reading, then `repeated` over and over until the reader has gone; if
// no program ever opens it, stops when the object goes.  A stalled pipe
// instead stays open after `first`, silent, until the object goes: its
// reader waits for more, mid-conversion, for as long as a test needs.
class PipeWriter {
public:
    PipeWriter(fs::path fifo, Bytes first, Bytes repeated = {}, bool stalled = false)
        : thread_([this, fifo, first = std::move(first), repeated = std::move(repeated), stalled] {
              feed(fifo, first, repeated, stalled);
          }) {
        // A reader that goes makes the writes fail instead of ending the tests.
        std::signal(SIGPIPE, SIG_IGN);
    }
    static std::unique_ptr<PipeWriter> stalled(fs::path fifo, Bytes first) {
        return std::make_unique<PipeWriter>(std::move(fifo), std::move(first), Bytes{}, true);
    }
    ~PipeWriter() {
        done_ = true;
        thread_.join();
    }
    // Whether every byte of `first` went into the pipe within `limit`.
    bool wait_until_written(std::chrono::seconds limit) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!written_ && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return written_;
    }
    // Ends a stalled pipe: its reader meets the end of its input.
    void finish() { done_ = true; }

private:
    void feed(const fs::path& fifo, const Bytes& first, const Bytes& repeated, bool stalled) {
        int fd = -1;
        while (fd < 0 && !done_) {
            fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // ENXIO until a reader is there
            if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (fd < 0) return;
        ::fcntl(fd, F_SETFL, 0);
        ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);  // fewer turns between the two processes, where allowed
        // A failed write (EPIPE) means the reader has gone.
        auto write_all = [fd](const Bytes& bytes) {
            for (std::size_t at = 0; at < bytes.size();) {
                const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
                if (n <= 0) return false;
                at += static_cast<std::size_t>(n);
            }
            return true;
        };
        if (write_all(first)) {
            written_ = true;
            while (!repeated.empty() && write_all(repeated)) {
            }
            while (stalled && !done_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ::close(fd);
    }

    std::atomic<bool> done_{false};
    std::atomic<bool> written_{false};
    std::thread thread_;
};

// Reads everything the program writes into the pipe `fifo`.
class PipeReader {
public:
    explicit PipeReader(fs::path fifo) : fifo_(std::move(fifo)), thread_([this] { bytes_ = read_file(fifo_); }) {}
    ~PipeReader() { bytes(); }
    // Once the program has ended.
    Bytes bytes() {
        if (thread_.joinable()) {
            // A reader still waiting for a writer, because the program never
            // opened the pipe, is let go.
            const int fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
            thread_.join();
        }
        return bytes_;
    }

private:
    fs::path fifo_;
    Bytes bytes_;
    std::thread thread_;
};

TEST_P(CommandLineTest, ACompressedPipeGetsTheHeaderOfTheBytesRead) {
    // A pipe and /proc/version both report size 0, and both are read as
    // streams of unknown size: the second is an ordinary file, but one whose
    // size says nothing of what it holds.
    const Bytes input = sample(3000);
    const Bytes version = read_file("/proc/version");
    ASSERT_FALSE(version.empty());
    fs::create_symlink("/proc/version", dir / "v.bin");
    struct Case {
        std::vector<std::string> arguments;
        bool from_pipe;
        std::string text;  // after the conversion's lines
        int status;
        const char* output;
        bool header_rewritten;
    };
    const Case cases[] = {
        {{"e", "pipe.bin", "out.lz"}, true, "", 0, "out.lz", true},
        {{"e", "v.bin", "out.lz"}, false, "", 0, "out.lz", true},
        {{"v.bin"}, false, "", 0, "v.lz", true},
        // A pipe as the output cannot be rewritten.
        {{"e", "pipe.bin", "out.fifo"}, true, "pipe.bin changed size while it was read, out.fifo does not match it\n",
         1, "out.fifo", false},
        {{"e", "v.bin", "out.fifo"}, false, "v.bin changed size while it was read, out.fifo does not match it\n", 1,
         "out.fifo", false},
    };
    // A file that reports a size it does not hold (sysfs gives 4096 for a
    // line of text) has changed size as far as anyone can tell.
    const char* sysfs = "/sys/kernel/profiling";
    const Bytes held = read_file(sysfs);
    if (fs::is_regular_file(sysfs) && fs::file_size(sysfs) == 4096 && !held.empty() && held.size() < 4096) {
        fs::create_symlink(sysfs, dir / "s.bin");
        const ProgramRun r = run({"e", "s.bin", "out.lz"});
        EXPECT_EQ(r.text, encode_memory(profile(), held, 4096).text + "s.bin changed size while it was read, out.lz "
                                                                        "holds the " + std::to_string(held.size()) +
                              " bytes read\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(read_file(dir / "out.lz"), encode_memory(profile(), held).output);
    }
    for (const Case& c : cases) {
        const Bytes& bytes = c.from_pipe ? input : version;
        fs::remove(dir / "pipe.bin");
        fs::remove(dir / "out.fifo");
        ASSERT_EQ(::mkfifo((dir / "pipe.bin").c_str(), 0600), 0);
        ASSERT_EQ(::mkfifo((dir / "out.fifo").c_str(), 0600), 0);
        std::optional<PipeWriter> writer;
        if (c.from_pipe) writer.emplace(dir / "pipe.bin", bytes);
        std::optional<PipeReader> reader;
        if (std::string(c.output) == "out.fifo") reader.emplace(dir / "out.fifo");
        const ProgramRun r = run(c.arguments);
        writer.reset();
        const Conversion as_begun = encode_memory(profile(), bytes, 0);
        const std::string drop = c.arguments.size() == 1 ? "**" + c.arguments[0] + " === > " + c.output + " \n" : "";
        EXPECT_EQ(r.text, drop + as_begun.text + c.text + (drop.empty() ? "" : closing)) << c.arguments[0];
        EXPECT_EQ(r.status, c.status) << c.arguments[0];
        // Rewritten, the file is what compressing the bytes read gives, and
        // restores them exactly.
        const Bytes written = reader ? reader->bytes() : read_file(dir / c.output);
        EXPECT_EQ(written, c.header_rewritten ? encode_memory(profile(), bytes).output : as_begun.output)
            << c.arguments[0];
    }
}

// Groups of eight pairs of the profile's longest length, copied from a
// window's length back: each group produces the most a group can.
Bytes longest_pairs(const CodecProfile& profile, std::size_t groups) {
    const auto first = static_cast<std::uint8_t>((profile.max_match - 3) << profile.offset_high_bits);
    Bytes group{0x00};
    for (int i = 0; i < 8; ++i) group.insert(group.end(), {first, 0x00});
    Bytes stream;
    for (std::size_t i = 0; i < groups; ++i) stream.insert(stream.end(), group.begin(), group.end());
    return stream;
}

TEST_P(CommandLineTest, AStreamThatDoesNotEndStopsAt4GiB) {
    // A pipe that never ends: header 00 00 00 80 (size 0 for both programs,
    // so nothing is written), then pairs that produce more than any file
    // the format holds.  A pipe has no size: "In" counts the bytes read,
    // from the byte that took the count to 4 GiB up to the rest of the
    // block it came in.  (A drop converts ordinary files only.)
    const Bytes header = from_hex("00 00 00 80");
    const std::string lines = decode_memory(profile(), header).text;
    const std::uint64_t group = 8 * profile().max_match, four_gib = std::uint64_t{1} << 32;
    const std::uint64_t pairs_left = (four_gib % group + profile().max_match - 1) / profile().max_match;
    const std::uint64_t fewest_read = 4 + four_gib / group * 17 + (pairs_left ? 1 + 2 * pairs_left : 0);
    std::uint64_t bytes_read = 0;
    const auto stopped = [&](const std::string& text) {
        bytes_read = std::stoull(text.substr(text.find("In : ") + 5));
        char ratio[64];
        std::snprintf(ratio, sizeof ratio, "%.2f", static_cast<double>(four_gib) / static_cast<double>(bytes_read) * 100.0);
        return lines.substr(0, lines.find("In : ")) + "In : " + std::to_string(bytes_read) +
               " bytes    Out: 4294967296 bytes\nDecompressed Ratio:  " + ratio +
               "% \n\nz.lz does not end: it restores to 4 GiB or more, ";
    };
    write_file(dir / "z.bin", to_bytes("old"));
    struct Case {
        std::vector<std::string> arguments;
        std::string after;
    };
    const Case cases[] = {
        {{"d", "z.lz", "z.bin"}, "z.bin removed\n"},
        {{"d", "z.lz", "/dev/null"}, "/dev/null is incomplete\n"},
    };
    for (const Case& c : cases) {
        fs::remove(dir / "z.lz");
        ASSERT_EQ(::mkfifo((dir / "z.lz").c_str(), 0600), 0);
        PipeWriter writer(dir / "z.lz", header, longest_pairs(profile(), 1 << 16));
        const ProgramRun r = run(c.arguments);
        EXPECT_EQ(r.text, stopped(r.text) + c.after);
        EXPECT_GE(bytes_read, fewest_read);
        EXPECT_LE(bytes_read, fewest_read + (1u << 20));
        EXPECT_EQ(r.status, 1);
    }
    EXPECT_EQ(read_file(dir / "z.bin"), to_bytes("old"));
}

TEST_P(CommandLineTest, AFailedWriteStopsTheReading) {
    // /dev/zero never ends.  Were it read on after the write failed, the
    // encoder would stop only at 2 GiB (too large), the decoder at 4 GiB
    // (does not end).
    fs::create_symlink("/dev/zero", dir / "z.bin");
    fs::create_symlink("/dev/zero", dir / "y.lz");
    struct Case {
        std::vector<std::string> arguments;
        std::string last_line;
        std::uint64_t file_size_limit;
    };
    const Case cases[] = {
        {{"e", "z.bin", "/dev/full"}, "z.bin: write error, /dev/full is incomplete\n", 0},
        {{"d", "y.lz", "/dev/full"}, "y.lz: write error, /dev/full is incomplete\n", 0},
        {{"e", "z.bin", "out"}, "z.bin: write error, out removed\n", 4096},
        {{"d", "y.lz", "y.bin"}, "y.lz: write error, y.bin removed\n", 4096},
    };
    for (const Case& c : cases) {
        const ProgramRun r = run(c.arguments, {.file_size_limit = c.file_size_limit});
        EXPECT_TRUE(r.text.ends_with(c.last_line)) << r.text.substr(r.text.size() - std::min<std::size_t>(r.text.size(), 300));
        EXPECT_EQ(r.status, 1);
    }
    EXPECT_FALSE(fs::exists(dir / "out"));
    EXPECT_FALSE(fs::exists(dir / "y.bin"));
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

TEST_P(CommandLineTest, AStreamThatDoesNotMatchItsHeaderIsReported) {
    // marvek2k's header holds the whole size: a cut stream ends early, and
    // what runs on past the size is not written (padded files rely on
    // that).  marvek4k's holds its low 16 bits: a cut, joined or padded
    // stream produces another count there.  Either way the restored bytes
    // are kept.
    const bool whole_size = profile().header_form == HeaderForm::flagged_size;
    const Bytes input = sample(5000);
    const Bytes stream = encode_memory(profile(), input).output;
    const Bytes other = encode_memory(profile(), sample(700, 2)).output;
    const Bytes large = sample(70000, 3);  // past 65536: matches its 16 bits all the same
    struct Case {
        const char* what;
        Bytes bytes;
        bool faulty;  // as the program tells it
    };
    Bytes cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(stream.size() / 2));
    Bytes joined = stream;
    joined.insert(joined.end(), other.begin(), other.end());
    Bytes padded = stream;
    padded.insert(padded.end(), 37, 0x5A);
    const Case cases[] = {
        {"cut", cut, true},
        {"joined", joined, !whole_size},
        {"trailing garbage", padded, !whole_size},
        {"whole", stream, false},
        {"whole, over 64 KiB", encode_memory(profile(), large).output, false},
    };
    const Bytes ok = encode_memory(profile(), to_bytes("ok")).output;
    write_file(dir / "ok.lz", ok);
    for (const Case& c : cases) {
        write_file(dir / "s.lz", c.bytes);
        const Conversion restored = decode_memory(profile(), c.bytes);
        const Conversion then = decode_memory(profile(), ok, Storage::carried_over);
        std::string verdict;
        if (c.faulty && whole_size)
            verdict = "s.lz ends early: " + std::to_string(restored.output.size()) + " of 5000 bytes restored\n";
        else if (c.faulty)
            verdict = "s.lz does not match its header: " + std::to_string(restored.decoded.produced) +
                      " bytes restored, its header says " + std::to_string(restored.decoded.output_cap & 0xFFFFu) +
                      " modulo 65536\n";
        const ProgramRun r = run({"d", "s.lz", "out"});
        EXPECT_EQ(r.text, restored.text + verdict) << c.what;
        EXPECT_EQ(r.status, c.faulty ? 1 : 0) << c.what;
        EXPECT_EQ(read_file(dir / "out"), restored.output) << c.what;
        // In a drop the walk goes on.
        const ProgramRun dropped = run({"s.lz", "ok.lz"});
        EXPECT_EQ(dropped.text, "**s.lz === > s.bin \n" + restored.text + verdict + "**ok.lz === > ok.bin \n" +
                                    then.text + closing)
            << c.what;
        EXPECT_EQ(dropped.status, c.faulty ? 1 : 0) << c.what;
        EXPECT_EQ(read_file(dir / "s.bin"), restored.output) << c.what;
    }
    EXPECT_EQ(read_file(dir / "ok.bin"), to_bytes("ok"));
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

TEST_P(CommandLineTest, TheConsoleOutputIsNeverAConversionsFile) {
    // Standard output appended to a file of the case, as ">>" does (">" is
    // the same on an empty file): the console text goes there, so that file
    // can be neither read nor written by a conversion.
    const Bytes a = sample(3000, 1), b = sample(500, 2);
    const std::string b_lines = "**b.bin === > b.lz \n" + encode_memory(profile(), b).text;
    const std::string skipped = " and the console output are the same file, a.bin is not converted\n";
    struct Case {
        std::vector<std::string> arguments;
        const char* console;  // the file standard output goes to
        std::string text;     // what the program appends to it
        const char* untouched;  // a file that must not be created
    };
    const Case cases[] = {
        {{"a.bin"}, "a.lz", "a.lz" + skipped + closing, nullptr},
        {{"a.bin"}, "a.bin", "a.bin" + skipped + closing, "a.lz"},
        {{"a.bin", "b.bin"}, "a.lz", "a.lz" + skipped + b_lines + closing, nullptr},
        {{"a.bin"}, "link", "a.lz" + skipped + closing, nullptr},  // a.lz, reached through a link
        {{"e", "a.bin", "/dev/stdout"}, "so.lz", refusal, nullptr},
        {{"e", "a.bin", "so.lz"}, "so.lz", refusal, nullptr},
        {{"d", "/dev/stdout", "out"}, "so.lz", refusal, "out"},
        {{"e", "so.lz", "out"}, "so.lz", refusal, "out"},
    };
    for (const Case& c : cases) {
        for (const char* name : {"a.lz", "b.lz", "so.lz", "out", "link"}) fs::remove(dir / name);
        write_file(dir / "a.bin", a);
        write_file(dir / "b.bin", b);
        const std::string console = c.console;
        if (console == "link") {
            write_file(dir / "a.lz", Bytes{});
            fs::create_symlink("a.lz", dir / "link");
        }
        const ProgramRun r = run(c.arguments, {.console = Console::file, .console_file = console});
        const std::string what = c.arguments[0] + " " + c.arguments.back() + " >>" + console;
        EXPECT_EQ(r.status, 1) << what;
        const Bytes before = console == "a.bin" ? a : Bytes{};
        Bytes expected = before;
        expected.insert(expected.end(), c.text.begin(), c.text.end());
        EXPECT_EQ(read_file(dir / console), expected) << what;
        if (console != "a.bin") {
            EXPECT_EQ(read_file(dir / "a.bin"), a) << what;
        }
        if (c.untouched) {
            EXPECT_FALSE(fs::exists(dir / c.untouched)) << what;
        }
        if (c.arguments.size() == 2) {
            EXPECT_EQ(read_file(dir / "b.lz"), encode_memory(profile(), b).output);
        }
    }

    // A console that keeps nothing (a terminal, the null device) or a pipe
    // to another program may be written beside any file.
    write_file(dir / "a.bin", a);
    const Bytes packed = encode_memory(profile(), a).output;
    EXPECT_EQ(run({"e", "a.bin", "/dev/null"}, {.console = Console::file, .console_file = "/dev/null"}).status, 0);
    EXPECT_EQ(run({"e", "a.bin", "out"}, {.console = Console::file, .console_file = "/dev/null"}).status, 0);
    EXPECT_EQ(read_file(dir / "out"), packed);
    const ProgramRun r = run({"e", "a.bin", "/dev/stdout"});  // the pipe itself: refused
    EXPECT_EQ(r.text, refusal);
    EXPECT_EQ(r.status, 1);
}

TEST_P(CommandLineTest, AnOutputIsReadableByNoOneTheInputKeepsOut) {
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        const char* input;
        fs::perms input_mode;
        int existing_output_mode;  // -1: the output does not exist
        int umask;
        fs::perms expected;
    };
    using P = fs::perms;
    const P rw_ = P::owner_read | P::owner_write;
    const P r_all = P::owner_read | P::group_read | P::others_read;
    const P rwx_rx = P::owner_all | P::group_read | P::group_exec | P::others_read | P::others_exec;
    const Case cases[] = {
        {"private", {"e", "in.bin", "out.lz"}, "in.bin", rw_, -1, 022, rw_},
        {"private, dropped", {"in.bin"}, "in.bin", rw_, -1, 022, rw_},
        {"private, restored", {"in.lz"}, "in.lz", rw_, -1, 022, rw_},
        {"executable", {"e", "in.bin", "out.lz"}, "in.bin", rwx_rx, -1, 022, rwx_rx},
        {"limited by the umask", {"e", "in.bin", "out.lz"}, "in.bin", rwx_rx, -1, 077, P::owner_all},
        {"no set-ID or sticky bits", {"e", "in.bin", "out.lz"}, "in.bin",
         rwx_rx | P::set_uid | P::set_gid | P::sticky_bit, -1, 022, rwx_rx},
        {"existing, wider", {"e", "in.bin", "out.lz"}, "in.bin", rw_, 0664, 022, rw_},
        {"existing, narrower", {"e", "in.bin", "out.lz"}, "in.bin", r_all | P::owner_write, 0600, 0, rw_},
        {"existing, set-user-ID", {"e", "in.bin", "out.lz"}, "in.bin", rw_ | P::group_read, 04750, 022,
         rw_ | P::group_read},
        {"existing, dropped", {"in.bin"}, "in.bin", rw_, 0644, 022, rw_},
    };
    const Bytes plain = sample(2000);
    const Bytes packed = encode_memory(profile(), plain).output;
    for (const Case& c : cases) {
        for (const char* name : {"in.bin", "in.lz", "out.lz"}) fs::remove(dir / name);
        const bool restoring = std::string(c.input).ends_with(".lz");
        write_file(dir / c.input, restoring ? packed : plain);
        fs::permissions(dir / c.input, c.input_mode);
        const char* output = c.arguments.size() == 3 ? "out.lz" : restoring ? "in.bin" : "in.lz";
        if (c.existing_output_mode >= 0) {
            write_file(dir / output, to_bytes("old contents"));
            ASSERT_EQ(::chmod((dir / output).c_str(), static_cast<mode_t>(c.existing_output_mode)), 0);
        }
        const ProgramRun r = run(c.arguments, {.umask = c.umask});
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_EQ(fs::status(dir / output).permissions(), c.expected) << c.what;
        EXPECT_EQ(read_file(dir / output), restoring ? plain : packed) << c.what;
    }
}

// The names in a folder.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// Another user's output that anyone may write but only its owner may
// narrow: run as another user, a conversion whose input grants less than
// the output's mode 0666 can neither replace the file (the folder is
// root's, or sticky as /tmp is) nor narrow it, so it is refused, and the
// file keeps its bytes, its mode and its owner.  Only root can run a
// program as another user.
TEST_P(CommandLineTest, AnOutputWhoseModeCannotBeNarrowedIsLeftAsItWas) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run the program as another user";
    constexpr int nobody = 65534;
    // The other user reads in the folder but makes nothing there.
    const fs::perms roots = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec;
    const fs::perms sticky = fs::perms::all | fs::perms::sticky_bit;
    const Bytes plain = sample(2000);
    const Bytes packed = encode_memory(profile(), plain).output;
    const Bytes old_contents = to_bytes("old contents, root's");
    struct Case {
        std::vector<std::string> arguments;
        const char* output;
        fs::perms folder;
        std::string text;
    };
    const Case cases[] = {
        {{"e", "in.bin", "out.lz"}, "out.lz", roots, refusal},
        {{"d", "in.lz", "out.bin"}, "out.bin", roots, refusal},
        {{"in.bin"}, "in.lz", roots, "cannot create in.lz: Permission denied\n" + closing},
        {{"e", "in.bin", "out.lz"}, "out.lz", sticky, refusal},
        {{"in.bin"}, "in.lz", sticky, "cannot create in.lz: Operation not permitted\n" + closing},
    };
    for (const Case& c : cases) {
        for (const char* name : {"in.bin", "in.lz", "out.lz", "out.bin"}) fs::remove(dir / name);
        fs::permissions(dir.path(), c.folder);
        const bool restoring = c.arguments[0] == "d";
        const fs::path input = dir / (restoring ? "in.lz" : "in.bin");
        write_file(input, restoring ? packed : plain);
        ASSERT_EQ(::chmod(input.c_str(), 0644), 0);
        write_file(dir / c.output, old_contents);
        ASSERT_EQ(::chmod((dir / c.output).c_str(), 0666), 0);
        const std::set<std::string> before = names_in(dir.path());
        const ProgramRun r = run(c.arguments, {.umask = 022, .user = nobody});
        SCOPED_TRACE(c.output);
        EXPECT_EQ(r.text, c.text);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(read_file(dir / c.output), old_contents);
        EXPECT_EQ(fs::status(dir / c.output).permissions(), static_cast<fs::perms>(0666));
        struct stat owner {};
        ASSERT_EQ(::stat((dir / c.output).c_str(), &owner), 0);
        EXPECT_EQ(owner.st_uid, 0u);
        EXPECT_EQ(names_in(dir.path()), before);
    }
    fs::permissions(dir.path(), fs::perms::owner_all);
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

// ---------------------------------------------------------------------------
// Outputs whole or not at all: an output is written under a temporary name
// beside its own and takes that name only once it is whole.

// What a name holds, or nothing when it names no file.
std::optional<Bytes> held_by(const fs::path& path) {
    if (!fs::exists(fs::symlink_status(path))) return std::nullopt;
    return read_file(path);
}

// Whether `holds` came true within `limit`.
template <typename Holds>
bool wait_until(Holds holds, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!holds()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Whether `name` is the name of a temporary file for `output`.
bool is_temporary_name(const std::string& name, const std::string& output) {
    return name.size() == output.size() + 12 && name.starts_with("." + output + ".") && name.ends_with(".tmp");
}

const char* signal_name(int number) {
    switch (number) {
        case SIGINT: return "INT";
        case SIGTERM: return "TERM";
        case SIGHUP: return "HUP";
        case SIGQUIT: return "QUIT";
        case SIGKILL: return "KILL";
        default: return "?";
    }
}

TEST_P(CommandLineTest, AStoppedConversionLeavesTheOutputAsItWas) {
    // A conversion is stopped mid-way: in the explicit form its input is a
    // pipe that has delivered 2 MiB and then goes silent; in a drop (only
    // ordinary files) it waits to print its first line on a terminal that
    // takes no more text.  Neither can finish before the signal comes.
    const Bytes plain = make_input(Shape::random, 3 << 20, profile().fill_byte, 7);
    const Bytes packed = encode_memory(profile(), plain).output;
    const std::size_t delivered = 2 << 20;  // more than the pipe holds: some has been read
    const Bytes old_output = to_bytes("the old output\n");
    int case_number = 0;
    for (const bool compressing : {true, false})
        for (const bool dropped : {false, true})
            for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGKILL})
                for (const bool existing : {false, true}) {
                    const std::string what = std::string(compressing ? "compress" : "restore") +
                                             (dropped ? ", dropped" : ", explicit") + ", SIG" + signal_name(number) +
                                             (existing ? ", over an old output" : ", new output");
                    const fs::path at = dir / ("case" + std::to_string(++case_number));
                    fs::create_directory(at);
                    const std::string input = compressing ? "in.bin" : "in.lz";
                    const std::string output = dropped ? (compressing ? "in.lz" : "in.bin")
                                                       : (compressing ? "out.lz" : "out.bin");
                    const Bytes& whole = compressing ? plain : packed;
                    std::unique_ptr<PipeWriter> writer;
                    if (dropped) {
                        write_file(at / input, whole);
                    } else {
                        ASSERT_EQ(::mkfifo((at / input).c_str(), 0600), 0);
                        writer = PipeWriter::stalled(at / input, Bytes(whole.begin(), whole.begin() + delivered));
                    }
                    if (existing) write_file(at / output, old_output);
                    const std::set<std::string> before = names_in(at);
                    const std::optional<Bytes> old = held_by(at / output);
                    const std::vector<std::string> arguments =
                        dropped ? std::vector<std::string>{input}
                                : std::vector<std::string>{compressing ? "e" : "d", input, output};
                    StartedProgram program =
                        start_program(program_path(profile()), arguments, at,
                                      {.console = dropped ? Console::stalled : Console::captured});
                    // Under way: the pipe has been read, or something in the
                    // folder has changed.
                    const bool under_way = dropped ? wait_until([&] {
                        return names_in(at) != before || held_by(at / output) != old;
                    })
                                                   : writer->wait_until_written(std::chrono::seconds(60));
                    EXPECT_TRUE(under_way) << what;
                    ::kill(program.pid(), number);
                    const ProgramRun r = program.finish(std::chrono::seconds(60));
                    writer.reset();
                    EXPECT_FALSE(r.timed_out) << what;
                    EXPECT_EQ(r.status, 128 + number) << what;
                    if (dropped) {
                        EXPECT_EQ(read_file(at / input), whole) << what;
                    }
                    EXPECT_EQ(held_by(at / output), old) << what << ": the output was touched";
                    // After SIGKILL the temporary file may stay, under its
                    // recognisable name.
                    std::set<std::string> left = names_in(at);
                    if (number == SIGKILL)
                        std::erase_if(left, [&](const std::string& name) { return is_temporary_name(name, output); });
                    EXPECT_EQ(left, before) << what;
                }
}

TEST_P(CommandLineTest, TwoRunsWritingOneOutputLeaveOneRunsFileWhole) {
    // Two runs write same.lz at once, their inputs stalled pipes, and end
    // in either order: same.lz is then exactly the stream of the one that
    // ended last.
    const Bytes first = make_input(Shape::random, 3 << 20, profile().fill_byte, 1);
    const Bytes second = sample(1 << 20, 3);
    const Bytes first_stream = encode_memory(profile(), first).output;
    const Bytes second_stream = encode_memory(profile(), second).output;
    for (const bool first_ends_first : {false, true}) {
        for (const char* name : {"a.bin", "b.bin", "same.lz"}) fs::remove(dir / name);
        ASSERT_EQ(::mkfifo((dir / "a.bin").c_str(), 0600), 0);
        ASSERT_EQ(::mkfifo((dir / "b.bin").c_str(), 0600), 0);
        std::unique_ptr<PipeWriter> a = PipeWriter::stalled(dir / "a.bin", first);
        std::unique_ptr<PipeWriter> b = PipeWriter::stalled(dir / "b.bin", second);
        StartedProgram run_a = start_program(program_path(profile()), {"e", "a.bin", "same.lz"}, dir.path());
        ASSERT_TRUE(a->wait_until_written(std::chrono::seconds(60)));
        StartedProgram run_b = start_program(program_path(profile()), {"e", "b.bin", "same.lz"}, dir.path());
        ASSERT_TRUE(b->wait_until_written(std::chrono::seconds(60)));
        // Both have read all but the end of their input, and wait for it.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        PipeWriter& ends_first = first_ends_first ? *a : *b;
        PipeWriter& ends_last = first_ends_first ? *b : *a;
        StartedProgram& runs_first = first_ends_first ? run_a : run_b;
        StartedProgram& runs_last = first_ends_first ? run_b : run_a;
        ends_first.finish();
        const ProgramRun one = runs_first.finish(std::chrono::seconds(60));
        ends_last.finish();
        const ProgramRun other = runs_last.finish(std::chrono::seconds(60));
        const std::string what = first_ends_first ? "the first run ends first" : "the second run ends first";
        EXPECT_EQ(one.status, 0) << what;
        EXPECT_EQ(other.status, 0) << what;
        EXPECT_TRUE(read_file(dir / "same.lz") == (first_ends_first ? second_stream : first_stream)) << what;
        EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"a.bin", "b.bin", "same.lz"})) << what;
    }
}

TEST_P(CommandLineTest, LinkedOutputsKeepWhatTheirOtherNamesHold) {
    // A name with other hard links gets a new file; a symbolic link stays
    // a link, and its file is replaced only by a whole one.
    const Bytes input = sample(50000);
    const Bytes packed = encode_memory(profile(), input).output;
    const Bytes old_bytes = to_bytes("old bytes");
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::uint64_t file_size_limit;
        std::string last_line;  // of the text
        const char* link;       // the other name: a hard link, or where the symbolic link leads
        bool symbolic;
        bool replaced;          // the output's name now leads to the new stream
    };
    const std::string failed = "in.bin: write error, out.lz removed\n";
    const Case cases[] = {
        {"hard link, replaced", {"e", "in.bin", "out.lz"}, 0, "", "snap/out.lz", false, true},
        {"hard link, dropped", {"in.bin"}, 0, closing, "snap/in.lz", false, true},
        {"hard link, failed", {"e", "in.bin", "out.lz"}, 4096, failed, "snap/out.lz", false, false},
        {"symbolic link, failed", {"e", "in.bin", "out.lz"}, 4096, failed, "far/target.lz", true, false},
    };
    for (const Case& c : cases) {
        for (const char* name : {"snap", "far", "out.lz", "in.lz"}) fs::remove_all(dir / name);
        fs::create_directory(dir / "snap");
        fs::create_directory(dir / "far");
        write_file(dir / "in.bin", input);
        const std::string output = c.arguments.size() == 1 ? "in.lz" : "out.lz";
        write_file(dir / c.link, old_bytes);
        if (c.symbolic)
            fs::create_symlink(c.link, dir / output);
        else
            fs::create_hard_link(dir / c.link, dir / output);
        const ProgramRun r = run(c.arguments, {.file_size_limit = c.file_size_limit});
        EXPECT_TRUE(r.text.ends_with(c.last_line)) << c.what << ": " << r.text;
        EXPECT_EQ(r.status, c.replaced ? 0 : 1) << c.what;
        EXPECT_EQ(read_file(dir / output), c.replaced ? packed : old_bytes) << c.what;
        EXPECT_EQ(read_file(dir / c.link), old_bytes) << c.what << ": " << c.link;
        EXPECT_EQ(fs::is_symlink(dir / output), c.symbolic) << c.what;
        EXPECT_EQ(names_in(dir / "far").size() + names_in(dir / "snap").size(), 1u) << c.what;
        EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"far", "in.bin", output, "snap"})) << c.what;
    }

    // Through links, a whole output replaces the file they lead to, and
    // they stay links (a chain of two, relative to their own folders), or
    // makes it where it is missing; a replaced file keeps its owner.
    write_file(dir / "far/target.lz", old_bytes);
    fs::create_symlink("far/step", dir / "chain.lz");
    fs::create_symlink("target.lz", dir / "far/step");
    fs::create_symlink("far/new.lz", dir / "dangling.lz");
    for (const char* output : {"chain.lz", "dangling.lz"}) {
        EXPECT_EQ(run({"e", "in.bin", output}).status, 0) << output;
        EXPECT_TRUE(fs::is_symlink(dir / output)) << output;
        EXPECT_EQ(read_file(dir / output), packed) << output;
    }
    EXPECT_TRUE(fs::is_symlink(dir / "far/step"));
    EXPECT_EQ(names_in(dir / "far"), (std::set<std::string>{"new.lz", "step", "target.lz"}));
    if (::geteuid() == 0) {
        write_file(dir / "owned.lz", old_bytes);
        ASSERT_EQ(::chown((dir / "owned.lz").c_str(), 65534, 65534), 0);
        EXPECT_EQ(run({"e", "in.bin", "owned.lz"}).status, 0);
        struct stat info {};
        ASSERT_EQ(::stat((dir / "owned.lz").c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 65534u);
        EXPECT_EQ(info.st_gid, 65534u);
        EXPECT_EQ(read_file(dir / "owned.lz"), packed);
    }
}

// A folder of folders whose path, from the folder it is made in, is just
// short of the longest path the system takes; made and removed name by
// name, as no whole path to its depths can be used.
class DeepFolder {
public:
    DeepFolder(const fs::path& in, std::size_t length) : top_(::open(in.c_str(), O_RDONLY | O_DIRECTORY)) {
        const std::string name(250, 'd');
        int at = ::dup(top_);
        while (path_.size() + name.size() + 1 < length) {
            ::mkdirat(at, name.c_str(), 0700);
            const int next = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY);
            ::close(at);
            at = next;
            path_ += name + "/";
            ++depth_;
        }
        deepest_ = at;
    }
    ~DeepFolder() {
        const std::string name(250, 'd');
        ::close(deepest_);
        for (int level = depth_; level > 0; --level) {
            // The folder above the one to remove, reached step by step.
            int at = ::dup(top_);
            for (int step = 1; step < level; ++step) {
                const int next = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY);
                ::close(at);
                at = next;
            }
            const int inner = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY);
            for (const auto& file : files_) ::unlinkat(inner, file.c_str(), 0);
            ::close(inner);
            ::unlinkat(at, name.c_str(), AT_REMOVEDIR);
            ::close(at);
        }
        ::close(top_);
    }
    // The path, relative to the folder it was made in, of a new file
    // `name` in the deepest folder, holding `bytes`.
    std::string file(const std::string& name, const Bytes& bytes) {
        const int fd = ::openat(deepest_, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) ADD_FAILURE();
            ::close(fd);
        }
        files_.push_back(name);
        return path_ + name;
    }
    std::size_t prefix_length() const { return path_.size(); }

private:
    int top_;
    int deepest_ = -1;
    int depth_ = 0;
    std::string path_;
    std::vector<std::string> files_;
};

TEST_P(CommandLineTest, ADroppedFileWhoseOutputCannotBeCreatedIsReported) {
    // Each cause the tests can make; the walk goes on to ok.bin.
    const Bytes ok = to_bytes("ok");
    const Bytes stream = encode_memory(profile(), ok).output;
    const std::string ok_lines = "**ok.bin === > ok.lz \n" + encode_memory(profile(), ok).text;
    write_file(dir / "ok.bin", ok);
    write_file(dir / "x.bin", ok);
    // A folder the program may not write in: root may write anywhere, so as
    // root the program runs as another user there.
    const bool as_root = ::geteuid() == 0;
    fs::create_directory(dir / "ro");
    write_file(dir / "ro/x.bin", ok);
    fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(dir.path(), fs::perms::all);
    fs::permissions(dir / "ok.bin", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    fs::permissions(dir / "ro/x.bin", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    fs::create_directory(dir / "folder.lz");
    write_file(dir / "folder.bin", ok);
    fs::create_symlink("missing/x.lz", dir / "dangling.lz");
    write_file(dir / "dangling.bin", ok);
    const std::string long_name(252, 'n');  // with ".lz" the longest name; with ".bin" one too long
    write_file(dir / (long_name + ".lz"), stream);
    DeepFolder deep(dir.path(), 4020);
    const std::string deep_input =
        deep.file(std::string(4095 - deep.prefix_length() - 3, 'p') + ".lz", stream);  // 4095 bytes, its companion 4096
    const std::string deep_output = deep_input.substr(0, deep_input.size() - 3) + ".bin";
    struct Case {
        std::vector<std::string> arguments;
        std::string text;
        RunSetup setup;
    };
    std::vector<Case> cases = {
        {{"ro/x.bin", "ok.bin"}, "cannot create ro/x.lz: Permission denied\n" + ok_lines + closing,
         {.user = as_root ? 65534 : -1}},
        {{"folder.bin", "ok.bin"}, "cannot create folder.lz: Is a directory\n" + ok_lines + closing, {}},
        {{"dangling.bin", "ok.bin"}, "cannot create dangling.lz: No such file or directory\n" + ok_lines + closing, {}},
        {{long_name + ".lz", "ok.bin"}, "cannot create " + long_name + ".bin: File name too long\n" + ok_lines + closing,
         {}},
        {{deep_input, "ok.bin"}, "cannot create " + deep_output + ": File name too long\n" + ok_lines + closing, {}},
    };
#ifndef MARVEK_SANITIZED
    // Descriptors 0 to 2 and the input: nothing is left for the output.
    // (The sanitizers' runtime needs descriptors of its own, and reports
    // false faults without them.)
    cases.push_back({{"x.bin", "ok.bin"},
                     "cannot create x.lz: Too many open files\ncannot create ok.lz: Too many open files\n" + closing,
                     {.open_files = 4}});
#endif
    for (const Case& c : cases) {
        fs::remove(dir / "ok.lz");
        const std::set<std::string> before = names_in(dir.path());
        const ProgramRun r = run(c.arguments, c.setup);
        EXPECT_EQ(r.text, c.text) << c.arguments[0].substr(0, 40);
        EXPECT_EQ(r.status, 1) << c.arguments[0].substr(0, 40);
        std::set<std::string> after = names_in(dir.path());
        after.erase("ok.lz");
        EXPECT_EQ(after, before) << c.arguments[0].substr(0, 40);
    }
    EXPECT_EQ(names_in(dir / "ro"), std::set<std::string>{"x.bin"});
    EXPECT_FALSE(fs::exists(dir / "missing"));
    // The explicit form keeps its one refusal.
    const ProgramRun r = run({"e", "folder.bin", "folder.lz"});
    EXPECT_EQ(r.text, refusal);
    EXPECT_EQ(r.status, 1);
}

TEST_P(CommandLineTest, ADropConvertsOrdinaryFilesOnly) {
    // A pipe, a device or a socket, as the dropped file or as its companion,
    // is named and left alone at once: opening a pipe would wait for its
    // other end, and a device may never end.  A program that waits is
    // stopped after a minute (and the case fails).
    const Bytes ok = to_bytes("ok");
    const std::string ok_lines = "**ok.bin === > ok.lz \n" + encode_memory(profile(), ok).text;
    write_file(dir / "ok.bin", ok);
    ASSERT_EQ(::mkfifo((dir / "pipe.bin").c_str(), 0600), 0);
    write_file(dir / "to_pipe.bin", ok);
    ASSERT_EQ(::mkfifo((dir / "to_pipe.lz").c_str(), 0600), 0);
    fs::create_symlink("/dev/null", dir / "device.lz");
    write_file(dir / "to_device.bin", ok);
    fs::create_symlink("/dev/null", dir / "to_device.lz");
    const int socket_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = (dir / "socket.bin").string();
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    ASSERT_EQ(::bind(socket_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    struct Case {
        const char* dropped;
        const char* not_regular;
    };
    const Case cases[] = {
        {"pipe.bin", "pipe.bin"},          {"to_pipe.bin", "to_pipe.lz"},     {"device.lz", "device.lz"},
        {"to_device.bin", "to_device.lz"}, {"socket.bin", "socket.bin"},
    };
    for (const Case& c : cases) {
        fs::remove(dir / "ok.lz");
        const std::set<std::string> before = names_in(dir.path());
        const ProgramRun r =
            start_program(program_path(profile()), {c.dropped, "ok.bin"}, dir.path()).finish(std::chrono::seconds(60));
        EXPECT_FALSE(r.timed_out) << c.dropped;
        EXPECT_EQ(r.text, std::string(c.not_regular) + " is not a regular file, it is not converted\n" + ok_lines +
                              closing)
            << c.dropped;
        EXPECT_EQ(r.status, 1) << c.dropped;
        std::set<std::string> after = names_in(dir.path());
        after.erase("ok.lz");
        EXPECT_EQ(after, before) << c.dropped;
    }
    ::close(socket_fd);
}

TEST_P(CommandLineTest, RestoringAPipeCountsTheBytesRead) {
    // A pipe reports no size: "In" and the ratio come from the bytes read.
    const Bytes input = sample(30000);
    const Bytes stream = encode_memory(profile(), input).output;
    for (const char* output : {"out.bin", "/dev/null"}) {
        fs::remove(dir / "p.lz");
        ASSERT_EQ(::mkfifo((dir / "p.lz").c_str(), 0600), 0);
        PipeWriter writer(dir / "p.lz", stream);
        const ProgramRun r = run({"d", "p.lz", output});
        EXPECT_EQ(r.text, decode_memory(profile(), stream).text) << output;
        EXPECT_EQ(r.status, 0);
    }
    EXPECT_EQ(read_file(dir / "out.bin"), input);
}

TEST_P(CommandLineTest, AFileTheUserMayNotWriteIsNotReplaced) {
    // A read-only output in the user's own folder could be renamed over,
    // but its owner made it read-only to keep it: it stays as it is.  (Root
    // may write anything, so as root the program runs as another user.)
    const int user = ::geteuid() == 0 ? 65534 : -1;
    const Bytes plain = sample(2000);
    const Bytes old_bytes = to_bytes("kept read-only");
    struct Case {
        std::vector<std::string> arguments;
        const char* output;
        std::string text;
    };
    const Case cases[] = {
        {{"e", "in.bin", "out.lz"}, "out.lz", refusal},
        {{"d", "in.lz", "out.bin"}, "out.bin", refusal},
        {{"in.bin"}, "in.lz", "cannot create in.lz: Permission denied\n" + closing},
    };
    const fs::path home = dir / "home";
    fs::create_directory(home);
    write_file(home / "in.bin", plain);
    write_file(home / "in.lz", encode_memory(profile(), plain).output);
    if (user >= 0) {
        fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_exec);
        for (const char* name : {"", "in.bin", "in.lz"}) ASSERT_EQ(::chown((home / name).c_str(), 65534, 65534), 0);
    }
    for (const Case& c : cases) {
        const fs::path output = home / c.output;
        write_file(output, old_bytes);
        fs::permissions(output, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        if (user >= 0) {
            ASSERT_EQ(::chown(output.c_str(), 65534, 65534), 0);
        }
        const std::set<std::string> before = names_in(home);
        const ProgramRun r = run_program(program_path(profile()), c.arguments, home, {.user = user});
        EXPECT_EQ(r.text, c.text) << c.output;
        EXPECT_EQ(r.status, 1) << c.output;
        EXPECT_EQ(read_file(output), old_bytes) << c.output;
        EXPECT_EQ(names_in(home), before) << c.output;
        if (std::string(c.output) != "in.lz") fs::remove(output);
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, CommandLineTest, ::testing::ValuesIn(programs),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

}  // namespace
}  // namespace marvek::testing
