#!/usr/bin/python3
"""Trains the 100-size narrow-band denoiser (se100) through its mirror graph
and a differentiable copy of its frame step.

The frame step (models/se100/se100_frame.cpp, dsp/stft/se_stft_320.h) over a
whole clip, s = 160 zeros (the history) then the clip:
- analysis: frame j is s[160 j .. 160 j + 320) under the 320-point sine
  window w[n] = sin(pi n / 319), the unscaled real transform, 161 bins;
- band limiting: bins 0..80 times the band filter's transform c[k]
  (se100_band_filter.cpp, a constant of the model), bins 81..160 cleared;
  the band-limited bins 0..80 are the network's input, two frames per call;
- the network (nnmirror's NetMirror) gives one complex mask frame per
  spectrum, multiplied into bins 0..80;
- synthesis: the exact inverse transform under the same window,
  overlap-added at hop 160: output 160 i + n = w[n] f_i[n] + w[160 + n]
  f_{i-1}[160 + n], the input 160 samples late (the default delay less the
  band filter's 19.5 and the 0.5 of the frame).

    train_se100.py train --minutes 50 --scenes 1200 [--resume]
    train_se100.py eval [--table FILE.qxnw]
    train_se100.py fixture --table FILE.qxnw
    train_se100.py check

The reference of every figure and of the loss is the speech through the
band filter's 40 taps (what the model can carry: nothing above 4 kHz), at
the model's lag. Loss terms, mixing and loop are train_se200.py's, with two
changes that make the network learn more than a gain:
- the SI-SDR term has a soft ceiling of 30 dB (SDR_CEILING_DB): the speech-
  alone scenes start near 40 dB (the windows' ripple), and the gradient of
  an uncapped log ratio grows as the error shrinks, so those scenes outweighed
  the noisy ones some 300 to 1 and the network only kept speech unchanged;
- the first WARM_STEPS steps leave out the level term and the speech-alone
  scenes (se200's first run did the same by hand): with them from the start
  the cheapest descent is a plain gain, not a mask.
"""
import math
import os
import re
import sys
import time

import numpy as np
import torch

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)

import gen_data  # noqa: E402
import train_se200 as se  # noqa: E402  (loss terms, table files, mirror import)

THREADS = se.THREADS
NAME = "se100"
LAG = 160       # output sample o stands for s[o] = clip[o - 160]
HEAD_FROM = 112392  # the linear head's weights (layer 39): small, its bias (1, 0) kept
HEAD_SCALE = 0.01   # the head's weights against He-uniform
SDR_CEILING_DB = 30.0
WARM_STEPS = 300
COMMITTED = os.path.join(ROOT, "src", "AudioEngine", "src", "speechsdk", "models", "se100", "se100.qxnw")
BAND_CPP = os.path.join(ROOT, "src", "AudioEngine", "src", "speechsdk", "models", "se100", "se100_band_filter.cpp")


def band_tables():
    """(taps h[0..40), transform c[0..81) complex) from the model's own file."""
    text = open(BAND_CPP).read()

    def floats(name):
        body = re.search(name + r"\[\d+\] = \{(.*?)\};", text, re.S).group(1)
        return np.array([float(v.rstrip("f")) for v in re.findall(r"-?[0-9.]+(?:e-?\d+)?f", body)], dtype=np.float32)
    h = floats("kSe100BandTaps")
    c = floats("nb_band_filter").reshape(-1, 2)[:81]
    return np.concatenate([h, h[::-1]]), torch.complex(torch.from_numpy(c[:, 0]), torch.from_numpy(c[:, 1]))


BAND_TAPS, BAND_C = band_tables()
W320 = torch.from_numpy(np.sin(np.pi * np.arange(320) / 319.0).astype(np.float32))


def analysis(x):
    """x [N] (N a multiple of 320) -> band-limited bins 0..80, [N / 160, 81] complex."""
    s = torch.cat([torch.zeros(160), x])
    frames = s.unfold(0, 320, 160)[: x.numel() // 160] * W320
    return torch.fft.rfft(frames, dim=-1)[:, :81] * BAND_C


def synthesis(Z):
    """Masked bins 0..80 [J, 81] -> J * 160 samples."""
    full = torch.cat([Z, torch.zeros(Z.shape[0], 80, dtype=Z.dtype)], dim=1)
    t = torch.fft.irfft(full, n=320, dim=-1) * W320
    prev = torch.cat([torch.zeros(1, 160), t[:-1, 160:]], dim=0)
    return (t[:, :160] + prev).reshape(-1)


class FrameStep(se.FrameStep):
    """The 200-size step's mirror and freezing; its own analysis and synthesis."""

    def forward(self, x):
        Y = analysis(x)
        mask = self.mirror(torch.stack([Y.real, Y.imag], dim=-1))[self.out_region]
        return synthesis(Y * torch.complex(mask[..., 0], mask[..., 1])), mask


def band_limited(x):
    """The reference: x through the band filter's taps (causal), at the model's lag."""
    y = np.convolve(x.astype(np.float64), BAND_TAPS.astype(np.float64))[: x.size]
    return y.astype(np.float32)


def initial_table(dumps, dump, seed):
    """He-uniform weights and zero biases below the head; the head's weights
    a hundredth of that and its bias the construction's (1, 0): the output
    starts near the construction's and every layer gets a gradient."""
    table = se.construction(dumps, dump, NAME)
    rng = np.random.default_rng(seed)
    for L in dump["layers"]:
        g, b = L["geometry"], L["blocks"]
        for kind in ("w", "w2"):
            at, size = b[kind], g[kind]
            if at < 0 or size <= 0:
                continue
            fan_in = max(1, size // max(1, g["b"]))
            v = rng.uniform(-1, 1, size) * math.sqrt(6.0 / fan_in)
            if at >= HEAD_FROM:
                v *= HEAD_SCALE
            table[at:at + size] = v.astype(np.float32)
    return table


def read_table(path, dump):
    return se.read_table(path, dump, NAME)


def si_sdr_capped(y, t, eps=1e-8):
    """SI-SDR with a soft ceiling: the error energy plus 10^(-ceiling/10) of
    the target's, so a near-perfect scene's gradient stays bounded."""
    t = t - t.mean()
    y = y - y.mean()
    e = (y * t).sum() / (t.pow(2).sum() + eps) * t
    es = e.pow(2).sum()
    return 10 * torch.log10(es / ((y - e).pow(2).sum() + 10 ** (-SDR_CEILING_DB / 10) * es + eps) + eps)


def batch_loss(model, scenes, idx, gains, clean, seconds_skip=0.25, level=True):
    """train_se200's loss against the band-limited reverberant speech, the
    SI-SDR under its ceiling; `level` off leaves the level term out."""
    x = torch.cat([torch.from_numpy((scenes[i][1] if c else scenes[i][0]) * g) for i, g, c in zip(idx, gains, clean)])
    t = torch.cat([torch.from_numpy(scenes[i][2] * g) for i, g in zip(idx, gains)])
    y, _ = model(x)
    n = scenes[idx[0]][0].size
    skip = int(seconds_skip * gen_data.RATE)
    total = 0.0
    for b in range(len(idx)):
        yb = y[b * n + LAG + skip:(b + 1) * n]
        tb = t[b * n + skip:(b + 1) * n - LAG]
        total = total - si_sdr_capped(yb, tb) + 30.0 * se.mag_loss(yb, tb)
        if level:
            total = total + se.level_db(yb, tb).abs()
    return total / len(idx), x.numel()


class PhasedLoss:
    """batch_loss through the warm-up: before step WARM_STEPS no level term
    and no speech-alone scenes (the loop still draws them, so its random
    stream is the same). Counts from the checkpoint's step on a resume."""

    def __init__(self, step):
        self.step = step

    def __call__(self, model, scenes, idx, gains, clean):
        warm = self.step < WARM_STEPS
        self.step += 1
        if warm:
            clean = np.zeros_like(clean)
        return batch_loss(model, scenes, idx, gains, clean, level=not warm)


def train_scene(rng, cache, seconds):
    """(mixture, speech, band-limited speech, SNR)."""
    mix, speech, _, _, snr = gen_data.make_scene(rng, cache, "train", seconds, speech_prob=1.0)[:5]
    return mix, speech, band_limited(speech), snr


def si_sdr_capped_35(y, t):
    return se.si_sdr_capped(y, t, ceiling_db=35.0)


class WarmIntelligibility:
    """The intelligibility loss against the band-limited speech; from a fresh
    start the first WARM_STEPS steps leave out the speech-alone scenes (as
    PhasedLoss does), from a trained table (--init) there is no warm-up."""

    def __init__(self, args, step, warm):
        self.loss = se.IntelligibilityLoss(args.stoi_weight, args.gain_floor, lag=LAG, ref=2, snr=3,
                                           sdr=si_sdr_capped_35)
        self.step, self.warm = step, warm

    def __call__(self, model, scenes, idx, gains, clean):
        if self.warm and self.step < WARM_STEPS:
            clean = np.zeros_like(clean)
        self.step += 1
        return self.loss(model, scenes, idx, gains, clean)


def train(args):
    torch.set_num_threads(THREADS)
    torch.manual_seed(args.seed)
    dump = se.load_dump(args.dumps, NAME)
    cache = gen_data.load_pools(args.data)
    t0 = time.time()
    rng_s = np.random.default_rng([args.seed, 41])
    scenes = [train_scene(rng_s, cache, args.seconds) for _ in range(args.scenes)]
    print("%d scenes of %.0f s in %.1f s" % (args.scenes, args.seconds, time.time() - t0), flush=True)
    ckpt = os.path.join(args.work, NAME + ".ckpt")
    step0 = int(torch.load(ckpt)["step"]) if args.resume and os.path.exists(ckpt) else 0
    if args.init:
        table0 = read_table(args.init, dump)
        print("starting from %s" % args.init)
    else:
        table0 = initial_table(args.dumps, dump, args.seed)
    if args.loss == "plain":
        loss = PhasedLoss(step0)
    else:
        loss = WarmIntelligibility(args, step0, warm=not args.init)
    print("loss %s, stoi weight %g, gain floor %g, lr %g, seed %d" % (
        args.loss, args.stoi_weight, args.gain_floor, args.lr, args.seed), flush=True)
    se.train_loop(args, NAME, lambda table: FrameStep(dump, table, trainable=True), table0, scenes, loss, dump, 42)


def evaluate(args):
    """Per SNR on held-out speakers, against the band-limited references:
    SI-SDR improvement over the band-limited mixture, noise attenuation
    (band-limited noise alone in, energy in over out) and speech attenuation
    (speech alone), after the first half second."""
    torch.set_num_threads(THREADS)
    dump = se.load_dump(args.dumps, NAME)
    tables = {"construction": se.construction(args.dumps, dump, NAME), "committed": read_table(COMMITTED, dump)}
    if args.table:
        tables["trained"] = read_table(args.table, dump)
    results = se.evaluate_tables(args, tables, lambda table: FrameStep(dump, table), LAG, 51, shape=band_limited)
    if args.table:
        # A new table replaces the committed one only when it is better on
        # both the SI-SDR improvement and the envelope correlation at every SNR.
        snrs = sorted({s for _, s in results})
        ok = all(results[("trained", s)][0] > results[("committed", s)][0] and
                 results[("trained", s)][3] > results[("committed", s)][3] for s in snrs)
        print("replaces the committed table (better SI-SDR improvement and envelope correlation at every SNR): %s" %
              ("PASS" if ok else "FAIL"))


def write_fixture(args):
    """One evaluation clip (a held-out speaker at 5 dB SNR) through the
    trained frame step: the C++ process step's input (320 samples per call)
    and its output; beside it the clip's band-limited reverberant speech and
    the floor of SI-SDR improvement the CI test holds (the tool's figure
    less 1 dB)."""
    torch.set_num_threads(THREADS)
    dump = se.load_dump(args.dumps, NAME)
    table = read_table(args.table, dump)
    cache = gen_data.load_pools(args.data)
    rng = np.random.default_rng([args.seed, 61])
    mix, speech = se.fixture_clip(rng, cache)
    model = FrameStep(dump, table)
    with torch.no_grad():
        y = model(torch.from_numpy(mix))[0].numpy()
    skip = 320
    ref = band_limited(speech)
    r = ref[skip:-LAG].astype(np.float64)
    sd = lambda a: float(se.si_sdr(torch.from_numpy(a.astype(np.float64)), torch.from_numpy(r)))
    gain = sd(y[skip + LAG:]) - sd(band_limited(mix)[skip:-LAG])
    se.write_fixture_files(NAME, mix, y, ref, LAG, skip, gain)


def check(args):
    """The construction through the copy: the input through the band filter
    at the lag, times cos(19.5 pi / 319) (within the windows' ripple)."""
    dump = se.load_dump(args.dumps, NAME)
    x = np.random.default_rng(1).standard_normal(6400).astype(np.float32)
    with torch.no_grad():
        y = FrameStep(dump, se.construction(args.dumps, dump, NAME))(torch.from_numpy(x))[0].numpy()
    ref = band_limited(x) * math.cos(19.5 * math.pi / 319)
    d = np.abs(y[LAG + 640:] - ref[640:-LAG]).max() / np.sqrt(np.mean(ref ** 2))
    print("construction: max |y - band-limited x (late)| / RMS = %.3g" % d)


def main():
    args = se.parse_args(__doc__, 14, 2e-3)
    return {"train": train, "eval": evaluate, "fixture": write_fixture, "check": check}[args.command](args)


if __name__ == "__main__":
    sys.exit(main())
