#!/usr/bin/python3
"""Trains the 200-size spectral denoiser (se200) through its mirror graph
and a differentiable copy of its frame step.

The frame step (models/frame/nn_frame.cpp, dsp/stft/se_stft_160.h and
se_stft_filter_160.h) over a whole clip, s = 160 zeros then the clip:
- analysis: frame j is s[80 + 80 j .. 240 + 80 j) under the 160-point sine
  window (w[n] = sin(pi n / 160) rising, mirrored: w[159 - n] = w[n]), the
  unscaled real transform, 81 bins;
- the network (nnmirror's NetMirror of the layer table) maps the spectra to
  one smoothed gain frame per hop: hop j reads gain frame j;
- filter design per hop: bins 0 and 80 doubled and made real, the exact
  inverse transform, tap m = t[(m + 81) mod 160] * w[m] (zero lag on tap 79);
- synthesis: output 80 j + n = a_n (h_j * s)(80 j + n) + (1 - a_n)
  (h_{j-1} * s)(80 j + n), a_n = (n + 1) / 80, (h * s)(o) = sum_m h[m]
  s[o + 1 + m]: the input 80 samples late (the default delay).

    train_se200.py train --minutes 25 [--resume]
    train_se200.py eval [--table FILE.qxnw]
    train_se200.py fixture --table FILE.qxnw
    train_se200.py average --table A.qxnw --with B.qxnw --share 0.25 --out C.qxnw

Loss: -SI-SDR of the output against the reverberant speech (aligned at the
delay), a compressed-magnitude term and the level difference in dB; a
quarter of the scenes run the speech alone, whose output must be itself
(so clean speech keeps its level). The
blocks are the mirror's own, in the kernels' layout; the table is
NetMirror.export_table's.
"""
import argparse
import json
import math
import os
import sys
import time

import numpy as np
import torch
import torch.nn.functional as Fn

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tools", "nnmirror"))
sys.path.insert(0, HERE)

import nnmirror  # noqa: E402
import export  # noqa: E402
import gen_data  # noqa: E402

THREADS = int(os.environ.get("SDK_TRAIN_THREADS", "4"))
DELAY = 80
NAME = "se200"
HEAD_FROM = 167320  # blocks from layer 37 on (tanh convolution, head, smoothing) start from the construction


def window160():
    n = np.arange(80)
    half = np.sin(np.pi * n / 160.0).astype(np.float32)
    return torch.from_numpy(np.concatenate([half, half[::-1]]).copy())


W160 = window160()
A_FADE = (torch.arange(80, dtype=torch.float32) + 1) / 80.0
ROT = torch.tensor([(m + 81) % 160 for m in range(160)])


def analysis(x, n=160, window=W160):
    """x [N] (N a multiple of 320) -> spectra [N / 80, n / 2 + 1, 2]: the
    n-point frames at hop 80 of n zeros then x (the 320-point frame's
    step runs the same with its own window)."""
    s = torch.cat([torch.zeros(n), x])
    frames = s[80:].unfold(0, n, 80)[: x.numel() // 80] * window
    X = torch.fft.rfft(frames, dim=-1)
    return torch.stack([X.real, X.imag], dim=-1)


def design(gains, window=W160, rot=ROT):
    """gains [J, n / 2 + 1, 2] -> taps [J, n]: the edge bins doubled and made
    real, the exact inverse, tap m = t[rot[m]] window[m]."""
    n = window.numel()
    re, im = gains[..., 0], gains[..., 1]
    edge = torch.zeros_like(re)
    edge[:, 0] = 1.0
    edge[:, n // 2] = 1.0
    re = re * (1.0 + edge)
    im = im * (1.0 - edge)
    t = torch.fft.irfft(torch.complex(re, im), n=n, dim=-1)
    return t[:, rot] * window


def synthesis(x, taps):
    """The cross-faded n-tap filtering of the clip x by taps [J, n]."""
    J, n = taps.shape
    s = torch.cat([torch.zeros(n), x])
    seg = s[1:].unfold(0, n + 79, 80)[:J]                    # [J, n + 79]
    old = torch.cat([torch.zeros(1, n), taps[:-1]], dim=0)
    y_new = Fn.conv1d(seg.unsqueeze(0), taps.unsqueeze(1), groups=J)[0]   # [J, 80]
    y_old = Fn.conv1d(seg.unsqueeze(0), old.unsqueeze(1), groups=J)[0]
    return (A_FADE * y_new + (1 - A_FADE) * y_old).reshape(-1)


class FrameStep(torch.nn.Module):
    def __init__(self, dump, table, trainable=False):
        super().__init__()
        self.dump = dump
        self.mirror = nnmirror.NetMirror(dump, table)
        self.out_region = dump["layers"][-1]["out"]
        for p in self.mirror.blocks:
            p.requires_grad_(trainable)

    def forward(self, x):
        spectra = analysis(x)
        gains = self.mirror(spectra)[self.out_region]
        return synthesis(x, design(gains)), gains


def si_sdr(y, t, eps=1e-8):
    t = t - t.mean()
    y = y - y.mean()
    a = (y * t).sum() / (t.pow(2).sum() + eps)
    e = a * t
    return 10 * torch.log10(e.pow(2).sum() / ((y - e).pow(2).sum() + eps) + eps)


def mag_loss(y, t):
    win = torch.hann_window(512)
    Y = torch.stft(y, 512, 128, window=win, return_complex=True).abs()
    T = torch.stft(t, 512, 128, window=win, return_complex=True).abs()
    return (Y.clamp_min(1e-7).pow(0.3) - T.clamp_min(1e-7).pow(0.3)).abs().mean()


def load_dump(dumps, name=NAME):
    """A layer-table network's dump (`nn_table_dump`), by its name."""
    with open(os.path.join(dumps, name + ".json")) as f:
        return json.load(f)


def construction(dumps, dump, name=NAME):
    """The network's construction table, as the dump wrote it."""
    t = np.fromfile(os.path.join(dumps, name + ".construction.f32"), dtype="<f4")
    return t[: dump["weight_floats"]].copy()


def he_uniform(rng, size, g):
    """He-uniform values for a weight block of `size` floats in a layer of
    geometry `g` (fan-in: the block's floats per output)."""
    fan_in = max(1, size // max(1, g["b"]))
    return rng.uniform(-1, 1, size) * math.sqrt(6.0 / fan_in)


def initial_table(dumps, dump, seed, name=NAME, head_from=HEAD_FROM):
    """The construction from layer 37 on (a delay line), He-uniform weights
    below it, zero biases, and layer 36's weights small: the output starts
    at the construction's and every layer gets a gradient. `head_from`: the
    first float of layer 37's blocks (the 1300-size network has the same
    head)."""
    table = construction(dumps, dump, name)
    rng = np.random.default_rng(seed)
    for L in dump["layers"]:
        g, b = L["geometry"], L["blocks"]
        for kind in ("w", "w2"):
            at, size = b[kind], g[kind]
            if at < 0 or size <= 0 or at >= head_from:
                continue
            v = he_uniform(rng, size, g)
            if L["index"] == 36:
                v *= 0.01
            table[at:at + size] = v.astype(np.float32)
        if b["b"] >= 0 and b["b"] < head_from and L["index"] != 36:
            table[b["b"]:b["b"] + g["b"]] = 0.0
    return table


def write_table(path, dump, table):
    """export.py's format; the layer-table hash is of the block manifest."""
    data = header_for(dump) + np.asarray(table, dtype="<f4").tobytes()
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def layer_table_text(dump):
    """The layer-table network's layout facts: the block manifest (the C++
    test builds the same text from the plan)."""
    lines = ["net %s %d" % (dump["name"], dump["weight_floats"])]
    for b in dump["blocks"]:
        lines.append("B %d %d %d" % (b["layer"], b["offset"], b["floats"]))
    return "\n".join(lines) + "\n"


def header_for(dump):
    import struct
    return struct.pack("<4sIIIQQ", export.MAGIC, export.FORMAT_VERSION, dump["weight_floats"],
                       export.HEADER_BYTES, export.fnv1a64(layer_table_text(dump).encode()), 0)


def read_table(path, dump, name=NAME):
    with open(path, "rb") as f:
        data = f.read()
    if data[:32] != header_for(dump):
        raise ValueError("%s: not a table of %s's layer table" % (path, name))
    return np.frombuffer(data[32:], dtype="<f4").copy()


def level_db(y, t, eps=1e-9):
    return 10 * torch.log10((y.pow(2).sum() + eps) / (t.pow(2).sum() + eps))


def batch_loss(model, scenes, idx, gains, clean, seconds_skip=0.25):
    """Per scene: -SI-SDR against the reverberant speech at the delay, the
    compressed-magnitude distance and the level difference in dB. Scenes
    with `clean` set run the speech alone (the output must be the input),
    so clean speech keeps its level."""
    x = torch.cat([torch.from_numpy((scenes[i][1] if c else scenes[i][0]) * g) for i, g, c in zip(idx, gains, clean)])
    t = torch.cat([torch.from_numpy(scenes[i][1] * g) for i, g in zip(idx, gains)])
    y, _ = model(x)
    n = scenes[idx[0]][0].size
    skip = int(seconds_skip * gen_data.RATE)
    total = 0.0
    for b in range(len(idx)):
        yb = y[b * n + DELAY + skip:(b + 1) * n]
        tb = t[b * n + skip:(b + 1) * n - DELAY]
        total = total - si_sdr(yb, tb) + 30.0 * mag_loss(yb, tb) + level_db(yb, tb).abs()
    return total / len(idx), x.numel()


def si_sdr_capped(y, t, ceiling_db=35.0, eps=1e-8):
    """SI-SDR with a soft ceiling: the error energy plus 10^(-ceiling/10) of
    the target's, so a near-perfect (speech-alone) scene's gradient stays
    bounded."""
    t = t - t.mean()
    y = y - y.mean()
    e = (y * t).sum() / (t.pow(2).sum() + eps) * t
    es = e.pow(2).sum()
    return 10 * torch.log10(es / ((y - e).pow(2).sum() + 10 ** (-ceiling_db / 10) * es + eps) + eps)


def third_octave_bands(n_fft=512, rate=16000, bands=15, low=150.0):
    """The intelligibility score's 15 third-octave bands from 150 Hz (to
    4.3 kHz) as a [bands, bins] matrix of ones."""
    f = np.arange(n_fft // 2 + 1) * rate / n_fft
    m = np.zeros((bands, f.size), dtype=np.float32)
    for k in range(bands):
        c = low * 2 ** (k / 3)
        m[k, (f >= c * 2 ** (-1 / 6)) & (f < c * 2 ** (1 / 6))] = 1.0
    return torch.from_numpy(m)


BANDS = third_octave_bands()
# Speech bands (300 Hz to 4 kHz) count twice in the compressed-magnitude term.
SPEECH_WEIGHT = torch.from_numpy(np.where((np.arange(257) * 16000 / 512 >= 300) & (np.arange(257) * 16000 / 512 <= 4000),
                                          2.0, 1.0).astype(np.float32))


def mag_loss_speech(y, t):
    """The compressed-magnitude distance with the speech bands weighted up."""
    win = torch.hann_window(512)
    Y = torch.stft(y, 512, 128, window=win, return_complex=True).abs()
    T = torch.stft(t, 512, 128, window=win, return_complex=True).abs()
    d = (Y.clamp_min(1e-7).pow(0.3) - T.clamp_min(1e-7).pow(0.3)).abs()
    return (d * SPEECH_WEIGHT[:, None]).mean() / SPEECH_WEIGHT.mean()


def envelope_correlation(y, t, seg=30, beta_db=-15.0):
    """A differentiable short-time intelligibility measure at 16 kHz: the
    score's recipe (third-octave band envelopes of 25 ms frames every
    12.5 ms, frames more than 40 dB under the loudest dropped, 30-frame
    segments, the output normalised to the reference and clipped at
    beta_db SDR, the mean correlation of the envelopes)."""
    win = torch.hann_window(400)
    Y = torch.stft(y, 512, 200, win_length=400, window=win, return_complex=True).abs().pow(2)
    T = torch.stft(t, 512, 200, win_length=400, window=win, return_complex=True).abs().pow(2)
    ey = (BANDS @ Y).clamp_min(1e-12).sqrt()    # [15, frames]
    et = (BANDS @ T).clamp_min(1e-12).sqrt()
    frame_e = T.sum(0)
    keep = frame_e > frame_e.max() * 1e-4
    ey, et = ey[:, keep], et[:, keep]
    if et.shape[1] < seg:
        return torch.ones((), dtype=y.dtype)
    sy = ey.unfold(1, seg, 1)                  # [15, segments, seg]
    st = et.unfold(1, seg, 1)
    sy = sy * (st.pow(2).sum(-1, keepdim=True) / (sy.pow(2).sum(-1, keepdim=True) + 1e-12)).sqrt()
    sy = torch.minimum(sy, st * (1 + 10 ** (-beta_db / 20)))
    sy = sy - sy.mean(-1, keepdim=True)
    st = st - st.mean(-1, keepdim=True)
    r = (sy * st).sum(-1) / (sy.norm(dim=-1) * st.norm(dim=-1) + 1e-9)
    return r.mean()


class IntelligibilityLoss:
    """The loss that keeps intelligibility, per scene: -SI-SDR under a 35 dB
    soft ceiling, 30 x the compressed-magnitude distance with the speech
    bands weighted twice, `stoi` x (1 - the envelope correlation), the level
    difference in dB (three times on the speech-alone scenes); each scene
    weighted 1 + (SNR - 10) / 10 above 10 dB SNR and `clean_weight` when it
    is speech alone; plus `floor_weight` x the mean shortfall of every gain's
    magnitude under `floor` (so no bin is suppressed deeply); plus
    `dominant` x the mean shortfall of the gain's magnitude under the
    amplitude of the ideal ratio mask on the bins where the speech leads
    the noise by 10 dB (the frame step's own analysis of speech and
    noise): where the speech already dominates, removing more changes the
    speech, not the noise."""

    def __init__(self, stoi=100.0, floor=0.15, floor_weight=50.0, lag=DELAY, ref=1, snr=4, sdr=si_sdr_capped,
                 dominant=0.0, clean_weight=2.0):
        # lag: the model's output lag; ref, snr: where a scene tuple keeps
        # the loss's reference and its SNR; sdr: the capped SI-SDR.
        self.stoi, self.floor, self.floor_weight = stoi, floor, floor_weight
        self.lag, self.ref, self.snr, self.sdr = lag, ref, snr, sdr
        self.dominant = dominant
        self.clean_weight = clean_weight

    def __call__(self, model, scenes, idx, gains, clean, seconds_skip=0.25):
        x = torch.cat([torch.from_numpy((scenes[i][1] if c else scenes[i][0]) * g)
                       for i, g, c in zip(idx, gains, clean)])
        t = torch.cat([torch.from_numpy(scenes[i][self.ref] * g) for i, g in zip(idx, gains)])
        y, gain_frames = model(x)
        n = scenes[idx[0]][0].size
        skip = int(seconds_skip * gen_data.RATE)
        total, wsum = 0.0, 0.0
        for b, (i, c) in enumerate(zip(idx, clean)):
            yb = y[b * n + self.lag + skip:(b + 1) * n]
            tb = t[b * n + skip:(b + 1) * n - self.lag]
            w = self.clean_weight if c else 1.0 + max(0.0, float(scenes[i][self.snr]) - 10.0) / 10.0
            term = (-self.sdr(yb, tb) + 30.0 * mag_loss_speech(yb, tb) +
                    self.stoi * (1.0 - envelope_correlation(yb, tb)) + (3.0 if c else 1.0) * level_db(yb, tb).abs())
            total = total + w * term
            wsum += w
        mag = gain_frames.pow(2).sum(-1).clamp_min(1e-12).sqrt()
        shortfall = Fn.relu(self.floor - mag).mean()
        loss = total / wsum + self.floor_weight * shortfall
        if self.dominant > 0:
            loss = loss + self.dominant * dominant_shortfall(x, t, mag, n)
        return loss, x.numel()


def dominant_shortfall(x, t, mag, n, lead_db=10.0, floor_db=-50.0):
    """The mean shortfall of the gain magnitudes `mag` [frames, bins] under
    the ideal ratio mask's amplitude sqrt(S / (S + N)) over the bins where
    the speech t leads the noise x - t by `lead_db`, each scene's bins
    within `floor_db` of its loudest speech bin (clips of n samples side by
    side in x and t)."""
    with torch.no_grad():
        ps = analysis(t).pow(2).sum(-1)
        pn = analysis(x - t).pow(2).sum(-1)
        hop = n // 80
        peak = ps.reshape(-1, hop, ps.shape[-1]).amax(dim=(1, 2)).repeat_interleave(hop)
        dom = (ps > pn * 10 ** (lead_db / 10)) & (ps > peak[:, None] * 10 ** (floor_db / 10))
        amp = (ps / (ps + pn + 1e-20)).sqrt()
    j = min(mag.shape[0], dom.shape[0])
    dom, amp = dom[:j].float(), amp[:j]
    return (Fn.relu(amp - mag[:j]) * dom).sum() / dom.sum().clamp_min(1.0)


def train(args):
    torch.set_num_threads(THREADS)
    torch.manual_seed(args.seed)
    dump = load_dump(args.dumps)
    cache = gen_data.load_pools(args.data)
    t0 = time.time()
    rng_s = np.random.default_rng([args.seed, 11])
    scenes = [gen_data.make_scene(rng_s, cache, "train", args.seconds, speech_prob=1.0, speed=args.speed,
                                    wide_hum=args.wide_hum, tilt=args.tilt, wet_rooms=args.wet_rooms)
              for _ in range(args.scenes)]
    print("%d scenes of %.0f s in %.1f s" % (args.scenes, args.seconds, time.time() - t0), flush=True)
    if args.init:
        table0 = read_table(args.init, dump)
        print("starting from %s" % args.init)
    else:
        table0 = initial_table(args.dumps, dump, args.seed)
    loss = batch_loss if args.loss == "plain" else IntelligibilityLoss(args.stoi_weight, args.gain_floor,
                                                                       dominant=args.dominant_weight,
                                                                       clean_weight=args.clean_weight)
    train_loop(args, NAME, lambda table: FrameStep(dump, table, trainable=True), table0, scenes, loss, dump, 12,
               snapshot_every=args.snapshot_every)


def load_optimiser(opt, state):
    """Adam's moments and step counts from a checkpoint, the groups' rate
    scales kept as given now (loading alone would put the saved ones back,
    so a rate changed on resuming would silently not apply)."""
    scales = [group.get("scale", 1.0) for group in opt.param_groups]
    opt.load_state_dict(state)
    for group, k in zip(opt.param_groups, scales):
        group["scale"] = k


def train_loop(args, name, make_model, table0, scenes, loss_of, dump, stream, lr_scale=None, step_rng=False,
               stop_step=None, rates=None, snapshot_every=0):
    """The denoisers' common loop: Adam at args.lr (a fifth of it for the
    last quarter of the budget), gradients clipped at 3, a batch of
    args.batch scenes at levels within +-6 dB (a quarter of them speech
    alone), a checkpoint every 2 minutes and at the end; the table is
    written to <work>/<name>.qxnw. `lr_scale(step)` in place of the
    budget's schedule, and `step_rng` (each step's draws seeded by its
    step number) make a run over several sessions the same as one;
    `stop_step` ends the run at that step (within the budget). `rates(model)`:
    (parameters, scale) pairs, each its own Adam group at scale x the rate;
    `snapshot_every` > 0 writes <work>/<name>.step<N>.qxnw every so many steps."""
    os.makedirs(args.work, exist_ok=True)
    ckpt = os.path.join(args.work, name + ".ckpt")
    def optimiser(model):
        if rates is None:
            return torch.optim.Adam([p for p in model.parameters() if p.requires_grad], lr=args.lr)
        return torch.optim.Adam([{"params": ps, "scale": k} for ps, k in rates(model)], lr=args.lr)

    model = make_model(table0)
    opt = optimiser(model)
    step, seen_s, wall_used = 0, 0.0, 0.0
    if args.resume and os.path.exists(ckpt):
        ck = torch.load(ckpt)
        model = make_model(ck["table"].numpy())
        opt = optimiser(model)
        load_optimiser(opt, ck["opt"])
        step, seen_s, wall_used = ck["step"], ck["seen_s"], ck["wall_s"]
        print("resumed at step %d" % step)
    rng = np.random.default_rng([args.seed, stream, step])
    budget = args.minutes * 60
    if lr_scale is None:
        lr_scale = lambda _: 0.2 if time.time() - t0 > 0.75 * budget else 1.0
    t0 = time.time()
    last_save, tsum, nsum, skipped = t0, 0.0, 0.0, 0
    while time.time() - t0 < budget and (stop_step is None or step < stop_step):
        for group in opt.param_groups:
            group["lr"] = args.lr * lr_scale(step) * group.get("scale", 1.0)
        if step_rng:
            rng = np.random.default_rng([args.seed, stream, step])
        idx = rng.integers(len(scenes), size=args.batch)
        g = 10 ** (rng.uniform(-6, 6, size=args.batch) / 20)
        clean = rng.uniform(size=args.batch) < 0.25
        ts = time.time()
        loss, n = loss_of(model, scenes, idx, g, clean)
        opt.zero_grad()
        loss.backward()
        norm = torch.nn.utils.clip_grad_norm_([p for p in model.parameters() if p.requires_grad], 3.0)
        if torch.isfinite(loss) and torch.isfinite(norm):
            opt.step()
        else:  # one non-finite batch would otherwise turn every weight into NaN
            skipped += 1
        tsum += time.time() - ts
        nsum += n / gen_data.RATE
        step += 1
        seen_s += n / gen_data.RATE
        if step % 10 == 0:
            print("step %d loss %.3f  %.2f h seen, %.1fx real time, %d skipped" % (
                step, float(loss), seen_s / 3600, nsum / tsum, skipped), flush=True)
            tsum = nsum = 0.0
        if snapshot_every and step % snapshot_every == 0:
            write_table(os.path.join(args.work, "%s.step%d.qxnw" % (name, step)), dump, model.mirror.export_table())
        if time.time() - last_save > 120:
            save(ckpt, model, opt, step, seen_s, wall_used + time.time() - t0)
            last_save = time.time()
    save(ckpt, model, opt, step, seen_s, wall_used + time.time() - t0)
    out = os.path.join(args.work, name + ".qxnw")
    write_table(out, dump, model.mirror.export_table())
    print("done: step %d, %.2f h seen, %.1f min; wrote %s" % (step, seen_s / 3600,
                                                             (wall_used + time.time() - t0) / 60, out))


def save(path, model, opt, step, seen_s, wall_s):
    tmp = path + ".tmp"
    torch.save({"table": torch.from_numpy(model.mirror.export_table()), "opt": opt.state_dict(), "step": step,
                "seen_s": seen_s, "wall_s": wall_s}, tmp)
    os.replace(tmp, path)


def energy_db(a, b):
    return 10 * math.log10((float(np.sum(a.astype(np.float64) ** 2)) + 1e-20) /
                           (float(np.sum(b.astype(np.float64) ** 2)) + 1e-20))


def evaluate(args):
    """Per SNR on held-out speakers: SI-SDR improvement of the mixture,
    noise attenuation (noise alone in, energy in over out) and speech
    attenuation (speech alone), after the first half second."""
    torch.set_num_threads(THREADS)
    dump = load_dump(args.dumps)
    tables = {"construction": construction(args.dumps, dump)}
    if args.table:
        tables["trained"] = read_table(args.table, dump)
    evaluate_tables(args, tables, lambda table: FrameStep(dump, table), DELAY, 21)


def evaluate_tables(args, tables, make_model, lag, seed_tag, shape=lambda a: a):
    """The per-SNR figures of each table's frame step and the acceptance
    rule. Output sample o stands for input o - lag; `shape` maps a signal
    to what the model can carry (the reference of every figure). The
    envelope correlation is the loss's stand-in for the intelligibility
    score (se_eval gives the score itself)."""
    scenes = eval_scenes(args, seed_tag)
    results = {}
    for name, table in tables.items():
        results.update(eval_figures(name, make_model(table), lag, scenes, shape))
    if "trained" in tables:
        ok = all(results[("trained", s)][0] > results[("construction", s)][0] for s in EVAL_SNRS) and all(
            abs(results[("trained", s)][2]) < 1.0 for s in EVAL_SNRS)
        print("acceptance (improves at every SNR, speech attenuation under 1 dB): %s" % ("PASS" if ok else "FAIL"))
    return results


EVAL_SNRS = (-5, 0, 5, 10, 15, 20)


def eval_scenes(args, seed_tag):
    """args.eval_scenes held-out scenes per SNR: {snr: [(mix, speech, noise)]}."""
    cache = gen_data.load_pools(args.data)
    rng = np.random.default_rng([args.seed, seed_tag])
    scenes = {s: [gen_data.make_scene(rng, cache, "eval", args.seconds, snr_range=(s, s), speech_prob=1.0)[:3]
                  for _ in range(args.eval_scenes)] for s in EVAL_SNRS}
    print("evaluation: %d scenes of %.0f s per SNR, held-out speakers, seed %d" % (
        args.eval_scenes, args.seconds, args.seed))
    return scenes


def eval_figures(name, model, lag, scenes, shape=lambda a: a):
    """One model's figures per SNR, printed: {(name, snr): (SI-SDR
    improvement, noise attenuation, speech attenuation, envelope
    correlation, the mixture's)}, after the first half second."""
    skip = gen_data.RATE // 2
    results = {}
    for snr in sorted(scenes):
        imp, na, sa, ec, ec0 = [], [], [], [], []
        for mix, speech, noise in scenes[snr]:
            with torch.no_grad():
                y, ys, yn = (model(torch.from_numpy(v))[0].numpy()[lag + skip:] for v in (mix, speech, noise))
            ref = shape(speech)[skip:-lag]
            m = shape(mix)[skip:-lag]
            sd = lambda a: float(si_sdr(torch.from_numpy(a.astype(np.float64)), torch.from_numpy(
                ref.astype(np.float64))))
            imp.append(sd(y) - sd(m))
            na.append(energy_db(shape(noise)[skip:-lag], yn))
            sa.append(energy_db(ref, ys))
            tr = torch.from_numpy(ref.astype(np.float32))
            ec.append(float(envelope_correlation(torch.from_numpy(y[:ref.size].copy()), tr)))
            ec0.append(float(envelope_correlation(torch.from_numpy(m.astype(np.float32)), tr)))
        results[(name, snr)] = (np.mean(imp), np.mean(na), np.mean(sa), np.mean(ec), np.mean(ec0))
        print("%-12s SNR %3d dB: SI-SDR improvement %6.2f dB, noise attenuation %6.2f dB, "
              "speech attenuation %5.2f dB, envelope correlation %.3f (mixture %.3f)" % (
                  (name, snr) + results[(name, snr)]), flush=True)
    return results


def write_fixture(args):
    """One evaluation clip (a held-out speaker at 5 dB SNR) through the
    trained frame step: the C++ process step's input (320 samples per call)
    and its output; beside it the clip's reverberant speech and the floor of
    SI-SDR improvement the CI test holds (the tool's figure less 1 dB)."""
    torch.set_num_threads(THREADS)
    dump = load_dump(args.dumps)
    table = read_table(args.table, dump)
    cache = gen_data.load_pools(args.data)
    rng = np.random.default_rng([args.seed, 31])
    mix, speech = fixture_clip(rng, cache)
    model = FrameStep(dump, table)
    with torch.no_grad():
        y = model(torch.from_numpy(mix))[0].numpy()
    skip = 320
    ref = speech[skip:-DELAY].astype(np.float64)
    gain = float(si_sdr(torch.from_numpy(y[skip + DELAY:].astype(np.float64)), torch.from_numpy(ref)) -
                 si_sdr(torch.from_numpy(mix[skip:-DELAY].astype(np.float64)), torch.from_numpy(ref)))
    write_fixture_files(NAME, mix, y, speech, DELAY, skip, gain)


def fixture_clip(rng, cache):
    """A 1.6 s evaluation clip at 5 dB SNR that is mostly speech: (mix, speech)."""
    while True:
        mix, speech, _, active = gen_data.make_scene(rng, cache, "eval", 1.6, snr_range=(5, 5), speech_prob=1.0)[:4]
        if active[320:].mean() > 0.6:
            return mix, speech


def write_fixture_files(name, mix, y, ref, delay, skip, gain):
    """<name>_trained.parity (the process step's input and output, 320
    samples a call) and <name>_trained.speech (the reference and the CI
    floor: the SI-SDR improvement less 1 dB, rounded down)."""
    calls = mix.size // 320
    floor = math.floor(gain - 1.0)
    folder = os.path.join(ROOT, "tests", "speechsdk", "models", "fixtures")
    with open(os.path.join(folder, name + "_trained.parity"), "wb") as f:
        f.write(("nnparity 1 net=%s seed=0 gain=0 calls=%d in=320 out=320\n" % (name, calls)).encode())
        f.write(np.ascontiguousarray(mix[: calls * 320], dtype="<f4").tobytes())
        f.write(np.ascontiguousarray(y[: calls * 320], dtype="<f4").tobytes())
    with open(os.path.join(folder, name + "_trained.speech"), "wb") as f:
        f.write(("nnspeech 1 net=%s samples=%d delay=%d skip=%d floor_sisdr_gain=%d\n" % (
            name, calls * 320, delay, skip, floor)).encode())
        f.write(np.ascontiguousarray(ref[: calls * 320], dtype="<f4").tobytes())
    print("wrote the %s_trained fixture: %d calls, SI-SDR improvement %.2f dB, floor %d dB" % (name, calls, gain, floor))


def average_tables(args):
    """<out> = share x --table + (1 - share) x --with, float by float (in
    float64, rounded once): two tables of one run's basin, e.g. a default
    and a longer run from it."""
    if not (args.table and args.average_with and args.out):
        print("average needs --table, --with and --out", file=sys.stderr)
        return 2
    dump = load_dump(args.dumps)
    a = read_table(args.table, dump).astype(np.float64)
    b = read_table(args.average_with, dump).astype(np.float64)
    write_table(args.out, dump, (args.share * a + (1.0 - args.share) * b).astype(np.float32))
    print("wrote %s: %.2f x %s + %.2f x %s" % (args.out, args.share, args.table, 1.0 - args.share, args.average_with))
    return 0


def parse_args(doc, minutes, lr, extra=None, commands=()):
    """The denoiser trainers' command line; `extra(parser)` adds a trainer's
    own options, `commands` its own commands."""
    ap = argparse.ArgumentParser(description=doc, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("command", choices=["train", "eval", "fixture", "check"] + list(commands))
    ap.add_argument("--data", default=gen_data.DEFAULT_DATA)
    ap.add_argument("--dumps", default=os.path.join(ROOT, "build", "nnmirror"))
    ap.add_argument("--work", default=os.path.join(gen_data.DEFAULT_DATA, "work"))
    ap.add_argument("--seed", type=int, default=20261229)
    ap.add_argument("--minutes", type=float, default=minutes)
    ap.add_argument("--scenes", type=int, default=600)
    ap.add_argument("--eval-scenes", type=int, default=6)
    ap.add_argument("--seconds", type=float, default=4.0)
    ap.add_argument("--batch", type=int, default=8)
    ap.add_argument("--lr", type=float, default=lr)
    ap.add_argument("--resume", action="store_true")
    ap.add_argument("--table")
    ap.add_argument("--init", help="start from this table (.qxnw) in place of the usual start")
    ap.add_argument("--loss", choices=["intelligibility", "plain"], default="intelligibility",
                    help="the loss that keeps intelligibility, or the first tables' plain loss")
    ap.add_argument("--stoi-weight", type=float, default=100.0, help="weight of the envelope-correlation term")
    ap.add_argument("--gain-floor", type=float, default=0.15, help="gain (mask) magnitude under which a bin is penalised")
    if extra is not None:
        extra(ap)
    return ap.parse_args()


def main():
    def extra(p):
        p.add_argument("--snapshot-every", type=int, default=0, help="write <work>/se200.step<N>.qxnw every N steps")
        p.add_argument("--dominant-weight", type=float, default=0.0,
                       help="weight of the gain's shortfall on the bins where the speech leads by 10 dB")
        p.add_argument("--clean-weight", type=float, default=2.0,
                       help="weight of a speech-alone scene in the batch's loss (a noisy one weighs 1 to 2)")
        p.add_argument("--speed", type=float, default=0.0,
                       help="training speech played at a rate within 1 +- this (0: as recorded)")
        p.add_argument("--wide-hum", action="store_true",
                       help="hum scenes from the wide family of harmonics (off: the older scene stream)")
        p.add_argument("--tilt", type=float, default=0.0,
                       help="each training utterance under a spectral tilt within +- this dB per octave (0: none)")
        p.add_argument("--wet-rooms", type=float, default=0.0,
                       help="the share of training scenes in reverberant rooms (0: the older scene stream)")
        p.add_argument("--with", dest="average_with", help="average: the second table")
        p.add_argument("--share", type=float, default=0.5, help="average: the share of --table")
        p.add_argument("--out", help="average: the table written")
    args = parse_args(__doc__, 25, 1e-3, extra=extra, commands=["average"])
    if args.command == "check":
        # The construction through the frame step: the input 80 samples late
        # times the window's centre tap.
        dump = load_dump(args.dumps)
        x = torch.from_numpy(np.random.default_rng(1).standard_normal(3200).astype(np.float32))
        with torch.no_grad():
            y = FrameStep(dump, construction(args.dumps, dump))(x)[0]
        d = (y[DELAY + 320:] - x[320:-DELAY] * W160[79]).abs().max()
        print("construction: max |y - x(delayed) w[79]| = %.3g" % float(d))
        return 0
    return {"train": train, "eval": evaluate, "fixture": write_fixture, "average": average_tables}[args.command](args)


if __name__ == "__main__":
    sys.exit(main())
