#!/usr/bin/python3
"""Trains the 200-size waveform (TMR) denoiser (se200tmr) through its mirror
graph and a differentiable copy of its frame step.

The frame step (models/se200tmr/tmr_net.cpp, the default delay 80) over a
whole clip, s = 80 zeros (the kept history) then the clip: call c reads the
window s[320 c .. 320 c + 400) (history[0..400)), the network (nnmirror's
NetMirror of the layer table: filterbank, U-Net mask, time decoder) writes
320 samples, tanh of the last layer's; output sample 320 c + i is aligned
with s[320 c + i], the input 80 samples late.

    train_se200tmr.py train --minutes 50 [--resume]
    train_se200tmr.py eval [--table FILE.qxnw]
    train_se200tmr.py fixture --table FILE.qxnw
    train_se200tmr.py check

Start (`initial_table`): the construction's decoder (exact sample routing)
with two changes that make the mask act on a spectrum: filters i·81 + j of
the filterbank are the cosine (i = 0) and sine (i = 1) of bin j of a
160-point transform under a window that is flat over the 80 samples the hop
outputs and tapers over its 80 samples of look-ahead; the decoder's first
transposed convolution is the matching rows of the filterbank's
pseudo-inverse, scaled by 1 + e^-3, and the mask head's bias is 3 (its
weights small), so the output starts as the input at the delay and the mask
still has a gradient (a bias of 100 saturates the sigmoid). The U-Net below
the head starts He-uniform with zero biases.

Loss, loop, data and figures are train_se200.py's (the loss that keeps
intelligibility: capped SI-SDR, the speech-weighted compressed-magnitude
term, the envelope-correlation term, the level term, the speech-alone
scenes); the gain floor applies to the mask. The decoder learns at a tenth
of the rate, so its routing stays intact while the mask forms.
"""
import math
import os
import sys

import numpy as np
import torch

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)

import gen_data  # noqa: E402
import train_se200 as se  # noqa: E402  (loss, loop, table files, figures, mirror import)

nnmirror = se.nnmirror
THREADS = se.THREADS
NAME = "se200tmr"
DELAY = 80          # output sample o stands for clip[o - 80]
HISTORY = 80        # samples kept from call to call at the default delay
WINDOW = 400        # history[0..400) the filterbank reads
MASK_LAYER = 41     # the sigmoid (0-based layer index)
HEAD_LAYER = 40     # the mask head (pointwise 6 -> 4)
UP1_LAYER = 44      # the decoder's first transposed convolution
HEAD_BIAS = 3.0
COMMITTED_SE200 = os.path.join(ROOT, "src", "AudioEngine", "src", "speechsdk", "models", "se200", "se200.qxnw")


def windows(x):
    """x [N] (N a multiple of 320) -> the calls' 400-sample windows, flat."""
    s = torch.cat([torch.zeros(HISTORY, dtype=x.dtype), x])
    return s.unfold(0, WINDOW, 320)[: x.numel() // 320].reshape(-1)


class FrameStep(torch.nn.Module):
    """The process step over a clip: (output, mask sequence)."""

    def __init__(self, dump, table, trainable=False):
        super().__init__()
        self.dump = dump
        self.mirror = nnmirror.NetMirror(dump, table)
        self.out_region = dump["layers"][-1]["out"]
        for p in self.mirror.blocks:
            p.requires_grad_(trainable)

    def forward(self, x):
        trace = []
        seq = self.mirror(windows(x).reshape(-1, 1, 1), trace)
        mask = next(y for i, _, y in trace if i == MASK_LAYER)
        return torch.tanh(seq[self.out_region]).reshape(-1), mask


def analysis_window():
    """Flat over the 80 output samples, a raised-cosine taper (never zero)
    over the 80 of look-ahead."""
    n = np.arange(80, dtype=np.float64)
    return np.concatenate([np.ones(80), 0.52 + 0.48 * np.cos(np.pi * (n + 0.5) / 80)])


def filterbank():
    """[324, 160]: filter i·81 + j the cosine (i = 0) and sine (i = 1) of
    bin j under the analysis window, scaled to an orthonormal basis; the
    other two groups zero."""
    n = np.arange(160, dtype=np.float64)
    A = np.zeros((324, 160))
    for j in range(81):
        scale = math.sqrt((1.0 if j in (0, 80) else 2.0) / 160)
        A[j] = scale * np.cos(2 * np.pi * j * n / 160)
        if 0 < j < 80:
            A[81 + j] = scale * np.sin(2 * np.pi * j * n / 160)
    return A * analysis_window()


def layer(dump, index):
    return dump["layers"][index]


def initial_table(dumps, dump, seed):
    """The start described above, from the construction's table."""
    table = se.construction(dumps, dump, NAME)
    rng = np.random.default_rng(seed)
    for L in dump["layers"][1:UP1_LAYER]:
        g, b = L["geometry"], L["blocks"]
        for kind in ("w", "w2"):
            at, size = b[kind], g[kind]
            if at < 0 or size <= 0:
                continue
            fan_in = max(1, size // max(1, g["b"]))
            v = rng.uniform(-1, 1, size) * math.sqrt(6.0 / fan_in)
            if L["index"] == HEAD_LAYER:
                v *= 0.01
            table[at:at + size] = v.astype(np.float32)
        if b["b"] >= 0:
            table[b["b"]:b["b"] + g["b"]] = HEAD_BIAS if L["index"] == HEAD_LAYER else 0.0
    A = filterbank()
    fb = layer(dump, 0)["blocks"]["w"]
    table[fb:fb + A.size] = A.astype(np.float32).reshape(-1)
    # Output sample n of a hop (n < 80, the frame's first half) from the features.
    M = np.linalg.pinv(A)[:80] * (1.0 + math.exp(-HEAD_BIAS))     # [80, 324]
    up = layer(dump, UP1_LAYER)
    w = np.zeros((up["Cout"], 2, 324))
    for k in range(2):
        w[:40, k, :] = M[40 * k:40 * k + 40]
    at = up["blocks"]["w"]
    table[at:at + w.size] = w.astype(np.float32).reshape(-1)
    return table


def decoder_floats(dump):
    """The first float of the decoder's blocks (they all follow the mask's)."""
    return layer(dump, UP1_LAYER)["blocks"]["w"]


def rates(dump):
    """The U-Net and filterbank at the full rate, the decoder at a tenth."""
    first = decoder_floats(dump)

    def groups(model):
        starts = {i: at for (kind, at), i in model.mirror.block_of.items()}
        ps = list(model.mirror.blocks)
        low = [ps[i] for i, at in starts.items() if at >= first]
        high = [ps[i] for i, at in starts.items() if at < first]
        return [(high, 1.0), (low, 0.1)]
    return groups


def train(args):
    torch.set_num_threads(THREADS)
    torch.manual_seed(args.seed)
    dump = se.load_dump(args.dumps, NAME)
    cache = gen_data.load_pools(args.data)
    rng_s = np.random.default_rng([args.seed, 11])
    scenes = [gen_data.make_scene(rng_s, cache, "train", args.seconds, speech_prob=1.0) for _ in range(args.scenes)]
    print("%d scenes of %.0f s, seed %d" % (args.scenes, args.seconds, args.seed), flush=True)
    if args.init:
        table0 = se.read_table(args.init, dump, NAME)
        print("starting from %s" % args.init)
    else:
        table0 = initial_table(args.dumps, dump, args.seed)
    loss = se.IntelligibilityLoss(args.stoi_weight, args.gain_floor, lag=DELAY)
    se.train_loop(args, NAME, lambda table: FrameStep(dump, table, trainable=True), table0, scenes, loss, dump, 13,
                  rates=rates(dump))


def evaluate(args):
    """Per SNR on held-out speakers: the construction, the start, the
    candidate table and, for reference, the committed 200-size spectral
    denoiser; acceptance: the candidate above the construction in SI-SDR
    improvement and envelope correlation at every SNR."""
    torch.set_num_threads(THREADS)
    dump = se.load_dump(args.dumps, NAME)
    scenes = se.eval_scenes(args, 21)
    make = lambda table: FrameStep(dump, table)
    results = se.eval_figures("construction", make(se.construction(args.dumps, dump, NAME)), DELAY, scenes)
    if args.table:
        results.update(se.eval_figures("trained", make(se.read_table(args.table, dump, NAME)), DELAY, scenes))
    else:
        results.update(se.eval_figures("start", make(initial_table(args.dumps, dump, args.seed)), DELAY, scenes))
    d200 = se.load_dump(args.dumps, "se200")
    results.update(se.eval_figures("se200", se.FrameStep(d200, se.read_table(COMMITTED_SE200, d200)), se.DELAY,
                                   scenes))
    if args.table:
        ok = all(results[("trained", s)][0] > results[("construction", s)][0] and
                 results[("trained", s)][3] > results[("construction", s)][3] for s in se.EVAL_SNRS)
        print("acceptance (SI-SDR improvement and envelope correlation above the construction at every SNR): %s" % (
            "PASS" if ok else "FAIL"))
    return results


def write_fixture(args):
    """A held-out clip at 5 dB SNR through the trained frame step (the
    process step's input and output) and its reference with the CI floor."""
    torch.set_num_threads(THREADS)
    dump = se.load_dump(args.dumps, NAME)
    model = FrameStep(dump, se.read_table(args.table, dump, NAME))
    rng = np.random.default_rng([args.seed, 31])
    mix, speech = se.fixture_clip(rng, gen_data.load_pools(args.data))
    with torch.no_grad():
        y = model(torch.from_numpy(mix))[0].numpy()
    skip = 320
    ref = torch.from_numpy(speech[skip:-DELAY].astype(np.float64))
    gain = float(se.si_sdr(torch.from_numpy(y[skip + DELAY:].astype(np.float64)), ref) -
                 se.si_sdr(torch.from_numpy(mix[skip:-DELAY].astype(np.float64)), ref))
    se.write_fixture_files(NAME, mix, y, speech, DELAY, skip, gain)


def check(args):
    """The construction through the frame step: tanh of the input 80
    samples late; and the start: the input itself at the delay."""
    dump = se.load_dump(args.dumps, NAME)
    x = torch.from_numpy((0.3 * np.random.default_rng(1).standard_normal(3200)).astype(np.float32))
    with torch.no_grad():
        y = FrameStep(dump, se.construction(args.dumps, dump, NAME))(x)[0]
        z = FrameStep(dump, initial_table(args.dumps, dump, args.seed))(x)[0]
    d = (y[DELAY:] - torch.tanh(x[:-DELAY])).abs().max()
    print("construction: max |y - tanh(x delayed)| = %.3g" % float(d))
    e = z[DELAY:] - torch.tanh(x[:-DELAY])
    print("start: rms |y - tanh(x delayed)| / rms x = %.3g" % float(e.pow(2).mean().sqrt() / x.pow(2).mean().sqrt()))
    return 0


def main():
    args = se.parse_args(__doc__, 50, 1e-3)
    return {"train": train, "eval": evaluate, "fixture": write_fixture, "check": check}[args.command](args)


if __name__ == "__main__":
    sys.exit(main())
