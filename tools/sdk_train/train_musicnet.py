#!/usr/bin/python3
"""Trains the music classifier (musicnet) through its mirror graph.

The network is nnmirror's NetMirror over the layer-table dump (the graph the
C++ passes compute); its input is the model's own spectrogram (26-tap
decimator to 8 kHz, 320-point Hann magnitudes x 0.9965 every 160 decimated
samples, 10 zero rows first as in a fresh model), one pass per 16 rows.

    train_musicnet.py train --minutes 50 [--resume]
    train_musicnet.py eval --table FILE.qxnw [--eval-clips N]
    train_musicnet.py fixture --table FILE.qxnw

Clips are of three classes: speech (held-in or held-out speakers through a
room, light noise at 10..30 dB SNR), music (seeded numpy synthesis: chords,
melodies, percussion and their mixes) and noise (the generator's noises).
A batch is B clips joined end to end (one stream); the loss is the
cross-entropy of each pass's logit pair (logit 0: music) against its clip's
class, for the passes whose 17 rows lie inside the clip after its first
3 s. Evaluation clips come from the held-out speakers and other seeds.

Start: layer 1 a level ladder (`first_layer`), layers 2..8 He-uniform with a
batch normalisation folded in (`centre_layers`), layers 9..46 a
pass-through plus a little noise (`pass_through`), the head small; Adam at
3e-4 (1e-3 diverges from this start).
"""
import argparse
import math
import os
import sys
import time

import numpy as np
import torch

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tools", "nnmirror"))
sys.path.insert(0, HERE)

import nnmirror  # noqa: E402
import gen_data  # noqa: E402
import train_se200  # noqa: E402  (the layer-table networks' table files)

THREADS = int(os.environ.get("SDK_TRAIN_THREADS", "4"))
NAME = "musicnet"
RATE = gen_data.RATE
CLASSES = ("speech", "music", "noise")
# The model's decimator, taps 0..12 mirrored (musicnet.cpp).
HALF_TAPS = [-1.49950226e-18, -0.00261372188, -0.000521053153, 0.00674813148, 0.00273830281, -0.016086882,
             -0.00923009682, 0.0328486711, 0.0251195505, -0.0640922114, -0.0683831275, 0.158501506, 0.434970945]
TAPS = np.array(HALF_TAPS + HALF_TAPS[::-1], dtype=np.float32)
_h = (0.5 - 0.5 * np.cos(2 * np.pi * np.arange(160) / 320)).astype(np.float32)
HANN = np.concatenate([_h, _h[::-1]])
LEAD_ROWS = 10  # a fresh model's first pass reads rows 10..16 (rows 0..9 zero)


def spectrogram(x):
    """The model's rows for a 16 kHz clip (float32 throughout)."""
    pad = np.concatenate([np.zeros(24, np.float32), x.astype(np.float32)])
    n = x.size // 2
    # The C++ loop's float sums, tap by tap in its order: the level ladder
    # of layer 1 makes the network sensitive to the last bits of quiet bins.
    y = np.zeros(n, np.float32)
    for k in range(26):
        y = (y + TAPS[k] * pad[k:k + 2 * n:2]).astype(np.float32)
    frames = (y.size - 320) // 160 + 1
    f = (np.stack([y[160 * i:160 * i + 320] for i in range(frames)]) * HANN).astype(np.float32)
    z = np.fft.rfft(f.astype(np.float64), axis=1)
    re, im = z.real.astype(np.float32), z.imag.astype(np.float32)
    mag = np.sqrt((re * re + im * im).astype(np.float32)).astype(np.float32)
    return (mag.astype(np.float64) * 0.9965).astype(np.float32)


def mirror_input(rows):
    """Model rows with the lead rows; cut to whole passes (16 P + 1 rows)."""
    seq = np.concatenate([np.zeros((LEAD_ROWS, 161), np.float32), rows])
    p = (seq.shape[0] - 1) // 16
    return seq[:16 * p + 1], p


# -------------------------------------------------------------- music synthesis
def note_hz(midi):
    return 440.0 * 2 ** ((midi - 69) / 12.0)


def tone(rng, f0, n, timbre):
    t = np.arange(n) / RATE
    x = np.zeros(n)
    harmonics = int(rng.integers(1, 12))
    detune = rng.uniform(0, 0.004)
    for k in range(1, harmonics + 1):
        if f0 * k > 7800:
            break
        a = {"saw": 1.0 / k, "square": (1.0 / k if k % 2 else 0.1 / k), "soft": 1.0 / k ** 2,
             "bell": 1.0 / k * (1.4 if k in (3, 5) else 1.0)}[timbre]
        fk = f0 * k * (1 + detune * rng.standard_normal()) * (1.0 + (0.002 * k * k if timbre == "bell" else 0.0))
        x += a * np.sin(2 * np.pi * fk * t + rng.uniform(0, 6.28))
    vib = rng.uniform(0, 0.006)
    if vib > 0.003:
        x *= 1 + 0.1 * np.sin(2 * np.pi * rng.uniform(4, 7) * t)
    return x


def envelope(rng, n, sustain):
    a = max(1, int(rng.uniform(0.002, 0.08) * RATE))
    e = np.ones(n)
    e[:min(a, n)] = np.linspace(0, 1, min(a, n))
    decay = rng.uniform(0.15, 2.0) if not sustain else rng.uniform(1.5, 8.0)
    e *= np.exp(-np.arange(n) / (decay * RATE))
    r = min(n, int(0.02 * RATE))
    e[n - r:] *= np.linspace(1, 0, r)
    return e


def chords(rng, n, bpm):
    x = np.zeros(n)
    timbre = rng.choice(["saw", "square", "soft", "bell"])
    beat = 60.0 / bpm
    dur = int(beat * int(rng.choice([1, 2, 4])) * RATE)
    root = int(rng.integers(40, 62))
    at = 0
    while at < n:
        m = min(dur, n - at)
        quality = [0, 4, 7] if rng.uniform() < 0.5 else [0, 3, 7]
        if rng.uniform() < 0.4:
            quality = quality + [10 if rng.uniform() < 0.5 else 11]
        step = int(rng.choice([0, 5, 7, -5, 2, -2, 9]))
        root = int(np.clip(root + step, 36, 64))
        for iv in quality:
            x[at:at + m] += tone(rng, note_hz(root + iv), m, timbre) * envelope(rng, m, True)
        at += dur
    return x


def melody(rng, n, bpm):
    x = np.zeros(n)
    timbre = rng.choice(["saw", "square", "soft", "bell"])
    beat = 60.0 / bpm
    scale = np.array([0, 2, 4, 5, 7, 9, 11]) if rng.uniform() < 0.6 else np.array([0, 2, 3, 5, 7, 8, 10])
    base = int(rng.integers(55, 76))
    deg = int(rng.integers(0, 7))
    at = 0
    while at < n:
        dur = int(beat * float(rng.choice([0.25, 0.5, 0.5, 1, 1, 2])) * RATE)
        m = min(dur, n - at)
        deg = int(np.clip(deg + rng.integers(-2, 3), -7, 13))
        midi = base + 12 * (deg // 7) + scale[deg % 7]
        if rng.uniform() > 0.08:
            x[at:at + m] += tone(rng, note_hz(midi), m, timbre) * envelope(rng, m, rng.uniform() < 0.5)
        at += dur
    return x


def percussion(rng, n, bpm):
    x = np.zeros(n)
    sixteenth = int(60.0 / bpm / 4 * RATE)
    pattern_k = rng.uniform(size=16) < np.array([0.9, 0, 0.1, 0, 0.2, 0, 0.1, 0, 0.7, 0, 0.2, 0.1, 0.2, 0, 0.1, 0])
    pattern_s = rng.uniform(size=16) < np.array([0, 0, 0, 0, 0.9, 0, 0, 0.1, 0, 0, 0, 0, 0.9, 0, 0.1, 0.2])
    pattern_h = rng.uniform(size=16) < rng.uniform(0.3, 0.9)
    from scipy.signal import butter, sosfilt
    hp = butter(4, rng.uniform(5000, 7000), btype="high", fs=RATE, output="sos")
    i = 0
    for at in range(0, n, sixteenth):
        s = i % 16
        i += 1
        if pattern_k[s]:
            m = min(n - at, int(0.25 * RATE))
            t = np.arange(m) / RATE
            f = rng.uniform(45, 70) + 120 * np.exp(-t / 0.03)
            x[at:at + m] += np.sin(2 * np.pi * np.cumsum(f) / RATE) * np.exp(-t / 0.12)
        if pattern_s[s]:
            m = min(n - at, int(0.2 * RATE))
            t = np.arange(m) / RATE
            x[at:at + m] += 0.5 * (rng.standard_normal(m) * np.exp(-t / 0.05) +
                                   np.sin(2 * np.pi * 190 * t) * np.exp(-t / 0.03))
        if pattern_h[s]:
            m = min(n - at, int(0.06 * RATE))
            t = np.arange(m) / RATE
            x[at:at + m] += 0.3 * sosfilt(hp, rng.standard_normal(m)) * np.exp(-t / 0.015)
    return x


def make_music(rng, n):
    """A seeded piece: one to three of chords, melody, percussion."""
    bpm = rng.uniform(70, 160)
    parts = [p for p in ("chords", "melody", "percussion") if rng.uniform() < 0.6]
    if not parts:
        parts = [str(rng.choice(["chords", "melody", "percussion"]))]
    x = np.zeros(n)
    for p in parts:
        v = {"chords": chords, "melody": melody, "percussion": percussion}[p](rng, n, bpm)
        x += v / (np.sqrt(np.mean(v ** 2)) + 1e-9) * 10 ** (rng.uniform(-6, 0) / 20)
    if rng.uniform() < 0.5:  # a room
        x = gen_data.fftconv(x, gen_data.room_response(rng))[:n]
    return x


def make_clip(rng, cache, split, cls, seconds):
    n = int(seconds * RATE)
    if cls == "speech":
        dry, active = gen_data.speech_stream(rng, cache, split, n, pause=(0.05, 0.6))
        x = gen_data.fftconv(dry, gen_data.room_response(rng))[:n]
        noise = gen_data.make_noise(str(rng.choice(gen_data.NOISES)), n, rng, cache, split)
        ps = np.mean(x[active] ** 2) if active.any() else np.mean(x ** 2)
        x = x / (np.sqrt(ps) + 1e-9) + noise / (np.sqrt(np.mean(noise ** 2)) + 1e-9) * 10 ** (
            -rng.uniform(10, 30) / 20)
    elif cls == "music":
        x = make_music(rng, n)
        x = x / (np.sqrt(np.mean(x ** 2)) + 1e-9)
        if rng.uniform() < 0.3:
            noise = gen_data.make_noise(str(rng.choice(["white", "pink", "brown", "hum"])), n, rng, cache, split)
            x = x + noise / (np.sqrt(np.mean(noise ** 2)) + 1e-9) * 10 ** (-rng.uniform(15, 30) / 20)
    else:
        x = gen_data.make_noise(str(rng.choice(gen_data.NOISES)), n, rng, cache, split)
    x = x / (np.sqrt(np.mean(x ** 2)) + 1e-9) * 10 ** (rng.uniform(-40, -12) / 20)
    peak = np.abs(x).max()
    if peak > 0.99:
        x *= 0.99 / peak
    return x.astype(np.float32)


def make_clips(cache, split, count, seed, seconds):
    rng = np.random.default_rng([seed, 41 if split == "train" else 43])
    out = []
    for i in range(count):
        cls = CLASSES[i % 3]
        out.append((make_clip(rng, cache, split, cls, seconds), CLASSES.index(cls)))
    return out


# ----------------------------------------------------------------- the model
def initial_table(dump, seed):
    """He-uniform weights, biases 0.01, the head at zero bias."""
    rng = np.random.default_rng(seed)
    table = np.zeros(dump["weight_floats"], np.float32)
    for L in dump["layers"]:
        g, b = L["geometry"], L["blocks"]
        for kind in ("w", "w2"):
            at, size = b[kind], g[kind]
            if at < 0 or size <= 0:
                continue
            fan_in = max(1, size // max(1, g["b"]))
            table[at:at + size] = (rng.uniform(-1, 1, size) * math.sqrt(6.0 / fan_in)).astype(np.float32)
        if b["b"] >= 0 and g["b"] > 0:
            table[b["b"]:b["b"] + g["b"]] = 0.01
    return table


def pass_through(table, dump, first, seed, eps):
    """Layers from `first` on start as a pass-through of their non-negative
    input plus eps times He-uniform noise: a pointwise layer copies input
    channel j mod Cin to output j (the expansions repeat the channels, the
    projections keep a full set), a 3x3 depthwise layer averages the three
    bins of its newest frame, a 3-tap time layer its three frames, the
    affine layer is 1 and 0. A plain 47-layer stack started at random is
    either ordered (every input gives the same output: the first runs
    learned only the bias) or chaotic (the lowest layers' gradients 1e5 times
    the top's); a pass-through has a Jacobian of one on its copied paths."""
    rng = np.random.default_rng([seed, 2])
    for L in dump["layers"][first:-1]:
        g, b = L["geometry"], L["blocks"]
        cin, cout, k = L["Cin"], L["Cout"], L["kernel"]
        size = g["w"]
        fan_in = max(1, size // max(1, cout))
        w = rng.uniform(-1, 1, size) * math.sqrt(6.0 / fan_in) * eps
        if k == "nn_pwconv_relu6":
            w = w.reshape(cout, cin)
            w[np.arange(cout), np.arange(cout) % cin] += 1.0
        elif k in ("nn_dwconv2d_relu6", "nn_dwconv2d_strided_relu6"):
            w = w.reshape(cout, 3, 3)
            w[:, 2, :] += 1.0 / 3
        elif k == "nn_dwconv_t3_relu6":
            w = w.reshape(cout, 3)
            w += 1.0 / 3
        elif k == "nn_affine_relu6":
            w = np.ones(size)
        else:
            raise ValueError("no pass-through for %s" % k)
        table[b["w"]:b["w"] + size] = w.astype(np.float32).reshape(-1)
        if b["b"] >= 0:
            table[b["b"]:b["b"] + g["b"]] = 0.0
    L = dump["layers"][-1]
    g, b = L["geometry"], L["blocks"]
    table[b["w"]:b["w"] + g["w"]] = (rng.uniform(-1, 1, g["w"]) * 0.1).astype(np.float32)
    table[b["b"]:b["b"] + g["b"]] = 0.0


def first_layer(table, dump, seq, seed):
    """Layer 1 as a level ladder: its 12 channels read the same 3x3 patch
    (centre tap 1, a little noise) at gains 10 dB apart, so the clamp at 6
    makes each a saturating step and together they follow the log of the
    magnitude over 110 dB; the input is linear magnitudes whose level spans
    more than 70 dB across clips."""
    L = dump["layers"][0]
    rng = np.random.default_rng([seed, 1])
    cout = L["Cout"]
    w = rng.standard_normal((cout, 9)) * 0.15
    w[:, 4] += 1.0
    # Saturation points log-spaced from the loud end of the data down.
    top = float(np.quantile(seq[seq > 0], 0.999))
    sat = top * 10 ** (-np.arange(cout) * 10.0 / 20)
    w *= (6.0 / sat)[:, None]
    b = np.zeros(cout)
    at = L["blocks"]
    table[at["w"]:at["w"] + w.size] = w.astype(np.float32).reshape(-1)
    table[at["b"]:at["b"] + cout] = b.astype(np.float32)


def centre_layers(mirror, dump, x, upto=None):
    """Data-dependent start of layers 2 .. upto - 1 (all from layer 2 when
    upto is None), a batch normalisation folded into each: its
    pre-activation over a batch made zero-mean per channel and of unit RMS
    over the layer (per-channel unit variance amplifies near-constant
    channels). The logits, when reached, start at zero mean and RMS 0.1."""
    linear = {"at": -1}
    saved = dict(nnmirror.KERNELS)
    clamp6 = nnmirror.relu6

    def switch(v):
        return v if linear["at"] >= 0 and switch.current == linear["at"] else clamp6(v)
    switch.current = -1

    def wrap(fn):
        def run(L, *a):
            switch.current = L["index"]
            try:
                return fn(L, *a)
            finally:
                switch.current = -1
        return run
    try:
        nnmirror.relu6 = switch
        for k in list(nnmirror.KERNELS):
            fn = nnmirror.k_pwconv(switch) if k == "nn_pwconv_relu6" else saved[k]
            nnmirror.KERNELS[k] = wrap(fn)
        with torch.no_grad():
            last = len(dump["layers"]) - 1
            for L in dump["layers"][1:upto]:
                p = L["_params"]
                if "w" not in p:
                    continue
                linear["at"] = L["index"]
                trace = []
                mirror(x, trace)
                y = trace[L["index"]][2]
                y = y.reshape(-1, y.shape[-1]).double()
                mu = y.mean(0)
                sd = (y - mu).pow(2).mean().sqrt().expand_as(mu) + 1e-6
                w = mirror.blocks[p["w"]]
                cout = L["Cout"]
                target = 0.1 if L["index"] == last else 1.0
                g = (target / sd).float()
                w.copy_((w.view(cout, -1) * g[:, None]).view(-1))
                if "b" in p:
                    b = mirror.blocks[p["b"]]
                    b.copy_((b.double() - mu).float() * g)
    finally:
        nnmirror.relu6 = clamp6
        nnmirror.KERNELS.clear()
        nnmirror.KERNELS.update(saved)


def stream(clips, idx, gains, skip_s=1.5):
    """Clips joined end to end: the mirror's input and, per pass, the label
    and whether it counts (rows inside one clip, after its first skip_s
    seconds: the top layers' time taps reach about 4 s back, so early
    passes still hear the clip before)."""
    x = np.concatenate([clips[i][0] * g for i, g in zip(idx, gains)]).clip(-1, 1)
    seq, passes = mirror_input(spectrogram(x))
    labels = np.zeros(passes, np.float32)
    mask = np.zeros(passes, np.float32)
    n = clips[idx[0]][0].size
    for p in range(passes):
        first = 16 * p - LEAD_ROWS  # model frame of the pass's row 0
        last = first + 16
        c0 = first * 320 // n  # frame f covers input samples 320 f .. 320 f + 639
        c1 = (last * 320 + 639) // n
        if c0 != c1 or c0 >= len(idx) or first < 0:
            continue
        if first * 320 - c0 * n < skip_s * RATE:
            continue
        labels[p] = 1.0 if clips[idx[c0]][1] == 1 else 0.0
        mask[p] = 1.0
    return torch.from_numpy(seq).unsqueeze(-1), labels, mask


def logits_of(mirror, seq):
    return mirror(seq)[nnmirror.OUTPUT].reshape(-1, 2)


def train(args):
    torch.set_num_threads(THREADS)
    torch.manual_seed(args.seed)
    dump = train_se200.load_dump(args.dumps, NAME)
    cache = gen_data.load_pools(args.data)
    os.makedirs(args.work, exist_ok=True)
    ckpt = os.path.join(args.work, NAME + ".ckpt")
    t0 = time.time()
    clips = make_clips(cache, "train", args.clips, args.seed, args.seconds)
    print("%d training clips of %.0f s in %.1f s" % (len(clips), args.seconds, time.time() - t0), flush=True)
    rng = np.random.default_rng([args.seed, 45])
    step, seen_s, wall_used = 0, 0.0, 0.0
    if args.resume and os.path.exists(ckpt):
        ck = torch.load(ckpt)
        mirror = nnmirror.NetMirror(dump, ck["table"].numpy())
        step, seen_s, wall_used = ck["step"], ck["seen_s"], ck["wall_s"]
    else:
        seq, _, _ = stream(clips, rng.integers(len(clips), size=12), 10 ** (rng.uniform(-10, 10, size=12) / 20))
        table = initial_table(dump, args.seed)
        first_layer(table, dump, seq.numpy(), args.seed)
        pass_through(table, dump, args.through, args.seed, args.eps)
        mirror = nnmirror.NetMirror(dump, table)
        centre_layers(mirror, dump, seq, upto=args.through)
    for p in mirror.blocks:
        p.requires_grad_(True)
    opt = torch.optim.Adam(mirror.parameters(), lr=args.lr)
    if args.resume and os.path.exists(ckpt):
        opt.load_state_dict(ck["opt"])
        print("resumed at step %d" % step)
    budget = args.minutes * 60
    t0 = time.time()
    last_save = t0
    rng = np.random.default_rng([args.seed, 46, step])
    recent = []
    while time.time() - t0 < budget:
        for group in opt.param_groups:
            group["lr"] = args.lr * (0.1 if time.time() - t0 > 0.75 * budget else 1.0)
        idx = rng.integers(len(clips), size=args.batch)
        gains = 10 ** (rng.uniform(-10, 10, size=args.batch) / 20)
        seq, y, mask = stream(clips, idx, gains, args.skip)
        z = logits_of(mirror, seq)
        d = z[:, 0] - z[:, 1]
        loss = torch.nn.functional.binary_cross_entropy_with_logits(
            d, torch.from_numpy(y), weight=torch.from_numpy(mask), reduction="sum") / float(max(mask.sum(), 1))
        opt.zero_grad()
        loss.backward()
        torch.nn.utils.clip_grad_norm_(mirror.parameters(), 5.0)
        opt.step()
        step += 1
        seen_s += args.batch * args.seconds
        hits = ((d.detach() > 0).float().numpy() == y)[mask > 0]
        recent.append((float(loss), float(hits.mean()), float(hits[y[mask > 0] > 0].mean()) if (y[mask > 0] > 0).any()
                       else float("nan")))
        if step % 10 == 0:
            r = np.array(recent[-10:])
            print("step %d loss %.4f acc %.3f music %.3f (last 10 steps)  %.2f h seen, %.1f min" % (
                step, r[:, 0].mean(), r[:, 1].mean(), np.nanmean(r[:, 2]), seen_s / 3600, (time.time() - t0) / 60),
                flush=True)
        if time.time() - last_save > 120:
            save(ckpt, mirror, opt, step, seen_s, wall_used + time.time() - t0)
            last_save = time.time()
    save(ckpt, mirror, opt, step, seen_s, wall_used + time.time() - t0)
    out = os.path.join(args.work, NAME + ".qxnw")
    train_se200.write_table(out, dump, mirror.export_table())
    print("done: step %d, %.2f h of audio seen, %.1f min of training wall time; wrote %s" % (
        step, seen_s / 3600, (wall_used + time.time() - t0) / 60, out))


def save(path, mirror, opt, step, seen_s, wall_s):
    tmp = path + ".tmp"
    torch.save({"table": torch.from_numpy(mirror.export_table()), "opt": opt.state_dict(), "step": step,
                "seen_s": seen_s, "wall_s": wall_s}, tmp)
    os.replace(tmp, path)


def clip_logits(mirror, x):
    """Logit pair of each pass of a fresh model over one clip."""
    seq, _ = mirror_input(spectrogram(x))
    with torch.no_grad():
        return logits_of(mirror, torch.from_numpy(seq).unsqueeze(-1)).numpy()


def clip_probabilities(mirror, x):
    """Music probability of each pass of a fresh model over one clip."""
    return nnmirror.softmax2(torch.from_numpy(clip_logits(mirror, x)).flip(1)).numpy()


def decisions(p):
    """musicnet_prob's decision over a fresh model's passes when the active
    denoiser neither removes most of the signal nor keeps most of it and the
    SNR history is not all good (the rule "otherwise": on at 0.85, kept from
    0.4, on after two bits; the start-up rule for the first 11 passes: 0.84,
    0.9 once fewer than 6 remain, on after six bits)."""
    on, bits, startup, out = 0, 0, 11, []
    for q in p:
        prev = bits & 1
        if startup >= 1:
            bit = 1 if q >= (0.9 if startup < 6 else 0.84) else 0
            startup -= 1
            bits = (bits << 1 | bit) & 0xFFFFFFFF
            on = 1 if bits & 63 == 63 else 0
        else:
            bit = 1 if q >= 0.85 else (prev if q >= 0.4 else 0)
            bits = (bits << 1 | bit) & 0xFFFFFFFF
            on = (1 if bits & 3 == 3 else 0) if on == 0 else bits & 3
        out.append(1 if on else 0)
    return np.array(out)


def evaluate(args):
    """Per class, over held-out clips (a fresh model each, the passes after
    the first 1.5 s): the share of clips whose mean probability is on the
    class's side of 0.5, the share of passes that are, and the share of
    passes the C++ decision (`decisions`) calls music; beside the
    construction's."""
    torch.set_num_threads(THREADS)
    dump = train_se200.load_dump(args.dumps, NAME)
    cache = gen_data.load_pools(args.data)
    clips = make_clips(cache, "eval", args.eval_clips, args.seed, args.seconds)
    tables = {"construction": train_se200.construction(args.dumps, dump, NAME)}
    if args.table:
        tables["trained"] = train_se200.read_table(args.table, dump)
    skip = int(math.ceil((1.5 * RATE / 320 + LEAD_ROWS) / 16))
    for name, table in tables.items():
        mirror = nnmirror.NetMirror(dump, table)
        per = {c: ([], [], []) for c in range(3)}
        for x, c in clips:
            full = clip_probabilities(mirror, x)
            p = full[skip:]
            want = 1.0 if c == 1 else 0.0
            per[c][0].append(float((p.mean() >= 0.5) == want))
            per[c][1].append(float(((p >= 0.5) == want).mean()))
            per[c][2].append(float(decisions(full)[skip:].mean()))
        parts = ["%s clips %.3f passes %.3f called music %.3f" % (
            CLASSES[c], np.mean(v[0]), np.mean(v[1]), np.mean(v[2])) for c, v in per.items()]
        bal = np.mean([np.mean(v[1]) for v in per.values()])
        print("%s: %s; balanced pass accuracy %.3f (%d clips of %.0f s)" % (
            name, "; ".join(parts), bal, len(clips), args.seconds), flush=True)


def write_fixture(args):
    """Two held-out clips (music, then speech of a held-out speaker) as the
    C++ process step hears them, 320 samples per call, the tool's
    spectrogram rows of each and its logit pairs of every pass (a fresh
    model per clip); each header records the passes left out (the first
    1.5 s) and the CI bound on the mean probability of the others: the
    tool's less 0.15 for music, plus 0.15 for speech."""
    torch.set_num_threads(THREADS)
    dump = train_se200.load_dump(args.dumps, NAME)
    table = train_se200.read_table(args.table, dump)
    cache = gen_data.load_pools(args.data)
    rng = np.random.default_rng([args.seed, 47])
    mirror = nnmirror.NetMirror(dump, table)
    skip = int(math.ceil((1.5 * RATE / 320 + LEAD_ROWS) / 16))
    folder = os.path.join(ROOT, "tests", "speechsdk", "models", "fixtures")
    with open(os.path.join(folder, "musicnet_trained.clips"), "wb") as f:
        for cls in ("music", "speech"):
            x = make_clip(rng, cache, "eval", cls, args.fixture_seconds)
            x = x[: x.size // 320 * 320]
            rows = spectrogram(x)
            z = clip_logits(mirror, x).astype("<f4")
            p = nnmirror.softmax2(torch.from_numpy(z).flip(1)).numpy()
            mean = float(p[skip:].mean())
            bound = math.floor((mean - 0.15) * 20) / 20 if cls == "music" else math.ceil((mean + 0.15) * 20) / 20
            f.write(("nnclip 1 net=musicnet class=%s samples=%d rows=%d passes=%d skip=%d bound=%.2f\n" % (
                cls, x.size, rows.shape[0], z.shape[0], skip, bound)).encode())
            for a in (x, rows, z):
                f.write(np.ascontiguousarray(a, dtype="<f4").tobytes())
            print("%s clip: %d passes, mean probability after pass %d %.3f (bound %.2f), decision calls music "
                  "on %d passes; probabilities %s" % (cls, z.shape[0], skip, mean, bound, int(decisions(p).sum()),
                                                      np.round(p, 3).tolist()))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("command", choices=["train", "eval", "fixture"])
    ap.add_argument("--data", default=gen_data.DEFAULT_DATA)
    ap.add_argument("--dumps", default=os.path.join(ROOT, "build", "nnmirror"))
    ap.add_argument("--work", default=os.path.join(gen_data.DEFAULT_DATA, "work"))
    ap.add_argument("--seed", type=int, default=20261229)
    ap.add_argument("--minutes", type=float, default=12)
    ap.add_argument("--clips", type=int, default=1500)
    ap.add_argument("--eval-clips", type=int, default=90)
    ap.add_argument("--seconds", type=float, default=8.0)
    ap.add_argument("--fixture-seconds", type=float, default=5.0)
    ap.add_argument("--batch", type=int, default=12)
    ap.add_argument("--lr", type=float, default=3e-4)
    ap.add_argument("--through", type=int, default=8, help="layers from this index on start as a pass-through")
    ap.add_argument("--eps", type=float, default=0.1, help="He-uniform noise on the pass-through layers")
    ap.add_argument("--skip", type=float, default=3.0, help="seconds of each clip the loss leaves out")
    ap.add_argument("--resume", action="store_true")
    ap.add_argument("--table")
    args = ap.parse_args()
    return {"train": train, "eval": evaluate, "fixture": write_fixture}[args.command](args)


if __name__ == "__main__":
    sys.exit(main())
