#include "encoder.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "decoder.hpp"
#include "helper_thread.hpp"
#include "match_tree.hpp"
#include "storage.hpp"

namespace marvek {
namespace {

// Input is read and output written a block at a time through the streams;
// the byte-by-byte procedure sees the same bytes in the same order.
constexpr std::size_t input_block = std::size_t{1} << 16;
constexpr std::size_t output_block = std::size_t{1} << 16;
constexpr std::size_t largest_group = 17;  // a flag byte and eight pairs

struct EncoderBuffers {
    std::uint8_t input[input_block];
    std::uint8_t output[output_block + largest_group];
};
EncoderBuffers buffers;

class ByteSource {
public:
    explicit ByteSource(std::FILE* file) : file_(file) {}
    // The first `read` bytes are in the input buffer already, and reading
    // them ended the input.
    ByteSource(std::FILE* file, std::size_t read) : file_(file), end_(buffers.input + read), ended_(true) {}

    // The next input byte, or false at the end of the input (a read error
    // ends it too).
    bool next(std::uint8_t& c) {
        if (next_ == end_ && !refill()) return false;
        c = *next_++;
        return true;
    }

private:
    bool refill() {
        if (ended_) return false;
        const std::size_t got = std::fread(buffers.input, 1, input_block, file_);
        if (got < input_block) ended_ = true;
        next_ = buffers.input;
        end_ = buffers.input + got;
        return got > 0;
    }

    std::FILE* file_;
    const std::uint8_t* next_ = buffers.input;
    const std::uint8_t* end_ = buffers.input;
    bool ended_ = false;
};

class GroupSink {
public:
    explicit GroupSink(std::FILE* file) : file_(file) {}

    // The group being built: its flag byte comes first.
    std::uint8_t* group() { return buffers.output + used_; }

    void commit(std::size_t length) {
        used_ += length;
        if (used_ >= output_block) flush();
    }

    void flush() {
        if (used_ > 0) std::fwrite(buffers.output, 1, used_, file_);
        used_ = 0;
    }

private:
    std::FILE* file_;
    std::size_t used_ = 0;
};

// Puts tokens into groups of eight behind a flag byte (bit set: literal).
template <const CodecProfile& P>
class TokenWriter {
public:
    explicit TokenWriter(std::FILE* file) : sink_(file) { open_group(); }

    // The token for the position ahead, whose byte is `c` and whose longest
    // match (clipped to the `len` bytes left) is given; returns the number
    // of bytes it covers.
    std::int32_t token(std::int32_t match_length, std::int32_t match_position, std::int32_t r, std::int32_t len,
                       std::uint8_t c) {
        if (match_length > len) match_length = len;
        if (match_length <= 2) {
            group_[0] = static_cast<std::uint8_t>(group_[0] | mask_);
            group_[length_++] = c;
            match_length = 1;
        } else {
            const std::uint32_t offset = static_cast<std::uint32_t>(match_position - r) & (P.ring_size - 1);
            group_[length_++] = static_cast<std::uint8_t>(
                static_cast<std::uint32_t>(match_length - 3) << P.offset_high_bits | offset >> 8);
            group_[length_++] = static_cast<std::uint8_t>(offset);
        }
        mask_ = static_cast<std::uint8_t>(mask_ << 1);
        if (mask_ == 0) {
            sink_.commit(length_);
            bytes_out_ += length_;
            open_group();
        }
        return match_length;
    }

    // Writes out the last group; returns the bytes written behind the header.
    std::uint32_t finish() {
        if (length_ > 1) {
            sink_.commit(length_);
            bytes_out_ += length_;
        }
        sink_.flush();
        return bytes_out_;
    }

private:
    void open_group() {
        group_ = sink_.group();
        group_[0] = 0;
        mask_ = 1;
        length_ = 1;
    }

    GroupSink sink_;
    std::uint8_t* group_ = nullptr;
    std::uint8_t mask_ = 1;
    std::uint32_t length_ = 1;
    std::uint32_t bytes_out_ = 0;
};

// The progress line, as printf("%12ld\r") writes it: the count right-aligned
// in twelve columns, then a carriage return.  Written by hand because it
// comes every kilobyte, and formatting it through printf cost about 1 % of
// compressing.
void print_progress(std::uint32_t count) {
    char line[13];
    std::memset(line, ' ', 12);
    line[12] = '\r';
    std::size_t at = 12;
    do {
        line[--at] = static_cast<char>('0' + count % 10);
        count /= 10;
    } while (count != 0);
    std::fwrite(line, 1, sizeof line, stdout);
}

// The progress line: the bytes read so far, at most once per token and only
// when they passed the next kilobyte mark.
class Progress {
public:
    void after_token(std::uint32_t bytes_in) {
        if (bytes_in > mark_) {
            print_progress(bytes_in);
            mark_ += 1024;
        }
    }

private:
    std::uint32_t mark_ = 0;
};

// Byte c goes into position s (window position s where M = N): into the ring, its mirror behind the
// window, and the reversed copy the match trees read.
template <const CodecProfile& P, std::size_t M>
inline void write_window(TreeStorage<P, M>& st, std::int32_t s, std::uint8_t c) {
    constexpr std::int32_t ids = static_cast<std::int32_t>(M);
    constexpr std::int32_t F = static_cast<std::int32_t>(P.max_match);
    constexpr std::size_t R = TreeStorage<P, M>::reversed_bytes;
    st.ring[s] = c;
    st.reversed[R - static_cast<std::size_t>(s)] = c;  // for s = 0 into the padding
    if (s < F - 1) {
        st.ring[s + ids] = c;
        if (s + ids <= static_cast<std::int32_t>(R)) st.reversed[R - static_cast<std::size_t>(s + ids)] = c;
    }
}

// The reversed copy of the ring made equal to it, whatever an earlier
// conversion of the run left there; from then on every ring write goes to
// both.
template <const CodecProfile& P>
void copy_reversed(CodecStorage<P>& st) {
    constexpr std::size_t R = CodecStorage<P>::reversed_bytes;
    for (std::size_t x = 1; x <= R; ++x) st.reversed[R - x] = st.ring[x];
}

template <const CodecProfile& P>
void write_header(std::FILE* output, std::uint32_t input_size) {
    std::uint8_t header[4];
    make_size_header<P>(input_size, header);
    std::fwrite(header, 1, 4, output);
    std::printf("header write: %X\n", header_in_file_order(header));
}

void print_statistics(std::uint32_t bytes_in, std::uint32_t bytes_out) {
    std::printf("In : %lu bytes   Out: %lu bytes\n", static_cast<unsigned long>(bytes_in),
                static_cast<unsigned long>(bytes_out + 4));
    std::printf("Compression Ratio: %.2f%%\n\n", static_cast<double>(bytes_out + 4) / bytes_in * 100.0);
}

void note_errors(EncodeResult& result, std::FILE* input, std::FILE* output) {
    result.read_error = std::ferror(input) != 0;
    result.write_error = std::ferror(output) != 0;
}

// ------------------------------------------------------------ one thread

template <const CodecProfile& P>
EncodeResult encode_one_thread(std::FILE* input, std::FILE* output, ByteSource source) {
    constexpr std::int32_t N = static_cast<std::int32_t>(P.ring_size);
    constexpr std::int32_t F = static_cast<std::int32_t>(P.max_match);
    auto& st = codec_storage<P>;
    std::uint8_t* const ring = st.ring;
    EncodeResult result;

    tree_reset<P>(st);
    std::int32_t s = 0;
    std::int32_t r = static_cast<std::int32_t>(P.start_position);
    std::memset(ring, P.fill_byte, P.start_position);

    std::int32_t len = 0;
    for (std::uint8_t c; len < F && source.next(c); ++len) ring[r + len] = c;
    std::uint32_t bytes_in = static_cast<std::uint32_t>(len);
    result.bytes_read = bytes_in;
    if (len == 0) {
        note_errors(result, input, output);
        return result;
    }
    copy_reversed<P>(st);

    for (std::int32_t i = 1; i <= F; ++i) tree_insert<P>(st, r - i);
    tree_insert<P>(st, r);

    TokenWriter<P> writer(output);
    Progress progress;
    do {
        const std::int32_t last = writer.token(st.match_length, st.match_position, r, len, ring[r]);
        std::int32_t i = 0;
        for (std::uint8_t c; i < last && source.next(c); ++i) {
            tree_remove<P>(st, s);
            write_window<P>(st, s, c);
            s = (s + 1) & (N - 1);
            r = (r + 1) & (N - 1);
            tree_insert<P>(st, r);
        }
        bytes_in += static_cast<std::uint32_t>(i);
        result.bytes_read += static_cast<std::uint32_t>(i);
        progress.after_token(bytes_in);
        for (; i < last; ++i) {
            tree_remove<P>(st, s);
            s = (s + 1) & (N - 1);
            r = (r + 1) & (N - 1);
            if (--len != 0) tree_insert<P>(st, r);
        }
    } while (len > 0);

    print_statistics(bytes_in, writer.finish());
    note_errors(result, input, output);
    return result;
}

// ----------------------------------------------------------- two threads
//
// Each byte of input is one step: the oldest position leaves its tree, the
// byte enters the window, and the next position goes into its tree; at the
// end of the input come as many steps without a byte as there were bytes
// ahead.  Which steps there are does not depend on the tokens, and what an
// insertion finds depends only on its own tree: trees of different first
// bytes never share a node.  So the trees are shared out between two
// workers, the calling thread and the helper, each with its own copy of the
// window, and the steps are run a chunk at a time; each worker runs only
// the removals and insertions in its own trees, in order, and keeps what
// each insertion found.  The tokens are then read off those results exactly
// as the one-thread loop makes them.
//
// A worker numbers positions modulo M = worker_ids rather than N, so that a
// whole chunk of input can be written into its ring before the chunk's
// steps run without overwriting a position still in the window; it lists
// its removals and insertions and runs them.  While the helper runs chunk
// K, the calling thread makes the tokens of chunk K - 1, reads chunk K + 1
// and then runs its own part of chunk K; the buffers alternate between even
// and odd chunks.  Between chunks the first bytes are shared out again when
// the workers' loads drift apart, and the trees that change hands are moved.
// The part the calling thread takes follows whichever thread had to wait.

constexpr std::size_t worker_ids = std::size_t{1} << 15;
constexpr std::size_t chunk_steps = std::size_t{1} << 14;
// Inputs from this size on are worth the second thread.
constexpr std::uint32_t two_thread_threshold = std::uint32_t{1} << 19;

template <const CodecProfile& P>
using WorkerStorage = TreeStorage<P, worker_ids>;

template <const CodecProfile& P>
struct Chunk {
    static constexpr std::size_t N = P.ring_size;
    static constexpr std::size_t F = P.max_match;
    static_assert(worker_ids >= N + chunk_steps + 2 * F, "a chunk written ahead must miss the window");

    // bytes[x] is the byte of position base + x, where base is the position
    // the chunk's first step removes: the window, then the chunk's input.
    std::uint8_t bytes[N + chunk_steps + F];
    std::uint64_t base;
    std::uint32_t byte_steps;  // steps with a byte
    std::uint32_t tail_steps;  // steps after the end of the input (F, in the last chunk)
    // The worker that holds the tree of each first byte, during this chunk.
    std::uint8_t owner[256];
    struct PerWorker {
        // The worker's removals and insertions, in order: step << 1 | inserts.
        alignas(64) std::uint32_t events[2 * (chunk_steps + F)];
        std::uint32_t event_count;
        // For each step the worker inserted at, the match it found.
        alignas(64) std::uint8_t length[chunk_steps + F];
        alignas(64) std::uint16_t position[chunk_steps + F];
    } per_worker[2];
};

template <const CodecProfile& P>
struct SplitState {
    Chunk<P> chunks[2];  // even and odd chunks
    WorkerStorage<P> workers[2];
};
template <const CodecProfile& P>
SplitState<P> split_state;

template <const CodecProfile& P>
inline std::int32_t worker_id(std::uint64_t position) {
    return static_cast<std::int32_t>(position & (worker_ids - 1));
}

// Writes n bytes into a worker's window as positions first, first + 1, ...
template <const CodecProfile& P>
void write_positions(WorkerStorage<P>& st, std::uint64_t first, const std::uint8_t* bytes, std::size_t n) {
    constexpr std::size_t M = worker_ids;
    constexpr std::size_t F = P.max_match;
    constexpr std::size_t R = WorkerStorage<P>::reversed_bytes;
    while (n > 0) {
        const std::size_t at = static_cast<std::size_t>(worker_id<P>(first));
        const std::size_t run = std::min(n, M - at);
        std::memcpy(st.ring + at, bytes, run);
        std::uint8_t* const back = st.reversed + R - at;  // reversed[R - x] = ring[x]
        for (std::size_t i = 0; i < run; ++i) *(back - i) = bytes[i];
        for (std::size_t x = at; x < F - 1 && x < at + run; ++x)
            write_window<P>(st, static_cast<std::int32_t>(x), bytes[x - at]);  // and the mirror
        first += run;
        bytes += run;
        n -= run;
    }
}

// Lists worker me's removals and insertions in the chunk, in order.
template <const CodecProfile& P>
void list_events(Chunk<P>& chunk, const std::uint8_t me) {
    constexpr std::size_t N = P.ring_size;
    constexpr std::size_t F = P.max_match;
    const std::uint32_t steps = chunk.byte_steps + chunk.tail_steps;
    // At the end of the input the last step inserts nothing.
    const std::uint32_t inserting = chunk.tail_steps > 0 ? steps - 1 : steps;
    std::uint8_t owner[256];
    std::memcpy(owner, chunk.owner, sizeof owner);
    const std::uint8_t* const bytes = chunk.bytes;
    std::uint32_t* const events = chunk.per_worker[me].events;
    std::uint32_t n = 0;
    for (std::uint32_t k = 0; k < steps; ++k) {
        // Step k removes position base + k, whose first byte is bytes[k],
        // and inserts position base + N - F + 1 + k.
        events[n] = k << 1;
        n += owner[bytes[k]] == me;
        events[n] = k << 1 | 1;
        n += (owner[bytes[N - F + 1 + k]] == me) & (k < inserting);
    }
    chunk.per_worker[me].event_count = n;
}

// What the helper is handed: a Chunk<P> and its worker number.
struct Job {
    void* chunk;
    std::uint8_t id;
};

// Worker me's part of a chunk: the chunk's bytes into its window, then its
// removals and insertions.
template <const CodecProfile& P>
void run_job(Chunk<P>& chunk, const std::uint8_t me) {
    constexpr std::size_t N = P.ring_size;
    constexpr std::size_t F = P.max_match;
    WorkerStorage<P>& st = split_state<P>.workers[me];
    auto& mine = chunk.per_worker[me];
    const std::uint64_t base = chunk.base;
    list_events<P>(chunk, me);
    write_positions<P>(st, base + N, chunk.bytes + N, chunk.byte_steps);
    // Past the end of the input the window still holds what was there N
    // positions before.
    if (chunk.tail_steps > 0)
        write_positions<P>(st, base + N + chunk.byte_steps, chunk.bytes + chunk.byte_steps, F - 1);
    const std::uint32_t* const events = mine.events;
    const std::uint32_t n = mine.event_count;
    for (std::uint32_t e = 0; e < n; ++e) {
        const std::uint32_t k = events[e] >> 1;
        if (events[e] & 1) {
            tree_insert<P>(st, worker_id<P>(base + N - F + 1 + k));
            mine.length[k] = static_cast<std::uint8_t>(st.match_length);
            mine.position[k] = static_cast<std::uint16_t>(st.match_position);
        } else {
            tree_remove<P>(st, worker_id<P>(base + k));
        }
    }
}

template <const CodecProfile& P>
void run_helper_job(void* job) {
    const Job& j = *static_cast<const Job*>(job);
    run_job<P>(*static_cast<Chunk<P>*>(j.chunk), j.id);
}

// How the first bytes are shared out: `share` is the part of the positions
// the calling thread takes, which also makes the tokens.
class Balance {
public:
    // Shares out the first bytes of `data` (owner as it was on entry): kept
    // while the loads stay close, else the most frequent first, each to the
    // side further below its part.
    void share_out(std::uint8_t (&owner)[256], const std::uint8_t* data, std::size_t n) {
        std::uint32_t count[256] = {};
        for (std::size_t i = 0; i < n; ++i) ++count[data[i]];
        double load[2] = {0, 0};
        for (int c = 0; c < 256; ++c) load[owner[c]] += count[c];
        const double total = load[0] + load[1];
        if (total == 0) return;
        if (std::abs(load[0] / total - share_) < 0.04) return;
        std::uint8_t order[256];
        for (int c = 0; c < 256; ++c) order[c] = static_cast<std::uint8_t>(c);
        std::sort(order, order + 256, [&](std::uint8_t a, std::uint8_t b) { return count[a] > count[b]; });
        load[0] = load[1] = 0;
        for (const std::uint8_t c : order) {
            const std::uint8_t side = load[0] * (1 - share_) > load[1] * share_ ? 1 : 0;
            owner[c] = side;
            load[side] += count[c];
        }
    }

    // After each chunk: the part moves towards the thread that waited.
    void calling_thread_waited(bool waited) {
        share_ += waited ? 0.01 : -0.01;
        share_ = std::clamp(share_, 0.2, 0.6);
    }

private:
    double share_ = 0.45;
};

// Moves every tree whose worker changes from `from` to `to` into the other
// storage: its root and its nodes, which are the positions first to last
// (the window) that are in a tree of that first byte.
template <const CodecProfile& P>
void move_trees(const std::uint8_t (&from)[256], const std::uint8_t (&to)[256], std::uint64_t first,
                std::uint64_t last) {
    if (std::memcmp(from, to, 256) == 0) return;
    constexpr std::int32_t M = static_cast<std::int32_t>(worker_ids);
    constexpr std::uint16_t none = static_cast<std::uint16_t>(NO_NODE<P, worker_ids>);
    WorkerStorage<P>(&stores)[2] = split_state<P>.workers;
    for (int c = 0; c < 256; ++c) {
        if (from[c] == to[c]) continue;
        WorkerStorage<P>& a = stores[from[c]];
        WorkerStorage<P>& b = stores[to[c]];
        b.child[M + 1 + c][1] = a.child[M + 1 + c][1];
        a.child[M + 1 + c][1] = none;
    }
    for (std::uint64_t position = first; position <= last; ++position) {
        const std::int32_t p = worker_id<P>(position);
        const std::int32_t q = M - 1 - p;
        for (std::uint8_t w = 0; w < 2; ++w) {
            WorkerStorage<P>& a = stores[w];
            if (a.parent[q] == none || to[a.ring[p]] == w) continue;
            WorkerStorage<P>& b = stores[1 - w];
            b.child[q][0] = a.child[q][0];
            b.child[q][1] = a.child[q][1];
            b.parent[q] = a.parent[q];
            a.parent[q] = none;
        }
    }
}

// Reads the input for the chunks: first what was read already into the
// input buffer, then from the stream.
class ChunkReader {
public:
    ChunkReader(std::FILE* file, const std::uint8_t* read, std::size_t count)
        : file_(file), pending_(read), pending_count_(count) {}

    // Up to n bytes into `to`; fewer only at the end of the input.
    std::size_t read(std::uint8_t* to, std::size_t n) {
        const std::size_t first = std::min(n, pending_count_);
        std::memcpy(to, pending_, first);
        pending_ += first;
        pending_count_ -= first;
        if (first == n || ended_) return first;
        const std::size_t got = std::fread(to + first, 1, n - first, file_);
        if (got < n - first) ended_ = true;
        return first + got;
    }

private:
    std::FILE* file_;
    const std::uint8_t* pending_;
    std::size_t pending_count_;
    bool ended_ = false;
};

// Makes the tokens whose results are in `chunk` (and, for the first one,
// the first position's result).
template <const CodecProfile& P>
class SplitTokens {
public:
    static constexpr std::size_t N = P.ring_size;
    static constexpr std::size_t F = P.max_match;
    static constexpr std::size_t start = P.start_position;

    SplitTokens(std::FILE* output, std::int32_t first_length, std::int32_t first_position)
        : writer_(output), first_length_(first_length), first_position_(first_position) {}

    // Tokens go by result index: result 0 is the first position's, result i
    // the insertion of step i - 1, which is position start + i.  `ended`:
    // the chunk is the last.
    void make(const Chunk<P>& chunk, bool ended) {
        const std::uint64_t steps_read = chunk.base + chunk.byte_steps;
        // The bytes read after `index` results' worth of positions, if known.
        const auto bytes_in_at = [&](std::uint64_t index, std::uint32_t& bytes_in) {
            if (!ended && index > steps_read) return false;
            bytes_in = static_cast<std::uint32_t>(F + std::min(index, steps_read));
            return true;
        };
        std::uint32_t bytes_in = 0;
        if (progress_due_ && bytes_in_at(next_, bytes_in)) {
            progress_.after_token(bytes_in);
            progress_due_ = false;
        }
        const std::uint64_t limit = ended ? steps_read + F : steps_read + 1;
        while (!progress_due_ && next_ < limit) {
            const std::uint8_t c = chunk.bytes[start + next_ - chunk.base];
            std::int32_t length = first_length_, position = first_position_;
            if (next_ > 0) {
                const auto& found = chunk.per_worker[chunk.owner[c]];
                const auto k = static_cast<std::size_t>(next_ - 1 - chunk.base);
                length = found.length[k];
                position = found.position[k];
            }
            const std::uint64_t past = next_ > steps_read ? next_ - steps_read : 0;
            const auto len = static_cast<std::int32_t>(F - past);
            const auto r = static_cast<std::int32_t>((start + next_) & (N - 1));
            next_ += static_cast<std::uint64_t>(writer_.token(length, position, r, len, c));
            if (bytes_in_at(next_, bytes_in))
                progress_.after_token(bytes_in);
            else
                progress_due_ = true;
        }
    }

    std::uint32_t finish() { return writer_.finish(); }

private:
    TokenWriter<P> writer_;
    Progress progress_;
    std::int32_t first_length_, first_position_;
    std::uint64_t next_ = 0;      // the result index of the next token
    bool progress_due_ = false;   // the last token's progress line waits for more input
};

template <const CodecProfile& P>
EncodeResult encode_two_threads(std::FILE* input, std::FILE* output) {
    constexpr std::size_t N = P.ring_size;
    constexpr std::size_t F = P.max_match;
    constexpr std::size_t start = P.start_position;
    // Inputs that end within the first block are done on one thread: the
    // split below relies on every window position having been rewritten
    // before the input ends.
    const std::size_t first_read = std::fread(buffers.input, 1, input_block, input);
    if (first_read < input_block) return encode_one_thread<P>(input, output, ByteSource(input, first_read));

    CodecStorage<P>& st = codec_storage<P>;
    SplitState<P>& ss = split_state<P>;
    WorkerStorage<P>(&workers)[2] = ss.workers;
    EncodeResult result;
    ChunkReader reader(input, buffers.input, first_read);
    Balance balance;

    // The window before the first step, as the one-thread loop has it.
    std::memset(st.ring, P.fill_byte, start);
    reader.read(st.ring + start, F);
    Chunk<P>* chunk = &ss.chunks[0];
    std::memcpy(chunk->bytes, st.ring, N);
    chunk->base = 0;
    chunk->byte_steps = static_cast<std::uint32_t>(reader.read(chunk->bytes + N, chunk_steps));
    bool ended = chunk->byte_steps < chunk_steps;
    chunk->tail_steps = ended ? static_cast<std::uint32_t>(F) : 0;
    for (WorkerStorage<P>& w : workers) {
        tree_reset<P>(w);
        write_positions<P>(w, 0, chunk->bytes, N);
    }
    std::memset(chunk->owner, 0, sizeof chunk->owner);
    balance.share_out(chunk->owner, chunk->bytes + N - F + 1, chunk->byte_steps);
    for (std::size_t i = 1; i <= F; ++i)
        tree_insert<P>(workers[chunk->owner[chunk->bytes[start - i]]], static_cast<std::int32_t>(start - i));
    WorkerStorage<P>& first = workers[chunk->owner[chunk->bytes[start]]];
    tree_insert<P>(first, static_cast<std::int32_t>(start));
    SplitTokens<P> tokens(output, first.match_length, first.match_position);

    const Chunk<P>* previous = nullptr;
    for (;;) {
        Job helper_job{chunk, 1};
        helper_thread_run(run_helper_job<P>, &helper_job);
        // While the helper works: the previous chunk's tokens (its buffers
        // are the next chunk's), the next chunk's input and lists, then this
        // thread's part.
        Chunk<P>* following = nullptr;
        if (previous != nullptr) tokens.make(*previous, false);
        if (!ended) {
            following = &ss.chunks[chunk == &ss.chunks[0] ? 1 : 0];
            std::memcpy(following->bytes, chunk->bytes + chunk->byte_steps, N);
            following->base = chunk->base + chunk->byte_steps;
            following->byte_steps = static_cast<std::uint32_t>(reader.read(following->bytes + N, chunk_steps));
            ended = following->byte_steps < chunk_steps;
            following->tail_steps = ended ? static_cast<std::uint32_t>(F) : 0;
            std::memcpy(following->owner, chunk->owner, sizeof chunk->owner);
            balance.share_out(following->owner, following->bytes + N - F + 1, following->byte_steps);
        }
        run_job<P>(*chunk, 0);
        balance.calling_thread_waited(helper_thread_wait());
        if (following == nullptr) {
            tokens.make(*chunk, true);
            break;
        }
        move_trees<P>(chunk->owner, following->owner, following->base, following->base + N - F);
        previous = chunk;
        chunk = following;
    }

    // The window left behind, as the one-thread loop leaves it.
    const std::uint64_t end = chunk->base + N + chunk->byte_steps;
    for (std::uint64_t position = end - N; position < end; ++position)
        st.ring[position & (N - 1)] = chunk->bytes[position - chunk->base];
    std::memcpy(st.ring + N, st.ring, F - 1);
    const std::uint64_t total = end - N + F;
    result.bytes_read = total;
    print_statistics(static_cast<std::uint32_t>(total), tokens.finish());
    note_errors(result, input, output);
    return result;
}

}  // namespace

template <const CodecProfile& P>
EncodeResult encode_file(std::FILE* input, std::FILE* output, std::uint32_t input_size, EncodeThreads threads) {
    write_header<P>(output, input_size);
    const bool two = threads == EncodeThreads::two ||
                     (threads == EncodeThreads::automatic && input_size >= two_thread_threshold);
    if (two && helper_thread_ready()) return encode_two_threads<P>(input, output);
    return encode_one_thread<P>(input, output, ByteSource(input));
}

template EncodeResult encode_file<profile_2k>(std::FILE*, std::FILE*, std::uint32_t, EncodeThreads);
template EncodeResult encode_file<profile_4k>(std::FILE*, std::FILE*, std::uint32_t, EncodeThreads);

}  // namespace marvek
