"""The module's refusals, its threads and its progress callback."""

import array
import mmap
import os
import pickle
import random
import signal
import threading

import pytest

import marvek
from conftest import BLOCK, LONGEST, OUTPUT_BLOCK, inputs

TWO_GIB = 1 << 31


def big_input(profile):
    """Half a megabyte of the table: eight blocks and a bit."""
    return inputs(profile)[f"mixed {2 * OUTPUT_BLOCK + LONGEST[profile]}"]


def all_calls(profile):
    """Each way in, as (name, call of one buffer)."""
    run = marvek.Session(profile)
    return [("compress", lambda data: marvek.compress(data, profile)),
            ("decompress", lambda data: marvek.decompress(data, profile)),
            ("Session.compress", run.compress),
            ("Session.decompress", run.decompress)]


def test_profiles():
    assert marvek.PROFILES == ("2k", "4k")
    assert [marvek.Session(p).profile for p in marvek.PROFILES] == ["2k", "4k"]
    assert repr(marvek.Session("4k")) == "marvek.Session('4k')"


def test_the_input_limit_is_the_formats():
    assert marvek.LARGEST_INPUT == (1 << 31) - 1


@pytest.mark.parametrize("name", ["3k", "2K", "", "marvek2k", " 2k"])
def test_an_unknown_profile_is_a_value_error_naming_both(name):
    for call in (lambda: marvek.compress(b"x", name), lambda: marvek.decompress(b"x", name),
                 lambda: marvek.Session(name)):
        with pytest.raises(ValueError) as raised:
            call()
        assert "'2k'" in str(raised.value) and "'4k'" in str(raised.value) and repr(name) in str(raised.value)


def test_a_profile_that_is_no_valid_text_is_a_value_error():
    for call in (lambda: marvek.compress(b"x", "\udc80"), lambda: marvek.Session("2k\ud800"),
                 lambda: marvek.decompress(b"x", "\udc802k")):
        with pytest.raises(ValueError, match="unknown profile"):
            call()


@pytest.mark.parametrize("name", [2, None, b"2k"])
def test_a_profile_that_is_no_str_is_a_type_error(name):
    with pytest.raises(TypeError):
        marvek.compress(b"x", name)
    with pytest.raises(TypeError):
        marvek.Session(name)


@pytest.mark.parametrize("value", ["text", 7, None, [1, 2], object()])
def test_a_non_buffer_is_a_type_error(profile, value):
    for name, call in all_calls(profile):
        with pytest.raises(TypeError):
            call(value)


def test_every_buffer_kind_is_taken(profile):
    data = inputs(profile)["text"][:5000]
    packed = marvek.compress(data, profile)
    for kind in (bytearray, memoryview, lambda b: array.array("B", b), lambda b: memoryview(b"." + b)[1:]):
        assert marvek.compress(kind(data), profile) == packed
        assert marvek.decompress(kind(packed), profile) == data
    wide = array.array("H", data)  # counted in bytes, not items
    assert marvek.compress(wide, profile) == marvek.compress(wide.tobytes(), profile)
    with pytest.raises(BufferError):  # a strided view is not one run of bytes
        marvek.compress(memoryview(data)[::2], profile)


@pytest.fixture
def untouchable_two_gib():
    """2 GiB of address space that may not be read: any access kills the
    process, so a refusal must come from the length alone."""
    space = mmap.mmap(-1, TWO_GIB, flags=mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS, prot=0)  # PROT_NONE
    yield memoryview(space)


def test_2_gib_is_refused_before_any_byte_is_read(profile, untouchable_two_gib):
    for call in (lambda d: marvek.compress(d, profile), marvek.Session(profile).compress):
        with pytest.raises(ValueError, match="below 2 GiB"):
            call(untouchable_two_gib)


def test_a_sparse_2_gib_file_is_refused(profile, tmp_path):
    path = tmp_path / "big.bin"
    with open(path, "wb") as f:
        f.truncate(TWO_GIB)
    with open(path, "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as space:
        with pytest.raises(ValueError, match="this format holds files below 2 GiB"):
            marvek.compress(memoryview(space), profile)
        # One byte less is taken: the progress, called after the first
        # block, is what stops it.
        view = memoryview(space)[:TWO_GIB - 1]
        for call in (lambda p: marvek.compress(view, profile, progress=p),
                     lambda p: marvek.Session(profile).compress(view, progress=p)):
            with pytest.raises(Stop):
                call(stop_at_once)
        view.release()


def stop_at_once(done, total):
    raise Stop(done)


def test_a_refused_input_leaves_the_run_as_it_was(profile, untouchable_two_gib):
    table = inputs(profile)
    expected = marvek.Session(profile)
    expected.compress(table["text"])
    want = expected.compress(table["window-dependent"])
    run = marvek.Session(profile)
    run.compress(table["text"])
    report = run.report
    with pytest.raises(ValueError):
        run.compress(untouchable_two_gib)
    assert run.report == report
    assert run.compress(table["window-dependent"]) == want


def test_truncated_error(profile):
    data = inputs(profile)["text"]
    cut = marvek.compress(data, profile)[:1000]
    if profile == "4k":  # its header holds 16 bits of the size: it cannot tell
        assert data.startswith(marvek.decompress(cut, profile))
        return
    with pytest.raises(marvek.TruncatedError) as raised:
        marvek.decompress(cut, profile)
    error = raised.value
    assert isinstance(error, ValueError)
    assert error.partial == marvek.decompress(cut, profile, strict=False)
    assert data.startswith(error.partial) and len(error.partial) == error.produced
    assert error.expected == len(data)
    assert str(error) == f"the stream ends early: {error.produced} of {len(data)} bytes restored"
    again = pickle.loads(pickle.dumps(error))
    assert (str(again), again.partial, again.produced, again.expected) == \
           (str(error), error.partial, error.produced, error.expected)


def test_sessions_in_threads_give_the_same_bytes(profile):
    table = list(inputs(profile).values())
    orders = [table[i:] + table[:i] for i in range(0, 24, 3)]  # eight different runs

    def one_run(order):
        run = marvek.Session(profile)
        packed = [run.compress(data) for data in order]
        return packed, [run.decompress(p, strict=False) for p in packed], run.report

    expected = [one_run(order) for order in orders]
    results = [None] * len(orders)

    def work(i):
        results[i] = one_run(orders[i])

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(orders))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == expected


def test_one_session_in_two_threads_is_a_runtime_error(profile):
    data = big_input(profile)
    run = marvek.Session(profile)
    inside, go_on = threading.Event(), threading.Event()
    result = []

    def progress(done, total):
        if not inside.is_set():
            inside.set()
            go_on.wait(60)

    worker = threading.Thread(target=lambda: result.append(run.compress(data, progress=progress)))
    worker.start()
    try:
        assert inside.wait(60)
        for call in (lambda: run.compress(b"abc"), lambda: run.decompress(b"abc"), run.reset):
            with pytest.raises(marvek.SessionBusyError, match="^the session is already running a call in another thread$"):
                call()
    finally:
        go_on.set()
        worker.join()
    assert result == [marvek.compress(data, profile)]
    run.compress(b"abc")  # free again


def test_a_call_from_its_own_progress_is_refused_as_such(profile):
    data = big_input(profile)
    run = marvek.Session(profile)
    refusals = []

    def progress(done, total):
        for call in (lambda: run.compress(b"abc"), lambda: run.decompress(b"abc"), run.reset):
            try:
                call()
            except marvek.SessionBusyError as busy:
                refusals.append(str(busy))

    assert run.compress(data, progress=progress) == marvek.compress(data, profile)
    assert refusals and set(refusals) == {
        "the session is already running a call, and this one came from that call's own callback"}


def test_progress_is_called_with_the_input_consumed(profile):
    data = big_input(profile)
    packed = marvek.compress(data, profile)
    for call, source in ((lambda p: marvek.compress(data, profile, progress=p), data),
                         (lambda p: marvek.decompress(packed, profile, progress=p), packed),
                         (lambda p: marvek.Session(profile).compress(data, progress=p), data),
                         (lambda p: marvek.Session(profile).decompress(packed, progress=p), packed)):
        calls = []
        call(lambda done, total: calls.append((done, total)))
        size = len(source)
        assert calls[-1] == (size, size)
        assert all(total == size for _, total in calls)
        done = [0] + [d for d, _ in calls]
        assert done == sorted(done)
        # About every 64 KiB: no gap much wider, and not far more calls.
        assert max(b - a for a, b in zip(done, done[1:])) <= BLOCK + 64
        assert size // BLOCK <= len(calls) <= size // BLOCK + 3


class Stop(Exception):
    pass


def test_an_exception_from_progress_stops_the_call(profile):
    table = inputs(profile)
    data = big_input(profile)
    packed = marvek.compress(data, profile)

    def stop(done, total):
        raise Stop(done)

    for call in (lambda: marvek.compress(data, profile, progress=stop),
                 lambda: marvek.decompress(packed, profile, progress=stop)):
        with pytest.raises(Stop):
            call()
    run = marvek.Session(profile)
    for call in (lambda: run.compress(data, progress=stop), lambda: run.compress(data, progress=stop, smallest=True),
                 lambda: run.decompress(packed, progress=stop)):
        run.compress(table["text"])  # a window that the next file would follow
        with pytest.raises(Stop):
            call()
        # The run starts afresh: the next file is a first file again.
        assert run.report == ""
        assert run.compress(table["window-dependent"]) == marvek.compress(table["window-dependent"], profile)
    # A callback that calls its own Session finds it busy.
    with pytest.raises(RuntimeError):
        run.compress(data, progress=lambda done, total: run.compress(b"x"))
    with pytest.raises(TypeError):
        marvek.compress(data, profile, progress=5)


def test_strict_and_smallest_are_bools_and_none_means_the_default(profile):
    cut = marvek.compress(inputs("2k")["text"], "2k")[:500]
    partial = marvek.decompress(cut, "2k", strict=False)
    for call in (lambda strict: marvek.decompress(cut, "2k", strict),
                 lambda strict: marvek.Session("2k").decompress(cut, strict=strict)):
        with pytest.raises(marvek.TruncatedError):
            call(None)
        with pytest.raises(marvek.TruncatedError):
            call(True)
        assert call(False) == partial
        for wrong in (0, 1, "no", b"", [], 0.0):
            with pytest.raises(TypeError, match="strict"):
                call(wrong)
    data = inputs(profile)["text"]
    greedy, smallest = marvek.compress(data, profile), marvek.compress(data, profile, smallest=True)
    assert smallest != greedy
    for call in (lambda flag: marvek.compress(data, profile, smallest=flag),
                 lambda flag: marvek.Session(profile).compress(data, smallest=flag)):
        assert call(None) == call(False) == greedy
        assert call(True) == smallest
        for wrong in (0, 1, 2 ** 70, "no", b"", [], 0.0):
            with pytest.raises(TypeError, match="smallest"):
                call(wrong)


def test_a_second_init_is_refused():
    run, twice = marvek.Session("2k"), marvek.Session("2k")
    run.compress(b"ABCAB")
    twice.compress(b"ABCAB")
    with pytest.raises(RuntimeError, match="already initialised"):
        run.__init__("4k")
    # The run goes on as it was.
    assert run.profile == "2k"
    assert run.compress(b"ABCAB") == twice.compress(b"ABCAB")
    made = marvek.Session.__new__(marvek.Session)
    made.__init__("4k")
    assert made.profile == "4k"


def test_a_report_names_an_undecodable_file_as_it_was_given(profile):
    # os.listdir gives the byte FF of a name on a UTF-8 file system as the
    # surrogate escape U+DCFF.
    cut = marvek.compress(inputs("2k")["text"], "2k")[:500]
    run = marvek.Session("2k")
    run.decompress(cut, strict=False, name="\udcff.lz")
    report = run.report
    assert "\udcff.lz ends early: " in report
    assert report.encode("utf-8", "surrogateescape").count(b"\xff.lz ends early") == 1
    assert run.report == report  # readable on every access


def test_compress_bound_is_never_below_its_input_and_0_past_the_limit():
    assert [marvek.compress_bound(n) for n in (0, 1, 8, 9)] == [4, 6, 13, 15]
    assert marvek.compress_bound(marvek.LARGEST_INPUT) > marvek.LARGEST_INPUT
    for too_large in (marvek.LARGEST_INPUT + 1, 2 ** 64 - 1, 2 ** 64, 2 ** 70):
        assert marvek.compress_bound(too_large) == 0
    with pytest.raises(ValueError):
        marvek.compress_bound(-1)
    for wrong in (1.0, "8", True, None):
        with pytest.raises(TypeError):
            marvek.compress_bound(wrong)


def test_a_session_never_initialised_is_a_type_error():
    never = marvek.Session.__new__(marvek.Session)
    for call in (lambda: never.compress(b"abc"), lambda: never.decompress(b"abc"), never.reset,
                 lambda: never.report, lambda: never.profile, lambda: repr(never),
                 lambda: marvek.Session.compress(object(), b"abc")):
        with pytest.raises(TypeError):
            call()


def test_the_report_holds_its_fields_and_the_other_programs_hint(profile):
    other = "4k" if profile == "2k" else "2k"
    data = inputs(profile)["text"]
    run = marvek.Session(profile)
    assert run.report == "" and run.report.header is None
    packed = run.compress(data)
    report = run.report
    assert isinstance(report, marvek.Report) and isinstance(report, str)
    assert (report.profile, report.direction, report.bytes_in, report.bytes_out, report.other_program_hint) == (
        profile, "compress", len(data), len(packed), False)
    assert report.header == int.from_bytes(packed[:4], "big")
    run.decompress(packed)
    assert (run.report.direction, run.report.produced, run.report.other_program_hint) == ("decompress", len(data),
                                                                                         False)
    run.decompress(marvek.compress(data, other), strict=False)
    assert run.report.other_program_hint
    assert pickle.loads(pickle.dumps(run.report)).other_program_hint
    with pytest.raises(AttributeError):
        run.report.header = 0


def test_ctrl_c_stops_a_long_call_within_a_block(profile):
    # Long enough to be well inside the call when the signal comes, however
    # fast the encoder gets.
    data = random.Random(2).randbytes(96 << 20)
    run = marvek.Session(profile)
    run.compress(b"abc")
    timer = threading.Timer(0.1, lambda: os.kill(os.getpid(), signal.SIGINT))
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            run.compress(data)
    finally:
        timer.cancel()
    # Stopped inside the call: the run is a fresh one, its report empty.
    assert run.report == ""
