// inspect(): what a file holds, read as each program's compressed file.
#include <algorithm>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "marvek/marvek.hpp"

#include "codec/format.hpp"
#include "codec/stream_walk.hpp"
#include "internal.hpp"

namespace marvek {

namespace {

// Only a count of exactly 1 takes the singular: "0 bytes", "1 byte", "2 bytes".
std::string counted(std::uint64_t count, const char* what) {
    return std::to_string(count) + " " + what + (count == 1 ? "" : "s");
}

std::string bytes(std::uint64_t count) { return counted(count, "byte"); }

// Why a stream does not restore cleanly, its reasons joined by "; ".
std::string faults_of(const ProfileInspection& r, const StreamWalk& walk) {
    std::vector<std::string> faults;
    if (walk.end == StreamEnd::inside_pair) faults.push_back("ends inside a pair");
    if (walk.end == StreamEnd::after_flag) faults.push_back("ends after a flag byte with no token");
    if (r.reads_unwritten)
        faults.push_back("reads a window position it has not written, at byte " + std::to_string(walk.unwritten_at));
    // The 4k header holds just 16 bits of the size, so a mismatch there cannot be called too short
    // or too long; the 2k header holds the whole size, and the two cases are told apart.
    if (!r.size_matches) {
        if (r.profile == Profile::profile_4k)
            faults.push_back("restores " + bytes(r.produced) + ", whose low 16 bits are not the header's " +
                             std::to_string(r.size));
        else if (r.produced < r.size)
            faults.push_back("restores " + std::to_string(r.produced) + " of the " + bytes(r.size) +
                             " its header announces");
        else
            faults.push_back("restores " + bytes(r.produced) + ", more than the " + std::to_string(r.size) +
                             " its header announces");
    }
    std::string text;
    for (const std::string& fault : faults) text += (text.empty() ? "" : "; ") + fault;
    return text;
}

// The order of the tests matters: each return rules out a case that the later wordings take for
// granted. Faults are listed only for a header of the right shape, and the encoder comparison is
// reported only for a stream that restores cleanly.
std::string verdict_of(const ProfileInspection& r, const StreamWalk& walk, std::size_t file_size) {
    const std::string program = program_name(r.profile);
    const std::string other = program_name(r.profile == Profile::profile_4k ? Profile::profile_2k : Profile::profile_4k);
    if (!r.has_header)
        return program + ", no header: " + (file_size == 0 ? "the file is empty" : "the file holds only " + bytes(file_size));
    if (!r.shape_fits)
        return program + ", not a " + program + " file: " +
               (r.profile == Profile::profile_4k ? "bytes 2 and 3 of its header are not FF FF"
                                                 : "the flag bit of its header is clear") +
               (r.other_program_hint ? " (its header has " + other + "'s shape)" : "");
    if (!r.restores_cleanly)
        return program + ", does not restore cleanly: " + faults_of(r, walk) +
               (r.other_program_hint ? " (its header has " + other + "'s shape)" : "");
    if (!r.compared) return program + ", restores " + bytes(r.produced) + " cleanly, more than a file of the format holds";
    if (r.written_by_encoder) return encoder_verdict(r.profile, r.produced);
    return clean_verdict(r.profile, r.encoder_bytes, file_size);
}

// Works in three steps: one walk of the stream gathers the facts, the flags are derived from them,
// and a stream that passes is restored and compressed again to see whether the encoder gives the
// same file. P picks the header's form at compile time, while `profile` steers the conversions and
// the wording, so both must mean the same profile.
template <const CodecProfile& P>
ProfileInspection inspect_as(Profile profile, std::span<const std::uint8_t> data, const Progress& progress) {
    ProfileInspection r;
    r.profile = profile;
    // The walk tells the progress as the conversions do, every 64 KiB.
    const auto tick = [&](std::size_t at) {
        if (progress) progress(at, data.size());
    };
    const StreamWalk walk = walk_stream<P>(data, tick, std::size_t{1} << 16);
    r.has_header = walk.has_header;
    r.header = header_in_file_order(walk.header);
    r.flag_set = (walk.header[3] & 0x80u) != 0;
    r.other_program_hint = r.has_header && other_program_hint<P>(r.header);
    r.produced = walk.produced;
    r.ends_on_token_boundary = walk.end == StreamEnd::on_token;
    r.reads_unwritten = walk.reads_unwritten;
    if constexpr (P.header_form == HeaderForm::flagged_size) {
        // The mask keeps the low 31 bits, so that the flag bit never counts as part of the size.
        r.size = parse_size_header<P>(walk.header).cap & 0x7FFFFFFFu;
        r.shape_fits = r.has_header && r.flag_set;
        // A clear flag leaves the decoder a cap of 2 GiB or more: the header
        // then holds no size to match.
        r.size_matches = !r.flag_set || r.produced == r.size;
    } else {
        // Low byte first: header bytes 70 11 (hex) give 0x1170, which is 4464.
        r.size = std::uint32_t{walk.header[0]} | std::uint32_t{walk.header[1]} << 8;
        r.shape_fits = r.has_header && walk.header[2] == 0xFF && walk.header[3] == 0xFF;
        // Only the low 16 bits can be compared: 70000 restored bytes match a header of 4464, as
        // 70000 - 65536 = 4464.
        r.size_matches = (r.produced & 0xFFFFu) == r.size;
    }
    // The header's shape is left out here, so a stream can restore cleanly and still not fit;
    // verdict_of therefore tests the shape first.
    r.restores_cleanly = r.has_header && r.ends_on_token_boundary && !r.reads_unwritten && r.size_matches;
    // The encoder writes only streams of its own shape that restore
    // cleanly, from inputs below 2 GiB: only those are compared.
    if (r.shape_fits && r.restores_cleanly && r.produced <= largest_input) {
        try {
            // With strict off, an early end returns the bytes instead of throwing TruncatedError,
            // a runtime_error that neither handler below would catch. The progress starts over for
            // this call and again for the next, whose total is the restored size.
            const std::vector<std::uint8_t> restored = decompress(data, profile, {.strict = false, .progress = progress});
            const std::vector<std::uint8_t> again = compress(restored, profile, {.progress = progress});
            r.encoder_bytes = again.size();
            // The sizes are compared first because std::equal takes its length from `again` alone
            // and would read past a shorter `data`.
            r.written_by_encoder = again.size() == data.size() && std::equal(again.begin(), again.end(), data.begin());
            r.compared = true;
        } catch (const std::bad_alloc&) {
            // Both results are assigned only after the two conversions have returned, so a throw
            // from either leaves no half-made comparison.
            r.compared = false;  // no memory for the restored bytes: left unknown
        } catch (const std::length_error&) {
            // InputTooLargeError and EndlessStreamError are length_errors too and end here; other
            // exceptions, such as one of the caller's from the progress, go on to the caller of
            // inspect().
            r.compared = false;
        }
    }
    // Comes last, since verdict_of reads the fields set above, `compared` among them.
    r.verdict = verdict_of(r, walk, data.size());
    return r;
}

}  // namespace

// The two verdicts that scan() gives too.
std::string encoder_verdict(Profile profile, std::uint64_t restored) {
    const std::string program = program_name(profile);
    return program + ", restores " + bytes(restored) + ", written by " + program + "'s encoder";
}

// Both counts are unsigned, so each branch subtracts the smaller from the larger. With 120 encoder
// bytes and a file of 100 the text says "smaller by 20 bytes"; the other way round, "larger by 20
// bytes".
std::string clean_verdict(Profile profile, std::uint64_t encoder_bytes, std::uint64_t file_size) {
    const std::string program = program_name(profile);
    const std::string than = " than " + program + " e would make)";
    std::string size;
    if (encoder_bytes > file_size)
        size = "(smaller by " + bytes(encoder_bytes - file_size) + than;
    else if (encoder_bytes < file_size)
        size = "(larger by " + bytes(file_size - encoder_bytes) + than;
    else
        size = "(the same size as " + program + " e would make)";
    return program + ", restores cleanly, not the programs' parse " + size;
}

// Both profiles are tried whatever the header looks like. A braced list is evaluated left to
// right, so the progress runs through the 2k inspection before the 4k one.
Inspection inspect(std::span<const std::uint8_t> data, const InspectOptions& options) {
    return {inspect_as<profile_2k>(Profile::profile_2k, data, options.progress),
            inspect_as<profile_4k>(Profile::profile_4k, data, options.progress)};
}

std::string Inspection::text() const { return profile_2k.verdict + "\n" + profile_4k.verdict + "\n"; }

}  // namespace marvek
