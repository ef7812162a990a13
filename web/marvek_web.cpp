// What the WebAssembly module adds to the library's C interface
// (library/marvek/marvek.h, which marvek_api.js calls for every
// conversion): the programs' naming rules for dropped files and the
// programs' lines, as plain C functions over numbers and pointers into the
// module's memory.  A name or text they return is freed by the caller with
// free().
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "marvek/marvek.h"
#include "marvek/marvek.hpp"
#include "library/restore_owned.hpp"

// marvek_api.js reads a marvek_inspection from the module's memory at these
// offsets.
static_assert(offsetof(marvek_inspection, header) == 8 && offsetof(marvek_inspection, size) == 16 &&
              offsetof(marvek_inspection, flag_set) == 24 && offsetof(marvek_inspection, reads_unwritten) == 40 &&
              offsetof(marvek_inspection, produced) == 48 && offsetof(marvek_inspection, size_matches) == 56 &&
              offsetof(marvek_inspection, written_by_encoder) == 68 &&
              offsetof(marvek_inspection, encoder_bytes) == 72 && offsetof(marvek_inspection, verdict) == 80 &&
              sizeof(marvek_inspection) == 592);
// ... and each marvek_stream of a scan at these.
static_assert(offsetof(marvek_stream, offset) == 0 && offsetof(marvek_stream, length) == 8 &&
              offsetof(marvek_stream, profile) == 16 && offsetof(marvek_stream, size) == 24 &&
              offsetof(marvek_stream, restored) == 32 && offsetof(marvek_stream, kind) == 40 &&
              offsetof(marvek_stream, verdict) == 44 && sizeof(marvek_stream) == 560);

namespace {

// marvek.h's numbers for a profile and a direction, as the library's.
marvek::Profile profile_of(int profile) {
    return profile == MARVEK_PROFILE_4K ? marvek::Profile::profile_4k : marvek::Profile::profile_2k;
}

marvek::Direction direction_of(int direction) {
    return direction == MARVEK_DIRECTION_DECOMPRESS ? marvek::Direction::decompress : marvek::Direction::compress;
}

char* copy_of(std::string_view text) {
    auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

}  // namespace

extern "C" {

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

// The program's refusal of a name whose marker is misplaced, or its line
// before converting a dropped file into `output`; null when memory ran out
// (or, for the refusal, for a name that is not refused).
char* marvek_name_refusal(const char* name) {
    if (!marvek::has_marker(name)) return nullptr;
    try {
        const std::string line = marvek::refusal_line(name, marvek::classify_dropped_path(name));
        return line.empty() ? nullptr : copy_of(line);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// The program's lines for one conversion, progress lines left out, from a
// Report's numbers as marvek_api.js holds them (the counts below 2^53, so
// exact as doubles; profile and direction as marvek.h numbers them); given
// a name, a stream that ended early also gets its "ends early" line.  Null
// when memory ran out.
char* marvek_conversion_text(int profile, int direction, unsigned header, int flag_clear, double bytes_in,
                             double bytes_out, int ended_early, double produced, double expected,
                             const char* input_name) {
    try {
        return copy_of(marvek::conversion_text(profile_of(profile), direction_of(direction), header, flag_clear != 0,
                                               static_cast<std::uint64_t>(bytes_in),
                                               static_cast<std::uint64_t>(bytes_out), ended_early != 0,
                                               static_cast<std::uint64_t>(produced),
                                               static_cast<std::uint64_t>(expected), input_name ? input_name : ""));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// marvek4k's line for a restored stream whose count does not have its
// header's low 16 bits, "" for any other conversion (the counts as doubles,
// exact below 2^53); null when memory ran out.
char* marvek_header_mismatch_text(int profile, int direction, double produced, double expected,
                                  const char* input_name) {
    try {
        return copy_of(marvek::header_mismatch_text(profile_of(profile), direction_of(direction),
                                                    input_name ? input_name : "", static_cast<std::uint64_t>(produced),
                                                    static_cast<std::uint64_t>(expected)));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// The program's line for an input too large to compress; null when memory
// ran out.
char* marvek_too_large_line(const char* name) {
    try {
        return copy_of(marvek::too_large_line(name));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// The largest input compress takes (MARVEK_LARGEST_INPUT).
unsigned marvek_largest_input() { return MARVEK_LARGEST_INPUT; }

// The programs' usage lines (the short usage without the blank line before
// it and the wait after it); the module's own text, not to be freed.
const char* marvek_usage_lines() { return marvek::usage_lines.data(); }

char* marvek_name_line(const char* input, const char* output) {
    try {
        return copy_of(marvek::converting_line(input, output));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Restores the `src_size` bytes at `src` as the session's next conversion
// into memory of the module's own: a marvek_session_decompress whose room
// the library sizes itself.  `restored` receives three words: the restored
// bytes' address, their count and their owner, which
// marvek_web_restored_free gives back; the owner is null when no result
// was kept (a status other than MARVEK_OK and MARVEK_ERROR_TRUNCATED).
int marvek_web_decompress(marvek_session* session, const void* src, size_t src_size, marvek_report* report,
                          std::uintptr_t* restored) {
    restored[0] = restored[1] = restored[2] = 0;
    auto* bytes = new (std::nothrow) std::vector<std::uint8_t>();
    if (!bytes) return MARVEK_ERROR_MEMORY;
    const int status = marvek::session_decompress_owned(session, src, src_size, *bytes, report);
    if (status != MARVEK_OK && status != MARVEK_ERROR_TRUNCATED) {
        delete bytes;
        return status;
    }
    restored[0] = reinterpret_cast<std::uintptr_t>(bytes->data());
    restored[1] = bytes->size();
    restored[2] = reinterpret_cast<std::uintptr_t>(bytes);
    return status;
}

void marvek_web_restored_free(std::uintptr_t owner) { delete reinterpret_cast<std::vector<std::uint8_t>*>(owner); }

}  // extern "C"
