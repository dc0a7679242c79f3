"""Loads the installed library with ctypes and calls it with UTF-16 paths, as a
host would. usage: ctypes_host.py LIBRARY IN.wav OUT.txt"""

import ctypes
import os
import sys

library, wav, report = sys.argv[1:4]


def utf16(path):
    """A null-terminated UTF-16 buffer (ctypes' wchar_t is 32-bit on Linux)."""
    data = path.encode("utf-16-le") + b"\0\0"
    return ctypes.create_string_buffer(data, len(data))


lib = ctypes.CDLL(library)
lib.WAVReports.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
lib.WAVReports.restype = ctypes.c_int
result = lib.WAVReports(utf16(wav), utf16(report))
ok = result == 999 and os.path.exists(report) and open(report).read().startswith("=" * 40 + "\nWAV FILE")
missing = lib.WAVReports(utf16(wav + ".missing"), utf16(report + ".2"))
ok = ok and missing == 999 and not os.path.exists(report + ".2")
none = lib.WAVReports(None, None)
ok = ok and none == 999
print("ctypes host:", "1 passed, 0 failed" if ok else "0 passed, 1 failed")
sys.exit(0 if ok else 1)
