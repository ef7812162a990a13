// Where the codec's bytes come from and go to.
//
// The codec names no files: it reads its input from a ByteSource and writes
// its output to a ByteSink, a block at a time.  The library hands it the
// caller's reader and writer (open files for the programs) or memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace marvek {

class ByteSource {
public:
    // Reads up to `most` bytes into `into` and returns how many.  Fewer
    // than asked for means the input has ended (or failed); it is not asked
    // again after that.
    virtual std::size_t read(std::uint8_t* into, std::size_t most) = 0;
    // Whether the input ended by a failure rather than at its end.
    virtual bool failed() const = 0;

    // A source whose bytes all lie in memory may lend them instead of
    // copying them: where in_memory(), view(most) reads as read(into,
    // most) would, but returns where the bytes lie.  Each view starts
    // where the one before it ended, and all stay valid and unchanged
    // until the conversion returns.  The decoder reads them in place and
    // never past the last byte lent.
    virtual bool in_memory() const { return false; }
    virtual std::span<const std::uint8_t> view(std::size_t most) {
        (void)most;
        return {};
    }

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

}  // namespace marvek
