#!/usr/bin/python3
"""PyTorch mirror of the speech SDK's layer tables.

Reads a layer-table dump written by nn_table_dump (one JSON file per
network) and builds a torch.nn.Module that runs the same network offline
over a whole clip: every tensor is the whole sequence of frames a ring
receives during a stream, frames before the stream are zero (the zeroed
state buffer), and each kernel kind has one mirror function written from the
kernel's definition (nn_kernels.h and the family headers), not from its slot
arithmetic. Weights come from a weight table in the plan's layout (the
seeded parity table, a trained table, or the model's construction dumped as
float32).

    nnmirror.py fixtures [--dumps DIR] [--out DIR] [NET ...]
        writes tests/speechsdk/models/fixtures/<net>.parity
    nnmirror.py check [--dumps DIR] [NET ...]
        runs the mirror and prints the output's statistics per layer
    nnmirror.py construction [--dumps DIR] [NET ...]
        runs the mirror on the model's own weight construction (dumped by
        nn_table_dump) and compares with what the construction promises

Run by hand on Debian's /usr/bin/python3 with python3-torch and
python3-numpy; CI never runs it (it checks the fixtures it wrote).
"""
import argparse
import json
import math
import os
import struct
import sys

import numpy as np
import torch
import torch.nn.functional as Fn

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

INPUT = -1  # the forward pass's input
NONE = -2   # no operand
OUTPUT = -3  # a network's own output (the classifier's logits)


# ---------------------------------------------------------------- weights
def xorshift32_uniform(seed, count):
    """count floats of the shared stream, uniform in [-1, 1) (ParityWeights.h)."""
    x = seed & 0xFFFFFFFF or 1
    out = np.empty(count, dtype=np.float32)
    for i in range(count):
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        out[i] = (x >> 8) * (1.0 / 16777216.0) * 2.0 - 1.0
    return out, x


def parity_table(dump, seed, gain):
    """The seeded table of the parity fixtures, block by block in table order."""
    table = np.zeros(dump["weight_floats"], dtype=np.float32)
    blocks = dump["tensors"] if "tensors" in dump else dump["blocks"]
    total = sum(b["floats"] for b in blocks)
    values, _ = xorshift32_uniform(seed, total)
    at = 0
    for b in blocks:
        scale = np.float32(gain / math.sqrt(b["fan_in"]))
        table[b["offset"]:b["offset"] + b["floats"]] = values[at:at + b["floats"]] * scale
        at += b["floats"]
    return table


# ---------------------------------------------------------------- helpers
def time_conv(x, W, D=1, S=1, pad=None, bias=None, groups=1):
    """Causal convolution over time of x [N, F, Cin], W [Cout, K, Cin/groups]
    (tap 0 the oldest), every bin alone. Frames before the clip are zero;
    the window of output m ends on input frame S·m + S - 1 - (pad slack)."""
    K = W.shape[1]
    if pad is None:
        pad = (K - 1) * D - (S - 1)
    xt = x.permute(2, 0, 1).unsqueeze(0)
    xt = Fn.pad(xt, (0, 0, pad, 0))
    w = W.permute(0, 2, 1).unsqueeze(-1)
    y = Fn.conv2d(xt, w, bias, stride=(S, 1), dilation=(D, 1), groups=groups)
    return y[0].permute(1, 2, 0)


def freq_conv(x, W, bias, taps):
    """Per frame, output bin f = b + sum W[o][k][c] x[f + k - taps//2][c];
    bins outside the frame zero. x [N, F, Cin], W [Cout, taps, Cin]."""
    y = Fn.conv1d(x.permute(0, 2, 1), W.permute(0, 2, 1), bias, padding=taps // 2)
    return y.permute(0, 2, 1)


def relu(v):
    return torch.clamp(v, min=0.0)


def relu6(v):
    return torch.clamp(v, 0.0, 6.0)


def pool_f2(x):
    """Frequency pairs: odd F keeps row 0 and pools (2j - 1, 2j); even F (2j, 2j + 1)."""
    F = x.shape[1]
    if F % 2 == 1:
        if F == 1:
            return x
        return torch.cat([x[:, :1], torch.maximum(x[:, 1::2], x[:, 2::2])], dim=1)
    return torch.maximum(x[:, 0::2], x[:, 1::2])


def strided_window_pad(L, S, K, D=1):
    """Left padding that ends output m's window on input frame S·m + S - 1,
    less the frames after the last full window of the layer's nominal
    length (they are read by a later call)."""
    T = L["T"]
    n_out = (T - (K - 1) * D - 1) // S + 1
    slack = T - 1 - ((n_out - 1) * S + (K - 1) * D)
    return (K - 1) * D - (S - 1) + slack


# ---------------------------------------------------------------- kernels
# Each mirror takes (layer, x, x2, w, w2, b) with x, x2 the whole input
# sequences [N, F, C] and w, w2, b the layer's flat blocks, and returns the
# whole output sequence [N', F', C'] (C' the channels it writes).
def k_fconv3(act):
    def run(L, x, x2, w, w2, b):
        y = freq_conv(x[..., :L["Cin"]], w.view(L["Cout"], 3, L["Cin"]), b, 3)
        return act(y)
    return run


def k_fconv5(act):
    def run(L, x, x2, w, w2, b):
        y = freq_conv(x[..., :L["Cin"]], w.view(L["Cout"], 5, L["Cin"]), b, 5)
        return act(y)
    return run


def k_tconv_taps(K, with_bias, act):
    def run(L, x, x2, w, w2, b):
        taps = K if K else L["K"]
        W = w.view(L["Cout"], taps, L["Cin"])
        return act(time_conv(x[..., :L["Cin"]], W, L["dil"], bias=b if with_bias else None))
    return run


def k_tconv_dw(K):
    def run(L, x, x2, w, w2, b):
        C = L["Cin"]
        return time_conv(x[..., :C], w.view(C, K, 1), L["dil"], groups=C)
    return run


def k_tconv_linear(L, x, x2, w, w2, b):
    # Frames of Cin floats (one bin).
    xs = x.reshape(x.shape[0], 1, L["Cin"])
    return time_conv(xs, w.view(L["Cout"], L["K"], L["Cin"]), 1, bias=b)


def k_maxpool_f2(L, x, x2, w, w2, b):
    return pool_f2(x[..., :L["Cin"]])


def k_maxpool_tf2(L, x, x2, w, w2, b):
    # Pairs of frames aligned to even frames (the calls take 2·steps frames).
    x = x[..., :L["Cin"]]
    n = x.shape[0] // 2 * 2
    t = torch.maximum(x[0:n:2], x[1:n:2])
    return pool_f2(t)


def k_unet_up(half_rate):
    def run(L, x, x2, w, w2, b):
        F, C1, C2, Cout, D = L["F"], L["Cin"], L["param"], L["Cout"], L["dil"]
        skip = x[..., :C1]
        coarse = x2[..., :C2]
        if half_rate:
            # Fine frame t reads coarse frame floor(t / 2).
            coarse = coarse.repeat_interleave(2, dim=0)
        idx = torch.arange(2 * F - 1) // 2
        coarse = coarse[:, idx]
        y = time_conv(skip, w.view(Cout, 3, C1), D, bias=b) + time_conv(coarse, w2.view(Cout, 3, C2), D)
        return relu(y)
    return run


def k_pwconv(act):
    def run(L, x, x2, w, w2, b):
        y = torch.matmul(x[..., :L["Cin"]], w.view(L["Cout"], L["Cin"]).t()) + b
        return act(y)
    return run


def k_ring_read(L, x, x2, w, w2, b):
    # The read-out of a window of T frames is the sequence itself; the
    # consumer's rows are placed by the network's tail.
    return x


def k_conv2d_flat_plane(L, x, x2, w, w2, b):
    # Channel `param` filtered per bin by 4 taps over time, tap 0 the oldest.
    F = L["F"]
    plane = x[..., L["param"]:L["param"] + 1]
    # Depthwise over bins: the bins are the channels of one row.
    xt = plane[..., 0].t().unsqueeze(0)                      # [1, F, N]
    xt = Fn.pad(xt, (3, 0))
    y = Fn.conv1d(xt, w.view(F, 1, 4), groups=F)[0].t()      # [N, F]
    return y.unsqueeze(-1)


def k_conv2d_relu6(L, x, x2, w, w2, b):
    # One-channel frames of F floats from a flat block read from frame 0:
    # the network's input tail joins the calls' blocks into one sequence.
    xt = x[..., 0].unsqueeze(0).unsqueeze(0)                 # [1, 1, N, F]
    y = Fn.conv2d(xt, w.view(L["Cout"], 1, 3, 3), b, stride=(L["st"], L["sf"]))
    return relu6(y[0].permute(1, 2, 0))


def k_dwconv2d(strided):
    def run(L, x, x2, w, w2, b):
        C = L["Cin"]
        st, sf = (L["st"], L["sf"]) if strided else (1, 1)
        pad = strided_window_pad(L, st, 3)
        xt = x[..., :C].permute(2, 0, 1).unsqueeze(0)       # [1, C, N, F]
        xt = Fn.pad(xt, (0, 0, pad, 0))
        y = Fn.conv2d(xt, w.view(C, 1, 3, 3), b, stride=(st, sf), groups=C)
        return relu6(y[0].permute(1, 2, 0))
    return run


def k_dwconv_t3_relu6(L, x, x2, w, w2, b):
    C = L["Cin"]
    return relu6(time_conv(x[..., :C], w.view(C, 3, 1), 1, bias=b, groups=C))


def k_affine_relu6(L, x, x2, w, w2, b):
    return relu6(x[..., :L["Cin"]] * w + b)


def k_sigmoid(L, x, x2, w, w2, b):
    return torch.sigmoid(x)


def k_mul(L, x, x2, w, w2, b):
    return x * x2


def k_add_leaky_relu(L, x, x2, w, w2, b):
    return Fn.leaky_relu(x + x2, L["slope"])


def k_clip_max(L, x, x2, w, w2, b):
    return torch.clamp(x, max=float(L["param"]))


def k_transpose(L, x, x2, w, w2, b):
    # Frames [F][Cin] to [Cin][F].
    return x.permute(0, 2, 1).contiguous()


def k_channel_shuffle(L, x, x2, w, w2, b):
    # Channel g·(C/G) + i goes to i·G + g.
    N, F, C = x.shape
    G = L["param"]
    return x.view(N, F, G, C // G).transpose(2, 3).reshape(N, F, C)


def k_fupsample2(time_too):
    def run(L, x, x2, w, w2, b):
        # Row f < F - 1 to rows 2f and 2f + 1, row F - 1 to 2F - 2 (g // 2);
        # the upsampler in time also writes each frame twice.
        idx = torch.arange(2 * L["F"] - 1) // 2
        y = x[..., :L["Cin"]][:, idx]
        if time_too:
            y = y.repeat_interleave(2, dim=0)
        return y
    return run


def k_tconv_transpose(L, x, x2, w, w2, b):
    # K output frames per input frame at hop S = param (K = S):
    # out[i·S + k][co] = sum over ci of W[co][k][ci] · in[i][ci].
    K, S, Cin, Cout = L["K"], L["param"], L["Cin"], L["Cout"]
    assert K == S, "the mirror covers K = S (every use)"
    xf = x.reshape(x.shape[0], -1)[:, :Cin]
    y = torch.einsum("nc,okc->nko", xf, w.view(Cout, K, Cin))
    return y.reshape(-1, 1, Cout)


def k_signal_conv(L, x, x2, w, w2, b):
    # A flat block per call, read from its start: frame s, filter o =
    # sum over k of W[o][k] · in[s·S + k]; no history across calls.
    K, S, Cout, steps = L["K"], L["param"], L["Cout"], L["steps"]
    per_call = L["_in_per_call"]
    flat = x.reshape(-1)
    calls = flat.numel() // per_call
    blocks = flat[:calls * per_call].view(calls, per_call)[:, :(steps - 1) * S + K]
    win = blocks.unfold(1, K, S)                               # [calls, steps, K]
    y = torch.einsum("nsk,ok->nso", win, w.view(Cout, K))
    return y.reshape(-1, 1, Cout)


def leaky(L):
    return lambda v: Fn.leaky_relu(v, L["slope"])


# Rows other networks bring with them (the residual-echo network's 3-tap
# convolutions, the upper-band denoiser's grouped ones): written from the
# kernels' headers and the rows' argument order (G in `param`, the strided
# convolution's stride in `sf`, the scalar bias and leaky slope in `slope`);
# their networks' fixtures check them.
def k_tconv3_bias(act_of):
    def run(L, x, x2, w, w2, b):
        y = time_conv(x[..., :L["Cin"]], w.view(L["Cout"], 3, L["Cin"]), 1, bias=b)
        return act_of(L)(y)
    return run


def k_fconv3_nlp(act_of, scalar_bias=False):
    def run(L, x, x2, w, w2, b):
        S = L["sf"] if L["kernel"] == "nn_fconv3_strided_leaky" else 1
        W = w.view(L["Cout"], 3, L["Cin"])
        y = Fn.conv1d(x[..., :L["Cin"]].permute(0, 2, 1), W.permute(0, 2, 1), None, stride=S, padding=1)
        y = y.permute(0, 2, 1)[:, :L["F"] // S]
        y = y + (L["slope"] if scalar_bias else b)
        return act_of(L)(y)
    return run


def k_gtconv3_relu(L, x, x2, w, w2, b):
    G = L["param"] if L["param"] > 0 else 1
    W = w.view(L["Cout"], 3, L["Cin"] // G)
    return relu(time_conv(x[..., :L["Cin"]], W, L["dil"], bias=b, groups=G))


def k_gfconv3_relu(L, x, x2, w, w2, b):
    G = L["param"] if L["param"] > 0 else 1
    W = w.view(L["Cout"], 3, L["Cin"] // G)
    y = Fn.conv1d(x[..., :L["Cin"]].permute(0, 2, 1), W.permute(0, 2, 1), b, padding=1, groups=G)
    return relu(y.permute(0, 2, 1))


# The 1-D convolution family (the voice-activity and double-talk networks'
# runner, and kernel-table rows): frames of Cin channels, K taps, stride S
# (`st`), a call's newest window ending S - 1 - slack frames before its
# newest input (strided_window_pad); dense with bias and ReLU, depthwise
# without either.
def k_conv1d(depthwise, strided, dilated=False):
    def run(L, x, x2, w, w2, b):
        S = L["st"] if strided else 1
        D = L["dil"] if dilated else 1
        K, Cin = L["K"], L["Cin"]
        xs = x.reshape(x.shape[0], 1, -1)[..., :Cin]
        pad = strided_window_pad(L, S, K, D)
        if depthwise:
            return time_conv(xs, w.view(Cin, K, 1), D, S, pad, groups=Cin)
        return relu(time_conv(xs, w.view(L["Cout"], K, Cin), D, S, pad, bias=b))
    return run


def k_mul_bcast(L, x, x2, w, w2, b):
    # Frames [F][C] (first input) times a one-channel map [F] (second).
    return x[..., :L["Cin"]] * x2[..., :1]


def k_fupsample2_plain(L, x, x2, w, w2, b):
    # Bins 2f and 2f + 1 take bin f.
    return x[..., :L["Cin"]].repeat_interleave(2, dim=1)


IDENTITY = (lambda v: v)

KERNELS = {
    "nn_fconv3_relu": k_fconv3(relu),
    "nn_fconv3_tanh": k_fconv3(torch.tanh),
    "nn_fconv5_relu": k_fconv5(relu),
    "nn_fconv5_tanh": k_fconv5(torch.tanh),
    "nn_tconv3_relu": k_tconv_taps(3, True, relu),
    "nn_tconv3": k_tconv_taps(3, False, IDENTITY),
    "nn_tconv5": k_tconv_taps(5, False, IDENTITY),
    "nn_tconv7": k_tconv_taps(7, False, IDENTITY),
    "nn_tconv": k_tconv_taps(0, False, IDENTITY),
    "nn_tconv3_dw": k_tconv_dw(3),
    "nn_tconv5_dw": k_tconv_dw(5),
    "nn_tconv7_dw": k_tconv_dw(7),
    "nn_tconv_linear": k_tconv_linear,
    "nn_maxpool_f2": k_maxpool_f2,
    "nn_maxpool_tf2": k_maxpool_tf2,
    "nn_unet_up_f": k_unet_up(False),
    "nn_unet_up_tf": k_unet_up(True),
    "nn_pwconv_linear": k_pwconv(IDENTITY),
    "nn_pwconv_relu6": k_pwconv(relu6),
    "nn_ring_read": k_ring_read,
    "nn_conv2d_flat": k_conv2d_flat_plane,
    "nn_conv2d_relu6": k_conv2d_relu6,
    "nn_dwconv2d_strided_relu6": k_dwconv2d(True),
    "nn_dwconv2d_relu6": k_dwconv2d(False),
    "nn_dwconv_t3_relu6": k_dwconv_t3_relu6,
    "nn_affine_relu6": k_affine_relu6,
    "nn_sigmoid": k_sigmoid,
    "nn_mul": k_mul,
    "nn_add_leaky_relu": k_add_leaky_relu,
    "nn_clip_max": k_clip_max,
    "nn_transpose": k_transpose,
    "nn_channel_shuffle": k_channel_shuffle,
    "nn_fupsample2_concat": k_fupsample2(False),
    "nn_upsample2_concat": k_fupsample2(True),
    "nn_tconv_transpose": k_tconv_transpose,
    "nn_signal_conv": k_signal_conv,
    "nn_tconv3_leaky": k_tconv3_bias(leaky),
    "nn_tconv3_linear": k_tconv3_bias(lambda L: IDENTITY),
    "nn_fconv3_leaky": k_fconv3_nlp(leaky),
    "nn_fconv3_linear": k_fconv3_nlp(lambda L: IDENTITY),
    "nn_fconv3_strided_leaky": k_fconv3_nlp(leaky),
    "nn_fconv_scalar_bias": k_fconv3_nlp(lambda L: IDENTITY, scalar_bias=True),
    "nn_gtconv3_relu": k_gtconv3_relu,
    "nn_gfconv3_relu": k_gfconv3_relu,
    "nn_mul_bcast": k_mul_bcast,
    "nn_fupsample2": k_fupsample2_plain,
    "nn_conv1d_relu": k_conv1d(False, False),
    "nn_conv1d_strided_relu": k_conv1d(False, True),
    "nn_conv1d_dw": k_conv1d(True, False),
    "nn_conv1d_dw_strided": k_conv1d(True, True),
    "nn_conv1d_dilated_relu": k_conv1d(False, False, True),
    "nn_conv1d_strided_dilated_relu": k_conv1d(False, True, True),
    "nn_conv1d_dw_dilated": k_conv1d(True, False, True),
    "nn_conv1d_dw_strided_dilated": k_conv1d(True, True, True),
}

# Kernels that write a channel slice of frames another layer writes: the
# slice's first channel (the concatenating upsamplers' offset, the
# smoothing's plane; the wide-frame convolutions write channels 0..Cout-1).
def slice_start(L):
    if L["kernel"] in ("nn_conv2d_flat", "nn_fupsample2_concat", "nn_upsample2_concat"):
        return L["param"]
    return 0


def slice_width(L):
    """Channels of the whole output frame when a layer writes a slice of it
    (None: the layer writes whole frames)."""
    g = L["geometry"]
    if L["kernel"] == "nn_conv2d_flat":
        return L["Cin"]
    if L["kernel"] in ("nn_fupsample2_concat", "nn_upsample2_concat") and L["param"] > 0:
        return L["Cin"] + L["param"]
    if L["extra"] > 0 and L["kernel"] in ("nn_fconv3_relu", "nn_fconv3_tanh", "nn_fconv5_relu",
                                          "nn_fconv5_tanh", "nn_tconv3_relu", "nn_gtconv3_relu",
                                          "nn_gfconv3_relu"):
        return L["Cout"] + L["extra"]
    return None


# Kernels that read their input as flat frames (no rows to match).
FLAT_READERS = ("nn_tconv_transpose", "nn_signal_conv", "nn_tconv_linear", "nn_ring_read", "nn_conv2d_flat",
                "nn_conv2d_relu6")


def in_rows(L):
    """Rows (bins) of a layer's first input frame as its kernel reads it."""
    if L["kernel"] in FLAT_READERS:
        return None
    if L["kernel"] in ("nn_unet_up_f", "nn_unet_up_tf"):
        return 2 * L["F"] - 1
    return L["F"]


def frame_view(x, rows, frame):
    """A region's sequence as its reader sees a frame: a writer may give a
    frame of the same floats another shape (the TMR networks' regrouping
    writes 324 filter values that the U-Net reads as 81 bins x 4 channels)."""
    if x is None or rows is None or x.shape[1] == rows or x.shape[1] * x.shape[2] != frame or frame % rows:
        return x
    return x.reshape(x.shape[0], rows, frame // rows)


# ---------------------------------------------------------------- module
class NetMirror(torch.nn.Module):
    """One network's layer table over whole clips. forward(x) takes the
    input sequence [N, F, C] of the network's first layer (after the
    network's input tail) and returns the dict of every region's sequence
    (key OUTPUT for a network's own output); the network's output tail
    turns it into the C++ forward pass's per-call output."""

    def __init__(self, dump, table):
        super().__init__()
        self.dump = dump
        self.layers = dump["layers"]
        self.regions = dump["regions"]
        for L in self.layers:
            if L["kernel"] not in KERNELS:
                raise ValueError("no mirror for kernel %s (layer %d)" % (L["kernel"], L["index"] + 1))
        # Floats per call each region's latest writer leaves (flat readers).
        per_call = {INPUT: dump["input_frames"] * dump["input_frame_floats"]}
        for L in self.layers:
            L["_in_per_call"] = per_call.get(L["in"], 0)
            per_call[L["out"]] = L["steps"] * L["geometry"]["out_frame"]
        self.blocks = torch.nn.ParameterList()
        self.block_of = {}
        self.load_table(table)

    def load_table(self, table):
        """Takes the weight blocks from a table in the plan's layout."""
        t = torch.from_numpy(np.asarray(table, dtype=np.float32))
        params = []
        for L in self.layers:
            g, lb = L["geometry"], L["blocks"]
            entry = {}
            for kind, size in (("w", g["w"]), ("w2", g["w2"]), ("b", g["b"])):
                at = lb[kind]
                if at >= 0 and size > 0:
                    key = (kind, at)
                    if key not in self.block_of:
                        self.block_of[key] = len(params)
                        params.append(torch.nn.Parameter(t[at:at + size].clone(), requires_grad=False))
                    entry[kind] = self.block_of[key]
            L["_params"] = entry
        self.blocks = torch.nn.ParameterList(params)

    def export_table(self):
        """The blocks back in the plan's layout (for a trained table)."""
        t = np.zeros(self.dump["weight_floats"], dtype=np.float32)
        for (kind, at), i in self.block_of.items():
            v = self.blocks[i].detach().numpy()
            t[at:at + v.size] = v
        return t

    def forward(self, x, trace=None):
        seq = {INPUT: x}
        for L in self.layers:
            p = L["_params"]
            w = self.blocks[p["w"]] if "w" in p else None
            w2 = self.blocks[p["w2"]] if "w2" in p else None
            b = self.blocks[p["b"]] if "b" in p else None
            g = L["geometry"]
            x1 = frame_view(seq.get(L["in"]), in_rows(L), g["in_frame"])
            x2 = frame_view(seq.get(L["in2"]), L["F"], g["in2_frame"]) if L["in2"] != NONE else None
            y = KERNELS[L["kernel"]](L, x1, x2, w, w2, b)
            out = L["out"]
            width = slice_width(L)
            if width is not None:
                prev = seq.get(out)
                c0 = slice_start(L)
                full = torch.zeros(y.shape[0], y.shape[1], width)
                if prev is not None and prev.shape[0] == y.shape[0] and prev.shape[1] == y.shape[1]:
                    full[..., :min(width, prev.shape[2])] = prev[..., :width]
                full[..., c0:c0 + y.shape[2]] = y
                if L["kernel"].endswith("_tanh"):
                    # The tanh forms map the whole frame, the other writer's channels too.
                    full[..., c0 + y.shape[2]:] = torch.tanh(full[..., c0 + y.shape[2]:])
                y = full
            seq[out] = y
            if trace is not None:
                trace.append((L["index"], L["kernel"], y))
        return seq


C1_OUTPUT = -2  # a 1-D network's output array (kC1Output)


class C1Mirror(torch.nn.Module):
    """A 1-D network of models/vad/conv1d_net.h (dump kind "c1") over whole
    clips: forward(x) takes the input ring's stream [N, 1, Cin] and returns
    every region's sequence, C1_OUTPUT the output layer's logit pairs. A
    conv row is a dense 1-D convolution with bias and ReLU (stride S); a
    block row the sum its ring receives: the same convolution plus the
    depthwise shortcut over the same window (shared tensors as the dump's
    `sc` offsets give them)."""

    def __init__(self, dump, table):
        super().__init__()
        self.dump = dump
        t = torch.from_numpy(np.asarray(table, dtype=np.float32))
        params = []
        self.rows = []
        for L in dump["layers"]:
            K, Cin, Cout = L["K"], L["Cin"], L["Cout"]
            row = dict(L, st=L["S"], dil=1)
            row["_w"] = len(params)
            params.append(torch.nn.Parameter(t[L["w"]:L["w"] + Cout * K * Cin].clone(), requires_grad=False))
            row["_b"] = len(params)
            params.append(torch.nn.Parameter(t[L["b"]:L["b"] + Cout].clone(), requires_grad=False))
            if L["op"] == "block":
                row["_sc"] = len(params)
                params.append(torch.nn.Parameter(t[L["sc"]:L["sc"] + Cin * K].clone(), requires_grad=False))
            self.rows.append(row)
        self.blocks = torch.nn.ParameterList(params)

    def forward(self, x, trace=None):
        seq = {INPUT: x}
        for L in self.rows:
            strided = L["S"] > 1
            x1 = seq[L["in"]]
            w, b = self.blocks[L["_w"]], self.blocks[L["_b"]]
            y = k_conv1d(False, strided)(L, x1, None, w, None, b)
            if L["op"] == "block":
                y = y + k_conv1d(True, strided)(L, x1, None, self.blocks[L["_sc"]], None, None)
            seq[L["out"]] = y
            if trace is not None:
                trace.append((L["index"], L["op"], y))
        return seq


def softmax2(z):
    """p = e1 / (e0 + e1) of each pair, the larger score subtracted first."""
    z = z.double()
    m = torch.maximum(z[..., 0], z[..., 1])
    e0, e1 = torch.exp(z[..., 0] - m), torch.exp(z[..., 1] - m)
    return (e1 / (e0 + e1)).float()


class NlpMirror(torch.nn.Module):
    """The residual-echo network (dump kind "nlp"; its C++ pass is code over
    the kernels, not a table) over whole clips, written from the network's
    description: forward(x) takes the input frames [N, 176, 7] and returns
    {OUTPUT: [N, 176, 2]}. Every time convolution is causal over the
    zero-started stream (3 taps, tap 2 the newest, B3 and B7 at dilation
    3), every frequency convolution 3 taps with zero bins outside the band
    (the strided ones: output bin g reads 2g - 1 .. 2g + 1); the gate map k
    is the 3-tap convolution of the first F_k values of the newest frame's
    double-talk plane plus its fixed scalar bias, times every channel of
    encoder stage k's newest frame."""

    SLOPE = 0.2
    # G1..G4 (176, 88, 44, 22 bins): fixed scalar biases of the model.
    GATE_BIAS = (0.000255544612, 0.105742604, -0.240006894, -0.0195341408)

    def __init__(self, dump, table):
        super().__init__()
        t = torch.from_numpy(np.asarray(table, dtype=np.float32))
        self.W, self.B = torch.nn.ParameterDict(), torch.nn.ParameterDict()
        for L in dump["layers"]:
            n = L["Cout"] * 3 * L["Cin"]
            self.W[L["name"]] = torch.nn.Parameter(t[L["w"]:L["w"] + n].clone().view(L["Cout"], 3, L["Cin"]),
                                                   requires_grad=False)
            if L["b"] >= 0:
                self.B[L["name"]] = torch.nn.Parameter(t[L["b"]:L["b"] + L["Cout"]].clone(), requires_grad=False)

    def tconv(self, name, x, dil=1):
        return time_conv(x, self.W[name], dil, bias=self.B[name])

    def fconv(self, name, x, stride=1):
        W = self.W[name]
        y = Fn.conv1d(x.permute(0, 2, 1), W.permute(0, 2, 1), self.B[name], stride=stride, padding=1)
        return y.permute(0, 2, 1)[:, :x.shape[1] // stride]

    def forward(self, x, trace=None):
        leaky = lambda v: Fn.leaky_relu(v, self.SLOPE)
        e1 = leaky(self.fconv("E2", leaky(self.tconv("E1", x))))
        e2 = leaky(self.fconv("E4", leaky(self.tconv("E3", e1)), 2))
        e3 = leaky(self.fconv("E6", leaky(self.tconv("E5", e2)), 2))
        e4 = leaky(self.fconv("E8", leaky(self.tconv("E7", e3)), 2))
        # Bottleneck: each unit adds its ReLU convolution to the running sum;
        # the time units read the sequence of the sum after the unit before.
        x1 = e4 + relu(self.tconv("B1", e4))
        x2 = x1 + relu(self.fconv("B2", x1))
        x3 = x2 + relu(self.tconv("B3", x2, 3))
        x4 = x3 + relu(self.fconv("B4", x3))
        x5 = x4 + relu(self.tconv("B5", x4))
        x6 = x5 + relu(self.fconv("B6", x5))
        x7 = x6 + relu(self.tconv("B7", x6, 3))
        x8 = x7 + relu(self.fconv("B8", x7))
        d = x[..., 6:7]

        def gate(k, name, skip):
            F = skip.shape[1]
            w = self.W[name].view(1, 1, 3)
            m = Fn.conv1d(d[:, :F].permute(0, 2, 1), w, None, padding=1).permute(0, 2, 1) + self.GATE_BIAS[k]
            return m * skip

        s = x8 + gate(3, "G4", e4)
        for stage, (skip, gk, gname) in enumerate(((e3, 2, "G3"), (e2, 1, "G2"), (e1, 0, "G1"))):
            up = s.repeat_interleave(2, dim=1)
            r = self.fconv("D%df" % (stage + 1), up)
            a = relu(self.tconv("D%dt" % (stage + 1), r))
            b = relu(self.fconv("D%dr" % (stage + 1), a))
            s = b + gate(gk, gname, skip)
        return {OUTPUT: self.tconv("out", s)}


def mirror_of(dump, table):
    kind = dump.get("kind")
    if kind == "c1":
        return C1Mirror(dump, table)
    return NlpMirror(dump, table) if kind == "nlp" else NetMirror(dump, table)


# ---------------------------------------------------------------- networks
# Per network: how a clip becomes the first layer's input sequence, how the
# mirror's sequences become the C++ forward pass's per-call output, the
# fixture's seed and gain, and the clip.
def rms_normalise(a):
    return (a / max(float(np.sqrt(np.mean(a.astype(np.float64) ** 2))), 1e-12)).astype(np.float32)


def noise_and_tone(seed, n, rate, freq, noise=0.3, tone=0.5):
    u, _ = xorshift32_uniform(seed, n)
    t = np.arange(n, dtype=np.float64)
    return (noise * u + tone * np.sin(2 * np.pi * freq * t / rate)).astype(np.float32)


class SpectralUNet:
    """The spectral U-Nets (se200 and those built like it: se1300 on
    320-point spectra, se50hf with one gain frame): per call, four spectra
    of `bins` complex bins (re, im), the Hann-windowed n_fft-point
    transforms at hop 80 of seeded noise plus a tone; per call out, T - 3
    frames of complex gains (five; se50hf one), frame j bin b at
    2·bins·j + 2·b (+1: imaginary): the smoothed planes' newest T - 3
    frames of each call's window."""
    frames_per_call = 1  # 20 ms frames of audio per forward call

    def __init__(self, name, seed, n_fft, calls=12, gain=3.0):
        # calls: keep the fixture under about 100 KB (320-point spectra: 8).
        # gain: 2.5 where 3 lets float32 rounding alone reach 0.7 of the
        # tolerance (se50hf; see NarrowBand).
        self.name, self.seed, self.n_fft, self.calls = name, seed, n_fft, calls
        self.gain = gain
        self.bins = n_fft // 2 + 1

    def clip_inputs(self, calls):
        n = self.n_fft
        x = noise_and_tone(0xC11F0001, 320 * calls + n - 80, 16000.0, 437.5)
        win = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(n) / n)
        frames = []
        for i in range(4 * calls):
            s = np.fft.rfft(x[80 * i:80 * i + n] * win)
            frames.append(np.stack([s.real, s.imag], axis=-1))
        spectrum = rms_normalise(np.asarray(frames, dtype=np.float64))
        return spectrum.reshape(calls, 4 * 2 * self.bins)

    def input_sequence(self, inputs):
        return torch.from_numpy(inputs.reshape(-1, self.bins, 2))

    def outputs(self, dump, seq, calls):
        layers = dump["layers"]
        rr = next(L for L in layers if L["kernel"] == "nn_ring_read")
        per_call, rows, F = rr["param"], rr["T"] - 3, rr["F"]
        smooth = seq[layers[-1]["out"]]                    # [N, F, 2]
        assert smooth.shape[0] == per_call * calls
        pad = torch.cat([torch.zeros(rows, F, smooth.shape[2]), smooth], dim=0)
        out = []
        for n in range(calls):
            newest = per_call * n + per_call - 1
            out.append(pad[newest + 1:newest + 1 + rows].reshape(-1))  # frames newest - rows + 1 .. newest
        return torch.stack(out).numpy()

    def construction_report(self, outputs):
        """The construction is a delay line: gain 1 (0.5 at the two edge
        bins, which the filter synthesis doubles) and 0 imaginary, in every
        frame from the first call's second on."""
        F = self.bins
        g = outputs.reshape(-1, outputs.shape[1] // (2 * F), F, 2)
        want = np.ones((F,), dtype=np.float64)
        want[0] = want[F - 1] = 0.5
        re = g[..., 0].reshape(-1, F)[1:]
        im = g[..., 1].reshape(-1, F)[1:]
        return "%s: construction: max |re - (1, 0.5 at the edges)| %.3g, max |im| %.3g" % (
            self.name, float(np.abs(re - want).max()), float(np.abs(im).max()))


Se200 = SpectralUNet("se200", 0x5E200001, 160)
Se1300 = SpectralUNet("se1300", 0x5E130001, 320, calls=8)
Se50hf = SpectralUNet("se50hf", 0x5E050001, 160, calls=24, gain=2.5)


class SpectralMask(SpectralUNet):
    """The bandwidth extension's spectral networks: se200's input (four
    81-bin Hann spectra per call) and kernels; out the last layer's four
    frames of `out_bins` complex factors, copied as they stand: the
    transmit network's 41 (bins 40..80, weights-first blocks), the render
    mask network's 81 (one layer table, two stored orders; its plain
    outputs share two work areas, so each reader takes the latest
    writer's sequence). Gain 2.5: at 3 float32 rounding alone (the mirror
    against itself in float64) reaches 0.64 to 0.95 of the tolerance, at
    2.5 0.02 to 0.08, and scaling one layer's weights by 1 % still moves
    the output by 3e-4 to 2e-2 of its RMS (every fifth layer or so tried)."""

    def __init__(self, name, seed, out_bins, gain, calls=12):
        super().__init__(name, seed, 160, calls=calls, gain=gain)
        self.out_bins = out_bins

    def outputs(self, dump, seq, calls):
        return seq[dump["layers"][-1]["out"]].reshape(calls, -1).numpy()

    def construction_report(self, outputs):
        """Every factor (1, 0)."""
        m = outputs.reshape(-1, self.out_bins, 2).astype(np.float64)
        return "%s: construction: max |factor - (1, 0)| %.3g" % (
            self.name, float(np.abs(m - np.array([1.0, 0.0])).max()))


TxbweNet2 = SpectralMask("txbwe_net2", 0x7B0E0002, 41, gain=2.5)
Bwe200clsMask = SpectralMask("bwe200cls_mask", 0xB3E00001, 81, gain=2.5)
ParclsMask = SpectralMask("parcls_mask", 0xB3E00002, 81, gain=2.5)


class NarrowBand:
    """The 100-size narrow-band network: per call two 81-bin spectra (re, im),
    the sine-windowed 320-point transforms at hop 160 of seeded noise plus a
    tone, bins 0..80 tapered towards 4 kHz as the band filter leaves them;
    per call out the linear head's two mask frames (the last region). Gain
    2.5: at 3 the mirror's float32 rounding alone (against itself in
    float64) reaches 0.7 of the tolerance, at 2.5 0.014, and scaling any
    layer's weights by 1 % still moves the output by 2e-3 of its RMS or
    more."""
    name = "se100"
    seed = 0x5E100001
    gain = 2.5
    calls = 24
    frames_per_call = 1
    bins = 81

    def clip_inputs(self, calls):
        x = noise_and_tone(0xC11F0004, 320 * calls + 160, 16000.0, 437.5)
        win = np.sin(np.pi * (np.arange(320) + 0.5) / 320)
        taper = np.clip((81 - np.arange(81)) / 16.0, 0.0, 1.0)
        frames = []
        for i in range(2 * calls):
            s = np.fft.rfft(x[160 * i:160 * i + 320] * win)[:81] * taper
            frames.append(np.stack([s.real, s.imag], axis=-1))
        spectrum = rms_normalise(np.asarray(frames, dtype=np.float64))
        return spectrum.reshape(calls, 2 * 2 * 81)

    def input_sequence(self, inputs):
        return torch.from_numpy(inputs.reshape(-1, 81, 2))

    def outputs(self, dump, seq, calls):
        return seq[dump["layers"][-1]["out"]].reshape(calls, -1).numpy()

    def construction_report(self, outputs):
        """A unit mask: (1, 0) in every bin of both frames."""
        m = outputs.reshape(-1, 81, 2).astype(np.float64)
        return "se100: construction: max |mask - (1, 0)| %.3g" % float(
            np.abs(m - np.array([1.0, 0.0])).max())


class Tmr:
    """The waveform (TMR) networks: per call the window the filterbank reads
    (history[0..window): the kept history_len samples, then the 320 new
    ones) of seeded noise plus a tone at hop 320; per call out the tail's
    320 samples, tanh of the last layer's. Gain 2.5, not 3: at 3 the
    U-Net's mask and the decoder amplify float32 rounding to 1.4e-4 of the
    output's RMS (the mirror in float32 against itself in float64), above
    the fixture's tolerance, while 93 % of the output sits in tanh's
    saturation; at 2.5 rounding takes 0.15 of the tolerance and scaling any
    layer's weights by 1 % still moves the output by 6e-4 of its RMS or
    more."""
    gain = 2.5
    frames_per_call = 1

    def __init__(self, name, seed, window, history_len, lag, calls):
        # lag: the construction's output sample i is tanh(history[lag + i]).
        self.name, self.seed, self.window, self.history_len = name, seed, window, history_len
        self.lag, self.calls = lag, calls

    def clip_inputs(self, calls):
        x = noise_and_tone(0xC11F0005, 320 * calls + self.history_len, 16000.0, 437.5)
        return np.stack([x[320 * c:320 * c + self.window] for c in range(calls)])

    def input_sequence(self, inputs):
        return torch.from_numpy(np.ascontiguousarray(inputs).reshape(-1, 1, 1))

    def outputs(self, dump, seq, calls):
        return torch.tanh(seq[dump["layers"][-1]["out"]]).reshape(calls, -1).numpy()

    def construction_report(self, outputs, inputs=None):
        """tanh of the input at the model's delay."""
        if inputs is None:
            return "%s: construction: output rms %.6g" % (self.name, float(np.sqrt(np.mean(outputs ** 2))))
        want = np.tanh(inputs[:, self.lag:self.lag + 320].astype(np.float64))
        return "%s: construction: max |out - tanh(history[%d + i])| %.3g" % (
            self.name, self.lag, float(np.abs(outputs - want).max()))


Se100 = NarrowBand()
Se200Tmr = Tmr("se200tmr", 0x5E200002, 400, 80, 0, calls=16)
Se1300Tmr = Tmr("se1300tmr", 0x5E130002, 560, 240, 80, calls=12)


class Musicnet:
    name = "musicnet"
    seed = 0x3A51C001
    gain = 3.0
    calls = 6
    frames_per_call = 16
    rows = 17
    bins = 161

    @staticmethod
    def clip_inputs(calls):
        """Per pass, 17 spectrogram rows (the previous pass's last and 16
        new): 320-point Hann magnitudes every 160 samples of seeded noise
        plus a tone at 8 kHz."""
        n_rows = 16 * calls + 1
        x = noise_and_tone(0xC11F0002, 160 * (n_rows - 1) + 320, 8000.0, 440.0)
        win = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(320) / 320)
        rows = [np.abs(np.fft.rfft(x[160 * i:160 * i + 320] * win)) for i in range(n_rows)]
        spectrum = rms_normalise(np.asarray(rows, dtype=np.float64))
        return np.stack([spectrum[16 * p:16 * p + 17].reshape(-1) for p in range(calls)])

    @staticmethod
    def input_sequence(inputs):
        # Pass p's row 0 is pass p - 1's row 16: one sequence of 16·P + 1 rows.
        blocks = inputs.reshape(inputs.shape[0], 17, 161)
        rows = [blocks[0]] + [b[1:] for b in blocks[1:]]
        return torch.from_numpy(np.concatenate(rows)).unsqueeze(-1)

    @staticmethod
    def construction_report(outputs):
        """Untrained: logits (-8, 8) whatever the input, music probability
        about 1e-7."""
        lg = outputs[:, :2].astype(np.float64)
        p = np.exp(lg[:, 0]) / (np.exp(lg[:, 0]) + np.exp(lg[:, 1]))
        return "musicnet: construction: logits %s, max probability %.3g" % (
            np.unique(lg.round(6), axis=0).tolist(), float(p.max()))

    @staticmethod
    def outputs(dump, seq, calls):
        """Per pass: the two logits, then the 48 features of layer 46 (what
        the state's block B holds after the pass)."""
        logits = seq[OUTPUT].reshape(calls, -1)
        feat = seq[dump["layers"][-1]["in"]].reshape(calls, -1)
        return torch.cat([logits, feat], dim=1).numpy()


class Bwecls:
    """The frame classifier (both instances: one layer table, their own
    block orders): per call the 80 new 16 kHz samples of seeded noise plus
    a tone (the C++ runner writes them into the 86-sample input ring); per
    call out the two heads' 64 scores, head 1 from the conv scratch (layer
    L12, the last to write it), head 2 from the shortcut scratch (L14).
    Gain 3: float32 rounding alone stays under 0.06 of the tolerance; a 1 %
    change of one layer's weights moves the output by 3e-4 (the transmit
    instance's middle block convolutions, which its shared shortcut
    outweighs at any gain) to 5e-2 of its RMS."""
    frames_per_call = 0.25  # 5 ms a step
    calls = 96  # 208 floats a call: about 80 KB

    def __init__(self, name, seed, gain):
        self.name, self.seed, self.gain = name, seed, gain

    def clip_inputs(self, calls):
        x = noise_and_tone(0xC11F0007, 80 * calls, 16000.0, 437.5)
        return rms_normalise(x.astype(np.float64)).reshape(calls, 80)

    def input_sequence(self, inputs):
        return torch.from_numpy(np.ascontiguousarray(inputs).reshape(-1, 1, 1))

    def outputs(self, dump, seq, calls):
        conv, short = 3, 4  # regions "conv" and "shortcut"
        return torch.cat([seq[conv].reshape(calls, -1), seq[short].reshape(calls, -1)], dim=1).numpy()

    def construction_report(self, outputs):
        """Transmit: every score 0; render: head 2 scores 40 at class 0."""
        return "%s: construction: head 1 max |score| %.3g, head 2 scores %s" % (
            self.name, float(np.abs(outputs[:, :64]).max()),
            np.unique(outputs[:, 64:].round(6)).tolist())


BweclsTx = Bwecls("bwecls_tx", 0xB3C10001, 3.0)
BweclsRender = Bwecls("bwecls_render", 0xB3C10002, 3.0)


class ParityZoo:
    """The kernel zoo (tests/speechsdk/models/ParityZoo.h): 2 frames of
    6 x 4 per call of seeded noise plus a slow sine per bin; its output is
    the last layer's 7 frames of 2 per call (parity_zoo1d: one frame of 8)."""
    name = "parity_zoo"
    seed = 0x200A0001
    gain = 3.0
    calls = 16

    @staticmethod
    def clip_inputs(calls):
        u, _ = xorshift32_uniform(0xC11F0003, calls * 48)
        t = np.arange(calls * 2, dtype=np.float64).reshape(-1, 1, 1)
        f = np.arange(6).reshape(1, -1, 1)
        tone = np.sin(2 * np.pi * 0.07 * t * (1 + f) + np.arange(4).reshape(1, 1, -1))
        x = 0.5 * u.reshape(calls * 2, 6, 4) + tone
        return x.astype(np.float32).reshape(calls, 48)

    @staticmethod
    def input_sequence(inputs):
        return torch.from_numpy(inputs.reshape(-1, 6, 4))

    @staticmethod
    def outputs(dump, seq, calls):
        return seq[dump["layers"][-1]["out"]].reshape(calls, -1).numpy()


class Vad:
    """The voice-activity networks: per call the H new samples (320 or 128)
    of seeded noise plus a tone under a slow level envelope, which the
    process step puts into the input ring; per call out the output layer's
    logit pairs (the raw step), then the process step's probabilities (the
    max-subtracting softmax of each pair). The gain keeps the logits near
    1 to 10 (at 3 they reach an RMS of 40 to 5000 and the probabilities
    saturate): 2.5 for vad24m, 2 for vad2m and the double-talk network;
    every tensor scaled by 1 % still moves the output by 5e-3 of its RMS
    or more, float32 rounding takes under 0.2 of the tolerance."""

    def __init__(self, name, seed, hop, outputs, calls, gain):
        self.name, self.seed, self.hop, self.outputs_per_call, self.calls = name, seed, hop, outputs, calls
        self.gain = gain
        self.frames_per_call = hop / 320.0  # 20 ms frames of audio per call

    def signal(self, n, clip_seed):
        x = noise_and_tone(clip_seed, n, 16000.0, 437.5)
        t = np.arange(n) / 16000.0
        return (x * (0.55 + 0.45 * np.sin(2 * np.pi * 1.3 * t))).astype(np.float32)

    def clip_inputs(self, calls):
        return self.signal(self.hop * calls, 0xC11F0006).reshape(calls, self.hop)

    def input_sequence(self, inputs):
        return torch.from_numpy(np.ascontiguousarray(inputs).reshape(-1, 1, 1))

    def outputs(self, dump, seq, calls):
        z = seq[C1_OUTPUT]
        logits = z.reshape(calls, -1)
        return torch.cat([logits, softmax2(z).reshape(calls, -1)], dim=1).numpy()

    def construction_report(self, outputs):
        p = outputs[:, 2 * self.outputs_per_call:]
        return "%s: construction: probability %.4g .. %.4g on the clip (a level detector)" % (
            self.name, float(p.min()), float(p.max()))


class Dtd(Vad):
    """The double-talk network: per call 320 samples of each of its three
    signals (residual, echo estimate, microphone; planar in the fixture,
    channel c of the ring's frames = signal c + 1); out as the VAD's, five
    logit pairs (the forward pass over the same ring) and five
    probabilities (the process step)."""

    def __init__(self):
        super().__init__("dtdnet", 0xD7D00001, 320, 5, calls=24, gain=2.0)

    def clip_inputs(self, calls):
        n = 320 * calls
        sig = [self.signal(n, 0xC11F0007 + k) * g for k, g in enumerate((0.5, 1.0, 1.2))]
        return np.stack([np.stack([s[320 * c:320 * c + 320] for s in sig]).reshape(-1) for c in range(calls)])

    def input_sequence(self, inputs):
        x = inputs.reshape(inputs.shape[0], 3, 320).transpose(0, 2, 1).reshape(-1, 1, 3)
        return torch.from_numpy(np.ascontiguousarray(x))


class Nlp:
    """The residual-echo network: per call the model's 7 feature planes of
    176 bins (real and imaginary parts of three Hann-windowed 350-point
    spectra at hop 160 of seeded noise plus tones, RMS 1, and a double-talk
    plane in [0, 1] that drifts over bins and time), which the process step
    puts into the input ring; per call out its 2 planes of 176 (the
    network's gain frame, real then imaginary). Gain 1.75: the residual
    sums grow with it (output RMS 4584 at 3), and at 3 the gate maps' small
    kernels fall below the tolerance (1 % on G3 moves the output by 2e-5 of
    its RMS); at 1.75 every tensor's 1 % moves it by 3.5e-4 or more (G3, the
    weakest) and float32 rounding takes 0.02 of the tolerance."""
    name = "nlpnet"
    seed = 0x41F00001
    gain = 1.75
    calls = 14
    frames_per_call = 0.5  # one call per 10 ms

    @staticmethod
    def clip_inputs(calls):
        planes = []
        win = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(350) / 350)
        for k, f0 in enumerate((437.5, 612.5, 525.0)):
            x = noise_and_tone(0xC11F0010 + k, 160 * calls + 350, 16000.0, f0)
            spectrum = np.stack([np.fft.rfft(x[160 * i:160 * i + 350] * win) for i in range(calls)])
            planes += [spectrum.real, spectrum.imag]
        spectrum = rms_normalise(np.stack(planes, axis=1))              # [calls, 6, 176]
        t = np.arange(calls).reshape(-1, 1)
        f = np.arange(176).reshape(1, -1)
        dt = (0.5 + 0.45 * np.sin(2 * np.pi * (t / 9.0 + f / 61.0))).astype(np.float32)
        return np.concatenate([spectrum, dt[:, None, :]], axis=1).reshape(calls, -1).astype(np.float32)

    @staticmethod
    def input_sequence(inputs):
        x = inputs.reshape(inputs.shape[0], 7, 176).transpose(0, 2, 1)
        return torch.from_numpy(np.ascontiguousarray(x))

    @staticmethod
    def outputs(dump, seq, calls):
        return seq[OUTPUT].permute(0, 2, 1).reshape(calls, -1).numpy()

    @staticmethod
    def construction_report(outputs):
        g = outputs.reshape(-1, 2, 176).astype(np.float64)
        return "nlpnet: construction: max |gain - (1, 0)| %.3g" % float(
            max(np.abs(g[:, 0] - 1).max(), np.abs(g[:, 1]).max()))


Vad24m = Vad("vad24m", 0x7AD24001, 320, 5, calls=48, gain=2.5)
Vad2m = Vad("vad2m", 0x7AD02001, 128, 1, calls=120, gain=2.0)
DtdNet = Dtd()

class ParityZoo1d(ParityZoo):
    name = "parity_zoo1d"
    seed = 0x200A0002
    calls = 32


NETWORKS = {n.name: n for n in (Se200, Se1300, Se100, Se50hf, Se200Tmr, Se1300Tmr, Vad24m, Vad2m, DtdNet, Nlp,
                                 TxbweNet2, BweclsTx, BweclsRender, Bwe200clsMask, ParclsMask,
                                 Musicnet, ParityZoo, ParityZoo1d)}


def load_dump(dumps, name):
    path = os.path.join(dumps, name + ".json")
    with open(path) as f:
        return json.load(f)


def run_network(spectrum, dump, table, inputs, trace=None):
    mirror = mirror_of(dump, table)
    with torch.no_grad():
        seq = mirror(spectrum.input_sequence(inputs), trace)
    return spectrum.outputs(dump, seq, inputs.shape[0])


def write_fixture(path, spectrum, inputs, outputs):
    header = "nnparity 1 net=%s seed=%u gain=%.9g calls=%d in=%d out=%d\n" % (
        spectrum.name, spectrum.seed, spectrum.gain, inputs.shape[0], inputs.shape[1], outputs.shape[1])
    with open(path, "wb") as f:
        f.write(header.encode("ascii"))
        f.write(np.ascontiguousarray(inputs, dtype="<f4").tobytes())
        f.write(np.ascontiguousarray(outputs, dtype="<f4").tobytes())


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("command", choices=["fixtures", "check", "construction"])
    ap.add_argument("nets", nargs="*")
    ap.add_argument("--dumps", default=os.path.join(ROOT, "build", "nnmirror"),
                    help="folder of nn_table_dump's JSON files")
    ap.add_argument("--out", default=os.path.join(ROOT, "tests", "speechsdk", "models", "fixtures"))
    args = ap.parse_args()
    torch.set_num_threads(1)
    for name in args.nets or list(NETWORKS):
        spectrum = NETWORKS[name]
        dump = load_dump(args.dumps, name)
        inputs = spectrum.clip_inputs(spectrum.calls)
        if args.command == "construction":
            table = np.fromfile(os.path.join(args.dumps, name + ".construction.f32"), dtype="<f4")
            outputs = run_network(spectrum, dump, table, inputs)
            if isinstance(spectrum, Tmr):
                print(spectrum.construction_report(outputs, inputs))
                continue
            print(spectrum.construction_report(outputs) if hasattr(spectrum, "construction_report") else
                  "%s: output rms %.6g under the construction" % (name, float(np.sqrt(np.mean(outputs ** 2)))))
            continue
        table = parity_table(dump, spectrum.seed, spectrum.gain)
        trace = [] if args.command == "check" else None
        outputs = run_network(spectrum, dump, table, inputs, trace)
        rms = float(np.sqrt(np.mean(outputs.astype(np.float64) ** 2)))
        if trace is not None:
            for i, k, y in trace:
                v = y.detach().double()
                print("%-9s %3d %-26s %-14s rms %.4g  nonzero %.2f" % (
                    name, i + 1, k, tuple(y.shape), float(v.pow(2).mean().sqrt()), float((v != 0).double().mean())))
        print("%s: %d calls, output rms %.6g" % (name, inputs.shape[0], rms))
        if args.command == "fixtures":
            os.makedirs(args.out, exist_ok=True)
            path = os.path.join(args.out, name + ".parity")
            write_fixture(path, spectrum, inputs, outputs)
            print("wrote %s (%d bytes)" % (path, os.path.getsize(path)))


if __name__ == "__main__":
    sys.exit(main())
