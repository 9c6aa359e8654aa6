#!/usr/bin/python3
"""Trains the upper-band denoiser (se50hf) of the 44.1 and 48 kHz sessions
through its mirror graph and a differentiable copy of its process step.

The band: the 48 kHz session's pipeline splits the device signal into
0-8, 8-16 and 16-24 kHz bands at 16 kHz and hands the 8-16 kHz one (band2)
to the network, 320 samples a model frame. The trainer takes that band from
the pipeline itself (sdk_train_se50hf_band split: the C++ bank, not a copy);
the bank is linear, so a scene's band is the speech's band plus the noise's.

The process step (models/frame/nn_frame.cpp with se_stft_filter_160_long)
over a whole band clip, s = 160 zeros then the clip:
- analysis: se200's (frame j is s[80 + 80 j .. 240 + 80 j) under the
  160-point sine window, 81 bins), four spectra per model frame;
- the network (nnmirror's NetMirror): one gain frame per model frame, the
  output stage's combination at the frame's newest hop;
- filter design: se200's (edge bins doubled and made real, the exact
  inverse, tap m = t[(m + 81) mod 160] w[m]);
- synthesis, the long filter: output 320 k + n = a_n (h_k * s)(320 k + n) +
  (1 - a_n) (h_{k-1} * s)(320 k + n), a_n = (n + 1) / 320, (h * s)(o) =
  sum_m h[m] s[o + 1 + m]: the band 80 samples late.

    train_se50hf.py data [--threads 4]
    train_se50hf.py train --minutes 40 [--resume]
    train_se50hf.py eval [--table FILE.qxnw]
    train_se50hf.py check
    train_se50hf.py fixture --table FILE.qxnw

Speech with content above 8 kHz: only Festival's cmu_us_slt_arctic_hts
(32 kHz) and espeak-ng (22.05 kHz: up to 11 kHz) of the allowed sources
have any; the other Festival voices and the recorded prompts are 16 kHz or
less. Training speakers: slt and espeak-ng's training languages and
variants (gen_data.py's lists); evaluation: espeak-ng's held-out languages
and variants. slt is the only full-band voice, so it cannot be split: its
unseen sentences give a side figure, marked as the training speaker.
Noise at 48 kHz: sox's white, pink and brown noise, band-limited hiss,
modulated noise, clicks, key presses and babble of the split's voices.

Loss per scene, on the band at the model's lag: -SI-SDR under a soft
30 dB ceiling, 30 x the compressed-magnitude distance, the level difference
in dB; a quarter of the scenes run the speech alone, which must come out
as it went in (weight 2); plus 50 x the mean shortfall of every gain's
magnitude under the mask floor (--gain-floor, 0.1). The first WARM_STEPS
steps leave out the level term and the speech-alone scenes (train_se100.py).
"""
import math
import os
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import torch
import torch.nn.functional as Fn

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)

import gen_data  # noqa: E402
import train_se200 as se  # noqa: E402  (analysis, design, loss terms, table files, loop)

THREADS = se.THREADS
NAME = "se50hf"
RATE48 = 48000
LAG = 80            # band sample o stands for band[o - 80]
HEAD_FROM = 65288   # layer 64's weights on: the construction's (layer 64's weights small)
HEAD_SMALL = (65288, 65288 + 48)
SDR_CEILING_DB = 30.0
WARM_STEPS = 150
WORK = os.path.join(gen_data.DEFAULT_DATA, NAME)
TOOL = os.path.join(ROOT, "build", "tools", "sdk_train", "sdk_train_se50hf_band")
COMMITTED = os.path.join(ROOT, "src", "AudioEngine", "src", "speechsdk", "models", "se50hf", "se50hf.qxnw")
SLT = "cmu_us_slt_arctic_hts"
NOISE_KINDS = ["white", "pink", "brown", "hiss", "modulated", "clicks", "keys", "babble"]
A_LONG = (torch.arange(320, dtype=torch.float32) + 1) / 320.0


# ---------------------------------------------------------------- the step
def synthesis_long(x, taps):
    """The 320-sample cross-faded filtering of the band clip x by taps [J, 160]."""
    J = taps.shape[0]
    s = torch.cat([torch.zeros(160), x])
    seg = s[1:].unfold(0, 160 + 319, 320)[:J]                  # [J, 479]
    old = torch.cat([torch.zeros(1, 160), taps[:-1]], dim=0)
    y_new = Fn.conv1d(seg.unsqueeze(0), taps.unsqueeze(1), groups=J)[0]   # [J, 320]
    y_old = Fn.conv1d(seg.unsqueeze(0), old.unsqueeze(1), groups=J)[0]
    return (A_LONG * y_new + (1 - A_LONG) * y_old).reshape(-1)


class FrameStep(se.FrameStep):
    """The 200-size step's mirror and freezing; its own analysis and synthesis."""

    def forward(self, x):
        gains = self.mirror(se.analysis(x))[self.out_region][3::4]   # one gain frame per model frame
        return synthesis_long(x, se.design(gains)), gains


def initial_table(dumps, dump, seed):
    """He-uniform weights and zero biases in layers 1-63, the construction
    from layer 64 on (the delay line's edge trick), layer 64's weights a
    hundredth of He-uniform: the output starts near the construction's and
    every layer gets a gradient."""
    table = se.construction(dumps, dump, NAME)
    rng = np.random.default_rng(seed)
    for L in dump["layers"]:
        g, b = L["geometry"], L["blocks"]
        at, size = b["w"], g["w"]
        if at < 0 or size <= 0 or (at >= HEAD_FROM and at != HEAD_SMALL[0]):
            continue
        fan_in = max(1, size // max(1, g["b"]))
        v = rng.uniform(-1, 1, size) * math.sqrt(6.0 / fan_in)
        if at == HEAD_SMALL[0]:
            v *= 0.01
        table[at:at + size] = v.astype(np.float32)
    return table


def read_table(path, dump):
    return se.read_table(path, dump, NAME)


# ---------------------------------------------------------------- the data
def raw48(wav):
    raw = subprocess.run(["sox", wav, "-t", "raw", "-r", str(RATE48), "-e", "float", "-b", "32", "-c", "1", "-"],
                         check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    return np.frombuffer(raw, dtype="<f4").copy()


def synth48(job):
    """One utterance at the synthesiser's own rate, resampled to 48 kHz."""
    path, argv, text = job
    with tempfile.NamedTemporaryFile(suffix=".wav") as tmp, tempfile.NamedTemporaryFile("w", suffix=".txt") as t:
        t.write(text)
        t.flush()
        if subprocess.run(argv(tmp.name, t.name), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode:
            return None
        x = raw48(tmp.name)
    if x.size < RATE48 // 4 or np.sqrt(np.mean(x.astype(np.float64) ** 2)) < 1e-3:
        return None
    x.astype("<f4").tofile(path)
    return path


def build_data(args):
    """The 48 kHz pools under <work>/pools: slt (training sentences, and
    unseen ones for the side figure), espeak-ng train and eval, sox noises."""
    rng = np.random.default_rng([args.seed, 50])
    base = os.path.join(args.work, "pools")
    jobs = {}
    for split, n in (("slt_train", 500), ("slt_unseen", 60)):
        jobs[split] = [(os.path.join(base, split, "%05d.f32" % i),
                        lambda wav, txt: ["text2wave", "-eval", "(voice_%s)" % SLT, "-o", wav, txt],
                        gen_data.pseudo_text(rng, int(rng.integers(3, 10)))) for i in range(n)]
    for split, n in (("train", 600), ("eval", 200)):
        js = []
        for i in range(n):
            lang = gen_data.ESPEAK_LANGS[split][rng.integers(len(gen_data.ESPEAK_LANGS[split]))]
            var = gen_data.ESPEAK_VARIANTS[split][rng.integers(len(gen_data.ESPEAK_VARIANTS[split]))]
            opts = [str(int(rng.integers(20, 80))), str(int(rng.integers(120, 220))), str(int(rng.integers(0, 12))),
                    str(int(rng.integers(80, 180)))]
            text = gen_data.pseudo_text(rng, int(rng.integers(3, 12)))
            js.append((os.path.join(base, "espeak_" + split, "%05d.f32" % i),
                       lambda wav, txt, lang=lang, var=var, o=opts, text=text: [
                           "espeak-ng", "-v", "%s+%s" % (lang, var), "-p", o[0], "-s", o[1], "-g", o[2], "-a", o[3],
                           "-w", wav, text], ""))
        jobs["espeak_" + split] = js
    pools = {}
    for split, js in jobs.items():
        os.makedirs(os.path.join(base, split), exist_ok=True)
        with ThreadPoolExecutor(args.threads) as ex:
            pools[split] = [p for p in ex.map(synth48, js) if p]
        print("%s: %d utterances" % (split, len(pools[split])), flush=True)
    os.makedirs(os.path.join(base, "noise"), exist_ok=True)
    material = {"white": ["whitenoise"], "pink": ["pinknoise"], "brown": ["brownnoise"],
                "keys": ["whitenoise", "sinc", "1500-20000"]}
    for kind, synth in material.items():
        raw = subprocess.run(["sox", "-R", "-n", "-t", "raw", "-r", str(RATE48), "-e", "float", "-b", "32", "-c", "1",
                              "-", "synth", "60"] + synth, check=True, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL).stdout
        np.frombuffer(raw, dtype="<f4").tofile(os.path.join(base, "noise", kind + ".f32"))
    print("noise: %s" % ", ".join(material))


def load_pools(work):
    base = os.path.join(work, "pools")
    cache = {}
    for split in ("slt_train", "slt_unseen", "espeak_train", "espeak_eval"):
        d = os.path.join(base, split)
        cache[split] = [np.fromfile(os.path.join(d, f), dtype="<f4") for f in sorted(os.listdir(d))]
    cache["noise"] = {k: np.fromfile(os.path.join(base, "noise", k + ".f32"), dtype="<f4")
                      for k in ("white", "pink", "brown", "keys")}
    return cache


SPEAKERS = {"train": ("slt_train", "espeak_train"), "eval": ("espeak_eval",), "unseen": ("slt_unseen",)}


def speech_stream(rng, cache, split, n, pause=(0.2, 1.2)):
    """Utterances of the split with pauses until n samples: (dry, active)."""
    dry = np.zeros(n)
    active = np.zeros(n, dtype=bool)
    at = int(rng.uniform(0, pause[1]) * RATE48)
    kinds = SPEAKERS[split]
    while at < n:
        pool = cache[kinds[rng.integers(len(kinds))]]
        u = pool[rng.integers(len(pool))].astype(np.float64)
        u = u / (np.sqrt(np.mean(u ** 2)) + 1e-9) * 10 ** (rng.uniform(-6, 6) / 20)
        m = min(n - at, u.size)
        dry[at:at + m] += u[:m]
        e = np.convolve(u ** 2, np.ones(768) / 768, mode="same")
        active[at:at + m] |= (e > e.max() * 1e-4)[:m]
        at += u.size + int(rng.uniform(*pause) * RATE48)
    return dry, active


def room48(rng):
    """Direct path plus a decaying noise tail of RT60 0.1 to 0.5 s, at 48 kHz."""
    rt60 = rng.uniform(0.1, 0.5)
    n = int(rt60 * RATE48 * 1.2)
    t = np.arange(n) / RATE48
    tail = rng.standard_normal(n) * np.exp(-6.9078 * t / rt60)
    tail[:int(rng.integers(48, 480))] = 0.0
    h = tail * rng.uniform(0.05, 0.3) / np.sqrt(np.sum(tail ** 2) + 1e-12)
    h[0] = 1.0
    return h


def piece(src, n, rng):
    at = int(rng.integers(0, src.size - n)) if src.size > n else 0
    return np.resize(src[at:at + n], n).astype(np.float64)


def make_noise(kind, n, rng, cache, split):
    from scipy.signal import butter, sosfilt
    t = np.arange(n) / RATE48
    if kind in ("white", "pink", "brown"):
        return piece(cache["noise"][kind], n, rng)
    if kind == "hiss":
        lo = rng.uniform(2000, 9000)
        hi = min(rng.uniform(lo + 3000, 23000), 23500)
        return sosfilt(butter(4, [lo, hi], btype="band", fs=RATE48, output="sos"), rng.standard_normal(n))
    if kind == "modulated":
        base = make_noise(("white", "pink", "hiss")[rng.integers(3)], n, rng, cache, split)
        return base * (1 - rng.uniform(0.5, 0.95) * 0.5 * (1 + np.sin(2 * np.pi * rng.uniform(0.5, 6) * t)))
    if kind == "clicks":
        x = 0.003 * rng.standard_normal(n)
        for at in rng.integers(0, n, size=int(n / RATE48 * rng.uniform(1, 8))):
            m = min(n - at, int(rng.integers(60, 600)))
            x[at:at + m] += rng.uniform(0.3, 1.0) * rng.standard_normal(m) * np.exp(-np.arange(m) / (m / 4))
        return x
    if kind == "keys":
        keys = cache["noise"]["keys"]
        x = 0.002 * piece(cache["noise"]["pink"], n, rng)
        at = int(rng.uniform(0, 0.3) * RATE48)
        while at < n:
            m = min(n - at, int(rng.uniform(0.004, 0.02) * RATE48))
            x[at:at + m] += rng.uniform(0.5, 1.0) * piece(keys, m, rng) * np.exp(
                -np.arange(m) / (rng.uniform(0.001, 0.004) * RATE48))
            at += int(RATE48 / rng.uniform(2, 10))
        return x
    if kind == "babble":
        x = np.zeros(n)
        for _ in range(int(rng.integers(3, 7))):
            v = speech_stream(rng, cache, split, n, pause=(0.0, 0.2))[0]
            x += v / (np.sqrt(np.mean(v ** 2)) + 1e-9)
        return x
    raise ValueError(kind)


def make_scene48(rng, cache, split, seconds, snr_range=(-5.0, 20.0)):
    """(reverberant speech, noise, snr) at 48 kHz; the SNR over the whole
    band, speech energy where the dry speech is active."""
    n = int(seconds * RATE48) // 960 * 960
    dry, active = speech_stream(rng, cache, split, n)
    wet = gen_data.fftconv(dry, room48(rng))[:n]
    noise = make_noise(NOISE_KINDS[rng.integers(len(NOISE_KINDS))], n, rng, cache, split)
    snr = rng.uniform(*snr_range)
    ps = np.mean(wet[active] ** 2) if active.any() else 1e-4
    noise = noise * np.sqrt(ps / (np.mean(noise ** 2) + 1e-12) / 10 ** (snr / 10))
    level = 10 ** (rng.uniform(-35, -15) / 20) / (np.sqrt(ps) + 1e-9)
    peak = np.abs((wet + noise) * level).max()
    if peak > 0.99:
        level *= 0.99 / peak
    return (wet * level).astype(np.float32), (noise * level).astype(np.float32), snr


def run_tool(*argv):
    r = subprocess.run([TOOL] + list(argv), check=True, stdout=subprocess.PIPE, text=True)
    return r.stdout


def bands(signals):
    """The pipeline's band2 of each 48 kHz signal (lengths multiples of 960),
    one tool run over their concatenation."""
    with tempfile.TemporaryDirectory() as d:
        a, b = os.path.join(d, "in.f32"), os.path.join(d, "band.f32")
        np.concatenate(signals).astype("<f4").tofile(a)
        run_tool("split", a, b)
        band = np.fromfile(b, dtype="<f4")
    out, at = [], 0
    for s in signals:
        out.append(band[at:at + s.size // 3].copy())
        at += s.size // 3
    return out


def scene_set(args, split, count, tag, snr_range=(-5.0, 20.0)):
    """count scenes (mixture band, speech band, snr, speech 48k, noise 48k),
    cached in <work> by seed, split and tag."""
    path = os.path.join(args.work, "scenes_%s_%d_%d_%d_%g.npz" % (split, args.seed, tag, count, args.seconds))
    if not os.path.exists(path):
        cache = load_pools(args.work)
        rng = np.random.default_rng([args.seed, tag])
        sc = [make_scene48(rng, cache, split, args.seconds, snr_range) for _ in range(count)]
        sb = bands([s[0] for s in sc])
        nb = bands([s[1] for s in sc])
        keep48 = split != "train"
        np.savez(path + ".tmp.npz", speech_band=np.stack(sb), noise_band=np.stack(nb), snr=np.array([s[2] for s in sc]),
                 speech48=np.stack([s[0] for s in sc]) if keep48 else np.zeros(0),
                 noise48=np.stack([s[1] for s in sc]) if keep48 else np.zeros(0))
        os.replace(path + ".tmp.npz", path)
    z = np.load(path)
    return z


# ---------------------------------------------------------------- the loss
def si_sdr_capped(y, t):
    return se.si_sdr_capped(y, t, ceiling_db=SDR_CEILING_DB)


class BandLoss:
    """The loss of the module docstring; the first WARM_STEPS steps (counted
    from the checkpoint's step on a resume) without the level term and the
    speech-alone scenes."""

    def __init__(self, step, floor, floor_weight=50.0):
        self.step, self.floor, self.floor_weight = step, floor, floor_weight

    def __call__(self, model, scenes, idx, gains, clean, seconds_skip=0.25):
        warm = self.step < WARM_STEPS
        self.step += 1
        if warm:
            clean = np.zeros_like(clean)
        x = torch.cat([torch.from_numpy((scenes[i][1] if c else scenes[i][0]) * g) for i, g, c in zip(idx, gains, clean)])
        t = torch.cat([torch.from_numpy(scenes[i][1] * g) for i, g in zip(idx, gains)])
        y, gain_frames = model(x)
        n = scenes[idx[0]][0].size
        skip = int(seconds_skip * gen_data.RATE)
        total, wsum = 0.0, 0.0
        for b, c in enumerate(clean):
            yb = y[b * n + LAG + skip:(b + 1) * n]
            tb = t[b * n + skip:(b + 1) * n - LAG]
            w = 2.0 if c else 1.0
            term = -si_sdr_capped(yb, tb) + 30.0 * se.mag_loss(yb, tb)
            if not warm:
                term = term + se.level_db(yb, tb).abs()
            total = total + w * term
            wsum += w
        mag = gain_frames.pow(2).sum(-1).clamp_min(1e-12).sqrt()
        return total / wsum + self.floor_weight * Fn.relu(self.floor - mag).mean(), x.numel()


def train(args):
    torch.set_num_threads(THREADS)
    torch.manual_seed(args.seed)
    dump = se.load_dump(args.dumps, NAME)
    t0 = time.time()
    z = scene_set(args, "train", args.scenes, 51)
    scenes = [((s + nz).astype(np.float32), s.astype(np.float32)) for s, nz in zip(z["speech_band"], z["noise_band"])]
    print("%d scenes of %.0f s in %.1f s" % (len(scenes), args.seconds, time.time() - t0), flush=True)
    ckpt = os.path.join(args.work, NAME + ".ckpt")
    step0 = int(torch.load(ckpt)["step"]) if args.resume and os.path.exists(ckpt) else 0
    table0 = read_table(args.init, dump) if args.init else initial_table(args.dumps, dump, args.seed)
    print("threads %d, lr %g, gain floor %g, seed %d" % (THREADS, args.lr, args.gain_floor, args.seed), flush=True)
    se.train_loop(args, NAME, lambda table: FrameStep(dump, table, trainable=True), table0, scenes,
                  BandLoss(step0, args.gain_floor), dump, 52)


# ---------------------------------------------------------------- figures
def sisdr(y, r):
    y = y.astype(np.float64) - y.mean()
    r = r.astype(np.float64) - r.mean()
    a = np.dot(y, r) / (np.dot(r, r) + 1e-20)
    return 10 * math.log10(np.sum((a * r) ** 2) / (np.sum((y - a * r) ** 2) + 1e-20) + 1e-20)


def full_band(table_path, signals):
    """Each 48 kHz signal through the full-band chain (tool `run`): the
    outputs aligned with their inputs, and the latency."""
    with tempfile.TemporaryDirectory() as d:
        a, b = os.path.join(d, "in.f32"), os.path.join(d, "out.f32")
        np.concatenate(signals).astype("<f4").tofile(a)
        argv = ["run"] + (["--table", table_path] if table_path else []) + [a, b]
        latency = int(run_tool(*argv).split()[1])
        y = np.fromfile(b, dtype="<f4")
    y = np.concatenate([y[latency:], np.zeros(latency, dtype=np.float32)])
    out, at = [], 0
    for s in signals:
        out.append(y[at:at + s.size])
        at += s.size
    return out, latency


EVAL_SNRS = (-5, 0, 5, 10, 15, 20)


def evaluate(args):
    """Per SNR on the held-out speakers: SI-SDR of the 8-16 kHz band (the
    network's output against the band of the reverberant speech, after the
    first half second) and of the full band (the 48 kHz chain's output
    against the reverberant speech), for the construction and the table;
    the noise alone through the band step (energy in over out); the clean
    speech through the chain against the construction's output. Then the
    same on slt's unseen sentences (the training speaker)."""
    torch.set_num_threads(THREADS)
    dump = se.load_dump(args.dumps, NAME)
    tables = {"construction": None}
    if args.table:
        tables["trained"] = args.table
    ok = True
    for split, tag in (("eval", 61), ("unseen", 62)):
        print("%s: %d scenes of %.0f s per SNR (%s), seed %d" % (
            split, args.eval_scenes, args.seconds,
            "held-out speakers" if split == "eval" else "the training speaker slt, unseen sentences", args.seed))
        res = {}
        for snr in EVAL_SNRS:
            z = scene_set(args, split, args.eval_scenes, tag * 100 + snr + 10, snr_range=(snr, snr))
            sb, nb = z["speech_band"], z["noise_band"]
            s48, n48 = z["speech48"], z["noise48"]
            skip_b, skip_f = gen_data.RATE // 2, RATE48 // 2
            for name, path in tables.items():
                table = se.construction(args.dumps, dump, NAME) if path is None else read_table(path, dump)
                model = FrameStep(dump, table)
                band, natt = [], []
                for s, nz in zip(sb, nb):
                    with torch.no_grad():
                        y = model(torch.from_numpy((s + nz).astype(np.float32)))[0].numpy()
                        yn = model(torch.from_numpy(nz.astype(np.float32)))[0].numpy()
                    band.append(sisdr(y[LAG + skip_b:], s[skip_b:-LAG]))
                    natt.append(se.energy_db(nz[skip_b:-LAG], yn[LAG + skip_b:]))
                full, _ = full_band(path, [(s + nz).astype(np.float32) for s, nz in zip(s48, n48)])
                fb = [sisdr(y[skip_f:-960], s[skip_f:-960]) for y, s in zip(full, s48)]
                res[(name, snr)] = (np.mean(band), np.mean(fb), np.mean(natt))
                print("%-12s SNR %3d dB: band SI-SDR %6.2f dB, full-band SI-SDR %6.2f dB, band noise attenuation "
                      "%6.2f dB" % ((name, snr) + res[(name, snr)]), flush=True)
        if "trained" in tables:
            z = scene_set(args, split, args.eval_scenes, tag * 100 + 20, snr_range=(10, 10))  # the 10 dB scenes
            clean = [s.astype(np.float32) for s in z["speech48"]]
            yc, _ = full_band(None, clean)
            yt, _ = full_band(args.table, clean)
            keep = [sisdr(t[RATE48 // 2:-960], c[RATE48 // 2:-960]) for t, c in zip(yt, yc)]
            better = all(res[("trained", s)][0] > res[("construction", s)][0] and
                         res[("trained", s)][1] > res[("construction", s)][1] for s in EVAL_SNRS)
            print("%s: clean speech, full-band SI-SDR of the table's output against the construction's: min %.2f dB, "
                  "mean %.2f dB" % (split, min(keep), float(np.mean(keep))))
            verdict = better and min(keep) >= 25.0
            print("%s acceptance (band and full-band SI-SDR better at every SNR, clean speech >= 25 dB): %s" % (
                split, "PASS" if verdict else "FAIL"), flush=True)
            if split == "eval":
                ok = verdict
    return 0 if ok else 1


def check(args):
    """The copy of the step against the C++ process step (tool `process`,
    portable form) on 4 s of an evaluation scene's band: the construction
    and the seeded start table; max |difference| over the output's RMS."""
    dump = se.load_dump(args.dumps, NAME)
    z = scene_set(args, "eval", args.eval_scenes, 6115, snr_range=(5, 5))
    x = (z["speech_band"][0] + z["noise_band"][0]).astype(np.float32)
    x = x[: x.size // 320 * 320]
    worst = 0.0
    with tempfile.TemporaryDirectory() as d:
        for name, table in (("construction", se.construction(args.dumps, dump, NAME)),
                            ("start table", initial_table(args.dumps, dump, args.seed))):
            tp, a, b = os.path.join(d, "t.qxnw"), os.path.join(d, "in.f32"), os.path.join(d, "out.f32")
            se.write_table(tp, dump, table)
            x.astype("<f4").tofile(a)
            run_tool("process", "--table", tp, a, b)
            yc = np.fromfile(b, dtype="<f4")
            with torch.no_grad():
                yp = FrameStep(dump, table)(torch.from_numpy(x))[0].numpy()
            e = float(np.abs(yc - yp).max() / (np.sqrt(np.mean(yc.astype(np.float64) ** 2)) + 1e-20))
            worst = max(worst, e)
            print("%s: max |C++ - copy| / RMS = %.3g" % (name, e))
    return 0 if worst < 1e-3 else 1


def write_fixture(args):
    """One held-out band clip at 5 dB SNR (1.6 s; of the check's scenes, the
    one with the most band speech) through the trained step:
    the C++ process step's input and output, the band of the reverberant
    speech and the CI floor (the band SI-SDR improvement less 1 dB)."""
    torch.set_num_threads(THREADS)
    dump = se.load_dump(args.dumps, NAME)
    table = read_table(args.table, dump)
    z = scene_set(args, "eval", args.eval_scenes, 6115, snr_range=(5, 5))
    n = 1600 * 16
    # The scene whose band carries the most speech over its noise in the clip.
    k = int(np.argmax([np.sum(a[:n] ** 2) / (np.sum(b[:n] ** 2) + 1e-20)
                       for a, b in zip(z["speech_band"], z["noise_band"])]))
    s = z["speech_band"][k][:n].astype(np.float32)
    mix = (s + z["noise_band"][k][:n]).astype(np.float32)
    with torch.no_grad():
        y = FrameStep(dump, table)(torch.from_numpy(mix))[0].numpy()
    skip = 320
    gain = sisdr(y[skip + LAG:], s[skip:-LAG]) - sisdr(mix[skip:-LAG], s[skip:-LAG])
    se.write_fixture_files(NAME, mix, y, s, LAG, skip, gain)


def main():
    if sys.argv[1:2] == ["data"]:
        import argparse
        ap = argparse.ArgumentParser(description="the 48 kHz pools")
        ap.add_argument("command")
        ap.add_argument("--work", default=WORK)
        ap.add_argument("--seed", type=int, default=20261229)
        ap.add_argument("--threads", type=int, default=4, help="synthesiser processes")
        return build_data(ap.parse_args())
    args = se.parse_args(__doc__, 40, 1e-3)
    # This trainer's own defaults where the shared line has others.
    if "--work" not in sys.argv:
        args.work = WORK
    if "--gain-floor" not in sys.argv:
        args.gain_floor = 0.1
    return {"train": train, "eval": evaluate, "fixture": write_fixture, "check": check}[args.command](args)


if __name__ == "__main__":
    sys.exit(main())
