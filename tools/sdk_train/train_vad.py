#!/usr/bin/python3
"""Trains a voice-activity network (vad2m, vad24m) through its mirror graph.

The network is nnmirror's C1Mirror over the layer-table dump, so the graph
trained is the one the C++ runner computes (strides, causal windows, the
residual blocks' shortcut sums). The parameters live in PyTorch's layouts
(export.py names them); each step writes them into the mirror's flat
tensors in the kernels' order.

    train_vad.py train --net vad2m --minutes 20 [--resume] [--seed S]
    train_vad.py eval  --net vad2m [--table FILE.qxnw]
    train_vad.py fixture --net vad2m --table FILE.qxnw

A batch is one stream: B training scenes joined end to end, as the model
hears a call; the loss is the cross-entropy of each output's logit pair
against the label of the samples it ends on (the scene's first second is
left out, the previous scene still fills the receptive field there).
"""
import argparse
import json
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
import export  # noqa: E402
import gen_data  # noqa: E402

NETS = {
    # hop samples per call, outputs per call
    "vad2m": dict(hop=128, outputs=1),
    "vad24m": dict(hop=320, outputs=5),
}
THREADS = int(os.environ.get("SDK_TRAIN_THREADS", "4"))


def load_dump(name, dumps):
    with open(os.path.join(dumps, name + ".json")) as f:
        return json.load(f)


class TrainableC1(torch.nn.Module):
    """PyTorch-layout parameters driving a C1Mirror."""

    def __init__(self, dump, seed):
        super().__init__()
        self.dump = dump
        g = torch.Generator().manual_seed(seed)
        params = {}
        for name, (shape, _, role) in export.expected_shapes(dump).items():
            if role == "b":
                v = torch.zeros(shape)
            else:
                fan_in = shape[1] * shape[2]
                # He-uniform for the ReLU convolutions; a block's shortcut
                # starts as the identity at the newest tap.
                v = (torch.rand(shape, generator=g) * 2 - 1) * math.sqrt(6.0 / fan_in)
                if role == "sc":
                    v = v * 0.1
                    v[:, 0, -1] += 1.0
            params[name.replace(".", "__")] = torch.nn.Parameter(v)
        self.params = torch.nn.ParameterDict(params)
        self.mirror = nnmirror.C1Mirror(dump, np.zeros(dump["weight_floats"], dtype=np.float32))
        del self.mirror.blocks  # replaced per forward by views of self.params

    def state_numpy(self):
        return {k.replace("__", "."): v.detach().numpy().copy() for k, v in self.params.items()}

    def load_state_numpy(self, state):
        with torch.no_grad():
            for k, v in state.items():
                self.params[k.replace(".", "__")].copy_(torch.from_numpy(np.asarray(v)))

    def flat_blocks(self):
        blocks = []
        for row in self.mirror.rows:
            n = row["name"]
            w = self.params[n + "__weight"].permute(0, 2, 1).reshape(-1)
            b = self.params[n + "__bias"]
            blocks += [w, b]
            if row["op"] == "block":
                owner = self.dump["layers"][row["shortcut_of"]]["name"]
                blocks.append(self.params[owner + "__shortcut"].reshape(-1))
        return blocks

    def forward(self, stream):
        """stream [N] samples -> logits [calls * outputs, 2]."""
        self.mirror.blocks = self.flat_blocks()
        seq = self.mirror(stream.reshape(-1, 1, 1))
        z = seq[nnmirror.C1_OUTPUT]
        return z.reshape(-1, 2)


def frame_labels(active, hop, outputs):
    """Label of each output: speech when most of the samples it ends on are."""
    step = hop // outputs
    n = active.size // step * step
    return (active[:n].reshape(-1, step).mean(axis=1) > 0.5).astype(np.float32)


def make_scenes(cache, split, count, seed, seconds):
    rng = np.random.default_rng([seed, 0 if split == "train" else 1])
    return [gen_data.make_scene(rng, cache, split, seconds) for _ in range(count)]


def roc_auc_eer(p, y):
    """Area under the ROC curve (rank statistic, ties halved) and the
    equal-error rate of scores p against labels y."""
    p = np.asarray(p, dtype=np.float64)
    y = np.asarray(y) > 0.5
    order = np.argsort(p, kind="mergesort")
    ranks = np.empty(p.size)
    ps = p[order]
    i = 0
    while i < ps.size:
        j = i
        while j + 1 < ps.size and ps[j + 1] == ps[i]:
            j += 1
        ranks[order[i:j + 1]] = 0.5 * (i + j) + 1
        i = j + 1
    npos, nneg = y.sum(), (~y).sum()
    auc = (ranks[y].sum() - npos * (npos + 1) / 2) / (npos * nneg)
    th = np.unique(ps)
    best = (2.0, 0.0)
    for t in th[:: max(1, th.size // 2000)]:
        fpr = np.mean(p[~y] >= t)
        fnr = np.mean(p[y] < t)
        if abs(fpr - fnr) < best[0]:
            best = (abs(fpr - fnr), 0.5 * (fpr + fnr))
    return float(auc), float(best[1])


def train(args):
    torch.set_num_threads(THREADS)
    torch.manual_seed(args.seed)
    hops = NETS[args.net]
    dump = load_dump(args.net, args.dumps)
    cache = gen_data.load_pools(args.data)
    os.makedirs(args.work, exist_ok=True)
    ckpt_path = os.path.join(args.work, args.net + ".ckpt")
    model = TrainableC1(dump, args.seed)
    opt = torch.optim.Adam(model.parameters(), lr=args.lr)
    step, seen_s, wall_used = 0, 0.0, 0.0
    if args.resume and os.path.exists(ckpt_path):
        ck = torch.load(ckpt_path)
        model.load_state_numpy({k: v.numpy() for k, v in ck["model"].items()})
        opt.load_state_dict(ck["opt"])
        step, seen_s, wall_used = ck["step"], ck["seen_s"], ck["wall_s"]
        print("resumed at step %d (%.2f h seen, %.1f min)" % (step, seen_s / 3600, wall_used / 60))
    t_gen = time.time()
    pool = make_scenes(cache, "train", args.scenes, args.seed, args.seconds)
    gen_s = time.time() - t_gen
    print("%d training scenes of %.0f s in %.1f s (%.0fx real time)" % (
        args.scenes, args.seconds, gen_s, args.scenes * args.seconds / gen_s))
    rng = np.random.default_rng([args.seed, 7, step])
    budget = args.minutes * 60
    t0 = time.time()
    last_save = t0
    train_s = 0.0
    skip = int(gen_data.RATE // (hops["hop"] // hops["outputs"]))
    per_scene = None
    while time.time() - t0 < budget:
        idx = rng.integers(len(pool), size=args.batch)
        gains = 10 ** (rng.uniform(-10, 10, size=args.batch) / 20)
        x = np.concatenate([pool[i][0] * g for i, g in zip(idx, gains)]).clip(-1, 1).astype(np.float32)
        y = np.concatenate([frame_labels(pool[i][3], hops["hop"], hops["outputs"]) for i in idx])
        per_scene = y.size // args.batch
        mask = np.ones(y.size, dtype=np.float32)
        for b in range(args.batch):
            mask[b * per_scene:b * per_scene + skip] = 0.0
        # The last quarter of the budget at a tenth of the rate.
        for group in opt.param_groups:
            group["lr"] = args.lr * (0.1 if time.time() - t0 > 0.75 * budget else 1.0)
        ts = time.time()
        z = model(torch.from_numpy(x))
        n = min(z.shape[0], y.size)
        d = z[:n, 1] - z[:n, 0]
        loss = torch.nn.functional.binary_cross_entropy_with_logits(
            d, torch.from_numpy(y[:n]), weight=torch.from_numpy(mask[:n]), reduction="sum") / float(mask[:n].sum())
        opt.zero_grad()
        loss.backward()
        torch.nn.utils.clip_grad_norm_(model.parameters(), 5.0)
        opt.step()
        train_s += time.time() - ts
        step += 1
        seen_s += x.size / gen_data.RATE
        if step % 20 == 0:
            acc = float(((d.detach() > 0).float().numpy() == y[:n])[mask[:n] > 0].mean())
            print("step %d loss %.4f acc %.3f  %.2f h seen, %.0fx real time" % (
                step, float(loss), acc, seen_s / 3600, args.batch * args.seconds * 20 / max(train_s, 1e-9)),
                flush=True)
            train_s = 0.0
        if time.time() - last_save > 120:
            save(ckpt_path, model, opt, step, seen_s, wall_used + time.time() - t0)
            last_save = time.time()
    save(ckpt_path, model, opt, step, seen_s, wall_used + time.time() - t0)
    print("done: step %d, %.2f h of audio seen, %.1f min of training wall time" % (
        step, seen_s / 3600, (wall_used + time.time() - t0) / 60))
    out = os.path.join(args.work, args.net + ".qxnw")
    export.export_c1(model.state_numpy(), dump, out)
    print("wrote", out)


def save(path, model, opt, step, seen_s, wall_s):
    tmp = path + ".tmp"
    torch.save({"model": {k: torch.from_numpy(v) for k, v in model.state_numpy().items()}, "opt": opt.state_dict(),
                "step": step, "seen_s": seen_s, "wall_s": wall_s}, tmp)
    os.replace(tmp, path)


def mirror_probabilities(dump, table, scenes, hops):
    """Per scene: the mirror's speech probabilities (a fresh stream each)."""
    mirror = nnmirror.C1Mirror(dump, table)
    out = []
    with torch.no_grad():
        for s in scenes:
            x = torch.from_numpy(s[0][: s[0].size // hops["hop"] * hops["hop"]].copy())
            z = mirror(x.reshape(-1, 1, 1))[nnmirror.C1_OUTPUT].reshape(-1, 2)
            out.append(nnmirror.softmax2(z).numpy())
    return out


def evaluate(args):
    torch.set_num_threads(THREADS)
    hops = NETS[args.net]
    dump = load_dump(args.net, args.dumps)
    cache = gen_data.load_pools(args.data)
    scenes = make_scenes(cache, "eval", args.eval_scenes, args.seed, args.seconds)
    tables = {"construction": np.fromfile(os.path.join(args.dumps, args.net + ".construction.f32"), dtype="<f4")
              [:dump["weight_floats"]]}
    if args.table:
        tables["trained"] = export.read_table(args.table, dump)
    skip = int(gen_data.RATE // (hops["hop"] // hops["outputs"]))
    for name, table in tables.items():
        probs = mirror_probabilities(dump, table, scenes, hops)
        P, Y, snr_of = [], [], []
        for s, p in zip(scenes, probs):
            y = frame_labels(s[3], hops["hop"], hops["outputs"])
            n = min(p.size, y.size)
            P.append(p[skip:n])
            Y.append(y[skip:n])
            snr_of.append(np.full(n - skip, s[4]))
        P, Y, S = np.concatenate(P), np.concatenate(Y), np.concatenate(snr_of)
        auc, eer = roc_auc_eer(P, Y)
        agree = float(np.mean((P > 0.5) == (Y > 0.5)))
        print("%s %s: frames %d (speech %.2f), agreement %.4f, ROC area %.4f, EER %.4f" % (
            args.net, name, P.size, Y.mean(), agree, auc, eer))
        for lo, hi in ((-5, 0), (0, 5), (5, 10), (10, 15), (15, 20)):
            m = (S >= lo) & (S < hi)
            if m.any():
                print("   SNR %3d..%2d dB: agreement %.4f" % (lo, hi, float(np.mean((P[m] > 0.5) == (Y[m] > 0.5)))))


def frame_agreement(decisions, active, step):
    """Fraction of frames of `step` samples whose decision is the label."""
    y = (active[: active.size // step * step].reshape(-1, step).mean(axis=1) > 0.5)
    n = min(y.size, decisions.size)
    return decisions[:n] > 0.5, y[:n]


def evaluate_cpp(args):
    """The engine's own detectors (sdk_train_vad_eval) on the evaluation
    scenes: the client VAD's 10 ms decisions, the small network's
    probabilities (default weights and construction), the large network's."""
    import subprocess
    tool = os.path.join(ROOT, "build", "tools", "sdk_train", "sdk_train_vad_eval")
    cache = gen_data.load_pools(args.data)
    scenes = make_scenes(cache, "eval", args.eval_scenes, args.seed, args.seconds)
    folder = os.path.join(args.work, "eval_scenes")
    os.makedirs(folder, exist_ok=True)
    paths = []
    for i, s in enumerate(scenes):
        p = os.path.join(folder, "%04d.f32" % i)
        s[0].astype("<f4").tofile(p)
        paths.append(p)
    subprocess.run([tool] + paths, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    skip_s = 1.0
    rows = {"client VAD (10 ms)": (".client.u8", np.uint8, 160), "webrtc VAD (10 ms)": (".webrtc.u8", np.uint8, 160),
            "vad2m default (8 ms)": (".vad2m.f32", np.float32, 128),
            "vad2m construction (8 ms)": (".vad2m_construction.f32", np.float32, 128),
            "vad24m default (4 ms)": (".vad24m.f32", np.float32, 64)}
    print("evaluation set: %d scenes of %.0f s, held-out speakers (recorded %s, Festival %s, espeak-ng %s x %s), "
          "seed %d, first %.0f s of each scene left out" % (
              len(scenes), args.seconds, gen_data.RECORDED["eval"], gen_data.FESTIVAL["eval"],
              gen_data.ESPEAK_LANGS["eval"], gen_data.ESPEAK_VARIANTS["eval"], args.seed, skip_s))
    for name, (suffix, dtype, step) in rows.items():
        D, Y, S = [], [], []
        for s, p in zip(scenes, paths):
            d = np.fromfile(p + suffix, dtype=dtype).astype(np.float64)
            dd, y = frame_agreement(d, s[3], step)
            skip = int(skip_s * gen_data.RATE / step)
            D.append(d[skip:y.size])
            Y.append(y[skip:])
            S.append(np.full(y.size - skip, s[4]))
        D, Y, S = np.concatenate(D), np.concatenate(Y), np.concatenate(S)
        agree = float(np.mean((D > 0.5) == Y))
        line = "%-28s agreement %.4f" % (name, agree)
        if dtype == np.float32:
            auc, eer = roc_auc_eer(D, Y)
            line += ", ROC area %.4f, EER %.4f" % (auc, eer)
        per = []
        for lo, hi in ((-5, 0), (0, 5), (5, 10), (10, 15), (15, 20)):
            m = (S >= lo) & (S < hi)
            per.append("%.3f" % float(np.mean((D[m] > 0.5) == Y[m])) if m.any() else "-")
        print(line + "  | per SNR -5,0,5,10,15: " + " ".join(per))


def write_fixture(args):
    """The trained table's parity fixture: one evaluation scene's first
    seconds (a held-out speaker), per call the H samples in, the logit pairs
    and probabilities out; beside it the per-call labels with the floor the
    CI test holds (the C++ agreement on the clip less a margin)."""
    torch.set_num_threads(THREADS)
    hops = NETS[args.net]
    dump = load_dump(args.net, args.dumps)
    table = export.read_table(args.table, dump)
    cache = gen_data.load_pools(args.data)
    rng = np.random.default_rng([args.seed, 3])
    while True:
        s = gen_data.make_scene(rng, cache, "eval", args.fixture_seconds, snr_range=(5.0, 15.0), speech_prob=1.0)
        y = frame_labels(s[3], hops["hop"], hops["outputs"])
        if 0.3 < y.mean() < 0.7:
            break
    calls = s[0].size // hops["hop"]
    inputs = s[0][: calls * hops["hop"]].reshape(calls, hops["hop"]).astype(np.float32)
    mirror = nnmirror.C1Mirror(dump, table)
    with torch.no_grad():
        z = mirror(torch.from_numpy(inputs.reshape(-1, 1, 1).copy()))[nnmirror.C1_OUTPUT]
    logits = z.reshape(calls, -1)
    p = nnmirror.softmax2(z).reshape(calls, -1)
    outputs = torch.cat([logits, p], dim=1).numpy()
    name = args.net + "_trained"
    path = os.path.join(ROOT, "tests", "speechsdk", "models", "fixtures", name + ".parity")
    header = "nnparity 1 net=%s seed=0 gain=0 calls=%d in=%d out=%d\n" % (
        args.net, calls, inputs.shape[1], outputs.shape[1])
    with open(path, "wb") as f:
        f.write(header.encode("ascii"))
        f.write(np.ascontiguousarray(inputs, dtype="<f4").tobytes())
        f.write(np.ascontiguousarray(outputs, dtype="<f4").tobytes())
    labels = y[: calls * hops["outputs"]].astype(np.uint8)
    agree = float(np.mean((p.numpy().reshape(-1)[: labels.size] > 0.5) == (labels > 0)))
    floor = math.floor((agree - 0.03) * 100) / 100
    with open(os.path.join(os.path.dirname(path), name + ".labels"), "wb") as f:
        f.write(("nnlabels 1 net=%s calls=%d per_call=%d floor=%.2f\n" % (
            args.net, calls, hops["outputs"], floor)).encode("ascii"))
        f.write(labels.tobytes())
    print("wrote %s (%d calls, SNR %.1f dB, %s noise, speech %.2f), agreement %.4f, floor %.2f" % (
        path, calls, s[4], s[5], float(labels.mean()), agree, floor))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("command", choices=["train", "eval", "eval-cpp", "fixture"])
    ap.add_argument("--net", default="vad2m", choices=list(NETS))
    ap.add_argument("--data", default=gen_data.DEFAULT_DATA)
    ap.add_argument("--dumps", default=os.path.join(ROOT, "build", "nnmirror"))
    ap.add_argument("--work", default=os.path.join(gen_data.DEFAULT_DATA, "work"))
    ap.add_argument("--seed", type=int, default=20261229)
    ap.add_argument("--minutes", type=float, default=10)
    ap.add_argument("--scenes", type=int, default=600)
    ap.add_argument("--eval-scenes", type=int, default=60)
    ap.add_argument("--seconds", type=float, default=8.0)
    ap.add_argument("--batch", type=int, default=16)
    ap.add_argument("--lr", type=float, default=3e-3)
    ap.add_argument("--resume", action="store_true")
    ap.add_argument("--table")
    ap.add_argument("--fixture-seconds", type=float, default=5.0)
    args = ap.parse_args()
    return {"train": train, "eval": evaluate, "eval-cpp": evaluate_cpp, "fixture": write_fixture}[args.command](args)


if __name__ == "__main__":
    sys.exit(main())
