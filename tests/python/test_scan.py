"""wavreports.scan: the tool's --jsonl records in input order, over a folder
or any iterable, read lazily, on the library's threads with the GIL
released, and stopped by KeyboardInterrupt or by leaving the loop."""

import faulthandler
import os
import signal
import subprocess
import threading
import time

import pytest

import wavreports

from conftest import same_object, tool_records, wav_bytes


@pytest.fixture(autouse=True, scope="module")
def no_hang():
    # A scan that held the GIL while it waited would hang these tests: end
    # the run with every thread's stack instead. One watchdog thread for them
    # all, so that the counts of threads below see none come or go.
    faulthandler.dump_traceback_later(900, exit=True)
    yield
    faulthandler.cancel_dump_traceback_later()


def threads_of_this_process(until=None):
    """The count of this process's threads. A thread that was joined may
    still be listed for a moment while the system reaps it: the count is
    read until it holds still (or, given `until`, reaches it), for at most
    a few seconds."""
    if not os.path.isdir("/proc/self/task"):
        return None
    count, deadline = None, time.monotonic() + 5
    while True:
        last, count = count, len(os.listdir("/proc/self/task"))
        if (count == until if until is not None else count == last) or time.monotonic() > deadline:
            return count
        time.sleep(0.02)


def sparse_recording(path, mib):
    """A 16-bit stereo file whose data chunk is `mib` MiB of zeros (sparse: no disk)."""
    with open(path, "wb") as f:
        f.write(wav_bytes(channels=2, frames=0))
        f.seek(4)
        f.write((36 + (mib << 20)).to_bytes(4, "little"))
        f.seek(40)
        f.write((mib << 20).to_bytes(4, "little"))
        f.truncate(44 + (mib << 20))
    return path


@pytest.fixture
def folder(tmp_path):
    """A tree of recordings, other files, a bad recording and a name of stray bytes."""
    root = os.fsencode(tmp_path / "archive")
    made = {
        b"a.wav": dict(channels=2, frames=900),
        b"B.WAV": dict(channels=1, bits=8, frames=400),
        b"sub/c.wave": dict(channels=3, bits=24, frames=300),
        b"sub/deeper/d.wav": dict(channels=1, bits=32, floats=True, frames=250),
        b"sub/stray \xff.wav": dict(channels=2, frames=100),
        b"sub/cut.wav": dict(channels=2, frames=500, cut=33),
    }
    for name, options in made.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(wav_bytes(**options))
    for name, content in ((b"notes.txt", b"not a recording"), (b"sub/bad.wav", b"RIFF....AVI ")):
        with open(os.path.join(root, name), "wb") as f:
            f.write(content)
    return root


@pytest.mark.parametrize("jobs", [None, 1, 3])
def test_a_folder_as_the_tool_scans_it(folder, wavreport, jobs):
    want = tool_records(wavreport, [folder])
    got = list(wavreports.scan(os.fsdecode(folder), jobs=jobs))
    assert len(got) == len(want) == 7
    assert all(same_object(g, w) for g, w in zip(got, want))
    assert [r["path"].endswith(".wav") or r["path"].endswith(".WAV") or r["path"].endswith(".wave")
            for r in got] == [True] * 7
    assert sum("error" in r for r in got) == 1


def test_json_lines_byte_for_byte_the_tools(folder, wavreport):
    run = subprocess.run([wavreport, "--jsonl", "-q", "--check", "clipping", folder], capture_output=True)
    lines = list(wavreports.scan(folder, jsonl=True, checks=["clipping"]))
    assert all(isinstance(line, str) and line.endswith("\n") for line in lines)
    assert "".join(lines).encode("utf-8") == run.stdout
    assert len(lines) == 7


def test_an_iterable_in_input_order_with_errors_as_records(folder, wavreport, tmp_path):
    paths = sorted(os.path.join(d, n) for d, _, names in os.walk(folder) for n in names)
    paths += [os.path.join(folder, b"gone.wav"), os.path.join(folder, b"sub")]  # no such file; a folder
    paths = paths[::-1]
    listing = os.path.join(tmp_path, "paths.list")
    with open(listing, "wb") as f:
        f.write(b"".join(p + b"\0" for p in paths))
    want = tool_records(wavreport, [], ["-0", "--files-from", listing])  # each input as it stands
    assert len(want) == len(paths)
    for given in (paths, [os.fsdecode(p) for p in paths], (p for p in paths)):
        got = list(wavreports.scan(given, jobs=2))
        assert len(got) == len(paths)
        assert all(same_object(g, w) for g, w in zip(got, want))


def test_a_single_file_and_an_empty_list(make_wav):
    path = make_wav("one.wav", frames=100)
    assert [r["path"] for r in wavreports.scan(path)] == [path]
    assert list(wavreports.scan([])) == []


def test_the_options_reach_every_file(folder):
    records = list(wavreports.scan(folder, checks=["bits=16"], quality=True))
    assert all("failedChecks" in r for r in records if "error" not in r)
    assert any(r["failedChecks"] == ["bits"] for r in records if "error" not in r)


def test_the_input_is_read_only_as_far_as_the_scan_has_got(make_wav):
    path = make_wav("small.wav", frames=50)
    pulled = 0

    def endless():
        nonlocal pulled
        while True:
            pulled += 1
            yield path

    ahead = []
    for count, _ in enumerate(wavreports.scan(endless(), jobs=2), 1):
        ahead.append(pulled - count)
        if count == 3000:
            break
    # A bounded window ahead of the records handed out, however long the input.
    assert max(ahead) < 1000


def test_another_python_thread_runs_during_a_long_scan(tmp_path):
    """Each step of the other thread takes the GIL anew: while next() waits
    for a file being measured, it steps many times; a scan that kept the GIL
    would let it step once or twice, at the end of each next()."""
    big = sparse_recording(os.path.join(tmp_path, "big.wav"), 256)
    stop = threading.Event()
    steps = 0

    def other():
        nonlocal steps
        while not stop.is_set():
            steps += 1
            time.sleep(0.0005)

    helper = threading.Thread(target=other)
    helper.start()
    during = []
    try:
        it = wavreports.scan([big] * 6, jobs=1)
        while True:
            before = steps
            try:
                next(it)
            except StopIteration:
                break
            during.append(steps - before)
    finally:
        stop.set()
        helper.join()
    assert len(during) == 6
    assert max(during) >= 10, during


def test_leaving_the_loop_stops_the_scan(make_wav):
    path = make_wav("small.wav", frames=50)
    before = threads_of_this_process()
    pulled = 0

    def many():
        nonlocal pulled
        for _ in range(100000):
            pulled += 1
            yield path

    it = wavreports.scan(many(), jobs=4)
    for count, _ in enumerate(it, 1):
        if count == 10:
            break
    it.close()
    assert pulled < 1000
    if before is not None:
        assert threads_of_this_process(until=before) == before
    with pytest.raises(StopIteration):
        next(it)
    with wavreports.scan([path] * 20) as again:  # a context manager closes it too
        assert next(again)["path"] == path
    if before is not None:
        assert threads_of_this_process(until=before) == before


@pytest.mark.skipif(not os.path.isdir("/proc/self/task"), reason="counts the threads in /proc")
def test_keyboard_interrupt_is_honoured_while_the_scan_waits(tmp_path):
    """Ctrl-C while next() waits for a file being measured: the interrupt is
    raised from that next(), no further input is taken, and the scan's
    threads have ended by then, though the iterator is still held."""
    big = sparse_recording(os.path.join(tmp_path, "long.wav"), 256)
    before = threads_of_this_process()
    pulled = []

    def inputs():
        for _ in range(1000):
            pulled.append(big)
            yield big

    inside = threading.Event()

    def interrupt():
        inside.wait()
        time.sleep(0.02)  # well inside the wait for the first file
        os.kill(os.getpid(), signal.SIGINT)

    it = wavreports.scan(inputs(), jobs=1)
    helper = threading.Thread(target=interrupt)
    helper.start()
    records = 0
    try:
        with pytest.raises(KeyboardInterrupt):
            while True:
                inside.set()
                next(it)
                records += 1
    finally:
        helper.join()
    assert records <= 1
    taken = len(pulled)
    assert taken < 100
    assert threads_of_this_process(until=before) == before
    with pytest.raises(StopIteration):
        next(it)
    assert len(pulled) == taken


@pytest.mark.skipif(not os.path.isdir("/proc/self/task"), reason="counts the threads in /proc")
def test_keyboard_interrupt_stops_a_large_file_within_a_block(tmp_path):
    """Ctrl-C while one large file is being read: the scan stops reading it
    at its next block, so the interrupt arrives long before the file could
    have been read whole (a full scan of the same file, timed here after),
    and the scan's threads have ended by then."""
    big = sparse_recording(os.path.join(tmp_path, "large.wav"), 2047)
    before = threads_of_this_process()
    started = threading.Event()
    sent = []

    def interrupt():
        started.wait()
        time.sleep(0.05)  # the first blocks are being read by now
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)

    helper = threading.Thread(target=interrupt)
    helper.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            with wavreports.scan([big], jobs=1) as it:
                started.set()
                next(it)
        raised = time.monotonic()
    finally:
        started.set()
        helper.join()
    assert threads_of_this_process(until=before) == before
    begun = time.monotonic()
    assert [r.get("error") for r in wavreports.scan([big], jobs=1)] == [None]
    whole = time.monotonic() - begun
    assert raised - sent[0] < whole / 2, (raised - sent[0], whole)


def test_a_wrong_item_fails_after_the_records_before_it(make_wav):
    path = make_wav("ok.wav", frames=50)
    it = wavreports.scan([path, path, 42, path])
    assert [r["path"] for r in (next(it), next(it))] == [path, path]
    with pytest.raises(TypeError):
        next(it)


@pytest.mark.parametrize("arguments, error", [
    (dict(paths_or_folder=3), TypeError),
    (dict(paths_or_folder=[], jobs=0), ValueError),
    (dict(paths_or_folder=[], jobs=1025), ValueError),
    (dict(paths_or_folder=[], jobs="2"), TypeError),
    (dict(paths_or_folder=[], checks=["nonsense"]), ValueError),
])
def test_misuse_raises(arguments, error):
    with pytest.raises(error):
        list(wavreports.scan(**arguments))
