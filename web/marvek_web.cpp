// The WebAssembly edge of the library: plain C functions over numbers and
// pointers into the module's memory, called by marvek_api.js.
//
// JavaScript owns nothing here but handles: a Session made by
// marvek_session_new is freed by marvek_session_free, a Result by
// marvek_result_free, a text or name by marvek_free.  No C++ exception
// crosses into JavaScript: each call catches what the library throws and
// says so in the Result's status.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "marvek/naming.hpp"
#include "marvek/marvek.hpp"

namespace {

using marvek::Conversion;
using marvek::Direction;
using marvek::Profile;
using marvek::Report;

// What became of one call.  Numbers as marvek_api.js reads them.
enum Status : int {
    status_done = 0,
    status_truncated = 1,       // strict, and a marvek2k stream ended early
    status_too_large = 2,       // an input to compress of 2 GiB or more
    status_busy = 3,            // the Session was running another call
    status_stopped = 4,         // the progress callback threw; JavaScript holds why
    status_out_of_memory = 5,
    status_failed = 6,          // anything else the library threw
};

struct Result {
    Status status = status_done;
    Conversion conversion;
};

// Thrown from the progress callback when the JavaScript callback threw: it
// stops the conversion through the library, which leaves the Session as a
// freshly started program.
struct ProgressStopped {};

Profile profile_of(int profile) { return profile == 4 ? Profile::profile_4k : Profile::profile_2k; }

char* copy_of(std::string_view text) {
    auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

}  // namespace

// Implemented in marvek_progress.js: hands done and total to the JavaScript
// callback of the running call and returns 0, or 1 when it threw.
extern "C" int marvek_js_progress(double done, double total);

extern "C" {

// A new run of marvek2k (profile 2) or marvek4k (profile 4); null when
// memory ran out.
marvek::Session* marvek_session_new(int profile) {
    return new (std::nothrow) marvek::Session(profile_of(profile));
}

void marvek_session_free(marvek::Session* session) { delete session; }

// Back to a fresh run: status_done, or status_busy while the Session runs
// a conversion (from that conversion's progress callback).
int marvek_session_reset(marvek::Session* session) {
    try {
        session->reset();
        return status_done;
    } catch (const marvek::SessionBusyError&) {
        return status_busy;
    } catch (...) {
        return status_failed;
    }
}

// Runs one conversion on `size` bytes at `data`.  `strict` asks for status
// 1 instead of the program's partial result when a marvek2k stream ends
// early (the bytes are kept either way); `with_progress` calls
// marvek_js_progress.  Returns null only when memory ran out for the
// Result itself.
Result* marvek_convert(marvek::Session* session, int decompress, const std::uint8_t* data, double size,
                       int strict, int with_progress) {
    auto* result = new (std::nothrow) Result;
    if (!result) return nullptr;
    const std::span<const std::uint8_t> input(data, static_cast<std::size_t>(size));
    marvek::Progress progress;
    if (with_progress) {
        progress = [](std::uint64_t done, std::uint64_t total) {
            if (marvek_js_progress(static_cast<double>(done), static_cast<double>(total)) != 0)
                throw ProgressStopped{};
        };
    }
    try {
        if (decompress) {
            // Strictness is applied here, so that a stream that ends early
            // still hands back its bytes and its report.
            result->conversion = session->decompress(input, {.strict = false, .progress = progress});
            if (strict && result->conversion.report.ended_early) result->status = status_truncated;
        } else {
            result->conversion = session->compress(input, {.progress = progress});
        }
    } catch (const marvek::InputTooLarge&) {
        result->status = status_too_large;
    } catch (const marvek::SessionBusy&) {
        result->status = status_busy;
    } catch (const ProgressStopped&) {
        result->status = status_stopped;
    } catch (const std::bad_alloc&) {
        result->conversion = {};
        result->status = status_out_of_memory;
    } catch (...) {
        result->conversion = {};
        result->status = status_failed;
    }
    return result;
}

void marvek_result_free(Result* result) { delete result; }

int marvek_result_status(const Result* result) { return result->status; }

const std::uint8_t* marvek_result_bytes(const Result* result) { return result->conversion.bytes.data(); }

double marvek_result_size(const Result* result) {
    return static_cast<double>(result->conversion.bytes.size());
}

// The report's fields, by number: 0 direction (1 for decompress), 1 header,
// 2 bytes in, 3 bytes out, 4 flag clear, 5 ended early, 6 produced,
// 7 expected, 8 profile (2 or 4), 9 the other program's hint.  Every count
// fits a double exactly.
double marvek_result_field(const Result* result, int field) {
    const Report& r = result->conversion.report;
    switch (field) {
        case 0: return r.direction == Direction::decompress ? 1 : 0;
        case 1: return r.header;
        case 2: return static_cast<double>(r.bytes_in);
        case 3: return static_cast<double>(r.bytes_out);
        case 4: return r.flag_clear ? 1 : 0;
        case 5: return r.ended_early ? 1 : 0;
        case 6: return static_cast<double>(r.produced);
        case 7: return static_cast<double>(r.expected);
        case 8: return r.profile == Profile::profile_4k ? 4 : 2;
        case 9: return r.other_program_hint ? 1 : 0;
        default: return 0;
    }
}

// The program's lines for a report given by its fields (as
// marvek_result_field numbers them), with the names the program would
// print, or none; null when memory ran out.
char* marvek_report_text(int profile, int decompress, double header, double bytes_in, double bytes_out, int flag_clear,
                         int ended_early, double produced, double expected, const char* input_name,
                         const char* output_name) {
    Report r;
    r.profile = profile_of(profile);
    r.direction = decompress ? Direction::decompress : Direction::compress;
    r.header = static_cast<std::uint32_t>(header);
    r.bytes_in = static_cast<std::uint64_t>(bytes_in);
    r.bytes_out = static_cast<std::uint64_t>(bytes_out);
    r.flag_clear = flag_clear != 0;
    r.ended_early = ended_early != 0;
    r.produced = static_cast<std::uint64_t>(produced);
    r.expected = static_cast<std::uint64_t>(expected);
    try {
        return copy_of(r.text(input_name, output_name));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// How the programs take a dropped name: -1 no marker, then the DropKind
// numbers (0 compress, 1 restore, 2 ".bin" misplaced, 3 ".lz" misplaced).
int marvek_name_kind(const char* name) {
    if (!marvek::has_marker(name)) return -1;
    return static_cast<int>(marvek::classify_dropped_path(name).kind);
}

// The companion name of a name that converts, or the rest of the name from
// the misplaced marker of one that is refused; null for a name without a
// marker or when memory ran out.
char* marvek_name_other(const char* name) {
    if (!marvek::has_marker(name)) return nullptr;
    try {
        const marvek::DroppedPath dropped = marvek::classify_dropped_path(name);
        const bool converts = dropped.kind == marvek::DropKind::encode || dropped.kind == marvek::DropKind::decode;
        return copy_of(converts ? dropped.companion : dropped.rest);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void marvek_free(void* pointer) { std::free(pointer); }

void* marvek_alloc(double size) { return std::malloc(static_cast<std::size_t>(size)); }

}  // extern "C"
