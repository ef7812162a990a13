// The C interface (marvek/marvek.h) on the C++ library: every call turns
// its arguments into the C++ API's, runs it, and turns what it returns or
// throws into a status.  No exception leaves a function of this file.
#include "marvek/marvek.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "marvek/marvek.hpp"

static_assert(MARVEK_LARGEST_INPUT == marvek::largest_input);
static_assert(MARVEK_VERSION_NUMBER == marvek::version_number);

namespace {

using marvek::Profile;

// Thrown through the library from a progress callback that asked to stop.
struct Stopped {};
// Thrown through the library from a read or write callback that failed.
struct ReadFailed {};
struct WriteFailed {};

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
    try {
        return work();
    } catch (const marvek::InputTooLarge&) {
        return MARVEK_ERROR_TOO_LARGE;
    } catch (const marvek::SessionBusy&) {
        return MARVEK_ERROR_BUSY;
    } catch (const Stopped&) {
        return MARVEK_ERROR_STOPPED;
    } catch (const ReadFailed&) {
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

std::span<const std::uint8_t> bytes_at(const void* at, std::size_t size) {
    return {static_cast<const std::uint8_t*>(at), size};
}

// Hands a finished conversion's bytes to the caller's buffer.
int deliver(const std::vector<std::uint8_t>& bytes, void* dst, std::size_t dst_capacity, std::size_t* dst_size,
            int status) {
    *dst_size = bytes.size();
    if (bytes.size() > dst_capacity) return MARVEK_ERROR_DST_TOO_SMALL;
    if (!bytes.empty()) std::memcpy(dst, bytes.data(), bytes.size());
    return status;
}

// Everything the read callback delivers.
std::vector<std::uint8_t> read_all(marvek_read_fn read, void* context) {
    std::vector<std::uint8_t> bytes;
    std::size_t used = 0;
    for (;;) {
        if (bytes.size() - used < (std::size_t{1} << 16)) bytes.resize(used + (std::size_t{1} << 17));
        const std::size_t got = read(context, bytes.data() + used, bytes.size() - used);
        if (got == MARVEK_READ_ERROR) throw ReadFailed{};
        if (got == 0) break;
        used += got < bytes.size() - used ? got : bytes.size() - used;
    }
    bytes.resize(used);
    return bytes;
}

void write_all(marvek_write_fn write, void* context, const std::vector<std::uint8_t>& bytes) {
    if (!bytes.empty() && write(context, bytes.data(), bytes.size()) != 0) throw WriteFailed{};
}

}  // namespace

struct marvek_session {
    explicit marvek_session(Profile p) : session(p) {}

    marvek::Session session;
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
    explicit Claim(marvek_session* session) : session_(session), held_(!session->running.exchange(true)) {}
    ~Claim() {
        if (held_) session_->running.store(false);
    }
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    bool held() const { return held_; }

private:
    marvek_session* session_;
    bool held_;
};

marvek::Progress progress_of(const marvek_session& session) {
    if (!session.progress) return {};
    return [fn = session.progress, context = session.progress_context](std::uint64_t done, std::uint64_t total) {
        if (fn(context, done, total) != 0) throw Stopped{};
    };
}

// Runs one conversion of a session: `convert` returns it, and this files
// its report and hands its bytes on.
template <typename Convert, typename Deliver>
int run(marvek_session* session, marvek_report* report, Convert&& convert, Deliver&& deliver_bytes) {
    if (report) *report = marvek_report{};
    if (!session) return MARVEK_ERROR_ARGUMENT;
    Claim claim(session);
    if (!claim.held()) return MARVEK_ERROR_BUSY;
    return guarded([&] {
        const marvek::Conversion conversion = convert(progress_of(*session));
        if (report) *report = report_of(conversion.report);
        const int status = conversion.report.ended_early ? MARVEK_ERROR_TRUNCATED : MARVEK_OK;
        return deliver_bytes(conversion.bytes, status);
    });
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
        case MARVEK_ERROR_SIZE_CHANGED: return "the input delivered another number of bytes than its size";
        case MARVEK_ERROR_INTERNAL: return "an internal error of the library";
        default: return "unknown status";
    }
}

size_t marvek_compress_bound(size_t size) { return 4 + size + (size + 7) / 8; }

// The free functions: a conversion as the first of a fresh run.
int marvek_compress(int profile, const void* src, size_t src_size, void* dst, size_t dst_capacity,
                    size_t* dst_size) {
    Profile p;
    if (!profile_of(profile, p)) return MARVEK_ERROR_ARGUMENT;
    marvek_session* session = marvek_session_new(profile);
    if (!session) return MARVEK_ERROR_MEMORY;
    const int status = marvek_session_compress(session, 0, src, src_size, dst, dst_capacity, dst_size, nullptr);
    marvek_session_free(session);
    return status;
}

int marvek_compress_smallest(int profile, const void* src, size_t src_size, void* dst, size_t dst_capacity,
                             size_t* dst_size) {
    Profile p;
    if (!profile_of(profile, p)) return MARVEK_ERROR_ARGUMENT;
    marvek_session* session = marvek_session_new(profile);
    if (!session) return MARVEK_ERROR_MEMORY;
    const int status = marvek_session_compress(session, MARVEK_COMPRESS_SMALLEST, src, src_size, dst, dst_capacity,
                                               dst_size, nullptr);
    marvek_session_free(session);
    return status;
}

int marvek_decompress(int profile, const void* src, size_t src_size, void* dst, size_t dst_capacity,
                      size_t* dst_size) {
    Profile p;
    if (!profile_of(profile, p)) return MARVEK_ERROR_ARGUMENT;
    marvek_session* session = marvek_session_new(profile);
    if (!session) return MARVEK_ERROR_MEMORY;
    const int status = marvek_session_decompress(session, src, src_size, dst, dst_capacity, dst_size, nullptr);
    marvek_session_free(session);
    return status;
}

int marvek_report_text(const marvek_report* report, const char* input_name, const char* output_name, char* dst,
                       size_t dst_capacity, size_t* dst_size) {
    if (!report || !dst_size || (!dst && dst_capacity > 0)) return MARVEK_ERROR_ARGUMENT;
    marvek::Report r;
    if (!profile_of(report->profile, r.profile)) return MARVEK_ERROR_ARGUMENT;
    r.direction = report->direction == MARVEK_DIRECTION_DECOMPRESS ? marvek::Direction::decompress
                                                                   : marvek::Direction::compress;
    r.header = report->header;
    r.flag_clear = report->flag_clear != 0;
    r.bytes_in = report->bytes_in;
    r.bytes_out = report->bytes_out;
    r.produced = report->produced;
    r.expected = report->expected;
    r.ended_early = report->ended_early != 0;
    return guarded([&] {
        const std::string text = r.text(input_name ? input_name : "", output_name ? output_name : "");
        *dst_size = text.size();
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
    return session ? profile_number(session->session.profile()) : 0;
}

int marvek_session_set_progress(marvek_session* session, marvek_progress_fn progress, void* context) {
    if (!session) return MARVEK_ERROR_ARGUMENT;
    Claim claim(session);
    if (!claim.held()) return MARVEK_ERROR_BUSY;
    session->progress = progress;
    session->progress_context = context;
    return MARVEK_OK;
}

int marvek_session_compress(marvek_session* session, unsigned flags, const void* src, size_t src_size, void* dst,
                            size_t dst_capacity, size_t* dst_size, marvek_report* report) {
    if (report) *report = marvek_report{};
    if ((flags & ~MARVEK_COMPRESS_SMALLEST) != 0 || !dst_size || (!src && src_size > 0) || (!dst && dst_capacity > 0))
        return MARVEK_ERROR_ARGUMENT;
    *dst_size = 0;
    return run(
        session, report,
        [&](marvek::Progress progress) {
            return session->session.compress(bytes_at(src, src_size),
                                             {.progress = std::move(progress),
                                              .smallest = (flags & MARVEK_COMPRESS_SMALLEST) != 0});
        },
        [&](const std::vector<std::uint8_t>& bytes, int status) {
            return deliver(bytes, dst, dst_capacity, dst_size, status);
        });
}

int marvek_session_decompress(marvek_session* session, const void* src, size_t src_size, void* dst,
                              size_t dst_capacity, size_t* dst_size, marvek_report* report) {
    if (report) *report = marvek_report{};
    if (!dst_size || (!src && src_size > 0) || (!dst && dst_capacity > 0)) return MARVEK_ERROR_ARGUMENT;
    *dst_size = 0;
    return run(
        session, report,
        [&](marvek::Progress progress) {
            return session->session.decompress(bytes_at(src, src_size),
                                               {.strict = false, .progress = std::move(progress)});
        },
        [&](const std::vector<std::uint8_t>& bytes, int status) {
            return deliver(bytes, dst, dst_capacity, dst_size, status);
        });
}

int marvek_session_compress_stream(marvek_session* session, unsigned flags, uint64_t src_size, marvek_read_fn read,
                                   void* read_context, marvek_write_fn write, void* write_context,
                                   marvek_report* report) {
    if (report) *report = marvek_report{};
    if ((flags & ~MARVEK_COMPRESS_SMALLEST) != 0 || !read || !write) return MARVEK_ERROR_ARGUMENT;
    if (src_size > MARVEK_LARGEST_INPUT) return MARVEK_ERROR_TOO_LARGE;
    std::vector<std::uint8_t> input;
    bool size_changed = false;
    return run(
        session, report,
        [&](marvek::Progress progress) {
            input = read_all(read, read_context);
            size_changed = input.size() != src_size;
            return session->session.compress(input, {.progress = std::move(progress),
                                                     .smallest = (flags & MARVEK_COMPRESS_SMALLEST) != 0});
        },
        [&](const std::vector<std::uint8_t>& bytes, int status) {
            write_all(write, write_context, bytes);
            return size_changed ? MARVEK_ERROR_SIZE_CHANGED : status;
        });
}

int marvek_session_decompress_stream(marvek_session* session, marvek_read_fn read, void* read_context,
                                     marvek_write_fn write, void* write_context, marvek_report* report) {
    if (report) *report = marvek_report{};
    if (!read || !write) return MARVEK_ERROR_ARGUMENT;
    return run(
        session, report,
        [&](marvek::Progress progress) {
            const std::vector<std::uint8_t> input = read_all(read, read_context);
            return session->session.decompress(input, {.strict = false, .progress = std::move(progress)});
        },
        [&](const std::vector<std::uint8_t>& bytes, int status) {
            write_all(write, write_context, bytes);
            return status;
        });
}

int marvek_inspect(const void* src, size_t src_size, marvek_inspection results[2]) {
    if (!results || (!src && src_size > 0)) return MARVEK_ERROR_ARGUMENT;
    results[0] = results[1] = marvek_inspection{};
    return guarded([&] {
        const marvek::Inspection found = marvek::inspect(bytes_at(src, src_size));
        for (const marvek::ProfileInspection* p : {&found.profile_2k, &found.profile_4k}) {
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
            const std::size_t length = std::min(p->verdict.size(), sizeof r.verdict - 1);
            std::memcpy(r.verdict, p->verdict.data(), length);
            r.verdict[length] = '\0';
        }
        return MARVEK_OK;
    });
}

}  // extern "C"
