// The programs' two conversions on open files, through the library: the
// input read and the output written as they are, and the program's console
// lines printed as the conversion reaches them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>

#include <marvek/marvek.hpp>

namespace marvek {

// What one conversion of a file did, and what went wrong with it.
struct FileConversion {
    Report report;
    bool read_error = false;        // reading the input failed (it ended early as a result)
    bool write_error = false;       // writing the output failed (reading stopped there)
    bool read_too_much = false;     // compressing: the input delivered 2 GiB, whatever its size said
    bool does_not_end = false;      // restoring: the stream produced 4 GiB, and restoring stopped there
    bool header_rewritten = false;  // compressing: the header was rewritten for the bytes read
};

// Compresses `input` (positioned at its start) into `output` (empty) as the
// next conversion of `run`, with the header made for `input_size`, and
// prints the header line, the progress lines and the statistics.  When the
// input delivers another count of bytes (a pipe, a file that changed), the
// header of an output that is an ordinary file is rewritten for them.
FileConversion encode_file(Session& run, std::FILE* input, std::FILE* output,
                           std::optional<std::uint64_t> input_size);

// Restores `input` into `output` as the next conversion of `run`, and prints
// the flag warning when the flag is clear, the header line and the
// statistics.  `input_size` is the compressed size, for the statistics;
// without one (a pipe), the bytes read are counted.
FileConversion decode_file(Session& run, std::FILE* input, std::FILE* output,
                           std::optional<std::uint64_t> input_size);

}  // namespace marvek
