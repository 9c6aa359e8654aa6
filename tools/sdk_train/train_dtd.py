#!/usr/bin/python3
"""Trains the double-talk network (dtdnet) on echo scenes run through the
in-house canceller.

A scene (16 kHz sources, 8 s): the near end speaks utterances of the held-in
(or held-out) pool with pauses, the far end utterances of another speaker
kind (recorded, espeak-ng or Festival: never the near end's) with pauses; the
far end reaches the microphone through a synthetic echo path (bulk delay 10
to 120 ms, a decaying tail of RT60 0.1 to 0.6 s, echo return loss -6 to
12 dB), the near end through a room, plus microphone noise at -70 to
-50 dBFS. Both are upsampled to 48 kHz and run through sdk_train_dtd_dump
(the canceller on joint NLP version 2), which writes the three signals as
the network's input stage gives them. Label of each 4 ms output: both
talkers active (near end's utterance envelope and the far end's envelope at
the echo's delay) over most of its samples, moved by the input stage's
latency.

    train_dtd.py scenes [--train-scenes N] [--eval-scenes M]
    train_dtd.py train --minutes 12 [--resume]
    train_dtd.py eval [--table FILE.qxnw]
    train_dtd.py fixture --table FILE.qxnw
"""
import argparse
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
from train_vad import TrainableC1, roc_auc_eer, save, load_dump  # noqa: E402

THREADS = int(os.environ.get("SDK_TRAIN_THREADS", "4"))
HOP, OUTPUTS, STEP = 320, 5, 64
KINDS = ("recorded", "espeak", "festival")
TOOL = os.path.join(ROOT, "build", "tools", "sdk_train", "sdk_train_dtd_dump")


def talker(rng, cache, split, kind, n, pause):
    pool = cache[split][kind]
    dry = np.zeros(n)
    active = np.zeros(n, dtype=bool)
    at = int(rng.uniform(0, pause[1]) * gen_data.RATE)
    while at < n:
        u = pool[rng.integers(len(pool))].astype(np.float64)
        u = u / (np.sqrt(np.mean(u ** 2)) + 1e-9) * 10 ** (rng.uniform(-4, 4) / 20)
        m = min(n - at, u.size)
        dry[at:at + m] += u[:m]
        active[at:at + m] |= gen_data.envelope_active(u)[:m]
        at += u.size + int(rng.uniform(*pause) * gen_data.RATE)
    return dry, active


def echo_path(rng):
    h = gen_data.room_response(rng)
    bulk = int(rng.uniform(0.01, 0.12) * gen_data.RATE)
    return np.concatenate([np.zeros(bulk), h]), bulk


def make_sources(rng, cache, split, seconds):
    """(far, mic) at 16 kHz and the per-sample double-talk label."""
    n = int(seconds * gen_data.RATE)
    kinds = [k for k in KINDS if cache[split].get(k)]
    near_kind, far_kind = rng.choice(len(kinds), size=2, replace=False)
    far, far_act = talker(rng, cache, split, kinds[far_kind], n, (0.3, 2.0))
    near, near_act = talker(rng, cache, split, kinds[near_kind], n, (1.0, 4.0))
    if rng.uniform() < 0.15:
        near[:], near_act[:] = 0.0, False  # far end alone
    far = far * 10 ** (rng.uniform(-30, -18) / 20)
    h, bulk = echo_path(rng)
    erl = rng.uniform(-6, 12)
    echo = gen_data.fftconv(far, h)[:n] * 10 ** (-erl / 20)
    near_wet = gen_data.fftconv(near, gen_data.room_response(rng))[:n] * 10 ** (rng.uniform(-32, -18) / 20)
    noise = rng.standard_normal(n) * 10 ** (rng.uniform(-70, -50) / 20)
    mic = echo + near_wet + noise
    peak = max(np.abs(mic).max(), np.abs(far).max())
    if peak > 0.99:
        mic, far = mic * 0.99 / peak, far * 0.99 / peak
    far_at_mic = np.concatenate([np.zeros(bulk, dtype=bool), far_act])[:n]
    return far, mic, near_act & far_at_mic, near_act


def run_dump(far16, mic16):
    """The canceller's three signals as the network's input stage gives them:
    [samples, 3] at 16 kHz, and the stage's latency in samples."""
    with tempfile.TemporaryDirectory() as d:
        paths = [os.path.join(d, x) for x in ("far.f32", "mic.f32", "out.f32")]
        for x, p in zip((far16, mic16), paths):
            resample_poly(x, 3, 1).astype("<f4").tofile(p)
        r = subprocess.run([TOOL] + paths, check=True, capture_output=True, text=True)
        latency = int(r.stdout.split()[1])
        y = np.fromfile(paths[2], dtype="<f4").reshape(-1, 3, 160)
    return np.ascontiguousarray(y.transpose(0, 2, 1).reshape(-1, 3)), latency


def frame_labels(dt, latency, frames):
    d = np.concatenate([np.zeros(latency, dtype=bool), dt])[: frames * STEP]
    d = np.pad(d, (0, frames * STEP - d.size))
    return (d.reshape(-1, STEP).mean(axis=1) > 0.5).astype(np.float32)


def one_scene(args):
    seed, split, seconds, cache = args
    rng = np.random.default_rng(seed)
    far, mic, dt, _ = make_sources(rng, cache, split, seconds)
    x, latency = run_dump(far, mic)
    calls = x.shape[0] // HOP
    x = x[: calls * HOP]
    return x.astype(np.float32), frame_labels(dt, latency, calls * OUTPUTS)


def build_scenes(args):
    cache = gen_data.load_pools(args.data)
    os.makedirs(args.work, exist_ok=True)
    for split, count in (("train", args.train_scenes), ("eval", args.eval_scenes)):
        t0 = time.time()
        jobs = [([args.seed, 11 if split == "train" else 12, i], split, args.seconds, cache) for i in range(count)]
        with ThreadPoolExecutor(THREADS) as ex:
            res = list(ex.map(one_scene, jobs))
        X = np.stack([r[0] for r in res])
        Y = np.stack([r[1] for r in res])
        np.savez(os.path.join(args.work, "dtd_%s.npz" % split), x=X, y=Y)
        print("%s: %d scenes of %.0f s in %.1f s, double talk %.3f of the frames" % (
            split, count, args.seconds, time.time() - t0, float(Y.mean())), flush=True)


class TrainableDtd(TrainableC1):
    def forward(self, stream):
        """stream [N, 3] -> logits [N / 64, 2]."""
        self.mirror.blocks = self.flat_blocks()
        seq = self.mirror(stream.reshape(-1, 1, 3))
        return seq[nnmirror.C1_OUTPUT].reshape(-1, 2)


def train(args):
    torch.set_num_threads(THREADS)
    torch.manual_seed(args.seed)
    dump = load_dump("dtdnet", args.dumps)
    data = np.load(os.path.join(args.work, "dtd_train.npz"))
    X, Y = data["x"], data["y"]
    ckpt_path = os.path.join(args.work, "dtdnet.ckpt")
    model = TrainableDtd(dump, args.seed)
    opt = torch.optim.Adam(model.parameters(), lr=args.lr)
    step, seen_s, wall_used = 0, 0.0, 0.0
    if args.resume and os.path.exists(ckpt_path):
        ck = torch.load(ckpt_path)
        model.load_state_numpy({k: v.numpy() for k, v in ck["model"].items()})
        opt.load_state_dict(ck["opt"])
        step, seen_s, wall_used = ck["step"], ck["seen_s"], ck["wall_s"]
        print("resumed at step %d" % step)
    rng = np.random.default_rng([args.seed, 7, step])
    budget = args.minutes * 60
    t0 = last_save = time.time()
    skip = int(args.skip * gen_data.RATE / STEP)
    per = Y.shape[1]
    # Double talk is the rarer class: weigh it to half the loss.
    pos_w = float((1 - Y.mean()) / max(Y.mean(), 1e-3))
    while time.time() - t0 < budget:
        idx = rng.integers(X.shape[0], size=args.batch)
        gains = 10 ** (rng.uniform(-10, 10, size=args.batch) / 20)
        x = np.concatenate([X[i] * g for i, g in zip(idx, gains)]).clip(-1, 1).astype(np.float32)
        y = np.concatenate([Y[i] for i in idx])
        mask = np.ones(y.size, dtype=np.float32)
        for b in range(args.batch):
            mask[b * per:b * per + skip] = 0.0
        w = mask * np.where(y > 0.5, pos_w, 1.0).astype(np.float32)
        for group in opt.param_groups:
            group["lr"] = args.lr * (0.1 if time.time() - t0 > 0.75 * budget else 1.0)
        z = model(torch.from_numpy(x))
        n = min(z.shape[0], y.size)
        d = z[:n, 1] - z[:n, 0]
        loss = torch.nn.functional.binary_cross_entropy_with_logits(
            d, torch.from_numpy(y[:n]), weight=torch.from_numpy(w[:n]), reduction="sum") / float(w[:n].sum())
        opt.zero_grad()
        loss.backward()
        torch.nn.utils.clip_grad_norm_(model.parameters(), 5.0)
        opt.step()
        step += 1
        seen_s += x.shape[0] / gen_data.RATE
        if step % 20 == 0:
            print("step %d loss %.4f  %.2f h seen, %.1f min" % (step, float(loss), seen_s / 3600,
                                                              (time.time() - t0) / 60), flush=True)
        if time.time() - last_save > 120:
            save(ckpt_path, model, opt, step, seen_s, wall_used + time.time() - t0)
            last_save = time.time()
    save(ckpt_path, model, opt, step, seen_s, wall_used + time.time() - t0)
    print("done: step %d, %.2f h of audio seen, %.1f min of training wall time" % (
        step, seen_s / 3600, (wall_used + time.time() - t0) / 60))
    out = os.path.join(args.work, "dtdnet.qxnw")
    export.export_c1(model.state_numpy(), dump, out)
    print("wrote", out)


def probabilities(dump, table, X):
    mirror = nnmirror.C1Mirror(dump, table)
    with torch.no_grad():
        return [nnmirror.softmax2(mirror(torch.from_numpy(x.reshape(-1, 1, 3).copy()))[nnmirror.C1_OUTPUT]
                                  .reshape(-1, 2)).numpy().reshape(-1) for x in X]


def tables(args, dump):
    t = {"construction": np.fromfile(os.path.join(args.dumps, "dtdnet.construction.f32"), dtype="<f4")
         [:dump["weight_floats"]]}
    if args.table:
        t["trained"] = export.read_table(args.table, dump)
    return t


def evaluate(args):
    torch.set_num_threads(THREADS)
    dump = load_dump("dtdnet", args.dumps)
    data = np.load(os.path.join(args.work, "dtd_eval.npz"))
    X, Y = data["x"], data["y"]
    skip = int(args.skip * gen_data.RATE / STEP)
    print("evaluation: %d echo scenes of %.0f s, held-out speakers, first %.0f s of each left out" % (
        X.shape[0], X.shape[1] / gen_data.RATE, args.skip))
    for name, table in tables(args, dump).items():
        P = probabilities(dump, table, X)
        p = np.concatenate([q[skip:] for q in P])
        y = np.concatenate([q[skip:len(P[0])] for q in Y])
        auc, eer = roc_auc_eer(p, y)
        print("dtdnet %s: frames %d (double talk %.3f), ROC area %.4f, EER %.4f, agreement %.4f" % (
            name, p.size, y.mean(), auc, eer, float(np.mean((p > 0.5) == (y > 0.5)))))


def write_fixture(args):
    """Parity fixture of the trained table: one evaluation scene's first
    seconds (three planar signals per call in, logit pairs and
    probabilities out), and its labels with the floor the CI test holds
    (the scene's ROC area less a margin)."""
    torch.set_num_threads(THREADS)
    dump = load_dump("dtdnet", args.dumps)
    table = export.read_table(args.table, dump)
    data = np.load(os.path.join(args.work, "dtd_eval.npz"))
    X, Y = data["x"], data["y"]
    calls = int(args.fixture_seconds * gen_data.RATE / HOP)
    pick = next(i for i in range(X.shape[0]) if 0.15 < Y[i][: calls * OUTPUTS].mean() < 0.6)
    x = X[pick][: calls * HOP]
    inputs = x.reshape(calls, HOP, 3).transpose(0, 2, 1).reshape(calls, 3 * HOP).astype(np.float32)
    mirror = nnmirror.C1Mirror(dump, table)
    with torch.no_grad():
        z = mirror(torch.from_numpy(x.reshape(-1, 1, 3).copy()))[nnmirror.C1_OUTPUT]
    p = nnmirror.softmax2(z).reshape(calls, -1)
    outputs = torch.cat([z.reshape(calls, -1), p], dim=1).numpy()
    path = os.path.join(ROOT, "tests", "speechsdk", "models", "fixtures", "dtdnet_trained.parity")
    with open(path, "wb") as f:
        f.write(("nnparity 1 net=dtdnet seed=0 gain=0 calls=%d in=%d out=%d\n" % (
            calls, inputs.shape[1], outputs.shape[1])).encode("ascii"))
        f.write(np.ascontiguousarray(inputs, dtype="<f4").tobytes())
        f.write(np.ascontiguousarray(outputs, dtype="<f4").tobytes())
    labels = Y[pick][: calls * OUTPUTS].astype(np.uint8)
    auc, _ = roc_auc_eer(p.numpy().reshape(-1), labels)
    floor = math.floor((auc - 0.05) * 100) / 100
    with open(os.path.join(os.path.dirname(path), "dtdnet_trained.labels"), "wb") as f:
        f.write(("nnlabels 1 net=dtdnet calls=%d per_call=%d floor=%.2f\n" % (calls, OUTPUTS, floor)).encode("ascii"))
        f.write(labels.tobytes())
    print("wrote %s (%d calls, scene %d, double talk %.2f), ROC area %.4f, floor %.2f" % (
        path, calls, pick, float(labels.mean()), auc, floor))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("command", choices=["scenes", "train", "eval", "fixture"])
    ap.add_argument("--data", default=gen_data.DEFAULT_DATA)
    ap.add_argument("--dumps", default=os.path.join(ROOT, "build", "nnmirror"))
    ap.add_argument("--work", default=os.path.join(gen_data.DEFAULT_DATA, "work"))
    ap.add_argument("--seed", type=int, default=20261229)
    ap.add_argument("--minutes", type=float, default=12)
    ap.add_argument("--train-scenes", type=int, default=240)
    ap.add_argument("--eval-scenes", type=int, default=40)
    ap.add_argument("--seconds", type=float, default=8.0)
    ap.add_argument("--skip", type=float, default=2.0)
    ap.add_argument("--batch", type=int, default=8)
    ap.add_argument("--lr", type=float, default=3e-3)
    ap.add_argument("--resume", action="store_true")
    ap.add_argument("--table")
    ap.add_argument("--fixture-seconds", type=float, default=4.0)
    args = ap.parse_args()
    return {"scenes": build_scenes, "train": train, "eval": evaluate, "fixture": write_fixture}[args.command](args)


if __name__ == "__main__":
    sys.exit(main())
