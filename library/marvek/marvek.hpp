// The codec as a library: compress and restore memory buffers with exactly
// the bytes that the programs marvek2k and marvek4k write.
//
//     #include <marvek/marvek.hpp>
//
//     std::vector<std::uint8_t> packed = marvek::compress(data, marvek::Profile::profile_2k);
//     std::vector<std::uint8_t> again  = marvek::decompress(packed, marvek::Profile::profile_2k);
//
//     marvek::Session run(marvek::Profile::profile_4k);   // one run of marvek4k
//     marvek::Conversion a = run.compress(first);          // as if first.bin and
//     marvek::Conversion b = run.compress(second);         // second.bin were dropped together
//     std::fputs(b.report.text().c_str(), stdout);         // the program's lines for it
//
// The same conversions also stream, from the caller's Reader to its Writer,
// in memory that stays the same whatever the size:
//
//     marvek::Report r = marvek::compress(reader, writer, size, marvek::Profile::profile_2k);
//
// The two programs differ in their format (window, longest match, fill of
// the initial window, pair layout, size header); a stream is read only by
// the profile that wrote it, and nothing in a stream names its profile.
//
// Every conversion of a program's run starts from the window that the
// previous one left behind, and on inputs shorter than the longest match
// that window can decide which of two equally good matches is sent.  A
// Session is one such run: its conversions share one window, in the order
// they are called.  The free functions compress and decompress each run as
// the first conversion of a fresh run.
//
// Nothing here prints.  A Session owns all its working storage (a fixed
// block of a few hundred KiB, allocated when it is made, and nothing per
// conversion but the result of the memory calls); two Sessions share
// nothing, so two threads may each use their own at the same time.  One
// Session must not be used by two threads at once: a call that finds it busy
// throws SessionBusyError instead of running.  A Session that was moved from
// has no run any more: each of its calls throws std::logic_error, until
// another Session is moved into it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <marvek/naming.hpp>
#include <marvek/texts.hpp>
#include <marvek/version.h>

namespace marvek {

// The library's version, the project's one (marvek/version.h).
inline constexpr unsigned version_number = MARVEK_VERSION_NUMBER;
inline constexpr const char* version_string = MARVEK_VERSION_STRING;

// The format holds inputs below 2 GiB: the largest input compress takes.
inline constexpr std::uint64_t largest_input = (std::uint64_t{1} << 31) - 1;

// The most bytes compress can write for an input of `size` bytes: the
// four-byte header, every byte a literal and a flag byte for each group of
// eight; never below `size`.  0, which no stream is, for an input above
// largest_input: "too large", as compress would refuse it.
constexpr std::uint64_t compress_bound(std::uint64_t size) {
    return size > largest_input ? 0 : 4 + size + (size + 7) / 8;
}

// The format of one program.
enum class Profile {
    profile_2k,  // marvek2k: 2048-byte window, matches up to 34 bytes, full size in the header
    profile_4k,  // marvek4k: 4096-byte window, matches up to 18 bytes, low 16 bits of the size
};

// "2k" or "4k"; the profile named so, or nothing for any other name.
std::optional<Profile> profile_named(std::string_view name);
// "2k" or "4k".
const char* profile_name(Profile profile);
// "marvek2k" or "marvek4k".
const char* program_name(Profile profile);

enum class Direction { compress, decompress };

// How a compressed stream was parsed into literals and pairs: as the
// programs do (the longest match at each position), or into the fewest
// bytes any stream of the format can have.
enum class Parse { greedy, smallest };

// "greedy" or "smallest".
const char* parse_name(Parse parse);

// What one conversion did: everything the program's console lines for it
// are made of.
struct Report {
    Profile profile = Profile::profile_2k;
    Direction direction = Direction::compress;
    // The four header bytes as the header line shows them: one number in
    // file order, the first byte most significant.
    std::uint32_t header = 0;
    // Compress: the bytes read.  Decompress: the size of the compressed
    // input, header included.
    std::uint64_t bytes_in = 0;
    // Compress: the size of the compressed stream, header included.
    // Decompress: every byte the tokens produced, also those past the size
    // the header announces, which are not part of the result.
    std::uint64_t bytes_out = 0;
    // Decompress: whether the header's compressed flag was clear (the
    // program then prints its flag warning first).  Always false for
    // compress.
    bool flag_clear = false;
    // Decompress, marvek2k only: the stream ended before producing the size
    // its header announces.  (marvek4k's header keeps only 16 bits of the
    // size, so it can never tell.)
    bool ended_early = false;
    // Decompress: the bytes the tokens produced (as bytes_out), and the
    // size the header announces once its flag bit is flipped; only a
    // marvek2k header with its flag set holds a real size.
    std::uint64_t produced = 0;
    std::uint64_t expected = 0;
    // Decompress: the header has the shape the other program writes (bytes
    // 2 and 3 are FF FF under marvek2k; under marvek4k the top bit of byte
    // 3 is set without FF FF), so the stream was most likely made by it.
    // Nothing in a stream names its profile: this is a hint only.
    bool other_program_hint = false;
    // Compress: which parse made the stream.  Always greedy for decompress.
    Parse parse = Parse::greedy;

    // The exact lines the program prints for this conversion, progress
    // lines left out: the header line (after the flag warning, when the
    // flag was clear), the byte counts and the ratio (not for an empty
    // input to compress).  Given the input's name as the program would
    // print it, a stream that ended early also gets the program's "ends
    // early" line, which names the input alone; without a name it is left
    // out.
    std::string text(std::string_view input_name = {}) const;

    // The same lines in the two parts the program prints them in: the
    // header line (with the flag warning) as soon as the header is known,
    // and the rest at the end (the "ends early" line only given a name).
    std::string opening_text() const;
    std::string closing_text(std::string_view input_name = {}) const;
    // The line that names a stream which ended early, or nothing.
    std::string ends_early_text(std::string_view input_name) const;
};

// A finished conversion: the bytes the program would write, and its report.
struct Conversion {
    std::vector<std::uint8_t> bytes;
    Report report;
};

// Called with the input bytes consumed so far and the input's whole size,
// about every 64 KiB of input and once at the end.  An exception it throws
// stops the conversion and is thrown on from the call that ran it; the
// Session's window is then back in the state of a fresh run.
using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Told what a streaming conversion does while it runs, at the moments the
// programs print their lines.  An exception it throws stops the conversion
// as one from a Progress does.
class Observer {
public:
    virtual ~Observer() = default;
    // The header is written (compress) or read (decompress).  `started`
    // holds the profile, the direction and the header, and for decompress
    // flag_clear, expected and other_program_hint; the counts are still 0.
    virtual void header(const Report& started) { (void)started; }
    // Compress: `bytes_in` input bytes have been read; told about every
    // 1024 bytes, when the program prints its progress line.
    virtual void progress(std::uint64_t bytes_in) { (void)bytes_in; }
};

// Where a streaming conversion reads its input: the caller's source.
class Reader {
public:
    virtual ~Reader() = default;
    // Reads up to `most` bytes into `into` and returns how many; 0 only at
    // the end of the input (a short count is not the end).  An exception
    // stops the conversion and is thrown on from the call that ran it; a
    // count above `most` stops it with ReadError.
    virtual std::size_t read(std::uint8_t* into, std::size_t most) = 0;
};

// Where a streaming conversion writes its output: the caller's sink.
class Writer {
public:
    virtual ~Writer() = default;
    // Takes all `count` bytes.  An exception stops the conversion and is
    // thrown on from the call that ran it.
    virtual void write(const std::uint8_t* bytes, std::size_t count) = 0;
    // Whether the output has failed (a full disk): the conversion then
    // stops and writes nothing more.  The caller tells its own error.
    virtual bool failed() const { return false; }
    // Writes `header` over the first four bytes written, keeping the rest;
    // false when this output cannot go back (a pipe, a console).  Called at
    // most once, at the end of a compress whose input did not hold the size
    // the header was made for.
    virtual bool rewrite_header(std::span<const std::uint8_t, 4> header) {
        (void)header;
        return false;
    }
};

struct DecompressOptions {
    // Throw TruncatedError when a marvek2k stream ends before producing
    // the size its header announces.  With false, return what the program
    // writes for it (the bytes restored so far), as the programs do.
    bool strict = true;
    Progress progress = {};
    // Told the header and the progress as they come.
    Observer* observer = nullptr;
};

struct CompressOptions {
    Progress progress = {};
    // Told the header and the progress as they come.
    Observer* observer = nullptr;
    // Write the smallest stream instead of the program's: of all streams
    // that restore `data`, one with the fewest bytes, never more than the
    // program's.  Every decoder of the format restores it exactly, as the
    // first file of a run or after any others; it is not the bytes the
    // program writes.  Takes up to about twice as long, and one more byte
    // of memory per input byte.  In a Session it is no conversion of the
    // run: the window stays as the previous conversion left it.  Memory
    // calls only: the parse needs the whole input at once.
    bool smallest = false;
};

// The input to compress is 2 GiB or more: the format holds files below
// 2 GiB.  Thrown before any work is done when the size is known up front;
// by a streaming compress also once its input has delivered 2 GiB (the
// output is then not a stream to keep; `report` says what was done).
class InputTooLargeError : public std::length_error {
public:
    explicit InputTooLargeError(std::uint64_t size, Report report = {});
    std::uint64_t size() const noexcept { return size_; }
    const Report& report() const noexcept { return report_; }

private:
    std::uint64_t size_;
    Report report_;
};

// A strict decompress of a stream that ends early: `partial` is what the
// program writes for it, `produced` of `expected` bytes.  (A streaming
// decompress has written those bytes already; its partial holds the report.)
class TruncatedError : public std::runtime_error {
public:
    explicit TruncatedError(Conversion partial);
    const Conversion& partial() const noexcept { return partial_; }
    std::uint64_t produced() const noexcept { return partial_.report.produced; }
    std::uint64_t expected() const noexcept { return partial_.report.expected; }

private:
    Conversion partial_;
};

// A stream to restore produced 4 GiB, which no file of the format restores
// to (its counters are 32-bit): an endless input, such as a device.
// Restoring stops there; `report` says what was done.
class EndlessStreamError : public std::length_error {
public:
    explicit EndlessStreamError(Report report = {});
    const Report& report() const noexcept { return report_; }

private:
    Report report_;
};

// A Reader returned more bytes than it was asked for (more than `most`):
// it wrote past the room it was given, so the conversion stops, and the
// Session is back in the state of a fresh run.
class ReadError : public std::runtime_error {
public:
    ReadError(std::size_t returned, std::size_t most);
};

// A Session was called, moved or moved onto while a call on it was still
// running: from another thread, or from a callback of that call.
class SessionBusyError : public std::runtime_error {
public:
    // Where the refused call came from; the message says which.
    enum class Caller { other_thread, own_callback };
    explicit SessionBusyError(Caller caller = Caller::other_thread);
};

// The bytes `marvek2k e` / `marvek4k e` write for a file holding `data`, as
// the first conversion of a run (or, with options.smallest, the smallest
// stream).  Throws InputTooLargeError.
std::vector<std::uint8_t> compress(std::span<const std::uint8_t> data, Profile profile,
                                   const CompressOptions& options = {});

// The bytes `marvek2k d` / `marvek4k d` write for a file holding `data`, as
// the first conversion of a run.  Throws TruncatedError when strict.
std::vector<std::uint8_t> decompress(std::span<const std::uint8_t> data, Profile profile,
                                     const DecompressOptions& options = {});

// Streaming, as the first conversion of a run: `input` compressed into
// `output`.  The header is made for `size`, the input's size as the caller
// knows it (a file's); without one it is made for 0.  Either way, when the
// input does not deliver that many bytes, the header is rewritten for the
// bytes read if `output` can (Writer::rewrite_header), as the programs do
// for a pipe; give a size or such a writer.  Throws InputTooLargeError.
Report compress(Reader& input, Writer& output, std::optional<std::uint64_t> size, Profile profile,
                const CompressOptions& options = {});
// Streaming: `input` restored into `output`.  `size` is the compressed size
// for the statistics; without one, or with 0 for an input that delivers
// bytes (a pipe), the bytes read are counted.  Throws
// TruncatedError when strict, with the restored bytes already written.
Report decompress(Reader& input, Writer& output, std::optional<std::uint64_t> size, Profile profile,
                  const DecompressOptions& options = {});

// What a file holds, read as one program's compressed file: its header,
// whether its stream restores cleanly, and whether that program's encoder
// made it.
struct ProfileInspection {
    Profile profile = Profile::profile_2k;
    // The file holds the four header bytes (a missing one is read as 0xFF,
    // as the program reads it).
    bool has_header = false;
    // The header bytes in file order, as the header line shows them.
    std::uint32_t header = 0;
    // The size the header announces: marvek2k's 31 bits below the flag,
    // marvek4k's low 16 bits.
    std::uint64_t size = 0;
    // The compressed flag (the top bit of byte 3) is set.
    bool flag_set = false;
    // The header has the shape this program writes: the flag set for
    // marvek2k (which also keeps the size below 2 GiB), FF FF as bytes 2
    // and 3 for marvek4k.
    bool shape_fits = false;
    // The header has the shape the other program writes (as
    // Report::other_program_hint).
    bool other_program_hint = false;
    // The stream ends after a whole token, not inside a pair or after a
    // flag byte that no token follows.
    bool ends_on_token_boundary = false;
    // A pair reads a window position that neither the fill region nor the
    // stream had written: what it restores depends on the files before it.
    bool reads_unwritten = false;
    // The bytes the tokens produce.
    std::uint64_t produced = 0;
    // produced is the header's size (marvek4k: its low 16 bits are).
    bool size_matches = false;
    // All three: ends on a token boundary, reads no unwritten position, and
    // produces the header's size.
    bool restores_cleanly = false;
    // The restored bytes were compressed again (only for a header of this
    // program's shape that restores cleanly), which gave encoder_bytes
    // bytes; written_by_encoder when they are exactly this file's, so that
    // this program's encoder made it as the first file of a run.
    bool compared = false;
    bool written_by_encoder = false;
    std::uint64_t encoder_bytes = 0;
    // The finding in one line, such as "marvek4k, restores 1028 bytes,
    // written by marvek4k's encoder".
    std::string verdict;
};

struct Inspection {
    ProfileInspection profile_2k;
    ProfileInspection profile_4k;
    const ProfileInspection& of(Profile profile) const {
        return profile == Profile::profile_4k ? profile_4k : profile_2k;
    }
    // The two verdicts, a line each.
    std::string text() const;
};

struct InspectOptions {
    // Called about every 64 KiB of work with the bytes of the current step
    // done and that step's size: for each profile a walk over `data`, and
    // where it compares, a restore of `data` and a compress of what it
    // restored, so the count starts again for each step.  An exception it
    // throws stops inspect and is thrown on from it (a way to stop a long
    // inspection).
    Progress progress = {};
};

// Reads `data` as a file of each program.  Takes one walk over the stream
// per profile, and at most one restore and one compress for a profile
// whose header fits and whose stream restores cleanly; memory for the
// restored bytes only then, which is at most the size the header
// announces.  Never throws for any input: a restore or compress that
// cannot be made (out of memory) leaves `compared` false.  Only an
// exception from options.progress comes out of it.
Inspection inspect(std::span<const std::uint8_t> data, const InspectOptions& options = {});

// A compressed stream found inside a larger file by scan().
struct FoundStream {
    // Where the stream's header starts in the scanned bytes, and the
    // stream's bytes from there, header included (to the end of the bytes
    // for a cut stream).
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    Profile profile = Profile::profile_2k;
    // The size its header announces (marvek2k's 31 bits, marvek4k's low 16
    // bits), and the bytes it restores (a cut stream: before the cut).
    std::uint64_t size = 0;
    std::uint64_t restored = 0;
    // What was found: the stream ends where its header says and compressing
    // what it restores gives exactly its bytes (the program's encoder wrote
    // it); or the bytes end inside it, and up to there it is the encoder's;
    // or (only with ScanOptions::any) it merely restores cleanly to its
    // header's size, as any bytes can by chance.
    enum class Kind { written_by_encoder, cut, restores_cleanly } kind = Kind::written_by_encoder;
    // The finding in inspect's words, such as "marvek2k, restores 1028
    // bytes, written by marvek2k's encoder".
    std::string verdict;
};

struct ScanOptions {
    // Also list the streams that restore cleanly to the size their header
    // announces without being the encoder's (random bytes hold many).
    bool any = false;
};

// Every compressed stream of either program inside `data`, in the order of
// their offsets.  A stream counts as found when the program's encoder wrote
// it: compressing what it restores, as the first file of a run, gives
// exactly its bytes, which is checked token by token while it is restored,
// so that a false start is given up within a few tokens.  A marvek2k stream
// ends at the token that restores its header's size; a marvek4k stream at
// a token end whose restored size has the header's low 16 bits and where
// the stream is the encoder's whole stream for what it restored, the last
// such end before the stream stops being the encoder's (its stream for
// 64 KiB or for nothing, a header alone, can begin its stream for more).
// A stream that the end of `data` cuts is listed as cut when enough of it
// is the encoder's to tell it from chance (two groups), also when it
// passed its header's 16 bits before the cut (marvek4k), unless what
// follows that end is another stream or too little to tell.  Whatever follows
// a stream (padding, another stream) is scanned on; bytes inside a found
// stream are not.  The streams that random bytes yield by chance are the
// empty file's headers (00 00 00 80, 00 00 FF FF): about one in 2^31
// offsets.
// Memory is bounded (some hundred KiB) whatever the size of `data`, apart
// from the list.  Never throws for any bytes, but std::bad_alloc.
std::vector<FoundStream> scan(std::span<const std::uint8_t> data, const ScanOptions& options = {});

struct Engine;       // a Session's workspace, inside the library
struct BlockLimits;  // for the library's tests (library/internal.hpp)

// One run of a program: conversions in sequence over one shared window,
// starting from the state of a freshly started program.
class Session {
public:
    explicit Session(Profile profile);
    // The same for a profile fixed where the caller is compiled: a program
    // that makes its Sessions only so (and never takes a Profile at run
    // time) links the codec of that profile alone, as the programs do.
    template <Profile P>
    static Session of();
    // A Session must not be destroyed while a call on it runs.
    ~Session();
    // Moving a Session, or moving another onto it, while a call on either
    // runs (from another thread, or from that call's own callbacks) throws
    // SessionBusyError and changes neither: the move operators are
    // therefore not noexcept.
    Session(Session&& other);
    Session& operator=(Session&& other);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Throws std::logic_error for a Session that was moved from, as every
    // call below does.
    Profile profile() const;

    // The next conversion of the run.  Throw as the free functions do, and
    // SessionBusyError; a refused input leaves the window as it was.
    Conversion compress(std::span<const std::uint8_t> data, const CompressOptions& options = {});
    Conversion decompress(std::span<const std::uint8_t> data, const DecompressOptions& options = {});
    Report compress(Reader& input, Writer& output, std::optional<std::uint64_t> size,
                    const CompressOptions& options = {});
    Report decompress(Reader& input, Writer& output, std::optional<std::uint64_t> size,
                      const DecompressOptions& options = {});

    // Back to the state of a freshly started program.
    void reset();

private:
    struct State;
    explicit Session(std::unique_ptr<State> state);
    // A Session on the workspace of `profile` (inside the library).
    static Session with_engine(Profile profile, std::unique_ptr<Engine> engine);
    State& live() const;
    // The State, taken out of this Session for a move; SessionBusyError
    // while a call on it runs.
    std::unique_ptr<State> take();
    std::unique_ptr<State> state_;
    friend void limit_blocks(Session& session, const BlockLimits& limits);
};

}  // namespace marvek
