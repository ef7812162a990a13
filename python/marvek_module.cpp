// The extension module marvek._marvek: the library's calls over Python
// buffers.  The package marvek (marvek/__init__.py) re-exports what is
// public here and defines TruncatedError.
//
// Every call takes its input as a buffer (bytes, bytearray, memoryview,
// mmap, array, ...) and checks its other arguments first, then releases the
// GIL for the conversion while it keeps the buffer exported, so that the
// exporter can neither free nor resize the memory meanwhile.  The library
// refuses an input of 2 GiB or more from its length, before any work.  The progress
// callback takes the GIL back for each call.  The result is copied into a
// new bytes object once the GIL is held again.
//
// Every call also stops for a signal: on the main thread the progress takes
// the GIL after each block and lets Python handle what arrived, so that
// Ctrl-C raises KeyboardInterrupt within a block, not at the end.
//
// Docstrings start with a line "name(arguments)" and a line "--", from which
// Python takes the signature that help() and inspect show.

#include <Python.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pythread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include <marvek/marvek.hpp>
#include <marvek/naming.hpp>
#include <marvek/texts.hpp>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace py = pybind11;

namespace {

// A buffer exported by a Python object for as long as this lives.  Made and
// destroyed with the GIL held.
class HeldBuffer {
public:
    explicit HeldBuffer(py::handle object) {
        // A str is no buffer: this raises TypeError ("a bytes-like object is
        // required, not 'str'").  A buffer that is not contiguous raises
        // BufferError, as it does for zlib.
        if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_SIMPLE) != 0) throw py::error_already_set();
    }
    ~HeldBuffer() { PyBuffer_Release(&view_); }
    HeldBuffer(const HeldBuffer&) = delete;
    HeldBuffer& operator=(const HeldBuffer&) = delete;

    std::span<const std::uint8_t> bytes() const {
        return {static_cast<const std::uint8_t*>(view_.buf), static_cast<std::size_t>(view_.len)};
    }

private:
    Py_buffer view_{};
};

marvek::Profile profile_from(py::handle name) {
    if (!PyUnicode_Check(name.ptr()))
        throw py::type_error("profile must be '2k' or '4k', not " +
                             std::string(Py_TYPE(name.ptr())->tp_name));
    Py_ssize_t size = 0;
    // Text that is no valid UTF-8 (a lone surrogate) is no profile either.
    if (const char* text = PyUnicode_AsUTF8AndSize(name.ptr(), &size)) {
        if (const auto profile = marvek::profile_named({text, static_cast<std::size_t>(size)})) return *profile;
    } else {
        PyErr_Clear();
    }
    throw py::value_error("unknown profile " + py::repr(name).cast<std::string>() + ": choose '2k' or '4k'");
}

// A flag argument (strict, smallest): True or False; None means its
// default.  Anything else is a TypeError, so that a typo such as
// strict=1 or smallest="no" is not taken for a choice.
bool flag_from(const char* name, py::handle flag, bool default_value) {
    if (flag.is_none()) return default_value;
    if (!PyBool_Check(flag.ptr()))
        throw py::type_error(std::string(name) + " must be True, False or None, not " +
                             std::string(Py_TYPE(flag.ptr())->tp_name));
    return flag.ptr() == Py_True;
}

bool strict_from(py::handle strict) { return flag_from("strict", strict, true); }
bool smallest_from(py::handle smallest) { return flag_from("smallest", smallest, false); }

// Text the library made from bytes that may not be UTF-8 (a file name with
// surrogate escapes, as os.listdir gives it): decoded as such a name was
// encoded, so that it is always readable and gives the same bytes back.
py::str text_of(const std::string& text) {
    PyObject* decoded = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape");
    if (!decoded) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(decoded);
}

// Whether the call runs on the main thread, where Python handles signals.
bool on_main_thread() {
    // Kept for the life of the process: never released, so nothing touches
    // it after the interpreter has ended.
    static const py::handle main_thread = py::module_::import("threading").attr("main_thread")().release();
    return py::int_(main_thread.attr("ident")).cast<unsigned long>() == PyThread_get_thread_ident();
}

// The library's progress callback for a Python callable (or none for None).
// It holds the callable by a plain pointer, valid while the call that made it
// runs, so that copying it needs no GIL.  A Python exception it raises
// travels through the codec as py::error_already_set and is raised again
// when the call returns.
//
// On the main thread it first lets Python run its signal handlers: a
// KeyboardInterrupt they raise stops the call as an exception of the
// callback does.  Elsewhere, without a callable, there is nothing to call.
marvek::Progress progress_from(py::handle callback) {
    if (!callback.is_none() && !PyCallable_Check(callback.ptr()))
        throw py::type_error("progress must be a callable or None, not " +
                             std::string(Py_TYPE(callback.ptr())->tp_name));
    const bool signals = on_main_thread();
    if (callback.is_none() && !signals) return {};
    return [callable = callback.is_none() ? nullptr : callback.ptr(), signals](std::uint64_t done,
                                                                                std::uint64_t total) {
        py::gil_scoped_acquire gil;
        if (signals && PyErr_CheckSignals() != 0) throw py::error_already_set();
        if (callable) py::handle{callable}(done, total);
    };
}

// A memory view of `size` bytes at `at` for one call of a Python function,
// released after it so that nothing kept from the call can reach the
// codec's buffer later.
class LentView {
public:
    LentView(const std::uint8_t* at, std::size_t size, int flags)
        : view_(py::reinterpret_steal<py::object>(PyMemoryView_FromMemory(
              const_cast<char*>(reinterpret_cast<const char*>(at)), static_cast<Py_ssize_t>(size), flags))) {
        if (!view_) throw py::error_already_set();
    }
    ~LentView() {
        if (!PyObject_CallMethod(view_.ptr(), "release", nullptr)) PyErr_Clear();
    }
    LentView(const LentView&) = delete;
    LentView& operator=(const LentView&) = delete;
    const py::object& view() const { return view_; }

private:
    py::object view_;
};

// The library's Reader for a Python readinto(memoryview) -> count.
class PyReader final : public marvek::Reader {
public:
    explicit PyReader(py::handle readinto) : callable_(readinto.ptr()) {
        if (!PyCallable_Check(callable_)) throw py::type_error("readinto must be a callable");
    }
    std::size_t read(std::uint8_t* into, std::size_t most) override {
        py::gil_scoped_acquire gil;
        const LentView lent(into, most, PyBUF_WRITE);
        const py::object got = py::handle{callable_}(lent.view());
        if (got.is_none()) {
            PyErr_SetString(PyExc_BlockingIOError, "the input has no bytes ready (it does not block)");
            throw py::error_already_set();
        }
        const auto count = got.cast<long long>();
        if (count < 0 || static_cast<unsigned long long>(count) > most)
            throw py::value_error("readinto returned " + std::to_string(count) + " for room of " +
                                  std::to_string(most));
        return static_cast<std::size_t>(count);
    }

private:
    PyObject* callable_;
};

// The library's Writer for a Python write(memoryview), which must take
// every byte (or raise), and rewrite(header) -> bool, or None for an
// output that cannot go back.
class PyWriter final : public marvek::Writer {
public:
    PyWriter(py::handle write, py::handle rewrite) : write_(write.ptr()), rewrite_(rewrite.ptr()) {
        if (!PyCallable_Check(write_)) throw py::type_error("write must be a callable");
        if (!rewrite.is_none() && !PyCallable_Check(rewrite_)) throw py::type_error("rewrite must be a callable");
    }
    void write(const std::uint8_t* bytes, std::size_t count) override {
        py::gil_scoped_acquire gil;
        const LentView lent(bytes, count, PyBUF_READ);
        py::handle{write_}(lent.view());
    }
    bool rewrite_header(std::span<const std::uint8_t, 4> header) override {
        py::gil_scoped_acquire gil;
        if (rewrite_ == Py_None) return false;
        return py::handle{rewrite_}(py::bytes(reinterpret_cast<const char*>(header.data()), header.size()))
            .cast<bool>();
    }

private:
    PyObject* write_;
    PyObject* rewrite_;
};

// A report as marvek.Report: the program's lines, with the fields they are
// made of.
py::object report_of(const marvek::Report& report, const std::string& text) {
    const py::object report_type = py::module_::import("marvek").attr("Report");
    return report_type(text_of(text), marvek::profile_name(report.profile),
                       report.direction == marvek::Direction::compress ? "compress" : "decompress", report.header,
                       report.bytes_in, report.bytes_out, report.flag_clear, report.ended_early, report.produced,
                       report.expected, report.other_program_hint, marvek::parse_name(report.parse));
}

py::bytes bytes_of(const std::vector<std::uint8_t>& data) {
    return {reinterpret_cast<const char*>(data.data()), data.size()};
}

// Raises marvek.TruncatedError for a strict decompress that ended early.
[[noreturn]] void raise_truncated(const marvek::TruncatedError& stream) {
    const py::object error_type = py::module_::import("marvek").attr("TruncatedError");
    const py::object error =
        error_type(stream.what(), bytes_of(stream.partial().bytes), stream.produced(), stream.expected());
    PyErr_SetObject(error_type.ptr(), error.ptr());
    throw py::error_already_set();
}

py::bytes compress(py::handle data, py::handle profile_name, py::handle progress, py::handle smallest) {
    const marvek::Profile profile = profile_from(profile_name);
    const HeldBuffer input(data);
    const marvek::CompressOptions options{.progress = progress_from(progress), .smallest = smallest_from(smallest)};
    std::vector<std::uint8_t> result;
    {
        py::gil_scoped_release unlocked;
        result = marvek::compress(input.bytes(), profile, options);
    }
    return bytes_of(result);
}

py::bytes decompress(py::handle data, py::handle profile_name, py::handle strict, py::handle progress) {
    const marvek::Profile profile = profile_from(profile_name);
    const HeldBuffer input(data);
    const marvek::DecompressOptions options{strict_from(strict), progress_from(progress)};
    std::vector<std::uint8_t> result;
    try {
        py::gil_scoped_release unlocked;
        result = marvek::decompress(input.bytes(), profile, options);
    } catch (const marvek::TruncatedError& stream) {
        raise_truncated(stream);
    }
    return bytes_of(result);
}

// What a file holds under each profile, as marvek.Inspection objects keyed
// by profile name.  On the main thread Ctrl-C stops it as it stops the
// conversions, through the progress.
py::dict inspect(py::handle data, py::handle progress) {
    const HeldBuffer input(data);
    const marvek::InspectOptions options{.progress = progress_from(progress)};
    std::optional<marvek::Inspection> found;
    {
        py::gil_scoped_release unlocked;
        found = marvek::inspect(input.bytes(), options);
    }
    const py::object inspection_type = py::module_::import("marvek").attr("Inspection");
    py::dict result;
    for (const marvek::ProfileInspection* p : {&found->profile_2k, &found->profile_4k})
        result[marvek::profile_name(p->profile)] = inspection_type(
            p->verdict, marvek::profile_name(p->profile), p->has_header, p->header, p->size, p->flag_set,
            p->shape_fits, p->other_program_hint, p->ends_on_token_boundary, p->reads_unwritten, p->produced,
            p->size_matches, p->restores_cleanly, p->compared, p->written_by_encoder,
            p->compared ? py::int_(p->encoder_bytes) : py::object(py::none()));
    return result;
}

// The streams inside `data`, as (offset, length, profile, size, restored,
// kind, verdict) tuples, which marvek.scan() makes its Streams of.
py::list scan(py::handle data, bool any) {
    const HeldBuffer input(data);
    std::vector<marvek::FoundStream> found;
    {
        py::gil_scoped_release unlocked;
        found = marvek::scan(input.bytes(), {.any = any});
    }
    static constexpr const char* kinds[] = {"encoder", "cut", "clean"};
    py::list result;
    for (const marvek::FoundStream& f : found)
        result.append(py::make_tuple(f.offset, f.length, marvek::profile_name(f.profile), f.size, f.restored,
                                     kinds[static_cast<int>(f.kind)], f.verdict));
    return result;
}

// The drag-and-drop rule for a path, as bytes: ("compress" or
// "decompress", the companion), ("refused", None) when its marker is
// misplaced, or (None, None) when it holds no marker.
py::tuple dropped(const py::bytes& path) {
    const std::string name = path;
    if (!marvek::has_marker(name)) return py::make_tuple(py::none(), py::none());
    const marvek::DroppedPath found = marvek::classify_dropped_path(name);
    if (found.kind == marvek::DropKind::encode) return py::make_tuple("compress", py::bytes(found.companion));
    if (found.kind == marvek::DropKind::decode) return py::make_tuple("decompress", py::bytes(found.companion));
    return py::make_tuple("refused", py::none());
}

// The streaming calls of the command line: a conversion from readinto to
// write, as the first file of a run; returns the report.
//
// compress: `size` is the input's size when known (a file's), else None;
// the header is then rewritten at the end through `rewrite`, when given.
py::object compress_stream(py::handle profile_name, py::handle readinto, py::handle write, py::handle rewrite,
                           std::optional<std::uint64_t> size) {
    const marvek::Profile profile = profile_from(profile_name);
    PyReader reader(readinto);
    PyWriter writer(write, rewrite);
    const marvek::CompressOptions options{.progress = progress_from(py::none())};
    std::optional<marvek::Report> report;
    {
        py::gil_scoped_release unlocked;
        report = marvek::compress(reader, writer, size, profile, options);
    }
    return report_of(*report, report->text());
}

py::object decompress_stream(py::handle profile_name, py::handle readinto, py::handle write) {
    const marvek::Profile profile = profile_from(profile_name);
    PyReader reader(readinto);
    PyWriter writer(write, py::none());
    const marvek::DecompressOptions options{.strict = false, .progress = progress_from(py::none())};
    std::optional<marvek::Report> report;
    {
        py::gil_scoped_release unlocked;
        report = marvek::decompress(reader, writer, std::nullopt, profile, options);
    }
    return report_of(*report, report->text());
}

// The folders' conversions: from one file descriptor into another, the GIL
// released for the whole conversion, so that conversions on other threads
// run at the same time.  A _Watch counts the bytes read, for the progress
// line, and stops the conversion at its next block once stop() is called
// (from any thread).
class Watch {
public:
    void stop() { stopped_.store(true, std::memory_order_relaxed); }
    bool stopped() const { return stopped_.load(std::memory_order_relaxed); }
    void count(std::size_t bytes) { read_.fetch_add(bytes, std::memory_order_relaxed); }
    void uncount(std::uint64_t bytes) { read_.fetch_sub(bytes, std::memory_order_relaxed); }
    std::uint64_t bytes_read() const { return read_.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> stopped_{false};
    std::atomic<std::uint64_t> read_{0};
};

// What ends a conversion between descriptors, told once the GIL is held
// again: a stop, or a read or write that failed with errno `error`.
struct Stopped {};
struct DescriptorFailure {
    const char* what;  // "read" or "write"
    int error;
};

// read(2) and write(2) of at most 1 GiB, where Windows calls them _read and
// _write.
long long read_some(int descriptor, void* into, std::size_t most) {
    const auto count = static_cast<unsigned>(std::min<std::size_t>(most, 1u << 30));
#ifdef _WIN32
    return _read(descriptor, into, count);
#else
    return ::read(descriptor, into, count);
#endif
}

long long write_some(int descriptor, const void* bytes, std::size_t most) {
    const auto count = static_cast<unsigned>(std::min<std::size_t>(most, 1u << 30));
#ifdef _WIN32
    return _write(descriptor, bytes, count);
#else
    return ::write(descriptor, bytes, count);
#endif
}

class DescriptorReader final : public marvek::Reader {
public:
    DescriptorReader(int descriptor, Watch& watch) : descriptor_(descriptor), watch_(watch) {}
    std::size_t read(std::uint8_t* into, std::size_t most) override {
        if (watch_.stopped()) throw Stopped{};
        for (;;) {
            const long long got = read_some(descriptor_, into, most);
            if (got >= 0) {
                watch_.count(static_cast<std::size_t>(got));
                read_ += static_cast<std::uint64_t>(got);
                return static_cast<std::size_t>(got);
            }
            if (errno != EINTR) throw DescriptorFailure{"read", errno};
        }
    }
    std::uint64_t bytes_read() const { return read_; }

private:
    int descriptor_;
    Watch& watch_;
    std::uint64_t read_ = 0;
};

// `start`: where the output began in its file, for the header rewritten at
// the end; none for an output that cannot go back.
class DescriptorWriter final : public marvek::Writer {
public:
    DescriptorWriter(int descriptor, std::optional<std::int64_t> start) : descriptor_(descriptor), start_(start) {}
    void write(const std::uint8_t* bytes, std::size_t count) override {
        while (count > 0) {
            const long long put = write_some(descriptor_, bytes, count);
            if (put < 0) {
                if (errno == EINTR) continue;
                throw DescriptorFailure{"write", errno};
            }
            bytes += put;
            count -= static_cast<std::size_t>(put);
        }
    }
    bool rewrite_header(std::span<const std::uint8_t, 4> header) override {
        if (!start_) return false;
#ifdef _WIN32
        const bool written =
            _lseeki64(descriptor_, *start_, SEEK_SET) == *start_ && write_some(descriptor_, header.data(), 4) == 4;
#else
        const bool written = ::pwrite(descriptor_, header.data(), 4, *start_) == 4;
#endif
        if (!written) throw DescriptorFailure{"write", errno};
        return true;
    }

private:
    int descriptor_;
    std::optional<std::int64_t> start_;
};

// Runs `convert` with the GIL released; a stop raises marvek._Stopped and
// a failed read or write OSError(errno, reason, "read" or "write").
template <class Convert>
py::object between_descriptors(Convert convert) {
    std::optional<marvek::Report> report;
    std::optional<DescriptorFailure> failure;
    bool stopped = false;
    {
        py::gil_scoped_release unlocked;
        try {
            report = convert();
        } catch (const Stopped&) {
            stopped = true;
        } catch (const DescriptorFailure& failed) {
            failure = failed;
        }
    }
    if (stopped) {
        PyErr_SetNone(py::module_::import("marvek._marvek").attr("_Stopped").ptr());
        throw py::error_already_set();
    }
    if (failure) {
        const py::object error = py::module_::import("builtins").attr("OSError")(
            failure->error, std::strerror(failure->error), failure->what);
        PyErr_SetObject(PyExc_OSError, error.ptr());
        throw py::error_already_set();
    }
    return report_of(*report, report->text());
}

py::object compress_descriptors(py::handle profile_name, int input, int output, std::optional<std::int64_t> start,
                                std::optional<std::uint64_t> size, Watch& watch) {
    const marvek::Profile profile = profile_from(profile_name);
    return between_descriptors([&] {
        DescriptorReader reader(input, watch);
        DescriptorWriter writer(output, start);
        return marvek::compress(reader, writer, size, profile);
    });
}

py::object decompress_descriptors(py::handle profile_name, int input, int output, Watch& watch) {
    const marvek::Profile profile = profile_from(profile_name);
    return between_descriptors([&] {
        DescriptorReader reader(input, watch);
        DescriptorWriter writer(output, std::nullopt);
        return marvek::decompress(reader, writer, std::nullopt, profile, {.strict = false});
    });
}

#ifndef _WIN32
// The folders' whole conversion of one regular file into its companion,
// the GIL released from the first look at the companion to the rename: the
// steps the command line's convert() takes for a file, without a trip back
// into the interpreter for each of them, so that conversions on other
// threads never wait for one another's small steps.
//
// The outcome: the size of the output made, or the line that tells why the
// file was not converted (as convert() tells it), with the output whole or
// left as it was; a stop raises marvek._marvek._Stopped.
struct FileOutcome {
    std::optional<std::uint64_t> written;
    std::string line;
    bool stopped = false;
};

// A line of the library's texts without its line end, as the command line
// prints it.
std::string one_line(std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

std::string because(const std::string& what, const std::string& name, int error) {
    return "cannot " + what + " " + name + ": " + std::strerror(error);
}

// A descriptor closed when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
    ~Descriptor() { close(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return descriptor_; }
    bool close() {
        const bool closed = descriptor_ < 0 || ::close(descriptor_) == 0;
        descriptor_ = -1;
        return closed;
    }

private:
    int descriptor_;
};

// The output under a temporary name beside its final one, ".NAME.XXXXXX.tmp"
// as the command line's other outputs: removed when it goes out of scope
// unless it became the final name.
class PendingOutput {
public:
    // The temporary file for `path`; its descriptor is negative, with errno
    // set, when it could not be made.
    explicit PendingOutput(const std::string& path) {
        const std::size_t slash = path.rfind('/');
        const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        temporary_ = folder + "." + name + ".XXXXXX.tmp";
        descriptor_ = ::mkostemps(temporary_.data(), 4, O_CLOEXEC);
        if (descriptor_ < 0) temporary_.clear();
    }
    ~PendingOutput() {
        if (descriptor_ >= 0) ::close(descriptor_);
        if (!temporary_.empty()) ::unlink(temporary_.c_str());
    }
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;
    int descriptor() const { return descriptor_; }

    // Gives the file `mode` and makes it `path`; its size, or none with
    // errno set (the temporary file is then removed).
    std::optional<std::uint64_t> finish(mode_t mode, const std::string& path) {
        struct stat made {};
        const bool ready = ::fchmod(descriptor_, mode) == 0 && ::fstat(descriptor_, &made) == 0;
        const int error = errno;
        // A full disk may only show when the file is closed.
        const bool closed = ::close(descriptor_) == 0;
        descriptor_ = -1;
        if (!ready) errno = error;
        if (!ready || !closed) return std::nullopt;
        if (::rename(temporary_.c_str(), path.c_str()) != 0) return std::nullopt;
        temporary_.clear();
        return static_cast<std::uint64_t>(made.st_size);
    }

private:
    std::string temporary_;
    int descriptor_ = -1;
};

// One library Session per thread and profile, put back into a fresh run's
// state before each file: the same bytes as a new Session, without making
// and clearing a workspace for every file.
marvek::Session& fresh_session(marvek::Profile profile) {
    thread_local std::optional<marvek::Session> sessions[2];
    std::optional<marvek::Session>& session = sessions[profile == marvek::Profile::profile_4k ? 1 : 0];
    if (session) session->reset();
    else session.emplace(profile);
    return *session;
}

// `read`: the bytes of the input read, once it returns.
FileOutcome convert_one_file(bool compressing, marvek::Profile profile, const std::string& input,
                             const std::string& output, mode_t umask, bool smallest, Watch& watch,
                             std::uint64_t& read) {
    FileOutcome outcome;
    read = 0;
    auto failed = [&](std::string line) {
        outcome.line = std::move(line);
        return outcome;
    };
    // The companion: none yet, or a regular file to replace; a link, a
    // folder, a device or a pipe is left alone.
    struct stat existing {};
    bool exists = ::lstat(output.c_str(), &existing) == 0;
    if (!exists && errno != ENOENT) return failed(input + ": " + std::strerror(errno));
    if (exists && !S_ISREG(existing.st_mode))
        return failed(output + " is not a regular file, " + input + " is not converted");

    // Without waiting on a pipe put in the file's place since it was found.
    const Descriptor source(::open(input.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (source.get() < 0) return failed(because("read", input, errno));
    struct stat status {};
    if (::fstat(source.get(), &status) != 0) return failed(because("read", input, errno));
    if (S_ISDIR(status.st_mode)) return failed(because("read", input, EISDIR));
    if (!S_ISREG(status.st_mode)) return failed(one_line(marvek::not_regular_line(input)));
    if (::fcntl(source.get(), F_SETFL, 0) != 0) return failed(because("read", input, errno));
    if (exists && existing.st_dev == status.st_dev && existing.st_ino == status.st_ino)
        return failed(one_line(marvek::same_file_line(input, output)));
    const auto size = static_cast<std::uint64_t>(status.st_size);
    if (compressing && size > marvek::largest_input) return failed(one_line(marvek::too_large_line(input)));
    // The programs' rule: a created output gets the input's permission
    // bits less the umask; a replaced one keeps its own less what the input
    // does not grant.
    const mode_t mode = exists ? existing.st_mode & 0777 & status.st_mode : status.st_mode & 0777 & ~umask;

    PendingOutput pending(output);
    if (pending.descriptor() < 0) return failed(because("write", output, errno));
    marvek::Session& session = fresh_session(profile);
    DescriptorReader reader(source.get(), watch);
    struct Counted {
        const DescriptorReader& reader;
        std::uint64_t& read;
        ~Counted() { read = reader.bytes_read(); }
    } counted{reader, read};
    DescriptorWriter writer(pending.descriptor(), std::int64_t{0});
    std::string kept_line;  // the output is kept, and the file still fails
    try {
        if (compressing) {
            const marvek::Report report = session.compress(reader, writer, size, {.smallest = smallest});
            if (!smallest && report.bytes_in != size)
                kept_line = one_line(marvek::changed_size_line(input, output, report.bytes_in));
        } else {
            const marvek::Report report = session.decompress(reader, writer, std::nullopt, {.strict = false});
            if (report.ended_early)
                return failed(one_line(marvek::ends_early_text(input, report.produced, report.expected)));
            if (profile == marvek::Profile::profile_4k) {
                // marvek4k's header keeps the low 16 bits of the size; a
                // stream that restores to another count keeps its output,
                // as the program keeps it.
                const std::uint32_t said = (report.header >> 24) | ((report.header >> 8) & 0xFF00);
                kept_line = one_line(marvek::header_mismatch_text(profile, marvek::Direction::decompress, input,
                                                                  report.produced, said));
            }
        }
    } catch (const Stopped&) {
        outcome.stopped = true;
        return outcome;
    } catch (const DescriptorFailure& failure) {
        return failed(failure.what == std::string("read") ? because("read", input, failure.error)
                                                          : because("write", output, failure.error));
    } catch (const marvek::InputTooLargeError&) {
        return failed(one_line(marvek::too_large_line(input)));
    } catch (const marvek::EndlessStreamError&) {
        return failed(one_line(marvek::does_not_end_line(input, output, marvek::OutputFate::left_as_it_was)));
    }
    outcome.written = pending.finish(mode, output);
    if (!outcome.written) return failed(because("write", output, errno));
    outcome.line = std::move(kept_line);
    return outcome;
}

// marvek._marvek._FolderRun: the files of a folder's run, converted by the
// threads that call work(), each taking the next file (in the order given)
// until none is left or the run is stopped; the GIL is released for the
// whole of work(), so that the threads never wait for it or for each other.
// The thread that drew up the run collects what became of each file with
// take().
class FolderRun {
public:
    // `files`: (path, companion, size) for each file, paths as the file
    // system's bytes; the size is the one found when the folders were
    // walked, for the bytes done.
    FolderRun(const std::string& direction, py::handle profile_name,
              std::vector<std::tuple<std::string, std::string, std::uint64_t>> files, unsigned umask,
              bool smallest)
        : compressing_(direction == "compress"), profile_(profile_from(profile_name)), files_(std::move(files)),
          umask_(static_cast<mode_t>(umask)), smallest_(smallest) {
        if (direction != "compress" && direction != "decompress")
            throw py::value_error("unknown direction " + direction);
    }

    void work() {
        py::gil_scoped_release unlocked;
        for (;;) {
            if (watch_.stopped()) return;
            const std::size_t index = next_.fetch_add(1, std::memory_order_relaxed);
            if (index >= files_.size()) return;
            const auto& [input, output, size] = files_[index];
            FileOutcome outcome;
            std::uint64_t read = 0;
            try {
                outcome = convert_one_file(compressing_, profile_, input, output, umask_, smallest_, watch_, read);
            } catch (const std::exception& error) {
                // Such as memory that ran out: this file fails, the others go on.
                outcome.line = input + ": " + error.what();
            }
            if (outcome.stopped) return;
            // A finished file counts whole, however much of it was read.
            watch_.uncount(read);
            done_.fetch_add(size, std::memory_order_relaxed);
            const std::lock_guard<std::mutex> lock(mutex_);
            finished_.push_back({index, outcome.written, std::move(outcome.line)});
            // The collecting thread looks at its own pace (take()'s
            // timeout); it is woken for the last file alone, so that the
            // run ends at once, and not for each file of a folder of small
            // ones.
            if (++finished_count_ == files_.size()) ready_.notify_all();
        }
    }

    // What became of the files finished since the last call, as (index,
    // size of the output or None, None or the line that tells why the file
    // failed), after `timeout` seconds or once every file is finished.
    py::list take(double timeout) {
        std::vector<Finished> taken;
        {
            py::gil_scoped_release unlocked;
            std::unique_lock<std::mutex> lock(mutex_);
            ready_.wait_for(lock, std::chrono::duration<double>(std::max(timeout, 0.0)),
                            [&] { return finished_count_ == files_.size(); });
            taken.swap(finished_);
        }
        py::list result;
        for (Finished& f : taken)
            result.append(py::make_tuple(f.index, f.written ? py::int_(*f.written) : py::object(py::none()),
                                         f.line.empty() ? py::object(py::none()) : py::object(py::bytes(f.line))));
        return result;
    }

    // Files in flight end at their next block, leaving their outputs as
    // they were; no file starts after it.
    void stop() { watch_.stop(); }

    // The sizes of the files finished and the bytes read of those in flight.
    std::uint64_t bytes_done() const { return done_.load(std::memory_order_relaxed) + watch_.bytes_read(); }

private:
    struct Finished {
        std::size_t index;
        std::optional<std::uint64_t> written;
        std::string line;
    };

    const bool compressing_;
    const marvek::Profile profile_;
    const std::vector<std::tuple<std::string, std::string, std::uint64_t>> files_;
    const mode_t umask_;
    const bool smallest_;
    Watch watch_;
    std::atomic<std::size_t> next_{0};
    std::atomic<std::uint64_t> done_{0};
    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<Finished> finished_;
    std::size_t finished_count_ = 0;
};
#endif

// marvek.Session: one library Session and the text of its latest report.
// The library's Session refuses a second thread's call (SessionBusyError) while
// a call runs with the GIL released; the report is only touched with the
// GIL held.
class PySession {
public:
    explicit PySession(py::handle profile_name) : session_(profile_from(profile_name)) {}

    py::bytes compress(py::handle data, py::handle progress, py::handle smallest) {
        const HeldBuffer input(data);
        const marvek::CompressOptions options{.progress = progress_from(progress), .smallest = smallest_from(smallest)};
        std::optional<marvek::Conversion> done;
        try {
            py::gil_scoped_release unlocked;
            done = session_.compress(input.bytes(), options);
        } catch (const py::error_already_set&) {
            report_.reset();  // the progress callback stopped it: a fresh run again
            throw;
        }
        report_ = {done->report, done->report.text()};
        return bytes_of(done->bytes);
    }

    py::bytes decompress(py::handle data, py::handle strict, py::handle progress, py::handle name) {
        const HeldBuffer input(data);
        const std::string input_name = name_from(name);
        const marvek::DecompressOptions options{strict_from(strict), progress_from(progress)};
        std::optional<marvek::Conversion> done;
        try {
            py::gil_scoped_release unlocked;
            done = session_.decompress(input.bytes(), options);
        } catch (const marvek::TruncatedError& stream) {
            report_ = {stream.partial().report, stream.partial().report.text(input_name)};
            raise_truncated(stream);
        } catch (const py::error_already_set&) {
            report_.reset();
            throw;
        }
        report_ = {done->report, done->report.text(input_name)};
        return bytes_of(done->bytes);
    }

    void reset() {
        session_.reset();
        report_.reset();
    }

    py::object report() const {
        if (!report_) return py::module_::import("marvek").attr("Report")("");
        return report_of(report_->first, report_->second);
    }
    const char* profile() const { return marvek::profile_name(session_.profile()); }

    // Session.__init__: makes the Session of an instance that has none.  A
    // second call on one that has it is refused, as it would otherwise
    // pass unseen.
    static void init(py::handle self, py::handle profile_name) {
        if (!py::isinstance<PySession>(self)) throw py::type_error("expected a marvek.Session");
        auto* instance = reinterpret_cast<py::detail::instance*>(self.ptr());
        py::detail::value_and_holder holder = instance->get_value_and_holder(py::detail::get_type_info(typeid(PySession)));
        if (holder.holder_constructed())
            throw std::runtime_error("this marvek.Session is already initialised: make a new one, or call reset()");
        holder.value_ptr() = new PySession(profile_name);
        holder.type->init_instance(instance, nullptr);
    }

    // The Session of `self`, whose __init__ may never have run (made by
    // Session.__new__ alone): then a TypeError, where pybind11 would hand
    // out memory that holds no Session.
    static PySession& of(py::handle self) {
        if (!py::isinstance<PySession>(self)) throw py::type_error("expected a marvek.Session");
        auto* instance = reinterpret_cast<py::detail::instance*>(self.ptr());
        if (!instance->get_value_and_holder().holder_constructed())
            throw py::type_error("this marvek.Session was never initialised: make it with marvek.Session(profile)");
        return self.cast<PySession&>();
    }

private:
    // A file name as the program prints it; one that came from the file
    // system with undecodable bytes (surrogate escapes) gets those bytes.
    static std::string name_from(py::handle name) {
        if (name.is_none()) return {};
        if (!PyUnicode_Check(name.ptr()))
            throw py::type_error("name must be a str or None, not " + std::string(Py_TYPE(name.ptr())->tp_name));
        const py::object encoded =
            py::reinterpret_steal<py::object>(PyUnicode_AsEncodedString(name.ptr(), "utf-8", "surrogateescape"));
        if (!encoded) throw py::error_already_set();
        return encoded.cast<std::string>();
    }

    marvek::Session session_;
    std::optional<std::pair<marvek::Report, std::string>> report_;
};

// Sets the package's error class `name` with the message of `error`.
void raise_as(const char* name, const std::exception& error) {
    const py::object error_type = py::module_::import("marvek").attr(name);
    PyErr_SetString(error_type.ptr(), error.what());
}

constexpr const char* inspect_doc = R"(inspect(data)
--

marvek.inspect(): what a file holds under each program's format.)";

constexpr const char* scan_doc = R"(scan(data, any=False)
--

marvek.scan(): the streams of either program inside `data`.)";

// marvek.compress_bound(): the C interface's rule, for sizes Python gives.
std::uint64_t compress_bound(py::handle size) {
    if (!PyLong_Check(size.ptr()) || PyBool_Check(size.ptr()))
        throw py::type_error("size must be an int, not " + std::string(Py_TYPE(size.ptr())->tp_name));
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(size.ptr(), &overflow);
    if (overflow < 0 || (overflow == 0 && value < 0)) throw py::value_error("size must not be negative");
    if (overflow > 0) return 0;  // past any input: too large
    return marvek::compress_bound(static_cast<std::uint64_t>(value));
}

constexpr const char* compress_bound_doc = R"(compress_bound(size)
--

marvek.compress_bound(): the most compress writes for `size` bytes.)";

constexpr const char* compress_doc = R"(compress(data, profile, *, progress=None, smallest=False)
--

marvek.compress(): the bytes of `marvek2k e` / `marvek4k e`.)";

constexpr const char* decompress_doc = R"(decompress(data, profile, strict=True, *, progress=None)
--

marvek.decompress(): the bytes of `marvek2k d` / `marvek4k d`.)";

constexpr const char* session_doc = R"(Session(profile)
--

One run of a program: conversions in the order they are called, sharing
one window as the files of one drag-and-drop run do.

Its calls give exactly the bytes of one run of marvek2k or marvek4k over
files in the same order, and `report` the lines that run prints for the
latest of them.  Each Session holds its own working storage (about
350 KiB); different Sessions share nothing and may run in different threads
at the same time.  A Session called while another call on it still runs (in
another thread, or from its own progress callback) raises SessionBusyError
(a RuntimeError).
)";

// Named _init: the function's own name, under which Python reads the
// signature from this text.
constexpr const char* session_init_doc = R"(_init($self, profile)
--

A fresh run of the program of `profile`, "2k" or "4k".  Called again on a
Session that is already made, it raises RuntimeError and leaves it as it
is: make a new Session, or call reset().)";

constexpr const char* session_compress_doc = R"(compress($self, data, /, *, progress=None, smallest=False)
--

Compress `data` as the next file of the run; return the bytes the program
writes for it.  Errors and `progress` as for marvek.compress().  When
`progress` raises, the Session starts afresh, as a new run.

smallest: write the smallest stream instead (see marvek.compress()); it is
    no file of the run, and leaves the window as the file before left it.
    True or False; None means False, anything else is a TypeError.
)";

constexpr const char* session_decompress_doc = R"(decompress($self, data, /, strict=True, *, progress=None, name=None)
--

Restore `data` as the next file of the run; return the bytes the program
writes for it.  `strict`, `progress` and errors as for marvek.decompress();
the run goes on after a TruncatedError.

name: the input's file name as the program would print it (such as
    "x.lz"); with it, `report` also holds the line that names it when a
    stream ends early ("x.lz ends early: 1200 of 5000 bytes restored").
)";

constexpr const char* session_reset_doc = R"(reset($self, /)
--

Start afresh: the state of a newly started program, and an empty report.
)";

constexpr const char* session_report_doc =
    R"(The lines the program prints for the latest conversion, as a
marvek.Report (a str that also holds the fields the lines are made of):
the header line (after the flag warning, when a header's flag is clear),
the byte counts and the ratio; the progress lines and the "**" line that
names the files are left out.  Empty before the first conversion.)";

}  // namespace

PYBIND11_MODULE(_marvek, module) {
    module.doc() = "The library's calls for the package marvek; use that package instead.";
    py::options options;
    options.disable_function_signatures();

    module.attr("PROFILES") = py::make_tuple(marvek::profile_name(marvek::Profile::profile_2k),
                                             marvek::profile_name(marvek::Profile::profile_4k));
    module.attr("LARGEST_INPUT") = marvek::largest_input;
    module.def("compress", &compress, compress_doc, py::arg("data"), py::arg("profile"), py::kw_only(),
               py::arg("progress") = py::none(), py::arg("smallest") = py::none());
    module.def("compress_bound", &compress_bound, compress_bound_doc, py::arg("size"));
    module.def("inspect", &inspect, inspect_doc, py::arg("data"), py::kw_only(), py::arg("progress") = py::none());
    module.def("scan", &scan, scan_doc, py::arg("data"), py::arg("any") = false);
    module.def("_dropped", &dropped, py::arg("path"));
    module.def("decompress", &decompress, decompress_doc, py::arg("data"), py::arg("profile"),
               py::arg("strict") = py::none(), py::kw_only(), py::arg("progress") = py::none());

    module.attr("__version__") = MARVEK_VERSION_STRING;
    module.def("_compress_stream", &compress_stream, "The command line's streaming compress.", py::arg("profile"),
               py::arg("readinto"), py::arg("write"), py::arg("rewrite"), py::arg("size"));
    module.def("_decompress_stream", &decompress_stream, "The command line's streaming decompress.",
               py::arg("profile"), py::arg("readinto"), py::arg("write"));
    // The programs' lines that the command line tells its faults in, names
    // and lines as the file system's bytes (os.fsencode, os.fsdecode).
    const auto lines = [](std::string text) { return py::bytes(text); };
    module.def("_too_large_line", [lines](const std::string& input) { return lines(marvek::too_large_line(input)); });
    module.def("_ends_early_line", [lines](const std::string& input, std::uint64_t produced, std::uint64_t expected) {
        return lines(marvek::ends_early_text(input, produced, expected));
    });
    module.def("_does_not_end_line", [lines](const std::string& input, const std::string& output, bool replaced) {
        return lines(marvek::does_not_end_line(
            input, output, replaced ? marvek::OutputFate::incomplete : marvek::OutputFate::left_as_it_was));
    });
    module.def("_header_mismatch_line", [lines](const std::string& input, std::uint64_t produced,
                                                std::uint64_t expected) {
        return lines(marvek::header_mismatch_text(marvek::Profile::profile_4k, marvek::Direction::decompress, input,
                                                  produced, expected));
    });
    module.def("_same_file_line", [lines](const std::string& input, const std::string& output) {
        return lines(marvek::same_file_line(input, output));
    });
    module.def("_not_regular_line", [lines](const std::string& path) { return lines(marvek::not_regular_line(path)); });
    module.def("_changed_size_line", [lines](const std::string& input, const std::string& output,
                                             std::optional<std::uint64_t> bytes_read) {
        return lines(bytes_read ? marvek::changed_size_line(input, output, *bytes_read)
                                : marvek::changed_size_unmatched_line(input, output));
    });
    py::class_<Watch>(module, "_Watch", "The bytes read by a conversion between descriptors, and its stop.")
        .def(py::init<>())
        .def("stop", &Watch::stop, "Stop the conversion at its next block (from any thread).")
        .def_property_readonly("bytes_read", &Watch::bytes_read);
    module.attr("_Stopped") = py::reinterpret_steal<py::object>(
        PyErr_NewException("marvek._marvek._Stopped", PyExc_Exception, nullptr));
    module.def("_compress_descriptors", &compress_descriptors,
               "The folders' compress, from one descriptor into another, the GIL released.", py::arg("profile"),
               py::arg("input"), py::arg("output"), py::arg("start"), py::arg("size"), py::arg("watch"));
    module.def("_decompress_descriptors", &decompress_descriptors,
               "The folders' decompress, from one descriptor into another, the GIL released.", py::arg("profile"),
               py::arg("input"), py::arg("output"), py::arg("watch"));
#ifndef _WIN32
    py::class_<FolderRun>(module, "_FolderRun", "The files of a folder's run, converted by the threads calling work().")
        .def(py::init<const std::string&, py::handle, std::vector<std::tuple<std::string, std::string, std::uint64_t>>,
                      unsigned, bool>(),
             py::arg("direction"), py::arg("profile"), py::arg("files"), py::arg("umask"), py::arg("smallest"))
        .def("work", &FolderRun::work, "Convert files until none is left or the run is stopped, the GIL released.")
        .def("take", &FolderRun::take, "[(index, output size or None, None or the failure's line)] of the files "
             "finished since the last call, after `timeout` seconds or once all are.", py::arg("timeout"))
        .def("stop", &FolderRun::stop, "Stop the files in flight at their next block; start no other.")
        .def_property_readonly("bytes_done", &FolderRun::bytes_done);
#endif

    // Each method takes the instance as a handle and checks it (PySession::of),
    // as an instance made by Session.__new__ alone holds no Session.
    py::class_<PySession> session_class(module, "Session", session_doc);
    // __init__ as a plain method: pybind11 takes any method named
    // __init__ for a constructor, and ignores a constructor called on an
    // instance that holds its object already.
    session_class.attr("__init__") = py::cpp_function(&PySession::init, py::name("_init"), py::is_method(session_class),
                                                      session_init_doc, py::arg("profile"));
    session_class
        .def("compress",
             [](py::handle self, py::handle data, py::handle progress, py::handle smallest) {
                 return PySession::of(self).compress(data, progress, smallest);
             },
             session_compress_doc, py::arg("data"), py::pos_only(), py::kw_only(), py::arg("progress") = py::none(),
             py::arg("smallest") = py::none())
        .def("decompress",
             [](py::handle self, py::handle data, py::handle strict, py::handle progress, py::handle name) {
                 return PySession::of(self).decompress(data, strict, progress, name);
             },
             session_decompress_doc, py::arg("data"), py::pos_only(), py::arg("strict") = py::none(), py::kw_only(),
             py::arg("progress") = py::none(), py::arg("name") = py::none())
        .def("reset", [](py::handle self) { PySession::of(self).reset(); }, session_reset_doc)
        .def_property_readonly("report", [](py::handle self) { return PySession::of(self).report(); },
                               session_report_doc)
        .def_property_readonly("profile", [](py::handle self) { return PySession::of(self).profile(); },
                               "The profile of the run: \"2k\" or \"4k\".")
        .def("__repr__", [](py::handle self) {
            return "marvek.Session('" + std::string(PySession::of(self).profile()) + "')";
        });

    // The library's errors as the package's classes of the same names
    // (a RuntimeError, two ValueErrors).
    py::register_exception_translator([](std::exception_ptr pending) {
        try {
            if (pending) std::rethrow_exception(pending);
        } catch (const marvek::SessionBusyError& busy) {
            raise_as("SessionBusyError", busy);
        } catch (const marvek::InputTooLargeError& large) {
            raise_as("InputTooLargeError", large);
        } catch (const marvek::EndlessStreamError& endless) {
            raise_as("EndlessStreamError", endless);
        }
    });
}
