// pack PROFILE [d]: compresses standard input to standard output with the
// format of marvek2k ("2k") or marvek4k ("4k"), or restores it with "d";
// the program's lines for the conversion go to standard error.
#include <marvek/marvek.hpp>

#include <cstdio>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
    const auto profile = argc > 1 ? marvek::profile_named(argv[1]) : std::nullopt;
    if (!profile) {
        std::fprintf(stderr, "usage: pack 2k|4k [d] < input > output\n");
        return 2;
    }
    std::vector<std::uint8_t> input;
    for (int c; (c = std::getchar()) != EOF;) input.push_back(static_cast<std::uint8_t>(c));
    try {
        marvek::Session session(*profile);
        const bool restore = argc > 2 && argv[2][0] == 'd';
        const marvek::Conversion done = restore ? session.decompress(input) : session.compress(input);
        std::fwrite(done.bytes.data(), 1, done.bytes.size(), stdout);
        std::fputs(done.report.text().c_str(), stderr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pack: %s\n", e.what());
        return 1;
    }
    return 0;
}
