// Times scan() in process on each file given, and counts what it found by
// kind: streams the encoder wrote, cut streams, and (with --any) streams
// that only restore cleanly.  bench/scan_bench.py makes the images and sets
// the times beside the programs'.
//
//   marvek_scan_bench [--any] [--rounds N] FILE...
//
// One line a file: its size; the scan's processor time (the fastest of N
// rounds) and rate; the counts; the most heap the scan held at once (the
// image itself is read before and not counted); and the processor time of
// restoring every stream found twice, fastest of N, with the library's
// streaming decompress into a sink that keeps nothing, one Session for
// all, so that only the decoding is timed.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "marvek/marvek.hpp"

namespace {

// Heap in use, and the most of it since the last reset.
std::atomic<std::size_t> heap_now{0};
std::atomic<std::size_t> heap_peak{0};
constexpr std::size_t header_room = alignof(std::max_align_t);

void* counted_allocation(std::size_t size) {
    auto* block = static_cast<unsigned char*>(std::malloc(size + header_room));
    if (!block) throw std::bad_alloc();
    std::memcpy(block, &size, sizeof size);
    const std::size_t now = heap_now.fetch_add(size) + size;
    std::size_t peak = heap_peak.load();
    while (now > peak && !heap_peak.compare_exchange_weak(peak, now)) {
    }
    return block + header_room;
}

void counted_release(void* pointer) {
    if (!pointer) return;
    auto* block = static_cast<unsigned char*>(pointer) - header_room;
    std::size_t size = 0;
    std::memcpy(&size, block, sizeof size);
    heap_now.fetch_sub(size);
    std::free(block);
}

double processor_seconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

class SpanReader final : public marvek::Reader {
public:
    explicit SpanReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::size_t read(std::uint8_t* into, std::size_t most) override {
        const std::size_t n = std::min(most, bytes_.size());
        std::memcpy(into, bytes_.data(), n);
        bytes_ = bytes_.subspan(n);
        return n;
    }

private:
    std::span<const std::uint8_t> bytes_;
};

class Discard final : public marvek::Writer {
public:
    void write(const std::uint8_t*, std::size_t) override {}
};

}  // namespace

// Every allocation of the process goes through the counter (the sized and
// aligned forms fall back on these).
void* operator new(std::size_t size) { return counted_allocation(size); }
void* operator new[](std::size_t size) { return counted_allocation(size); }
void operator delete(void* pointer) noexcept { counted_release(pointer); }
void operator delete[](void* pointer) noexcept { counted_release(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { counted_release(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { counted_release(pointer); }

int main(int argc, char** argv) {
    marvek::ScanOptions options;
    int rounds = 3;
    int first = 1;
    for (; first < argc && argv[first][0] == '-'; ++first) {
        if (std::strcmp(argv[first], "--any") == 0) {
            options.any = true;
        } else if (std::strcmp(argv[first], "--rounds") == 0 && first + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++first]));
        } else {
            break;
        }
    }
    if (first >= argc) {
        std::fputs("usage: marvek_scan_bench [--any] [--rounds N] FILE...\n", stderr);
        return 2;
    }
    std::printf("%-24s %12s %9s %9s %8s %6s %8s %11s %13s\n", "file", "bytes", "seconds", "MB/s", "encoder", "cut",
                "clean", "heap_bytes", "restore_twice");
    for (int k = first; k < argc; ++k) {
        std::ifstream in(argv[k], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "%s: cannot be read\n", argv[k]);
            return 1;
        }
        const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<marvek::FoundStream> found;
        double fastest = 1e300;
        std::size_t heap = 0;
        for (int round = 0; round < rounds; ++round) {
            found.clear();
            found.shrink_to_fit();
            heap_peak.store(heap_now.load());
            const std::size_t before = heap_now.load();
            const double start = processor_seconds();
            found = marvek::scan(data, options);
            fastest = std::min(fastest, processor_seconds() - start);
            heap = heap_peak.load() - before;
        }
        std::size_t counts[3] = {};
        for (const marvek::FoundStream& f : found) ++counts[static_cast<int>(f.kind)];
        // Restoring what was found, twice, one Session a profile.
        double restore = 1e300;
        marvek::Session sessions[2] = {marvek::Session(marvek::Profile::profile_2k),
                                       marvek::Session(marvek::Profile::profile_4k)};
        for (int round = 0; round < rounds; ++round) {
            const double start = processor_seconds();
            for (int twice = 0; twice < 2; ++twice) {
                for (const marvek::FoundStream& f : found) {
                    SpanReader reader({data.data() + f.offset, static_cast<std::size_t>(f.length)});
                    Discard sink;
                    sessions[f.profile == marvek::Profile::profile_4k].decompress(reader, sink, f.length, {.strict = false});
                }
            }
            restore = std::min(restore, processor_seconds() - start);
        }
        std::string name = argv[k];
        if (const auto slash = name.rfind('/'); slash != std::string::npos) name = name.substr(slash + 1);
        std::printf("%-24s %12zu %9.3f %9.1f %8zu %6zu %8zu %11zu %13.3f\n", name.c_str(), data.size(), fastest,
                    static_cast<double>(data.size()) / fastest / 1e6, counts[0], counts[1], counts[2], heap, restore);
    }
    return 0;
}
