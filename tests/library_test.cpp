// The library against the programs' own codec: the same bytes and lines for
// single calls and for sessions that share one window, and every way a call
// can refuse or stop.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "library/internal.hpp"
#include "marvek/marvek.hpp"
#include "test_support.hpp"

namespace marvek::testing {
namespace {

// The programs' console text without the progress lines ("%12ld\r").
std::string without_progress(const std::string& text) {
    // Splits the text at each CR or LF and keeps the pieces that end in LF, together with a last
    // piece that has no end. "a\n", then a count with its "\r", then "b" gives "a\nb". Of a "\r\n"
    // pair the LF survives alone, as an empty piece.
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

// The sizes follow the profile's limits: one below the longest match, one above the ring, three
// rings, and just past one block (65553 bytes) or just short of two (131071). The session test
// also relies on the order, in which the later inputs leave a well-used window for the short ones
// that follow them.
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
    // Both accessors read the same test parameter, so what codec() makes is the expected result
    // for the same program that profile() selects.
    Profile profile() const { return GetParam().library_profile; }
    const CodecProfile& codec() const { return GetParam().profile; }
};

// The free functions keep no window between calls, so each input is held against a program run
// that starts fresh, even after larger inputs went before it. Comparing with the input at the end
// catches an error that the library and the codec share.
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

// A result in memory whose room spans many huge pages, so that the room's
// advice (library/marvek.cpp) covers whole pages with the result's first
// and last bytes outside them: the input comes back whole, and the window
// after it is the one the program's run would carry to its next file.
TEST_P(Library, ALargeResultInMemoryIsTheProgramsRestore) {
    const std::size_t huge = std::size_t{2} << 20;
    const Bytes next = make_input(Shape::text, 3 * codec().ring_size, codec().fill_byte, 71);
    for (const auto& [shape, size] : {std::pair{Shape::text, 3 * huge + 1}, std::pair{Shape::random, 2 * huge - 1},
                                      std::pair{Shape::fill_run, 5 * huge}}) {
        SCOPED_TRACE(std::string(shape_name(shape)) + " " + std::to_string(size));
        const Bytes data = make_input(shape, size, codec().fill_byte, 72);
        Session run(profile());
        const Bytes packed = run.compress(data).bytes;
        const Bytes packed_next = run.compress(next).bytes;
        Session restoring(profile());
        EXPECT_EQ(restoring.decompress(packed).bytes, data);
        // The second file of a run restores against the first one's window.
        EXPECT_EQ(restoring.decompress(packed_next).bytes, next);
    }
}

TEST_P(Library, ASessionIsOneRunOfTheProgram) {
    // Short inputs after long ones read what the conversions before left.
    Session session(profile());
    // Only the first conversion starts from fresh storage. Both sides must then make the same
    // conversions in the same order, because each one leaves the window that the next one starts
    // from.
    bool first = true;
    std::vector<Bytes> streams;
    for (const Input& input : inputs(codec())) {
        // Each input goes in whole and then as its first 5 bytes. The minimum keeps the empty
        // input from running past its end.
        for (const Bytes& data : {input.data, Bytes(input.data.begin(), input.data.begin() +
                                                                         static_cast<std::ptrdiff_t>(std::min<std::size_t>(input.data.size(), 5)))}) {
            SCOPED_TRACE(input.name);
            const Conversion program =
                encode_memory(codec(), data, first ? Storage::fresh : Storage::carried_over);
            first = false;
            const marvek::Conversion library = session.compress(data);
            // A difference here ends the test at once, since the two windows may no longer agree
            // and later mismatches would say little.
            ASSERT_EQ(library.bytes, program.output);
            // The report's text has no progress lines, so they are taken out of the program's text
            // first.
            EXPECT_EQ(library.report.text(), without_progress(program.text));
            EXPECT_EQ(library.report.bytes_in, data.size());
            EXPECT_EQ(library.report.bytes_out, program.output.size());
            streams.push_back(program.output);
        }
    }
    // Decoding begins after all the compressions, in the same session, so even the first stream
    // starts from a carried-over window. This covers the change of direction as well as repeated
    // decoding.
    for (const Bytes& stream : streams) {
        const Conversion program = decode_memory(codec(), stream, Storage::carried_over);
        const marvek::Conversion library = session.decompress(stream);
        ASSERT_EQ(library.bytes, program.output);
        EXPECT_EQ(library.report.text(), program.text);
    }
}

// Damage must not make the library differ from the program: the streams are empty, shorter than a
// header, cut after 20 bytes, and whole but with the header's flag bit cleared. The call is not
// strict, because a strict one may throw where the program just stops.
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
        // A stream without a full header is not reported as having a clear flag; {0x01} is such a
        // case.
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
    EXPECT_THROW(compress(huge, profile(), counting), InputTooLargeError);
    Session session(profile());
    try {
        session.compress(huge, counting);
        ADD_FAILURE() << "no exception";
    } catch (const InputTooLargeError& e) {
        EXPECT_EQ(e.size(), size);
        EXPECT_NE(std::string(e.what()).find("below 2 GiB"), std::string::npos);
    }
    EXPECT_EQ(calls, 0);

    // One byte less is taken: the progress, told after the first block, is
    // what stops it.
    struct Taken {};
    const CompressOptions stop_at_once{[](std::uint64_t, std::uint64_t) { throw Taken{}; }};
    const std::span<const std::uint8_t> edge = huge.first(size - 1);
    EXPECT_THROW(compress(edge, profile(), stop_at_once), Taken);
    EXPECT_THROW(session.compress(edge, stop_at_once), Taken);
    struct Zeros final : Reader {
        std::size_t read(std::uint8_t* into, std::size_t most) override {
            std::fill_n(into, most, std::uint8_t{0});
            return most;
        }
    } zeros;
    struct Discard final : Writer {
        void write(const std::uint8_t*, std::size_t) override {}
    } discard;
    EXPECT_THROW(session.compress(zeros, discard, edge.size(), stop_at_once), Taken);
    ::munmap(memory, size);
}

TEST_P(Library, ProgressIsToldAndItsExceptionStopsTheConversion) {
    const Bytes data = make_input(Shape::text, 300000, codec().fill_byte, 11);
    Bytes packed;
    for (const bool smallest : {false, true}) {
        SCOPED_TRACE(smallest ? "smallest" : "greedy");
        std::vector<std::uint64_t> done;
        const Bytes made = compress(data, profile(), {.progress = [&](std::uint64_t d, std::uint64_t total) {
                                                          EXPECT_EQ(total, data.size());
                                                          done.push_back(d);
                                                      },
                                                      .smallest = smallest});
        ASSERT_GE(done.size(), 4u);
        EXPECT_EQ(done.back(), data.size());
        EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
        // Told or not, the same bytes.
        EXPECT_EQ(made, compress(data, profile(), {.smallest = smallest}));
        if (!smallest) packed = made;
    }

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
    const Bytes header = compress(Bytes(F, 0), profile());  // its first four bytes announce F
    const Bytes window = {header[0], header[1], header[2], header[3], 0x00,
                          static_cast<std::uint8_t>((F - 3) << codec().offset_high_bits), 0x00};
    const Bytes fresh = decompress(window, profile());
    ASSERT_EQ(fresh, Bytes(F, 0));
    Session carried(profile());
    carried.compress(data);
    ASSERT_NE(carried.decompress(window).bytes, fresh);
    for (const char* stopped_call : {"compress", "decompress", "smallest"}) {
        SCOPED_TRACE(stopped_call);
        Session stopped(profile());
        stopped.compress(data);
        const auto stop = [](std::uint64_t so_far, std::uint64_t) {
            if (so_far > 0) throw Stop{};
        };
        if (stopped_call[0] == 'c')
            EXPECT_THROW(stopped.compress(data, {stop}), Stop);
        else if (stopped_call[0] == 'd')
            EXPECT_THROW(stopped.decompress(packed, {.progress = stop}), Stop);
        else
            EXPECT_THROW(stopped.compress(data, {.progress = stop, .smallest = true}), Stop);
        EXPECT_EQ(stopped.decompress(window).bytes, fresh);
    }
}

// The two texts of SessionBusyError: a call from the running call's own
// callbacks, and one from another thread.
constexpr const char* own_callback_busy =
    "the session is already running a call, and this one came from that call's own callback";
constexpr const char* other_thread_busy = "the session is already running a call in another thread";

TEST_P(Library, ASessionRefusesASecondCallWhileItRuns) {
    Session session(profile());
    const Bytes data = make_input(Shape::text, 200000, codec().fill_byte, 13);
    bool refused = false;
    std::string message;
    session.compress(data, {[&](std::uint64_t, std::uint64_t) {
                         try {
                             session.compress(data);
                         } catch (const SessionBusyError& e) {
                             refused = true;
                             message = e.what();
                         }
                     }});
    EXPECT_TRUE(refused);
    // Refused on the same thread: the message does not blame another one.
    EXPECT_EQ(message, own_callback_busy);
}

// The expected streams are made one after another before any thread starts, so a difference can
// only come from running the sessions side by side. Shapes and sizes vary with k, so mixed-up
// state would show.
TEST_P(Library, SessionsInThreadsShareNothing) {
    std::vector<Bytes> data, want;
    for (std::uint32_t k = 0; k < 4; ++k) {
        data.push_back(make_input(k % 2 ? Shape::text : Shape::tiles, 150000 + k, codec().fill_byte, 20 + k));
        want.push_back(compress(data.back(), profile()));
    }
    // Sized in advance: each thread assigns only its own element, and neither vector grows while
    // the threads run. The results are read after all the joins.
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

// A reader that hands out at most `step` bytes a call, the step changing
// from call to call, and that throws once `fail_at` bytes are out.
class TricklingReader final : public Reader {
public:
    // The reader keeps a reference, so the data must outlive it, and a temporary must not be
    // passed. The step must not be 0, as it is used as a divisor.
    explicit TricklingReader(const Bytes& data, std::size_t step = 7, std::size_t fail_at = SIZE_MAX)
        : data_(data), step_(step), fail_at_(fail_at) {}
    std::size_t read(std::uint8_t* into, std::size_t most) override {
        // Checked before a read, not within it, so the last good read may pass the limit: with a
        // step of 4096 and a limit of 100000, by at most 4095 bytes.
        if (at_ >= fail_at_) throw std::runtime_error("reader failed");
        // The count runs through 1 to step and starts over: with a step of 7 it is 1, 2, up to 7,
        // then 1 again. For a request above 0 the result is 0 only at the end of the data, which
        // is how the end is told.
        const std::size_t count = std::min({most, data_.size() - at_, 1 + calls_++ % step_});
        std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(at_), count, into);
        at_ += count;
        return count;
    }
    std::size_t at() const { return at_; }

private:
    const Bytes& data_;
    std::size_t step_;
    std::size_t fail_at_;
    std::size_t at_ = 0;
    std::size_t calls_ = 0;
};

// A writer into memory that can go back to its header, or not, and that
// fails (as a full disk) once `room` bytes are in.
class MemoryWriter final : public Writer {
public:
    explicit MemoryWriter(bool can_rewrite = true, std::size_t room = SIZE_MAX)
        : can_rewrite_(can_rewrite), room_(room) {}
    void write(const std::uint8_t* data, std::size_t count) override {
        ++writes;
        // The stored bytes never exceed the room, so the subtraction cannot wrap. A write that
        // does not fit is taken in part, and the failure then stays set.
        const std::size_t taken = std::min(count, room_ - bytes.size());
        bytes.insert(bytes.end(), data, data + taken);
        if (taken < count) failed_ = true;
    }
    bool failed() const override { return failed_; }
    bool rewrite_header(std::span<const std::uint8_t, 4> header) override {
        // Counts refused attempts too, so a test can tell that the library asked. The copy below
        // needs the first four bytes to be written already.
        ++rewrites;
        if (!can_rewrite_) return false;
        std::copy(header.begin(), header.end(), bytes.begin());
        return true;
    }
    Bytes bytes;
    int writes = 0;
    int rewrites = 0;

private:
    bool can_rewrite_;
    std::size_t room_;
    bool failed_ = false;
};

// The program's console lines, as an observer of a streaming call sees them.
class ConsoleText final : public Observer {
public:
    // Gathers the opening line and then the progress in the order the library tells them. The
    // closing text is not told to an observer; the caller appends it from the returned report.
    void header(const Report& started) override { text += started.opening_text(); }
    void progress(std::uint64_t bytes_in) override { text += progress_text(bytes_in); }
    std::string text;
};

// Moving a Session away, or another onto it, while a call on it runs would
// free the workspace that call is using: each move is refused, from the
// call's own callbacks as from another thread, and the call goes on.
TEST_P(Library, AMoveOfABusySessionIsRefused) {
    const Bytes data = make_input(Shape::text, 300000, codec().fill_byte, 15);
    const Bytes want = compress(data, profile());
    Session session(profile());
    int refused = 0;
    std::string expected_text = own_callback_busy;
    const auto try_moves = [&] {
        const auto refuses = [&](auto&& move) {
            try {
                move();
            } catch (const SessionBusyError& e) {
                ++refused;
                EXPECT_EQ(e.what(), expected_text);
            }
        };
        refuses([&] { session = Session(profile()); });
        refuses([&] { Session stolen(std::move(session)); });
        refuses([&] {
            Session idle(profile());
            idle = std::move(session);
        });
    };
    int calls = 0;
    EXPECT_EQ(session.compress(data, {[&](std::uint64_t, std::uint64_t) {
                                   if (++calls == 2) try_moves();
                               }})
                  .bytes,
              want);
    EXPECT_EQ(refused, 3);

    // From inside the reader.
    class MovingReader final : public Reader {
    public:
        MovingReader(const Bytes& data, const std::function<void()>& move) : data_(data), move_(move) {}
        std::size_t read(std::uint8_t* into, std::size_t most) override {
            if (at_ > 0 && !moved_) {
                moved_ = true;
                move_();
            }
            const std::size_t count = std::min(most, data_.size() - at_);
            std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(at_), count, into);
            at_ += count;
            return count;
        }

    private:
        const Bytes& data_;
        const std::function<void()>& move_;
        std::size_t at_ = 0;
        bool moved_ = false;
    };
    refused = 0;
    const std::function<void()> moves = try_moves;
    MovingReader reader(data, moves);
    MemoryWriter writer;
    limit_blocks(session, {.read = 4096});
    session.compress(reader, writer, data.size());
    EXPECT_EQ(writer.bytes, want);
    EXPECT_EQ(refused, 3);

    // From another thread, while the call waits in its progress.
    refused = 0;
    expected_text = other_thread_busy;
    std::atomic<int> step{0};
    std::thread running([&] {
        calls = 0;
        EXPECT_EQ(session.compress(data, {[&](std::uint64_t, std::uint64_t) {
                                       if (++calls != 2) return;
                                       step = 1;
                                       while (step != 2) std::this_thread::yield();
                                   }})
                      .bytes,
                  want);
    });
    while (step != 1) std::this_thread::yield();
    try_moves();
    step = 2;
    running.join();
    EXPECT_EQ(refused, 3);

    // Idle again, it moves as before; a move onto itself changes nothing.
    Session taken(std::move(session));
    EXPECT_EQ(taken.compress(data).bytes, want);
    Session& same = taken;
    taken = std::move(same);
    EXPECT_EQ(taken.profile(), profile());
}

// A reader that says it wrote more than it was given room for stops the
// call with ReadError, as the C interface's MARVEK_ERROR_READ, in every
// call that reads through it; the session is then a fresh run again.
TEST_P(Library, AReaderThatReturnsMoreThanItWasAskedForStopsTheCall) {
    const Bytes data = make_input(Shape::text, 300000, codec().fill_byte, 16);
    const Bytes packed = compress(data, profile());
    class Overrun final : public Reader {
    public:
        explicit Overrun(const Bytes& data) : data_(data) {}
        std::size_t read(std::uint8_t* into, std::size_t most) override {
            const std::size_t count = std::min(most, data_.size() - at_);
            std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(at_), count, into);
            at_ += count;
            // Past half its bytes, one more than the room it had.
            return at_ > data_.size() / 2 ? most + 1 : count;
        }

    private:
        const Bytes& data_;
        std::size_t at_ = 0;
    };
    const Bytes tail = make_input(Shape::text, 7, codec().fill_byte, 17);
    for (const int call : {0, 1, 2}) {
        SCOPED_TRACE(call);
        Session session(profile());
        session.compress(data);
        Overrun reader(call == 2 ? packed : data);
        MemoryWriter writer;
        if (call == 2)
            EXPECT_THROW(session.decompress(reader, writer, packed.size()), ReadError);
        else
            EXPECT_THROW(session.compress(reader, writer, data.size(), {.smallest = call == 1}), ReadError);
        EXPECT_EQ(session.compress(tail).bytes, compress(tail, profile()));
    }
}

// The sizes lie on both sides of a block's end, and the steps hand out far less than a block in a
// call, so blocks must be put together from many short reads. Neither the bytes nor the place of
// the progress lines may depend on how the input was divided.
TEST_P(Library, StreamsGiveTheProgramsBytesAndLinesAcrossShortReads) {
    const std::size_t block = std::size_t{1} << 16;
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, block - 1, block, block + 1, 2 * block + 17}) {
        SCOPED_TRACE(size);
        const Bytes data = make_input(Shape::text, size, codec().fill_byte, 40 + static_cast<std::uint32_t>(size));
        const Conversion program = encode_memory(codec(), data);
        for (const std::size_t step : {std::size_t{1}, std::size_t{5}, std::size_t{4096}}) {
            TricklingReader reader(data, step);
            MemoryWriter writer;
            ConsoleText console;
            const Report report = compress(reader, writer, data.size(), profile(), {.observer = &console});
            EXPECT_EQ(writer.bytes, program.output);
            EXPECT_EQ(console.text + report.closing_text(), program.text);
            // The size given was right, so the header first written stays.
            EXPECT_EQ(writer.rewrites, 0);

            const Conversion restored = decode_memory(codec(), program.output);
            TricklingReader packed(program.output, step);
            MemoryWriter unpacked;
            ConsoleText lines;
            // No total size is given for the packed stream, so its end is known only from the
            // reader, and bytes_in must still count all of it.
            const Report back = decompress(packed, unpacked, std::nullopt, profile(), {.observer = &lines});
            EXPECT_EQ(unpacked.bytes, data);
            EXPECT_EQ(lines.text + back.closing_text(), restored.text);
            EXPECT_EQ(back.bytes_in, program.output.size());
        }
    }
}

// A size of 0 for a stream that delivers bytes (what a pipe's file status
// says) is no size: the statistics count the bytes read, as a file's size
// would have, and never show a ratio over nothing ("inf%").
TEST_P(Library, ARestoreGivenTheSize0CountsTheBytesRead) {
    const Bytes data = make_input(Shape::text, 5000, codec().fill_byte, 55);
    const Bytes packed = compress(data, profile());
    const std::string want = Session(profile()).decompress(packed).report.text();
    for (const Bytes* stream : {&packed, static_cast<const Bytes*>(nullptr)}) {
        const Bytes none;
        TricklingReader reader(stream ? *stream : none);
        MemoryWriter writer;
        const Report report = Session(profile()).decompress(reader, writer, 0, {.strict = false});
        EXPECT_EQ(report.bytes_in, stream ? packed.size() : 0u);
        EXPECT_EQ(report.text(), stream ? want : Session(profile()).decompress(none, {.strict = false}).report.text());
        EXPECT_EQ(report.text().find("inf"), std::string::npos) << report.text();
    }
}

// An unknown size and a wrong one, 12, must both end as the stream of a call that knew the size.
// The header goes out before the input has been counted, so it can be put right only by going back
// at the end.
TEST_P(Library, AStreamOfUnknownSizeGetsItsHeaderRewritten) {
    const Bytes data = make_input(Shape::tiles, 70000, codec().fill_byte, 50);
    const Bytes want = compress(data, profile());
    for (const std::optional<std::uint64_t> size : {std::optional<std::uint64_t>{}, std::optional<std::uint64_t>{12}}) {
        TricklingReader reader(data);
        MemoryWriter writer;
        const Report report = Session(profile()).compress(reader, writer, size);
        EXPECT_EQ(writer.bytes, want);
        EXPECT_EQ(writer.rewrites, 1);
        EXPECT_EQ(report.bytes_in, data.size());
        // The header line shows the header as first written.
        EXPECT_EQ(report.header, size ? 0x0C000080u | (codec().header_form == HeaderForm::short_size ? 0xFFFFu : 0)
                                      : (codec().header_form == HeaderForm::short_size ? 0xFFFFu : 0x80u));
    }
    // An output that cannot go back keeps the header it was given.
    TricklingReader reader(data);
    MemoryWriter pipe(false);
    compress(reader, pipe, std::nullopt, profile());
    // The attempt is made once and refused, and the call still ends normally. The body from byte 4
    // on does not depend on the announced size; the four bytes before it are those of an empty
    // input.
    EXPECT_EQ(pipe.rewrites, 1);
    EXPECT_EQ(Bytes(pipe.bytes.begin() + 4, pipe.bytes.end()), Bytes(want.begin() + 4, want.end()));
    EXPECT_EQ(compress(Bytes{}, profile()), Bytes(pipe.bytes.begin(), pipe.bytes.begin() + 4));
}

// The two failures differ: an exception from the reader passes through the call, while a failed
// writer makes the call return early with a report. After the latter, only the writer's own
// failed() tells that the output is incomplete.
TEST_P(Library, AFailingReaderOrWriterStopsTheStream) {
    const Bytes data = make_input(Shape::text, 200000, codec().fill_byte, 60);
    Session session(profile());
    TricklingReader reader(data, 4096, 100000);
    MemoryWriter writer;
    EXPECT_THROW(session.compress(reader, writer, data.size()), std::runtime_error);
    // The reader gave out little more than half of the input, and what was written must stay below
    // half of it.
    EXPECT_LT(writer.bytes.size(), data.size() / 2);
    // The session is a fresh run again.
    const Bytes tail = make_input(Shape::text, 7, codec().fill_byte, 61);
    EXPECT_EQ(session.compress(tail).bytes, compress(tail, profile()));

    // A full output: reading stops at the next block, and the caller's
    // writer tells.
    const Bytes noise = make_input(Shape::random, 300000, codec().fill_byte, 62);
    TricklingReader all(noise, 4096);
    MemoryWriter full(true, 1000);
    const Report report = session.compress(all, full, noise.size());
    EXPECT_TRUE(full.failed());
    EXPECT_LT(all.at(), noise.size() / 2);
    EXPECT_LT(report.bytes_in, noise.size() / 2);
}

TEST_P(Library, CompressNeverWritesMoreThanTheBound) {
    for (const std::size_t size : {0u, 1u, 7u, 8u, 9u, 1000u, 70001u}) {
        const Bytes data = make_input(Shape::random, size, codec().fill_byte, 70);
        EXPECT_LE(compress(data, profile()).size(), compress_bound(size)) << size;
    }
    EXPECT_EQ(compress(Bytes{}, profile()).size(), compress_bound(0));
    EXPECT_EQ(compress(Bytes{0x41}, profile()).size(), compress_bound(1));
    // Never below its input; past the largest input 0, "too large".
    EXPECT_GT(compress_bound(largest_input), largest_input);
    for (const std::uint64_t too_large : {largest_input + 1, std::uint64_t{SIZE_MAX}, std::uint64_t{UINT64_MAX}})
        EXPECT_EQ(compress_bound(too_large), 0u) << too_large;
}

// Each member is tried on the emptied session, the streaming overloads included, and must throw
// instead of touching state that has moved away. The session that took the state over still gives
// a fresh run's bytes.
TEST_P(Library, AMovedFromSessionThrowsLogicError) {
    Session session(profile());
    Session taken(std::move(session));
    const Bytes data = make_input(Shape::text, 100, codec().fill_byte, 14);
    EXPECT_THROW(session.profile(), std::logic_error);
    EXPECT_THROW(session.compress(data), std::logic_error);
    EXPECT_THROW(session.decompress(data), std::logic_error);
    EXPECT_THROW(session.reset(), std::logic_error);
    const Bytes none;
    TricklingReader nothing(none);
    MemoryWriter ignore;
    EXPECT_THROW(session.compress(nothing, ignore, 0), std::logic_error);
    EXPECT_THROW(session.decompress(nothing, ignore, std::nullopt), std::logic_error);
    EXPECT_EQ(taken.compress(data).bytes, compress(data, profile()));
    session = std::move(taken);  // a Session moved into it runs again
    EXPECT_EQ(session.profile(), profile());
}

// A reader that never ends: groups of the longest pairs after a header
// whose size writes nothing, so that only the count of produced bytes grows.
TEST_P(Library, AStreamThatNeverEndsStopsAt4GiB) {
    // The longest copy, with the high offset bits left at 0. Long copies reach the limit with the
    // least input.
    const std::uint8_t longest_pair = static_cast<std::uint8_t>((codec().max_match - 3) << codec().offset_high_bits);
    class Endless final : public Reader {
    public:
        explicit Endless(std::uint8_t pair) : pair_(pair) {}
        std::size_t read(std::uint8_t* into, std::size_t most) override {
            for (std::size_t k = 0; k < most; ++k, ++offered) {
                // After the header the stream repeats every 17 bytes: a flag byte of 0, then eight
                // pairs of two bytes. Odd places carry the length byte and even ones a 0.
                const std::uint64_t at = offered < 4 ? offered : (offered - 4) % 17;
                into[k] = offered == 3 ? 0x80 : offered < 4 ? 0 : at == 0 ? 0 : at % 2 ? pair_ : 0;
            }
            return most;
        }
        // Counts across calls, so the pattern goes on unbroken wherever a read ends. It includes
        // bytes read ahead but not yet decoded, for which the bound at the end of the test leaves
        // 4 MiB of slack.
        std::uint64_t offered = 0;

    private:
        std::uint8_t pair_;
    };
    Endless endless(longest_pair);
    MemoryWriter writer;
    Session session(profile());
    EXPECT_THROW(session.decompress(endless, writer, std::nullopt), EndlessStreamError);
    EXPECT_TRUE(writer.bytes.empty());
    // It stopped near 4 GiB produced: each group of 17 bytes makes 8 longest matches.
    EXPECT_LT(endless.offered / 17 * 8 * codec().max_match, (std::uint64_t{1} << 32) + (std::uint64_t{1} << 22));
}


// Runs each test of the suite once for each entry of programs. The names become part of the test
// names, so they must be unique and hold only letters, digits and underscores.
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
    } catch (const TruncatedError& e) {
        EXPECT_EQ(e.partial().bytes, program.output);
        EXPECT_EQ(e.expected(), 5000u);
        EXPECT_EQ(e.produced(), e.partial().report.bytes_out);
        EXPECT_LT(e.produced(), 5000u);
        EXPECT_EQ(e.partial().report.text("x.lz"),
                  program.text + "x.lz ends early: " + std::to_string(e.produced()) + " of 5000 bytes restored\n");
    }
    EXPECT_EQ(decompress(cut, Profile::profile_2k, {.strict = false}), program.output);
    // marvek4k's header cannot tell.
    const Bytes packed4 = compress(data, Profile::profile_4k);
    EXPECT_NO_THROW(decompress(Bytes(packed4.begin(), packed4.begin() + 1200), Profile::profile_4k));
}

TEST(LibraryTruncation, AStreamThatEndsEarlyHasWrittenWhatItRestored) {
    const Bytes data = make_input(Shape::random, 5000, 0xFF, 31);
    const Bytes packed = compress(data, Profile::profile_2k);
    const Bytes cut(packed.begin(), packed.begin() + 1200);
    TricklingReader reader(cut);
    MemoryWriter writer;
    try {
        decompress(reader, writer, cut.size(), Profile::profile_2k);
        ADD_FAILURE() << "no exception";
    } catch (const TruncatedError& e) {
        // The bytes reach the writer before the exception is thrown, and they match what a call
        // that is not strict returns.
        EXPECT_EQ(writer.bytes, decompress(cut, Profile::profile_2k, {.strict = false}));
        EXPECT_EQ(e.produced(), e.partial().report.produced);
        EXPECT_EQ(e.expected(), 5000u);
        // In a streaming call the restored bytes are with the writer; the exception holds only the
        // report.
        EXPECT_TRUE(e.partial().bytes.empty());
    }
}

TEST(LibraryReport, HintsAtTheOtherProgramsHeader) {
    struct Case {
        Profile profile;
        Bytes header;
        bool hint;
    };
    const Case cases[] = {
        {Profile::profile_2k, {0x04, 0x04, 0xFF, 0xFF}, true},   // marvek4k's shape
        {Profile::profile_2k, {0x04, 0x04, 0x00, 0x80}, false},  // its own
        {Profile::profile_2k, {}, true},                         // missing bytes count as FF
        {Profile::profile_4k, {0x04, 0x04, 0x00, 0x80}, true},   // marvek2k's shape
        {Profile::profile_4k, {0x04, 0x04, 0xFF, 0xFF}, false},
        {Profile::profile_4k, {0x70, 0x6C, 0x61, 0x69}, false},  // no flag: a plain file
    };
    for (const Case& c : cases) {
        // Strict must be off: 04 04 00 80 announces 1028 bytes with no token after it, which a
        // strict marvek2k call would refuse before the hint could be read.
        const marvek::Conversion restored = Session(c.profile).decompress(c.header, {.strict = false});
        EXPECT_EQ(restored.report.other_program_hint, c.hint) << profile_name(c.profile) << " " << c.header.size();
    }
}

// Tags must lead to a profile and back, while the program's name is a separate text that
// profile_named() does not take. Unknown names give an empty optional, and the match is
// case-sensitive, so "4K" is unknown.
TEST(LibraryProfiles, AreNamedAsThePrograms) {
    for (const TestedProgram& program : programs) {
        EXPECT_EQ(profile_named(program.tag), program.library_profile);
        EXPECT_STREQ(profile_name(program.library_profile), program.tag);
        EXPECT_STREQ(program_name(program.library_profile), program.name);
    }
    // A Session of a profile fixed at compile time is the same run.
    const Bytes data = make_input(Shape::text, 3000, 0x20, 80);
    Session fixed = Session::of<Profile::profile_4k>();
    EXPECT_EQ(fixed.profile(), Profile::profile_4k);
    EXPECT_EQ(fixed.compress(data).bytes, compress(data, Profile::profile_4k));
    EXPECT_EQ(Session::of<Profile::profile_2k>().compress(data).bytes, compress(data, Profile::profile_2k));
    EXPECT_EQ(profile_named("4K"), std::nullopt);
    EXPECT_EQ(profile_named("marvek2k"), std::nullopt);
}

}  // namespace
}  // namespace marvek::testing
