"""Makes real recordings with sox and ffmpeg in many encodings, layouts and
rates, runs wavreport on each and compares its report and console line with
the independent model, byte for byte. Exits 77 (skipped) when sox or ffmpeg
is missing."""

import os
import shutil
import subprocess
import sys
import tempfile

import report_model

SOX_CASES = [
    # name, output options, synth options
    ("u8-mono-8k", "-r 8000 -c 1 -b 8 -e unsigned-integer", "sine 440"),
    ("s16-stereo-44k", "-r 44100 -c 2 -b 16 -e signed-integer", "pinknoise vol 0.5"),
    ("s24-stereo-96k", "-r 96000 -c 2 -b 24 -e signed-integer", "sine 1000 sine 1500"),
    ("s32-mono-48k", "-r 48000 -c 1 -b 32 -e signed-integer", "square 100"),
    ("f32-stereo-48k", "-r 48000 -c 2 -b 32 -e floating-point", "sine 300"),
    ("alaw-mono-8k", "-r 8000 -c 1 -e a-law", "sine 440"),
    ("ulaw-mono-8k", "-r 8000 -c 1 -e u-law", "whitenoise"),
    ("msadpcm-mono-22k", "-r 22050 -c 1 -e ms-adpcm", "sine 440"),
    ("imaadpcm-stereo-16k", "-r 16000 -c 2 -e ima-adpcm", "sine 440"),
    ("s16-3ch-32k", "-r 32000 -c 3 -b 16", "whitenoise"),
    ("s16-quad-192k", "-r 192000 -c 4 -b 16", "sine 440"),
    ("s24-6ch-48k", "-r 48000 -c 6 -b 24", "brownnoise"),
    ("s16-8ch-44k", "-r 44100 -c 8 -b 16", "sine 200"),
    ("s16-5ch-11k", "-r 11025 -c 5 -b 16", "tpdfnoise"),
]

FFMPEG_CASES = [
    # name, codec, channel layout, rate
    ("ff-s16-stereo", "pcm_s16le", "stereo", 44100),
    ("ff-u8-mono", "pcm_u8", "mono", 22050),
    ("ff-s24-5.1", "pcm_s24le", "5.1", 48000),
    ("ff-s32-stereo", "pcm_s32le", "stereo", 96000),
    ("ff-f32-mono", "pcm_f32le", "mono", 16000),
    ("ff-f64-mono", "pcm_f64le", "mono", 8000),
    ("ff-alaw-mono", "pcm_alaw", "mono", 8000),
    ("ff-mulaw-stereo", "pcm_mulaw", "stereo", 8000),
    ("ff-adpcm-ms-stereo", "adpcm_ms", "stereo", 44100),
    ("ff-adpcm-ima-mono", "adpcm_ima_wav", "mono", 22050),
    ("ff-s16-7.1", "pcm_s16le", "7.1", 48000),
]


def make_files(workdir):
    made = []
    for name, out_opts, synth in SOX_CASES:
        path = os.path.join(workdir, name + ".wav")
        subprocess.run(["sox", "-q", "-n"] + out_opts.split() + [path, "synth", "0.3"] + synth.split(),
                       check=True)
        made.append(path)
    for name, codec, layout, rate in FFMPEG_CASES:
        path = os.path.join(workdir, name + ".wav")
        source = "sine=frequency=523:sample_rate=%d:duration=0.3" % rate
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", source,
                        "-af", "aformat=channel_layouts=" + layout, "-c:a", codec,
                        "-metadata", "title=Oracle check", path], check=True)
        made.append(path)
    return made


def main():
    wavreport = sys.argv[1:]  # the tool, after an emulator's words in cross builds
    if not shutil.which("sox") or not shutil.which("ffmpeg"):
        print("SKIPPED: sox and ffmpeg are needed to make the real recordings")
        return 77
    failures = 0
    with tempfile.TemporaryDirectory() as workdir:
        files = make_files(workdir)
        for path in files:
            out = path[:-4] + ".txt"
            run = subprocess.run(wavreport + [path, out], capture_output=True, text=True)
            with open(path, "rb") as f:
                data = f.read()
            try:
                expected = report_model.report(data, path)
                expected_out = "Analysis complete! Report written to: %s\n" % out
                # Each warning line begins with its input and code; its words are the tool's.
                expected_err = ["%s: warning: %s: " % (path, c) for c in report_model.warning_codes(data)]
            except report_model.Refused as refusal:
                expected, expected_out, expected_err = None, "", [str(refusal)]
            got = open(out).read() if os.path.exists(out) else None
            err = run.stderr.splitlines()
            err_matches = run.stderr.endswith("\n") == bool(err) and len(err) == len(expected_err) and all(
                line == want if expected is None else line.startswith(want) and len(line) > len(want)
                for line, want in zip(err, expected_err))
            if (got, run.stdout) != (expected, expected_out) or not err_matches:
                failures += 1
                print("MISMATCH %s" % os.path.basename(path))
                print("  stdout %r stderr %r" % (run.stdout, run.stderr))
                print("  expected stderr lines beginning %r" % expected_err)
                if got and expected:
                    for g, e in zip(got.splitlines(), expected.splitlines()):
                        if g != e:
                            print("  got      %r\n  expected %r" % (g, e))
            else:
                print("match    %s" % os.path.basename(path))
    print("%d passed, %d failed" % (len(files) - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
