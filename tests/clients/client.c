/* A C99 program of another project on the installed C interface: holds
   every call of marvek/marvek.h to the bytes and lines of the programs, on
   the cases tests/clients/make_cases.py made, for both profiles.

       client CASES_DIR

   Prints each failure and ends with status 1 if there was one. */
#include <marvek/marvek.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Counts failed checks over the whole run. A failure does not stop the client, so main reads this
   only at the end to choose between status 1 and 0. */
static int failures;

/* The do/while makes the macro one statement, so it can stand as the body of an if without braces.
   The condition is evaluated once and its text goes through %s, so a percent sign in it does no
   harm. The message arguments are evaluated only on failure. Since the run goes on afterwards,
   code behind a CHECK must cope with the call having failed. */
#define CHECK(condition, ...)                                              \
    do {                                                                   \
        if (!(condition)) {                                                \
            ++failures;                                                    \
            fprintf(stderr, "FAIL (%s:%d) %s: ", __FILE__, __LINE__, #condition); \
            fprintf(stderr, __VA_ARGS__);                                  \
            fputc('\n', stderr);                                           \
        }                                                                  \
    } while (0)

/* A heap buffer the receiver must free. What read_file returns has one zero byte behind its size
   bytes, not counted in size. */
typedef struct {
    unsigned char *data;
    size_t size;
} Bytes;

/* Set by main before the first read_file, which builds every path from it. */
static const char *cases_dir;

/* Loads a whole case file or ends the client with status 2, so callers use the result unchecked.
   Status 2 keeps an unreadable case apart from a failed check, which gives 1. */
static Bytes read_file(const char *profile, const char *step, const char *name, const char *extension) {
    char path[1024];
    Bytes bytes = {NULL, 0};
    FILE *file;
    long size;
    /* Three path shapes: "2k", "first", "big", ".lz" gives CASES_DIR/2k/first/big.lz; no profile
       gives CASES_DIR/in/big.bin; no profile and an empty name gives CASES_DIR/list. The name is
       looked at only when there is no profile, and must not be NULL. */
    if (profile)
        snprintf(path, sizeof path, "%s/%s/%s/%s%s", cases_dir, profile, step, name, extension);
    else if (*name)
        snprintf(path, sizeof path, "%s/%s/%s%s", cases_dir, step, name, extension);
    else
        snprintf(path, sizeof path, "%s/%s", cases_dir, step);
    file = fopen(path, "rb");
    /* The size is the offset of the end. The tests run left to right, so size is set before it is
       compared, and the last seek puts the file back at its start for the fread below. */
    if (!file || fseek(file, 0, SEEK_END) != 0 || (size = ftell(file)) < 0 || fseek(file, 0, SEEK_SET) != 0) {
        fprintf(stderr, "cannot read %s\n", path);
        exit(2);
    }
    bytes.size = (size_t)size;
    /* The extra byte keeps an empty file from asking malloc for 0 bytes, which may return NULL and
       would look like a failure here. It also holds the terminator set below. */
    bytes.data = malloc(bytes.size + 1);
    if (!bytes.data || fread(bytes.data, 1, bytes.size, file) != bytes.size) {
        fprintf(stderr, "cannot read %s\n", path);
        exit(2);
    }
    /* read_list walks its buffer as a C string and relies on this zero to stop. */
    bytes.data[bytes.size] = 0;
    fclose(file);
    return bytes;
}

/* Sizes are compared first, so memcmp stays within both buffers. With size 0 it is skipped,
   because data may then be NULL, as in a Writer that was given no bytes. */
static int same(const unsigned char *data, size_t size, Bytes expected) {
    return size == expected.size && (size == 0 || memcmp(data, expected.data, size) == 0);
}

/* A read callback that hands out the bytes in pieces of changing sizes. */
typedef struct {
    const unsigned char *data;
    /* `at` is how many bytes have been handed out and never passes size, so size - at in
       read_pieces cannot wrap. */
    size_t size, at;
    unsigned calls;
    int fail_at_call; /* 0: never */
} Reader;

/* Hands out the smallest of three amounts: the bytes left, the capacity offered, and a piece size
   that changes from call to call. Once all bytes are out it returns 0. The sizes depend only on
   the call number, so a failing run can be repeated exactly. */
static size_t read_pieces(void *context, void *buffer, size_t capacity) {
    Reader *reader = context;
    size_t count = reader->size - reader->at;
    /* Between 1 and 5000, never 0, so a 0 return comes only from an exhausted input or a zero
       capacity. The first three calls give 1, then 7919 % 5000 + 1 = 2920, then 15838 % 5000 + 1 =
       839. It uses the call count before the increment below. */
    const size_t piece = 1 + (reader->calls * 7919u) % 5000u;
    /* The count is raised before the comparison, so fail_at_call 1 fails the very first call,
       while 0 matches none. A failing call hands out nothing and leaves `at` where it was. */
    if (++reader->calls == (unsigned)reader->fail_at_call) return MARVEK_READ_ERROR;
    if (count > capacity) count = capacity;
    if (count > piece) count = piece;
    memcpy(buffer, reader->data + reader->at, count);
    reader->at += count;
    return count;
}

/* Collects what a streaming call writes. It starts as all zeros, owns data, and the caller frees
   it. Setting size back to 0 reuses the buffer for another stream. */
typedef struct {
    unsigned char *data;
    size_t size, capacity;
    /* Nonzero makes every write fail, before any byte is stored. */
    int fail;
} Writer;

/* Appends to the Writer and returns 0, or returns 1 when told to fail or when memory runs out. The
   capacity doubles from 4096: with 4000 bytes held, a write of 5000 needs 9000, so it goes 4096,
   8192, 16384. */
static int write_grow(void *context, const void *bytes, size_t size) {
    Writer *writer = context;
    if (writer->fail) return 1;
    if (writer->size + size > writer->capacity) {
        size_t capacity = writer->capacity ? writer->capacity : 4096;
        unsigned char *grown;
        while (capacity < writer->size + size) capacity *= 2;
        /* Kept in a separate pointer, because a failed realloc leaves the old block alive.
           Writer.data must still point to it so that the caller can free it. */
        grown = realloc(writer->data, capacity);
        if (!grown) return 1;
        writer->data = grown;
        writer->capacity = capacity;
    }
    memcpy(writer->data + writer->size, bytes, size);
    writer->size += size;
    return 0;
}

/* Up to 64 case names of at most 63 characters, each with its terminator. The order is that of the
   list file, and check_runs depends on it. */
static char names[64][64];
static int name_count;

/* Fills names from the list file, one name a line. An empty line would become an empty name, since
   only the terminator ends the loop. */
static void read_list(void) {
    Bytes list = read_file(NULL, "list", "", "");
    char *line = (char *)list.data;
    while (*line) {
        char *end = strchr(line, '\n');
        /* Each line, the last one too, must end in a newline. The missing newline is tested first,
           because end - line has no meaning without it. A length of 64 is refused, as it would
           leave no room for the terminator. */
        if (!end || name_count == 64 || end - line >= 64) exit(2);
        memcpy(names[name_count], line, (size_t)(end - line));
        names[name_count++][end - line] = 0;
        line = end + 1;
    }
    free(list.data);
}

/* The report's lines, with the names the program printed them with. */
static void check_text(const marvek_report *report, const char *input_name, Bytes expected, const char *what) {
    char text[4096];
    size_t size = 0;
    int status = marvek_report_text(report, input_name, text, sizeof text, &size);
    CHECK(status == MARVEK_OK && same((const unsigned char *)text, size, expected), "%s: the lines differ: %s", what,
          text);
    /* The room is passed by value and the result by address, so using size for both is well
       defined. Even when refused, the call must report the full length again. */
    status = marvek_report_text(report, input_name, text, size, &size);
    CHECK(status == MARVEK_ERROR_DST_TOO_SMALL && size == expected.size, "%s: no room for the NUL", what);
}

/* One profile's one-shot calls on every case, as the first file of a run. */
static void check_one_shot(int profile, const char *p) {
    int i;
    for (i = 0; i < name_count; ++i) {
        Bytes input = read_file(NULL, "in", names[i], ".bin");
        Bytes packed = read_file(p, "first", names[i], ".lz");
        /* 12345 is only a start value. It makes a call that succeeds without setting the size show
           up as a wrong length. */
        size_t capacity = marvek_compress_bound(input.size), size = 12345;
        unsigned char *out = malloc(capacity + input.size + 1);
        int status = marvek_compress(profile, input.data, input.size, out, capacity, &size);
        CHECK(status == MARVEK_OK && same(out, size, packed), "%s %s: compress", p, names[i]);
        CHECK(packed.size <= capacity, "%s %s: the bound", p, names[i]);
        /* One byte less than the stream needs. The call must refuse and still report the full
           length, so a caller can allocate that much and try again. */
        status = marvek_compress(profile, input.data, input.size, out, packed.size - 1, &size);
        CHECK(status == MARVEK_ERROR_DST_TOO_SMALL && size == packed.size, "%s %s: compress, one byte short", p,
              names[i]);
        /* NULL with no room is allowed and works as a size query. NULL with a nonzero room is an
           argument error, as check_arguments shows. */
        status = marvek_compress(profile, input.data, input.size, NULL, 0, &size);
        CHECK(status == MARVEK_ERROR_DST_TOO_SMALL && size == packed.size, "%s %s: compress, no room", p, names[i]);

        /* size still holds the packed length from the refused call, so it is set back to keep an
           old value from being taken for a result. */
        size = 12345;
        status = marvek_decompress(profile, packed.data, packed.size, out, input.size, &size);
        CHECK(status == MARVEK_OK && same(out, size, input), "%s %s: decompress", p, names[i]);

        {
            /* The smallest stream restores the input and is never longer;
               inspect tells the program's file from it. */
            unsigned char *small = malloc(capacity);
            size_t small_size = 0;
            marvek_inspection found[2];
            /* Index into the two inspection results, which lie in profile order: 0 for 2K and 1
               for 4K. */
            const int own = profile == MARVEK_PROFILE_4K;
            Bytes small_bytes;
            status = marvek_compress_smallest(profile, input.data, input.size, small, capacity, &small_size);
            CHECK(status == MARVEK_OK && small_size <= packed.size, "%s %s: smallest, %lu of %lu bytes", p, names[i],
                  (unsigned long)small_size, (unsigned long)packed.size);
            status = marvek_decompress(profile, small, small_size, out, input.size, &size);
            CHECK(status == MARVEK_OK && same(out, size, input), "%s %s: the smallest restores", p, names[i]);
            status = marvek_inspect(packed.data, packed.size, found);
            CHECK(status == MARVEK_OK && found[own].written_by_encoder && found[own].restores_cleanly &&
                      found[own].produced == input.size && strstr(found[own].verdict, "encoder") != NULL,
                  "%s %s: inspect the program's file: %s", p, names[i], found[own].verdict);
            small_bytes.data = small;
            small_bytes.size = small_size;
            /* The smallest stream may happen to equal the program's own file. written_by_encoder
               must therefore be set exactly when the bytes are the same, not simply be clear. */
            status = marvek_inspect(small, small_size, found);
            CHECK(status == MARVEK_OK && found[own].restores_cleanly &&
                      found[own].written_by_encoder == same(packed.data, packed.size, small_bytes),
                  "%s %s: inspect the smallest: %s", p, names[i], found[own].verdict);
            free(small);
        }
        {
            /* The program's file inside an image, after bytes that hold no
               stream: scan finds it there, and says how many it found
               when the room is short. */
            static const char before[] = "seventeen bytes, ";
            /* sizeof counts the NUL of the string, so sizeof before - 1 is 17. The image is 17
               bytes, the stream, then 3 zero bytes. The stream must be found at offset 17 with its
               exact length, the zeros not counted in. */
            const size_t image_size = sizeof before - 1 + packed.size + 3;
            unsigned char *image = malloc(image_size);
            marvek_stream streams[2];
            size_t count = 99;
            memcpy(image, before, sizeof before - 1);
            memcpy(image + sizeof before - 1, packed.data, packed.size);
            memset(image + sizeof before - 1 + packed.size, 0, 3);
            status = marvek_scan(image, image_size, 0, streams, 2, &count);
            CHECK(status == MARVEK_OK && count == 1 && streams[0].offset == sizeof before - 1 &&
                      streams[0].length == packed.size && streams[0].profile == profile &&
                      streams[0].restored == input.size && streams[0].kind == MARVEK_STREAM_ENCODER &&
                      strstr(streams[0].verdict, "encoder") != NULL,
                  "%s %s: scan, %lu found", p, names[i], (unsigned long)count);
            /* With this flag the scan may report more than the one stream, so only a lower bound
               is checked. Room for none makes it fail with the count still set. */
            status = marvek_scan(image, image_size, MARVEK_SCAN_ANY, NULL, 0, &count);
            CHECK(status == MARVEK_ERROR_DST_TOO_SMALL && count >= 1, "%s %s: scan without room", p, names[i]);
            free(image);
        }
        /* An empty input has no size one byte shorter: 0 - 1 would wrap to the largest size_t and
           claim a huge output buffer. */
        if (input.size > 0) {
            status = marvek_decompress(profile, packed.data, packed.size, out, input.size - 1, &size);
            CHECK(status == MARVEK_ERROR_DST_TOO_SMALL && size == input.size, "%s %s: decompress, one byte short",
                  p, names[i]);
        }
        free(out);
        free(input.data);
        free(packed.data);
    }
    {
        /* The first cut stream of the list, alone, is the first file of a
           run too. */
        Bytes cut = read_file(p, "cut", names[0], ".lz");
        Bytes restored = read_file(p, "cut", names[0], ".bin");
        size_t size = 0;
        /* The list's first case must restore to no more than 64 bytes from its cut stream. */
        unsigned char out[64];
        int status = marvek_decompress(profile, cut.data, cut.size, out, sizeof out, &size);
        CHECK(status == MARVEK_OK && same(out, size, restored), "%s: a cut empty stream", p);
        free(cut.data);
        free(restored.data);
    }
}

/* One profile's runs: every case in list order in one session, as one drop
   of all of them, through memory and through callbacks. */
static void check_runs(int profile, const char *p, int streaming) {
    static const char *const steps[] = {"run", "rerun", "cut"};
    int step;
    for (step = 0; step < 3; ++step) {
        marvek_session *session = marvek_session_new(profile);
        int i;
        CHECK(session && marvek_session_profile(session) == profile, "%s: a session", p);
        for (i = 0; i < name_count; ++i) {
            const int compress = step == 0;
            Bytes input = compress ? read_file(NULL, "in", names[i], ".bin")
                                   : read_file(p, step == 1 ? "run" : "cut", names[i], ".lz");
            Bytes expected = compress ? read_file(p, "run", names[i], ".lz") : read_file(p, steps[step], names[i], ".bin");
            Bytes lines = read_file(p, steps[step], names[i], ".txt");
            char input_name[80];
            marvek_report report;
            const unsigned char *result;
            size_t size = 0;
            int status;
            /* New for every file, while the session lives on, so the bytes compared below belong
               to this file alone. */
            Writer writer = {NULL, 0, 0, 0};
            /* The extra byte only avoids malloc(0). The call is told exactly expected.size, so
               needing more room than the result itself counts as a failure. */
            unsigned char *out = malloc(expected.size + 1);
            if (streaming) {
                Reader reader = {NULL, 0, 0, 0, 0};
                reader.data = input.data;
                reader.size = input.size;
                status = compress ? marvek_session_compress_stream(session, 0, input.size, read_pieces, &reader,
                                                                   write_grow, &writer, &report)
                                  : marvek_session_decompress_stream(session, read_pieces, &reader, write_grow,
                                                                     &writer, &report);
                result = writer.data;
                size = writer.size;
            } else {
                status = compress ? marvek_session_compress(session, 0, input.data, input.size, out, expected.size,
                                                            &size, &report)
                                  : marvek_session_decompress(session, input.data, input.size, out, expected.size,
                                                              &size, &report);
                result = out;
            }
            /* A stream that ends early is reported in both places, and they must agree. It is not
               a failure of the case: the bytes restored up to that point and the printed lines are
               still compared below. */
            CHECK(status == (report.ended_early ? MARVEK_ERROR_TRUNCATED : MARVEK_OK), "%s %s %s: status %d", p,
                  steps[step], names[i], status);
            CHECK(same(result, size, expected), "%s %s %s: the bytes differ", p, steps[step], names[i]);
            CHECK(report.profile == profile && report.direction == (compress ? MARVEK_DIRECTION_COMPRESS
                                                                             : MARVEK_DIRECTION_DECOMPRESS),
                  "%s %s %s: the report's profile and direction", p, steps[step], names[i]);
            CHECK(report.bytes_in == input.size, "%s %s %s: bytes_in", p, steps[step], names[i]);
            if (compress) CHECK(report.bytes_out == expected.size, "%s %s: bytes_out", p, names[i]);
            /* Only a cut 2K stream may be marked as ending early, and only if it produced less
               than expected. For 4K, and for whole streams, the mark must stay clear. */
            CHECK((step == 2 && profile == MARVEK_PROFILE_2K && report.produced < report.expected) ==
                      (report.ended_early != 0),
                  "%s %s %s: ended_early", p, steps[step], names[i]);
            /* The printed lines name the file that was read, so compressing uses the .bin name and
               restoring the .lz name. */
            snprintf(input_name, sizeof input_name, "%s%s", names[i], compress ? ".bin" : ".lz");
            check_text(&report, input_name, lines, names[i]);
            free(writer.data);
            free(out);
            free(input.data);
            free(expected.data);
            free(lines.data);
        }
        /* Freeing returns a status because it can be refused: a session with a call in progress
           answers busy, as watch tries out. */
        CHECK(marvek_session_free(session) == MARVEK_OK, "%s: free", p);
    }
}

/* What a progress callback sees and tries. */
typedef struct {
    marvek_session *session;
    unsigned calls;
    uint64_t last_done, total;
    int ordered;
    int stop_at_call; /* 0: never */
    int busy_calls;   /* the calls on its own session that were refused as busy */
} Watch;

/* Checks that done never goes back or passes total; the same value twice is accepted. On its first
   call it also tries to use its own session while that session is at work. */
static int watch(void *context, uint64_t done, uint64_t total) {
    Watch *w = context;
    unsigned char out[64];
    size_t size;
    if (done < w->last_done || done > total) w->ordered = 0;
    w->last_done = done;
    w->total = total;
    ++w->calls;
    if (w->calls == 1) {
        /* Each comparison gives 1 if the call was refused as busy, so five refusals add up to 5.
           The refusals matter most for reset and free, which would otherwise take the state away
           from the running call. */
        w->busy_calls += marvek_session_compress(w->session, 0, "x", 1, out, sizeof out, &size, NULL) ==
                         MARVEK_ERROR_BUSY;
        w->busy_calls += marvek_session_decompress(w->session, "x", 1, out, sizeof out, &size, NULL) ==
                         MARVEK_ERROR_BUSY;
        w->busy_calls += marvek_session_reset(w->session) == MARVEK_ERROR_BUSY;
        w->busy_calls += marvek_session_free(w->session) == MARVEK_ERROR_BUSY;
        w->busy_calls += marvek_session_set_progress(w->session, NULL, NULL) == MARVEK_ERROR_BUSY;
    }
    /* A nonzero return stops the work. calls is at least 1 here, so stop_at_call 0 matches no
       call. */
    return w->calls == (unsigned)w->stop_at_call;
}

/* Uses one session for a chain of failures. After a stop or a failed read it restores a short
   stream that refers to the window's initial fill, which comes out right only if the session
   really began afresh. */
static void check_progress_and_refusals(int profile, const char *p) {
    Bytes input = read_file(NULL, "in", "big", ".bin");
    Bytes packed = read_file(p, "first", "big", ".lz");
    /* The fill of the initial window, which a stream of it refers to. */
    const char *fill = profile == MARVEK_PROFILE_2K ? "ff" : "spaces";
    Bytes short_packed = read_file(p, "first", fill, ".lz");
    Bytes short_input = read_file(NULL, "in", fill, ".bin");
    marvek_session *session = marvek_session_new(profile);
    size_t capacity = marvek_compress_bound(input.size), size;
    unsigned char *out = malloc(capacity);
    Watch w;
    marvek_report report;
    int status;
    Reader reader;
    Writer writer = {NULL, 0, 0, 0};

    memset(&w, 0, sizeof w);
    w.session = session;
    w.ordered = 1;
    CHECK(marvek_session_set_progress(session, watch, &w) == MARVEK_OK, "%s: set_progress", p);
    status = marvek_session_compress(session, 0, input.data, input.size, out, capacity, &size, &report);
    CHECK(status == MARVEK_OK && same(out, size, packed), "%s: compress with progress", p);
    CHECK(w.busy_calls == 5, "%s: %d of 5 calls from the progress refused as busy", p, w.busy_calls);
    /* The last report must be complete, with done equal to total, and the big case must bring at
       least 16 reports. */
    CHECK(w.ordered && w.calls >= 16 && w.last_done == input.size && w.total == input.size,
          "%s: progress told %u times, last %lu of %lu", p, w.calls, (unsigned long)w.last_done,
          (unsigned long)w.total);

    /* A progress that stops: the run starts afresh, so the next file is
       the first of a run again. */
    memset(&w, 0, sizeof w);
    w.session = session;
    w.ordered = 1;
    w.stop_at_call = 3;
    status = marvek_session_compress(session, 0, input.data, input.size, out, capacity, &size, &report);
    /* A stopped call must also leave a report that counts no bytes, not those handled before the
       stop. */
    CHECK(status == MARVEK_ERROR_STOPPED && report.bytes_in == 0, "%s: a stopping progress gives %d", p, status);
    marvek_session_set_progress(session, NULL, NULL);
    /* No reset before this call, on purpose: the stop itself must have restored the initial
       window. Bytes of the big input left in it would make this stream restore to something else. */
    status = marvek_session_decompress(session, short_packed.data, short_packed.size, out, capacity, &size, NULL);
    CHECK(status == MARVEK_OK && same(out, size, short_input), "%s: after a stop, a fresh run", p);

    /* Refused before any work, the window left as it was. */
    memset(&reader, 0, sizeof reader);
    /* No read is expected at all. If one came it would fail, so the status would be wrong as well
       as the call count. */
    reader.fail_at_call = 1;
    /* The cast comes before the addition, so the sum is made in 64 bits and cannot overflow. */
    status = marvek_session_compress_stream(session, 0, (uint64_t)MARVEK_LARGEST_INPUT + 1, read_pieces, &reader,
                                            write_grow, &writer, &report);
    CHECK(status == MARVEK_ERROR_TOO_LARGE && reader.calls == 0 && writer.size == 0, "%s: 2 GiB streaming", p);
    /* The buffer is far shorter than the size given, so the call must refuse on the size alone,
       before touching the data. The test is left out where size_t has 32 bits. */
    if (sizeof(size_t) > 4) {
        status = marvek_compress(profile, input.data, (size_t)MARVEK_LARGEST_INPUT + 1, out, capacity, &size);
        CHECK(status == MARVEK_ERROR_TOO_LARGE, "%s: 2 GiB in memory gives %d", p, status);
    }
    status = marvek_session_compress(session, 2, input.data, input.size, out, capacity, &size, &report);
    CHECK(status == MARVEK_ERROR_ARGUMENT, "%s: an unknown flag", p);

    /* Callbacks that fail, an input shorter than its size. */
    marvek_session_reset(session);
    memset(&reader, 0, sizeof reader);
    reader.data = input.data;
    reader.size = input.size;
    /* The big case must be long enough to need 40 reads. The failure then comes in the middle of
       the work, after 39 pieces were handed over. */
    reader.fail_at_call = 40;
    status = marvek_session_compress_stream(session, 0, input.size, read_pieces, &reader, write_grow, &writer, NULL);
    CHECK(status == MARVEK_ERROR_READ, "%s: a failed read gives %d", p, status);
    status = marvek_session_decompress(session, short_packed.data, short_packed.size, out, capacity, &size, NULL);
    CHECK(status == MARVEK_OK && same(out, size, short_input), "%s: after a failed read, a fresh run", p);
    memset(&reader, 0, sizeof reader);
    reader.data = packed.data;
    reader.size = packed.size;
    writer.fail = 1;
    status = marvek_session_decompress_stream(session, read_pieces, &reader, write_grow, &writer, NULL);
    CHECK(status == MARVEK_ERROR_WRITE, "%s: a failed write gives %d", p, status);
    writer.fail = 0;
    /* Drops the bytes of the earlier calls but keeps the buffer and its capacity. */
    writer.size = 0;
    memset(&reader, 0, sizeof reader);
    reader.data = input.data;
    /* The reader runs out one byte before the size announced in the call. The report must count
       the bytes that really came. */
    reader.size = input.size - 1;
    status = marvek_session_compress_stream(session, 0, input.size, read_pieces, &reader, write_grow, &writer,
                                            &report);
    CHECK(status == MARVEK_ERROR_SIZE_CHANGED && report.bytes_in == input.size - 1,
          "%s: an input shorter than its size gives %d", p, status);

    /* The other program's stream: a hint in the report, none for its own. */
    {
        Bytes other = read_file(profile == MARVEK_PROFILE_2K ? "4k" : "2k", "first", "sample", ".lz");
        Bytes own = read_file(p, "first", "sample", ".lz");
        status = marvek_session_decompress(session, other.data, other.size, out, capacity, &size, &report);
        /* The status is only printed, not checked: what matters for a stream of the other profile
           is the hint. */
        CHECK(report.other_program_hint == 1, "%s: no hint for the other program's stream (status %d)", p, status);
        /* The other program's stream has changed the window, so without a reset the session's own
           stream would not start from the initial one. */
        marvek_session_reset(session);
        status = marvek_session_decompress(session, own.data, own.size, out, capacity, &size, &report);
        CHECK(status == MARVEK_OK && report.other_program_hint == 0, "%s: a hint for its own stream", p);
        free(other.data);
        free(own.data);
    }

    CHECK(marvek_session_free(session) == MARVEK_OK, "%s: free", p);
    free(writer.data);
    free(out);
    free(input.data);
    free(packed.data);
    free(short_packed.data);
    free(short_input.data);
}

/* Callers that do odd things, each with the one status it must get. */
static size_t read_past_capacity(void *context, void *buffer, size_t capacity) {
    (void)context;
    /* Fills just the room it was given and then claims one byte more, so the buffer itself is not
       overrun. The library must take the impossible count as a failed read. */
    memset(buffer, 0, capacity);
    return capacity + 1;
}

/* Shows that any nonzero value stops, not only the 1 that watch returns. */
static int stop_with_minus_one(void *context, uint64_t done, uint64_t total) {
    (void)context;
    (void)done;
    (void)total;
    return -1;
}

/* Shared by the odd callers. Each one sets up room for itself and leaves the reported size in
   size, which check_odd_callers looks at for two of them. */
typedef struct {
    int profile;
    Bytes input, packed, cut, cut_restored;
    unsigned char *room;
    size_t size;
} Odd;

static int odd_compress_in_place(Odd *o) {
    memcpy(o->room, o->input.data, o->input.size);
    return marvek_compress(o->profile, o->room, o->input.size, o->room, marvek_compress_bound(o->input.size),
                           &o->size);
}
/* Input and output share exactly one byte, the last of the input. Together with the next function
   this pins down the border: one shared byte is refused, none is accepted. */
static int odd_compress_into_its_tail(Odd *o) {
    memcpy(o->room, o->input.data, o->input.size);
    return marvek_compress(o->profile, o->room, o->input.size, o->room + o->input.size - 1,
                           marvek_compress_bound(o->input.size), &o->size);
}
/* The output begins at the first byte behind the input. The ranges touch without overlapping, so
   the call must succeed. */
static int odd_compress_right_after(Odd *o) {
    memcpy(o->room, o->input.data, o->input.size);
    return marvek_compress(o->profile, o->room, o->input.size, o->room + o->input.size,
                           marvek_compress_bound(o->input.size), &o->size);
}
static int odd_smallest_in_place(Odd *o) {
    memcpy(o->room, o->input.data, o->input.size);
    return marvek_compress_smallest(o->profile, o->room, o->input.size, o->room,
                                    marvek_compress_bound(o->input.size), &o->size);
}
/* The stream lies 100 bytes into room and the output starts at its front, so they overlap as long
   as the input is longer than 100 bytes. */
static int odd_decompress_in_place(Odd *o) {
    memcpy(o->room + 100, o->packed.data, o->packed.size);
    return marvek_decompress(o->profile, o->room + 100, o->packed.size, o->room, o->input.size, &o->size);
}
/* Needs cut_restored.size to be at least 1, which check_odd_callers checks first; from 0 the
   subtraction would wrap. */
static int odd_cut_stream_too_small(Odd *o) {
    return marvek_decompress(o->profile, o->cut.data, o->cut.size, o->room, o->cut_restored.size - 1, &o->size);
}
/* Makes a session for one call, so a failure leaves nothing behind for the next case. Without
   streaming it compresses in memory whatever `compress` says. */
static int odd_session_call(Odd *o, int streaming, int compress, marvek_progress_fn progress) {
    marvek_session *session = marvek_session_new(o->profile);
    Writer writer = {NULL, 0, 0, 0};
    int status;
    marvek_session_set_progress(session, progress, NULL);
    if (!streaming)
        status = marvek_session_compress(session, 0, o->input.data, o->input.size, o->room,
                                         marvek_compress_bound(o->input.size), &o->size, NULL);
    else if (compress)
        status = marvek_session_compress_stream(session, 0, o->input.size, read_past_capacity, NULL, write_grow,
                                                &writer, NULL);
    else
        status = marvek_session_decompress_stream(session, read_past_capacity, NULL, write_grow, &writer, NULL);
    free(writer.data);
    marvek_session_free(session);
    return status;
}
static int odd_compress_stream_reads_too_much(Odd *o) { return odd_session_call(o, 1, 1, NULL); }
static int odd_decompress_stream_reads_too_much(Odd *o) { return odd_session_call(o, 1, 0, NULL); }
static int odd_progress_minus_one(Odd *o) { return odd_session_call(o, 0, 1, stop_with_minus_one); }

static void check_odd_callers(int profile, const char *p) {
    static const struct {
        const char *what;
        int (*call)(Odd *);
        int status;
    } cases[] = {
        {"compress in place", odd_compress_in_place, MARVEK_ERROR_ARGUMENT},
        {"compress into the input's last byte on", odd_compress_into_its_tail, MARVEK_ERROR_ARGUMENT},
        {"compress right after the input", odd_compress_right_after, MARVEK_OK},
        {"smallest in place", odd_smallest_in_place, MARVEK_ERROR_ARGUMENT},
        {"decompress over its own input", odd_decompress_in_place, MARVEK_ERROR_ARGUMENT},
        {"a cut stream into a byte too little", odd_cut_stream_too_small, MARVEK_ERROR_DST_TOO_SMALL},
        {"compress_stream read past its capacity", odd_compress_stream_reads_too_much, MARVEK_ERROR_READ},
        {"decompress_stream read past its capacity", odd_decompress_stream_reads_too_much, MARVEK_ERROR_READ},
        {"a progress returning -1", odd_progress_minus_one, MARVEK_ERROR_STOPPED},
    };
    Odd o;
    size_t i;
    o.profile = profile;
    o.input = read_file(NULL, "in", "text", ".bin");
    o.packed = read_file(p, "first", "text", ".lz");
    o.cut = read_file(p, "cut", "text", ".lz");
    o.cut_restored.data = NULL;
    o.cut_restored.size = 0;
    /* The largest use is the input followed at once by a full bound, which fits in two bounds
       because a bound is never below its input. The 200 covers the stream placed 100 bytes in. */
    o.room = malloc(2 * marvek_compress_bound(o.input.size) + 200);
    {
        /* The size the cut stream restores to alone (a marvek2k stream
           that ends early). */
        size_t capacity = marvek_compress_bound(o.input.size);
        /* Measures the length first, since the case with a byte too little needs it. The size is
           set even though a cut 2K stream ends with the truncated status. The same stream must
           later report too little room instead, so that status comes before truncation. */
        int status = marvek_decompress(profile, o.cut.data, o.cut.size, o.room, capacity, &o.cut_restored.size);
        CHECK(status == (profile == MARVEK_PROFILE_2K ? MARVEK_ERROR_TRUNCATED : MARVEK_OK) &&
                  o.cut_restored.size > 0,
              "%s: the cut stream gives %d", p, status);
    }
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        int status;
        o.size = 12345;
        status = cases[i].call(&o);
        CHECK(status == cases[i].status, "%s %s: status %d, not %d", p, cases[i].what, status, cases[i].status);
        if (cases[i].call == odd_cut_stream_too_small)
            CHECK(o.size == o.cut_restored.size, "%s %s: needs %lu, not %lu", p, cases[i].what,
                  (unsigned long)o.cut_restored.size, (unsigned long)o.size);
        /* The one case that succeeds, so its bytes are compared too: they must equal the program's
           file, with the input right in front. */
        if (cases[i].call == odd_compress_right_after)
            CHECK(same(o.room + o.input.size, o.size, o.packed), "%s %s: the bytes", p, cases[i].what);
    }
    free(o.room);
    free(o.input.data);
    free(o.packed.data);
    free(o.cut.data);
}

static void check_arguments(void) {
    /* The order matters: each status must be the negative of its index, so MARVEK_ERROR_TRUNCATED
       is -1 and MARVEK_ERROR_INTERNAL, the thirteenth, is -12. A new status goes at the end. */
    static const int statuses[] = {MARVEK_OK,
                                   MARVEK_ERROR_TRUNCATED,
                                   MARVEK_ERROR_DST_TOO_SMALL,
                                   MARVEK_ERROR_TOO_LARGE,
                                   MARVEK_ERROR_BUSY,
                                   MARVEK_ERROR_ARGUMENT,
                                   MARVEK_ERROR_MEMORY,
                                   MARVEK_ERROR_READ,
                                   MARVEK_ERROR_WRITE,
                                   MARVEK_ERROR_STOPPED,
                                   MARVEK_ERROR_SIZE_CHANGED,
                                   MARVEK_ERROR_ENDLESS,
                                   MARVEK_ERROR_INTERNAL};
    const size_t count = sizeof statuses / sizeof statuses[0];
    size_t i, j, size;
    unsigned char out[64];
    marvek_report report;

    CHECK(MARVEK_OK == 0 && MARVEK_PROFILE_2K != MARVEK_PROFILE_4K, "the constants");
    CHECK(marvek_version_number() == MARVEK_VERSION_NUMBER, "the version number");
    CHECK(strcmp(marvek_version_string(), MARVEK_VERSION_STRING) == 0, "the version string");
    CHECK(strcmp(marvek_status_text(MARVEK_OK), "success") == 0, "the text of MARVEK_OK");
    for (i = 0; i < count; ++i) {
        CHECK(statuses[i] == -(int)i, "status %d in its place", statuses[i]);
        /* Compares each text with those before it, so every pair is compared once and no two
           statuses may share a text. */
        for (j = 0; j < i; ++j)
            CHECK(strcmp(marvek_status_text(statuses[i]), marvek_status_text(statuses[j])) != 0, "one text each");
    }
    CHECK(strcmp(marvek_status_text(-100), "unknown status") == 0 && strcmp(marvek_status_text(7), "unknown status") == 0,
          "an unknown status");
    /* The values fit the input size plus 4, plus one byte for each group of eight begun: 8 + 4 + 1
       = 13 and 9 + 4 + 2 = 15. The step from 8 to 9 checks that the groups are rounded up. */
    CHECK(marvek_compress_bound(0) == 4 && marvek_compress_bound(8) == 13 && marvek_compress_bound(9) == 15,
          "the bound");
    /* Never below its input; past the largest input 0, "too large". */
    CHECK(marvek_compress_bound(MARVEK_LARGEST_INPUT) > MARVEK_LARGEST_INPUT &&
              marvek_compress_bound((size_t)MARVEK_LARGEST_INPUT + 1) == 0 && marvek_compress_bound((size_t)-1) == 0,
          "the bound of a too large input: %lu", (unsigned long)marvek_compress_bound((size_t)-1));

    CHECK(marvek_compress(3, "x", 1, out, sizeof out, &size) == MARVEK_ERROR_ARGUMENT, "an unknown profile");
    CHECK(marvek_decompress(0, "x", 1, out, sizeof out, &size) == MARVEK_ERROR_ARGUMENT, "an unknown profile");
    CHECK(marvek_session_new(3) == NULL && marvek_session_profile(NULL) == 0, "a session of an unknown profile");
    CHECK(marvek_compress(MARVEK_PROFILE_2K, "x", 1, out, sizeof out, NULL) == MARVEK_ERROR_ARGUMENT, "no size");
    CHECK(marvek_compress(MARVEK_PROFILE_2K, NULL, 1, out, sizeof out, &size) == MARVEK_ERROR_ARGUMENT, "no input");
    CHECK(marvek_decompress(MARVEK_PROFILE_4K, "x", 1, NULL, 5, &size) == MARVEK_ERROR_ARGUMENT, "no output");
    /* NULL is accepted as input when the size is 0. The result is 4 bytes, exactly the bound for
       an empty input. */
    CHECK(marvek_compress(MARVEK_PROFILE_4K, NULL, 0, out, sizeof out, &size) == MARVEK_OK && size == 4,
          "an empty input without a pointer");
    CHECK(marvek_inspect(NULL, 1, NULL) == MARVEK_ERROR_ARGUMENT, "inspect without results");
    CHECK(marvek_scan("x", 1, 0, NULL, 0, NULL) == MARVEK_ERROR_ARGUMENT, "scan without a count");
    CHECK(marvek_scan("x", 1, 2, NULL, 0, &size) == MARVEK_ERROR_ARGUMENT, "scan with an unknown flag");
    /* Nothing to scan is a success with a count of 0, even with no room for results, since none is
       needed. */
    CHECK(marvek_scan(NULL, 0, 0, NULL, 0, &size) == MARVEK_OK && size == 0, "scan of nothing");
    CHECK(marvek_compress_smallest(3, "x", 1, out, sizeof out, &size) == MARVEK_ERROR_ARGUMENT,
          "smallest with an unknown profile");
    CHECK(marvek_session_compress(NULL, 0, "x", 1, out, sizeof out, &size, &report) == MARVEK_ERROR_ARGUMENT,
          "no session");
    /* Freeing NULL succeeds, like free itself, so cleanup code needs no test. Resetting NULL is an
       error. */
    CHECK(marvek_session_free(NULL) == MARVEK_OK && marvek_session_reset(NULL) == MARVEK_ERROR_ARGUMENT,
          "free and reset of no session");
    CHECK(marvek_report_text(NULL, NULL, (char *)out, sizeof out, &size) == MARVEK_ERROR_ARGUMENT,
          "the text of no report");
}

/* Ends with 2 for wrong usage, 1 for failed checks and 0 if all passed. The directory must be set
   before read_list, and the names read before the checks that walk them. */
int main(int argc, char **argv) {
    static const int profiles[] = {MARVEK_PROFILE_2K, MARVEK_PROFILE_4K};
    /* Runs parallel to profiles. The names are also the directories of the case files, so they
       cannot be changed here alone. */
    static const char *const profile_names[] = {"2k", "4k"};
    int i;
    if (argc != 2) {
        fprintf(stderr, "usage: client CASES_DIR\n");
        return 2;
    }
    cases_dir = argv[1];
    read_list();
    check_arguments();
    for (i = 0; i < 2; ++i) {
        check_one_shot(profiles[i], profile_names[i]);
        /* The same runs twice, first through memory and then through callbacks, against the same
           expected files, so both ways must give identical bytes and lines. */
        check_runs(profiles[i], profile_names[i], 0);
        check_runs(profiles[i], profile_names[i], 1);
        check_progress_and_refusals(profiles[i], profile_names[i]);
        check_odd_callers(profiles[i], profile_names[i]);
    }
    if (failures) {
        fprintf(stderr, "%d failures\n", failures);
        return 1;
    }
    printf("the C interface %s: %d cases, both profiles, all passed\n", marvek_version_string(), name_count);
    return 0;
}
