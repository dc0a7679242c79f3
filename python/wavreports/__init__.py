"""RIFF/WAVE analysis in process: the records of ``wavreport --json``, as
Python objects, from the same library the tool is built from.

    >>> import wavreports
    >>> record = wavreports.analyse("take.wav")
    >>> record["qc"]["channels"][0]["peakDbfs"]
    -3.68...
    >>> for record in wavreports.scan("archive/"):       # every *.wav below, in order
    ...     print(record["path"], record.get("error"))
    >>> frame = wavreports.to_frame(wavreports.scan("archive/"), per="channel")
    >>> print(wavreports.report("take.wav"))              # the text report

Paths are ``str`` (undecodable bytes carried as surrogates, as ``os.listdir``
gives them), ``bytes`` or ``os.PathLike``. A record's ``path`` is the path's
text as the tool writes it (bytes that are not UTF-8 shown as U+FFFD, the
bytes themselves in ``pathBytes``).

A file that cannot be analysed is a record with an ``error`` member, as in
``--jsonl``; ``analyse(..., raise_errors=True)`` raises :class:`WavError`
instead. Only misuse (an argument of the wrong type or value) raises
otherwise.
"""

import os

from . import _wavreports

__version__ = _wavreports.__version__

__all__ = ["WavError", "analyse", "scan", "to_frame", "report", "features", "__version__"]

#: What this build measures: {"loudness": bool, "checksums": bool}. Every
#: build measures loudness; one made without libcrypto and xxHash refuses
#: ``checksum=...`` with ValueError, as the tool refuses the option.
features = dict(getattr(_wavreports, "features", {"loudness": False, "checksums": False}))


class WavError(Exception):
    """A file that could not be analysed or reported.

    ``status``: the failure's name (``"input_unopenable"``, ``"not_riff"``,
    ``"not_wave"``, ``"no_data_chunk"``, ``"bit_depth_unsupported"``, ...);
    ``message``: the tool's error line without ``"Error: "``; ``path``: the
    input as given; ``note``: what the tool's note line says (what the file
    is, or the system's reason), or None."""

    def __init__(self, message, *, path, status, note=None):
        super().__init__(message if not note else "%s (%s)" % (message, note))
        self.message = message
        self.path = path
        self.status = status
        self.note = note or None


def _path_bytes(path, what="path"):
    """The path's bytes as the system takes them; TypeError for anything that is no path."""
    try:
        return os.fsencode(path)
    except TypeError:
        raise TypeError("%s must be str, bytes or os.PathLike, not %s" % (what, type(path).__name__)) from None


def _names(value, what):
    """A tuple of names from a str (one name, or several separated by commas) or an iterable of str."""
    if value is None:
        return ()
    if isinstance(value, str):
        value = value.split(",")
    try:
        names = tuple(value)
    except TypeError:
        raise TypeError("%s must be a str or an iterable of str, not %s" % (what, type(value).__name__)) from None
    for name in names:
        if not isinstance(name, str):
            raise TypeError("%s must hold str, not %s" % (what, type(name).__name__))
    return tuple(n for n in names if n)


def _settings(quality, loudness, checks, checksum, silence_threshold_db):
    if silence_threshold_db is not None:
        silence_threshold_db = float(silence_threshold_db)
    return dict(quality=bool(quality), loudness=bool(loudness), checks=list(_names(checks, "checks")),
                checksum=list(_names(checksum, "checksum")), silence_threshold_db=silence_threshold_db)


def _failure(path, failure):
    status, message, note = failure
    return WavError(message.decode("utf-8", "replace"), path=path, status=status,
                    note=note.decode("utf-8", "replace") or None)


def analyse(path, *, quality=True, loudness=False, checks=(), checksum=(), silence_threshold_db=None,
            raise_errors=False):
    """Analyses one file: the object ``wavreport --json`` writes for it, member
    for member and value for value (``null`` is None).

    quality: the ``qc`` member (the quality figures and the header's facts);
    False leaves them out.
    loudness: the ``loudness`` member, as ``--loudness`` measures it.
    checks: the checks of ``--check`` (``"clipping"``, ``"peak=-1"``,
    ``"loudness=-23:1"``, ...); the names of those the file fails are in its
    ``failedChecks``.
    checksum: the algorithms of ``--checksum`` (``"md5"``, ``"sha256"``,
    ...; a str may name several, separated by commas).
    silence_threshold_db: the level of ``--silence-threshold`` (dBFS).
    raise_errors: raise :class:`WavError` for a file that cannot be
    analysed, instead of returning its record with its ``error``.

    The file is read and measured with the GIL released, on the library's
    threads (its tiles of quality figures). It is measured on the calling
    thread, which sees KeyboardInterrupt only once the file is done; a file
    so large that it should stop within a block is ``scan([path])``'s.
    """
    encoded = _path_bytes(path)
    record, failure = _wavreports.analyse(encoded, **_settings(quality, loudness, checks, checksum,
                                                               silence_threshold_db))
    if failure is not None and raise_errors:
        raise _failure(path, failure)
    return record


def _inputs(paths_or_folder):
    """The inputs of a scan as bytes, lazily: one path (a folder stands for the
    recordings beneath it), or an iterable of paths, each as it stands."""
    if isinstance(paths_or_folder, (str, bytes, os.PathLike)):
        return iter(_wavreports.collect(_path_bytes(paths_or_folder, "paths_or_folder")))
    try:
        items = iter(paths_or_folder)
    except TypeError:
        raise TypeError("paths_or_folder must be a path or an iterable of paths, not %s"
                        % type(paths_or_folder).__name__) from None
    return (_path_bytes(item, "each path") for item in items)


def scan(paths_or_folder, *, jobs=None, quality=True, loudness=False, checks=(), checksum=(),
         silence_threshold_db=None, jsonl=False):
    """Analyses many files: their records (as :func:`analyse` gives them), in
    input order, as ``wavreport --jsonl`` writes them.

    paths_or_folder: a path, where a folder stands for every ``*.wav`` and
    ``*.wave`` file beneath it (any letter case, sorted byte-wise by path,
    symbolic links to folders not followed), as on the tool's command line;
    or an iterable of paths (a list, a generator, the lines of a file), each
    an input as it stands, as in ``--files-from``. An iterable is read only as
    far as the scan has got. A folder that cannot be read raises OSError, as
    the tool fails its run.

    jobs: files measured at once on the library's own threads (None: one per
    processor). The work is done with the GIL released, so other Python
    threads run meanwhile; memory stays flat whatever the number of files
    (a few files ahead of the one handed out are held).

    A file that cannot be analysed is a record with its ``error``, as in
    ``--jsonl``; the scan goes on. The other arguments are :func:`analyse`'s.

    jsonl: hand out each record as its line of JSON Lines (a str ending in
    a newline), byte for byte the line ``wavreport --jsonl`` writes, made on
    the measuring threads; for writing records on, rather than reading them.

    KeyboardInterrupt (Ctrl-C) is honoured within a block: no further input
    is started, the files being measured at that moment stop reading at
    their next block (a few MiB, however large the file) and are dropped,
    the threads end, and the interrupt is raised from the iterator. Leaving
    the loop early (break, or the iterator collected) stops the scan in the
    same way.
    """
    if jobs is not None:
        if isinstance(jobs, bool) or not isinstance(jobs, int):
            raise TypeError("jobs must be an int or None, not %s" % type(jobs).__name__)
        if not 1 <= jobs <= 1024:  # the tool's range for -j
            raise ValueError("invalid job count %d (1 to 1024)" % jobs)
    settings = _settings(quality, loudness, checks, checksum, silence_threshold_db)
    return _wavreports.Scan(_inputs(paths_or_folder), jobs or 0, jsonl=bool(jsonl), **settings)


def report(path):
    """The text report of one file, as ``wavreport IN OUT`` writes it, byte for
    byte (its ``Filename:`` line names ``path`` as given). Raises
    :class:`WavError` when the file cannot be reported (as the tool fails)."""
    encoded = _path_bytes(path)
    ok, value = _wavreports.report(encoded)
    if not ok:
        raise _failure(path, value)
    return os.fsdecode(value)


# The members of a file's record that are lists of per-channel objects, and
# the prefix their members take in a row of per="channel": the quality
# figures keep their own names, the others are named by where they are.
_CHANNEL_LISTS = (("qc.channels", ""), ("channelStats", "channelStats."), ("loudness.channels", "loudness.channels."))


def _flatten(record, prefix="", out=None):
    """Nested objects' members as "outer.inner" columns; lists stay values."""
    out = {} if out is None else out
    for key, value in record.items():
        if isinstance(value, dict):
            _flatten(value, prefix + key + ".", out)
        else:
            out[prefix + key] = value
    return out


def to_frame(records, *, per="file"):
    """A pandas DataFrame of records (of :func:`scan` or :func:`analyse`).

    per="file": one row per record, nested objects flattened into columns
    named ``"qc.validBits"``, ``"qc.header.chunkCount"``, ``"loudness.integratedLufs"``,
    lists (``channelStats``, ``qc.channels``, ``warnings``, ...) kept as
    Python lists in their cells.

    per="channel": one row per channel of every file: the file's scalar
    columns (as per="file", lists left out), then the channel's quality
    figures under their own names (``channel``, ``peakDbfs``, ``dcOffset``,
    ...), the report's under ``channelStats.`` (``channelStats.meanAbs``)
    and the loudness's under ``loudness.channels.``
    (``loudness.channels.truePeakDbtp``). A file that failed (or has no
    channels measured) is one row with its ``error``.

    Needs pandas (imported only here).
    """
    if per not in ("file", "channel"):
        raise ValueError("per must be 'file' or 'channel', not %r" % (per,))
    import pandas

    rows = []
    for record in records:
        if not isinstance(record, dict):
            raise TypeError("records must be dicts, not %s" % type(record).__name__)
        flat = _flatten(record)
        if per == "file":
            rows.append(flat)
            continue
        lists = {name: flat.pop(name, None) for name, _ in _CHANNEL_LISTS}
        common = {k: v for k, v in flat.items() if not isinstance(v, list)}
        count = max((len(v) for v in lists.values() if isinstance(v, list)), default=0)
        if count == 0:
            rows.append(common)
        for i in range(count):
            row = dict(common)
            for name, prefix in _CHANNEL_LISTS:
                items = lists[name]
                if isinstance(items, list) and i < len(items) and isinstance(items[i], dict):
                    for key, value in items[i].items():
                        row.setdefault(prefix + key, value)
            rows.append(row)
    return pandas.DataFrame(rows)
