// The C interface (marvek/marvek.h) on the C++ library: every call turns
// its arguments into the C++ API's, runs it, and turns what it returns or
// throws into a status.  No exception leaves a function of this file.
#include "marvek/marvek.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "marvek/marvek.hpp"

#include "restore_owned.hpp"

static_assert(MARVEK_LARGEST_INPUT == marvek::largest_input);
static_assert(MARVEK_VERSION_NUMBER == marvek::version_number);
// marvek_scan casts a FoundStream::Kind straight to the C number, so an enumerator whose value
// moves has to fail here rather than mislabel a caller's streams.
static_assert(static_cast<int>(marvek::FoundStream::Kind::written_by_encoder) == MARVEK_STREAM_ENCODER &&
              static_cast<int>(marvek::FoundStream::Kind::cut) == MARVEK_STREAM_CUT &&
              static_cast<int>(marvek::FoundStream::Kind::restores_cleanly) == MARVEK_STREAM_CLEAN);
// The report's layout, which bindings in other languages (ctypes, C#,
// marvek_api.js) spell out: the same on every 32- and 64-bit target.
static_assert(offsetof(marvek_report, bytes_in) == 16 && offsetof(marvek_report, expected) == 40 &&
              offsetof(marvek_report, ended_early) == 48 && offsetof(marvek_report, parse) == 56 &&
              sizeof(marvek_report) == 64);

namespace {

using marvek::Profile;

// Thrown through the library from a progress callback that asked to stop.
struct Stopped {};
// Thrown through the library from a read or write callback that failed.
struct ReadFailed {};
struct WriteFailed {};

// An unknown number returns false and leaves `into` as it was. Callers pass an uninitialised
// Profile, so they must test the result before they read it.
bool profile_of(int profile, Profile& into) {
    if (profile == MARVEK_PROFILE_2K) into = Profile::profile_2k;
    else if (profile == MARVEK_PROFILE_4K) into = Profile::profile_4k;
    else return false;
    return true;
}

int profile_number(Profile profile) { return profile == Profile::profile_4k ? MARVEK_PROFILE_4K : MARVEK_PROFILE_2K; }

// Runs `work` and says how it went: its own status, or the one for what
// it threw.
template <typename Work>
int guarded(Work&& work) noexcept {
    // Handlers are tried from the top, so a type derived from one listed here has to go above it
    // to get a status of its own.
    try {
        return work();
    } catch (const marvek::InputTooLargeError&) {
        return MARVEK_ERROR_TOO_LARGE;
    } catch (const marvek::SessionBusyError&) {
        return MARVEK_ERROR_BUSY;
    } catch (const marvek::EndlessStreamError&) {
        return MARVEK_ERROR_ENDLESS;
    } catch (const Stopped&) {
        return MARVEK_ERROR_STOPPED;
    } catch (const ReadFailed&) {
        return MARVEK_ERROR_READ;
    } catch (const marvek::ReadError&) {
        return MARVEK_ERROR_READ;
    } catch (const WriteFailed&) {
        return MARVEK_ERROR_WRITE;
    } catch (const std::bad_alloc&) {
        return MARVEK_ERROR_MEMORY;
    } catch (...) {
        return MARVEK_ERROR_INTERNAL;
    }
}

marvek_report report_of(const marvek::Report& r) {
    marvek_report report{};
    report.profile = profile_number(r.profile);
    report.direction =
        r.direction == marvek::Direction::decompress ? MARVEK_DIRECTION_DECOMPRESS : MARVEK_DIRECTION_COMPRESS;
    report.header = r.header;
    report.flag_clear = r.flag_clear;
    report.bytes_in = r.bytes_in;
    report.bytes_out = r.bytes_out;
    report.produced = r.produced;
    report.expected = r.expected;
    report.ended_early = r.ended_early;
    report.other_program_hint = r.other_program_hint;
    report.parse = r.parse == marvek::Parse::smallest ? MARVEK_PARSE_SMALLEST : MARVEK_PARSE_GREEDY;
    return report;
}

// Whether two ranges of memory share a byte: a conversion cannot read
// its input from where it writes its result.
bool overlap(const void* first, std::size_t first_size, const void* second, std::size_t second_size) {
    // An empty range has to be answered first: the test below would place one of size 0 at address
    // 5 inside a range of 10 bytes at address 0 (5 < 10 and 0 < 5).
    if (first_size == 0 || second_size == 0) return false;
    // Ordering pointers into unrelated objects with < has no specified result in C++, so the
    // addresses are compared as integers.
    const auto a = reinterpret_cast<std::uintptr_t>(first);
    const auto b = reinterpret_cast<std::uintptr_t>(second);
    // Both ranges exclude their end, so neighbours do not overlap: 10 bytes at 100 and 10 at 110
    // give 100 < 120 but not 110 < 110.
    return a < b + second_size && b < a + first_size;
}

std::span<const std::uint8_t> bytes_at(const void* at, std::size_t size) {
    return {static_cast<const std::uint8_t*>(at), size};
}

// The caller's memory as a reader.
class MemoryReader final : public marvek::Reader {
public:
    MemoryReader(const void* data, std::size_t size) : data_(static_cast<const std::uint8_t*>(data)), size_(size) {}
    std::size_t read(std::uint8_t* into, std::size_t most) override {
        // at_ never passes size_, so the subtraction cannot wrap. With size_ 10, at_ 8 and most 4
        // this gives 2, and 0 on later calls.
        const std::size_t count = std::min(most, size_ - at_);
        // data_ may be null when size_ is 0, and memcpy must not be given a null pointer even for
        // no bytes.
        if (count > 0) std::memcpy(into, data_ + at_, count);
        at_ += count;
        return count;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// The caller's buffer as a writer: it takes what fits and counts the rest,
// so that a result too large for it still tells the size it needs.
class BufferWriter final : public marvek::Writer {
public:
    BufferWriter(void* dst, std::size_t capacity) : dst_(static_cast<std::uint8_t*>(dst)), capacity_(capacity) {}
    void write(const std::uint8_t* bytes, std::size_t count) override {
        // The test keeps capacity_ - written_ from wrapping once the buffer is full, and keeps
        // memcpy off a null dst_ of capacity 0. With capacity_ 10 and written_ 8, a write of 5
        // copies 2 bytes and leaves written_ at 13; later writes only count.
        if (written_ < capacity_) std::memcpy(dst_ + written_, bytes, std::min(count, capacity_ - written_));
        written_ += count;
    }
    std::size_t written() const { return written_; }
    bool fits() const { return written_ <= capacity_; }

private:
    std::uint8_t* dst_;
    std::size_t capacity_;
    std::size_t written_ = 0;
};

// The caller's callbacks as a reader and a writer.  A failure they report
// stops the conversion through the library.
class CallbackReader final : public marvek::Reader {
public:
    CallbackReader(marvek_read_fn callback, void* context) : read_(callback), context_(context) {}
    std::size_t read(std::uint8_t* into, std::size_t most) override {
        const std::size_t got = read_(context_, into, most);
        // A count above `most` cannot be true of a buffer that size, so it is treated as a failed
        // read rather than passed to the library. Shorter counts, 0 included, go through as they
        // are.
        if (got == MARVEK_READ_ERROR || got > most) throw ReadFailed{};
        return got;
    }

private:
    marvek_read_fn read_;
    void* context_;
};

class CallbackWriter final : public marvek::Writer {
public:
    CallbackWriter(marvek_write_fn callback, void* context) : write_(callback), context_(context) {}
    void write(const std::uint8_t* bytes, std::size_t count) override {
        if (write_(context_, bytes, count) != 0) throw WriteFailed{};
    }

private:
    marvek_write_fn write_;
    void* context_;
};

}  // namespace

// What a C caller holds by pointer. Once it is built, `session` and the progress pair are used
// only under a Claim.
struct marvek_session {
    explicit marvek_session(Profile p) : session(p), profile(profile_number(p)) {}

    marvek::Session session;
    // Const, so marvek_session_profile can read it without a Claim, even from a callback while a
    // conversion runs.
    const int profile;
    marvek_progress_fn progress = nullptr;
    void* progress_context = nullptr;
    // Set while a call runs, so that one from its callbacks or another
    // thread, and a free, are refused.
    std::atomic<bool> running{false};
};

namespace {

// Holds a session for one call, or says that it is busy.
class Claim {
public:
    // exchange sets the flag and returns its old value in one atomic step, so of two threads that
    // arrive together one sees false and holds the session while the other sees true and is
    // refused.
    explicit Claim(marvek_session* session) : session_(session), held_(!session->running.exchange(true)) {}
    ~Claim() {
        // A refused Claim must leave the flag alone: clearing it would open the session to others
        // while the call that owns it still runs.
        if (held_) session_->running.store(false);
    }
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    bool held() const { return held_; }

private:
    marvek_session* session_;
    bool held_;
};

// The callback and its context are copied into the returned callable. A nonzero answer throws
// Stopped, which unwinds through the library to guarded and becomes MARVEK_ERROR_STOPPED.
marvek::Progress progress_of(const marvek_session& session) {
    if (!session.progress) return {};
    return [fn = session.progress, context = session.progress_context](std::uint64_t done, std::uint64_t total) {
        if (fn(context, done, total) != 0) throw Stopped{};
    };
}

// Runs one conversion of a session: `convert` runs it and returns its
// report, which is filed for the caller; a marvek2k stream that ended early
// is MARVEK_ERROR_TRUNCATED.
template <typename Convert>
int run(marvek_session* session, marvek_report* report, Convert&& convert) {
    // Cleared before anything can fail, so that a failed call leaves zeros and not an earlier
    // call's figures.
    if (report) *report = marvek_report{};
    if (!session) return MARVEK_ERROR_ARGUMENT;
    // Claimed outside guarded, so the session is given back on every way out, after the
    // conversion's exceptions have become a status. A callback that starts another call on the
    // same session gets MARVEK_ERROR_BUSY.
    Claim claim(session);
    if (!claim.held()) return MARVEK_ERROR_BUSY;
    return guarded([&] {
        // If convert throws, the lines below are skipped and the report stays zeroed. When it
        // returns with ended_early set, the report is filled in before the error is returned.
        const marvek::Report r = convert(progress_of(*session));
        if (report) *report = report_of(r);
        return r.ended_early ? MARVEK_ERROR_TRUNCATED : MARVEK_OK;
    });
}

// Into the caller's buffer: the size written or needed.
int delivered(int status, const BufferWriter& writer, std::size_t* dst_size) {
    *dst_size = writer.written();
    // dst_size is already set at this point, so after a stopped or failed run it holds what was
    // written up to then, which is not the size of a whole result.
    if (status != MARVEK_OK && status != MARVEK_ERROR_TRUNCATED) return status;
    // Too small wins over truncated: a stream that ended early after 13 bytes, restored into 10,
    // gives MARVEK_ERROR_DST_TOO_SMALL with dst_size 13. ended_early in the report still tells of
    // the truncation.
    return writer.fits() ? status : MARVEK_ERROR_DST_TOO_SMALL;
}

// Runs `call` on a session of its own, made for it and freed after it.
template <typename Call>
int in_fresh_session(int profile, Call&& call) {
    Profile p;
    // marvek_session_new returns null for an unknown profile as well as for a failed construction.
    // Testing the profile first lets the null below be reported as lack of memory.
    if (!profile_of(profile, p)) return MARVEK_ERROR_ARGUMENT;
    marvek_session* session = marvek_session_new(profile);
    if (!session) return MARVEK_ERROR_MEMORY;
    const int status = call(session);
    // `call` has returned by now and its Claim is gone, so the free is not refused and its status
    // can be ignored.
    marvek_session_free(session);
    return status;
}

}  // namespace

extern "C" {

unsigned marvek_version_number(void) { return marvek::version_number; }

const char* marvek_version_string(void) { return marvek::version_string; }

const char* marvek_status_text(int status) {
    switch (status) {
        case MARVEK_OK: return "success";
        case MARVEK_ERROR_TRUNCATED: return "the stream ends before producing the size its header announces";
        case MARVEK_ERROR_DST_TOO_SMALL: return "the destination is too small for the result";
        case MARVEK_ERROR_TOO_LARGE: return "the input is too large: this format holds files below 2 GiB";
        case MARVEK_ERROR_BUSY: return "the session is running another call";
        case MARVEK_ERROR_ARGUMENT: return "an invalid argument: a null pointer, an unknown profile or flag";
        case MARVEK_ERROR_MEMORY: return "not enough memory";
        case MARVEK_ERROR_READ: return "the input could not be read";
        case MARVEK_ERROR_WRITE: return "the output could not be written";
        case MARVEK_ERROR_STOPPED: return "the progress callback stopped the conversion";
        case MARVEK_ERROR_SIZE_CHANGED: return "the input delivered another number of bytes than the size given";
        case MARVEK_ERROR_ENDLESS: return "the stream restores to 4 GiB or more: an endless input";
        case MARVEK_ERROR_INTERNAL: return "an internal error of the library";
        default: return "unknown status";
    }
}

size_t marvek_compress_bound(size_t size) { return static_cast<size_t>(marvek::compress_bound(size)); }

// The free functions: a conversion as the first of a fresh run.
int marvek_compress(int profile, const void* src, size_t src_size, void* dst, size_t dst_capacity,
                    size_t* dst_size) {
    // Null pointers, flags and overlap are left to marvek_session_compress, so both ways in give
    // the same statuses for them.
    return in_fresh_session(profile, [&](marvek_session* session) {
        return marvek_session_compress(session, 0, src, src_size, dst, dst_capacity, dst_size, nullptr);
    });
}

int marvek_compress_smallest(int profile, const void* src, size_t src_size, void* dst, size_t dst_capacity,
                             size_t* dst_size) {
    return in_fresh_session(profile, [&](marvek_session* session) {
        return marvek_session_compress(session, MARVEK_COMPRESS_SMALLEST, src, src_size, dst, dst_capacity, dst_size,
                                       nullptr);
    });
}

int marvek_decompress(int profile, const void* src, size_t src_size, void* dst, size_t dst_capacity,
                      size_t* dst_size) {
    return in_fresh_session(profile, [&](marvek_session* session) {
        return marvek_session_decompress(session, src, src_size, dst, dst_capacity, dst_size, nullptr);
    });
}

int marvek_report_text(const marvek_report* report, const char* input_name, char* dst, size_t dst_capacity,
                       size_t* dst_size) {
    if (!report || !dst_size || (!dst && dst_capacity > 0)) return MARVEK_ERROR_ARGUMENT;
    Profile profile;
    if (!profile_of(report->profile, profile)) return MARVEK_ERROR_ARGUMENT;
    const marvek::Direction direction = report->direction == MARVEK_DIRECTION_DECOMPRESS
                                            ? marvek::Direction::decompress
                                            : marvek::Direction::compress;
    return guarded([&] {
        const std::string text = marvek::conversion_text(
            profile, direction, report->header, report->flag_clear != 0, report->bytes_in, report->bytes_out,
            report->ended_early != 0, report->produced, report->expected, input_name ? input_name : "");
        *dst_size = text.size();
        // dst_size leaves out the closing NUL, so the capacity must be at least one larger: a text
        // of 20 bytes is refused at capacity 20 and fits at 21. When refused, dst is left
        // untouched.
        if (text.size() >= dst_capacity) return MARVEK_ERROR_DST_TOO_SMALL;
        std::memcpy(dst, text.c_str(), text.size() + 1);
        return MARVEK_OK;
    });
}

marvek_session* marvek_session_new(int profile) {
    Profile p;
    if (!profile_of(profile, p)) return nullptr;
    try {
        return new marvek_session(p);
    } catch (...) {
        return nullptr;
    }
}

int marvek_session_free(marvek_session* session) {
    if (!session) return MARVEK_OK;
    // A callback that frees its own session lands here; deleting it would leave the running
    // conversion and its Claim with a dangling pointer.
    if (session->running.load()) return MARVEK_ERROR_BUSY;
    delete session;
    return MARVEK_OK;
}

int marvek_session_reset(marvek_session* session) {
    if (!session) return MARVEK_ERROR_ARGUMENT;
    Claim claim(session);
    if (!claim.held()) return MARVEK_ERROR_BUSY;
    return guarded([&] {
        session->session.reset();
        return MARVEK_OK;
    });
}

int marvek_session_profile(const marvek_session* session) {
    return session ? session->profile : 0;
}

int marvek_session_set_progress(marvek_session* session, marvek_progress_fn progress, void* context) {
    if (!session) return MARVEK_ERROR_ARGUMENT;
    Claim claim(session);
    if (!claim.held()) return MARVEK_ERROR_BUSY;
    // Both change under one Claim, so no conversion pairs a new function with an old context. Only
    // the pointers are stored: what `context` points to must stay valid while conversions may call
    // `progress`.
    session->progress = progress;
    session->progress_context = context;
    return MARVEK_OK;
}

int marvek_session_compress(marvek_session* session, unsigned flags, const void* src, size_t src_size, void* dst,
                            size_t dst_capacity, size_t* dst_size, marvek_report* report) {
    if (report) *report = marvek_report{};
    // (An input too large is refused as such, whatever lies behind it.)
    if ((flags & ~MARVEK_COMPRESS_SMALLEST) != 0 || !dst_size || (!src && src_size > 0) || (!dst && dst_capacity > 0) ||
        (src_size <= MARVEK_LARGEST_INPUT && overlap(src, src_size, dst, dst_capacity)))
        return MARVEK_ERROR_ARGUMENT;
    *dst_size = 0;
    MemoryReader reader(src, src_size);
    BufferWriter writer(dst, dst_capacity);
    const bool smallest = (flags & MARVEK_COMPRESS_SMALLEST) != 0;
    const int status = run(session, report, [&](marvek::Progress progress) {
        // `session` may be null outside this lambda; run returns before calling it in that case,
        // so the dereference is reached with a claimed session only.
        if (!smallest) return session->session.compress(reader, writer, src_size, {.progress = std::move(progress)});
        // The smallest parse needs the whole input at once: memory only.
        const marvek::Conversion c =
            session->session.compress(bytes_at(src, src_size), {.progress = std::move(progress), .smallest = true});
        writer.write(c.bytes.data(), c.bytes.size());
        return c.report;
    });
    // With a null dst of capacity 0 the conversion still runs in full, and a result that is not
    // empty comes back as MARVEK_ERROR_DST_TOO_SMALL with its size.
    return delivered(status, writer, dst_size);
}

int marvek_session_decompress(marvek_session* session, const void* src, size_t src_size, void* dst,
                              size_t dst_capacity, size_t* dst_size, marvek_report* report) {
    if (report) *report = marvek_report{};
    // Overlap is tested over the whole capacity, not just the part the result will use, as its
    // size is not known yet.
    if (!dst_size || (!src && src_size > 0) || (!dst && dst_capacity > 0) || overlap(src, src_size, dst, dst_capacity))
        return MARVEK_ERROR_ARGUMENT;
    *dst_size = 0;
    MemoryReader reader(src, src_size);
    BufferWriter writer(dst, dst_capacity);
    // A stream that ends early still leaves its restored bytes in dst: run answers
    // MARVEK_ERROR_TRUNCATED, and delivered keeps that status when they fit.
    const int status = run(session, report, [&](marvek::Progress progress) {
        return session->session.decompress(reader, writer, src_size,
                                           {.strict = false, .progress = std::move(progress)});
    });
    return delivered(status, writer, dst_size);
}

}  // extern "C"

int marvek::session_decompress_owned(marvek_session* session, const void* src, size_t src_size,
                                     std::vector<std::uint8_t>& restored, marvek_report* report) {
    if (report) *report = marvek_report{};
    if (!src && src_size > 0) return MARVEK_ERROR_ARGUMENT;
    return run(session, report, [&](marvek::Progress progress) {
        marvek::Conversion c =
            session->session.decompress(bytes_at(src, src_size), {.strict = false, .progress = std::move(progress)});
        // `restored` is replaced only when decompress returns, so after other failures it keeps
        // its old contents. Moving c.bytes out does not touch c.report, which is still valid
        // below.
        restored = std::move(c.bytes);
        return c.report;
    });
}

extern "C" {

int marvek_session_compress_stream(marvek_session* session, unsigned flags, uint64_t src_size, marvek_read_fn read,
                                   void* read_context, marvek_write_fn write, void* write_context,
                                   marvek_report* report) {
    if (report) *report = marvek_report{};
    if ((flags & ~MARVEK_COMPRESS_SMALLEST) != 0 || !read || !write) return MARVEK_ERROR_ARGUMENT;
    CallbackReader reader(read, read_context);
    CallbackWriter writer(write, write_context);
    const bool smallest = (flags & MARVEK_COMPRESS_SMALLEST) != 0;
    std::uint64_t bytes_read = src_size;
    const int status = run(session, report, [&](marvek::Progress progress) {
        // (The smallest parse reads the whole input into memory first.)
        const marvek::Report r =
            session->session.compress(reader, writer, src_size, {.progress = std::move(progress), .smallest = smallest});
        bytes_read = r.bytes_in;
        return r;
    });
    // The size is announced before the input is read. If src_size is 1000 and the report counts
    // 990 bytes in, MARVEK_OK becomes MARVEK_ERROR_SIZE_CHANGED; the report stays filled in, and
    // output already passed to `write` is not taken back. A run that failed keeps its own status.
    return status == MARVEK_OK && bytes_read != src_size ? MARVEK_ERROR_SIZE_CHANGED : status;
}

int marvek_session_decompress_stream(marvek_session* session, marvek_read_fn read, void* read_context,
                                     marvek_write_fn write, void* write_context, marvek_report* report) {
    if (report) *report = marvek_report{};
    if (!read || !write) return MARVEK_ERROR_ARGUMENT;
    CallbackReader reader(read, read_context);
    CallbackWriter writer(write, write_context);
    return run(session, report, [&](marvek::Progress progress) {
        return session->session.decompress(reader, writer, std::nullopt,
                                           {.strict = false, .progress = std::move(progress)});
    });
}

int marvek_inspect(const void* src, size_t src_size, marvek_inspection results[2]) {
    if (!results || (!src && src_size > 0)) return MARVEK_ERROR_ARGUMENT;
    results[0] = results[1] = marvek_inspection{};
    return guarded([&] {
        const marvek::Inspection found = marvek::inspect(bytes_at(src, src_size));
        for (const marvek::ProfileInspection* p : {&found.profile_2k, &found.profile_4k}) {
            // The slot follows the profile, not the loop's order: callers find 2K in results[0]
            // and 4K in results[1].
            marvek_inspection& r = results[p->profile == Profile::profile_4k ? 1 : 0];
            r.profile = profile_number(p->profile);
            r.has_header = p->has_header;
            r.header = p->header;
            r.size = p->size;
            r.flag_set = p->flag_set;
            r.shape_fits = p->shape_fits;
            r.other_program_hint = p->other_program_hint;
            r.ends_on_token_boundary = p->ends_on_token_boundary;
            r.reads_unwritten = p->reads_unwritten;
            r.produced = p->produced;
            r.size_matches = p->size_matches;
            r.restores_cleanly = p->restores_cleanly;
            r.compared = p->compared;
            r.written_by_encoder = p->written_by_encoder;
            r.encoder_bytes = p->encoder_bytes;
            // A verdict longer than the fixed field is cut so that the NUL has room: a field of 8
            // would take 7 characters.
            const std::size_t length = std::min(p->verdict.size(), sizeof r.verdict - 1);
            std::memcpy(r.verdict, p->verdict.data(), length);
            r.verdict[length] = '\0';
        }
        return MARVEK_OK;
    });
}

int marvek_scan(const void* src, size_t src_size, unsigned flags, marvek_stream* results, size_t capacity,
                size_t* count) {
    if (!count || (!src && src_size > 0) || (!results && capacity > 0) || (flags & ~MARVEK_SCAN_ANY) != 0)
        return MARVEK_ERROR_ARGUMENT;
    *count = 0;
    return guarded([&] {
        const std::vector<marvek::FoundStream> found =
            marvek::scan(bytes_at(src, src_size), {.any = (flags & MARVEK_SCAN_ANY) != 0});
        // Stops at whichever runs out first, streams or capacity. With 5 found and room for 3,
        // three entries are filled, count is 5 and the status is MARVEK_ERROR_DST_TOO_SMALL.
        // Entries past the last stream are not written.
        for (std::size_t k = 0; k < found.size() && k < capacity; ++k) {
            const marvek::FoundStream& f = found[k];
            marvek_stream& r = results[k];
            r = marvek_stream{};
            r.offset = f.offset;
            r.length = f.length;
            r.profile = profile_number(f.profile);
            r.size = f.size;
            r.restored = f.restored;
            r.kind = static_cast<int>(f.kind);
            const std::size_t length = std::min(f.verdict.size(), sizeof r.verdict - 1);
            std::memcpy(r.verdict, f.verdict.data(), length);
            r.verdict[length] = '\0';
        }
        *count = found.size();
        return found.size() > capacity ? MARVEK_ERROR_DST_TOO_SMALL : MARVEK_OK;
    });
}

}  // extern "C"
