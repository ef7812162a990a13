// scan(): the compressed streams hidden inside a larger file.
//
// Any four bytes can be read as a header, so every offset is a candidate,
// and what decides is the encoder: a stream counts as found when
// compressing what it restores, as the first file of a run, gives exactly
// its bytes.  That check runs alongside the restoring, a token group at a
// time, so a false start is given up as soon as its tokens leave the
// encoder's.
//
// A candidate goes through three sieves, cheapest first:
//
// 1. The header's shape: marvek2k's flag bit, marvek4k's FF FF.
// 2. Its first token groups, read without restoring anything, against two
//    things the encoder never writes.  Its trees hold only the F seeded
//    positions and the positions encoded so far, so a pair after p
//    restored bytes reaches at most F + p back.  And a literal c that
//    follows a literal c and comes before two more is a match of three
//    one position back, which the encoder would have sent as a pair: four
//    equal literals in a row (or three fill bytes at the start) are never
//    the encoder's.  Together they throw out nearly every offset of random
//    bytes, padding and text within a few tokens.
// 3. A pass: the candidate restored by the codec's decoder, a chunk of
//    token groups at a time, and its restored bytes compressed by the
//    codec's encoder as they come, each group the encoder writes compared
//    with the candidate's bytes at the same place.  The decoder cannot be
//    paused, so each chunk is restored by a call of its own, on a stream
//    made of the window so far (as literals) followed by the chunk's
//    groups; the encoder is the one long call, pulling restored bytes.
//    A group that differs ends the pass at once when every token in it
//    had its F bytes of look-ahead restored already (an input that ends
//    later cannot change it); near the end of what was restored it only
//    says that the stream does not end there.
//
// Memory: two workspaces, the window and one chunk, whatever the size of
// the bytes scanned.
#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "marvek/marvek.hpp"

#include "codec/decoder.hpp"
#include "codec/encoder.hpp"
#include "codec/format.hpp"
#include "codec/storage.hpp"
#include "codec/stream_walk.hpp"
#include "internal.hpp"

namespace marvek {

namespace {

struct Quiet final : ConversionObserver {};

// Bytes from two spans, one after the other.
class Joined final : public ByteSource {
public:
    Joined(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second)
        : first_(first), second_(second) {}
    std::size_t read(std::uint8_t* into, std::size_t most) override {
        std::size_t done = 0;
        for (std::span<const std::uint8_t>* part : {&first_, &second_}) {
            const std::size_t n = std::min(most - done, part->size());
            std::memcpy(into + done, part->data(), n);
            *part = part->subspan(n);
            done += n;
        }
        return done;
    }
    bool failed() const override { return false; }

private:
    std::span<const std::uint8_t> first_, second_;
};

// Bytes into memory that is large enough.
class Into final : public ByteSink {
public:
    explicit Into(std::uint8_t* to) : to_(to) {}
    void write(const std::uint8_t* bytes, std::size_t count) override {
        std::memcpy(to_ + size, bytes, count);
        size += count;
    }
    bool failed() const override { return false; }
    std::size_t size = 0;

private:
    std::uint8_t* to_;
};

// Where a pass ends the stream: marvek2k at the token that restores the
// header's size; marvek4k at a token end, from `min_end` restored bytes on,
// whose count has the header's low 16 bits.
struct StreamEndRule {
    bool exact_size;     // marvek2k
    std::uint64_t size;  // the header's size (marvek4k: its low 16 bits)
    std::uint64_t min_end;

    bool ends_at(std::uint64_t produced) const {
        return exact_size ? produced == size : produced >= min_end && (produced & 0xFFFFu) == size;
    }
    bool overshoots(std::uint64_t produced) const { return exact_size && produced > size; }
};

enum class Outcome {
    found,         // the encoder's stream, ending at `length`
    rejected,      // never the encoder's
    tail_differs,  // the encoder's up to the end's last tokens: it does not end there
    cut,           // the bytes end inside it, and up to there it is the encoder's
};

struct PassResult {
    Outcome outcome = Outcome::rejected;
    std::uint64_t length = 0;    // bytes of the stream, header included
    std::uint64_t restored = 0;  // bytes it restores
    std::uint64_t encoder_bytes = 0;
    // The bytes of the stream up to the end of the last group that the
    // encoder wrote the same, no later byte could change, and no group
    // before it differed: how far it is surely the encoder's.
    std::uint64_t evidence_end = 0;
    std::uint64_t evidence_restored = 0;  // what the stream restores up to there
};

// A stream cut by the end of the bytes is told from chance only by what
// came before the cut: at least this many whole groups that no later byte
// could change must be the encoder's.
constexpr std::uint64_t cut_evidence_groups = 2;

// A marvek4k stream that passed its header's 16 bits before the end of
// the bytes reads two ways: as the whole stream that ends there, and as a
// cut one that goes on.  Past the empty file's header (a header alone) the
// cut one's own evidence decides, as for any cut stream.  Past a longer
// stream, whose window is full, other bytes read as the encoder's for a
// while (pairs into random bytes are the only matches there), and a stream
// that follows reads as the encoder's to its end once the groups are in
// step.  So the cut reading wins only when this many bytes past the whole
// stream are surely the encoder's (or restore this many), and no stream
// starts where the whole one ends, nor a marvek4k stream (whose FF FF
// other bytes rarely hold in step) in the bytes after it that other bytes
// could pass for.
constexpr std::uint64_t past_end_evidence = 1024;
constexpr std::uint64_t past_end_restored = 3072;
constexpr std::uint64_t followed_within = 2048;

// What one offset reads as under one program: the longest whole stream,
// and a cut one that goes on past it (marvek4k), or either alone; and the
// first whole stream that restores something, where a longer reading
// began to read on.
struct Readings {
    FoundStream whole, cut, first;
    bool has_whole = false, has_cut = false, has_first = false;
    // How far the cut reading is surely the encoder's, and what it
    // restores up to there (PassResult).
    std::uint64_t cut_evidence_end = 0;
    std::uint64_t cut_evidence_restored = 0;
};

// The first groups a pass restores in one call, and the most: few at the
// start, where false starts end, and more as the stream holds on.
constexpr std::size_t first_chunk_groups = 4;
constexpr std::size_t largest_chunk_groups = 2048;

template <const CodecProfile& P>
class Scanner {
public:
    static constexpr std::size_t N = P.ring_size;
    static constexpr std::size_t F = P.max_match;
    static constexpr bool is_2k = P.header_form == HeaderForm::flagged_size;
    static constexpr Profile profile = library_profile<P>;

    explicit Scanner(std::span<const std::uint8_t> data) : data_(data) {}

    // The header's size at `at`, if the four bytes there have this
    // program's shape.
    bool header_at(std::size_t at, std::uint64_t& size) const {
        if (data_.size() - at < 4) return false;
        const std::uint8_t* h = data_.data() + at;
        if constexpr (is_2k) {
            if ((h[3] & 0x80u) == 0) return false;
            size = std::uint64_t{h[0]} | std::uint64_t{h[1]} << 8 | std::uint64_t{h[2]} << 16 |
                   std::uint64_t{h[3] & 0x7Fu} << 24;
        } else {
            if (h[2] != 0xFF || h[3] != 0xFF) return false;
            size = std::uint64_t{h[0]} | std::uint64_t{h[1]} << 8;
        }
        return true;
    }

    // Whether no stream of this program's starts at `at`, told at once from
    // its first bytes (the first sieve, and the start of the second).
    bool none_at(std::size_t at) const {
        std::uint64_t size = 0;
        return !header_at(at, size) || thrown_out_at_once(data_.subspan(at), {is_2k, size, 0});
    }

    // The encoder's streams at `at`, if there are any (the first sieve
    // passed).  A marvek4k stream may pass at more than one end (the
    // encoder's stream for a file can begin with its stream for the first
    // 64 KiB, and a header alone is the empty file's): the longest whole
    // one is kept, so each end that passes is followed by a try for a
    // later one, which may be cut (see past_end_evidence for which wins).
    bool find(std::size_t at, std::uint64_t size, Readings& found) {
        const std::span<const std::uint8_t> candidate = data_.subspan(at);
        StreamEndRule rule{is_2k, size, 0};
        // Only the flags: nearly every offset is thrown out by the second
        // sieve, and a reading is written whole when its flag is set.
        found.has_whole = found.has_cut = found.has_first = false;
        while (might_be_encoders(candidate, rule)) {
            const PassResult pass = run_pass(candidate, rule, true);
            if (pass.outcome == Outcome::found) {
                found.whole = made(at, size, pass, FoundStream::Kind::written_by_encoder);
                found.whole.verdict = encoder_verdict(profile, pass.restored);
                found.has_whole = true;
                if (!found.has_first && pass.restored > 0) {
                    found.first = found.whole;
                    found.has_first = true;
                }
            } else if (pass.outcome == Outcome::cut) {
                found.cut = made(at, size, pass, FoundStream::Kind::cut);
                found.cut.verdict = cut_verdict(size, pass.restored);
                found.cut_evidence_end = pass.evidence_end;
                found.cut_evidence_restored = pass.evidence_restored;
                found.has_cut = true;
                break;
            }
            if (is_2k || pass.outcome == Outcome::rejected) break;
            rule.min_end = pass.restored + 1;
        }
        return found.has_whole || found.has_cut;
    }

    // With ScanOptions::any: the stream at `at` if it restores cleanly to
    // its header's size and it is not the encoder's.
    bool find_clean(std::size_t at, std::uint64_t size, FoundStream& found) {
        const std::span<const std::uint8_t> candidate = data_.subspan(at);
        const StreamEndRule rule{is_2k, size, 0};
        if (!rule.ends_at(0) && !restores_cleanly(candidate, rule)) return false;
        const PassResult pass = run_pass(candidate, rule, false);
        if (pass.outcome == Outcome::found) return false;  // the encoder's after all: listed as such
        found = made(at, size, pass, FoundStream::Kind::restores_cleanly);
        found.verdict = clean_verdict(profile, pass.encoder_bytes, pass.length);
        return true;
    }

private:
    FoundStream made(std::size_t at, std::uint64_t size, const PassResult& pass, FoundStream::Kind kind) const {
        FoundStream f;
        f.offset = at;
        f.length = pass.length;
        f.profile = profile;
        f.size = size;
        f.restored = pass.restored;
        f.kind = kind;
        return f;
    }

    std::string cut_verdict(std::uint64_t size, std::uint64_t restored) const {
        const std::string program = program_name(profile);
        std::string text = program + ", cut by the end of the file: restores " + std::to_string(restored);
        if constexpr (is_2k)
            text += " of the " + std::to_string(size) + " bytes its header announces";
        else
            text += restored == 1 ? " byte" : " bytes";
        return text + ", written by " + program + "'s encoder up to there";
    }

    // The second sieve: the first groups of a candidate against what the
    // encoder never writes (see the top of the file).  Up to the first
    // place the stream could end.
    static bool might_be_encoders(std::span<const std::uint8_t> candidate, const StreamEndRule& rule) {
        if (rule.ends_at(0)) return true;
        if (thrown_out_at_once(candidate, rule)) return false;
        TokenWalker<P> walker(candidate, 4);
        // The byte before the next token, when known (a literal's, or the
        // fill before the first), and how many literals of it in a row.
        int last = P.fill_byte;
        int run = 1;
        std::size_t groups = 0;
        for (Token token; walker.next(token);) {
            const std::uint64_t before = walker.produced() - token.length;
            if (token.literal) {
                const int c = candidate[walker.at() - 1];
                run = c == last ? run + 1 : 1;
                last = c;
                if (run == 4) return false;
            } else {
                if (token.distance > F + before) return false;
                last = -1;
                run = 0;
            }
            if (rule.overshoots(walker.produced())) return false;
            if (rule.ends_at(walker.produced())) return true;
            if (walker.group_done() && ++groups == first_chunk_groups) return true;
        }
        return true;
    }

    // The start of the second sieve, from the first flag byte alone: most
    // offsets end at the first pair, where the stream cannot end before
    // it; padding at its first four literals (or three fill bytes at the
    // start).
    static bool thrown_out_at_once(std::span<const std::uint8_t> candidate, const StreamEndRule& rule) {
        if (candidate.size() < 4 + largest_group || rule.ends_at(0)) return false;
        const unsigned before = static_cast<unsigned>(std::countr_one(static_cast<unsigned>(candidate[4])));
        if (before < 8) {
            const std::uint32_t first = candidate[5 + before], second = candidate[6 + before];
            if (rule.size > before && P.ring_size - pair_offset<P>(first, second) > F + before) return true;
        }
        const std::uint8_t* const c = candidate.data() + 5;
        return before >= 4 && rule.size > 3 && c[1] == c[0] && c[2] == c[0] && (c[3] == c[0] || c[0] == P.fill_byte);
    }

    // With ScanOptions::any: the candidate reaches its end without reading
    // an unwritten window position, and ends on a token there.
    static bool restores_cleanly(std::span<const std::uint8_t> candidate, const StreamEndRule& rule) {
        TokenWalker<P> walker(candidate, 4);
        // Eight pairs of F bytes in a group of 17: the most a byte restores.
        constexpr std::uint64_t most_per_17 = 8 * F;
        for (Token token; walker.next(token);) {
            const std::uint64_t before = walker.produced() - token.length;
            if (reads_unwritten<P>(token, before) || rule.overshoots(walker.produced())) return false;
            if (rule.ends_at(walker.produced())) return true;
            if (rule.exact_size &&
                rule.size - walker.produced() > (candidate.size() - walker.at()) * most_per_17 / 17 + most_per_17)
                return false;  // the bytes left cannot restore that much
        }
        return false;
    }

    // The third sieve.  `give_up` ends the pass at the first group that
    // settles that the candidate is not the encoder's; without it the
    // encoder runs over all the stream restores, to count its bytes.
    PassResult run_pass(std::span<const std::uint8_t> candidate, const StreamEndRule& rule, bool give_up);

    struct Pass;

    std::span<const std::uint8_t> data_;
    std::unique_ptr<Workspace<P>> encoder_ = std::make_unique<Workspace<P>>();
    std::unique_ptr<Workspace<P>> decoder_ = std::make_unique<Workspace<P>>();
    // A chunk restores at most eight pairs of F bytes a group, behind the
    // window that the stream it is restored from starts with.
    std::vector<std::uint8_t> restored_ = std::vector<std::uint8_t>(N + largest_chunk_groups * 8 * F);
    // The window so far, oldest byte first; and the start of the stream a
    // chunk is restored from: a header that caps nothing and the window as
    // N / 8 groups of eight literals.
    std::vector<std::uint8_t> window_ = std::vector<std::uint8_t>(N);
    std::vector<std::uint8_t> window_stream_ = std::vector<std::uint8_t>(4 + N + N / 8);
};

// One pass: the decoder's chunks feed the encoder (as its input), and the
// encoder's groups are compared with the candidate (as its output).
template <const CodecProfile& P>
struct Scanner<P>::Pass final : ByteSource, ByteSink {
    Pass(Scanner& owner, std::span<const std::uint8_t> bytes, const StreamEndRule& end_rule, bool stop_early)
        : scanner(owner), candidate(bytes), rule(end_rule), give_up(stop_early), walker(bytes, 4) {
        // The window a stream starts with, oldest byte first: the bytes at
        // and after the write position (zero in a fresh run), then the fill.
        std::uint8_t* w = window();
        std::memset(w, 0, N - P.start_position);
        std::memset(w + (N - P.start_position), P.fill_byte, P.start_position);
        walk_done = rule.ends_at(0);
    }

    std::uint8_t* window() { return scanner.window_.data(); }

    // Restores the next chunk of groups into `next`..`end`; false when the
    // walk is over or the candidate is given up.
    bool restore_chunk() {
        if (walk_done || rejected) return false;
        const std::size_t from = walker.at();
        const std::uint64_t produced_before = walker.produced();
        std::size_t groups = 0;
        for (Token token;;) {
            if (!walker.next(token)) {
                walk_done = bytes_ended = true;
                break;
            }
            const std::uint64_t before = walker.produced() - token.length;
            if (give_up && !token.literal && token.distance > F + before) {
                rejected = true;
                return false;
            }
            if (rule.overshoots(walker.produced())) {
                rejected = true;
                return false;
            }
            if (rule.ends_at(walker.produced())) {
                walk_done = ended = true;
                break;
            }
            if (walker.group_done() && ++groups == chunk_groups) break;
        }
        chunk_groups = std::min(chunk_groups * 2, largest_chunk_groups);
        const std::size_t to = walker.at();
        if (walker.produced() == produced_before) return to > from && restore_chunk();

        // The stream to restore: the window as literals, then the chunk.
        std::uint8_t* const s = scanner.window_stream_.data();
        std::uint8_t* const w = window();
        s[0] = s[1] = s[2] = s[3] = 0xFF;
        for (std::size_t g = 0; g < N / 8; ++g) {
            s[4 + 9 * g] = 0xFF;
            std::memcpy(s + 4 + 9 * g + 1, w + 8 * g, 8);
        }
        Joined source({s, 4 + N + N / 8}, candidate.subspan(from, to - from));
        Into sink(scanner.restored_.data());
        Quiet quiet;
        decode<P>(*scanner.decoder_, source, sink, 0, quiet);
        // The decoder restores what the walk counted; the window moves on.
        const auto total = static_cast<std::size_t>(
            std::min<std::uint64_t>(sink.size, N + (walker.produced() - produced_before)));
        std::uint8_t* const out = scanner.restored_.data();
        std::memcpy(w, out + total - N, N);
        next = out + N;
        end = out + total;
        return true;
    }

    // The encoder's input: the restored bytes.
    std::size_t read(std::uint8_t* into, std::size_t most) override {
        std::size_t done = 0;
        while (done < most && !rejected) {
            if (next == end && !restore_chunk()) break;
            const std::size_t n = std::min<std::size_t>(most - done, static_cast<std::size_t>(end - next));
            std::memcpy(into + done, next, n);
            next += n;
            done += n;
        }
        delivered += done;
        return done;
    }
    bool failed() const override { return false; }

    // The encoder's output: its header first, then a group a call.
    void write(const std::uint8_t* bytes, std::size_t count) override {
        const bool same = written <= candidate.size() && candidate.size() - written >= count &&
                          std::memcmp(candidate.data() + written, bytes, count) == 0;
        if (written == 0) {
            written = count;
            if (!same) differs = settled_difference = rejected = true;  // cannot be: the header was made from it
            return;
        }
        // Where the group's last token starts in the restored bytes: it is
        // settled once its F bytes of look-ahead have been restored.
        // A group of fewer than eight tokens is the encoder's last, cut
        // short by the end of its input: never settled, as the candidate's
        // group may go on where the input did not.
        TokenWalker<P> group({bytes, count}, 0);
        std::uint64_t last_start = encoded;
        std::size_t tokens = 0;
        for (Token token; group.next(token); ++tokens) last_start = encoded + group.produced() - token.length;
        encoded += group.produced();
        written += count;
        const bool settled = tokens == 8 && last_start + F <= delivered;
        if (same) {
            if (settled) {
                ++settled_groups;
                if (!differs) {
                    evidence_end = written;
                    evidence_restored = encoded;
                }
            }
            return;
        }
        differs = true;
        if (settled) {
            settled_difference = true;
            if (give_up) rejected = true;
        }
    }

    Scanner& scanner;
    std::span<const std::uint8_t> candidate;
    StreamEndRule rule;
    bool give_up;
    TokenWalker<P> walker;
    std::size_t chunk_groups = first_chunk_groups;
    const std::uint8_t* next = nullptr;
    const std::uint8_t* end = nullptr;
    bool walk_done = false;
    bool ended = false;        // the walk reached the end the rule gives
    bool bytes_ended = false;  // the candidate's bytes ran out first
    bool rejected = false;
    std::uint64_t delivered = 0;
    // The encoder's side: bytes written and bytes they restore; whether a
    // group differed, and one whose tokens were all settled.
    std::uint64_t written = 0;
    std::uint64_t encoded = 0;
    std::uint64_t settled_groups = 0;
    std::uint64_t evidence_end = 0;
    std::uint64_t evidence_restored = 0;
    bool differs = false;
    bool settled_difference = false;
};

template <const CodecProfile& P>
PassResult Scanner<P>::run_pass(std::span<const std::uint8_t> candidate, const StreamEndRule& rule, bool give_up) {
    Pass pass(*this, candidate, rule, give_up);
    // The encoder as the first file of a run: nothing carried over.
    std::memset(&encoder_->storage, 0, sizeof encoder_->storage);
    Quiet quiet;
    // A group a write, so that each is compared as soon as it is made.
    BlockSizes blocks = program_blocks;
    blocks.encoder_input = 4096;
    blocks.encoder_output = 1;
    encode<P>(*encoder_, pass, pass, static_cast<std::uint32_t>(rule.size), quiet, blocks);

    PassResult result;
    result.restored = pass.walker.produced();
    result.length = pass.walker.at();
    result.encoder_bytes = pass.written;
    result.evidence_end = pass.evidence_end;
    result.evidence_restored = pass.evidence_restored;
    if (pass.rejected || (pass.settled_difference && give_up)) return result;
    if (pass.ended || rule.ends_at(0)) {
        if (rule.ends_at(0) && !pass.ended) result.length = 4;
        const bool same = !pass.differs && pass.written == result.length;
        result.outcome = same ? Outcome::found : pass.settled_difference ? Outcome::rejected : Outcome::tail_differs;
        return result;
    }
    if (pass.bytes_ended && !pass.settled_difference && pass.settled_groups >= cut_evidence_groups) {
        result.length = candidate.size();
        result.outcome = Outcome::cut;
    }
    return result;
}

// Streams shorter than this are scanned inside too (see scan()).
constexpr std::uint64_t short_stream = 16;

// A cut stream gives way to a whole one that starts in this many bytes of
// it (see scan()).
constexpr std::size_t cut_may_hide = 64;

}  // namespace

std::vector<FoundStream> scan(std::span<const std::uint8_t> data, const ScanOptions& options) {
    std::vector<FoundStream> found;
    Scanner<profile_2k> as_2k(data);
    Scanner<profile_4k> as_4k(data);
    Readings two, four, other;
    // Whether a stream of either program starts at `at`.
    const auto stream_at = [&](std::size_t at) {
        std::uint64_t size = 0;
        return (as_2k.header_at(at, size) && as_2k.find(at, size, other)) ||
               (as_4k.header_at(at, size) && as_4k.find(at, size, other));
    };
    // Whether a stream follows `whole`: where it ends, or a marvek4k one
    // in the bytes after it (past_end_evidence).
    const auto followed = [&](const FoundStream& whole) {
        const std::uint64_t end = whole.offset + whole.length;
        if (stream_at(static_cast<std::size_t>(end))) return true;
        for (std::uint64_t later = end + 1; later <= end + followed_within && later + 4 <= data.size(); ++later) {
            std::uint64_t size = 0;
            if (as_4k.header_at(static_cast<std::size_t>(later), size) &&
                as_4k.find(static_cast<std::size_t>(later), size, other))
                return true;
        }
        return false;
    };
    // Of a marvek4k offset's readings, the stream (past_end_evidence): the
    // longest, unless a stream follows a whole one that it reads on past.
    const auto marvek4k_stream = [&](const Readings& r) -> FoundStream {
        if (!r.has_whole) return r.cut;
        const bool cut_wins =
            r.has_cut && (r.whole.restored == 0 || r.cut_evidence_end >= r.whole.length + past_end_evidence ||
                          r.cut_evidence_restored >= r.whole.restored + past_end_restored);
        const FoundStream& longest = cut_wins ? r.cut : r.whole;
        if (r.has_first && longest.length != r.first.length && followed(r.first)) return r.first;
        if (longest.length != r.whole.length && r.whole.restored > 0 && followed(r.whole)) return r.whole;
        return longest;
    };
    // The stream that starts at `at`, if one does.
    const auto stream_starting = [&](std::size_t at, FoundStream& stream) {
        std::uint64_t size_2k = 0, size_4k = 0;
        const bool is_2k = as_2k.header_at(at, size_2k) && as_2k.find(at, size_2k, two);
        // A header of both shapes (marvek4k's FF FF sets marvek2k's flag):
        // a whole marvek2k stream restores nearly 2 GiB, and stands.  A
        // marvek4k stream of literals reads as marvek2k's too, up to the
        // cut or a size it never reaches: marvek4k's reading, whose header
        // fits, wins over a cut marvek2k one.
        const bool is_4k =
            (!is_2k || two.has_cut) && as_4k.header_at(at, size_4k) && as_4k.find(at, size_4k, four);
        if (!is_2k && !is_4k) return false;
        stream = is_4k ? marvek4k_stream(four) : two.has_cut ? two.cut : two.whole;
        return true;
    };
    for (std::size_t at = 0; at + 4 <= data.size();) {
        // Nearly every offset of data with no streams ends here.
        if (!options.any && as_2k.none_at(at) && as_4k.none_at(at)) {
            ++at;
            continue;
        }
        FoundStream stream;
        if (stream_starting(at, stream)) {
            // A cut reading can begin a few bytes early, with filler read as
            // tokens until they keep step with the stream that follows (a
            // marvek4k stream of literals reads as marvek2k's from up to
            // three bytes before it: its FF FF the flag of a marvek2k
            // header, then a flag byte of literals).  A whole stream that
            // starts in its first bytes, or a marvek4k one in the header
            // of a marvek2k one, is the stream.
            for (std::size_t later = at + 1; stream.kind == FoundStream::Kind::cut &&
                                             later < at + cut_may_hide && later + 4 <= data.size();
                 ++later) {
                FoundStream inner;
                if (stream_starting(later, inner) && inner.length >= short_stream &&
                    (inner.kind == FoundStream::Kind::written_by_encoder ||
                     (stream.profile == Profile::profile_2k && inner.profile == Profile::profile_4k &&
                      later < at + 4))) {
                    stream = inner;
                    break;
                }
            }
            found.push_back(stream);
            // A short stream is what a few bytes can be by chance (a header
            // alone is the empty file's): the scan goes on inside it, so
            // that it never hides a stream that starts in its bytes.
            at = static_cast<std::size_t>(stream.offset) +
                 (stream.length < short_stream ? 1 : static_cast<std::size_t>(stream.length));
            continue;
        }
        std::uint64_t size_2k = 0, size_4k = 0;
        const bool shape_2k = as_2k.header_at(at, size_2k);
        const bool shape_4k = as_4k.header_at(at, size_4k);
        if (options.any) {
            if (shape_2k && as_2k.find_clean(at, size_2k, stream)) found.push_back(stream);
            if (shape_4k && as_4k.find_clean(at, size_4k, stream)) found.push_back(stream);
        }
        ++at;
    }
    return found;
}

}  // namespace marvek
