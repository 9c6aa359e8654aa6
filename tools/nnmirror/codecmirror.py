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


# name: (mirror, seed of the weights, calls, clip)
NETWORKS = {
    "encoder": (EncoderMirror, 7, 40, lambda calls: speech_like(calls, 11)),
    "decoder": (DecoderMirror, 7, 40, lambda calls: embeddings(calls, 12, 1.0)),
    "level": (LevelMirror, 7, 40, lambda calls: embeddings(calls, 13, 20.0)),
}
MODEL_OF = {"encoder": ENCODER, "decoder": DECODER, "level": LEVEL, "denoiser": DENOISER}


def build(name, tables, images, dtype=torch.float64):
    return NETWORKS[name][0](tables, images[MODEL_OF[name]], dtype)


def write_fixture(path, name, seed, calls, clip, out):
    m = NETWORKS[name][0]
    head = "codecparity 1 net=%s seed=%d fill=random calls=%d in=%d out=%d\n" % (
        name, seed, calls, m.in_per_call, m.out_per_call)
    with open(path, "wb") as f:
        f.write(head.encode())
        f.write(np.asarray(clip, dtype="<f4").tobytes())
        f.write(np.asarray(out, dtype="<f4").tobytes())


def prepare(args):
    os.makedirs(args.work, exist_ok=True)
    dump = os.path.join(args.work, "codec_tables.json")
    subprocess.check_call([os.path.join(BUILD, "tools", "nnmirror", "codec_table_dump"), "-o", dump])
    return load_tables(dump)


def images_for(args, tables, seed):
    path = os.path.join(args.work, "codec_random%d.tnm" % seed)
    write_model_file(path, seed)
    return read_model_file(path, tables)


def cmd_fixtures(args):
    tables = prepare(args)
    os.makedirs(FIXTURES, exist_ok=True)
    for name in args.nets or NETWORKS:
        _, seed, calls, clipf = NETWORKS[name]
        images = images_for(args, tables, seed)
        clip = clipf(calls)
        with torch.no_grad():
            out = build(name, tables, images)(clip).numpy()
        path = os.path.join(FIXTURES, name + ".parity")
        write_fixture(path, name, seed, calls, clip, out)
        print("%s: %d calls, rms %.4g -> %s" % (name, calls, np.sqrt(np.mean(out ** 2)), path))


def cmd_check(args):
    """How far a 1 % scale of one call's output moves the fixture, in units
    of the C++ test's bound (1e-4 of the output RMS)."""
    tables = prepare(args)
    for name in args.nets or NETWORKS:
        _, seed, calls, clipf = NETWORKS[name]
        images = images_for(args, tables, seed)
        clip = clipf(calls)
        m = build(name, tables, images)
        with torch.no_grad():
            ref = m(clip)
            bound = 1e-4 * torch.sqrt(torch.mean(ref ** 2)).item()
            n = len(m.net.calls) if hasattr(m, "net") else 3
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
