#!/usr/bin/python3
"""Trains the neural codec's pre-denoiser on noisy speech, through a
differentiable copy of its whole step: the four-frame sine-window analysis,
the network's mirror (tools/nnmirror/codecmirror.py, DenoiserMirror), the
160-tap filter design from the gains and the cross-faded filtering.

    denoiser_train.py check [--model F]     the step against the C++ record
    denoiser_train.py train [--minutes M] [--resume]
    denoiser_train.py export --out <file>   a speech model file with the trained pre-denoiser
    denoiser_train.py eval [--model F]      noisy evaluation scenes, trained vs constructed

Data: tools/sdk_train's pools and scenes (gen_data.make_scene: reverberant
speech plus the SDK's noises at -5..20 dB SNR), training split only for
training; evaluation speakers only in eval. Loss: tools/sdk_train/
train_se200.py's terms that keep intelligibility. One thread; checkpoints
in --work (default /var/tmp/sdk_train_data/codec_denoiser).
"""
import argparse
import os
import subprocess
import sys
import time

THREADS = 1
os.environ["OMP_NUM_THREADS"] = str(THREADS)
os.environ["SDK_TRAIN_THREADS"] = str(THREADS)

import numpy as np  # noqa: E402
import torch  # noqa: E402
import torch.nn.functional as Fn  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "sdk_train"))
import codec_train as ct  # noqa: E402
import gen_data  # noqa: E402
import train_se200 as se  # noqa: E402

cm = ct.cm
DELAY = 80            # input to cleaned output, samples
FRAME = 320           # samples per network call (two 10 ms encoder calls)
SEED = 20261230
WORK = os.path.join(ct.DATA, "codec_denoiser")
# The codec's window, sin(pi m / 160), in float32 as the record reads it.
WINDOW = torch.from_numpy(np.sin(np.pi * np.arange(160) / 160.0).astype(np.float32))
W79 = float(np.sin(79 * np.pi / 160))


def log(msg):
    print(time.strftime("%H:%M:%S ") + msg, flush=True)


class PreDenoiser(torch.nn.Module):
    """The record's step over whole clips [B, N] (N a multiple of 320, zero
    history before): spectrum j is the window times samples 80 j - 80 ..
    80 j + 79; the network's frames 1..4 of call c are the gains of filter
    steps 4 c .. 4 c + 3; step s designs its 160 taps (bins 0 and 80 doubled
    and made real, the real inverse, lag 0 on tap 79, the window) and gives
    outputs 80 s .. 80 s + 79 from input samples 80 s - 79 + i .. 80 s + 80 + i,
    faded from the previous step's taps (weight 1 - (i + 1) / 80, the last
    output the new taps alone; before the first step the taps are zero)."""

    def __init__(self, tables, image, dtype=torch.float32):
        super().__init__()
        self.net = cm.DenoiserMirror(tables, image, dtype)
        self.dtype = dtype
        for i, (_, m) in enumerate(self.net.layers):
            for k in ("w", "w2", "b"):
                v = getattr(m, k)
                if v is not None:
                    p = torch.nn.Parameter(v.clone())
                    setattr(m, k, p)
                    self.register_parameter("l%d_%s" % (i + 1, k), p)
        self.net.taps = torch.nn.Parameter(self.net.taps.clone())
        self.register_parameter("smooth", self.net.taps)
        g = 1.0 - (np.arange(80) + 1) / 80.0
        self.old = torch.tensor(g, dtype=dtype)

    def gains(self, x):
        """Per clip the gains of every filter step: [B, steps, 81] complex."""
        B, N = x.shape
        h = Fn.pad(x, (160, 0))
        frames = h[:, 80:].unfold(-1, 160, 80)[:, :N // 80] * WINDOW.to(self.dtype)
        S = torch.fft.rfft(frames, dim=-1)
        out = []
        for b in range(B):
            spectrum = torch.stack([S[b].real, S[b].imag], -1)
            g = self.net(spectrum).reshape(N // FRAME, 5, 81, 2)[:, 1:].reshape(-1, 81, 2)
            out.append(torch.complex(g[..., 0], g[..., 1]))
        return torch.stack(out)

    def taps(self, G):
        G = torch.cat([2 * G[..., :1].real, G[..., 1:80], 2 * G[..., 80:].real], -1)
        imp = torch.fft.irfft(G, n=160, dim=-1)
        return torch.roll(imp, -81, dims=-1) * WINDOW.to(self.dtype)

    def forward(self, x):
        """Cleaned clips [B, N] (80 samples late) and the gains."""
        B, N = x.shape
        G = self.gains(x)
        T = self.taps(G)                                   # [B, steps, 160]
        h = Fn.pad(x, (160, 0))
        U = h.unfold(-1, 160, 1)[:, 1:N + 1].reshape(B, N // 80, 80, 160)
        new = torch.einsum("bsim,bsm->bsi", U, T)
        prev = torch.einsum("bsim,bsm->bsi", U, Fn.pad(T, (0, 0, 1, 0))[:, :-1])
        y = new * (1 - self.old) + prev * self.old
        return y.reshape(B, N), G

    def image(self, image):
        """The denoiser's weight image with this module's weights written in."""
        a = np.frombuffer(image, dtype="<f4").copy()
        for l, m in self.net.layers:
            for k in ("w", "w2"):
                w = getattr(m, k)
                if w is None:
                    continue
                # conv2d [Cout][Cin][..] back to Cout x K x Cin.
                w = w.detach().double().numpy()
                w = w.reshape(w.shape[0], w.shape[1], -1).transpose(0, 2, 1)
                a[l[k] // 4:l[k] // 4 + w.size] = np.ascontiguousarray(w).reshape(-1)
            if m.b is not None:
                a[l["b"] // 4:l["b"] // 4 + l["Cout"]] = m.b.detach().double().numpy()
        t = self.net.taps.detach().double().numpy().reshape(-1)
        off = self.tables_smooth
        a[off // 4:off // 4 + t.size] = t
        return a.astype("<f4").tobytes()


def make(tables, image, dtype=torch.float32):
    m = PreDenoiser(tables, image, dtype)
    m.tables_smooth = tables["denoiser"]["smooth_w"]
    return m


def model_path(a):
    return a.model or os.path.join(a.build, "models", "speech", "orbian_speech.bin")


def cpp_denoise(a, model, x, tag):
    clip, out = os.path.join(a.work, tag + ".f32"), os.path.join(a.work, tag + ".out")
    np.asarray(x, "<f4").tofile(clip)
    subprocess.check_call([ct.tool(a.build, "codec_train", "codec_train_dump"), "--denoiser", model, clip, out])
    return np.fromfile(out, dtype="<f4")


def write_model(a, image, out):
    img = os.path.join(a.work, "denoiser.img")
    with open(img, "wb") as f:
        f.write(image)
    subprocess.check_call([ct.tool(a.build, "tnmodel", "tnmodel"), "speech", out, "--codebooks",
                           os.path.join(ct.ROOT, "tools", "codec_fit", "codebooks.bin"), "--denoiser", img])


def fixture():
    """The check's clip: four seconds of a training prompt at -20 dBFS RMS
    with white noise 20 dB under it."""
    x = ct.fixture_clip().astype(np.float64)
    x = x / np.sqrt(np.mean(x ** 2)) * 0.1
    x = x + 0.01 * np.random.default_rng(3).standard_normal(len(x))
    return x[:len(x) // FRAME * FRAME].astype(np.float32)


def compare(a, model, path, x, dtype):
    """max |step - C++| / RMS of the C++ output, and the C++ output."""
    y_cpp = cpp_denoise(a, path, x, "check")
    with torch.no_grad():
        y = model(torch.tensor(x, dtype=dtype)[None])[0][0].numpy()
    return np.max(np.abs(y - y_cpp)) / np.sqrt(np.mean(y_cpp ** 2)), y_cpp


def cmd_check(a):
    """The step (float64 and float32) against codec_train_dump --denoiser on
    the fixture clip, under the given model's pre-denoiser and under
    tnmodel's random fill (seed 7, written through the export path). Exit 1
    above 1e-4 of the C++ output's RMS (float64)."""
    tables = ct.tables_of(a.build, a.work)
    x = fixture()
    cases = [("model", model_path(a), cm.read_model_file(model_path(a), tables)[cm.DENOISER])]
    rand = cm.images_for(a.work, tables, 7)[cm.DENOISER]
    rfile = os.path.join(a.work, "random_dn.tnm")
    write_model(a, rand, rfile)
    cases.append(("random fill", rfile, rand))
    worst = 0.0
    for name, path, image in cases:
        for dtype in (torch.float64, torch.float32):
            err, y_cpp = compare(a, make(tables, image, dtype), path, x, dtype)
            if dtype == torch.float64:
                worst = max(worst, err)
            log("%s, %s: output rms %.4g, max |step - C++| / rms %.2e" % (
                name, str(dtype)[6:], np.sqrt(np.mean(y_cpp ** 2)), err))
        d = y_cpp[DELAY:] - x[:-DELAY]
        log("%s: C++ output against the input 80 samples earlier: %.1f dB" % (
            name, 10 * np.log10(np.sum(x ** 2) / (np.sum(d ** 2) + 1e-30))))
    if worst > 1e-4:
        sys.exit(1)


# ---- Scenes and loss -----------------------------------------------------------

def scene_batch(cache, split, seed, step, batch, seconds, clean_share):
    """Scenes of a step (a generator seeded by seed and step, so a resumed run
    sees the same stream): inputs, targets (the reverberant speech), the
    SNR and whether the scene is speech alone."""
    rng = np.random.default_rng([seed, step])
    xs, ts, info = [], [], []
    for _ in range(batch):
        mix, wet, _, _, snr, _ = gen_data.make_scene(rng, cache, split, seconds, speech_prob=1.0)
        n = len(mix) // FRAME * FRAME
        clean = rng.uniform() < clean_share
        xs.append((wet if clean else mix)[:n])
        ts.append(wet[:n])
        info.append((float(snr), clean))
    return torch.from_numpy(np.stack(xs)), torch.from_numpy(np.stack(ts)), info


def scene_loss(y, t, info, G, skip=4000, floor=0.15, floor_weight=50.0, stoi=100.0):
    """train_se200's loss that keeps intelligibility, per scene: capped
    -SI-SDR, 30 x compressed magnitude, stoi x (1 - envelope correlation),
    level difference (3 x on speech alone); scene weights 1 + (SNR - 10) / 10
    above 10 dB, 2 on speech alone; plus the gain floor's shortfall."""
    total, wsum = 0.0, 0.0
    for b, (snr, clean) in enumerate(info):
        yb, tb = y[b, DELAY + skip:], t[b, skip:t.shape[1] - DELAY]
        w = 2.0 if clean else 1.0 + max(0.0, snr - 10.0) / 10.0
        term = (-se.si_sdr_capped(yb, tb) + 30.0 * se.mag_loss_speech(yb, tb) +
                stoi * (1.0 - se.envelope_correlation(yb, tb)) + (3.0 if clean else 1.0) * se.level_db(yb, tb).abs())
        total, wsum = total + w * term, wsum + w
    shortfall = Fn.relu(floor - G.abs() * W79).mean()
    return total / wsum + floor_weight * shortfall


def init_from_construction(model, seed):
    """The construction's network is all zeros but the last bias and the
    smoothing taps, so no gradient reaches its layers: every layer but the
    last gets seeded He-scaled weights, the last (pointwise) stays zero, so
    training starts exactly at the construction's transparent output."""
    g = torch.Generator().manual_seed(seed)
    last = len(model.net.layers) - 1
    with torch.no_grad():
        for i, (l, m) in enumerate(model.net.layers):
            for k in ("w", "w2"):
                w = getattr(m, k)
                if w is None or i == last:
                    continue
                fan = w.shape[1] * w[0, 0].numel()
                w.copy_(torch.randn(w.shape, generator=g, dtype=w.dtype) * np.sqrt(2.0 / fan))


def checkpoint(a):
    return os.path.join(a.work, "denoiser.pt")


def cmd_train(a):
    torch.manual_seed(a.seed)
    tables = ct.tables_of(a.build, a.work)
    image0 = cm.read_model_file(model_path(a), tables)[cm.DENOISER]
    model = make(tables, image0)
    opt = torch.optim.Adam(model.parameters(), lr=a.lr)
    step, spent, hist, vals, best = 0, 0.0, [], [], None
    cache = gen_data.load_pools(ct.DATA)
    # A fixed validation batch of training-split scenes, outside the steps' stream.
    vx, vt, vinfo = scene_batch(cache, "train", a.seed, 10 ** 9, 8, a.seconds, a.clean)

    def validate():
        with torch.no_grad():
            y, G = model(vx)
            return float(scene_loss(y, vt, vinfo, G))

    if a.resume:
        ck = torch.load(checkpoint(a))
        model.load_state_dict(ck["model"])
        opt.load_state_dict(ck["opt"])
        step, spent, hist, a.seed = ck["step"], ck["spent"], ck["hist"], ck["seed"]
        vals, best = ck["vals"], ck["best"]
        log("resumed at step %d (%.1f minutes)" % (step, spent / 60))
    else:
        vals.append((0, validate()))
        log("validation of the construction %.3f" % vals[-1][1])
        init_from_construction(model, a.seed)

    def save():
        nonlocal best
        vals.append((step, validate()))
        if best is None or vals[-1][1] < best["val"]:
            best = {"val": vals[-1][1], "step": step,
                    "model": {k: v.detach().clone() for k, v in model.state_dict().items()}}
        torch.save({"model": model.state_dict(), "opt": opt.state_dict(), "step": step, "spent": spent,
                    "hist": hist, "vals": vals, "best": best, "seed": a.seed, "lr": a.lr}, checkpoint(a) + ".tmp")
        os.replace(checkpoint(a) + ".tmp", checkpoint(a))
        log("checkpoint at step %d, validation %.3f (best %.3f at step %d)" % (
            step, vals[-1][1], best["val"], best["step"]))

    t0, last = time.time(), time.time()
    while time.time() - t0 < a.minutes * 60:
        x, t, info = scene_batch(cache, "train", a.seed, step, a.batch, a.seconds, a.clean)
        s = time.time()
        y, G = model(x)
        loss = scene_loss(y, t, info, G)
        opt.zero_grad()
        loss.backward()
        torch.nn.utils.clip_grad_norm_(model.parameters(), 10.0)
        opt.step()
        step += 1
        spent += time.time() - s
        hist.append(float(loss))
        log("step %d loss %.3f (%.1f s)" % (step, float(loss), time.time() - s))
        if time.time() - last > a.every * 60:
            save()
            last = time.time()
    save()


def trained(a, tables):
    ck = torch.load(checkpoint(a))
    image0 = cm.read_model_file(model_path(a), tables)[cm.DENOISER]
    m = make(tables, image0)
    m.load_state_dict(ck["best"]["model"] if a.best else ck["model"])
    return m, image0, ck


def cmd_export(a):
    tables = ct.tables_of(a.build, a.work)
    m, image0, ck = trained(a, tables)
    write_model(a, m.image(image0), a.out)
    # The file read back by the codec must compute what was trained.
    err, _ = compare(a, m, a.out, fixture(), torch.float32)
    log("wrote %s (step %d, seed %d); the codec on it against the trained step: %.2e of its RMS" % (
        a.out, ck["best"]["step"] if a.best else ck["step"], ck["seed"], err))
    if err > 1e-3:
        sys.exit(1)


def cmd_eval(a):
    """Evaluation-split scenes (SNR -5..20 dB, seeded) through the C++
    pre-denoiser of the constructed model and of --model: SI-SDR and the
    envelope correlation (the intelligibility score's recipe, train_se200)
    of the cleaned signal against the reverberant speech, per SNR band."""
    cache = gen_data.load_pools(ct.DATA)
    rng = np.random.default_rng([a.seed, 1])
    scenes = [gen_data.make_scene(rng, cache, "eval", 4.0, speech_prob=1.0) for _ in range(a.scenes)]
    models = [("constructed", os.path.join(a.build, "models", "speech", "orbian_speech.bin"))]
    if a.model:
        models.append(("trained", a.model))
    bands = [(-5, 5), (5, 12.5), (12.5, 20)]
    for name, path in models:
        rows = []
        for mix, wet, _, _, snr, _ in scenes:
            n = len(mix) // FRAME * FRAME
            y = cpp_denoise(a, path, mix[:n], "eval")
            yb = torch.from_numpy(y[DELAY + 4000:n].astype(np.float32))
            tb = torch.from_numpy(wet[4000:n - DELAY].astype(np.float32))
            xb = torch.from_numpy(mix[4000:n - DELAY].astype(np.float32))
            rows.append((snr, float(se.si_sdr(yb, tb)), float(se.envelope_correlation(yb, tb)),
                         float(se.si_sdr(xb, tb)), float(se.envelope_correlation(xb, tb))))
        r = np.array(rows)
        for lo, hi in bands + [(-5, 20)]:
            k = (r[:, 0] >= lo) & (r[:, 0] <= hi)
            print("%-12s SNR %5.1f..%4.1f dB: %2d scenes, SI-SDR %6.2f dB (input %6.2f), envelope corr. %.3f (input %.3f)"
                  % (name, lo, hi, k.sum(), r[k, 1].mean(), r[k, 3].mean(), r[k, 2].mean(), r[k, 4].mean()))


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--build", default=os.path.join(ct.ROOT, "build"))
    p.add_argument("--work", default=WORK)
    p.add_argument("--seed", type=int, default=SEED)
    p.add_argument("--model", help="model file (default: the build's speech model)")
    sub = p.add_subparsers(dest="cmd", required=True)
    sub.add_parser("check")
    t = sub.add_parser("train")
    t.add_argument("--minutes", type=float, default=20)
    t.add_argument("--every", type=float, default=3)
    t.add_argument("--resume", action="store_true")
    t.add_argument("--lr", type=float, default=3e-4)
    t.add_argument("--batch", type=int, default=4)
    t.add_argument("--seconds", type=float, default=2.0)
    t.add_argument("--clean", type=float, default=0.2, help="share of speech-alone scenes")
    e = sub.add_parser("export")
    e.add_argument("--out", required=True)
    e.add_argument("--best", action="store_true", help="the checkpoint of the best validation, not the last")
    v = sub.add_parser("eval")
    v.add_argument("--scenes", type=int, default=24)
    a = p.parse_args(argv)
    os.makedirs(a.work, exist_ok=True)
    torch.set_num_threads(THREADS)
    {"check": cmd_check, "train": cmd_train, "export": cmd_export, "eval": cmd_eval}[a.cmd](a)


if __name__ == "__main__":
    main()
