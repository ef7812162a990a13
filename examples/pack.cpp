// pack PROFILE [d]: compresses standard input to standard output with the
// format of marvek2k ("2k") or marvek4k ("4k"), or restores it with "d";
// the program's lines for the conversion go to standard error.  It streams:
// memory stays the same whatever the size of the input.
#include <marvek/marvek.hpp>

#include <cstdio>
#include <optional>

namespace {

class FileReader final : public marvek::Reader {
public:
    explicit FileReader(std::FILE* file) : file_(file) {}
    std::size_t read(std::uint8_t* into, std::size_t most) override { return std::fread(into, 1, most, file_); }

private:
    std::FILE* file_;
};

// Standard output; when it is a file, the header can be rewritten at the end
// for an input whose size was not known up front (a pipe).
class FileWriter final : public marvek::Writer {
public:
    explicit FileWriter(std::FILE* file) : file_(file) {}
    void write(const std::uint8_t* bytes, std::size_t count) override { std::fwrite(bytes, 1, count, file_); }
    bool failed() const override { return std::ferror(file_) != 0; }
    bool rewrite_header(std::span<const std::uint8_t, 4> header) override {
        if (std::fseek(file_, 0, SEEK_SET) != 0) return false;
        const bool written = std::fwrite(header.data(), 1, header.size(), file_) == header.size();
        return std::fseek(file_, 0, SEEK_END) == 0 && written;
    }

private:
    std::FILE* file_;
};

// The size of standard input when it is a file; none for a pipe.
std::optional<std::uint64_t> size_of(std::FILE* file) {
    if (std::fseek(file, 0, SEEK_END) != 0) return std::nullopt;
    const long size = std::ftell(file);
    if (size < 0 || std::fseek(file, 0, SEEK_SET) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(size);
}

}  // namespace

int main(int argc, char** argv) {
    const auto profile = argc > 1 ? marvek::profile_named(argv[1]) : std::nullopt;
    if (!profile) {
        std::fprintf(stderr, "usage: pack 2k|4k [d] < input > output\n");
        return 2;
    }
    FileReader input(stdin);
    FileWriter output(stdout);
    try {
        const bool restore = argc > 2 && argv[2][0] == 'd';
        const std::optional<std::uint64_t> size = size_of(stdin);
        const marvek::Report report = restore ? marvek::decompress(input, output, size, *profile)
                                              : marvek::compress(input, output, size, *profile);
        std::fputs(report.text().c_str(), stderr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pack: %s\n", e.what());
        return 1;
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdin) || output.failed()) {
        std::fprintf(stderr, "pack: read or write error\n");
        return 1;
    }
    return 0;
}
