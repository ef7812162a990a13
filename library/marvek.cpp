// The library on the codec: the caller's reader and writer (or memory) as
// the codec's source and sink, and a workspace of its own for every Session.
#include "marvek/marvek.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <thread>
#include <utility>

#if defined(__linux__) && !defined(__EMSCRIPTEN__)
#include <sys/mman.h>
#endif

#include "codec/decoder.hpp"
#include "codec/encoder.hpp"
#include "codec/format.hpp"
#include "codec/report.hpp"
#include "codec/smallest.hpp"
#include "engine.hpp"
#include "internal.hpp"

namespace marvek {
namespace {

// What stopped a conversion from outside the codec: an exception from the
// caller's reader, writer, observer or progress.  It is kept while the codec
// runs to its end (the source then delivers nothing more) and thrown once
// the codec has returned.
class Stop {
public:
    bool stopped() const { return failure_ != nullptr; }

    template <typename Call>
    void guard(Call&& call) {
        if (stopped()) return;
        try {
            call();
        } catch (...) {
            failure_ = std::current_exception();
        }
    }

    void rethrow() const {
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    std::exception_ptr failure_;
};

// The caller's reader as the codec's source.  The codec takes a short read
// for the end of the input, so each of its reads is filled from as many of
// the reader's as it takes.  The progress is told after each of them; the
// input ends early once the conversion is stopped or the output failed.
class ReaderSource final : public ByteSource {
public:
    ReaderSource(Reader& reader, const Writer& writer, const Progress& progress, std::uint64_t total, Stop& stop)
        : reader_(reader), writer_(writer), progress_(progress), total_(total), stop_(stop) {}

    std::size_t read(std::uint8_t* into, std::size_t most) override {
        std::size_t count = 0;
        while (count < most && !ended_) {
            std::size_t got = 0;
            if (!stop_.stopped() && !writer_.failed())
                stop_.guard([&] {
                    got = reader_.read(into + count, most - count);
                    // More than it had room for: the reader wrote past the
                    // buffer, and none of its bytes can be trusted.
                    if (got > most - count) throw ReadError(got, most - count);
                });
            if (got == 0 || stop_.stopped()) ended_ = true;
            else count += got;
        }
        consumed_ += count;
        tell(consumed_, total_);
        return count;
    }
    bool failed() const override { return false; }

    // Where the whole input is `memory` (the reader reads nothing then),
    // its bytes are lent to the codec in blocks as read() would copy them.
    void lend(std::span<const std::uint8_t> memory) { memory_ = memory; }
    bool in_memory() const override { return memory_.has_value(); }
    std::span<const std::uint8_t> view(std::size_t most) override {
        std::size_t count = 0;
        if (!ended_ && !stop_.stopped() && !writer_.failed()) count = std::min(most, memory_->size() - lent_);
        if (count < most) ended_ = true;
        const std::span<const std::uint8_t> lent = memory_->subspan(lent_, count);
        lent_ += count;
        consumed_ += count;
        tell(consumed_, total_);
        return lent;
    }

    std::uint64_t consumed() const { return consumed_; }

    // The last call of the progress, with the whole input done.
    void finish() { tell(consumed_, total_ != 0 ? total_ : consumed_); }

private:
    void tell(std::uint64_t done, std::uint64_t total) {
        if (!progress_ || (told_once_ && told_ == done && total == total_)) return;
        told_ = done;
        told_once_ = true;
        stop_.guard([&] { progress_(done, total); });
    }

    Reader& reader_;
    const Writer& writer_;
    const Progress& progress_;
    const std::uint64_t total_;
    Stop& stop_;
    std::uint64_t consumed_ = 0;
    std::uint64_t told_ = 0;
    bool told_once_ = false;
    bool ended_ = false;
    std::optional<std::span<const std::uint8_t>> memory_;
    std::size_t lent_ = 0;
};

// The caller's writer as the codec's sink; nothing more is written once the
// conversion is stopped.
class WriterSink final : public ByteSink {
public:
    WriterSink(Writer& writer, Stop& stop) : writer_(writer), stop_(stop) {}
    void write(const std::uint8_t* bytes, std::size_t count) override {
        if (!writer_.failed()) stop_.guard([&] { writer_.write(bytes, count); });
    }
    bool failed() const override { return stop_.stopped() || writer_.failed(); }

private:
    Writer& writer_;
    Stop& stop_;
};

// Memory as a reader, and a growing vector as a writer that can go back.
class SpanReader final : public Reader {
public:
    explicit SpanReader(std::span<const std::uint8_t> data) : data_(data) {}
    std::size_t read(std::uint8_t* into, std::size_t most) override {
        const std::size_t count = std::min(most, data_.size() - at_);
        if (count > 0) std::memcpy(into, data_.data() + at_, count);
        at_ += count;
        return count;
    }

private:
    std::span<const std::uint8_t> data_;
    std::size_t at_ = 0;
};

class VectorWriter final : public Writer {
public:
    explicit VectorWriter(std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
    void write(const std::uint8_t* bytes, std::size_t count) override { bytes_.insert(bytes_.end(), bytes, bytes + count); }
    bool rewrite_header(std::span<const std::uint8_t, 4> header) override {
        if (bytes_.size() < header.size()) return false;
        std::copy(header.begin(), header.end(), bytes_.begin());
        return true;
    }

private:
    std::vector<std::uint8_t>& bytes_;
};

Report report_of(Profile profile, const EncodeResult& r) {
    Report report;
    report.profile = profile;
    report.direction = Direction::compress;
    report.header = r.header;
    report.bytes_in = r.bytes_read;
    report.bytes_out = r.bytes_written;
    return report;
}

Report report_of(Profile profile, const DecodeResult& r) {
    Report report;
    report.profile = profile;
    report.direction = Direction::decompress;
    report.header = r.header;
    report.bytes_in = r.input_size;
    report.bytes_out = r.produced;
    report.flag_clear = r.flag_clear;
    report.ended_early = r.ended_early();
    report.produced = r.produced;
    report.expected = r.output_cap;
    report.other_program_hint = profile == Profile::profile_4k ? other_program_hint<profile_4k>(r.header)
                                                               : other_program_hint<profile_2k>(r.header);
    return report;
}

// The codec's blocks for the caller's limits: the programs' where none is
// given.
BlockSizes block_sizes(const BlockLimits& limits) {
    auto either = [](std::size_t limit, std::size_t programs) { return limit == 0 ? programs : limit; };
    return within_program_blocks({either(limits.read, program_blocks.decoder_input),
                                  either(limits.write, program_blocks.decoder_output),
                                  either(limits.read, program_blocks.encoder_input),
                                  either(limits.write, program_blocks.encoder_output)});
}

// Asks the system to back the whole huge pages (2 MiB) inside a result's
// room with huge pages, where it has them: restoring then faults once for
// each 2 MiB written instead of once for each 4 KiB page.  That fault cost
// is what a large result pays on every call, as room past the allocator's
// largest reuse is mapped afresh each time.  The advice changes no byte;
// where it is refused, or the system has no such pages, nothing changes.
void advise_huge_pages(std::uint8_t* room, std::size_t size) {
#if defined(__linux__) && !defined(__EMSCRIPTEN__)
    constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
    const auto start = reinterpret_cast<std::uintptr_t>(room);
    const std::uintptr_t first = (start + huge - 1) & ~(huge - 1);
    const std::uintptr_t last = (start + size) & ~(huge - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)room;
    (void)size;
#endif
}

// The codec's observer as the caller's: the header, then the progress.
// Restoring into memory, it also makes the result's room once, instead of
// growing it as the bytes come: where the header holds the whole size,
// that size, at most what the input's tokens can produce; where it does
// not (the short size header), four times the input, which most streams
// restore to less than, and growth by doubling past it.  (The most the
// tokens can produce, 8.5 times the input, would be room that is mostly
// never written, and so large that each call maps fresh pages.)  A
// reservation the system refuses leaves the growth to the writes.  The
// room is backed by huge pages where the system allows (advise_huge_pages).
class Told final : public ConversionObserver {
public:
    Told(Profile profile, Observer* observer, Stop& stop, std::vector<std::uint8_t>* room = nullptr)
        : profile_(profile), observer_(observer), stop_(stop), room_(room) {}

    void header(const EncodeResult& result) override {
        if (observer_) stop_.guard([&] { observer_->header(report_of(profile_, result)); });
    }
    void header(const DecodeResult& result) override {
        if (room_) {
            // A group of largest_group bytes produces at most eight longest matches.
            const std::uint64_t longest = codec_profile(profile_).max_match;
            const std::uint64_t in = result.input_size;
            std::uint64_t most = in / largest_group * 8 * longest + 8 * longest;
            most = std::min<std::uint64_t>(most, result.size_is_exact ? result.output_cap : 4 * in + (1u << 16));
            if constexpr (sizeof(std::size_t) < sizeof most) most = std::min<std::uint64_t>(most, SIZE_MAX);
            try {
                room_->reserve(static_cast<std::size_t>(most));
                advise_huge_pages(room_->data(), room_->capacity());
            } catch (const std::bad_alloc&) {
            } catch (const std::length_error&) {
            }
        }
        if (observer_) {
            Report started = report_of(profile_, result);
            started.bytes_in = started.bytes_out = started.produced = 0;
            stop_.guard([&] { observer_->header(started); });
        }
    }
    void progress(std::uint32_t bytes_in) override {
        if (observer_) stop_.guard([&] { observer_->progress(bytes_in); });
    }

private:
    Profile profile_;
    Observer* observer_;
    Stop& stop_;
    std::vector<std::uint8_t>* room_;
};

// The smallest parse's observer: the caller's progress and observer.  The
// parse runs through the input twice, and tells each pass at half pace;
// what the caller throws stops it and is thrown on.
class SmallestTold final : public ConversionObserver {
public:
    SmallestTold(Profile profile, const CompressOptions& options, std::uint64_t total)
        : profile_(profile), options_(options), total_(total) {}

    void header(const EncodeResult& result) override {
        if (!options_.observer) return;
        Report started = report_of(profile_, result);
        started.parse = Parse::smallest;
        options_.observer->header(started);
    }
    void progress(std::uint32_t done) override {
        if (options_.progress) options_.progress(done, total_);
        if (options_.observer) options_.observer->progress(done);
    }
    void finish() {
        if (options_.progress) options_.progress(total_, total_);
    }

private:
    Profile profile_;
    const CompressOptions& options_;
    std::uint64_t total_;
};

// Everything a reader delivers, up to one byte more than the largest input.
std::vector<std::uint8_t> read_whole(Reader& input) {
    std::vector<std::uint8_t> data;
    std::size_t got = 0;
    do {
        const std::size_t at = data.size();
        const std::size_t room = std::max<std::size_t>(std::size_t{1} << 16, at / 2);
        data.resize(at + room);
        got = input.read(data.data() + at, room);
        if (got > room) throw ReadError(got, room);
        data.resize(at + got);
    } while (got > 0 && data.size() <= largest_input);
    return data;
}

}  // namespace

// The public header restates these facts of the format, which it cannot
// include; the compiler holds the two to each other.
static_assert(largest_input == input_limit - 1);
static_assert(compress_bound(0) == stream_bound(0) && compress_bound(7) == stream_bound(7) &&
              compress_bound(8) == stream_bound(8) && compress_bound(largest_input) == stream_bound(largest_input));
// The bound of the largest input fits a 32-bit size_t, where the C
// interface returns it.
static_assert(compress_bound(largest_input) <= UINT32_MAX && compress_bound(largest_input + 1) == 0);

std::optional<Profile> profile_named(std::string_view name) {
    if (name == "2k") return Profile::profile_2k;
    if (name == "4k") return Profile::profile_4k;
    return std::nullopt;
}

const char* profile_name(Profile profile) { return profile == Profile::profile_4k ? "4k" : "2k"; }

const char* program_name(Profile profile) { return profile == Profile::profile_4k ? "marvek4k" : "marvek2k"; }

const char* parse_name(Parse parse) { return parse == Parse::smallest ? "smallest" : "greedy"; }

InputTooLargeError::InputTooLargeError(std::uint64_t size, Report report)
    : std::length_error("the input is too large: this format holds files below 2 GiB"),
      size_(size),
      report_(std::move(report)) {}

TruncatedError::TruncatedError(Conversion partial)
    : std::runtime_error("the stream ends early: " + std::to_string(partial.report.produced) + " of " +
                         std::to_string(partial.report.expected) + " bytes restored"),
      partial_(std::move(partial)) {}

EndlessStreamError::EndlessStreamError(Report report)
    : std::length_error("the stream does not end: it restores to 4 GiB or more"), report_(std::move(report)) {}

ReadError::ReadError(std::size_t returned, std::size_t most)
    : std::runtime_error("the input could not be read: the reader returned " + std::to_string(returned) +
                         " bytes for room of " + std::to_string(most)) {}

SessionBusyError::SessionBusyError(Caller caller)
    : std::runtime_error(caller == Caller::own_callback
                             ? "the session is already running a call, and this one came from that call's own callback"
                             : "the session is already running a call in another thread") {}

namespace {

// Whether a call runs on a session, and on which thread: a call (or a move)
// takes the claim for its whole length, and a refused one tells whether it
// came from the running call's own callbacks (the same thread) or from
// another thread.  The holder is stored only after the claim is taken and
// cleared before it is given back, so a thread sees its own id there only
// while it holds the claim itself.
class Busy {
public:
    void claim() {
        if (busy_.exchange(true))
            throw SessionBusyError(holder_.load() == std::this_thread::get_id()
                                       ? SessionBusyError::Caller::own_callback
                                       : SessionBusyError::Caller::other_thread);
        holder_.store(std::this_thread::get_id());
    }
    void release() {
        holder_.store(std::thread::id{});
        busy_.store(false);
    }

private:
    std::atomic<bool> busy_{false};
    std::atomic<std::thread::id> holder_{};
};

}  // namespace

struct Session::State {
    State(Profile p, std::unique_ptr<Engine> e) : profile(p), engine(std::move(e)) {}

    // Tells the progress the end, and throws what stopped the conversion.
    // The window then holds a conversion cut short, which no run of a
    // program leaves: the session starts again from a fresh one.
    void finish(ReaderSource& source, const Stop& stop) {
        source.finish();
        try {
            stop.rethrow();
        } catch (...) {
            engine->reset();
            throw;
        }
    }

    Report compress(Reader& input, Writer& output, std::optional<std::uint64_t> size,
                    const CompressOptions& options) {
        const auto announced = static_cast<std::uint32_t>(size.value_or(0));
        Stop stop;
        ReaderSource source(input, output, options.progress, size.value_or(0), stop);
        WriterSink sink(output, stop);
        Told told(profile, options.observer, stop);
        const EncodeResult r = engine->encode(source, sink, announced, told, block_sizes(blocks));
        finish(source, stop);
        // The codec stops reading at 2^31 bytes: such an input is too large
        // whatever its size said.
        if (r.bytes_read > largest_input) throw InputTooLargeError(r.bytes_read, report_of(profile, r));
        if (r.bytes_read != announced && !output.failed())
            output.rewrite_header(header_for(static_cast<std::uint32_t>(r.bytes_read)));
        return report_of(profile, r);
    }

    // `room` and `memory` where restoring from memory into memory: the
    // result, made room for once, and the input, read in place.
    Report decompress(Reader& input, Writer& output, std::optional<std::uint64_t> size,
                      const DecompressOptions& options, std::vector<std::uint8_t>* room = nullptr,
                      std::optional<std::span<const std::uint8_t>> memory = std::nullopt) {
        Stop stop;
        ReaderSource source(input, output, options.progress, size.value_or(0), stop);
        if (memory) source.lend(*memory);
        WriterSink sink(output, stop);
        Told told(profile, options.observer, stop, room);
        DecodeResult r = engine->decode(source, sink, static_cast<std::uint32_t>(size.value_or(0)), told,
                                        block_sizes(blocks));
        finish(source, stop);
        // The statistics count the compressed size.  Without one, or with
        // 0 for an input that delivered bytes (a pipe's file status), that
        // is the bytes read, as a file's size would have been: a ratio
        // over 0 bytes would be no figure at all.
        if (!size || (*size == 0 && source.consumed() > 0))
            r.input_size = static_cast<std::uint32_t>(source.consumed());
        if (r.does_not_end) throw EndlessStreamError(report_of(profile, r));
        return report_of(profile, r);
    }

    // The smallest stream for `data`, by the session's engine (see
    // library/CMakeLists.txt); `room`, where the stream goes to memory, is
    // made once.
    //
    // The parse leaves the window alone, but a stopped call leaves a fresh
    // run, as every other call does: what the caller's progress, observer
    // or writer throws resets the session.
    Report smallest(std::span<const std::uint8_t> data, Writer& output, const CompressOptions& options,
                    std::vector<std::uint8_t>* room) {
        try {
            Stop stop;
            WriterSink sink(output, stop);
            SmallestTold told(profile, options, data.size());
            const EncodeResult r = engine->smallest(data, sink, room, told);
            told.finish();
            stop.rethrow();
            Report report = report_of(profile, r);
            report.parse = Parse::smallest;
            return report;
        } catch (...) {
            engine->reset();
            throw;
        }
    }

    // The whole input of a streaming smallest parse; a reader that fails
    // leaves a fresh run.
    std::vector<std::uint8_t> read_all(Reader& input) {
        try {
            return read_whole(input);
        } catch (...) {
            engine->reset();
            throw;
        }
    }

    std::array<std::uint8_t, 4> header_for(std::uint32_t size) const { return engine->header_for(size); }

    Profile profile;
    std::unique_ptr<Engine> engine;
    // The blocks of its conversions (the programs' unless a test limits them).
    BlockLimits blocks;
    Busy busy;
};

namespace {

// Marks a session busy for one call.
class Claim {
public:
    explicit Claim(Busy& busy) : busy_(busy) { busy_.claim(); }
    ~Claim() { busy_.release(); }
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;

private:
    Busy& busy_;
};

}  // namespace

Session::Session(std::unique_ptr<State> state) : state_(std::move(state)) {}

Session Session::with_engine(Profile profile, std::unique_ptr<Engine> engine) {
    return Session(std::make_unique<State>(profile, std::move(engine)));
}

Session::~Session() = default;

// A busy Session's State is in use by the call that runs on it (its
// workspace, its flag): it is claimed for the move as for a call, so that
// moving it away while that call runs is refused instead of freeing what
// the call still reads.
std::unique_ptr<Session::State> Session::take() {
    if (!state_) return nullptr;
    state_->busy.claim();
    std::unique_ptr<State> taken = std::move(state_);
    taken->busy.release();
    return taken;
}

Session::Session(Session&& other) : state_(other.take()) {}

Session& Session::operator=(Session&& other) {
    if (this == &other) return *this;
    // The State this one gives up is freed: it must not be running either.
    if (state_) state_->busy.claim();
    std::unique_ptr<State> incoming;
    try {
        incoming = other.take();
    } catch (...) {
        if (state_) state_->busy.release();
        throw;
    }
    state_ = std::move(incoming);
    return *this;
}

Session::State& Session::live() const {
    if (!state_) throw std::logic_error("this Session was moved from: it has no run");
    return *state_;
}

Profile Session::profile() const { return live().profile; }

Conversion Session::compress(std::span<const std::uint8_t> data, const CompressOptions& options) {
    live();
    if (data.size() > largest_input) throw InputTooLargeError(data.size());
    Claim claim(state_->busy);
    Conversion result;
    VectorWriter output(result.bytes);
    if (options.smallest) {
        result.report = state_->smallest(data, output, options, &result.bytes);
        return result;
    }
    result.bytes.reserve(data.size() / 2 + 64);
    SpanReader input(data);
    result.report = state_->compress(input, output, data.size(), options);
    return result;
}

Conversion Session::decompress(std::span<const std::uint8_t> data, const DecompressOptions& options) {
    Claim claim(live().busy);
    Conversion result;
    SpanReader input(data);
    VectorWriter output(result.bytes);
    result.report = state_->decompress(input, output, data.size(), options, &result.bytes, data);
    if (options.strict && result.report.ended_early) throw TruncatedError(std::move(result));
    return result;
}

Report Session::compress(Reader& input, Writer& output, std::optional<std::uint64_t> size,
                         const CompressOptions& options) {
    live();
    if (size && *size > largest_input) throw InputTooLargeError(*size);
    Claim claim(state_->busy);
    if (options.smallest) {
        // The parse needs the whole input at once.
        const std::vector<std::uint8_t> data = state_->read_all(input);
        if (data.size() > largest_input) throw InputTooLargeError(data.size());
        return state_->smallest(data, output, options, nullptr);
    }
    return state_->compress(input, output, size, options);
}

Report Session::decompress(Reader& input, Writer& output, std::optional<std::uint64_t> size,
                           const DecompressOptions& options) {
    Claim claim(live().busy);
    Report report = state_->decompress(input, output, size, options);
    if (options.strict && report.ended_early) throw TruncatedError(Conversion{{}, report});
    return report;
}

void Session::reset() {
    Claim claim(live().busy);
    state_->engine->reset();
}

void limit_blocks(Session& session, const BlockLimits& limits) {
    Claim claim(session.live().busy);
    session.state_->blocks = limits;
}

}  // namespace marvek
