#!/usr/bin/python3
"""PyTorch mirror of the neural codec's networks (encoder, decoder, level
predictor, pre-denoiser), built from codec_table_dump's JSON and a model
file written by tnmodel; it writes the codec parity fixtures.

    codecmirror.py fixtures [NET ...]     rewrites tests/speechcodec/mirror/fixtures/
    codecmirror.py check [NET ...]        the fixtures' sensitivity to one-layer faults

Every ring is the whole sequence of frames it receives during a stream (frames
before the stream are zero, as in the zeroed state), so a causal ring
convolution is a left-padded convolution over the clip. Run by hand with
Debian's /usr/bin/python3; CI only runs the C++ check of the fixtures.
"""
import argparse
import json
import os
import struct
import subprocess
import sys

import numpy as np
import torch
import torch.nn.functional as Fn

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
FIXTURES = os.path.join(ROOT, "tests", "speechcodec", "mirror", "fixtures")
BUILD = os.path.join(ROOT, "build")

ENCODER, VQC, DECODER, VQD, LEVEL, DENOISER = range(6)


def load_tables(path):
    with open(path) as f:
        return json.load(f)


def read_model_file(path, tables):
    """The six weight-buffer images of a TN_RIFF file: {model index: bytes}."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"TN_RIFF ":
        raise ValueError("%s: not a model file" % path)
    ids = {m["id"]: i for i, m in enumerate(tables["models"])}
    images = {}
    p = 16
    while p < len(data):
        if data[p:p + 8] != b"TN_MODEL":
            raise ValueError("chunk magic at %d" % p)
        payload, mid = struct.unpack_from("<II", data, p + 12)
        model = ids[mid]
        img = bytearray(tables["models"][model]["size"])
        q, end = p + 88, p + 88 + payload
        while q < end:
            _, _, count, off = struct.unpack_from("<HHII", data, q)
            img[off:off + count] = data[q + 12:q + 12 + count]
            q += 12 + count
        images[model] = bytes(img)
        p = end
    return images


def write_model_file(path, seed, models="enc,dec,lvl,dn"):
    tool = os.path.join(BUILD, "tools", "tnmodel", "tnmodel")
    subprocess.check_call([tool, "write", path, "--fill", "random", "--seed", str(seed), "--models", models])


def f32(image, off, n):
    return np.frombuffer(image, dtype="<f4", count=n, offset=off).astype(np.float64)


def elu(x):
    # alpha = 1; below -88 the codec gives -1, as expm1 does in float64.
    return torch.where(x >= 0, x, torch.expm1(torch.clamp(x, max=0.0)))


def conv_w(image, off, cout, k, cin, dtype):
    """Weights Cout x K x Cin (input channel fastest) as PyTorch's [Cout][Cin][K]."""
    w = f32(image, off, cout * k * cin).reshape(cout, k, cin).transpose(0, 2, 1)
    return torch.tensor(np.ascontiguousarray(w), dtype=dtype)


def vec(image, off, n, dtype):
    return torch.tensor(f32(image, off, n), dtype=dtype)


class Ring1d(torch.nn.Module):
    """One call of a 1-D call table (encoder, decoder) over whole sequences
    [1, C, N]: windows end at the newest frame of their call, so stride 1
    pads (K - 1)·D frames, stride S pads K - S (output j reads S·j + S - K ..
    S·j + S - 1), the transposed stage writes S frames per input frame, and
    the residual sum reads its second ring L_in2 - lag - steps frames back
    (0: the newest frames)."""

    def __init__(self, call, image, dtype):
        super().__init__()
        self.c = c = call
        self.kind = c["kind"]
        self.w = self.b = None
        if c["w"] >= 0 and self.kind not in ("add_elu", "elu", "tanh"):
            if self.kind == "tconv":
                # [Cout][K][Cin] -> conv_transpose1d's [Cin][Cout][K].
                w = f32(image, c["w"], c["Cout"] * c["K"] * c["Cin"]).reshape(c["Cout"], c["K"], c["Cin"])
                self.w = torch.tensor(np.ascontiguousarray(w.transpose(2, 0, 1)), dtype=dtype)
            else:
                self.w = conv_w(image, c["w"], c["Cout"], c["K"], c["Cin"], dtype)
        if c["b"] >= 0:
            self.b = vec(image, c["b"], c["Cout"], dtype)
        self.delay = c["L_in2"] - c["lag"] - c["steps"] if self.kind == "add_elu" else 0
        if self.kind == "add_elu" and not 0 <= self.delay <= c["L_in2"] - c["steps"]:
            raise ValueError("residual read outside its ring: %s" % c)

    def forward(self, x, x2=None):
        c, k = self.c, self.kind
        if k == "add_elu":
            if self.delay:
                x2 = Fn.pad(x2, (self.delay, 0))[..., :x2.shape[-1]]
            return elu(x + x2)
        if k == "elu":
            return elu(x)
        if k == "tanh":
            return torch.tanh(x)
        if k == "tconv":
            return Fn.conv_transpose1d(x, self.w, self.b, stride=c["SD"])
        if k == "strided_elu":
            S = c["SD"]
            return elu(Fn.conv1d(Fn.pad(x, (c["K"] - S, 0)), self.w, self.b, stride=S))
        D = c["SD"] if k == "dilated_elu" else 1
        y = Fn.conv1d(Fn.pad(x, ((c["K"] - 1) * D, 0)), self.w, self.b, dilation=D)
        return y if k in ("conv_linear", "linear", "conv") else elu(y)


class CallTable(torch.nn.Module):
    """A 1-D network: each call reads its rings' latest writers' sequences
    (the shared work rings are written whole before every read)."""

    def __init__(self, calls, image, first, dtype):
        super().__init__()
        self.calls = [(c, Ring1d(c, image, dtype)) for c in calls]
        self.first = first

    def forward(self, x, faults=None):
        seq = {self.first: x}
        for i, (c, m) in enumerate(self.calls):
            y = m(seq[c["in"]], seq.get(c["in2"]) if c["kind"] == "add_elu" else None)
            if faults and i in faults:
                y = faults[i](y)
            seq[c["out"]] = y
        return y


class EncoderMirror(torch.nn.Module):
    """Samples in (160 per call); the network sees them 31 samples late
    (the record's input line); one 320-value embedding per call out."""
    name = "encoder"
    in_per_call, out_per_call = 160, 320

    def __init__(self, tables, image, dtype=torch.float64):
        super().__init__()
        t = tables["encoder"]
        self.lag = t["line"] - 160
        self.net = CallTable(t["calls"], image, 0, dtype)
        self.dtype = dtype

    def forward(self, clip, faults=None):
        x = torch.as_tensor(clip, dtype=self.dtype).reshape(1, 1, -1)
        x = Fn.pad(x, (self.lag, 0))[..., :x.shape[-1]]
        return self.net(x, faults)[0].T.reshape(-1)  # [calls][320]


class DecoderMirror(torch.nn.Module):
    """One 320-value embedding per call in, tanh of the output layer's 160
    samples per call out."""
    name = "decoder"
    in_per_call, out_per_call = 320, 160

    def __init__(self, tables, image, dtype=torch.float64):
        super().__init__()
        self.net = CallTable(tables["decoder"]["calls"], image, 0, dtype)
        self.dtype = dtype

    def forward(self, clip, faults=None):
        x = torch.as_tensor(clip, dtype=self.dtype).reshape(-1, 320).T.unsqueeze(0)
        return self.net(x, faults)[0, 0]


class LevelMirror(torch.nn.Module):
    """The level predictor's network: one embedding per call in; out the
    dense layer's value plus the output bias (added in double precision),
    after the scaling by float32(1/50), the grouped 11-tap convolution over
    the 11 newest frames and its ELU."""
    name = "level"
    in_per_call, out_per_call = 320, 1

    def __init__(self, tables, image, dtype=torch.float64):
        super().__init__()
        t = tables["level"]
        div, g, d = t["calls"]
        self.rcp = float(np.float32(1.0) / np.float32(div["divisor"]))
        self.G, self.K = g["G"], g["K"]
        self.w = conv_w(image, g["w"], g["Cout"], g["K"], g["Cin"] // g["G"], dtype)
        self.b = vec(image, g["b"], g["Cout"], dtype)
        self.d = vec(image, d["w"], d["n"], dtype)
        self.bias = t["output_bias"]
        self.dtype = dtype

    def forward(self, clip, faults=None):
        faults = faults or {}
        keep = lambda v: v  # noqa: E731
        x = torch.as_tensor(clip, dtype=self.dtype).reshape(-1, 320).T.unsqueeze(0) * self.rcp
        x = faults.get(0, keep)(x)
        h = faults.get(1, keep)(elu(Fn.conv1d(Fn.pad(x, (self.K - 1, 0)), self.w, self.b, groups=self.G)))
        return faults.get(2, keep)(torch.einsum("c,ct->t", self.d, h[0])) + self.bias


def conv2d_w(image, off, cout, k, cin, dtype, time_taps):
    """Cout x K x Cin as conv2d's [Cout][Cin][K][1] (time) or [Cout][Cin][1][K] (frequency)."""
    w = conv_w(image, off, cout, k, cin, dtype)
    return w.unsqueeze(3) if time_taps else w.unsqueeze(2)


def pool_f(x):
    """Odd F: bin 0 kept, bins (2b - 1, 2b) pooled."""
    assert x.shape[-1] % 2 == 1
    rest = x[..., 1:]
    rest = torch.maximum(rest[..., 0::2], rest[..., 1::2])
    return torch.cat([x[..., :1], rest], dim=-1)


class TfLayer(torch.nn.Module):
    """One layer of the pre-denoiser over whole sequences [1, C, N, F] (channel
    fastest in the rings): 3-tap frequency convolutions with zero bins
    outside, causal 3-tap time convolutions (taps on n - 2D, n - D, n), the
    pools (frame pairs (2m, 2m + 1) for the 2 x 2 one), the up-sampling blocks
    (fine bin b reads coarse bin b / 2; the half-rate coarse ring repeated in
    time: fine frame n's tap t reads coarse frame (n - 2D + t·D) / 2, rounded
    down), the pointwise layer."""

    def __init__(self, l, image, dtype):
        super().__init__()
        self.l = l
        k = l["kind"]
        self.w = self.w2 = self.b = None
        if k in ("fconv_relu", "fconv_tanh"):
            self.w = conv2d_w(image, l["w"], l["Cout"], 3, l["Cin"], dtype, False)
        elif k == "tconv":
            self.w = conv2d_w(image, l["w"], l["Cout"], 3, l["Cin"], dtype, True)
        elif k in ("unet_f", "unet_tf"):
            self.w = conv2d_w(image, l["w"], l["Cout"], 3, l["Cin"], dtype, True)
            self.w2 = conv2d_w(image, l["w2"], l["Cout"], 3, l["Cin2"], dtype, True)
        elif k == "pointwise":
            self.w = conv_w(image, l["w"], l["Cout"], 1, l["Cin"], dtype).unsqueeze(3)
        if self.w is not None:
            self.b = vec(image, l["b"], l["Cout"], dtype)

    def tconv(self, x, w, D, b=None):
        return Fn.conv2d(Fn.pad(x, (0, 0, 2 * D, 0)), w, b, dilation=(D, 1))

    def forward(self, x, coarse=None):
        l, k = self.l, self.l["kind"]
        if k == "fconv_relu":
            return torch.relu(Fn.conv2d(x, self.w, self.b, padding=(0, 1)))
        if k == "fconv_tanh":
            return torch.tanh(Fn.conv2d(x, self.w, self.b, padding=(0, 1)))
        if k == "tconv":
            return torch.relu(self.tconv(x, self.w, l["D"], self.b))
        if k == "pool_f":
            return pool_f(x)
        if k == "pool_tf":
            return pool_f(torch.maximum(x[:, :, 0::2], x[:, :, 1::2]))
        if k == "pointwise":
            return Fn.conv2d(x, self.w, self.b)
        # Up-sampling blocks: x is the skip ring (2F - 1 bins), coarse F bins.
        if k == "unet_tf":
            coarse = coarse.repeat_interleave(2, dim=2)
        g = self.tconv(coarse, self.w2, l["D"]).repeat_interleave(2, dim=3)[..., :2 * l["F"] - 1]
        return torch.relu(self.tconv(x, self.w, l["D"], self.b) + g)


class DenoiserMirror(torch.nn.Module):
    """Four spectra per call in (81 bins x re, im); the U-Net, then the mask
    head: each bin's four smoothing taps over the pointwise layer's frames,
    five frames per call out (frame r of call n from frames 4n - 4 + r ..
    4n - 1 + r), 162 floats each (bin-major, re then im)."""
    name = "denoiser"
    in_per_call, out_per_call = 4 * 162, 5 * 162

    def __init__(self, tables, image, dtype=torch.float64):
        super().__init__()
        t = tables["denoiser"]
        self.layers = [(l, TfLayer(l, image, dtype)) for l in t["layers"]]
        for l in t["layers"]:
            if l["kind"] in ("unet_f", "unet_tf", "tconv"):
                need = l["steps"] + 2 * l["D"]
                rings = [l["in"]] + ([l["in2"]] if l["kind"] == "unet_f" else [])
                for r in rings:
                    if t["rings"][r]["L"] < need:
                        raise ValueError("ring r%d too short for layer %s" % (r, l))
        self.taps = torch.tensor(f32(image, t["smooth_w"], 81 * 4).reshape(81, 4), dtype=dtype)
        self.dtype = dtype

    def forward(self, clip, faults=None):
        x = torch.as_tensor(clip, dtype=self.dtype).reshape(-1, 81, 2)  # [frames][bins][re, im]
        seq = {0: x.permute(2, 0, 1).unsqueeze(0)}
        for i, (l, m) in enumerate(self.layers):
            y = m(seq[l["in"]], seq.get(l["in2"]) if l["kind"].startswith("unet") else None)
            if faults and i in faults:
                y = faults[i](y)
            seq[l["out"]] = y
        mask = Fn.pad(y[0], (0, 0, 4, 0))  # [2][4 + frames][81]
        calls = x.shape[0] // 4
        # s[c][j][b] = sum over p of taps[b][p] · mask[c][j + p][b]
        s = sum(self.taps[:, p] * mask[:, p:p + 4 * calls + 1] for p in range(4))
        idx = (4 * torch.arange(calls).unsqueeze(1) + torch.arange(5)).reshape(-1)
        return s[:, idx].permute(1, 2, 0).reshape(-1)  # [calls x 5][81][re, im]


def spectra(calls, seed):
    """Four sine-windowed 160-point spectra per call at hop 80 of a
    speech-like clip, 81 bins of (re, im), scaled by 1/sqrt(160)."""
    x = np.concatenate([speech_like(2 * calls + 1, seed), np.zeros(160, np.float32)])
    win = np.sin(np.pi * np.arange(160) / 160)
    out = np.empty((calls * 4, 81, 2), np.float32)
    for j in range(calls * 4):
        X = np.fft.rfft(x[80 * j:80 * j + 160] * win) / np.sqrt(160.0)
        out[j, :, 0], out[j, :, 1] = X.real, X.imag
    return out.reshape(-1)


# ---- Clips ------------------------------------------------------------------

def speech_like(calls, seed):
    """Seeded noise plus a gliding tone at 16 kHz, 160 samples per call."""
    rng = np.random.default_rng(seed)
    n = calls * 160
    t = np.arange(n) / 16000.0
    tone = 0.6 * np.sin(2 * np.pi * (180.0 * t + 900.0 * t * t))
    return (tone + 0.3 * rng.standard_normal(n)).astype(np.float32)


def embeddings(calls, seed, scale):
    """Seeded embeddings: a slow drift per channel plus noise."""
    rng = np.random.default_rng(seed)
    drift = np.cumsum(rng.standard_normal((calls, 320)) * 0.3, axis=0)
    return (scale * (drift + rng.standard_normal((calls, 320)))).astype(np.float32)


# name: (mirror, seed of the weights, gain, calls, clip). The gain scales
# every convolution weight tensor of the random fill (not the biases, not
# the smoothing taps) by one float32 product: at 1 the pre-denoiser's ReLU
# layers each pass on about 1/sqrt(2) of their input's RMS, its biases take
# over, and a 1 % change of a 6- or 11-bin layer moved the fixture by 0.1 to
# 0.6 of the C++ bound; at 1.4 every layer moves it by 116 bounds or more
# while PyTorch's own float32 pass stays within 0.035 of it (at 1.75 float32
# rounding alone reaches 1.6 bounds, at 2.5 the tanh layer saturates). The
# ELU networks need no gain.
NETWORKS = {
    "encoder": (EncoderMirror, 7, 1.0, 40, lambda calls: speech_like(calls, 11)),
    "decoder": (DecoderMirror, 7, 1.0, 40, lambda calls: embeddings(calls, 12, 1.0)),
    "level": (LevelMirror, 7, 1.0, 40, lambda calls: embeddings(calls, 13, 20.0)),
    "denoiser": (DenoiserMirror, 7, 1.4, 24, lambda calls: spectra(calls, 14)),
}
MODEL_OF = {"encoder": ENCODER, "decoder": DECODER, "level": LEVEL, "denoiser": DENOISER}


def with_gain(tables, image, model, gain):
    """The image with its convolution weight tensors times float32(gain)."""
    if gain == 1.0:
        return image
    a = np.frombuffer(image, dtype="<f4").copy()
    m = tables["models"][model]
    for t in tables["tensors"][m["first_tensor"]:m["first_tensor"] + m["tensor_count"]]:
        if t["kind"] in (1, 2):  # convolution, transposed convolution
            s, n = t["offset"] // 4, t["bytes"] // 4
            a[s:s + n] = a[s:s + n] * np.float32(gain)
    return a.tobytes()


def build(name, tables, images, dtype=torch.float64):
    gain = NETWORKS[name][2]
    model = MODEL_OF[name]
    return NETWORKS[name][0](tables, with_gain(tables, images[model], model, gain), dtype)


def write_fixture(path, name, seed, gain, calls, clip, out):
    m = NETWORKS[name][0]
    head = "codecparity 1 net=%s seed=%d fill=random gain=%.9g calls=%d in=%d out=%d\n" % (
        name, seed, gain, calls, m.in_per_call, m.out_per_call)
    with open(path, "wb") as f:
        f.write(head.encode())
        f.write(np.asarray(clip, dtype="<f4").tobytes())
        f.write(np.asarray(out, dtype="<f4").tobytes())


def check_tensors(tables):
    """Every call's weight and bias offsets name a registry tensor of the
    size its geometry reads (floats: Cout·K·Cin, Cout for a bias)."""
    def want(net, c):
        if net != "denoiser":
            return {"w": c["Cout"] * c["K"] * c["Cin"], "b": c["Cout"]}
        if c["kind"] == "pointwise":
            return {"w": c["Cin"] * c["Cout"], "b": c["Cout"]}
        return {"w": 3 * c["Cin"] * c["Cout"], "w2": 3 * c["Cin2"] * c["Cout"], "b": c["Cout"]}
    rows = [(n, c) for n in ("encoder", "decoder") for c in tables[n]["calls"]]
    rows += [("denoiser", c) for c in tables["denoiser"]["layers"]]
    for net, c in rows:
        need = want(net, c)
        for key in ("w", "w2", "b"):
            if c.get(key, -1) < 0:
                continue
            if not c[key + "_tensor"] or c[key + "_bytes"] != 4 * need[key]:
                raise ValueError("%s: %s at %d is %s of %d bytes, the call reads %d" % (
                    net, key, c[key], c[key + "_tensor"] or "no tensor", c[key + "_bytes"], 4 * need[key]))


def prepare(work):
    """Dumps the tables into work (codec_table_dump must be built)."""
    os.makedirs(work, exist_ok=True)
    dump = os.path.join(work, "codec_tables.json")
    subprocess.check_call([os.path.join(BUILD, "tools", "nnmirror", "codec_table_dump"), "-o", dump])
    tables = load_tables(dump)
    check_tensors(tables)
    return tables


def images_for(work, tables, seed):
    """tnmodel's random fill of the seed, written to work and read back."""
    path = os.path.join(work, "codec_random%d.tnm" % seed)
    write_model_file(path, seed)
    return read_model_file(path, tables)


def cmd_fixtures(args):
    tables = prepare(args.work)
    os.makedirs(FIXTURES, exist_ok=True)
    for name in args.nets or NETWORKS:
        _, seed, gain, calls, clipf = NETWORKS[name]
        images = images_for(args.work, tables, seed)
        clip = clipf(calls)
        with torch.no_grad():
            out = build(name, tables, images)(clip).numpy()
        path = os.path.join(FIXTURES, name + ".parity")
        write_fixture(path, name, seed, gain, calls, clip, out)
        print("%s: %d calls, rms %.4g -> %s" % (name, calls, np.sqrt(np.mean(out ** 2)), path))


def cmd_check(args):
    """How far a 1 % scale of one call's output moves the fixture, in units
    of the C++ test's bound (1e-4 of the output RMS)."""
    tables = prepare(args.work)
    for name in args.nets or NETWORKS:
        _, seed, _, calls, clipf = NETWORKS[name]
        images = images_for(args.work, tables, seed)
        clip = clipf(calls)
        m = build(name, tables, images)
        with torch.no_grad():
            ref = m(clip)
            bound = 1e-4 * torch.sqrt(torch.mean(ref ** 2)).item()
            n = len(m.net.calls) if hasattr(m, "net") else len(getattr(m, "layers", [0, 0, 0]))
            worst = []
            for i in range(n):
                y = m(clip, {i: lambda v: v * 1.01})
                worst.append(torch.max(torch.abs(y - ref)).item() / bound)
        print("%s: rms %.4g; 1%% fault per call / bound: min %.3g (call %d), median %.3g" % (
            name, 10000 * bound, min(worst), int(np.argmin(worst)) + 1, float(np.median(worst))))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("cmd", choices=["fixtures", "check"])
    ap.add_argument("nets", nargs="*")
    ap.add_argument("--work", default=os.path.join(BUILD, "nnmirror"))
    args = ap.parse_args()
    torch.set_num_threads(1)
    return {"fixtures": cmd_fixtures, "check": cmd_check}[args.cmd](args)


if __name__ == "__main__":
    sys.exit(main())
