#!/usr/bin/env python3
"""Test signals for the Ardour automix check, and the check of what Ardour exported.

make:  speech from espeak-ng (two talkers, resampled by sox) laid out on N microphone tracks with
       room noise and crosstalk; one raw 32-bit float file per track (in1.f32 .. inN.f32).
check: reads the exported N-channel float WAV (channel k = track k's output) and compares each
       track's output with its input, frame by frame, while one talker speaks.

Only the standard library: the tracks are small (a few seconds at 48 kHz).
"""
import argparse
import array
import math
import os
import random
import struct
import subprocess
import sys
import tempfile

RATE = 48000
LENGTH_S = 10.0
NOISE_DB = -70.0          # room noise on every microphone (RMS, dBFS)
SPEECH_PEAK_DB = -10.0    # talker peaks on their own microphone
CROSSTALK_DB = -20.0      # the other talker heard on a neighbour's microphone
FAR_DB = -24.0            # both talkers heard on the far microphone

# Who talks when: (talker index, start s, end s). Talker 0 sits at microphone 1, talker 1 at microphone 2.
SEGMENTS = [(0, 0.5, 4.5), (1, 5.5, 9.5)]
TALKERS = [
    ("en-us", 40, 175, "Good morning everyone, thank you for joining us today. "
                       "Let us begin with the budget for the coming year."),
    ("en-gb", 70, 165, "Thank you. The numbers look better than we expected, "
                       "and the new studio opens in the spring."),
]
MEASURE_SKIP_S = 1.0      # the first second of each turn is left out (attack, floor change)
FRAME_S = 0.02
SPEECH_GATE_DB = -40.0    # a frame counts when the talker's own input is at least this loud


def db(x):
    return 20.0 * math.log10(x) if x > 0 else -400.0


def speak(voice, pitch, speed, text, workdir):
    """Speech at RATE as floats, peak-normalised to SPEECH_PEAK_DB."""
    wav = os.path.join(workdir, "speech.wav")
    raw = os.path.join(workdir, "speech.f32")
    subprocess.run(["espeak-ng", "-v", voice, "-p", str(pitch), "-s", str(speed), "-w", wav, text],
                   check=True, timeout=60)
    subprocess.run(["sox", wav, "-t", "f32", "-e", "floating-point", "-c", "1", "-r", str(RATE), raw,
                    "norm", str(SPEECH_PEAK_DB)], check=True, timeout=60)
    samples = array.array("f")
    with open(raw, "rb") as f:
        samples.frombytes(f.read())
    if sys.byteorder != "little":
        samples.byteswap()
    if len(samples) < RATE:
        raise SystemExit("espeak-ng made less than a second of speech")
    return samples


def make(args):
    n = args.tracks
    if n < 3:
        raise SystemExit("need at least three tracks")
    total = int(LENGTH_S * RATE)
    with tempfile.TemporaryDirectory(dir=args.out) as tmp:
        speech = [speak(v, p, s, t, tmp) for v, p, s, t in TALKERS]

    # gains[track][talker]: how loud each talker is on each microphone
    def gain_of(track, talker):
        if track == talker:
            return 1.0
        if track < 2:
            return 10 ** (CROSSTALK_DB / 20)
        if track == 2:
            return 10 ** (FAR_DB / 20)
        return 0.0   # microphones 4.. hear nobody: room noise only

    noise_sigma = 10 ** (NOISE_DB / 20)
    for track in range(n):
        rng = random.Random(1000 + track)
        # uniform noise with the wanted RMS (sigma * sqrt(3) peak); cheaper than Gaussian here
        a = 2.0 * noise_sigma * math.sqrt(3.0)
        r = rng.random
        buf = array.array("f", (a * (r() - 0.5) for _ in range(total)))
        for talker, start, end in SEGMENTS:
            g = gain_of(track, talker)
            if g == 0.0:
                continue
            src = speech[talker]
            first = int(start * RATE)
            count = min(int((end - start) * RATE), len(src), total - first)
            for i in range(count):
                buf[first + i] += g * src[i]
        if sys.byteorder != "little":
            buf.byteswap()
        with open(os.path.join(args.out, "in%d.f32" % (track + 1)), "wb") as f:
            buf.tofile(f)
    print("made %d tracks of %.1f s at %d Hz in %s" % (n, LENGTH_S, RATE, args.out))


def read_float_wav(path):
    """(channels, rate, interleaved floats) of a 32-bit float WAV."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise SystemExit("%s: not a WAV file" % path)
    pos, fmt, pcm = 12, None, None
    while pos + 8 <= len(data):
        cid, size = struct.unpack_from("<4sI", data, pos)
        body = data[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            fmt = struct.unpack_from("<HHIIHH", body, 0)
        elif cid == b"data":
            pcm = body
        pos += 8 + size + (size & 1)
    if fmt is None or pcm is None:
        raise SystemExit("%s: no fmt or data chunk" % path)
    tag, channels, rate, _, _, bits = fmt
    if tag not in (3, 0xFFFE) or bits != 32:
        raise SystemExit("%s: expected 32-bit float samples, got tag %d, %d bits" % (path, tag, bits))
    samples = array.array("f")
    samples.frombytes(pcm[:len(pcm) - len(pcm) % 4])
    if sys.byteorder != "little":
        samples.byteswap()
    return channels, rate, samples


def frame_rms(samples, first, count, stride=1, offset=0):
    acc = 0.0
    for i in range(first, first + count):
        v = samples[i * stride + offset]
        acc += v * v
    return math.sqrt(acc / count)


def median(values):
    s = sorted(values)
    m = len(s) // 2
    return s[m] if len(s) % 2 else 0.5 * (s[m - 1] + s[m])


def check(args):
    channels, rate, out = read_float_wav(args.wav)
    n = args.tracks
    if channels != n:
        raise SystemExit("export has %d channels, expected one per track (%d)" % (channels, n))
    if rate != RATE:
        raise SystemExit("export rate %d, expected %d" % (rate, RATE))
    frames_out = len(out) // channels
    inputs = []
    for track in range(n):
        buf = array.array("f")
        with open(os.path.join(args.signals, "in%d.f32" % (track + 1)), "rb") as f:
            buf.frombytes(f.read())
        if sys.byteorder != "little":
            buf.byteswap()
        inputs.append(buf)
    if frames_out < len(inputs[0]) - RATE // 10:
        raise SystemExit("export holds %d frames, the inputs %d" % (frames_out, len(inputs[0])))

    hop = int(FRAME_S * RATE)
    failures = []
    for talker, start, end in SEGMENTS:
        first = int((start + MEASURE_SKIP_S) * RATE)
        last = min(int(end * RATE), frames_out, len(inputs[0]))
        gains = [[] for _ in range(n)]
        for f0 in range(first, last - hop, hop):
            if db(frame_rms(inputs[talker], f0, hop)) < SPEECH_GATE_DB:
                continue
            for track in range(n):
                gin = frame_rms(inputs[track], f0, hop)
                gout = frame_rms(out, f0, hop, channels, track)
                gains[track].append(db(gout) - db(gin))
        if len(gains[0]) < 20:
            raise SystemExit("talker %d: only %d speech frames to measure" % (talker + 1, len(gains[0])))
        for track in range(n):
            g = median(gains[track])
            if args.flat is not None:
                want, tol, role = args.flat, 0.1, "every track"
            elif track == talker:
                want, tol, role = 0.0, args.talker_tolerance, "talker"
            else:
                want, tol, role = -args.range, args.silent_tolerance, "silent"
            ok = abs(g - want) <= tol
            print("talker %d speaking: track %d (%s) gain %+6.2f dB over %d frames, want %+6.2f +- %.1f %s"
                  % (talker + 1, track + 1, role, g, len(gains[track]), want, tol, "ok" if ok else "FAIL"))
            if not ok:
                failures.append((talker + 1, track + 1, g, want))
    if failures:
        raise SystemExit("automix check failed: " + ", ".join(
            "talker %d track %d at %+.2f dB (want %+.2f)" % f for f in failures))
    print("PASS %s" % args.wav)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = ap.add_subparsers(dest="cmd", required=True)
    m = sub.add_parser("make")
    m.add_argument("--out", required=True)
    m.add_argument("--tracks", type=int, default=4)
    c = sub.add_parser("check")
    c.add_argument("--wav", required=True)
    c.add_argument("--signals", required=True)
    c.add_argument("--tracks", type=int, default=4)
    c.add_argument("--range", type=float, default=10.0, help="Range in dB the silent tracks drop by")
    c.add_argument("--talker-tolerance", type=float, default=1.0)
    c.add_argument("--silent-tolerance", type=float, default=1.5)
    c.add_argument("--flat", type=float, default=None,
                   help="expect this fixed gain in dB on every track (stand-in processor)")
    args = ap.parse_args()
    make(args) if args.cmd == "make" else check(args)


if __name__ == "__main__":
    main()
