#!/usr/bin/python3
"""Python's ctypes on libmarvek.so, as a script that knows nothing of the
project but marvek.h: every kind of call on the cases of
tests/clients/make_cases.py, for both profiles.

    ctypes_client.py LIBRARY CASES_DIR
"""

import ctypes
import pathlib
import sys
import threading

OK, TRUNCATED, DST_TOO_SMALL, TOO_LARGE, BUSY, ARGUMENT = 0, -1, -2, -3, -4, -5
STOPPED, SIZE_CHANGED = -9, -10
PROFILES = {"2k": 2, "4k": 4}
READ_ERROR = ctypes.c_size_t(-1).value


class Report(ctypes.Structure):
    _fields_ = [("profile", ctypes.c_int), ("direction", ctypes.c_int), ("header", ctypes.c_uint32),
                ("flag_clear", ctypes.c_int), ("bytes_in", ctypes.c_uint64), ("bytes_out", ctypes.c_uint64),
                ("produced", ctypes.c_uint64), ("expected", ctypes.c_uint64), ("ended_early", ctypes.c_int),
                ("other_program_hint", ctypes.c_int), ("parse", ctypes.c_int)]


READ = ctypes.CFUNCTYPE(ctypes.c_size_t, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t)
WRITE = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t)
PROGRESS = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_uint64, ctypes.c_uint64)


def load(path):
    lib = ctypes.CDLL(path)
    size, sizep, void, buf = ctypes.c_size_t, ctypes.POINTER(ctypes.c_size_t), ctypes.c_void_p, ctypes.c_char_p
    session, report = ctypes.c_void_p, ctypes.POINTER(Report)
    signatures = {
        "marvek_version_number": (ctypes.c_uint, []),
        "marvek_version_string": (ctypes.c_char_p, []),
        "marvek_status_text": (ctypes.c_char_p, [ctypes.c_int]),
        "marvek_compress_bound": (size, [size]),
        "marvek_compress": (ctypes.c_int, [ctypes.c_int, buf, size, void, size, sizep]),
        "marvek_decompress": (ctypes.c_int, [ctypes.c_int, buf, size, void, size, sizep]),
        "marvek_report_text": (ctypes.c_int, [report, buf, void, size, sizep]),
        "marvek_session_new": (session, [ctypes.c_int]),
        "marvek_session_free": (ctypes.c_int, [session]),
        "marvek_session_reset": (ctypes.c_int, [session]),
        "marvek_session_profile": (ctypes.c_int, [session]),
        "marvek_session_set_progress": (ctypes.c_int, [session, PROGRESS, void]),
        "marvek_session_compress": (ctypes.c_int, [session, ctypes.c_uint, buf, size, void, size, sizep, report]),
        "marvek_session_decompress": (ctypes.c_int, [session, buf, size, void, size, sizep, report]),
        "marvek_session_compress_stream": (ctypes.c_int, [session, ctypes.c_uint, ctypes.c_uint64, READ, void,
                                                          WRITE, void, report]),
        "marvek_session_decompress_stream": (ctypes.c_int, [session, READ, void, WRITE, void, report]),
    }
    for name, (result, arguments) in signatures.items():
        function = getattr(lib, name)
        function.restype, function.argtypes = result, arguments
    return lib


class Client:
    def __init__(self, lib, cases):
        self.lib, self.cases = lib, pathlib.Path(cases)
        self.names = (self.cases / "list").read_text().split()
        self.failures = 0

    def check(self, condition, what):
        if not condition:
            self.failures += 1
            print("FAIL:", what, file=sys.stderr)

    def file(self, *parts):
        return (self.cases.joinpath(*parts)).read_bytes()

    def one_shot(self, call, profile, data, capacity):
        out = ctypes.create_string_buffer(max(capacity, 1))
        size = ctypes.c_size_t(12345)
        status = call(profile, data, len(data), out, capacity, ctypes.byref(size))
        return status, out.raw[:size.value] if status in (OK, TRUNCATED) else None, size.value

    def text(self, report, input_name):
        out = ctypes.create_string_buffer(4096)
        size = ctypes.c_size_t()
        status = self.lib.marvek_report_text(ctypes.byref(report), input_name.encode(), out, 4096,
                                             ctypes.byref(size))
        return out.raw[:size.value] if status == OK else None

    def stream(self, session, compress, data):
        """A streaming call, its input handed out 1000 bytes at a time."""
        at, written = [0], bytearray()

        def read(_, buffer, capacity):
            count = min(capacity, 1000, len(data) - at[0])
            ctypes.memmove(buffer, data[at[0]:at[0] + count], count)
            at[0] += count
            return count

        def write(_, bytes_at, size):
            written.extend(ctypes.string_at(bytes_at, size))
            return 0

        report = Report()
        reader, writer = READ(read), WRITE(write)
        if compress:
            status = self.lib.marvek_session_compress_stream(session, 0, len(data), reader, None, writer, None,
                                                             ctypes.byref(report))
        else:
            status = self.lib.marvek_session_decompress_stream(session, reader, None, writer, None,
                                                               ctypes.byref(report))
        return status, bytes(written), report

    def buffered(self, session, compress, data, capacity):
        report = Report()
        out = ctypes.create_string_buffer(max(capacity, 1))
        size = ctypes.c_size_t()
        if compress:
            status = self.lib.marvek_session_compress(session, 0, data, len(data), out, capacity,
                                                      ctypes.byref(size), ctypes.byref(report))
        else:
            status = self.lib.marvek_session_decompress(session, data, len(data), out, capacity,
                                                        ctypes.byref(size), ctypes.byref(report))
        return status, out.raw[:size.value], report

    def run_profile(self, p):
        lib, profile = self.lib, PROFILES[p]
        for name in self.names:
            data, packed = self.file("in", name + ".bin"), self.file(p, "first", name + ".lz")
            bound = lib.marvek_compress_bound(len(data))
            self.check(self.one_shot(lib.marvek_compress, profile, data, bound) == (OK, packed, len(packed)),
                       f"{p} {name}: compress")
            self.check(self.one_shot(lib.marvek_compress, profile, data, len(packed) - 1)[::2] ==
                       (DST_TOO_SMALL, len(packed)), f"{p} {name}: compress, one byte short")
            self.check(self.one_shot(lib.marvek_decompress, profile, packed, len(data)) == (OK, data, len(data)),
                       f"{p} {name}: decompress")
            if data:
                self.check(self.one_shot(lib.marvek_decompress, profile, packed, len(data) - 1)[::2] ==
                           (DST_TOO_SMALL, len(data)), f"{p} {name}: decompress, one byte short")
        for streaming in (False, True):
            for step, source, compress in (("run", "in", True), ("rerun", "run", False), ("cut", "cut", False)):
                session = lib.marvek_session_new(profile)
                for name in self.names:
                    data = self.file(source, name + ".bin") if compress else self.file(p, source, name + ".lz")
                    expected = self.file(p, step, name + (".lz" if compress else ".bin"))
                    if streaming:
                        status, out, report = self.stream(session, compress, data)
                    else:
                        status, out, report = self.buffered(session, compress, data, len(expected))
                    what = f"{p} {step} {name} ({'streaming' if streaming else 'memory'})"
                    self.check(status == (TRUNCATED if report.ended_early else OK), f"{what}: status {status}")
                    self.check(out == expected, f"{what}: the bytes differ")
                    self.check(report.profile == profile and report.direction == (0 if compress else 1)
                               and report.bytes_in == len(data), f"{what}: the report")
                    input_name = name + (".bin" if compress else ".lz")
                    self.check(self.text(report, input_name) == self.file(p, step, name + ".txt"), f"{what}: lines")
                self.check(lib.marvek_session_free(session) == OK, f"{p}: free")

        # Progress: told in order up to the whole input; a call on the
        # session from inside is refused; a nonzero return stops the call
        # and leaves a fresh run.
        data, packed = self.file("in", "big.bin"), self.file(p, "first", "big.lz")
        session = lib.marvek_session_new(profile)
        told, refused = [], []

        def progress(_, done, total):
            told.append((done, total))
            refused.append(self.buffered(session, True, b"x", 64)[0] == BUSY)
            return 1 if stop[0] and len(told) == 2 else 0

        stop = [False]
        callback = PROGRESS(progress)
        lib.marvek_session_set_progress(session, callback, None)
        status, out, _ = self.buffered(session, True, data, len(packed))
        self.check(status == OK and out == packed, f"{p}: compress with progress")
        self.check(told == sorted(told) and told[-1] == (len(data), len(data)) and len(told) > 10 and all(refused),
                   f"{p}: progress {told[:3]}...{told[-1:]}")
        stop[0], told[:] = True, []
        self.check(self.buffered(session, True, data, len(packed))[0] == STOPPED, f"{p}: a stopping progress")
        lib.marvek_session_set_progress(session, PROGRESS(), None)
        fill = "ff" if p == "2k" else "spaces"
        status, out, _ = self.buffered(session, False, self.file(p, "first", fill + ".lz"), 8192)
        self.check(status == OK and out == self.file("in", fill + ".bin"), f"{p}: a fresh run after a stop")
        status = lib.marvek_session_compress_stream(session, 0, 1 << 31, READ(lambda *_: READ_ERROR), None,
                                                    WRITE(lambda *_: 1), None, None)
        self.check(status == TOO_LARGE, f"{p}: 2 GiB refused before reading, {status}")
        status = lib.marvek_session_compress_stream(session, 0, 5, READ(lambda *_: 0), None, WRITE(lambda *_: 0),
                                                    None, None)
        self.check(status == SIZE_CHANGED, f"{p}: an input shorter than its size, {status}")
        self.check(lib.marvek_session_free(session) == OK, f"{p}: free")

    def threads(self, p):
        """Sessions in threads: each its own, with the program's bytes; one
        called from a second thread while it runs refuses as busy."""
        lib, profile = self.lib, PROFILES[p]
        data, packed = self.file("in", "big.bin"), self.file(p, "first", "big.lz")
        results = [None] * 4

        def work(index):
            session = lib.marvek_session_new(profile)
            results[index] = self.buffered(session, True, data, len(packed))[:2]
            lib.marvek_session_free(session)

        workers = [threading.Thread(target=work, args=(i,)) for i in range(4)]
        for worker in workers:
            worker.start()
        for worker in workers:
            worker.join()
        self.check(results == [(OK, packed)] * 4, f"{p}: four sessions in four threads")

        session = lib.marvek_session_new(profile)
        running, release = threading.Event(), threading.Event()

        def hold(_, done, total):
            running.set()
            release.wait(30)
            return 0

        callback = PROGRESS(hold)
        lib.marvek_session_set_progress(session, callback, None)
        outcome = []
        worker = threading.Thread(target=lambda: outcome.append(self.buffered(session, True, data, len(packed))[:2]))
        worker.start()
        running.wait(30)
        refused = (self.buffered(session, True, b"x", 64)[0], lib.marvek_session_reset(session),
                   lib.marvek_session_free(session))
        release.set()
        worker.join()
        self.check(refused == (BUSY, BUSY, BUSY), f"{p}: calls from another thread while it runs: {refused}")
        self.check(outcome == [(OK, packed)], f"{p}: the running call goes on undisturbed")
        self.check(lib.marvek_session_free(session) == OK, f"{p}: free once it is done")

    def run(self):
        lib = self.lib
        self.check(lib.marvek_version_string().decode().count(".") == 2 and lib.marvek_version_number() >= 10000,
                   "the version")
        self.check(lib.marvek_status_text(OK) == b"success", "the text of MARVEK_OK")
        texts = {lib.marvek_status_text(-s) for s in range(13)}
        self.check(len(texts) == 13 and b"unknown status" not in texts, "a text for each status")
        self.check(lib.marvek_session_new(3) is None, "an unknown profile")
        self.check(ctypes.sizeof(Report) == 64, "the report's layout")
        for p in PROFILES:
            self.run_profile(p)
            self.threads(p)
        return self.failures


def main():
    client = Client(load(sys.argv[1]), sys.argv[2])
    failures = client.run()
    if failures:
        print(f"{failures} failures", file=sys.stderr)
        return 1
    print(f"ctypes on {sys.argv[1]}: {len(client.names)} cases, both profiles, all passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
