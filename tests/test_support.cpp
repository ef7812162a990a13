// The library's header comes first: see test_support.hpp.
#include "marvek/marvek.hpp"
#include "test_support.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>
#include <thread>

#include "codec/decoder.hpp"
#include "codec/encoder.hpp"
#include "codec/storage.hpp"
#include "codec/stream.hpp"

namespace marvek::testing {

// Runs a codec in two ways for tests: inside this process on byte vectors, or as a built program
// in a child process. In process, a conversion goes through a memory source and sink, while an
// observer gathers the lines the program would print; the workspace is kept between conversions,
// so what one leaves behind reaches the next unless it is reset. For the built programs,
// start_program prepares the descriptors and forks, and finish must follow to drain the output,
// reap the child and report its status. The table below ties both ways together, and its entries
// are found by the address of their profile. The rest makes temporary folders, files and
// reproducible inputs.
const std::array<TestedProgram, 2> programs{{
    {"marvek2k", "2k", profile_2k, Profile::profile_2k,
     "\n usage: Marvek.exe [option] file1 file2\n options:     e = encode ,  d = decode\n\n press enter",
     "MARVEK_2K", MARVEK_2K_PATH},
    {"marvek4k", "4k", profile_4k, Profile::profile_4k,
     "\n usage: Marvek.exe [option] file1 file2\n options:     e = encode ,  d = decode\n\npress enter",
     "MARVEK_4K", MARVEK_4K_PATH},
}};

// Compares addresses, not contents, so a copy of a profile with equal values is not found and ends
// in the throw.
const TestedProgram& program_of(const CodecProfile& profile) {
    for (const TestedProgram& program : programs)
        if (&program.profile == &profile) return program;
    throw std::logic_error("program_of: neither profile_2k nor profile_4k");
}

namespace {

// Memory as the codec's source and sink.  Read in place, the source lends
// a copy of exactly the input's size, so that a read past its last byte
// is caught under the address sanitizer.
class MemorySource final : public ByteSource {
public:
    // Keeps a reference to the caller's bytes, which must outlive the source. Only
    // Reading::in_place makes the copy; with Reading::copied the pointer stays null, which is how
    // in_memory tells the two apart. An empty input read in place still gets a non-null array of
    // length zero, so it counts as in memory too.
    MemorySource(const Bytes& bytes, Reading reading) : bytes_(bytes) {
        if (reading == Reading::in_place) {
            lent_ = std::make_unique<std::uint8_t[]>(bytes.size());
            std::copy(bytes.begin(), bytes.end(), lent_.get());
        }
    }
    std::size_t read(std::uint8_t* into, std::size_t most) override {
        // The position never passes the size, so the subtraction cannot wrap. Once the input is
        // used up the count is 0. With 10 bytes, 8 of them taken, a request for 5 gets 2.
        const std::size_t count = std::min(most, bytes_.size() - at_);
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), count, into);
        at_ += count;
        return count;
    }
    bool failed() const override { return false; }
    bool in_memory() const override { return lent_ != nullptr; }
    // Lends a window of the copy instead of moving bytes, and advances the same position that read
    // uses. It needs the copy made for Reading::in_place, and the span is valid only while this
    // source lives.
    std::span<const std::uint8_t> view(std::size_t most) override {
        const std::size_t count = std::min(most, bytes_.size() - at_);
        const std::span<const std::uint8_t> lent(lent_.get() + at_, count);
        at_ += count;
        return lent;
    }

private:
    const Bytes& bytes_;
    std::unique_ptr<std::uint8_t[]> lent_;
    std::size_t at_ = 0;
};

class MemorySink final : public ByteSink {
public:
    explicit MemorySink(Bytes& bytes) : bytes_(bytes) {}
    // Appends, so the vector holds the whole output in order however the codec cuts it into
    // blocks.
    void write(const std::uint8_t* bytes, std::size_t count) override { bytes_.insert(bytes_.end(), bytes, bytes + count); }
    bool failed() const override { return false; }

private:
    Bytes& bytes_;
};

// The programs' header and progress lines, gathered as the codec tells them.
class ConsoleLines final : public ConversionObserver {
public:
    // The text functions take the library's name of the profile, so the codec's profile is
    // translated once here. A profile outside the table throws at this point.
    ConsoleLines(const CodecProfile& profile, std::string& text)
        : profile_(program_of(profile).library_profile), text_(text) {}
    void header(const EncodeResult& result) override {
        text_ += header_text(profile_, Direction::compress, result.header, false);
    }
    void header(const DecodeResult& result) override {
        text_ += header_text(profile_, Direction::decompress, result.header, result.flag_clear);
    }
    void progress(std::uint32_t bytes_in) override { text_ += progress_text(bytes_in); }

private:
    Profile profile_;
    std::string& text_;
};

}  // namespace

template <const CodecProfile& P, const BlockSizes& B>
Workspace<P>& workspace_of() {
    // Each pairing of profile and blocks has its own static, made on first use and zeroed by
    // make_unique. Resetting one pairing therefore leaves the others as they were.
    static const std::unique_ptr<Workspace<P>> workspace = std::make_unique<Workspace<P>>();
    return *workspace;
}

template <const CodecProfile& P, const BlockSizes& B>
Conversion encode_memory(const Bytes& input, std::uint32_t input_size) {
    // The result starts empty, the sink and the console fill its output and text during the call,
    // and the statistics line must come after the call because it needs the finished counts. The
    // input_size passed on is independent of the source's real length, so a case can hand the
    // encoder a size that does not match.
    Conversion done;
    MemorySource source(input, Reading::copied);
    MemorySink sink(done.output);
    ConsoleLines console(P, done.text);
    done.encoded = encode<P>(workspace_of<P, B>(), source, sink, input_size, console, B);
    done.text += statistics_text(Direction::compress, done.encoded.bytes_read, done.encoded.bytes_written);
    return done;
}

template <const CodecProfile& P, const BlockSizes& B>
Conversion decode_from(ByteSource& input, std::uint32_t input_size) {
    Conversion done;
    MemorySink sink(done.output);
    ConsoleLines console(P, done.text);
    done.decoded = decode<P>(workspace_of<P, B>(), input, sink, input_size, console, B);
    // Uses the sizes the decoder reports in its result, not the argument, so the line shows what
    // the codec itself states.
    done.text += statistics_text(Direction::decompress, done.decoded.input_size, done.decoded.produced);
    return done;
}

template <const CodecProfile& P, const BlockSizes& B>
Conversion encode_memory(const Bytes& input) {
    return encode_memory<P, B>(input, static_cast<std::uint32_t>(input.size()));
}

template <const CodecProfile& P, const BlockSizes& B>
Conversion decode_memory(const Bytes& input, Reading reading) {
    // The source lives on this stack frame, which is enough because decode_from finishes the whole
    // conversion before it returns.
    MemorySource source(input, reading);
    return decode_from<P, B>(source, static_cast<std::uint32_t>(input.size()));
}

// The template bodies are visible only in this file, so other test files can link only against
// what is instantiated here. A new pairing must be added to MARVEK_FOR_EACH_TEST_BUILD, and a new
// template declared in the header needs its own line in this macro.
#define MARVEK_INSTANTIATE(P, B)                                                     \
    template Workspace<P>& workspace_of<P, B>();                                     \
    template Conversion encode_memory<P, B>(const Bytes&);                           \
    template Conversion encode_memory<P, B>(const Bytes&, std::uint32_t);            \
    template Conversion decode_memory<P, B>(const Bytes&, Reading);                  \
    template Conversion decode_from<P, B>(ByteSource&, std::uint32_t);
// Eight pairings times five templates give 40 instantiations.
MARVEK_FOR_EACH_TEST_BUILD(MARVEK_INSTANTIATE)
#undef MARVEK_INSTANTIATE

namespace {

// Runs `work` on the instantiation of the given profile, after a reset of its
// storage when asked.
template <typename Work>
Conversion on_fresh_or_carried_over(const CodecProfile& profile, Storage storage, Work work) {
    // Turns the run-time profile into a template argument, so that the reset and the work reach
    // the same workspace. Both leave the blocks at their default, which means that only the
    // program_blocks workspace is reset or used here.
    return with_profile(profile, [&]<const CodecProfile& P>() {
        if (storage == Storage::fresh) reset_codec_storage<P>();
        return work.template operator()<P>();
    });
}

}  // namespace

Conversion encode_memory(const CodecProfile& profile, const Bytes& input, Storage storage) {
    return on_fresh_or_carried_over(profile, storage,
                                    [&]<const CodecProfile& P>() { return encode_memory<P>(input); });
}

Conversion encode_memory(const CodecProfile& profile, const Bytes& input, std::uint32_t input_size,
                         Storage storage) {
    return on_fresh_or_carried_over(profile, storage,
                                    [&]<const CodecProfile& P>() { return encode_memory<P>(input, input_size); });
}

// Leaves the reading mode at its default, so the decoder reads in place.
Conversion decode_memory(const CodecProfile& profile, const Bytes& input, Storage storage) {
    return on_fresh_or_carried_over(profile, storage,
                                    [&]<const CodecProfile& P>() { return decode_memory<P>(input); });
}

std::string program_path(const CodecProfile& profile) {
    const TestedProgram& program = program_of(profile);
    // A relative path from the environment is meant from this process's directory: start_program
    // makes it absolute before the child changes folder.
    if (const char* override_path = std::getenv(program.path_variable)) return override_path;
    return program.built_path;
}

// Ownership of the child and the descriptors moves over. The old object must lose its pid, or its
// destructor would kill the program that the new one now holds.
StartedProgram::StartedProgram(StartedProgram&& other) noexcept
    : pid_(other.pid_), text_(other.text_), input_(other.input_), terminal_(other.terminal_) {
    other.pid_ = -1;
    other.text_ = other.input_ = other.terminal_ = -1;
}

StartedProgram::~StartedProgram() {
    // After finish the pid is -1 and nothing happens here. Otherwise the kill comes first, so that
    // finish does not wait out its limit, and finish then reaps the child and closes the
    // descriptors.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        (void)finish();
    }
}

// The order matters: the text is drained before the wait, because a program that prints more than
// the pipe holds would block and never end. The unread input is collected last, when the program
// can take no more of it. Without a running child, as on a second call, the result is the default
// one with status -1.
ProgramRun StartedProgram::finish(std::chrono::seconds limit) {
    ProgramRun run;
    if (pid_ <= 0) return run;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Kills at most once, since timed_out stops later calls from doing it again. The loops go on
    // after the kill, so the rest of the text is still read and the child is still reaped.
    auto past_deadline = [&] {
        if (std::chrono::steady_clock::now() < deadline || run.timed_out) return false;
        run.timed_out = true;
        ::kill(pid_, SIGKILL);
        return true;
    };
    // The text until its end, which comes when the program ends.
    while (text_ >= 0) {
        // The wait is cut into steps of 100 ms, so that the deadline is looked at even while the
        // program prints nothing.
        pollfd ready{text_, POLLIN, 0};
        const int n = ::poll(&ready, 1, 100);
        if (n > 0) {
            char buffer[4096];
            const ssize_t got = ::read(text_, buffer, sizeof buffer);
            if (got > 0) {
                run.text.append(buffer, static_cast<std::size_t>(got));
                continue;
            }
            // An interrupted read is tried again. A count of 0 is the end of the text, and any
            // other error is treated as the end too.
            if (got < 0 && errno == EINTR) continue;
            ::close(text_);
            text_ = -1;
        } else {
            past_deadline();
        }
    }
    int status = 0;
    // The program may close its output and run on, or have had no captured output at all, so the
    // deadline is kept here as well. WNOHANG gives 0 as long as the child runs.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        past_deadline();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
    // An exit with 3 gives 3; a program killed by SIGKILL, signal 9, gives 137, which is also what
    // a run killed at the deadline reports.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // This process kept its own copy of the pipe's reading end, so unread bytes survive the
    // program. The non-blocking flag is shared with the program's copy of that end, hence it is
    // set only after the program has ended.
    if (input_ >= 0) {
        // What the program left of its standard input.
        ::fcntl(input_, F_SETFL, O_NONBLOCK);
        char buffer[4096];
        for (ssize_t n; (n = ::read(input_, buffer, sizeof buffer)) > 0;)
            run.input_left.append(buffer, static_cast<std::size_t>(n));
        ::close(input_);
        input_ = -1;
    }
    // Held until the program has ended: closing this side earlier would make the program's writes
    // to the terminal fail instead of wait.
    if (terminal_ >= 0) {
        ::close(terminal_);
        terminal_ = -1;
    }
    if (std::getenv("MARVEK_RUNNER")) {
        // Console line ends of other platforms: compare texts without them.
        std::string plain;
        // Drops a carriage return only directly before a line feed: "a\r\nb\rc" becomes "a\nb\rc".
        for (std::size_t i = 0; i < run.text.size(); ++i)
            if (!(run.text[i] == '\r' && i + 1 < run.text.size() && run.text[i + 1] == '\n'))
                plain += run.text[i];
        run.text = plain;
    }
    return run;
}

StartedProgram start_program(const std::string& program, const std::vector<std::string>& arguments,
                             const std::filesystem::path& directory, const RunSetup& setup) {
    std::vector<std::string> words;
    // The runner is taken as a single word and is not split at spaces. An empty value adds
    // nothing.
    if (const char* runner = std::getenv("MARVEK_RUNNER"); runner && *runner) words.emplace_back(runner);
    // Made absolute because the child changes directory before it executes the program.
    words.push_back(std::filesystem::absolute(program).string());
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of words, so words must not change from here until the
    // exec. The closing null is what execvp uses to find the end.
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    std::fflush(stdout);
    StartedProgram started;
    int pipe_ends[2];
    // Close-on-exec keeps these ends out of the program. The copies that dup2 makes on 0 and 1 do
    // not carry the flag, so those alone stay open.
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // Closed before the program starts, so that its every write meets a pipe
    // without a reader.
    if (setup.console == Console::reader_gone) {
        ::close(pipe_ends[0]);
        pipe_ends[0] = -1;
    }
    // A terminal whose screen is never read, filled to the brim: the
    // program's first line, written out at once to a terminal, waits there.
    int terminal = -1;
    if (setup.console == Console::stalled) {
        // O_NOCTTY keeps the terminal from becoming this process's controlling terminal.
        started.terminal_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (started.terminal_ < 0 || ::grantpt(started.terminal_) != 0 || ::unlockpt(started.terminal_) != 0)
            throw std::runtime_error("no terminal for a stalled console");
        terminal = ::open(::ptsname(started.terminal_), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (terminal < 0) throw std::runtime_error("no terminal for a stalled console");
        ::fcntl(terminal, F_SETFL, O_NONBLOCK);
        // The system moves text on between its buffers a little later: the
        // terminal is full once it has taken nothing for a while.
        const char filler[1024] = {};
        // Ten refusals in a row, 20 ms apart, count as full; a single accepted write starts the
        // count again. Writing is non-blocking only for this loop. Blocking mode is put back after
        // it, because the program shares the setting and has to wait on the full terminal, not get
        // an error.
        for (int refused = 0; refused < 10;) {
            if (::write(terminal, filler, sizeof filler) > 0) {
                refused = 0;
            } else {
                ++refused;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        ::fcntl(terminal, F_SETFL, 0);
    }
    // Standard input: a pipe that holds the given bytes and then ends.
    int input_ends[2] = {-1, -1};
    // An empty string that is present differs from no value: it gives a pipe that ends at once,
    // while no value leaves standard input closed.
    if (setup.standard_input) {
        if (::pipe2(input_ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        const std::string& bytes = *setup.standard_input;
        // All bytes are written before the fork, when nobody reads yet, so anything beyond the
        // pipe's capacity would block here forever. The bound stays below the 65536 bytes a Linux
        // pipe holds by default.
        if (bytes.size() > 60000) throw std::logic_error("standard input larger than a pipe holds");
        if (!bytes.empty() && ::write(input_ends[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            throw std::runtime_error("cannot fill standard input");
        ::close(input_ends[1]);
    }
    const pid_t child = ::fork();
    if (child == 0) {
        // Comes first so that console_file is resolved inside the run's directory. A failed step
        // in the child leaves through _exit with its own status, from 123 to 127, without running
        // this process's destructors or exit handlers.
        if (::chdir(directory.c_str()) != 0) ::_exit(126);
        if (setup.console == Console::closed) {
            ::close(1);
            ::close(2);
        } else if (setup.console == Console::file) {
            // Opened before the umask, the size limit and the user below are applied, so the file
            // is created with this process's own rights and umask.
            const int fd = ::open(setup.console_file.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
            if (fd < 0 || ::dup2(fd, 1) != 1) ::_exit(124);
            ::close(fd);
        } else if (setup.console == Console::stalled) {
            ::dup2(terminal, 1);
        } else {
            ::dup2(pipe_ends[1], 1);
        }
        // Standard input closed, unless given: the wait for Enter must not hang.
        if (input_ends[0] >= 0)
            ::dup2(input_ends[0], 0);
        else
            ::close(0);
        ::close_range(3, ~0u, 0);
        // The program meets a closed pipe or the size limit with the
        // signals' default actions unless it changes them itself, and is
        // stopped by the others as a program started by a shell is.
        for (int number : {SIGPIPE, SIGXFSZ, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) std::signal(number, SIG_DFL);
        // The signal mask survives both fork and exec, so a signal blocked in the test process
        // would stay blocked in the program.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // Soft and hard limit are equal, so a program without privileges cannot raise it again.
        if (setup.file_size_limit != 0) {
            const rlimit limit{setup.file_size_limit, setup.file_size_limit};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(125);
        }
        if (setup.open_files != 0) {
            // The limit bounds descriptor numbers, so the standard streams count as well: 4 allows
            // only 0 to 3.
            const rlimit limit{setup.open_files, setup.open_files};
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(125);
        }
        if (setup.user >= 0) {
            const auto id = static_cast<uid_t>(setup.user);
            // The groups must go before the user, because setuid gives up the root rights that
            // setgroups and setgid need.
            if (::setgroups(0, nullptr) != 0 || ::setgid(id) != 0 || ::setuid(id) != 0) ::_exit(123);
        }
        if (setup.umask >= 0) ::umask(static_cast<mode_t>(setup.umask));
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    // The parent now gives up the ends that belong to the program. If it kept the writing end of
    // the output pipe, finish would never see the end of the text.
    started.pid_ = child;
    ::close(pipe_ends[1]);
    if (terminal >= 0) ::close(terminal);
    // With these two consoles there is no text to read: text_ stays -1 and finish goes straight to
    // waiting.
    if (setup.console == Console::reader_gone || setup.console == Console::stalled) {
        if (pipe_ends[0] >= 0) ::close(pipe_ends[0]);
    } else {
        started.text_ = pipe_ends[0];
    }
    // Keeping the reading end open is what lets finish see the bytes the program did not take.
    started.input_ = input_ends[0];
    return started;
}

ProgramRun run_program(const std::string& program, const std::vector<std::string>& arguments,
                       const std::filesystem::path& directory, const RunSetup& setup) {
    return start_program(program, arguments, directory, setup).finish();
}

TempDir::TempDir() {
    // mkdtemp replaces the six X characters in place, so it needs a writable string, which then
    // holds the real path.
    std::string pattern = (std::filesystem::temp_directory_path() / "marvek-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The overload with an error code does not throw on a failed removal, which matters in a
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

Bytes read_file(const std::filesystem::path& path) {
    // A file that cannot be opened gives an empty vector, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_file(const std::filesystem::path& path, const std::string& bytes) { write_file(path, to_bytes(bytes)); }

Bytes to_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes from_hex(const std::string& hex) {
    Bytes bytes;
    std::string digits;
    // Spaces go first, so digits pair up regardless of grouping: "0C 00 00 80" becomes 12, 0, 0,
    // 128. A single digit left at the end is ignored.
    for (char c : hex)
        if (c != ' ') digits += c;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return bytes;
}

Bytes make_input(Shape shape, std::size_t size, std::uint8_t fill_byte, std::uint32_t seed) {
    // The standard fixes the output of mt19937 for a given seed, and the remainder is taken by
    // hand, so the same arguments give the same bytes on every platform.
    std::mt19937 random(seed);
    auto next_byte = [&](std::uint32_t below) { return static_cast<std::uint8_t>(random() % below); };
    Bytes bytes;
    bytes.reserve(size);
    static const std::string words[] = {"the ", "codec ", "window ", "match ", "tree ", "of ",
                                        "a ",   "byte ",  "\n",      "pair ",  "literal "};
    Bytes tile(32);
    // Drawn for every shape, even those without tiles. Moving or dropping these draws would change
    // all the random inputs that existing seeds produce.
    for (auto& b : tile) b = next_byte(4);
    while (bytes.size() < size) {
        switch (shape) {
            case Shape::fill_run: bytes.push_back(fill_byte); break;
            // The exclusive or flips two bits, so the byte always differs from fill_byte: 0x20
            // gives 0x61.
            case Shape::other_run: bytes.push_back(static_cast<std::uint8_t>(fill_byte ^ 0x41)); break;
            case Shape::two_symbols: bytes.push_back(static_cast<std::uint8_t>('a' + next_byte(2))); break;
            case Shape::three_symbols: bytes.push_back(static_cast<std::uint8_t>('a' + next_byte(3))); break;
            case Shape::text:
                for (char c : words[random() % std::size(words)]) bytes.push_back(static_cast<std::uint8_t>(c));
                break;
            case Shape::tiles:
                // Mostly repeated tiles, now and then a changed one, a little noise.
                if (random() % 8 == 0) tile[random() % 32] = next_byte(4);
                // Noise goes into the output only and leaves the tile intact. At one byte in 64, a
                // tile of 32 gets a noisy byte about every second time.
                for (auto b : tile) bytes.push_back(random() % 64 == 0 ? next_byte(256) : b);
                break;
            case Shape::random: bytes.push_back(next_byte(256)); break;
        }
    }
    // Text and tiles are added whole and can overshoot, so the excess is cut: 40 bytes of tiles
    // are made as 64 and shortened.
    bytes.resize(size);
    return bytes;
}

const char* shape_name(Shape shape) {
    switch (shape) {
        case Shape::fill_run: return "fill_run";
        case Shape::other_run: return "other_run";
        case Shape::two_symbols: return "two_symbols";
        case Shape::three_symbols: return "three_symbols";
        case Shape::text: return "text";
        case Shape::tiles: return "tiles";
        case Shape::random: return "random";
    }
    // Reached only by a value outside the enumerators.
    return "?";
}

}  // namespace marvek::testing
