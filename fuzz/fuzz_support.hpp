// Helpers shared by the fuzz targets: silent console, files on memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

// For the checks' own functions: their branches tell the fuzzer nothing
// about the codec, and tracing every comparison in them would cost most of
// each run on long inputs.  The sanitizers still cover them.
#define MARVEK_FUZZ_UNTRACED __attribute__((no_sanitize("coverage")))

namespace marvek_fuzz {

// The codec prints its lines to standard output; a fuzzer run would spend
// most of its time there.
inline void silence_stdout() {
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
}

// A read-only stream over `size` bytes (fmemopen refuses a size of 0).
inline std::FILE* open_bytes(const std::uint8_t* data, std::size_t size) {
    static const char empty = 0;
    std::FILE* f = size == 0 ? ::fmemopen(const_cast<char*>(&empty), 1, "rb")
                             : ::fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    if (!f) std::abort();
    if (size == 0) std::fgetc(f);  // leave it at end of file
    return f;
}

// A write-only stream that collects what is written into a growing buffer.
class Sink {
public:
    Sink() {
        stream_ = open_memstream(&buffer_, &length_);
        if (!stream_) std::abort();
    }
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;
    ~Sink() {
        if (stream_) std::fclose(stream_);
        std::free(buffer_);
    }
    std::FILE* stream() { return stream_; }
    // Closes the stream and hands out everything written to it.
    MARVEK_FUZZ_UNTRACED std::vector<std::uint8_t> take() {
        std::fclose(stream_);
        stream_ = nullptr;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(buffer_);
        return std::vector<std::uint8_t>(bytes, bytes + length_);
    }

private:
    char* buffer_ = nullptr;
    std::size_t length_ = 0;
    std::FILE* stream_ = nullptr;
};

}  // namespace marvek_fuzz
