// In-process benchmark of the codec on memory buffers, through the library:
// for each input file and each profile, the fastest of N compressions and
// of N restorations, in MB/s (10^6 bytes of uncompressed data per second)
// and, where the processor's counters can be read, in cycles per byte.
// Start-up, file reading and writing are left out; bench/run_bench.py times
// the whole programs instead.  Built with liblz4 (liblz4-dev), each file is
// also packed once by LZ4_compress_default and restored by
// LZ4_decompress_safe, by turns with the codec's restorations, each
// decoder restoring its own format: the anchor for restoring in process.
//
//   marvek_bench [-n RUNS] [--smallest] [--tsv] FILE...
//   python3 bench/write_mix.py DIR && marvek_bench DIR/*
//
// With --tsv the first table comes as tab-separated lines for scripts
// (bench/kinds.py): file, program, bytes, compressed bytes, and the fastest
// compress, restore and liblz4 restore in seconds (0 without liblz4); and
// with --smallest, lines of "smallest", file, program, greedy and smallest
// bytes, greedy and smallest seconds.
//
// With --smallest, a second table sets the smallest parse against the
// programs' (greedy) one for each input: the sizes, the fastest of N
// compressions of each, and how many times as long the smallest takes.
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "marvek/marvek.hpp"

#ifndef MARVEK_BENCH_LZ4
#define MARVEK_BENCH_LZ4 0
#endif
#if MARVEK_BENCH_LZ4
#include <lz4.h>
#endif

namespace {

// User-space cycles of this thread, where the system lets us count them.
class CycleCounter {
public:
    CycleCounter() {
        perf_event_attr attr{};
        attr.type = PERF_TYPE_HARDWARE;
        attr.size = sizeof attr;
        attr.config = PERF_COUNT_HW_CPU_CYCLES;
        attr.disabled = 1;
        attr.exclude_kernel = 1;
        attr.exclude_hv = 1;
        fd_ = static_cast<int>(::syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
    }
    ~CycleCounter() {
        if (fd_ >= 0) ::close(fd_);
    }
    CycleCounter(const CycleCounter&) = delete;
    CycleCounter& operator=(const CycleCounter&) = delete;

    bool works() const { return fd_ >= 0; }
    void start() {
        if (fd_ < 0) return;
        ::ioctl(fd_, PERF_EVENT_IOC_RESET, 0);
        ::ioctl(fd_, PERF_EVENT_IOC_ENABLE, 0);
    }
    std::uint64_t stop() {
        if (fd_ < 0) return 0;
        ::ioctl(fd_, PERF_EVENT_IOC_DISABLE, 0);
        std::uint64_t count = 0;
        if (::read(fd_, &count, sizeof count) != sizeof count) return 0;
        return count;
    }

private:
    int fd_ = -1;
};

struct Best {
    double seconds = 1e300;
    std::uint64_t cycles = ~std::uint64_t{0};
};

template <typename Work>
Best fastest(int runs, CycleCounter& counter, Work work) {
    Best best;
    for (int k = 0; k < runs; ++k) {
        const auto begin = std::chrono::steady_clock::now();
        counter.start();
        work();
        const std::uint64_t cycles = counter.stop();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        if (seconds < best.seconds) best.seconds = seconds;
        if (cycles < best.cycles) best.cycles = cycles;
    }
    return best;
}

std::string cycles_per_byte(const CycleCounter& counter, const Best& best, std::size_t bytes) {
    if (!counter.works() || bytes == 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(best.cycles) / static_cast<double>(bytes));
    return text;
}

std::string base_name(const std::string& name) {
    const std::size_t slash = name.find_last_of('/');
    return name.substr(slash == std::string::npos ? 0 : slash + 1);
}

// The second table of --smallest.  The two parses of one input are timed
// by turns, so that a change in the machine's load meets both alike.
int smallest_against_greedy(int runs, const std::vector<std::string>& files, bool tsv) {
    if (!tsv) {
        std::printf("\nSmallest parse against greedy, fastest of %d runs each, by turns\n\n", runs);
        std::printf(
            "| input | program | greedy bytes | smallest bytes | smaller by | greedy s | smallest s | time ratio |\n");
        std::printf("|---|---|---:|---:|---:|---:|---:|---:|\n");
    }
    CycleCounter unused;
    for (const std::string& name : files) {
        std::ifstream in(name, std::ios::binary);
        const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), {});
        for (marvek::Profile profile : {marvek::Profile::profile_2k, marvek::Profile::profile_4k}) {
            std::vector<std::uint8_t> greedy, small;
            Best greedy_time, small_time;
            for (int k = 0; k < runs; ++k) {
                const Best g = fastest(1, unused, [&] { greedy = marvek::compress(data, profile); });
                const Best s = fastest(1, unused, [&] { small = marvek::compress(data, profile, {.smallest = true}); });
                greedy_time.seconds = std::min(greedy_time.seconds, g.seconds);
                small_time.seconds = std::min(small_time.seconds, s.seconds);
            }
            if (marvek::decompress(small, profile) != data) {
                std::fprintf(stderr, "marvek_bench: %s does not come back from the smallest parse of %s\n",
                             name.c_str(), marvek::program_name(profile));
                return 1;
            }
            if (tsv) {
                std::printf("smallest\t%s\t%s\t%zu\t%zu\t%.9f\t%.9f\n", name.c_str(), marvek::program_name(profile),
                            greedy.size(), small.size(), greedy_time.seconds, small_time.seconds);
                continue;
            }
            std::printf("| %s | %s | %zu | %zu | %.2f %% | %.3f | %.3f | %.2f |\n", base_name(name).c_str(),
                        marvek::program_name(profile), greedy.size(), small.size(),
                        greedy.empty() ? 0.0
                                       : 100.0 * (static_cast<double>(greedy.size()) - static_cast<double>(small.size())) /
                                             static_cast<double>(greedy.size()),
                        greedy_time.seconds, small_time.seconds, small_time.seconds / greedy_time.seconds);
        }
    }
    return 0;
}

// The anchor's packing of a file, or nothing without liblz4.
struct Anchor {
    std::vector<char> packed;
    bool present = false;
};

Anchor anchor_for(const std::vector<std::uint8_t>& data) {
    Anchor anchor;
#if MARVEK_BENCH_LZ4
    anchor.packed.resize(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(data.size()))));
    const int size = LZ4_compress_default(reinterpret_cast<const char*>(data.data()), anchor.packed.data(),
                                          static_cast<int>(data.size()), static_cast<int>(anchor.packed.size()));
    anchor.packed.resize(static_cast<std::size_t>(size));
    anchor.present = size > 0 || data.empty();
#else
    (void)data;
#endif
    return anchor;
}

// One restoration by the anchor into `into`, which holds the original size;
// false where the bytes do not come back.
bool anchor_restore(const Anchor& anchor, std::vector<char>& into) {
#if MARVEK_BENCH_LZ4
    return LZ4_decompress_safe(anchor.packed.data(), into.data(), static_cast<int>(anchor.packed.size()),
                               static_cast<int>(into.size())) == static_cast<int>(into.size());
#else
    (void)anchor;
    (void)into;
    return false;
#endif
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    bool smallest = false;
    bool tsv = false;
    std::vector<std::string> files;
    for (int k = 1; k < argc; ++k) {
        if (std::strcmp(argv[k], "-n") == 0 && k + 1 < argc)
            runs = std::atoi(argv[++k]);
        else if (std::strcmp(argv[k], "--smallest") == 0)
            smallest = true;
        else if (std::strcmp(argv[k], "--tsv") == 0)
            tsv = true;
        else
            files.emplace_back(argv[k]);
    }
    if (files.empty() || runs < 1) {
        std::fprintf(stderr, "usage: marvek_bench [-n RUNS] [--smallest] [--tsv] FILE...\n");
        return 2;
    }
    CycleCounter counter;
    if (!tsv) {
        std::printf("In-process, fastest of %d runs; MB/s of uncompressed bytes%s; restore against liblz4's "
                    "LZ4_decompress_safe restoring its own format, by turns%s\n\n",
                    runs, counter.works() ? "; cycles per uncompressed byte" : " (cycle counters not readable here)",
                    MARVEK_BENCH_LZ4 ? "" : " (not built with liblz4: no anchor)");
        std::printf("| input | MB | program | ratio | compress MB/s | c/B | restore MB/s | c/B | lz4 MB/s | vs lz4 |\n");
        std::printf("|---|---:|---|---:|---:|---:|---:|---:|---:|---:|\n");
    }
    for (const std::string& name : files) {
        std::ifstream in(name, std::ios::binary);
        const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), {});
        if (!in.eof() && in.fail()) {
            std::fprintf(stderr, "marvek_bench: cannot read %s\n", name.c_str());
            return 1;
        }
        const Anchor anchor = anchor_for(data);
        std::vector<char> anchor_out(data.size());
        for (marvek::Profile profile : {marvek::Profile::profile_2k, marvek::Profile::profile_4k}) {
            std::vector<std::uint8_t> packed, restored;
            const Best packing = fastest(runs, counter, [&] { packed = marvek::compress(data, profile); });
            Best restoring, anchoring;
            for (int k = 0; k < runs; ++k) {
                const Best ours = fastest(1, counter, [&] { restored = marvek::decompress(packed, profile); });
                restoring.seconds = std::min(restoring.seconds, ours.seconds);
                restoring.cycles = std::min(restoring.cycles, ours.cycles);
                if (!anchor.present) continue;
                bool same = false;
                anchoring.seconds = std::min(
                    anchoring.seconds, fastest(1, counter, [&] { same = anchor_restore(anchor, anchor_out); }).seconds);
                if (!same || std::memcmp(anchor_out.data(), data.data(), data.size()) != 0) {
                    std::fprintf(stderr, "marvek_bench: %s does not come back from liblz4\n", name.c_str());
                    return 1;
                }
            }
            if (restored != data) {
                std::fprintf(stderr, "marvek_bench: %s does not come back from %s\n", name.c_str(),
                             marvek::program_name(profile));
                return 1;
            }
            const double anchor_seconds = anchor.present ? anchoring.seconds : 0.0;
            if (tsv) {
                std::printf("%s\t%s\t%zu\t%zu\t%.9f\t%.9f\t%.9f\n", name.c_str(), marvek::program_name(profile),
                            data.size(), packed.size(), packing.seconds, restoring.seconds, anchor_seconds);
                continue;
            }
            const double mb = static_cast<double>(data.size()) / 1e6;
            char anchor_mbs[32] = "-", against[32] = "-";
            if (anchor.present) {
                std::snprintf(anchor_mbs, sizeof anchor_mbs, "%.1f", mb / anchor_seconds);
                std::snprintf(against, sizeof against, "%.2f", restoring.seconds / anchor_seconds);
            }
            std::printf("| %s | %.2f | %s | %.1f %% | %.1f | %s | %.1f | %s | %s | %s |\n", base_name(name).c_str(), mb,
                        marvek::program_name(profile),
                        data.empty() ? 0.0 : 100.0 * static_cast<double>(packed.size()) / static_cast<double>(data.size()),
                        mb / packing.seconds, cycles_per_byte(counter, packing, data.size()).c_str(),
                        mb / restoring.seconds, cycles_per_byte(counter, restoring, data.size()).c_str(), anchor_mbs,
                        against);
        }
    }
    if (smallest) return smallest_against_greedy(runs, files, tsv);
    return 0;
}
