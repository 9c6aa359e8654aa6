#!/usr/bin/python3
"""Trains the residual-echo network (nlpnet) of the in-house canceller's
joint NLP version 3 on echo scenes run through the canceller.

A scene (16 kHz sources, 8 s): double talk (the near end's utterances with
pauses of 1 to 4 s, the far end's of another speaker kind with pauses of 0.3
to 2 s), far end alone or near end alone; the far end at -30 to -18 dBFS
through a synthetic echo path (bulk delay 10 to 120 ms, a room tail of RT60
0.1 to 0.6 s, echo return loss -6 to 12 dB), the near end at -32 to -18 dBFS
through a room, microphone noise at -70 to -50 dBFS. Upsampled to 48 kHz and
run through sdk_train_nlp_dump (the canceller on joint NLP version 3), which
writes per frame what the network gets (error, echo estimate and microphone
spectra of bins 0..175, the double-talk probability p), the render-activity
flag and the near talker's spectrum N through the microphone's analysis.
The network's inputs do not depend on its weights (nothing after the linear
filter feeds back), so one dump per scene serves the whole run.

Per batch the network runs through nnmirror's NlpMirror over the frames it
is called on, and `apply_v3` (a differentiable copy of the version-3 frame
routine: the mask's magnitude limited to 3 and its phase, the high floor
from bins 100..119, the far-activity hold, gain (gm p - 1) s + 1 on bins
0..159 with the rotation, the flat gain above; bins 160..175 stand for the
flat band) turns the mask into the output spectrum O = gain E. Loss: the
distance of 0.3-compressed magnitudes and compressed complex values of O to
N (near-talker preservation in double talk; in single talk N is about 0, so
it asks for the echo to go), far-only frames weighted up.

    train_nlp.py scenes [--train-scenes N] [--eval-scenes M]
    train_nlp.py train --minutes 40 [--resume]
    train_nlp.py export [--table OUT.qxnw]
    train_nlp.py eval [--table FILE.qxnw]
    train_nlp.py check --table FILE.qxnw
    train_nlp.py fixture --table FILE.qxnw
    train_nlp.py oracle [--table FILE.qxnw] [--eval-set eval2]
"""
import argparse
import hashlib
import json
import math
import os
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import torch
from scipy.signal import resample_poly

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tools", "nnmirror"))
sys.path.insert(0, HERE)

import nnmirror  # noqa: E402
import export  # noqa: E402
import gen_data  # noqa: E402
from train_dtd import talker, echo_path, KINDS  # noqa: E402

THREADS = int(os.environ.get("SDK_TRAIN_THREADS", "2"))
BINS = 176
RECORD = 4 + 8 * BINS
LATENCY = 544  # final output behind the microphone, 48 kHz samples
FRAME = 480
TOOL = os.path.join(ROOT, "build", "tools", "sdk_train", "sdk_train_nlp_dump")
DEFAULT_WORK = os.path.join(gen_data.DEFAULT_DATA, "nlp")
SCENE_KINDS = (("dt", 0.6), ("far", 0.25), ("near", 0.15))
# The further training scenes: more double talk, the near talker lower and
# the echo stronger (the held-out sets' hard scenes are a quiet near talker
# under a strong echo).
MORE_KINDS = (("dt", 0.75), ("far", 0.15), ("near", 0.10))
MIXES = {"base": (SCENE_KINDS, (-32, -18), (-6, 12)), "more": (MORE_KINDS, (-38, -20), (-10, 10))}


# ------------------------------------------------------------------ scenes
def make_sources(rng, cache, split, seconds, kind, near_db=(-32, -18), erl_db=(-6, 12)):
    """16 kHz far end, microphone, near talker at the microphone, and the
    per-sample activity of the near talker and of the far end's echo."""
    n = int(seconds * gen_data.RATE)
    kinds = [k for k in KINDS if cache[split].get(k)]
    near_kind, far_kind = rng.choice(len(kinds), size=2, replace=False)
    far, far_act = talker(rng, cache, split, kinds[far_kind], n, (0.3, 2.0))
    near, near_act = talker(rng, cache, split, kinds[near_kind], n, (1.0, 4.0))
    if kind == "far":
        near[:], near_act[:] = 0.0, False
    if kind == "near":
        far[:], far_act[:] = 0.0, False
    far = far * 10 ** (rng.uniform(-30, -18) / 20)
    h, bulk = echo_path(rng)
    erl = rng.uniform(*erl_db)
    echo = gen_data.fftconv(far, h)[:n] * 10 ** (-erl / 20)
    near_wet = gen_data.fftconv(near, gen_data.room_response(rng))[:n] * 10 ** (rng.uniform(*near_db) / 20)
    noise = rng.standard_normal(n) * 10 ** (rng.uniform(-70, -50) / 20)
    mic = echo + near_wet + noise
    peak = max(np.abs(mic).max(), np.abs(far).max())
    if peak > 0.99:
        mic, far, near_wet = mic * 0.99 / peak, far * 0.99 / peak, near_wet * 0.99 / peak
    far_at_mic = np.concatenate([np.zeros(bulk, dtype=bool), far_act])[:n]
    return far, mic, near_wet, near_act, far_at_mic


def up48(x):
    return resample_poly(x, 3, 1).astype("<f4")


def run_dump(far48, mic48, near48, version=3, table=None, features=True, portable=False):
    """The canceller's final output (48 kHz) and, with features, the
    per-frame records [frames, RECORD]."""
    with tempfile.TemporaryDirectory() as d:
        paths = [os.path.join(d, x) for x in ("far.f32", "mic.f32", "near.f32", "out.f32")]
        for x, p in zip((far48, mic48, near48), paths):
            np.asarray(x, dtype="<f4").tofile(p)
        argv = [TOOL, "run", "--version", str(version)]
        if table:
            argv += ["--table", table]
        if features:
            argv += ["--features", os.path.join(d, "feat.f32")]
        subprocess.run(argv + paths, check=True, capture_output=True)
        out = np.fromfile(paths[3], dtype="<f4")
        feat = np.fromfile(os.path.join(d, "feat.f32"), dtype="<f4").reshape(-1, RECORD) if features else None
    return out, feat


def frame_labels(act16, frames):
    """Per canceller frame: the activity over the newest 10 ms of its
    analysis (16 kHz samples 160 m .. 160 m + 159)."""
    a = np.pad(act16.astype(np.float32), (0, max(0, frames * 160 - act16.size)))[: frames * 160]
    return a.reshape(frames, 160).mean(axis=1) > 0.5


def pick_kind(rng, kinds=SCENE_KINDS):
    u, acc = rng.uniform(), 0.0
    for k, w in kinds:
        acc += w
        if u < acc:
            return k
    return kinds[-1][0]


def one_scene(job):
    seed, split, seconds, cache, keep_signals, mix = job
    kinds, near_db, erl_db = MIXES[mix]
    rng = np.random.default_rng(seed)
    kind = pick_kind(rng, kinds)
    far, mic, near, near_act, far_act = make_sources(rng, cache, split, seconds, kind, near_db, erl_db)
    far48, mic48, near48 = up48(far), up48(mic), up48(near)
    out3, feat = run_dump(far48, mic48, near48, 3)
    frames = feat.shape[0]
    res = {"kind": kind, "feat": feat, "near_act": frame_labels(near_act, frames),
           "far_act": frame_labels(far_act, frames)}
    if keep_signals:
        out2, _ = run_dump(far48, mic48, near48, 2, features=False)
        res.update(far48=far48, mic48=mic48, near48=near48, near_act16=near_act, far_act16=far_act,
                   out2=out2, out3=out3)
    return res


def build_more(args, cache):
    """The further training scenes (training speakers, the "more" mix),
    written scene by scene: the records to an .npy the trainer maps (a few
    gigabytes), kinds and labels to an .npz."""
    t0 = time.time()
    frames = int(round(args.seconds * 100))
    feat = np.lib.format.open_memmap(os.path.join(args.work, "nlp_train_more.npy"), mode="w+", dtype="<f4",
                                     shape=(args.more_scenes, frames, RECORD))
    kinds, near_act, far_act = [], np.zeros((args.more_scenes, frames), bool), np.zeros((args.more_scenes, frames), bool)
    jobs = [([args.seed, 24, i], "train", args.seconds, cache, False, "more") for i in range(args.more_scenes)]
    with ThreadPoolExecutor(THREADS) as ex:
        for i, r in enumerate(ex.map(one_scene, jobs)):
            if r["feat"].shape[0] != frames:
                raise RuntimeError("scene %d: %d frames, not %d" % (i, r["feat"].shape[0], frames))
            feat[i], near_act[i], far_act[i] = r["feat"], r["near_act"], r["far_act"]
            kinds.append(r["kind"])
    feat.flush()
    kinds = np.array(kinds)
    np.savez(os.path.join(args.work, "nlp_train_more_labels.npz"), kind=kinds, near_act=near_act, far_act=far_act)
    print("train_more: %d scenes of %.0f s in %.1f s: %s, processed frames %.3f" % (
        args.more_scenes, args.seconds, time.time() - t0, {k: int(np.sum(kinds == k)) for k, _ in MORE_KINDS},
        float(feat[:, :, 0].mean())), flush=True)


def build_scenes(args):
    cache = gen_data.load_pools(args.data)
    os.makedirs(args.work, exist_ok=True)
    if args.more_scenes:
        return build_more(args, cache)
    sets = [("eval", args.eval_scenes, 22), ("train", args.train_scenes, 21)]
    if args.report_set:
        # further held-out sets, each for one verdict on a chosen table (stream 24 is the "more" mix)
        sets = [("eval%d" % args.report_set, args.eval_scenes, {2: 23, 3: 25}[args.report_set])]
    for split, count, stream in sets:
        t0 = time.time()
        held_out = split.startswith("eval")
        jobs = [([args.seed, stream, i], "eval" if held_out else "train", args.seconds, cache, held_out, "base")
                for i in range(count)]
        with ThreadPoolExecutor(THREADS) as ex:
            res = list(ex.map(one_scene, jobs))
        out = {"kind": np.array([r["kind"] for r in res]), "feat": np.stack([r["feat"] for r in res]),
               "near_act": np.stack([r["near_act"] for r in res]), "far_act": np.stack([r["far_act"] for r in res])}
        if held_out:
            for k in ("far48", "mic48", "near48", "out2", "out3", "near_act16", "far_act16"):
                out[k] = np.stack([r[k] for r in res])
        np.savez(os.path.join(args.work, "nlp_%s.npz" % split), **out)
        kinds = {k: int(np.sum(out["kind"] == k)) for k, _ in SCENE_KINDS}
        print("%s: %d scenes of %.0f s in %.1f s: %s, processed frames %.3f" % (
            split, count, args.seconds, time.time() - t0, kinds, float(out["feat"][:, :, 0].mean())), flush=True)


# ------------------------------------------------------------ the routine
def far_hold(render_active, processed):
    """s per frame of the version-3 routine (frames it skips keep the hold)."""
    s = np.zeros(render_active.shape, dtype=np.float32)
    hold = 0
    for i in range(render_active.size):
        if not processed[i]:
            continue
        if render_active[i] != 0:
            hold, s[i] = 20, 1.0
        else:
            s[i] = 1.0 if hold >= 2 else 0.0
            hold = max(0, hold - 1)
    return s


def apply_v3(mask, p, s, E):
    """The version-3 gain rule on bins 0..175: mask, E [T, 176, 2]; p, s [T].
    Bins 0..159 get gain (gm pc - 1) s + 1 and the mask's rotation, 160..175
    the flat gain (fl - 1) s + 1 the routine gives bins 160..511."""
    re, im = mask[..., 0], mask[..., 1]
    mag = torch.sqrt(re * re + im * im + 1e-20).clamp(max=3.0)
    rr = re + 1e-8
    rn = torch.sqrt(rr * rr + im * im + 1e-20)
    cos, sin = rr / rn, im / rn
    m = mag[:, 100:120].mean(dim=1).clamp(0.0, 1.0)
    pc = p.clamp(0.0, 1.0)
    fl = m * pc * pc
    gm = torch.cat([mag[:, :130], torch.maximum(fl[:, None], mag[:, 130:160])], dim=1)
    s2 = s[:, None]
    gain = (gm * pc[:, None] - 1.0) * s2 + 1.0
    er, ei = E[:, :160, 0], E[:, :160, 1]
    c, d = gain * cos[:, :160], gain * sin[:, :160]
    low = torch.stack([c * er - d * ei, c * ei + d * er], dim=-1)
    flat = ((fl - 1.0) * s + 1.0)[:, None, None]
    return torch.cat([low, E[:, 160:] * flat], dim=1)


def net_input(feat):
    """Records [T, RECORD] -> the network's frames [T, 176, 7]."""
    x = feat[:, 4:4 + 6 * BINS].reshape(-1, 3, BINS, 2).transpose(0, 2, 1, 3).reshape(-1, BINS, 6)
    p = np.repeat(feat[:, 3:4], BINS, axis=1)[:, :, None]
    return np.concatenate([x, p], axis=2).astype(np.float32)


def spectra(feat):
    E = feat[:, 4:4 + 2 * BINS].reshape(-1, BINS, 2)
    N = feat[:, 4 + 6 * BINS:4 + 8 * BINS].reshape(-1, BINS, 2)
    return E, N


# ---------------------------------------------------------------- network
def load_dump(dumps):
    with open(os.path.join(dumps, "nlpnet.json")) as f:
        return json.load(f)


def construction(dumps, dump):
    return np.fromfile(os.path.join(dumps, "nlpnet.construction.f32"), dtype="<f4")[:dump["weight_floats"]]


def start_table(dump, table, seed):
    """He-uniform weights and zero biases below the output layer, the output
    layer's weights a hundredth of that and its bias the construction's
    (1, 0), the gates' kernels small: the mask starts near the transparent
    one (the construction's zero layers would pass no gradient)."""
    g = np.random.default_rng([seed, 3])
    t = np.array(table, dtype=np.float32)
    for L in dump["layers"]:
        n = L["Cout"] * 3 * L["Cin"]
        lim = math.sqrt(6.0 / (3 * L["Cin"]))
        scale = 0.01 if L["name"] == "out" else (0.1 if L["name"].startswith("G") else 1.0)
        t[L["w"]:L["w"] + n] = g.uniform(-lim, lim, n) * scale
    return t


def table_of(mirror, dump):
    t = np.zeros(dump["weight_floats"], dtype=np.float32)
    for L in dump["layers"]:
        w = mirror.W[L["name"]].detach().numpy().reshape(-1)
        t[L["w"]:L["w"] + w.size] = w
        if L["b"] >= 0:
            b = mirror.B[L["name"]].detach().numpy().reshape(-1)
            t[L["b"]:L["b"] + b.size] = b
    return t


def trainable(mirror):
    for p in list(mirror.W.values()) + list(mirror.B.values()):
        p.requires_grad_(True)
    return mirror


def nlp_layer_text(dump):
    lines = ["nlp %s %d" % (dump["name"], dump["weight_floats"])]
    for L in dump["layers"]:
        lines.append("L %s %d %d %d %d" % (L["name"], L["Cin"], L["Cout"], L["w"], L["b"]))
    return "\n".join(lines) + "\n"


def write_table(path, dump, table):
    import struct
    table = np.asarray(table, dtype="<f4")
    assert table.size == dump["weight_floats"]
    h = struct.pack("<4sIIIQQ", export.MAGIC, export.FORMAT_VERSION, table.size, export.HEADER_BYTES,
                    export.fnv1a64(nlp_layer_text(dump).encode("ascii")), 0)
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(h + table.tobytes())
    os.replace(tmp, path)


def read_table(path, dump):
    import struct
    with open(path, "rb") as f:
        data = f.read()
    magic, version, floats, hbytes, h, _ = struct.unpack("<4sIIIQQ", data[:export.HEADER_BYTES])
    if magic != export.MAGIC or floats != dump["weight_floats"] or \
            h != export.fnv1a64(nlp_layer_text(dump).encode("ascii")):
        raise ValueError("%s: not a table of %s" % (path, dump["name"]))
    return np.frombuffer(data[export.HEADER_BYTES:], dtype="<f4").copy()


# ------------------------------------------------------------------- loss
def scene_batch(feat, near_act, far_act, gain, skip):
    """One scene's processed frames: network input, E, N, p, s, the frame
    weights (0 in the first `skip` frames and the first 33 calls) and the
    double-talk and far-only frames among them."""
    proc = feat[:, 0] > 0.5
    s = far_hold(feat[:, 1], proc)
    # The first frames only warm the network up for the weighted ones: half
    # a second of them is enough (it looks 32 frames back).
    proc[:max(0, skip - 50)] = False
    s = s[proc]
    f = feat[proc].copy()
    f[:, 4:] *= gain
    x = net_input(f)
    E, N = spectra(f)
    idx = np.nonzero(proc)[0]
    w = np.ones(idx.size, dtype=np.float32)
    w[:33] = 0.0
    w[idx < skip] = 0.0  # the canceller still converges
    na, fa = near_act[idx], far_act[idx]
    M = f[:, 4 + 4 * BINS:4 + 6 * BINS].reshape(-1, BINS, 2)
    return x, E, N, f[:, 3].copy(), s, w, (fa & na & (w > 0)), (fa & ~na & (w > 0)), M


def compressed_loss(O, N, w, c=0.3, wsum=None):
    """Distance of 0.3-compressed magnitudes and compressed complex values,
    weighted by w over the frames and divided by wsum (default w's sum)."""
    def comp(z):
        mag = torch.sqrt(z[..., 0] ** 2 + z[..., 1] ** 2 + 1e-12)
        return mag, z * (mag ** (c - 1))[..., None]
    mo, co = comp(O)
    mn, cn = comp(N)
    d = (mo ** c - mn ** c) ** 2 + 0.3 * ((co - cn) ** 2).sum(-1)
    return (d.mean(dim=1) * w).sum() / ((w.sum() if wsum is None else wsum) + 1e-9)


def scene_terms(O, N, M, dt, far, floor_db):
    """Per scene: 1 - the spectral correlation of O with N over its double
    talk frames (the figure's stand-in), and the echo left on its far-only
    frames in dB over 50 (floored at -floor_db)."""
    corr = echo = None
    if dt.sum() > 20:
        o, n = O[dt], N[dt]
        num = (o * n).sum()
        corr = 1.0 - num / torch.sqrt((o * o).sum() * (n * n).sum() + 1e-20)
    if far.sum() > 20:
        eo, em = (O[far] ** 2).sum(), (M[far] ** 2).sum()
        echo = 10.0 * torch.log10((eo + 10 ** (-floor_db / 10) * em) / (em + 1e-20)) / 50.0
    return corr, echo


def batch_loss(mirror, parts, weights, floor_db):
    """The batch's loss, its gradient accumulated scene by scene: each scene
    runs through the network from a zero state, which changes no weighted
    frame (the first 33 of a scene weigh nothing and the network looks 32
    back), and only one scene's graph is held at a time (a batch's whole
    graph takes gigabytes)."""
    wsum = float(sum(q[5].sum() for q in parts))
    n_corr = sum(1 for q in parts if q[6].sum() > 20)
    n_echo = sum(1 for q in parts if q[7].sum() > 20)
    total = {"spectrum": 0.0, "1-corr": 0.0, "echo dB": 0.0}
    for q in parts:
        if q[0].shape[0] <= 33:
            continue  # no weighted frame (a scene the network hardly ran on)
        x, E, N, p, s, w = (torch.from_numpy(q[j]) for j in range(6))
        O = apply_v3(mirror(x)[nnmirror.OUTPUT], p, s, E)
        spectrum = compressed_loss(O, N, w, wsum=wsum)
        loss = spectrum
        total["spectrum"] += float(spectrum)
        c, e = scene_terms(O, N, torch.from_numpy(q[8]), torch.from_numpy(q[6]), torch.from_numpy(q[7]), floor_db)
        if c is not None:
            loss = loss + weights[0] * c / n_corr
            total["1-corr"] += float(c) / n_corr
        if e is not None:
            loss = loss + weights[1] * e / n_echo
            total["echo dB"] += 50 * float(e) / n_echo
        loss.backward()
    loss = total["spectrum"] + weights[0] * total["1-corr"] + weights[1] * total["echo dB"] / 50
    terms = {k: v for k, v in total.items() if k == "spectrum" or (n_corr if k == "1-corr" else n_echo)}
    return loss, terms


# ------------------------------------------------------------------ train
def save_ckpt(path, mirror, opt, step, seen_s, wall_s, seed):
    tmp = path + ".tmp"
    torch.save({"W": {k: v.detach().clone() for k, v in mirror.W.items()},
                "B": {k: v.detach().clone() for k, v in mirror.B.items()},
                "opt": opt.state_dict(), "step": step, "seen_s": seen_s, "wall_s": wall_s, "seed": seed}, tmp)
    os.replace(tmp, path)


def train(args):
    torch.set_num_threads(THREADS)
    torch.manual_seed(args.seed)
    dump = load_dump(args.dumps)
    data = np.load(os.path.join(args.work, "nlp_train.npz"))
    F, NA, FA = [data["feat"]], [data["near_act"]], [data["far_act"]]
    if args.more:
        F.append(np.load(os.path.join(args.work, "nlp_train_more.npy"), mmap_mode="r"))
        more = np.load(os.path.join(args.work, "nlp_train_more_labels.npz"))
        NA.append(more["near_act"])
        FA.append(more["far_act"])
    # (set, scene) of every training scene, drawn alike
    where = [(j, i) for j in range(len(F)) for i in range(F[j].shape[0])]
    print("training scenes: %s" % " + ".join(str(f.shape[0]) for f in F))
    ckpt_path = os.path.join(args.work, "nlpnet.ckpt")
    mirror = trainable(nnmirror.NlpMirror(dump, start_table(dump, construction(args.dumps, dump), args.seed)))
    params = list(mirror.W.values()) + list(mirror.B.values())
    opt = torch.optim.Adam(params, lr=args.lr)
    step, seen_s, wall_used = 0, 0.0, 0.0
    if args.resume and os.path.exists(ckpt_path):
        ck = torch.load(ckpt_path)
        with torch.no_grad():
            for k, v in ck["W"].items():
                mirror.W[k].copy_(v)
            for k, v in ck["B"].items():
                mirror.B[k].copy_(v)
        opt.load_state_dict(ck["opt"])
        step, seen_s, wall_used = ck["step"], ck["seen_s"], ck["wall_s"]
        print("resumed at step %d (seed %d)" % (step, ck.get("seed", args.seed)))
    rng = np.random.default_rng([args.seed, 7, step])
    budget = args.minutes * 60
    t0 = last_save = time.time()
    skip = int(args.skip * 100)
    while time.time() - t0 < budget:
        idx = rng.integers(len(where), size=args.batch)
        parts = [scene_batch(np.asarray(F[j][i]), NA[j][i], FA[j][i], 10 ** (rng.uniform(-10, 10) / 20), skip)
                 for j, i in (where[k] for k in idx)]
        for group in opt.param_groups:
            group["lr"] = args.lr * (0.2 if time.time() - t0 > 0.75 * budget else 1.0)
        opt.zero_grad()
        loss, terms = batch_loss(mirror, parts, (args.corr_weight, args.echo_weight), args.echo_floor)
        torch.nn.utils.clip_grad_norm_(params, 3.0)
        opt.step()
        step += 1
        seen_s += sum(q[0].shape[0] for q in parts) / 100.0
        if step % 10 == 0:
            print("step %d loss %.5f (%s)  %.2f h seen, %.1f min" % (
                step, float(loss), ", ".join("%s %.4f" % kv for kv in terms.items()), seen_s / 3600,
                (time.time() - t0) / 60), flush=True)
        if time.time() - last_save > 120:
            save_ckpt(ckpt_path, mirror, opt, step, seen_s, wall_used + time.time() - t0, args.seed)
            last_save = time.time()
    save_ckpt(ckpt_path, mirror, opt, step, seen_s, wall_used + time.time() - t0, args.seed)
    print("done: step %d, %.2f h of audio seen, %.1f min of training wall time" % (
        step, seen_s / 3600, (wall_used + time.time() - t0) / 60))
    out = os.path.join(args.work, "nlpnet.qxnw")
    write_table(out, dump, table_of(mirror, dump))
    print("wrote", out)


def export_ckpt(args):
    """The checkpoint's table (a run may go on meanwhile)."""
    dump = load_dump(args.dumps)
    mirror = nnmirror.NlpMirror(dump, construction(args.dumps, dump))
    ck = torch.load(args.ckpt or os.path.join(args.work, "nlpnet.ckpt"))
    with torch.no_grad():
        for k, v in ck["W"].items():
            mirror.W[k].copy_(v)
        for k, v in ck["B"].items():
            mirror.B[k].copy_(v)
    out = args.table or os.path.join(args.work, "nlpnet_step%d.qxnw" % ck["step"])
    write_table(out, dump, table_of(mirror, dump))
    print("step %d (seed %d) -> %s" % (ck["step"], ck["seed"], out))


# ------------------------------------------------------------------- eval
def scene_figures(mic, near, out, near_act, far_act, kind, skip_s=3.0):
    """(echo removed in dB over far-only samples, correlation with the near
    talker over double-talk samples), 48 kHz signals, output LATENCY late."""
    n = min(mic.size, out.size - LATENCY)
    o = out[LATENCY:LATENCY + n].astype(np.float64)
    na = np.repeat(near_act, 3)[:n]
    fa = np.repeat(far_act, 3)[:n]
    t = np.arange(n) >= int(skip_s * 48000)
    erle = corr = None
    if kind == "far":
        sel = t & fa
        if sel.any():
            erle = 10 * math.log10(np.sum(mic[:n][sel].astype(np.float64) ** 2) / (np.sum(o[sel] ** 2) + 1e-20))
    if kind == "dt":
        sel = t & fa & na
        if sel.sum() > 4800:
            a, b = o[sel], near[:n][sel].astype(np.float64)
            corr = float(np.sum(a * b) / math.sqrt(np.sum(a * a) * np.sum(b * b) + 1e-30))
    return erle, corr


CAP_DB = 60.0  # a scene's echo removed counts up to this (a muted scene would outweigh the rest)


def summarise(name, figs):
    e = np.array([f[0] for f in figs if f[0] is not None])
    c = np.array([f[1] for f in figs if f[1] is not None])
    print("%-14s echo removed in single talk %.2f dB (mean of %d scenes, each capped at %.0f dB; median %.2f, "
          "min %.2f), near-talker correlation in double talk %.4f (mean of %d scenes, min %.3f)" % (
              name, np.mean(np.minimum(e, CAP_DB)), e.size, CAP_DB, np.median(e), e.min(), c.mean(), c.size, c.min()))
    return float(np.mean(np.minimum(e, CAP_DB))), float(c.mean())


def evaluate(args):
    data = np.load(os.path.join(args.work, "nlp_%s.npz" % args.eval_set))
    K = data["kind"]
    print("evaluation (%s): %d echo scenes of held-out speakers (%s), first 3 s of each left out" % (
        args.eval_set, K.size, {k: int(np.sum(K == k)) for k, _ in SCENE_KINDS}))
    res = {}
    for name, outs in (("v2", data["out2"]), ("v3 default", data["out3"])):
        res[name] = summarise(name, [scene_figures(data["mic48"][i], data["near48"][i], outs[i],
                                                   data["near_act16"][i], data["far_act16"][i], K[i])
                                     for i in range(K.size)])
    if args.table:
        def one(i):
            out, _ = run_dump(data["far48"][i], data["mic48"][i], data["near48"][i], 3, args.table, features=False)
            return scene_figures(data["mic48"][i], data["near48"][i], out, data["near_act16"][i],
                                 data["far_act16"][i], K[i])
        with ThreadPoolExecutor(THREADS) as ex:
            figs = list(ex.map(one, range(K.size)))
        res["v3 table"] = summarise("v3 table", figs)
        d = res["v3 table"][0] - res["v2"][0]
        # The rule: 3 dB more echo removed than version 2 and the correlation
        # kept at or above both tables it replaces (version 2, version 3 on
        # the construction); beside it the earlier absolute 0.9.
        keep = max(res["v2"][1], res["v3 default"][1])
        ok = d >= 3.0 and res["v3 table"][1] >= keep
        print("v3 table against v2: %+.2f dB of echo removed, correlation %.4f (to keep: %.4f): %s; "
              "with the absolute 0.9: %s" % (d, res["v3 table"][1], keep, "rule met" if ok else "rule missed",
                                            "met" if d >= 3.0 and res["v3 table"][1] >= 0.9 else "missed"))
    return res


# ------------------------------------------------------------------ check
def check(args):
    """The differentiable copy against the C++ routine (network and gain
    rule, both forms) on the frames of one evaluation scene."""
    torch.set_num_threads(THREADS)
    dump = load_dump(args.dumps)
    table = read_table(args.table, dump) if args.table else construction(args.dumps, dump)
    data = np.load(os.path.join(args.work, "nlp_eval.npz"))
    i = int(np.nonzero(data["kind"] == "dt")[0][0])
    feat = data["feat"][i]
    proc = feat[:, 0] > 0.5
    f = feat[proc][: args.check_frames]
    T = f.shape[0]
    rng = np.random.default_rng(5)
    # The full 512-bin error: the dumped 176 bins, the rest seeded values of the same level.
    E512 = np.zeros((T, 512, 2), dtype=np.float32)
    E512[:, :BINS] = f[:, 4:4 + 2 * BINS].reshape(T, BINS, 2)
    E512[:, BINS:] = rng.standard_normal((T, 512 - BINS, 2)) * float(np.std(E512[:, 120:BINS]))
    ra = f[:, 1].copy()
    conf = np.ones(T, dtype=np.float32)
    rec = np.concatenate([f[:, 3:4], ra[:, None], conf[:, None], E512.reshape(T, -1),
                          f[:, 4 + 2 * BINS:4 + 6 * BINS]], axis=1).astype("<f4")
    mirror = nnmirror.NlpMirror(dump, table)
    x = torch.from_numpy(net_input(f))
    with torch.no_grad():
        mask = mirror(x)[nnmirror.OUTPUT]
        mask[:32] = 1.0  # the model's warm-up answer
        s = torch.from_numpy(far_hold(ra, np.ones(T, dtype=bool)))
        low = apply_v3(mask, torch.from_numpy(f[:, 3].copy()), s, torch.from_numpy(E512[:, :BINS]))
        m = torch.sqrt((mask[:, 100:120] ** 2).sum(-1)).clamp(max=3).mean(1).clamp(0, 1)
        pc = torch.from_numpy(f[:, 3].copy()).clamp(0, 1)
        flat = ((m * pc * pc - 1) * s + 1).numpy()
    want = np.concatenate([low.numpy()[:, :160], E512[:, 160:] * flat[:, None, None]], axis=1)
    with tempfile.TemporaryDirectory() as d:
        tpath = os.path.join(d, "t.qxnw")
        write_table(tpath, dump, table)
        worst = {}
        for form in ("avx2", "portable"):
            np.asarray(rec).tofile(os.path.join(d, "in.f32"))
            argv = [TOOL, "apply", "--table", tpath] + (["--portable"] if form == "portable" else []) + \
                [os.path.join(d, "in.f32"), os.path.join(d, "out.f32")]
            subprocess.run(argv, check=True)
            got = np.fromfile(os.path.join(d, "out.f32"), dtype="<f4").reshape(T, 512, 2)
            err = np.abs(got - want)
            rms = float(np.sqrt(np.mean(want.astype(np.float64) ** 2)))
            worst[form] = (float(err.max()), float(np.sqrt(np.mean(err.astype(np.float64) ** 2))) / rms)
            print("%s: %d frames, max |C++ - copy| %.3g (output RMS %.3g), RMS error %.3g of the output RMS" % (
                form, T, worst[form][0], rms, worst[form][1]))
    return worst


def fixture_frames(data, frames):
    """A held-out double-talk scene's window of processed frames (after the
    first 3 s) with the most balanced mix of double talk and far end alone."""
    best = None
    for i in np.nonzero(data["kind"] == "dt")[0]:
        feat = data["feat"][i]
        proc = np.nonzero(feat[:, 0] > 0.5)[0]
        proc = proc[proc >= 300]
        for at in range(0, proc.size - frames, 20):
            idx = proc[at:at + frames]
            if idx[-1] - idx[0] != frames - 1:
                continue
            na, fa = data["near_act"][i][idx][32:], data["far_act"][i][idx][32:]
            score = min(float(np.mean(na & fa)), float(np.mean(fa & ~na)))
            if best is None or score > best[0]:
                best = (score, i, idx)
    return best[1], best[2]


def routine_figures(O, N, M, dt, far):
    """Spectral correlation of O with N over double-talk frames, echo removed
    (dB, microphone over output) over far-only frames; bins 0..175."""
    o, n = O[dt].astype(np.float64), N[dt].astype(np.float64)
    corr = float(np.sum(o * n) / math.sqrt(np.sum(o * o) * np.sum(n * n)))
    echo = 10 * math.log10(np.sum(M[far].astype(np.float64) ** 2) / (np.sum(O[far].astype(np.float64) ** 2) + 1e-30))
    return corr, echo


def oracle(args):
    """Spectral correlation with N over each double-talk scene's double-talk
    frames from the 3rd second (mean over scenes) through the version-3
    routine: the transparent mask (the construction), the given table, and
    the oracle mask N / E limited to 3, the ceiling the routine allows (it
    still multiplies by p and holds the far activity)."""
    torch.set_num_threads(THREADS)
    dump = load_dump(args.dumps)
    data = np.load(os.path.join(args.work, "nlp_%s.npz" % args.eval_set))
    mirror = nnmirror.NlpMirror(dump, read_table(args.table, dump)) if args.table else None
    figs = {"construction": [], "oracle": []}
    if mirror is not None:
        figs["table"] = []
    for i in np.nonzero(data["kind"] == "dt")[0]:
        feat = data["feat"][i]
        proc = feat[:, 0] > 0.5
        idx = np.nonzero(proc)[0]
        f = feat[proc]
        s = far_hold(feat[:, 1], proc)[proc]
        E, N = spectra(f)
        dt = data["near_act"][i][idx] & data["far_act"][i][idx] & (idx >= 300)
        if dt.sum() <= 20:
            continue
        p, st, Et = torch.from_numpy(f[:, 3].copy()), torch.from_numpy(s), torch.from_numpy(E)
        e2 = E[..., 0] ** 2 + E[..., 1] ** 2 + 1e-20
        ora = np.stack([(N[..., 0] * E[..., 0] + N[..., 1] * E[..., 1]) / e2,
                        (N[..., 1] * E[..., 0] - N[..., 0] * E[..., 1]) / e2], axis=-1).astype(np.float32)
        masks = {"construction": torch.ones(E.shape) * torch.tensor([1.0, 0.0]), "oracle": torch.from_numpy(ora)}
        if mirror is not None:
            with torch.no_grad():
                m = mirror(torch.from_numpy(net_input(f)))[nnmirror.OUTPUT].clone()
            m[:32] = 1.0  # the model's warm-up answer
            masks["table"] = m
        for name, m in masks.items():
            with torch.no_grad():
                O = apply_v3(m, p, st, Et).numpy().astype(np.float64)
            o, n = O[dt], N[dt].astype(np.float64)
            figs[name].append(float(np.sum(o * n) / math.sqrt(np.sum(o * o) * np.sum(n * n) + 1e-30)))
    print("%s: spectral correlation with the near talker in double talk through the version-3 routine "
          "(mean over %d scenes, from the 3rd second)" % (args.eval_set, len(figs["oracle"])))
    for name, v in figs.items():
        print("  %-12s %.4f (min %.3f)" % (name, float(np.mean(v)), float(np.min(v))))
    return {k: float(np.mean(v)) for k, v in figs.items()}


def write_fixture(args):
    """The trained table's fixture: a held-out double-talk scene's frames
    (p, render activity, label, E, Y, M, N of bins 0..175) with the
    mirror's mask per frame from a fresh state, and the CI floors: the
    spectral correlation with N over its double-talk frames and the echo
    removed over its far-only frames through the version-3 routine, less a
    margin (frames 33 on: the model's warm-up answers 1.0 before)."""
    torch.set_num_threads(THREADS)
    dump = load_dump(args.dumps)
    table = read_table(args.table, dump)
    data = np.load(os.path.join(args.work, "nlp_eval.npz"))
    T = args.fixture_frames
    i, idx = fixture_frames(data, T)
    f = data["feat"][i][idx]
    na, fa = data["near_act"][i][idx], data["far_act"][i][idx]
    label = np.where(na & fa, 1, np.where(fa & ~na, 2, 0)).astype(np.float32)
    mirror = nnmirror.NlpMirror(dump, table)
    with torch.no_grad():
        mask = mirror(torch.from_numpy(net_input(f)))[nnmirror.OUTPUT]
        s = far_hold(f[:, 1], np.ones(T, dtype=bool))
        cmask = mask.clone()
        cmask[:32] = 1.0
        E, N = spectra(f)
        O = apply_v3(cmask, torch.from_numpy(f[:, 3].copy()), torch.from_numpy(s), torch.from_numpy(E)).numpy()
    M = f[:, 4 + 4 * BINS:4 + 6 * BINS].reshape(-1, BINS, 2)
    after = np.arange(T) >= 33
    corr, echo = routine_figures(O, N, M, (label == 1) & after, (label == 2) & after)
    with torch.no_grad():
        Oc = apply_v3(torch.ones(T, BINS, 2) * torch.tensor([1.0, 0.0]), torch.from_numpy(f[:, 3].copy()),
                      torch.from_numpy(s), torch.from_numpy(E)).numpy()
    corr_c, echo_c = routine_figures(Oc, N, M, (label == 1) & after, (label == 2) & after)
    floor_corr = math.floor((corr - 0.02) * 100) / 100
    floor_echo = math.floor(echo - 3.0)
    rec = np.concatenate([f[:, 3:4], f[:, 1:2], label[:, None], f[:, 4:4 + 6 * BINS], f[:, 4 + 6 * BINS:],
                          mask.numpy().reshape(T, -1)], axis=1).astype("<f4")
    path = os.path.join(ROOT, "tests", "speechsdk", "models", "fixtures", "nlpnet_trained.scene")
    with open(path, "wb") as fh:
        fh.write(("nlpscene 1 net=nlpnet frames=%d floats=%d floor_corr=%.2f floor_echo_db=%.0f\n" % (
            T, rec.shape[1], floor_corr, floor_echo)).encode("ascii"))
        fh.write(rec.tobytes())
    print("wrote %s: scene %d, %d frames (double talk %d, far end alone %d after frame 33); through the routine: "
          "correlation %.4f (the transparent mask %.4f), echo removed %.2f dB (%.2f); floors %.2f, %.0f dB" % (
              path, i, T, int(np.sum((label == 1) & after)), int(np.sum((label == 2) & after)), corr, corr_c, echo,
              echo_c, floor_corr, floor_echo))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("command", choices=["scenes", "train", "export", "eval", "check", "fixture", "oracle"])
    ap.add_argument("--data", default=gen_data.DEFAULT_DATA)
    ap.add_argument("--dumps", default=os.path.join(ROOT, "build", "nnmirror"))
    ap.add_argument("--work", default=DEFAULT_WORK)
    ap.add_argument("--seed", type=int, default=20261230)
    ap.add_argument("--minutes", type=float, default=40)
    ap.add_argument("--train-scenes", type=int, default=300)
    ap.add_argument("--eval-scenes", type=int, default=40)
    ap.add_argument("--seconds", type=float, default=8.0)
    ap.add_argument("--skip", type=float, default=2.0)
    ap.add_argument("--batch", type=int, default=6)
    ap.add_argument("--lr", type=float, default=1e-3)
    ap.add_argument("--corr-weight", type=float, default=2.0)
    ap.add_argument("--echo-weight", type=float, default=1.5)
    ap.add_argument("--echo-floor", type=float, default=70.0, help="dB, where the echo term stops")
    ap.add_argument("--resume", action="store_true")
    ap.add_argument("--report-set", type=int, nargs="?", const=2, choices=[2, 3],
                    help="scenes: only the second (default) or third evaluation set")
    ap.add_argument("--more-scenes", type=int, default=0,
                    help="scenes: only this many further training scenes (the \"more\" mix)")
    ap.add_argument("--more", action="store_true", help="train: also on the further training scenes")
    ap.add_argument("--eval-set", default="eval", help="eval: eval (choosing a table), eval2 or eval3 (its figures)")
    ap.add_argument("--table")
    ap.add_argument("--ckpt", help="export: a step copy of the checkpoint (default the run's own)")
    ap.add_argument("--check-frames", type=int, default=120)
    ap.add_argument("--fixture-frames", type=int, default=160)
    args = ap.parse_args()
    return {"scenes": build_scenes, "train": train, "export": export_ckpt, "eval": evaluate,
            "check": check, "fixture": write_fixture, "oracle": oracle}[args.command](args)


if __name__ == "__main__":
    sys.exit(main())
