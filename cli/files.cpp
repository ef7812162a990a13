/*
 * Runs a Session's streaming conversions over C stdio files: each open input and output is wrapped
 * as a Reader and a Writer, one Session call moves the bytes, and the report's lines go to stdout.
 * Read and write failures stay in the streams' error flags until the call ends, then are gathered
 * into a FileConversion. Neither file is closed or finally flushed here, so the caller must still
 * check that last flush.
 */
#include "files.hpp"

#include <span>

#include "platform.hpp"

namespace marvek {
namespace {

class FileReader final : public Reader {
public:
    explicit FileReader(std::FILE* file) : file_(file) {}
    // A short or zero count can mean end of file or an error; only failed() tells them apart.
    std::size_t read(std::uint8_t* into, std::size_t most) override { return std::fread(into, 1, most, file_); }
    bool failed() const { return std::ferror(file_) != 0; }

private:
    std::FILE* file_;
};

class FileWriter final : public Writer {
public:
    explicit FileWriter(std::FILE* file) : file_(file) {}
    // The count written is dropped because the stream's error flag stays set until failed() reads
    // it.
    void write(const std::uint8_t* bytes, std::size_t count) override { std::fwrite(bytes, 1, count, file_); }
    bool failed() const override { return std::ferror(file_) != 0; }

    // Only an ordinary file can go back to its start; a failed rewrite is
    // a write error like any other.
    bool rewrite_header(std::span<const std::uint8_t, 4> header) override {
        if (!regular_file_identity(file_)) return false;
        // Success leaves the position just after the 4 header bytes, so a later write would
        // overwrite the body.
        rewritten_ = std::fflush(file_) == 0 && std::fseek(file_, 0, SEEK_SET) == 0 &&
                     std::fwrite(header.data(), 1, header.size(), file_) == header.size();
        // Kept separately because a failed seek need not set the stream's error flag.
        if (!rewritten_) failed_rewrite_ = true;
        return rewritten_;
    }
    bool rewritten() const { return rewritten_; }
    bool failed_rewrite() const { return failed_rewrite_; }

private:
    std::FILE* file_;
    bool rewritten_ = false;
    bool failed_rewrite_ = false;
};

// The header line (after the flag warning) and the progress lines, printed
// when the program prints them.
class ConsoleLines final : public Observer {
public:
    void header(const Report& started) override { std::fputs(started.opening_text().c_str(), stdout); }
    void progress(std::uint64_t bytes_in) override { std::fputs(progress_text(bytes_in).c_str(), stdout); }
};

template <typename Convert>
FileConversion convert(std::FILE* input, std::FILE* output, Convert&& run) {
    FileReader reader(input);
    FileWriter writer(output);
    ConsoleLines console;
    FileConversion done;
    try {
        done.report = run(reader, writer, console);
    } catch (const InputTooLargeError& large) {
        // The exception carries the report, so the closing text and byte counts work as after a
        // normal return.
        done.report = large.report();
        done.read_too_much = true;
    } catch (const EndlessStreamError& endless) {
        done.report = endless.report();
        done.does_not_end = true;
    }
    std::fputs(done.report.closing_text().c_str(), stdout);
    done.read_error = reader.failed();
    done.write_error = writer.failed() || writer.failed_rewrite();
    done.header_rewritten = writer.rewritten();
    return done;
}

}  // namespace

FileConversion encode_file(Session& run, std::FILE* input, std::FILE* output,
                           std::optional<std::uint64_t> input_size) {
    return convert(input, output, [&](Reader& reader, Writer& writer, Observer& console) {
        // The observer lives in convert's frame, so its address is good only during this call.
        return run.compress(reader, writer, input_size, {.observer = &console});
    });
}

FileConversion decode_file(Session& run, std::FILE* input, std::FILE* output,
                           std::optional<std::uint64_t> input_size) {
    return convert(input, output, [&](Reader& reader, Writer& writer, Observer& console) {
        return run.decompress(reader, writer, input_size, {.strict = false, .observer = &console});
    });
}

}  // namespace marvek
