// The library on the codec: memory as the codec's source and sink, and a
// workspace of its own for every Session.
#include "marvek/marvek.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "codec/decoder.hpp"
#include "codec/encoder.hpp"
#include "codec/report.hpp"

namespace marvek {
namespace {

// The input, handed to the codec a block at a time; the progress is told
// after each block.  An exception from the progress ends the input there
// and is kept to be thrown once the codec has returned.
class MemorySource final : public ByteSource {
public:
    MemorySource(std::span<const std::uint8_t> data, const Progress& progress) : data_(data), progress_(progress) {}

    std::size_t read(std::uint8_t* into, std::size_t most) override {
        if (failure_) return 0;
        const std::size_t count = std::min(most, data_.size() - at_);
        if (count > 0) std::memcpy(into, data_.data() + at_, count);
        at_ += count;
        tell();
        return failure_ ? 0 : count;
    }
    bool failed() const override { return false; }

    // The last call of the progress, with the whole input done.
    void finish() {
        at_ = data_.size();
        tell();
    }

    void rethrow() const {
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    void tell() {
        if (!progress_ || failure_ || (told_once_ && told_ == at_)) return;
        told_ = at_;
        told_once_ = true;
        try {
            progress_(at_, data_.size());
        } catch (...) {
            failure_ = std::current_exception();
        }
    }

    std::span<const std::uint8_t> data_;
    const Progress& progress_;
    std::size_t at_ = 0;
    std::size_t told_ = 0;
    bool told_once_ = false;
    std::exception_ptr failure_;
};

class MemorySink final : public ByteSink {
public:
    explicit MemorySink(std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
    void write(const std::uint8_t* bytes, std::size_t count) override { bytes_.insert(bytes_.end(), bytes, bytes + count); }
    bool failed() const override { return false; }

private:
    std::vector<std::uint8_t>& bytes_;
};

// The caller's Reader as the codec's source: fills each block whole, as
// the codec takes a short block for the end of the input, counts the
// bytes, and tells the progress after each block.  An exception from the
// Reader, the Writer (through the sink below) or the progress ends the
// input there and is kept to be thrown once the codec has returned.
class StreamSource final : public ByteSource {
public:
    StreamSource(const Reader& reader, const Progress& progress, std::uint64_t total)
        : reader_(reader), progress_(progress), total_(total) {}

    std::size_t read(std::uint8_t* into, std::size_t most) override {
        std::size_t count = 0;
        try {
            while (count < most && !failure) {
                const std::size_t got = reader_(into + count, most - count);
                if (got == 0) break;
                count += std::min(got, most - count);
            }
            at_ += count;
            if (progress_ && !failure) progress_(at_, total_);
        } catch (...) {
            failure = std::current_exception();
        }
        return failure ? 0 : count;
    }
    bool failed() const override { return false; }

    std::uint64_t bytes_read() const { return at_; }

    void rethrow() const {
        if (failure) std::rethrow_exception(failure);
    }

    std::exception_ptr failure;

private:
    const Reader& reader_;
    const Progress& progress_;
    std::uint64_t total_;
    std::uint64_t at_ = 0;
};

class StreamSink final : public ByteSink {
public:
    StreamSink(const Writer& writer, StreamSource& source) : writer_(writer), source_(source) {}
    void write(const std::uint8_t* bytes, std::size_t count) override {
        if (source_.failure || count == 0) return;
        try {
            writer_(bytes, count);
        } catch (...) {
            source_.failure = std::current_exception();
        }
    }
    bool failed() const override { return false; }

private:
    const Writer& writer_;
    StreamSource& source_;
};

class Quiet final : public ConversionObserver {};

// Restoring: where the header holds the whole size, the result's room is
// made once, up to the most the input's tokens can produce, instead of
// growing as the bytes come.
template <const CodecProfile& P>
class RoomForResult final : public ConversionObserver {
public:
    explicit RoomForResult(std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
    void header(const DecodeResult& result) override {
        if (!result.size_is_exact) return;
        // A group of largest_group bytes produces at most eight longest matches.
        const std::uint64_t most = std::uint64_t{result.input_size} / largest_group * 8 * P.max_match + 8 * P.max_match;
        bytes_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(result.output_cap, most)));
    }

private:
    std::vector<std::uint8_t>& bytes_;
};

const CodecProfile& codec_profile(Profile profile) {
    return profile == Profile::profile_4k ? profile_4k : profile_2k;
}

}  // namespace

// One workspace of a profile, in the state of a freshly started program.
struct Engine {
    virtual ~Engine() = default;
    virtual EncodeResult encode(ByteSource& input, ByteSink& output, std::uint32_t input_size) = 0;
    virtual DecodeResult decode(ByteSource& input, std::vector<std::uint8_t>& output, std::uint32_t input_size) = 0;
    virtual DecodeResult decode(ByteSource& input, ByteSink& output, std::uint32_t input_size) = 0;
    virtual void reset() = 0;
};

namespace {

template <const CodecProfile& P>
struct EngineOf final : Engine {
    EngineOf() { reset(); }
    EncodeResult encode(ByteSource& input, ByteSink& output, std::uint32_t input_size) override {
        Quiet quiet;
        return marvek::encode<P, program_blocks>(*workspace, input, output, input_size, quiet);
    }
    DecodeResult decode(ByteSource& input, std::vector<std::uint8_t>& output, std::uint32_t input_size) override {
        MemorySink sink(output);
        RoomForResult<P> room(output);
        return marvek::decode<P, program_blocks>(*workspace, input, sink, input_size, room);
    }
    DecodeResult decode(ByteSource& input, ByteSink& output, std::uint32_t input_size) override {
        Quiet quiet;
        return marvek::decode<P, program_blocks>(*workspace, input, output, input_size, quiet);
    }
    void reset() override { reset_workspace<P, program_blocks>(*workspace); }

    std::unique_ptr<Workspace<P>> workspace = std::make_unique<Workspace<P>>();
};

std::unique_ptr<Engine> make_engine(Profile profile) {
    if (profile == Profile::profile_4k) return std::make_unique<EngineOf<profile_4k>>();
    return std::make_unique<EngineOf<profile_2k>>();
}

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
    const std::uint8_t byte_2 = static_cast<std::uint8_t>(r.header >> 8), byte_3 = static_cast<std::uint8_t>(r.header);
    const bool ff_ff = byte_2 == 0xFF && byte_3 == 0xFF;
    report.other_program_hint = profile == Profile::profile_2k ? ff_ff : (byte_3 & 0x80u) != 0 && !ff_ff;
    return report;
}

}  // namespace

std::optional<Profile> profile_named(std::string_view name) {
    if (name == "2k") return Profile::profile_2k;
    if (name == "4k") return Profile::profile_4k;
    return std::nullopt;
}

const char* profile_name(Profile profile) { return profile == Profile::profile_4k ? "4k" : "2k"; }

const char* program_name(Profile profile) { return profile == Profile::profile_4k ? "marvek4k" : "marvek2k"; }

std::string Report::text(std::string_view input_name, std::string_view) const {
    const CodecProfile& codec = codec_profile(profile);
    if (direction == Direction::compress) {
        EncodeResult r;
        r.header = header;
        r.bytes_read = bytes_in;
        r.bytes_written = bytes_out;
        return opening_lines(codec, r) + closing_lines(codec, r);
    }
    DecodeResult r;
    r.header = header;
    r.flag_clear = flag_clear;
    r.input_size = static_cast<std::uint32_t>(bytes_in);
    r.produced = produced;
    r.output_cap = static_cast<std::uint32_t>(expected);
    std::string text = opening_lines(codec, r) + closing_lines(codec, r);
    if (ended_early && !input_name.empty()) text += ends_early_line(input_name, r);
    return text;
}

std::array<std::uint8_t, 4> size_header(Profile profile, std::uint32_t size) {
    std::uint8_t header[4];
    if (profile == Profile::profile_4k)
        make_size_header<profile_4k>(size, header);
    else
        make_size_header<profile_2k>(size, header);
    return {header[0], header[1], header[2], header[3]};
}

InputTooLargeError::InputTooLargeError(std::uint64_t size)
    : std::length_error("the input is too large: this format holds files below 2 GiB"), size_(size) {}

TruncatedError::TruncatedError(Conversion partial)
    : std::runtime_error("the stream ends early: " + std::to_string(partial.report.produced) + " of " +
                         std::to_string(partial.report.expected) + " bytes restored"),
      partial_(std::move(partial)) {}

EndlessStreamError::EndlessStreamError()
    : std::length_error("the stream does not end: it restores to 4 GiB or more") {}

SessionBusyError::SessionBusyError() : std::runtime_error("the session is already running a conversion") {}

struct Session::State {
    explicit State(Profile p) : profile(p), engine(make_engine(p)) {}

    // Tells the progress the end, and throws what it threw.  The window
    // then holds a conversion cut short, which no run of a program leaves:
    // the session starts again from a fresh one.
    template <class Source>
    void finish(Source& source) {
        if constexpr (requires { source.finish(); }) source.finish();
        try {
            source.rethrow();
        } catch (...) {
            engine->reset();
            throw;
        }
    }

    Profile profile;
    std::unique_ptr<Engine> engine;
    std::atomic<bool> busy{false};
};

namespace {

// Marks a session busy for one call.
class Claim {
public:
    explicit Claim(std::atomic<bool>& busy) : busy_(busy) {
        if (busy_.exchange(true)) throw SessionBusy();
    }
    ~Claim() { busy_.store(false); }
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;

private:
    std::atomic<bool>& busy_;
};

}  // namespace

Session::Session(Profile profile) : state_(std::make_unique<State>(profile)) {}
Session::~Session() = default;
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;

Session::State& Session::live() const {
    if (!state_) throw std::logic_error("this Session was moved from: it has no run");
    return *state_;
}

Profile Session::profile() const { return live().profile; }

Conversion Session::compress(std::span<const std::uint8_t> data, const CompressOptions& options) {
    live();
    if (data.size() > largest_input) throw InputTooLarge(data.size());
    Claim claim(state_->busy);
    Conversion result;
    result.bytes.reserve(data.size() / 2 + 64);
    MemorySource source(data, options.progress);
    MemorySink sink(result.bytes);
    const EncodeResult r = state_->engine->encode(source, sink, static_cast<std::uint32_t>(data.size()));
    state_->finish(source);
    result.report = report_of(state_->profile, r);
    return result;
}

Conversion Session::decompress(std::span<const std::uint8_t> data, const DecompressOptions& options) {
    Claim claim(live().busy);
    Conversion result;
    MemorySource source(data, options.progress);
    const DecodeResult r = state_->engine->decode(source, result.bytes, static_cast<std::uint32_t>(data.size()));
    state_->finish(source);
    if (r.does_not_end) throw EndlessStreamError();
    result.report = report_of(state_->profile, r);
    if (options.strict && result.report.ended_early) throw TruncatedStream(std::move(result));
    return result;
}

Report Session::compress(const Reader& read, const Writer& write, std::uint64_t size, const CompressOptions& options) {
    live();
    if (size > largest_input) throw InputTooLarge(size);
    Claim claim(state_->busy);
    StreamSource source(read, options.progress, size);
    StreamSink sink(write, source);
    const EncodeResult r = state_->engine->encode(source, sink, static_cast<std::uint32_t>(size));
    state_->finish(source);
    return report_of(state_->profile, r);
}

Report Session::decompress(const Reader& read, const Writer& write, const DecompressOptions& options) {
    Claim claim(live().busy);
    StreamSource source(read, options.progress, 0);
    StreamSink sink(write, source);
    DecodeResult r = state_->engine->decode(source, sink, 0);
    state_->finish(source);
    if (r.does_not_end) throw EndlessStreamError();
    r.input_size = static_cast<std::uint32_t>(std::min<std::uint64_t>(source.bytes_read(), UINT32_MAX));
    Report report = report_of(state_->profile, r);
    report.bytes_in = source.bytes_read();
    if (options.strict && report.ended_early) throw TruncatedStream(Conversion{{}, report});
    return report;
}

void Session::reset() {
    Claim claim(live().busy);
    state_->engine->reset();
}

std::vector<std::uint8_t> compress(std::span<const std::uint8_t> data, Profile profile,
                                   const CompressOptions& options) {
    if (data.size() > largest_input) throw InputTooLarge(data.size());
    return Session(profile).compress(data, options).bytes;
}

std::vector<std::uint8_t> decompress(std::span<const std::uint8_t> data, Profile profile,
                                     const DecompressOptions& options) {
    return Session(profile).decompress(data, options).bytes;
}

}  // namespace marvek
