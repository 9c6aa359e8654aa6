#!/usr/bin/python3
"""PyTorch's time for the mirror of a network over a 10 s clip at once (its
best case: one thread, no gradients, whole-clip convolutions, best of
several runs), per 20 ms of audio, beside ours when given.

    bench_torch.py [--dumps DIR] [--runs N] [--ours NET=US_AVX2[,US_PORTABLE]] [NET ...]

US_* are our microseconds per 20 ms of audio (bench_sdk_models:
BM_<Net>Forward, BM_Vad24mStep, BM_Vad2mStep x 2.5, BM_DtdStep,
BM_NlpForward* x 2, BM_MusicnetPass / 16, Net2, ClassifierStep x 4,
BM_MaskForward). The codec's networks (encoder, decoder, level,
denoiser: codecmirror.py, float32, tnmodel's random fill of seed 7) are
timed per 10 ms of audio, the pre-denoiser per 20 ms; their US_* come from
bench_speechcodec_encoder (BM_EncoderNetwork, BM_LevelPredictor),
bench_codec_decoder (BM_DecoderNetwork) and bench_codec_denoiser
(BM_Denoiser mode 1 + mode 2). Ratios printed: ours/PyTorch
time (below 1: ours is faster) and AVX2/portable.
Run by hand; CI never runs it.
"""
import argparse
import os
import sys
import time

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import codecmirror  # noqa: E402
import nnmirror  # noqa: E402

SECONDS = 10.0
FRAME = 0.020


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("nets", nargs="*")
    ap.add_argument("--dumps", default=os.path.join(nnmirror.ROOT, "build", "nnmirror"))
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--ours", action="append", default=[])
    args = ap.parse_args()
    torch.set_num_threads(1)
    ours = {}
    for o in args.ours:
        name, us = o.split("=")
        ours[name] = [float(v) for v in us.split(",")]
    # Networks that run on audio (the kernel zoo does not).
    timed = [n for n, s in nnmirror.NETWORKS.items() if getattr(s, "frames_per_call", 0)]
    codec = None
    for name in args.nets or timed + list(codecmirror.NETWORKS):
        if name in codecmirror.NETWORKS:
            if codec is None:
                codec = codec_setup(args.dumps)
            line = time_codec(name, codec, args.runs)
            print(report(line, ours.get(name)))
            continue
        entry = nnmirror.NETWORKS[name]
        dump = nnmirror.load_dump(args.dumps, name)
        table = nnmirror.parity_table(dump, entry.seed, entry.gain)
        frames = int(round(SECONDS / FRAME))
        calls = int(round(frames / entry.frames_per_call))
        inputs = entry.clip_inputs(calls)
        mirror = nnmirror.mirror_of(dump, table)
        x = entry.input_sequence(inputs)
        best = float("inf")
        with torch.no_grad():
            mirror(x)  # warm-up
            for _ in range(args.runs):
                t0 = time.perf_counter()
                seq = mirror(x)
                entry.outputs(dump, seq, calls)
                best = min(best, time.perf_counter() - t0)
        covered = calls * entry.frames_per_call
        per = best / covered * 1e6
        line = "%-9s PyTorch %8.1f us per 20 ms (%d x 20 ms in %.3f s, best of %d, 1 thread)" % (
            name, per, covered, best, args.runs)
        print(report((line, per), ours.get(name)))


def report(line_per, v):
    line, per = line_per
    if v:
        line += "; ours AVX2 %.1f us: ours/PyTorch %.3f" % (v[0], v[0] / per)
        if len(v) > 1:
            line += "; portable %.1f us: ours/PyTorch %.3f, AVX2/portable %.3f" % (v[1], v[1] / per, v[0] / v[1])
    return line


def codec_setup(work):
    tables = codecmirror.prepare(work)
    return tables, codecmirror.images_for(work, tables, 7)


def time_codec(name, codec, runs):
    """PyTorch's time for a codec network's mirror (float32) over the whole
    10 s clip, per 10 ms of audio (per 20 ms for the pre-denoiser)."""
    tables, images = codec
    entry = codecmirror.NETWORKS[name]
    period = 0.020 if name == "denoiser" else 0.010
    calls = int(round(SECONDS / period))
    clip = torch.tensor(entry[4](calls))
    mirror = codecmirror.build(name, tables, images, torch.float32)
    best = float("inf")
    with torch.no_grad():
        mirror(clip)  # warm-up
        for _ in range(runs):
            t0 = time.perf_counter()
            mirror(clip)
            best = min(best, time.perf_counter() - t0)
    per = best / calls * 1e6
    return ("%-9s PyTorch %8.1f us per %d ms (%d calls in %.3f s, best of %d, 1 thread)" % (
        name, per, int(period * 1000), calls, best, runs), per)


if __name__ == "__main__":
    sys.exit(main())
