// Where the codec's bytes come from and go to.
//
// The codec names no files: it reads its input from a ByteSource and writes
// its output to a ByteSink, a block at a time.  The programs hand it open
// files; the library hands it memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace marvek {

class ByteSource {
public:
    // Reads up to `most` bytes into `into` and returns how many.  Fewer
    // than asked for means the input has ended (or failed); it is not asked
    // again after that.
    virtual std::size_t read(std::uint8_t* into, std::size_t most) = 0;
    // Whether the input ended by a failure rather than at its end.
    virtual bool failed() const = 0;

protected:
    ~ByteSource() = default;
};

class ByteSink {
public:
    virtual void write(const std::uint8_t* bytes, std::size_t count) = 0;
    // Whether a write has failed.
    virtual bool failed() const = 0;

protected:
    ~ByteSink() = default;
};

// A stream opened for binary reading.
class FileSource final : public ByteSource {
public:
    explicit FileSource(std::FILE* file) : file_(file) {}
    std::size_t read(std::uint8_t* into, std::size_t most) override { return std::fread(into, 1, most, file_); }
    bool failed() const override { return std::ferror(file_) != 0; }

private:
    std::FILE* file_;
};

// A stream opened for binary writing.
class FileSink final : public ByteSink {
public:
    explicit FileSink(std::FILE* file) : file_(file) {}
    void write(const std::uint8_t* bytes, std::size_t count) override { std::fwrite(bytes, 1, count, file_); }
    bool failed() const override { return std::ferror(file_) != 0; }

private:
    std::FILE* file_;
};

}  // namespace marvek
