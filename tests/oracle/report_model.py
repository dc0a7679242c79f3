"""An independent model of wavreport, written from the report's rules rather
than from the C++ code: given a file's bytes it gives the exact report text
(or the one error line) that the tool must produce. Python floats are IEEE
doubles and its %-formatting rounds like C's printf, so the texts compare
byte for byte."""

import math
import struct

FORMAT_NAMES = {1: "PCM (uncompressed)", 2: "ADPCM", 3: "IEEE Float", 6: "A-Law", 7: "Mu-Law"}
RATE_LABELS = {8000: "8 kHz", 16000: "16 kHz", 22050: "22.05 kHz", 44100: "44.1 kHz",
               48000: "48 kHz", 96000: "96 kHz", 192000: "192 kHz"}
LAYOUTS = {1: "(Mono)", 2: "(Stereo)", 4: "(Quadraphonic)", 6: "(5.1 Surround)", 8: "(7.1 Surround)"}


class Refused(Exception):
    pass


def walk_chunks(data):
    """Yields (id, declared size, body offset) for each top-level chunk."""
    pos = 12
    while pos + 4 <= len(data):
        cid = data[pos:pos + 4]
        size = struct.unpack("<I", data[pos + 4:pos + 8])[0] if pos + 8 <= len(data) else 0
        yield cid, size, pos + 8
        pos += 8 + size + (size & 1)


def scan(data):
    if len(data) < 4:
        raise Refused("Error: Failed to read RIFF header")
    if data[:4] != b"RIFF":
        raise Refused("Error: Not a valid WAV file (RIFF signature not found)")
    riff_size = struct.unpack("<I", data[4:8])[0] if len(data) >= 8 else 0
    if len(data) < 12:
        raise Refused("Error: Failed to read WAVE format")
    if data[8:12] != b"WAVE":
        raise Refused("Error: Not a valid WAV file (WAVE format not found)")
    fmt = None
    data_size = None
    for cid, size, body in walk_chunks(data):
        if cid == b"fmt ":
            # Fields lying whole inside both the declared body and the file count.
            avail = min(size, 16, max(0, len(data) - body))
            raw = data[body:body + avail] + b"\0" * (16 - avail)
            fields = []
            for offset, width in ((0, 2), (2, 2), (4, 4), (8, 4), (12, 2), (14, 2)):
                fits = offset + width <= avail
                fields.append(int.from_bytes(raw[offset:offset + width], "little") if fits else 0)
            fmt = fields
        elif cid == b"data":
            data_size = size
    if fmt is None:
        raise Refused("Error: No format chunk found")
    if data_size is None:
        raise Refused("Error: No data chunk found")
    code, channels, rate, byte_rate, block_align, bits = fmt
    if channels == 0:
        raise Refused("Error: Invalid format (0 channels)")
    if block_align == 0:
        raise Refused("Error: Invalid format (block align is 0)")
    if bits > 32:
        raise Refused("Error: Unsupported bit depth (%u bits)" % bits)
    return riff_size, fmt, data_size


def decode(b, bits):
    v = int.from_bytes(b, "little")
    if bits == 8:
        return v - 128
    if bits in (16, 24, 32) and v >= 1 << (bits - 1):
        return v - (1 << bits)
    return v


def channel_stats(data, fmt, data_size):
    code, channels, rate, byte_rate, block_align, bits = fmt
    start = len(data)
    for cid, size, body in walk_chunks(data):
        if cid == b"data":
            start = body
            break
    frames = data_size // block_align
    width = bits // 8
    full_scale = float(2 ** (bits - 1)) if 1 <= bits <= 32 else 1.0
    stats = [[0.0, 0.0, 0.0, 0, 0] for _ in range(channels)]
    pos = start
    if width:
        for _ in range(frames):
            if pos >= len(data):
                break  # the rest are zeros: they change only the divisor
            for c in range(channels):
                chunk = data[pos:pos + width]
                pos += width
                s = decode(chunk, bits) if len(chunk) == width else 0
                r = stats[c]
                r[3] = min(r[3], s)
                r[4] = max(r[4], s)
                x = s / full_scale
                if abs(x) > r[0]:
                    r[0] = abs(x)
                r[1] += x * x
                r[2] += abs(x)
    if frames:
        inv = 1.0 / frames
        for r in stats:
            r[1] = math.sqrt(r[1] * inv)
            r[2] = r[2] * inv
    return stats


def db(v):
    return 20.0 * math.log10(v if v > 0.0 else 0.000001)


# The tail of the standard sub-format GUIDs of EXTENSIBLE; their first two
# bytes are the format code.
GUID_TAIL = bytes.fromhex("000000001000800000aa00389b71")


def warning_codes(data):
    """The codes of the warnings the command line gives for a file that it
    analyses, in the order it gives them."""
    riff_size, fmt, data_size = scan(data)
    code, channels, rate, byte_rate, block_align, bits = fmt
    chunks = list(walk_chunks(data))
    data_body = next(body for cid, size, body in chunks if cid == b"data")
    codes = []
    if data_size > max(0, len(data) - data_body):
        codes.append("truncated")
    decoded = code == 1
    if code == 0xFFFE:
        size, body = [(size, body) for cid, size, body in chunks if cid == b"fmt "][-1]
        ext = data[body:body + min(size, 40)]
        if len(ext) >= 40 and int.from_bytes(ext[16:18], "little") >= 22 and ext[26:40] == GUID_TAIL:
            decoded = int.from_bytes(ext[24:26], "little") == 1
    if not decoded:
        codes.append("undecoded-format")
    if bits < 8:
        codes.append("narrow-samples")
    if data_size % block_align:
        codes.append("partial-frame")
    return codes


def report(data, input_name):
    riff_size, fmt, data_size = scan(data)
    code, channels, rate, byte_rate, block_align, bits = fmt
    stats = channel_stats(data, fmt, data_size)
    duration = data_size / byte_rate if byte_rate else 0.0
    hours = int(duration * (1.0 / 3600.0))
    rest1 = duration - hours * 3600.0
    minutes = max(0, int(rest1 * (1.0 / 60.0)))
    rest2 = rest1 - minutes * 60.0
    seconds = max(0, int(rest2))
    millis = max(0, int((rest2 - seconds) * 1000.0))
    frames = data_size // block_align
    lines = [
        "=" * 40, "WAV FILE ANALYSIS REPORT", "=" * 40, "",
        "INPUT FILE:",
        "  Filename:               %s" % input_name, "",
        "FILE INFORMATION:",
        "  File Size:              %d bytes (%.2f MB)" % (len(data), len(data) / 1048576.0),
        "  RIFF Chunk Size:        %d bytes (file size - 8)" % riff_size,
        "  Data Chunk Size:        %d bytes" % data_size, "",
        "AUDIO FORMAT:",
        "  Format:                 %s (Code: %d)" % (FORMAT_NAMES.get(code, "Format Code %d" % code), code),
        "  Sample Rate:            %d Hz (%s)" % (rate, RATE_LABELS.get(rate, "custom")),
        "  Bit Depth:              %d bits" % bits,
        "  Channels:               %d %s" % (channels, LAYOUTS.get(channels, "(Multi-channel)")), "",
        "TIMING AND BITRATE:",
        "  Duration:               %.2f seconds" % duration,
        "  Duration (formatted):   %02d:%02d:%02d.%03d" % (hours, minutes, seconds, millis),
        "  Byte Rate:              %d bytes/sec (%.2f kbps)" % (byte_rate, float(byte_rate * 8) * 0.001),
        "  Frame Align:            %d bytes (block align)" % block_align, "",
        "CALCULATED INFORMATION:",
        "  Total Samples:          %d" % (frames * channels),
        "  Samples per Channel:    %d" % frames,
        "  Bytes per Sample:       %d (block align / channels)" % (block_align // channels), "",
        "AMPLITUDE ANALYSIS:",
    ]
    for n, (peak, rms, mean_abs, lo, hi) in enumerate(stats, 1):
        lines += ["", "  Channel %d:" % n,
                  "    Peak Amplitude:       %.6f (%.2f dBFS)" % (peak, db(peak)),
                  "    RMS Amplitude:        %.6f (%.2f dBFS)" % (rms, db(rms)),
                  "    Average Amplitude:    %.6f" % mean_abs,
                  "    Min Sample Value:     %d" % lo,
                  "    Max Sample Value:     %d" % hi]
    lines += ["", "=" * 40]
    return "\n".join(lines) + "\n"


if __name__ == "__main__":
    import sys
    path = sys.argv[1]
    with open(path, "rb") as f:
        sys.stdout.write(report(f.read(), path))
