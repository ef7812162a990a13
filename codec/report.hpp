// What a conversion tells: the numbers it hands back, and the moments it
// tells an observer of.
//
// The codec makes no text.  It tells an observer when the header is known
// and, while compressing, how far it has read; the programs' lines for
// those numbers are made in the library (marvek/texts.hpp).
#pragma once

#include <cstdint>

#include "profile.hpp"

namespace marvek {

struct EncodeResult {
    std::uint32_t header = 0;         // the header bytes in file order, first byte most significant
    std::uint64_t bytes_read = 0;     // input bytes consumed; reading stops at 2^31
    std::uint64_t bytes_written = 0;  // compressed bytes written, header included
    bool read_error = false;          // reading the input failed (it ended early as a result)
    bool write_error = false;         // writing the output failed
};

// Every file the format holds restores to fewer bytes than this (its
// counters are 32-bit); the decoder stops a stream that produces as many,
// so that an endless input (a device, a link to one) ends.
inline constexpr std::uint64_t most_produced = std::uint64_t{1} << 32;

struct DecodeResult {
    std::uint32_t header = 0;       // the header bytes in file order, first byte most significant
    bool flag_clear = false;        // the header's compressed flag was clear
    std::uint32_t input_size = 0;   // the compressed size handed in, for the statistics
    std::uint64_t produced = 0;     // bytes the tokens produced, written or not
    std::uint32_t output_cap = 0;   // the size the header announces (after the flag flip)
    bool size_is_exact = false;     // the header carries the whole size (flagged form, flag set)
    bool read_error = false;        // reading the input failed (it ended early as a result)
    bool write_error = false;       // writing the output failed
    bool does_not_end = false;      // restoring stopped at most_produced bytes: no file of the format

    // The stream ended before it produced the size its header announces.
    bool ended_early() const { return size_is_exact && produced < output_cap; }
};

// Told what a conversion does while it runs.
class ConversionObserver {
public:
    // The header is written (compressing) or read (restoring).
    virtual void header(const EncodeResult&) {}
    virtual void header(const DecodeResult&) {}
    // Compressing: `bytes_in` input bytes have been read, about every 1024.
    virtual void progress(std::uint32_t bytes_in) { (void)bytes_in; }

protected:
    ~ConversionObserver() = default;
};

}  // namespace marvek
