#!/usr/bin/python3
"""Trains the render bandwidth extension: the frame classifier's render
instance (`bwecls_render`) with the extension's mask network
(`bwe200cls_mask`) on speech, then the music variant's mask network
(`parcls_mask`) on generated music with that classifier kept, through their
mirror graphs and a differentiable copy of the model's frame step
(models/renderbwe/renderbwe_steps.h).

The frame step over a whole clip, s = 80 zeros (the history) then the clip:
- spectrum j is s[80 j .. 80 j + 160) under the 160-point sine window, the
  unscaled real transform (as train_txbwe.py);
- classifier step j reads the clip's samples up to 80 j + 80; head 2's
  softmax gives the level E = sum p2_k v_k (v_k = -89.3 + 1.41 k dB); the
  envelope codebook is the model's zero construction, so head 1 adds
  nothing and the band amplitude is A = 10^(E / 20) at every bin;
- bins 38..79 become A times the unit phasor of bin 1 + (k - 38) mod 38,
  bin 80 the real A; the first 260 classifier steps leave the spectrum as
  analysed (warm-up);
- the mask network reads the 81 bins and gives one complex factor per bin,
  limited to magnitude 10; bins 42..80 are then weighted by the band
  weights times the extension gain g (the start: calls 0..9 g = 0 and
  calls 0..8 unmasked, then g += (1 - g) 0.09 a call; the noise level
  stays below the state machine's thresholds, so the target is 1);
- the inverse transform under the window, overlap-added at hop 80, times
  0.8 (output sample o stands for clip[o - 80]), faded from the delayed
  input over the first 16,000 samples with weight ((16000 - o) / 16000)^3.

Training runs the steady state (no warm-up, g = 1, no fade) and leaves
each clip's first half second out of the loss; evaluation runs the model
as it starts.

    train_renderbwe.py train --net bwe --minutes 30 [--resume] [--freeze-cls]
    train_renderbwe.py train --net music --table-cls W/bwecls_render.qxnw --minutes 30 [--resume]
    train_renderbwe.py eval --net bwe --table-cls W/bwecls_render.qxnw --table-mask W/bwe200cls_mask.qxnw [--decoded g711]
    train_renderbwe.py fixture --net bwe --table-cls ... --table-mask ...
    train_renderbwe.py check
    train_renderbwe.py tables --net bwe     (the checkpoint's tables as weight files)

Input: the pools' wideband utterances (train_txbwe.wideband_pools) or the
music generator's clips, band-limited as a narrow-band decoder's output
is: down to 8 kHz and back (train_txbwe.cut_4k; no narrow-band codec is
run); a quarter of each batch goes in wideband. Loss: the 4-8 kHz
log-spectral distance (train_txbwe.lsd) to the wideband original, plus
half the same distance over 0-3.75 kHz to the construction's output there
(0.8 times the delayed input): the mask must leave the band it was given
as the model plays it.
"""
import argparse
import math
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
import torch

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)

import gen_data  # noqa: E402
import train_se200 as se  # noqa: E402  (table files, mirror import)
import train_txbwe as tx  # noqa: E402  (spectra, LSD, band limit, wideband pools, clips)

nnmirror = se.nnmirror
THREADS = se.THREADS
LAG = tx.LAG
WARMUP_STEPS = 260
FADE = 16000
CLS = "bwecls_render"
MASKS = {"bwe": "bwe200cls_mask", "music": "parcls_mask"}
W160 = se.W160
BAND_WEIGHTS = torch.tensor([
    1.000, 0.984, 0.872, 0.753, 0.638, 0.557, 0.536, 0.569, 0.625, 0.672,
    0.716, 0.778, 0.841, 0.874, 0.888, 0.899, 0.899, 0.899, 0.899, 0.899,
    0.899, 0.899, 0.899, 0.899, 0.899, 0.859, 0.814, 0.747, 0.658, 0.552,
    0.426, 0.307, 0.203, 0.120, 0.063, 0.027, 0.009, 0.0, 0.0], dtype=torch.float32)
PHASE_SRC = torch.tensor([1 + (j % 38) for j in range(42)])   # bin 38 + j copies bin 1 + j mod 38


def levels():
    """The level grid as the model builds it (double steps rounded to float)."""
    v = [np.float32(-89.3)]
    for _ in range(63):
        v.append(np.float32(float(v[-1]) + 1.41))
    return torch.tensor(np.array(v, dtype=np.float32))


LEVELS = levels()


def start_gains(calls):
    """(gain, masked) per call after a create: calls 0..9 g = 0, 0..8 unmasked."""
    g = np.zeros(calls, dtype=np.float32)
    v = np.float32(0.0)
    for i in range(10, calls):
        v = np.float32(v + np.float32((1.0 - float(v)) * 0.09))
        g[i] = v
    return torch.from_numpy(g), torch.arange(calls) >= 9


class FrameStep(torch.nn.Module):
    def __init__(self, dumps, mask_name, cls_table, mask_table, train_cls=False, train_mask=False):
        super().__init__()
        self.cls_dump = se.load_dump(dumps, CLS)
        self.mask_dump = se.load_dump(dumps, mask_name)
        self.cls = nnmirror.NetMirror(self.cls_dump, cls_table)
        self.mask = nnmirror.NetMirror(self.mask_dump, mask_table)
        frozen = {self.cls.block_of[("w", L["blocks"]["w"])] for L in self.cls_dump["layers"]
                  if "_dw" in L["kernel"]}  # the one-hot shortcuts stay
        for i, p in enumerate(self.cls.blocks):
            p.requires_grad_(train_cls and i not in frozen)
        for p in self.mask.blocks:
            p.requires_grad_(train_mask)

    def band(self, x, warmup=0):
        """(analysed spectra, spectra with bins 38..80 rebuilt) of a clip;
        the first `warmup` classifier steps leave the analysis."""
        J = x.numel() // 80
        X = tx.spectra(torch.cat([torch.zeros(80), x]))              # [J, 81]
        h2 = self.cls(x.reshape(-1, 1, 1))[4].reshape(J, 64)
        amp = torch.pow(10.0, (torch.softmax(h2, dim=-1) @ LEVELS) * 0.05)   # [J]
        low = X[:, 1:39]
        m = low.abs()
        ph = torch.where(m > 1e-16, low / m.clamp_min(1e-16), low * m)
        top = torch.complex(amp, torch.zeros_like(amp)).unsqueeze(-1)
        Xs = torch.cat([X[:, :38], amp.unsqueeze(-1) * ph[:, PHASE_SRC - 1], top], dim=1)
        if warmup:
            Xs = torch.where((torch.arange(J) < warmup).view(-1, 1), X, Xs)
        return X, Xs

    def factors(self, Xs):
        """The mask network's complex factors, limited to magnitude 10."""
        M = self.mask(torch.stack([Xs.real, Xs.imag], dim=-1).float())[self.mask_dump["layers"][-1]["out"]]
        M = M.reshape(Xs.shape[0], 81, 2)
        Mc = torch.complex(M[..., 0], M[..., 1])
        mag2 = M[..., 0] ** 2 + M[..., 1] ** 2
        return torch.where(mag2 >= 100.0, Mc * (10.0 / mag2.clamp_min(100.0).sqrt()), Mc)

    def forward(self, x, start=False, warmup=0, fade=0):
        """start: the first calls' gain ramp; warmup: classifier steps that
        leave the spectrum as analysed; fade: output samples faded from the
        delayed input (the model after a create: True, 260, 16000)."""
        n = x.numel()
        J = n // 80
        _, Xs = self.band(x, warmup)
        Y = Xs * self.factors(Xs)
        w = torch.cat([torch.ones(42), BAND_WEIGHTS])
        if start:
            g, masked = start_gains((J + 3) // 4)
            g = g.repeat_interleave(4)[:J]
            masked = masked.repeat_interleave(4)[:J]
            Y = torch.where(masked.view(-1, 1), Y, Xs)
            w = torch.where(torch.arange(81) >= 42, w * g.view(-1, 1), w.expand(J, 81))
        y = synthesis(Y * w)
        if fade:
            k = torch.arange(n, dtype=torch.float32)
            wf = torch.where(k < fade, ((FADE - k) * 6.25e-5) ** 3, torch.zeros(n))
            y = y + (torch.cat([torch.zeros(80), x])[:n] - y) * wf
        return y


def synthesis(Y):
    """Inverse transforms under the window, overlap-added at hop 80, x 0.8."""
    t = torch.fft.irfft(Y, n=160, dim=-1) * W160
    return (t[:, :80].reshape(-1) + torch.cat([torch.zeros(80), t[:-1, 80:].reshape(-1)])) * 0.8


def low_lsd(y, ref, floor_db=50.0):
    """The 0-3.75 kHz log-spectral distance (bins 0..75 of tx.lsd's frames)."""
    P = tx.band_power(ref)
    Q = tx.band_power(y)
    e = P.sum(0)
    active = e > e.max() * 10 ** (-floor_db / 10)
    d = 10 * torch.log10(P[:76] + tx.EPS_LSD) - 10 * torch.log10(Q[:76] + tx.EPS_LSD)
    per = torch.sqrt(d.pow(2).mean(0) + 1e-6)
    return (per * active).sum() / active.sum().clamp_min(1)


# ------------------------------------------------------------------- clips
MUSIC_DB = (-35.0, -15.0)


def make_music_clip(rng, seconds):
    """(wideband, band-limited) music from the music classifier's generator."""
    import train_musicnet
    n = int(seconds * gen_data.RATE)
    while True:  # as the speech: only pieces with a band above 4 kHz (tx.wideband_pools' rule)
        x = train_musicnet.make_music(rng, n)
        X = np.abs(np.fft.rfft(x)) ** 2
        f = np.fft.rfftfreq(n, 1.0 / gen_data.RATE)
        if X[(f > 4300) & (f < 7800)].sum() > X[(f > 300) & (f < 3800)].sum() * 10 ** (tx.WIDEBAND_DB / 10):
            break
    x = x / (np.sqrt(np.mean(x ** 2)) + 1e-9) * 10 ** (rng.uniform(*MUSIC_DB) / 20)
    peak = np.abs(x).max()
    if peak > 0.99:
        x *= 0.99 / peak
    x = x.astype(np.float32)
    return x, tx.cut_4k(x)


def clip_maker(net, data, decoded=False):
    """(wideband, band-limited) clips; `decoded`: the band-limited side as a
    G.711 mu-law stream decodes it (8 kHz samples coded and decoded)."""
    if net == "music":
        make = lambda rng, split, seconds: make_music_clip(rng, seconds)
    else:
        cache = tx.wideband_pools(gen_data.load_pools(data))
        make = lambda rng, split, seconds: tx.make_clip(rng, cache, split, seconds)
    if not decoded:
        return make

    def make_decoded(rng, split, seconds):
        wb, _ = make(rng, split, seconds)
        return wb, g711_cut_4k(wb)
    return make_decoded


def ulaw_round_trip(x):
    """float32 samples through the codec library's G.711 mu-law (each to 16
    bits, coded and decoded; `sdk_train_g722 --ulaw`)."""
    with tempfile.TemporaryDirectory() as d:
        src, dst = os.path.join(d, "in.f32"), os.path.join(d, "out.f32")
        np.asarray(x, dtype="<f4").tofile(src)
        subprocess.run([gen_data.g722_tool(), "--ulaw", src, dst], check=True)
        return np.fromfile(dst, dtype="<f4")


def g711_cut_4k(x):
    """Wideband (16 kHz) to a decoded mu-law stream at 16 kHz: down to 8 kHz,
    coded and decoded, back up (scipy's polyphase resampler)."""
    from scipy.signal import resample_poly
    nb = ulaw_round_trip(resample_poly(x.astype(np.float64), 1, 2)).astype(np.float64)
    return resample_poly(nb, 2, 1)[: x.size].astype(np.float32)


# ------------------------------------------------------------------ tables
def he_table(dumps, name, rng, out_scale=None):
    """He-uniform weights over the construction (biases as constructed, the
    one-hot shortcuts kept); out_scale scales the last layer's weights."""
    dump = se.load_dump(dumps, name)
    table = se.construction(dumps, dump, name)
    last = dump["layers"][-1]["index"]
    for L in dump["layers"]:
        g, b = L["geometry"], L["blocks"]
        if "_dw" in L["kernel"]:
            continue
        for kind in ("w", "w2"):
            at, size = b[kind], g[kind]
            if at < 0 or size <= 0:
                continue
            fan_in = max(1, size // max(1, g["b"]))
            v = rng.uniform(-1, 1, size) * math.sqrt(6.0 / fan_in)
            if out_scale is not None and L["index"] == last:
                v *= out_scale
            table[at:at + size] = v.astype(np.float32)
        if name == CLS and b["b"] >= 0:
            table[b["b"]:b["b"] + g["b"]] = 0.0
    return table


def read_table(dumps, name, path):
    """A weight file of the network (header checked) or its construction."""
    dump = se.load_dump(dumps, name)
    if not path:
        return se.construction(dumps, dump, name)
    with open(path, "rb") as f:
        data = f.read()
    if data[:32] != se.header_for(dump):
        raise ValueError("%s: not a table of %s's layer table" % (path, name))
    return np.frombuffer(data[32:], dtype="<f4").copy()


def save(path, model, opt, step, seen_s, wall_s, seed):
    tmp = path + ".tmp"
    torch.save({"cls": torch.from_numpy(model.cls.export_table()), "mask": torch.from_numpy(model.mask.export_table()),
                "opt": opt.state_dict(), "step": step, "seen_s": seen_s, "wall_s": wall_s, "seed": seed}, tmp)
    os.replace(tmp, path)


def batch_loss(model, clips, idx, gains, wide, skip):
    x = torch.cat([torch.from_numpy(clips[i][0 if w else 1] * g) for i, g, w in zip(idx, gains, wide)])
    t = torch.cat([torch.from_numpy(clips[i][0] * g) for i, g in zip(idx, gains)])
    y = model(x)
    n = clips[idx[0]][0].size
    hi = lo = 0.0
    for b in range(len(idx)):
        yb = y[b * n + LAG + skip:(b + 1) * n]
        hi = hi + tx.lsd(yb, t[b * n + skip:(b + 1) * n - LAG])
        lo = lo + low_lsd(yb, 0.8 * x[b * n + skip:(b + 1) * n - LAG])
    return hi / len(idx), lo / len(idx), x.numel()


def train(args):
    torch.set_num_threads(THREADS)
    torch.manual_seed(args.seed)
    os.makedirs(args.work, exist_ok=True)
    mask_name = MASKS[args.net]
    make = clip_maker(args.net, args.data)
    t0 = time.time()
    rng_c = np.random.default_rng([args.seed, 71 if args.net == "music" else 41])
    clips = [make(rng_c, "train", args.seconds) for _ in range(args.scenes)]
    print("%d training clips of %.0f s in %.1f s" % (args.scenes, args.seconds, time.time() - t0), flush=True)
    ckpt = os.path.join(args.work, "%s.ckpt" % args.net)
    rng_t = np.random.default_rng([args.seed, 2 if args.net == "music" else 1])
    cls0 = read_table(args.dumps, CLS, args.table_cls) if args.table_cls else he_table(args.dumps, CLS, rng_t)
    mask0 = he_table(args.dumps, mask_name, rng_t, out_scale=0.01)
    train_cls = args.net == "bwe" and not args.freeze_cls
    step, seen_s, wall_used = 0, 0.0, 0.0
    ck = torch.load(ckpt) if args.resume and os.path.exists(ckpt) else None
    if ck is not None:
        cls0 = ck["cls"].numpy() if not args.table_cls else cls0
        mask0 = ck["mask"].numpy()
        step, seen_s, wall_used = ck["step"], ck["seen_s"], ck["wall_s"]
    model = FrameStep(args.dumps, mask_name, cls0, mask0, train_cls=train_cls, train_mask=True)
    params = [p for p in model.parameters() if p.requires_grad]
    opt = torch.optim.Adam(params, lr=args.lr)
    if ck is not None:
        try:
            opt.load_state_dict(ck["opt"])
        except ValueError:  # the classifier frozen since: the mask's moments restart
            print("optimiser state not reused (other parameter set)")
        print("resumed at step %d" % step, flush=True)
    rng = np.random.default_rng([args.seed, 43, step])
    budget = args.minutes * 60
    skip = gen_data.RATE // 2
    t0 = time.time()
    last_save, tsum, nsum, hsum, lsum, count = t0, 0.0, 0.0, 0.0, 0.0, 0
    while time.time() - t0 < budget:
        for group in opt.param_groups:
            group["lr"] = args.lr * (0.2 if time.time() - t0 > 0.75 * budget else 1.0)
        idx = rng.integers(len(clips), size=args.batch)
        g = 10 ** (rng.uniform(-6, 6, size=args.batch) / 20)
        wide = rng.uniform(size=args.batch) < 0.25
        ts = time.time()
        hi, lo, n = batch_loss(model, clips, idx, g, wide, skip)
        loss = hi + 0.5 * lo
        opt.zero_grad()
        loss.backward()
        norm = torch.nn.utils.clip_grad_norm_(params, 3.0)
        if torch.isfinite(loss) and torch.isfinite(norm):
            opt.step()
        tsum += time.time() - ts
        nsum += n / gen_data.RATE
        hsum += float(hi)
        lsum += float(lo)
        count += 1
        step += 1
        seen_s += n / gen_data.RATE
        if step % 5 == 0:
            print("step %d LSD 4-8 kHz %.2f dB, 0-3.75 kHz %.2f dB  %.2f h seen, %.1fx real time" % (
                step, hsum / count, lsum / count, seen_s / 3600, nsum / tsum), flush=True)
            tsum = nsum = hsum = lsum = 0.0
            count = 0
        if time.time() - last_save > 120:
            save(ckpt, model, opt, step, seen_s, wall_used + time.time() - t0, args.seed)
            last_save = time.time()
    save(ckpt, model, opt, step, seen_s, wall_used + time.time() - t0, args.seed)
    se.write_table(os.path.join(args.work, mask_name + ".qxnw"), model.mask_dump, model.mask.export_table())
    if train_cls:
        se.write_table(os.path.join(args.work, CLS + ".qxnw"), model.cls_dump, model.cls.export_table())
    print("done: step %d, %.2f h seen, %.1f min; wrote %s/%s.qxnw%s" % (
        step, seen_s / 3600, (wall_used + time.time() - t0) / 60, args.work, mask_name,
        " and %s.qxnw" % CLS if train_cls else ""))


def write_tables(args):
    """The checkpoint's tables as weight files (a run still going, or one
    stopped before its end), into the work folder."""
    ck = torch.load(os.path.join(args.work, "%s.ckpt" % args.net))
    mask_name = MASKS[args.net]
    for name, key in ((mask_name, "mask"), (CLS, "cls")):
        path = os.path.join(args.work, "%s.step%d.qxnw" % (name, ck["step"]))
        se.write_table(path, se.load_dump(args.dumps, name), ck[key].numpy())
        print("wrote %s" % path)


def evaluate(args):
    """Held-out speakers (or music seeds not trained on): the LSD of the
    band-limited input (the bypass), of the construction and of the given
    tables, for band-limited and wideband input; the model as it starts
    (gain ramp, warm-up, fade), figures after the first 2.5 s."""
    torch.set_num_threads(THREADS)
    mask_name = MASKS[args.net]
    make = clip_maker(args.net, args.data, args.decoded == "g711")
    rng = np.random.default_rng([args.seed, 81 if args.net == "music" else 51])
    clips = [make(rng, "eval", args.eval_seconds) for _ in range(args.eval_scenes)]
    skip = int(2.5 * gen_data.RATE)
    models = {"construction": (read_table(args.dumps, CLS, None), read_table(args.dumps, mask_name, None))}
    if args.table_cls or args.table_mask:
        models["trained"] = (read_table(args.dumps, CLS, args.table_cls),
                             read_table(args.dumps, mask_name, args.table_mask))
    print("evaluation (%s): %d clips of %.0f s, held out, seed %d, band-limited %s" % (
        args.net, len(clips), args.eval_seconds, args.seed,
        "as a decoded G.711 mu-law stream" if args.decoded == "g711" else "by resampling"))
    ref = lambda wb: torch.from_numpy(wb[skip:-LAG].astype(np.float64))
    before = np.mean([float(tx.lsd(torch.from_numpy(nb[skip:-LAG].astype(np.float64)), ref(wb))) for wb, nb in clips])
    scaled = np.mean([float(tx.lsd(torch.from_numpy(0.8 * wb[skip:-LAG].astype(np.float64)), ref(wb)))
                      for wb, nb in clips])
    print("band-limited input (bypass): LSD %.2f dB; the wideband input times 0.8: %.2f dB" % (before, scaled))
    for name, v in bounds(clips, skip).items():
        print("what the step allows, %s: LSD %.2f dB" % (name, v))
    res = {}
    for name, (ct, mt) in models.items():
        model = FrameStep(args.dumps, mask_name, ct, mt)
        for kind, col in (("band-limited", 1), ("wideband", 0)):
            v, lo = [], []
            for c in clips:
                with torch.no_grad():
                    y = model(torch.from_numpy(c[col]), start=True, warmup=WARMUP_STEPS, fade=FADE).double()
                v.append(float(tx.lsd(y[LAG + skip:], ref(c[0]))))
                lo.append(float(low_lsd(y[LAG + skip:], torch.from_numpy(c[col][skip:-LAG].astype(np.float64)))))
            res[(name, kind)] = float(np.mean(v))
            print("%-12s %-12s input: LSD 4-8 kHz %.2f dB (0-3.75 kHz against the input: %.2f dB)" % (
                name, kind, res[(name, kind)], float(np.mean(lo))), flush=True)
    if "trained" in models:
        ok_nb = res[("trained", "band-limited")] < res[("construction", "band-limited")]
        ok_wb = res[("trained", "wideband")] <= res[("construction", "wideband")]
        print("band-limited: trained %s the construction by %.2f dB; wideband: %.2f dB against %.2f dB "
              "(the input itself: 0)" % ("beats" if ok_nb else "does not beat",
                                         res[("construction", "band-limited")] - res[("trained", "band-limited")],
                                         res[("trained", "wideband")], res[("construction", "wideband")]))


def bounds(clips, skip):
    """Oracles through the step's own synthesis and band weights (no
    networks): the wideband spectra as they are; the wideband band
    magnitudes on the copied phases; one level per frame (the band's RMS) on
    the copied phases, as the zero codebook draws it."""
    w = torch.cat([torch.ones(42), BAND_WEIGHTS])
    out = {"the wideband spectra weighted": [], "their band magnitudes on the copied phases": [],
           "one level a frame on the copied phases": []}
    for wb, nb in clips:
        X = tx.spectra(torch.cat([torch.zeros(80), torch.from_numpy(wb)]))
        Xn = tx.spectra(torch.cat([torch.zeros(80), torch.from_numpy(nb)]))
        ph = Xn[:, 1:39] / Xn[:, 1:39].abs().clamp_min(1e-16)
        ph = ph[:, PHASE_SRC - 1]
        lvl = X[:, 38:81].abs().pow(2).mean(1, keepdim=True).sqrt()
        cands = (X, torch.cat([Xn[:, :38], X[:, 38:80].abs() * ph, X[:, 80:].abs().to(Xn.dtype)], 1),
                 torch.cat([Xn[:, :38], lvl * ph, lvl.to(Xn.dtype)], 1))
        ref = torch.from_numpy(wb[skip:-LAG].astype(np.float64))
        for key, Y in zip(out, cands):
            out[key].append(float(tx.lsd(synthesis(Y * w).double()[LAG + skip:], ref)))
    return {k: float(np.mean(v)) for k, v in out.items()}


def check(args):
    """The construction through the copy against its documented output:
    tones below 3 kHz come back 80 samples late times 0.8 and the window
    pair's ripple sin^2(pi n / 160) + sin^2(pi (79 - n) / 160), during the
    warm-up and after it (the rebuilt band sits at -89 dB)."""
    torch.set_num_threads(THREADS)
    # Every 16-bit value through mu-law lands on one of the standard's 255
    # levels (256 codes, zero twice), each a fixed point of the round trip;
    # the largest magnitudes are +-32124.
    levels = ulaw_round_trip(np.arange(-32768, 32768) / 32768.0)
    distinct = np.unique(levels)
    assert distinct.size == 255 and np.array_equal(ulaw_round_trip(distinct), distinct.astype(np.float32))
    assert round(float(distinct.max()) * 32768) == 32124 and round(float(distinct.min()) * 32768) == -32124
    print("G.711 mu-law: 255 levels, each kept by the round trip, peaks +-32124")
    n = 32000
    k = np.arange(n)
    x = sum(0.1 * np.sin(2 * np.pi * f * k / 16000.0) for f in (250, 800, 1500, 2600)).astype(np.float32)
    r = np.arange(80)
    ripple = np.tile(np.sin(np.pi * r / 160) ** 2 + np.sin(np.pi * (79 - r) / 160) ** 2, n // 80)
    want = np.concatenate([np.zeros(80), x[:-80]]) * 0.8 * ripple
    for net, mask_name in MASKS.items():
        model = FrameStep(args.dumps, mask_name, read_table(args.dumps, CLS, None), read_table(args.dumps, mask_name, None))
        with torch.no_grad():
            y = model(torch.from_numpy(x), start=True, warmup=WARMUP_STEPS, fade=FADE).double().numpy()
        for name, (a, b) in (("warm-up", (16000, 20800)), ("band rebuilt", (20800, n))):
            e = np.sqrt(np.sum((y[a:b] - want[a:b]) ** 2) / np.sum(want[a:b] ** 2))
            print("%s construction, %s: RMS of y - 0.8 x(delayed) ripple over its own: %.3g" % (net, name, e))


def write_fixture(args):
    """One held-out clip (1.6 s, band-limited) through the trained frame
    step as the C++ test runs it: created with no fade, then the warm-up and
    the start count cleared after the first call, the gain set to 1 (the
    test sets the record's fields so), so the rebuilt band runs from the
    second call on. <net>_trained.parity: input and output, 320 samples a
    call; <net>_trained.wideband: the wideband original and the CI floor
    (the LSD drop, input against output, less 1 dB, rounded down)."""
    torch.set_num_threads(THREADS)
    mask_name = MASKS[args.net]
    make = clip_maker(args.net, args.data)
    rng = np.random.default_rng([args.seed, 91 if args.net == "music" else 61])
    while True:
        wb, nb = make(rng, "eval", 1.6)
        if gen_data.envelope_active(wb)[3200:].mean() > 0.7:
            break
    model = FrameStep(args.dumps, mask_name, read_table(args.dumps, CLS, args.table_cls),
                      read_table(args.dumps, mask_name, args.table_mask))
    with torch.no_grad():
        y = fixture_step(model, torch.from_numpy(nb)).numpy()
    skip = 3200
    ref = torch.from_numpy(wb[skip:-LAG].astype(np.float64))
    before = float(tx.lsd(torch.from_numpy(nb[skip:-LAG].astype(np.float64)), ref))
    after = float(tx.lsd(torch.from_numpy(y[skip + LAG:].astype(np.float64)), ref))
    floor = math.floor(before - after - 1.0)
    calls = nb.size // 320
    folder = os.path.join(ROOT, "tests", "speechsdk", "models", "fixtures")
    tag = "renderbwe" if args.net == "bwe" else "parcls"
    with open(os.path.join(folder, "%s_trained.parity" % tag), "wb") as f:
        f.write(("nnparity 1 net=%s seed=0 gain=0 calls=%d in=320 out=320\n" % (tag, calls)).encode())
        f.write(np.ascontiguousarray(nb[: calls * 320], dtype="<f4").tobytes())
        f.write(np.ascontiguousarray(y[: calls * 320], dtype="<f4").tobytes())
    if args.net == "music":  # no floor on the music clip (its band-limited input misses a weak band only)
        print("wrote the %s_trained fixture: %d calls, LSD %.2f dB -> %.2f dB" % (tag, calls, before, after))
        return
    with open(os.path.join(folder, "%s_trained.wideband" % tag), "wb") as f:
        f.write(("nnwideband 1 net=%s samples=%d delay=%d skip=%d floor_lsd_drop=%d\n" % (
            tag, calls * 320, LAG, skip, floor)).encode())
        f.write(np.ascontiguousarray(wb[: calls * 320], dtype="<f4").tobytes())
    print("wrote the %s_trained fixture: %d calls, LSD %.2f dB -> %.2f dB, floor %d dB" % (
        tag, calls, before, after, floor))


def fixture_step(model, x):
    """The step as the C++ test runs the fixture: created with no fade; after
    the first call (its four classifier frames in warm-up, unmasked, gain 0)
    the warm-up and the start count are cleared and the gain set to 1, so
    every later frame is rebuilt, masked and weighted at gain 1."""
    J = x.numel() // 80
    _, Xs = model.band(x, warmup=4)
    first = (torch.arange(J) < 4).view(-1, 1)
    Y = torch.where(first, Xs, Xs * model.factors(Xs))
    w = torch.cat([torch.ones(42), BAND_WEIGHTS]).expand(J, 81)
    w = torch.where(first & (torch.arange(81) >= 42), torch.zeros(J, 81), w)
    return synthesis(Y * w)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("command", choices=["train", "eval", "fixture", "check", "tables"])
    ap.add_argument("--net", choices=sorted(MASKS), default="bwe")
    ap.add_argument("--data", default=gen_data.DEFAULT_DATA)
    ap.add_argument("--dumps", default=os.path.join(ROOT, "build", "nnmirror"))
    ap.add_argument("--work", default=os.path.join(gen_data.DEFAULT_DATA, "rbwe"))
    ap.add_argument("--seed", type=int, default=20261229)
    ap.add_argument("--minutes", type=float, default=30)
    ap.add_argument("--scenes", type=int, default=300)
    ap.add_argument("--seconds", type=float, default=4.0)
    ap.add_argument("--eval-scenes", type=int, default=12)
    ap.add_argument("--eval-seconds", type=float, default=8.0)
    ap.add_argument("--batch", type=int, default=4)
    ap.add_argument("--lr", type=float, default=1e-3)
    ap.add_argument("--resume", action="store_true")
    ap.add_argument("--freeze-cls", action="store_true")
    ap.add_argument("--table-cls")
    ap.add_argument("--table-mask")
    ap.add_argument("--decoded", choices=["resampled", "g711"], default="resampled",
                    help="eval: the band-limited clips as resampled, or as a decoded G.711 mu-law stream")
    args = ap.parse_args()
    return {"train": train, "eval": evaluate, "fixture": write_fixture, "check": check,
            "tables": write_tables}[args.command](args)


if __name__ == "__main__":
    sys.exit(main())
