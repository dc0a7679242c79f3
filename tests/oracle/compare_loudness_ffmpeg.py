"""Loudness of real files made with sox and ffmpeg, against
`ffmpeg -af ebur128=peak=true`: integrated loudness within 0.1 LU, loudness
range within 0.5 LU, the largest true peak within 0.2 dB. ffmpeg's figures are
read from its frame metadata (three decimals) at the last frame. Exits 77,
saying SKIPPED, when sox or ffmpeg is missing.

usage: compare_loudness_ffmpeg.py [EMULATOR...] WAVREPORT"""

import json
import math
import os
import shutil
import subprocess
import sys
import tempfile

# name, the command that makes it (OUT stands for the file).
FILES = [
    ("pink noise, stereo 48 kHz 16-bit",
     ["sox", "-R", "-n", "-r", "48000", "-b", "16", "-c", "2", "OUT", "synth", "20", "pinknoise", "vol", "0.5"]),
    ("a chord swelling and fading, stereo 44.1 kHz 24-bit",
     ["sox", "-R", "-n", "-r", "44100", "-b", "24", "-c", "2", "OUT", "synth", "30", "sine", "220", "sine", "331",
      "tremolo", "0.07", "90", "fade", "q", "4", "30", "6", "vol", "0.7"]),
    ("silence with a burst of noise, mono 22.05 kHz 16-bit",
     ["sox", "-R", "-n", "-r", "22050", "-b", "16", "-c", "1", "OUT", "synth", "6", "whitenoise", "vol", "0.6",
      "pad", "4", "6"]),
    ("a quarter-rate sine at 45 degrees, stereo 48 kHz 16-bit (its peaks between samples)",
     ["sox", "-R", "-n", "-r", "48000", "-b", "16", "-c", "2", "OUT", "synth", "8", "sine", "12000", "0", "12.5",
      "vol", "0.8", "fade", "0.5", "8", "0.5"]),
    ("plucked strings dying away, stereo 96 kHz 32-bit float",
     ["sox", "-R", "-n", "-r", "96000", "-e", "floating-point", "-b", "32", "-c", "2", "OUT", "synth", "12", "pluck",
      "220", "pluck", "330", "fade", "0", "12", "2", "vol", "0.7"]),
    ("tones with harmonics in steps of level, stereo 48 kHz 16-bit from ffmpeg",
     ["ffmpeg", "-v", "error", "-f", "lavfi", "-i",
      "aevalsrc=(0.2+0.6*gte(mod(t\\,12)\\,6))*(0.5*sin(2*PI*440*t)+0.3*sin(2*PI*880*t)+0.1*sin(2*PI*1320*t))|"
      "(0.2+0.6*gte(mod(t\\,12)\\,6))*0.6*sin(2*PI*554*t):s=48000:d=36",
      "-c:a", "pcm_s16le", "-y", "OUT"]),
    ("5.1 noise at six levels, 48 kHz 24-bit EXTENSIBLE from ffmpeg",
     ["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "anoisesrc=d=15:c=pink:r=48000:a=0.4:s=7", "-af",
      "pan=5.1|FL=c0|FR=0.8*c0|FC=0.6*c0|LFE=c0|BL=0.4*c0|BR=0.3*c0", "-c:a", "pcm_s24le", "-y", "OUT"]),
]


# Shown, not compared: the interpolation filter of BS.1770-4 Annex 2 that the
# true peak uses falls off above 0.42 of the sample rate and its phases ripple
# by about 0.2 dB, while ffmpeg resamples to 192 kHz with a filter of its own.
# White noise up to the Nyquist frequency and a sine swept across the band read
# apart by more than 0.2 dB (0.7 dB for white noise at 48 kHz), as libebur128's
# own filter does, by more again.
SHOWN = [
    ("white noise, stereo 48 kHz 24-bit",
     ["sox", "-R", "-n", "-r", "48000", "-b", "24", "-c", "2", "OUT", "synth", "10", "whitenoise", "vol", "0.5"]),
    ("a sweep, stereo 96 kHz 32-bit float",
     ["sox", "-R", "-n", "-r", "96000", "-e", "floating-point", "-b", "32", "-c", "2", "OUT", "synth", "12", "sine",
      "40-30000", "vol", "0.5", "fade", "0.5", "12", "0.5"]),
]

# A burst shorter than a few seconds is left out too: its range comes from
# the few windows on its edges, where the rounding of the percentiles moves
# it by more than 1 LU from one meter to another.


def ffmpeg_figures(path):
    """I, LRA and the largest true peak (dBTP) of ffmpeg's last frame."""
    run = subprocess.run(["ffmpeg", "-nostats", "-hide_banner", "-i", path, "-af",
                          "ebur128=peak=true:metadata=1,ametadata=mode=print:file=-", "-f", "null", "-"],
                         capture_output=True, text=True, check=True)
    last = {}
    for line in run.stdout.splitlines():
        if line.startswith("lavfi.r128."):
            key, value = line[len("lavfi.r128."):].split("=", 1)
            last[key] = float(value)
    peak = last["true_peak"]
    return last["I"], last["LRA"], 20 * math.log10(peak) if peak > 0 else None


def main():
    for tool in ("sox", "ffmpeg"):
        if not shutil.which(tool):
            print("SKIPPED: comparing loudness with ffmpeg needs sox and ffmpeg (%s is missing)" % tool)
            sys.exit(77)
    command = [os.path.abspath(c) if os.path.exists(c) else c for c in sys.argv[1:]]
    failures = []
    with tempfile.TemporaryDirectory() as d:
        for i, (name, make) in enumerate(FILES + SHOWN):
            compared = i < len(FILES)
            path = os.path.join(d, "%d.wav" % i)
            subprocess.run([path if a == "OUT" else a for a in make], check=True, capture_output=True)
            run = subprocess.run(command + ["--json", "--loudness", path], capture_output=True, text=True)
            if run.returncode != 0:
                failures.append("%s: wavreport exit status %d: %s" % (name, run.returncode, run.stderr))
                continue
            ours = json.loads(run.stdout)[0]["loudness"]
            integrated, lra, peak = ffmpeg_figures(path)
            for what, mine, theirs, tolerance in (("integrated loudness", ours["integratedLufs"], integrated, 0.1),
                                                  ("loudness range", ours["rangeLu"], lra, 0.5),
                                                  ("true peak", ours["truePeakDbtp"], peak, 0.2)):
                ok = mine is not None and theirs is not None and abs(mine - theirs) <= tolerance
                verdict = ("ok" if ok else "FAILED") if compared else "shown"
                print("%s %s: %s: ours %s, ffmpeg %.3f" % (verdict, name, what,
                                                          "null" if mine is None else "%.3f" % mine, theirs))
                if compared and not ok:
                    failures.append("%s: %s" % (name, what))
    print("%d figures compared, %d failed" % (3 * len(FILES), len(failures)))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
