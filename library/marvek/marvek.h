/* marvek.h: the codec of marvek2k and marvek4k, from C and from every
   language that can call C (C#, Rust, Go, Lua, Python's ctypes, ...).

       #include <marvek/marvek.h>      pkg-config marvek, or CMake's marvek::shared

       size_t capacity = marvek_compress_bound(size), packed_size;
       unsigned char *packed = malloc(capacity);
       int status = marvek_compress(MARVEK_PROFILE_2K, data, size, packed, capacity, &packed_size);
       if (status != MARVEK_OK) fprintf(stderr, "%s\n", marvek_status_text(status));

   Plain C99: no C++ types, and no C++ exception ever leaves a call.  Every
   call that can fail returns a status: MARVEK_OK (0) or one of the negative
   MARVEK_ERROR_* codes below, each with a text from marvek_status_text.

   The two programs differ in their format (window, longest match, fill of
   the initial window, pair layout, size header); a stream is restored only
   by the profile that wrote it, and nothing in a stream names its profile.
   marvek_compress and marvek_decompress write exactly the bytes the
   programs write for a file, as the first file of a run.  A session is one
   run of a program: its conversions share one window, in the order they
   are called, as the files dropped together on a program do.

   Nothing here prints.  A session owns all its working storage (a few
   hundred KiB, allocated by marvek_session_new); two sessions share
   nothing, so threads may each use their own at once.  A session called
   while another call on it still runs (from another thread, or from that
   call's own callbacks) refuses with MARVEK_ERROR_BUSY and leaves the
   running call alone. */
#ifndef MARVEK_H
#define MARVEK_H

#include <stddef.h>
#include <stdint.h>

#include <marvek/version.h>

/* MARVEK_API marks the functions the shared library exports.  Windows
   callers of marvek.dll import them; define MARVEK_STATIC to link a build
   of these functions into the program itself. */
#if defined(MARVEK_STATIC)
#define MARVEK_API
#elif defined(_WIN32) || defined(__CYGWIN__)
#if defined(MARVEK_BUILDING_LIBRARY)
#define MARVEK_API __declspec(dllexport)
#else
#define MARVEK_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define MARVEK_API __attribute__((visibility("default")))
#else
#define MARVEK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The profiles, named after the programs: the format of marvek2k and that
   of marvek4k. */
enum {
    MARVEK_PROFILE_2K = 2, /* 2048-byte window, matches up to 34 bytes, full size in the header */
    MARVEK_PROFILE_4K = 4  /* 4096-byte window, matches up to 18 bytes, low 16 bits of the size */
};

/* What became of a call. */
enum {
    MARVEK_OK = 0,
    /* A marvek2k stream ended before producing the size its header
       announces; the bytes restored so far are written and counted, as the
       program keeps them.  (marvek4k's header holds only 16 bits of the
       size, so it never tells.) */
    MARVEK_ERROR_TRUNCATED = -1,
    /* The destination cannot hold the result; *dst_size is the size it
       needs. */
    MARVEK_ERROR_DST_TOO_SMALL = -2,
    /* An input to compress of 2 GiB or more: the format holds files below
       2 GiB.  Refused before any work. */
    MARVEK_ERROR_TOO_LARGE = -3,
    /* The session is running another call. */
    MARVEK_ERROR_BUSY = -4,
    /* A null pointer where a value is needed, an unknown profile or flag,
       or a source and destination of a memory call that overlap. */
    MARVEK_ERROR_ARGUMENT = -5,
    MARVEK_ERROR_MEMORY = -6,
    /* The read callback returned MARVEK_READ_ERROR, or more bytes than its
       capacity. */
    MARVEK_ERROR_READ = -7,
    /* The write callback returned nonzero. */
    MARVEK_ERROR_WRITE = -8,
    /* The progress callback returned nonzero (a negative value too). */
    MARVEK_ERROR_STOPPED = -9,
    /* Streaming compress: the read callback delivered another number of
       bytes than the size given, which the header holds. */
    MARVEK_ERROR_SIZE_CHANGED = -10,
    /* Decompress: the stream restored to 4 GiB, which no file of the format
       does (its counts are 32-bit): an endless input, such as a device.
       Restoring stops there. */
    MARVEK_ERROR_ENDLESS = -11,
    /* A fault inside the library; no call should ever return it. */
    MARVEK_ERROR_INTERNAL = -12
};

/* The direction of a conversion, in its report. */
enum { MARVEK_DIRECTION_COMPRESS = 0, MARVEK_DIRECTION_DECOMPRESS = 1 };

/* How the encoder chose its matches, in a compress report: as the
   programs do (the longest match at each position), or into the fewest
   bytes any stream of the format can have (MARVEK_COMPRESS_SMALLEST). */
enum { MARVEK_PARSE_GREEDY = 0, MARVEK_PARSE_SMALLEST = 1 };

/* A compress flag: write the smallest stream instead of the program's.
   Of all streams that restore the input, it has the fewest bytes, never
   more than the program's; every decoder of the format restores it
   exactly, as the first file of a run or after any others.  It is not the
   bytes the program writes.  It takes up to about twice as long and one
   more byte of memory per input byte, and leaves the session's window as
   the conversion before it left it. */
#define MARVEK_COMPRESS_SMALLEST 1u

/* The largest input compress takes: 2 GiB less one byte. */
#define MARVEK_LARGEST_INPUT 2147483647u

/* The version of the library: MARVEK_VERSION_NUMBER (major * 10000 +
   minor * 100 + patch) and MARVEK_VERSION_STRING ("1.0.0") of the build,
   which may differ from the header a program was compiled with. */
MARVEK_API unsigned marvek_version_number(void);
MARVEK_API const char *marvek_version_string(void);

/* A text for every status ("success" for MARVEK_OK), never null. */
MARVEK_API const char *marvek_status_text(int status);

/* The most that compress writes for an input of `size` bytes: the header's
   4 bytes, every byte as a literal and one flag byte per 8 of them; never
   below `size`.  0, which no stream is, for a size above
   MARVEK_LARGEST_INPUT: "too large", as compress refuses such an input. */
MARVEK_API size_t marvek_compress_bound(size_t size);

/* The bytes `marvek2k e` / `marvek4k e` write for a file holding the
   `src_size` bytes at `src`, as the first file of a run, into `dst`
   (`dst_capacity` bytes; marvek_compress_bound(src_size) always suffices).
   *dst_size is the compressed size, or the size needed when the status is
   MARVEK_ERROR_DST_TOO_SMALL.  `src` and `dst` may be null for a size of 0.
   The `src_size` bytes at `src` and the `dst_capacity` bytes at `dst` must
   not share a byte (no conversion in place): if they do, the call gives
   MARVEK_ERROR_ARGUMENT before any work.  The same holds for every call
   below that converts from memory into memory. */
MARVEK_API int marvek_compress(int profile, const void *src, size_t src_size, void *dst, size_t dst_capacity,
                               size_t *dst_size);

/* The smallest stream for the `src_size` bytes at `src` (see
   MARVEK_COMPRESS_SMALLEST), as marvek_compress otherwise. */
MARVEK_API int marvek_compress_smallest(int profile, const void *src, size_t src_size, void *dst,
                                        size_t dst_capacity, size_t *dst_size);

/* The bytes `marvek2k d` / `marvek4k d` write for a file holding the
   `src_size` bytes at `src`, as the first file of a run.  *dst_size is the
   restored size, or the size needed (MARVEK_ERROR_DST_TOO_SMALL).  A
   marvek2k stream that ends early gives MARVEK_ERROR_TRUNCATED, with the
   bytes restored so far in `dst` and their count in *dst_size, when they
   fit; when they do not, MARVEK_ERROR_DST_TOO_SMALL, with their count in
   *dst_size, and nothing past `dst_capacity` is written. */
MARVEK_API int marvek_decompress(int profile, const void *src, size_t src_size, void *dst, size_t dst_capacity,
                                 size_t *dst_size);

/* What one conversion did: everything the program's console lines for it
   are made of (marvek_report_text gives those lines). */
typedef struct marvek_report {
    int profile;   /* MARVEK_PROFILE_2K or MARVEK_PROFILE_4K */
    int direction; /* MARVEK_DIRECTION_COMPRESS or MARVEK_DIRECTION_DECOMPRESS */
    /* The four header bytes as the header line shows them: one number in
       file order, the first byte most significant. */
    uint32_t header;
    /* Decompress: the header's compressed flag was clear (the program
       prints its flag warning first). */
    int flag_clear;
    /* Compress: the bytes read.  Decompress: the compressed size, header
       included. */
    uint64_t bytes_in;
    /* Compress: the compressed size, header included.  Decompress: every
       byte the tokens produced, also those past the size the header
       announces, which are not part of the result. */
    uint64_t bytes_out;
    /* Decompress: the bytes the tokens produced, and the size the header
       announces once its flag bit is flipped. */
    uint64_t produced;
    uint64_t expected;
    /* Decompress, marvek2k: the stream ended before producing `expected`
       bytes. */
    int ended_early;
    /* Decompress: the header has the shape of the other program's (bytes 2
       and 3 are FF FF under marvek2k; under marvek4k the top bit of byte 3
       is set without FF FF). */
    int other_program_hint;
    /* Compress: MARVEK_PARSE_GREEDY or MARVEK_PARSE_SMALLEST. */
    int parse;
} marvek_report;

/* The program's lines for a report, progress lines left out: the header
   line (after the flag warning, when the flag was clear), the byte counts
   and the ratio (none for an empty input to compress).  Given the input's
   name as the program would print it (null or "" for none), a stream that
   ended early also gets the program's "ends early" line, which names the
   input alone.  Written with a terminating NUL into `dst`; *dst_size is
   the text's length without it, also when the status is
   MARVEK_ERROR_DST_TOO_SMALL (the text needs *dst_size + 1 bytes). */
MARVEK_API int marvek_report_text(const marvek_report *report, const char *input_name, char *dst,
                                  size_t dst_capacity, size_t *dst_size);

/* One run of a program. */
typedef struct marvek_session marvek_session;

/* A session of the profile, in the state of a freshly started program;
   null for an unknown profile or when memory runs out. */
MARVEK_API marvek_session *marvek_session_new(int profile);
/* Frees the session (null is fine).  MARVEK_ERROR_BUSY while a call on it
   runs: then it is left alone. */
MARVEK_API int marvek_session_free(marvek_session *session);
/* Back to the state of a freshly started program. */
MARVEK_API int marvek_session_reset(marvek_session *session);
/* MARVEK_PROFILE_2K or MARVEK_PROFILE_4K; 0 for a null session. */
MARVEK_API int marvek_session_profile(const marvek_session *session);

/* Told the input bytes consumed so far and the input's whole size, about
   every 64 KiB of input and once at the end.  Returning nonzero stops the
   conversion with MARVEK_ERROR_STOPPED; the session is then a fresh run
   again, as a program never leaves a conversion half done. */
typedef int (*marvek_progress_fn)(void *context, uint64_t done, uint64_t total);
/* The progress callback of the session's conversions from now on; null for
   none. */
MARVEK_API int marvek_session_set_progress(marvek_session *session, marvek_progress_fn progress, void *context);

/* The next conversion of the run, from memory into memory, as the free
   functions above (`flags` for compress: 0, or MARVEK_COMPRESS_SMALLEST).  The
   report, when `report` is not null, is filled whenever the conversion ran
   (MARVEK_OK, MARVEK_ERROR_TRUNCATED, MARVEK_ERROR_DST_TOO_SMALL) and
   zeroed otherwise.  A conversion whose result did not fit still took its
   place in the run, as the program's file would have: the next conversion
   starts from the window it left.  A refused input (too large, a busy
   session) leaves the run as it was. */
MARVEK_API int marvek_session_compress(marvek_session *session, unsigned flags, const void *src, size_t src_size,
                                       void *dst, size_t dst_capacity, size_t *dst_size, marvek_report *report);
MARVEK_API int marvek_session_decompress(marvek_session *session, const void *src, size_t src_size, void *dst,
                                         size_t dst_capacity, size_t *dst_size, marvek_report *report);

/* Streaming: the bytes come from a read callback and go to a write
   callback, a block of at most 256 KiB at a time, in memory that stays the
   same whatever their size.

   read: fills up to `capacity` bytes at `buffer` and returns how many; 0 at
   the end of the input (fewer than asked for is fine, it is asked again),
   MARVEK_READ_ERROR for a failure.  A count above `capacity` is a failure
   too (the callback wrote past the buffer): MARVEK_ERROR_READ.
   write: takes `size` bytes; returns 0, or nonzero for a failure. */
typedef size_t (*marvek_read_fn)(void *context, void *buffer, size_t capacity);
typedef int (*marvek_write_fn)(void *context, const void *bytes, size_t size);
#define MARVEK_READ_ERROR ((size_t)-1)

/* Compresses the bytes `read` delivers, `src_size` of them: the header,
   written first, holds that size.  An input that delivers another number
   of bytes is compressed whole and gives MARVEK_ERROR_SIZE_CHANGED (the
   report's bytes_in is the number read), as the programs tell an input
   that changed size while it was read; one that delivers 2 GiB gives
   MARVEK_ERROR_TOO_LARGE.  A failed read or write stops the conversion
   (MARVEK_ERROR_READ, MARVEK_ERROR_WRITE) and leaves the session a fresh
   run, as a stopping progress does.  What was written before a failure
   stays written: a caller writing a file removes it. */
MARVEK_API int marvek_session_compress_stream(marvek_session *session, unsigned flags, uint64_t src_size,
                                              marvek_read_fn read, void *read_context, marvek_write_fn write,
                                              void *write_context, marvek_report *report);
/* Restores the stream `read` delivers; MARVEK_ERROR_TRUNCATED as above. */
MARVEK_API int marvek_session_decompress_stream(marvek_session *session, marvek_read_fn read, void *read_context,
                                                marvek_write_fn write, void *write_context, marvek_report *report);

/* What a file holds, read as one program's compressed file. */
typedef struct marvek_inspection {
    int profile; /* MARVEK_PROFILE_2K or MARVEK_PROFILE_4K */
    /* The file holds all four header bytes; `header` shows them in file
       order (a missing one read as 0xFF, as the program reads it). */
    int has_header;
    uint32_t header;
    /* The size the header announces: marvek2k's 31 bits below the flag,
       marvek4k's low 16 bits; and whether the flag bit is set. */
    uint64_t size;
    int flag_set;
    /* The header has the shape this program writes (marvek2k: the flag
       set; marvek4k: FF FF as bytes 2 and 3), or the other program's. */
    int shape_fits;
    int other_program_hint;
    /* The stream ends after a whole token; a pair reads a window position
       the stream never wrote; the bytes the tokens produce, and whether
       that is the header's size (marvek4k: its low 16 bits). */
    int ends_on_token_boundary;
    int reads_unwritten;
    uint64_t produced;
    int size_matches;
    /* All three of the above are fine. */
    int restores_cleanly;
    /* For a header of the program's shape that restores cleanly: the
       restored bytes were compressed again into `encoder_bytes` bytes, and
       written_by_encoder when those are exactly this file. */
    int compared;
    int written_by_encoder;
    uint64_t encoder_bytes;
    /* The finding in one line, NUL-terminated, such as "marvek4k,
       restores 1028 bytes, written by marvek4k's encoder". */
    char verdict[512];
} marvek_inspection;

/* Reads the `src_size` bytes at `src` as a file of each program: results[0]
   for marvek2k, results[1] for marvek4k.  Any bytes at all are fine; the
   work is one walk over them per profile and, only where a header fits
   and restores cleanly, one restore and one compress. */
MARVEK_API int marvek_inspect(const void *src, size_t src_size, marvek_inspection results[2]);

/* A compressed stream found inside a larger file by marvek_scan. */
typedef struct marvek_stream {
    /* Where its header starts in the bytes scanned, and its bytes from
       there, header included (to the end of the bytes when it is cut). */
    uint64_t offset;
    uint64_t length;
    int profile; /* MARVEK_PROFILE_2K or MARVEK_PROFILE_4K */
    /* The size its header announces (marvek2k's 31 bits, marvek4k's low
       16 bits) and the bytes it restores (when cut: before the cut). */
    uint64_t size;
    uint64_t restored;
    /* MARVEK_STREAM_ENCODER: it ends where its header says, and
       compressing what it restores gives exactly its bytes.
       MARVEK_STREAM_CUT: the bytes end inside it, and up to there it is
       the encoder's.  MARVEK_STREAM_CLEAN (only with MARVEK_SCAN_ANY): it
       restores cleanly to its header's size, as random bytes often do. */
    int kind;
    /* The finding in inspect's words, NUL-terminated. */
    char verdict[512];
} marvek_stream;

enum { MARVEK_STREAM_ENCODER = 0, MARVEK_STREAM_CUT = 1, MARVEK_STREAM_CLEAN = 2 };

/* A scan flag: list the streams that only restore cleanly too. */
#define MARVEK_SCAN_ANY 1u

/* Every stream of either program inside the `src_size` bytes at `src`, in
   the order of their offsets (see docs/library.md for what counts as
   found).  Writes up to `capacity` of them to `results` and their number
   to *count; MARVEK_ERROR_DST_TOO_SMALL when there are more (the first
   `capacity` are written).  Any bytes at all are fine; the memory used is
   bounded whatever their size. */
MARVEK_API int marvek_scan(const void *src, size_t src_size, unsigned flags, marvek_stream *results, size_t capacity,
                           size_t *count);

#ifdef __cplusplus
}
#endif

#endif
