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
// Docstrings start with a line "name(arguments)" and a line "--", from which
// Python takes the signature that help() and inspect show.

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <marvek/marvek.hpp>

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
    if (const auto profile = marvek::profile_named(name.cast<std::string>())) return *profile;
    throw py::value_error("unknown profile " + py::repr(name).cast<std::string>() + ": choose '2k' or '4k'");
}

// The library's progress callback for a Python callable (or none for None).
// It holds the callable by a plain pointer, valid while the call that made it
// runs, so that copying it needs no GIL.  A Python exception it raises
// travels through the codec as py::error_already_set and is raised again
// when the call returns.
marvek::Progress progress_from(py::handle callback) {
    if (callback.is_none()) return {};
    if (!PyCallable_Check(callback.ptr()))
        throw py::type_error("progress must be a callable or None, not " +
                             std::string(Py_TYPE(callback.ptr())->tp_name));
    return [callable = callback.ptr()](std::uint64_t done, std::uint64_t total) {
        py::gil_scoped_acquire gil;
        const py::handle function(callable);
        function(done, total);
    };
}

py::bytes bytes_of(const std::vector<std::uint8_t>& data) {
    return {reinterpret_cast<const char*>(data.data()), data.size()};
}

// Raises marvek.TruncatedError for a strict decompress that ended early.
[[noreturn]] void raise_truncated(const marvek::TruncatedStream& stream) {
    const py::object error_type = py::module_::import("marvek").attr("TruncatedError");
    const py::object error =
        error_type(stream.what(), bytes_of(stream.partial().bytes), stream.produced(), stream.expected());
    PyErr_SetObject(error_type.ptr(), error.ptr());
    throw py::error_already_set();
}

py::bytes compress(py::handle data, py::handle profile_name, py::handle progress) {
    const marvek::Profile profile = profile_from(profile_name);
    const HeldBuffer input(data);
    const marvek::CompressOptions options{progress_from(progress)};
    std::vector<std::uint8_t> result;
    {
        py::gil_scoped_release unlocked;
        result = marvek::compress(input.bytes(), profile, options);
    }
    return bytes_of(result);
}

py::bytes decompress(py::handle data, py::handle profile_name, bool strict, py::handle progress) {
    const marvek::Profile profile = profile_from(profile_name);
    const HeldBuffer input(data);
    const marvek::DecompressOptions options{strict, progress_from(progress)};
    std::vector<std::uint8_t> result;
    try {
        py::gil_scoped_release unlocked;
        result = marvek::decompress(input.bytes(), profile, options);
    } catch (const marvek::TruncatedStream& stream) {
        raise_truncated(stream);
    }
    return bytes_of(result);
}

// marvek.Session: one library Session and the text of its latest report.
// The library's Session refuses a second thread's call (SessionBusy) while
// a call runs with the GIL released; the report is only touched with the
// GIL held.
class PySession {
public:
    explicit PySession(py::handle profile_name) : session_(profile_from(profile_name)) {}

    py::bytes compress(py::handle data, py::handle progress) {
        const HeldBuffer input(data);
        const marvek::CompressOptions options{progress_from(progress)};
        std::optional<marvek::Conversion> done;
        try {
            py::gil_scoped_release unlocked;
            done = session_.compress(input.bytes(), options);
        } catch (const py::error_already_set&) {
            report_.clear();  // the progress callback stopped it: a fresh run again
            throw;
        }
        report_ = done->report.text();
        return bytes_of(done->bytes);
    }

    py::bytes decompress(py::handle data, bool strict, py::handle progress, py::handle name) {
        const HeldBuffer input(data);
        const std::string input_name = name_from(name);
        const marvek::DecompressOptions options{strict, progress_from(progress)};
        std::optional<marvek::Conversion> done;
        try {
            py::gil_scoped_release unlocked;
            done = session_.decompress(input.bytes(), options);
        } catch (const marvek::TruncatedStream& stream) {
            report_ = stream.partial().report.text(input_name);
            raise_truncated(stream);
        } catch (const py::error_already_set&) {
            report_.clear();
            throw;
        }
        report_ = done->report.text(input_name);
        return bytes_of(done->bytes);
    }

    void reset() {
        session_.reset();
        report_.clear();
    }

    const std::string& report() const { return report_; }
    const char* profile() const { return marvek::profile_name(session_.profile()); }

private:
    static std::string name_from(py::handle name) {
        if (name.is_none()) return {};
        if (!PyUnicode_Check(name.ptr()))
            throw py::type_error("name must be a str or None, not " + std::string(Py_TYPE(name.ptr())->tp_name));
        return name.cast<std::string>();
    }

    marvek::Session session_;
    std::string report_;
};

constexpr const char* compress_doc = R"(compress(data, profile, *, progress=None)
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
another thread, or from its own progress callback) raises RuntimeError.
)";

constexpr const char* session_init_doc = R"(__init__($self, profile)
--

A fresh run of the program of `profile`, "2k" or "4k".)";

constexpr const char* session_compress_doc = R"(compress($self, data, /, *, progress=None)
--

Compress `data` as the next file of the run; return the bytes the program
writes for it.  Errors and `progress` as for marvek.compress().  When
`progress` raises, the Session starts afresh, as a new run.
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
    R"(The lines the program prints for the latest conversion, as one string:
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
    module.def("compress", &compress, compress_doc, py::arg("data"), py::arg("profile"), py::kw_only(),
               py::arg("progress") = py::none());
    module.def("decompress", &decompress, decompress_doc, py::arg("data"), py::arg("profile"),
               py::arg("strict") = true, py::kw_only(), py::arg("progress") = py::none());

    py::class_<PySession>(module, "Session", session_doc)
        .def(py::init<py::handle>(), session_init_doc, py::arg("profile"))
        .def("compress", &PySession::compress, session_compress_doc, py::arg("data"), py::pos_only(),
             py::kw_only(), py::arg("progress") = py::none())
        .def("decompress", &PySession::decompress, session_decompress_doc, py::arg("data"), py::pos_only(),
             py::arg("strict") = true, py::kw_only(), py::arg("progress") = py::none(),
             py::arg("name") = py::none())
        .def("reset", &PySession::reset, session_reset_doc)
        .def_property_readonly("report", &PySession::report, session_report_doc)
        .def_property_readonly("profile", &PySession::profile, "The profile of the run: \"2k\" or \"4k\".")
        .def("__repr__", [](const PySession& session) {
            return "marvek.Session('" + std::string(session.profile()) + "')";
        });

    // SessionBusy would reach Python as RuntimeError anyway; the refused
    // input as ValueError: both named here so that no other mapping can
    // change them.
    py::register_exception_translator([](std::exception_ptr pending) {
        try {
            if (pending) std::rethrow_exception(pending);
        } catch (const marvek::SessionBusy& busy) {
            PyErr_SetString(PyExc_RuntimeError, busy.what());
        } catch (const marvek::InputTooLarge& large) {
            PyErr_SetString(PyExc_ValueError, large.what());
        }
    });
}
