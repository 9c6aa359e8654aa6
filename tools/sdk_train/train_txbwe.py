#!/usr/bin/python3
"""Trains the transmit bandwidth extension's two networks (the frame
classifier `bwecls_tx` and the spectral network `txbwe_net2`) through their
mirror graphs and a differentiable copy of the model's frame step
(models/txbwe/txbwe.cpp), on wideband speech cut to 4 kHz.

The frame step over a whole clip, s = 80 zeros (the history) then the clip:
- spectrum j is s[80 j .. 80 j + 160) under the 160-point sine window
  (sin(pi n / 160) rising, mirrored), the unscaled real transform; the
  excitation spectrum Y_j the same of s·|s|;
- classifier step j reads the clip's samples up to 80 j + 80 (the ring's
  newest 80); its two 64-score heads go through softmaxes: head 2 gives the
  level L = sum p2_k v_k (v_k = -89.3 + 1.41 k dB), head 1 the envelope
  E_b = sum_k C[b][k] p1_k (the model's codebook, kept as it is);
- bins 41..80 of spectrum j become g·Y_j (bin 80 real), A = 10^((E + L)/20),
  m = |Y|: g = 1 where A < 0.5011872 m, else e·A/m (the model's rule);
  the first 260 classifier steps leave the spectrum as analysed;
- the spectral network's complex factors multiply bins 40..80;
- the inverse transform under the same window, overlap-added at hop 80
  (output sample o stands for clip[o - 80]), cross-faded from the delayed
  input over the first 16,000 samples with weight ((16000 - o) / 16000)^2.

    train_txbwe.py train --minutes 40 [--resume]
    train_txbwe.py eval --table-cls W/bwecls_tx.qxnw --table-net2 W/txbwe_net2.qxnw
    train_txbwe.py fixture --table-cls W/bwecls_tx.qxnw --table-net2 W/txbwe_net2.qxnw
    train_txbwe.py check

Loss: the log-spectral distance (LSD, below) of the 4-8 kHz band of the
output against the wideband original, on speech-active frames; a quarter
of the clips go in already wideband (the output should keep their band).
Only the pools' wideband utterances are used (`wideband_pools`).
The warm-up and the fade are left out of training (a clip's loss starts
after its first half second); evaluation runs them.

LSD (every figure): 320-point Hann STFT at hop 160 of the output (moved
back by the model's 80 samples) and of the wideband original, bins 80..160
(4-8 kHz), per frame sqrt(mean_b (10 log10 (P_ref + eps) - 10 log10 (P_out
+ eps))^2), eps = 1e-9 (-90 dB of a full-scale 320-point power), averaged
over the frames whose full-band reference energy is within 50 dB of the
clip's loudest frame.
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
sys.path.insert(0, HERE)

import gen_data  # noqa: E402
import train_se200 as se  # noqa: E402  (table files, mirror import, window)

nnmirror = se.nnmirror
THREADS = se.THREADS
LAG = 80
WARMUP_STEPS = 260
FADE = 16000
CLS, NET2 = "bwecls_tx", "txbwe_net2"
W160 = se.W160
LEVELS = torch.tensor([-89.3 + 1.41 * k for k in range(64)], dtype=torch.float32)
EPS_LSD = 1e-9


def codebook():
    """The model's construction codebook (txbwe.cpp), [40][64] dB."""
    j = torch.arange(40, dtype=torch.float64).view(-1, 1)
    k = torch.arange(64, dtype=torch.float64).view(1, -1)
    return (6.0 * (j - 19.5) / 19.5 * (k - 31.5) / 31.5).float()


CODEBOOK = codebook()


def spectra(s):
    """s [M] (M = 80 J + 80) -> [J, 81] complex, frame j = s[80 j .. 80 j + 160)."""
    frames = s.unfold(0, 160, 80) * W160
    return torch.fft.rfft(frames, dim=-1)


class FrameStep(torch.nn.Module):
    def __init__(self, dumps, cls_table, net2_table, trainable=False):
        super().__init__()
        self.cls_dump = se.load_dump(dumps, CLS)
        self.net2_dump = se.load_dump(dumps, NET2)
        self.cls = nnmirror.NetMirror(self.cls_dump, cls_table)
        self.net2 = nnmirror.NetMirror(self.net2_dump, net2_table)
        frozen = {self.cls.block_of[("w", L["blocks"]["w"])] for L in self.cls_dump["layers"]
                  if "_dw" in L["kernel"]}  # the one-hot shortcuts stay
        for i, p in enumerate(self.cls.blocks):
            p.requires_grad_(trainable and i not in frozen)
        for p in self.net2.blocks:
            p.requires_grad_(trainable)

    def forward(self, x, warmup=0, fade=0):
        """warmup: classifier steps that leave the spectrum as analysed;
        fade: output samples cross-faded from the delayed input (the model
        after switching on: 260, 16000)."""
        n = x.numel()
        J = n // 80
        s = torch.cat([torch.zeros(80), x])
        X = spectra(s)
        Y = spectra(s * s.abs())
        seq = self.cls(x.reshape(-1, 1, 1))
        h1 = seq[3].reshape(J, 64)
        h2 = seq[4].reshape(J, 64)
        p1 = torch.softmax(h1, dim=-1)
        p2 = torch.softmax(h2, dim=-1)
        level = p2 @ LEVELS                                  # [J]
        env = p1 @ CODEBOOK.t()                              # [J, 40]
        A = torch.pow(10.0, (env + level.unsqueeze(-1)) * 0.05)
        Yb = Y[:, 41:81]
        Yb = torch.cat([Yb[:, :39], torch.complex(Yb[:, 39:].real, torch.zeros_like(Yb[:, 39:].real))], dim=1)
        m = Yb.abs()
        ms = m.clamp_min(1e-16)
        g = torch.where(m > 1e-16, torch.where(A < 0.5011872 * m, torch.ones_like(A), A / ms * math.e), m)
        shaped = torch.cat([X[:, :41], g * Yb], dim=1)
        if warmup:
            keep = (torch.arange(J) < warmup).view(-1, 1)
            shaped = torch.where(keep, X, shaped)
        inp = torch.stack([shaped.real, shaped.imag], dim=-1).float()
        M = self.net2(inp)[self.net2_dump["layers"][-1]["out"]].reshape(J, 41, 2)
        Mc = torch.complex(M[..., 0], M[..., 1])
        full = torch.cat([shaped[:, :40], shaped[:, 40:] * Mc], dim=1)
        t = torch.fft.irfft(full, n=160, dim=-1) * W160     # [J, 160]
        y = t[:, :80].reshape(-1) + torch.cat([torch.zeros(80), t[:-1, 80:].reshape(-1)])
        if fade:
            k = torch.arange(n, dtype=torch.float32)
            w = torch.where(k < fade, ((FADE - k) * 6.25e-5) ** 2, torch.zeros(n))
            y = y + (s[:n] - y) * w
        return y


def band_power(y):
    win = torch.hann_window(320, periodic=True, dtype=y.dtype)
    S = torch.stft(y, 320, 160, window=win, center=False, return_complex=True)   # [161, T]
    return S.abs().pow(2)


def lsd(y, ref, floor_db=50.0):
    """The 4-8 kHz log-spectral distance of y against ref (aligned), dB."""
    P = band_power(ref)
    Q = band_power(y)
    e = P.sum(0)
    active = e > e.max() * 10 ** (-floor_db / 10)
    d = 10 * torch.log10(P[80:161] + EPS_LSD) - 10 * torch.log10(Q[80:161] + EPS_LSD)
    per = torch.sqrt(d.pow(2).mean(0) + 1e-6)
    return (per * active).sum() / active.sum().clamp_min(1)


def cut_4k(x):
    """Wideband to narrow band as a capture at 8 kHz brings it: down to
    8 kHz and back (scipy's polyphase resampler), at 16 kHz."""
    from scipy.signal import resample_poly
    y = resample_poly(resample_poly(x.astype(np.float64), 1, 2), 2, 1)
    return y[: x.size].astype(np.float32)


WIDEBAND_DB = -40.0


def wideband_pools(cache):
    """The pools' wideband utterances only: 4.3-7.8 kHz energy within 40 dB
    of the 0.3-3.8 kHz energy. Some recorded prompts and some Festival
    voices carry nothing above 4 kHz (narrow-band recordings); as targets
    they would teach the network an empty band."""
    kept = {}
    for split in ("train", "eval"):
        kept[split] = {}
        for kind, pool in cache[split].items():
            keep = []
            for x in pool:
                X = np.abs(np.fft.rfft(x.astype(np.float64))) ** 2
                f = np.fft.rfftfreq(x.size, 1.0 / gen_data.RATE)
                lo = X[(f > 300) & (f < 3800)].sum()
                hi = X[(f > 4300) & (f < 7800)].sum()
                if hi > lo * 10 ** (WIDEBAND_DB / 10):
                    keep.append(x)
            kept[split][kind] = keep
            print("%s %s: %d of %d utterances wideband" % (split, kind, len(keep), len(pool)), flush=True)
    kept["noise"], kept["meta"] = cache["noise"], cache["meta"]
    return kept


def make_clip(rng, cache, split, seconds):
    """(wideband, band-limited): utterances with pauses through a room
    (half the clips), speech RMS -35 to -15 dBFS."""
    n = int(seconds * gen_data.RATE)
    dry, active = gen_data.speech_stream(rng, cache, split, n)
    wet = gen_data.fftconv(dry, gen_data.room_response(rng))[:n] if rng.uniform() < 0.5 else dry
    ps = np.mean(wet[active] ** 2) if active.any() else np.mean(wet ** 2) + 1e-12
    x = wet * 10 ** (rng.uniform(-35, -15) / 20) / (np.sqrt(ps) + 1e-9)
    peak = np.abs(x).max()
    if peak > 0.99:
        x *= 0.99 / peak
    x = x.astype(np.float32)
    return x, cut_4k(x)


def initial_tables(args):
    """Classifier: He-uniform weights, zero biases, the one-hot shortcuts
    kept. Spectral network: He-uniform below the output layer, the output
    layer's weights a hundredth of that and its bias the construction's
    (1, 0): the factors start near 1."""
    rng = np.random.default_rng([args.seed, 1])
    out = []
    for name in (CLS, NET2):
        dump = se.load_dump(args.dumps, name)
        table = se.construction(args.dumps, dump, name)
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
                if name == NET2 and L["index"] == last:
                    v *= 0.01
                table[at:at + size] = v.astype(np.float32)
        out.append(table)
    return out


def read_tables(args):
    """(classifier, spectral network) tables: the given files or the constructions."""
    tabs = []
    for name, path in ((CLS, args.table_cls), (NET2, args.table_net2)):
        dump = se.load_dump(args.dumps, name)
        if path:
            with open(path, "rb") as f:
                data = f.read()
            if data[:32] != se.header_for(dump):
                raise ValueError("%s: not a table of %s's layer table" % (path, name))
            tabs.append(np.frombuffer(data[32:], dtype="<f4").copy())
        else:
            tabs.append(se.construction(args.dumps, dump, name))
    return tabs


def save(path, model, opt, step, seen_s, wall_s):
    tmp = path + ".tmp"
    torch.save({"cls": torch.from_numpy(model.cls.export_table()), "net2": torch.from_numpy(model.net2.export_table()),
                "opt": opt.state_dict(), "step": step, "seen_s": seen_s, "wall_s": wall_s}, tmp)
    os.replace(tmp, path)


def batch_loss(model, clips, idx, gains, wide, skip):
    x = torch.cat([torch.from_numpy(clips[i][0 if w else 1] * g) for i, g, w in zip(idx, gains, wide)])
    t = torch.cat([torch.from_numpy(clips[i][0] * g) for i, g in zip(idx, gains)])
    y = model(x)
    n = clips[idx[0]][0].size
    total = 0.0
    for b in range(len(idx)):
        total = total + lsd(y[b * n + LAG + skip:(b + 1) * n], t[b * n + skip:(b + 1) * n - LAG])
    return total / len(idx), x.numel()


def train(args):
    torch.set_num_threads(THREADS)
    torch.manual_seed(args.seed)
    os.makedirs(args.work, exist_ok=True)
    cache = wideband_pools(gen_data.load_pools(args.data))
    t0 = time.time()
    rng_c = np.random.default_rng([args.seed, 41])
    clips = [make_clip(rng_c, cache, "train", args.seconds) for _ in range(args.scenes)]
    print("%d training clips of %.0f s in %.1f s" % (args.scenes, args.seconds, time.time() - t0), flush=True)
    ckpt = os.path.join(args.work, "txbwe.ckpt")
    cls0, net20 = initial_tables(args)
    step, seen_s, wall_used = 0, 0.0, 0.0
    ck = torch.load(ckpt) if args.resume and os.path.exists(ckpt) else None
    if ck is not None:
        cls0, net20 = ck["cls"].numpy(), ck["net2"].numpy()
        step, seen_s, wall_used = ck["step"], ck["seen_s"], ck["wall_s"]
    model = FrameStep(args.dumps, cls0, net20, trainable=True)
    params = [p for p in model.parameters() if p.requires_grad]
    opt = torch.optim.Adam(params, lr=args.lr)
    if ck is not None:
        opt.load_state_dict(ck["opt"])
        print("resumed at step %d" % step)
    rng = np.random.default_rng([args.seed, 43, step])
    budget = args.minutes * 60
    skip = gen_data.RATE // 2
    t0 = time.time()
    last_save, tsum, nsum, lsum, lcount = t0, 0.0, 0.0, 0.0, 0
    while time.time() - t0 < budget:
        for group in opt.param_groups:
            group["lr"] = args.lr * (0.2 if time.time() - t0 > 0.75 * budget else 1.0)
        idx = rng.integers(len(clips), size=args.batch)
        g = 10 ** (rng.uniform(-6, 6, size=args.batch) / 20)
        wide = rng.uniform(size=args.batch) < 0.25
        ts = time.time()
        loss, n = batch_loss(model, clips, idx, g, wide, skip)
        opt.zero_grad()
        loss.backward()
        norm = torch.nn.utils.clip_grad_norm_(params, 3.0)
        if torch.isfinite(loss) and torch.isfinite(norm):
            opt.step()
        tsum += time.time() - ts
        nsum += n / gen_data.RATE
        lsum += float(loss)
        lcount += 1
        step += 1
        seen_s += n / gen_data.RATE
        if step % 10 == 0:
            print("step %d mean LSD %.2f dB  %.2f h seen, %.1fx real time" % (
                step, lsum / lcount, seen_s / 3600, nsum / tsum), flush=True)
            tsum = nsum = lsum = 0.0
            lcount = 0
        if time.time() - last_save > 120:
            save(ckpt, model, opt, step, seen_s, wall_used + time.time() - t0)
            last_save = time.time()
    save(ckpt, model, opt, step, seen_s, wall_used + time.time() - t0)
    for name, mirror in ((CLS, model.cls), (NET2, model.net2)):
        se.write_table(os.path.join(args.work, name + ".qxnw"), se.load_dump(args.dumps, name), mirror.export_table())
    print("done: step %d, %.2f h seen, %.1f min; wrote %s/{%s,%s}.qxnw" % (
        step, seen_s / 3600, (wall_used + time.time() - t0) / 60, args.work, CLS, NET2))


def evaluate(args):
    """On held-out speakers: the LSD of the band-limited input (the
    bypass), of the construction and of the given tables, for band-limited
    and for wideband input; the model as it runs (warm-up, fade), figures
    after the first 2.5 s."""
    torch.set_num_threads(THREADS)
    cache = wideband_pools(gen_data.load_pools(args.data))
    rng = np.random.default_rng([args.seed, 51])
    clips = [make_clip(rng, cache, "eval", args.eval_seconds) for _ in range(args.eval_scenes)]
    skip = int(2.5 * gen_data.RATE)
    dumps_args = argparse.Namespace(dumps=args.dumps, table_cls=None, table_net2=None)
    models = {"construction": read_tables(dumps_args)}
    if args.table_cls or args.table_net2:
        models["trained"] = read_tables(args)
    print("evaluation: %d clips of %.0f s, held-out speakers, seed %d" % (len(clips), args.eval_seconds, args.seed))
    ref = lambda wb: torch.from_numpy(wb[skip:-LAG].astype(np.float64))
    before = np.mean([float(lsd(torch.from_numpy(nb[skip:-LAG].astype(np.float64)), ref(wb))) for wb, nb in clips])
    print("band-limited input (bypass): LSD %.2f dB" % before)
    res = {}
    for name, (ct, nt) in models.items():
        model = FrameStep(args.dumps, ct, nt)
        for kind, col in (("band-limited", 1), ("wideband", 0)):
            v = []
            for c in clips:
                with torch.no_grad():
                    y = model(torch.from_numpy(c[col]), warmup=WARMUP_STEPS, fade=FADE).double()
                v.append(float(lsd(y[LAG + skip:], ref(c[0]))))
            res[(name, kind)] = float(np.mean(v))
            print("%-12s %-12s input: LSD %.2f dB" % (name, kind, res[(name, kind)]), flush=True)
    if "trained" in models:
        gain = before - res[("trained", "band-limited")]
        ok = gain >= 3.0 and res[("trained", "band-limited")] < res[("construction", "band-limited")] and \
            res[("trained", "wideband")] < res[("construction", "wideband")]
        print("LSD lowered by %.2f dB on band-limited input; acceptance (>= 3 dB, beats the construction on "
              "both inputs): %s" % (gain, "PASS" if ok else "FAIL"))


def check(args):
    """The construction through the step: flat band at the construction's
    level; and the step with every bin kept (the network's unit factors,
    no replacement) against the analysis pair's pass-through."""
    torch.set_num_threads(THREADS)
    dumps_args = argparse.Namespace(dumps=args.dumps, table_cls=None, table_net2=None)
    ct, nt = read_tables(dumps_args)
    model = FrameStep(args.dumps, ct, nt)
    x = torch.from_numpy(np.random.default_rng(1).standard_normal(6400).astype(np.float32) * 0.05)
    with torch.no_grad():
        s = torch.cat([torch.zeros(80), x])
        X = spectra(s)
        t = torch.fft.irfft(X, n=160, dim=-1) * W160
        y = t[:, :80].reshape(-1) + torch.cat([torch.zeros(80), t[:-1, 80:].reshape(-1)])
        n = torch.arange(80, dtype=torch.float32)
        scale = (torch.sin(math.pi * n / 160) ** 2 + torch.sin(math.pi * (79 - n) / 160) ** 2).repeat(80)
        d = (y[80:] - s[80:6400] * scale[80:6400]).abs().max()
        print("analysis/synthesis pass-through: max |y - x(delayed) (w^2 + w'^2)| = %.3g" % float(d))
        yc = model(x, warmup=WARMUP_STEPS)
        print("construction, warm-up frames: max |y - pass-through| = %.3g" % float((yc[:20000 if
              x.numel() > 20000 else x.numel()] - y).abs().max()))


def write_fixture(args):
    """One evaluation clip (a held-out speaker, 1.6 s, band-limited) through
    the trained frame step as the C++ test runs it: switched on at the first
    call, the warm-up and the fade stopped after it (the test clears the
    record's two counters), so the shaping runs from the second call on.
    txbwe_trained.parity holds the input and the output (320 samples a call);
    txbwe_trained.wideband the wideband original and the CI floor: the LSD
    drop (input against output) less 1 dB, rounded down."""
    torch.set_num_threads(THREADS)
    cls_t, net2_t = read_tables(args)
    cache = wideband_pools(gen_data.load_pools(args.data))
    rng = np.random.default_rng([args.seed, 61])
    while True:
        wb, nb = make_clip(rng, cache, "eval", 1.6)
        if gen_data.envelope_active(wb)[3200:].mean() > 0.7:
            break
    model = FrameStep(args.dumps, cls_t, net2_t)
    with torch.no_grad():
        y = model(torch.from_numpy(nb), warmup=4, fade=320).numpy()
    skip = 3200
    ref = torch.from_numpy(wb[skip:-LAG].astype(np.float64))
    before = float(lsd(torch.from_numpy(nb[skip:-LAG].astype(np.float64)), ref))
    after = float(lsd(torch.from_numpy(y[skip + LAG:].astype(np.float64)), ref))
    floor = math.floor(before - after - 1.0)
    calls = nb.size // 320
    folder = os.path.join(ROOT, "tests", "speechsdk", "models", "fixtures")
    with open(os.path.join(folder, "txbwe_trained.parity"), "wb") as f:
        f.write(("nnparity 1 net=txbwe seed=0 gain=0 calls=%d in=320 out=320\n" % calls).encode())
        f.write(np.ascontiguousarray(nb[: calls * 320], dtype="<f4").tobytes())
        f.write(np.ascontiguousarray(y[: calls * 320], dtype="<f4").tobytes())
    with open(os.path.join(folder, "txbwe_trained.wideband"), "wb") as f:
        f.write(("nnwideband 1 net=txbwe samples=%d delay=%d skip=%d floor_lsd_drop=%d\n" % (
            calls * 320, LAG, skip, floor)).encode())
        f.write(np.ascontiguousarray(wb[: calls * 320], dtype="<f4").tobytes())
    print("wrote the txbwe_trained fixture: %d calls, LSD %.2f dB -> %.2f dB, floor %d dB" % (
        calls, before, after, floor))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("command", choices=["train", "eval", "fixture", "check"])
    ap.add_argument("--data", default=gen_data.DEFAULT_DATA)
    ap.add_argument("--dumps", default=os.path.join(ROOT, "build", "nnmirror"))
    ap.add_argument("--work", default=os.path.join(gen_data.DEFAULT_DATA, "work_txbwe"))
    ap.add_argument("--seed", type=int, default=20261229)
    ap.add_argument("--minutes", type=float, default=40)
    ap.add_argument("--scenes", type=int, default=500)
    ap.add_argument("--seconds", type=float, default=4.0)
    ap.add_argument("--eval-scenes", type=int, default=20)
    ap.add_argument("--eval-seconds", type=float, default=8.0)
    ap.add_argument("--batch", type=int, default=8)
    ap.add_argument("--lr", type=float, default=1e-3)
    ap.add_argument("--resume", action="store_true")
    ap.add_argument("--table-cls")
    ap.add_argument("--table-net2")
    args = ap.parse_args()
    return {"train": train, "eval": evaluate, "fixture": write_fixture, "check": check}[args.command](args)


if __name__ == "__main__":
    sys.exit(main())
