// Times scan() in process on each file given, and counts what it found by
// kind: streams the encoder wrote, cut streams, and (with --any) streams
// that only restore cleanly.  bench/scan_bench.py makes the images and sets
// the times beside the programs'.
//
//   marvek_scan_bench [--any] FILE...
//
// One line a file: its size, the scan's time and rate, the counts.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "marvek/marvek.hpp"

int main(int argc, char** argv) {
    marvek::ScanOptions options;
    int first = 1;
    if (argc > 1 && std::strcmp(argv[1], "--any") == 0) {
        options.any = true;
        first = 2;
    }
    if (first >= argc) {
        std::fputs("usage: marvek_scan_bench [--any] FILE...\n", stderr);
        return 2;
    }
    std::printf("%-28s %12s %9s %9s %8s %6s %8s\n", "file", "bytes", "seconds", "MB/s", "encoder", "cut", "clean");
    for (int k = first; k < argc; ++k) {
        std::ifstream in(argv[k], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "%s: cannot be read\n", argv[k]);
            return 1;
        }
        const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto start = std::chrono::steady_clock::now();
        const std::vector<marvek::FoundStream> found = marvek::scan(data, options);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::size_t counts[3] = {};
        for (const marvek::FoundStream& f : found) ++counts[static_cast<int>(f.kind)];
        std::string name = argv[k];
        if (const auto slash = name.rfind('/'); slash != std::string::npos) name = name.substr(slash + 1);
        std::printf("%-28s %12zu %9.3f %9.1f %8zu %6zu %8zu\n", name.c_str(), data.size(), seconds,
                    static_cast<double>(data.size()) / seconds / 1e6, counts[0], counts[1], counts[2]);
    }
    return 0;
}
