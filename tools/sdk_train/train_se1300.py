#!/usr/bin/python3
"""Trains the 1300-size spectral denoiser (se1300) through its mirror graph
and a differentiable copy of its 320-point frame step (train_se200.py's
loss, loop and table files).

The frame step (models/frame/nn_spec320.cpp, dsp/stft/se_stft_320.cpp)
over a whole clip, s = 320 zeros then the clip:
- analysis: frame j is s[80 + 80 j .. 400 + 80 j) under the 320-point Hann
  window (half h[n] = 0.5 - 0.5 cos(2 pi n / 320), n < 160, mirrored:
  w[319 - n] = h[n]), the unscaled real transform, 161 bins;
- the network (nnmirror's NetMirror) maps the spectra to one smoothed gain
  frame per hop: hop j reads gain frame j;
- filter design per hop: bins 0 and 160 doubled and made real, the exact
  inverse transform t, tap m = t[(m + 160) mod 320] w[m] (zero lag on tap
  160);
- synthesis: output 80 j + n = a_n (h_j * s)(80 j + n) + (1 - a_n)
  (h_{j-1} * s)(80 j + n), a_n = (n + 1) / 80, (h * s)(o) = sum_m h[m]
  s[o + 1 + m]: the input 159 samples late (the model's delay);
- fade-in (a fresh model; FrameStep's `fade`): y(o) += (x(o - 159) - y(o))
  w(o)^3, w falling from 1 by 1/16000 a sample, for the first 16000.

    train_se1300.py check [--step-fixture]
    train_se1300.py train --minutes 45 --steps 3000 --work DIR [--resume]
        [--init TABLE|CKPT] [--revive] [--input-rms-rates] [--distill W]
    train_se1300.py eval --table DIR/se1300.qxnw|DIR/se1300.ckpt [--small FILE.qxnw]
    train_se1300.py fixture --table FILE.qxnw
    train_se1300.py diagnose [--table FILE.qxnw|FILE.ckpt]

The fade-in is checked by `check`; training, eval and fixture run without
it (a batch is one stream; the 200-size copy has none; the C++ clip test
binds with the fade-in off). The learning rate follows the step count (`--steps`: a fifth of it
from three quarters of them on) and each step's draws are seeded by its
number, so a run resumed from its checkpoint continues as one run would.
"""
import os
import sys
import time

import numpy as np
import torch

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import gen_data  # noqa: E402
import train_se200 as se  # noqa: E402  (mirror, loss terms, loop, table files)

THREADS = se.THREADS
NAME = "se1300"
DELAY = 159
FADE = 16000
SMALL_TABLE = os.path.join(se.ROOT, "src", "AudioEngine", "src", "speechsdk", "models", "se200", "se200.qxnw")
HEAD_FROM = 929584  # blocks from layer 37 on (tanh convolution, head, smoothing) start from the construction
# Adam moves every weight by about the rate per step, so a layer's output
# moves in proportion to the rate times its fan-in: at one rate for all,
# the 1300-size's wide layers (fan-in to 1008) took steps several times the
# 200-size's, the activations grew by thousands over 36 unnormalised layers
# and the last 6-channel ReLU died. Each layer's rate is scaled by
# REF_FAN_IN / fan-in (at most 1) and the rate rises over WARMUP steps.
REF_FAN_IN = 200
WARMUP = 30
# The head's side channels: layer 36's channels 1-5 (the construction
# leaves them at bias 0, where they died within 50 steps and left the body
# one channel to the mask) start alive at bias 1; the tanh convolution's
# channels 2-5 read them through small random taps and the linear head
# reads those through smaller ones: they move the start's gains by under
# 0.01 (mean 0.003).
SIDE_BIAS, SIDE_TAPS, SIDE_HEAD = 1.0, 0.1, 0.01


def start_table(dumps, dump, seed):
    """se200's start (the construction from layer 37 on, He-uniform below,
    layer 36's weights small) with the head's side channels opened."""
    table = se.initial_table(dumps, dump, seed, NAME, HEAD_FROM)
    rng = np.random.default_rng([seed, 36])
    L36, L37, L38 = (dump["layers"][i] for i in (36, 37, 38))
    b36 = L36["blocks"]["b"]
    table[b36 + 1:b36 + L36["Cout"]] = SIDE_BIAS
    w37 = table[L37["blocks"]["w"]:L37["blocks"]["w"] + L37["geometry"]["w"]].reshape(L37["Cout"], 5, L37["Cin"])
    bound = np.sqrt(6.0 / L37["fan_in"])
    w37[2:] = (rng.uniform(-1, 1, w37[2:].shape) * bound * SIDE_TAPS).astype(np.float32)
    w38 = table[L38["blocks"]["w"]:L38["blocks"]["w"] + L38["geometry"]["w"]].reshape(L38["Cout"], L38["Cin"])
    w38[:, 2:] = (rng.uniform(-1, 1, w38[:, 2:].shape) * SIDE_HEAD).astype(np.float32)
    return table


def window320():
    """The Hann table's float32 half, mirrored."""
    half = (0.5 - 0.5 * np.cos(2 * np.pi * np.arange(160) / 320)).astype(np.float32)
    return torch.from_numpy(np.concatenate([half, half[::-1]]).copy())


W320 = window320()
ROT = torch.tensor([(m + 160) % 320 for m in range(320)])


def fade_in(x, y):
    """A fresh model's first second: from the input at the delay to the
    network's output, the input's weight w^3 (se_model_fade_in)."""
    n = min(FADE, y.numel())
    w = 1.0 - torch.arange(n, dtype=torch.float32) / FADE
    ref = torch.cat([torch.zeros(DELAY), x])[:n]
    return torch.cat([y[:n] + (ref - y[:n]) * w.pow(3), y[n:]])


class FrameStep(se.FrameStep):
    """se200's module on the 320-point step; `fade` runs the fade-in."""

    def __init__(self, dump, table, trainable=False, fade=True):
        super().__init__(dump, table, trainable)
        self.fade = fade

    def forward(self, x):
        gains = self.mirror(se.analysis(x, 320, W320))[self.out_region]
        y = se.synthesis(x, se.design(gains, W320, ROT))
        return (fade_in(x, y) if self.fade else y), gains


def step_schedule(steps, warmup=WARMUP):
    """The learning rate's scale by step: rising linearly over `warmup`
    steps, a fifth from 3/4 of `steps` on."""
    return lambda step: min(1.0, (step + 1) / warmup) * (0.2 if step >= 0.75 * steps else 1.0)


def input_rms(dump, table, x):
    """Each layer's input RMS over the stream x (the larger of its two
    inputs), from the mirror's trace: {layer index: rms}."""
    trace = []
    with torch.no_grad():
        spectra = se.analysis(x, 320, W320)
        FrameStep(dump, table, fade=False).mirror(spectra, trace=trace)
    region, rms = {se.nnmirror.INPUT: spectra}, {}
    for i, _, y in trace:
        L = dump["layers"][i]
        ins = [region[r] for r in (L["in"], L["in2"]) if r in region]
        rms[i] = max(float(v.pow(2).mean().sqrt()) for v in ins) if ins else 1.0
        region[L["out"]] = y
    return rms


def layer_rates(dump, ref_fan_in=REF_FAN_IN, rms=None):
    """model -> [(params, scale)], a group per block: its rate scaled by
    ref_fan_in / its layer's fan-in and by 1 / its input's RMS (`rms`, each
    at most 1; a shared block counts once). A step moves a layer's
    pre-activations by about the rate times its fan-in times its input's
    magnitude, and the decoder's inputs reach RMS 3 to 10 unnormalised."""
    def rates(model):
        groups = {}
        for L in dump["layers"]:
            k = min(1.0, ref_fan_in / max(1, L["fan_in"])) / max(1.0, (rms or {}).get(L["index"], 1.0))
            for i in L["_params"].values():
                groups.setdefault(i, k)
        return [([model.mirror.blocks[i]], k) for i, k in sorted(groups.items())]
    return rates


def small_gains_on_320(g):
    """The 200-size network's gain frames [J, 81, 2] on the 320-point
    step's 161 bins: bin 2k is the small one's bin k (both at k x 100 Hz),
    an odd bin the mean of its neighbours. Both steps' gain frame j ends on
    input sample 80 j, so the frames line up as they are."""
    out = torch.empty(g.shape[0], 2 * g.shape[1] - 1, 2, dtype=g.dtype)
    out[:, 0::2] = g
    out[:, 1::2] = 0.5 * (g[:, :-1] + g[:, 1:])
    return out


def small_targets(small, x):
    """The 200-size frame step on the stream x: its output moved to lag 0
    (the input 80 samples late becomes the input itself) and its gains on
    161 bins."""
    with torch.no_grad():
        y, g = small(x)
    ref = torch.cat([y[se.DELAY:], torch.zeros(se.DELAY)])
    return ref, small_gains_on_320(g)


class _Recorder:
    """Passes a model through and keeps the gain frames of its last call."""

    def __init__(self, model):
        self.model = model

    def __call__(self, x):
        y, self.gains = self.model(x)
        return y, self.gains


class DistillLoss:
    """The first phase's loss: the intelligibility loss with the 200-size
    network's output on the same stream in place of the speech (its mask is
    what the large network can reach from its start), plus `mask_weight` x
    the mean squared distance of the gains to the small one's on 161 bins.
    The large network's last layers reach its body through one nearly
    constant channel; a dense target per bin and frame drives them harder
    than a waveform loss alone."""

    def __init__(self, small, loss, mask_weight):
        self.small, self.mask_weight = small, mask_weight
        self.loss = se.IntelligibilityLoss(loss.stoi, loss.floor, loss.floor_weight, lag=DELAY, ref=5)

    def __call__(self, model, scenes, idx, gains, clean, seconds_skip=0.25):
        x = torch.cat([torch.from_numpy((scenes[i][1] if c else scenes[i][0]) * g)
                       for i, g, c in zip(idx, gains, clean)])
        ref, g_small = small_targets(self.small, x)
        n = scenes[idx[0]][0].size
        proxies = [(scenes[i][0], scenes[i][1], None, None, scenes[i][4], (ref[b * n:(b + 1) * n] / float(g)).numpy())
                   for b, (i, g) in enumerate(zip(idx, gains))]
        rec = _Recorder(model)
        total, count = self.loss(rec, proxies, np.arange(len(idx)), gains, clean, seconds_skip)
        return total + self.mask_weight * (rec.gains - g_small).pow(2).mean(), count


REVIVE_BELOW = 0.05  # a channel live on under 5 % of a batch's bins and frames counts as dead
REVIVE_TRIES = 8
READER_SCALE = 0.001  # the reader's taps on a revived channel, of He-uniform


def revive_head(dump, table, x, seed, layer=35, reader=36):
    """Dead channels of the last ReLU before the head (`layer`, read only
    by `reader`) start again: He-uniform weights in, zero bias, and the
    reader's taps on them at 0.001 of He-uniform, so the output moves
    little. A dead ReLU gets no gradient and never comes back: in
    run 3 four of layer 35's six channels were dead by step 550 and the body
    reached the mask through two weak ones. x: a stream to measure on.
    Returns the table and each channel's live share before and after."""
    table = table.copy()
    L, R = dump["layers"][layer], dump["layers"][reader]
    rng = np.random.default_rng([seed, layer])

    def shares(t):
        trace = []
        with torch.no_grad():
            FrameStep(dump, t, fade=False).mirror(se.analysis(x, 320, W320), trace=trace)
        y = trace[layer][2]
        return (y != 0).float().reshape(-1, y.shape[-1]).mean(0).numpy()

    before = shares(table)
    dead = np.flatnonzero(before < REVIVE_BELOW)
    w = table[L["blocks"]["w"]:L["blocks"]["w"] + L["geometry"]["w"]].reshape(L["Cout"], -1)
    wr = table[R["blocks"]["w"]:R["blocks"]["w"] + R["geometry"]["w"]].reshape(R["Cout"], -1, R["Cin"])
    table[L["blocks"]["b"] + dead] = 0.0
    wr[:, :, dead] = rng.uniform(-1, 1, (R["Cout"], wr.shape[1], dead.size)) * np.sqrt(6.0 / R["fan_in"]) * READER_SCALE
    # Layer 34's outputs are all positive, so a draw is live almost
    # everywhere or almost nowhere: redraw a channel still dead (a few tries).
    todo, after = dead, before
    for _ in range(REVIVE_TRIES):
        if todo.size == 0:
            break
        w[todo] = rng.uniform(-1, 1, (todo.size, w.shape[1])) * np.sqrt(6.0 / L["fan_in"])
        after = shares(table)
        todo = todo[after[todo] < REVIVE_BELOW]
    return table, before, after


def train(args):
    torch.set_num_threads(THREADS)
    torch.manual_seed(args.seed)
    dump = se.load_dump(args.dumps, NAME)
    cache = gen_data.load_pools(args.data)
    t0 = time.time()
    rng_s = np.random.default_rng([args.seed, 71])
    scenes = [gen_data.make_scene(rng_s, cache, "train", args.seconds, speech_prob=1.0) for _ in range(args.scenes)]
    print("%d scenes of %.0f s in %.1f s" % (args.scenes, args.seconds, time.time() - t0), flush=True)
    if args.init:
        table0 = table_of(args.init, dump)
        print("starting from %s" % args.init)
    else:
        table0 = start_table(args.dumps, dump, args.seed)
    if args.revive:
        x = torch.from_numpy(np.concatenate([sc[0] for sc in scenes[:2]]))
        table0, before, after = revive_head(dump, table0, x, args.seed)
        print("layer 35's live shares %s -> %s" % (np.round(before, 3), np.round(after, 3)))
    rms = None
    if args.input_rms_rates:
        rms = input_rms(dump, table0, torch.from_numpy(np.concatenate([sc[0] for sc in scenes[:2]])))
        print("input RMS by layer: %s" % " ".join("%d:%.2g" % kv for kv in sorted(rms.items())))
    loss = se.IntelligibilityLoss(args.stoi_weight, args.gain_floor, lag=DELAY)
    if args.distill > 0:
        small_dump = se.load_dump(args.dumps, se.NAME)
        loss = DistillLoss(se.FrameStep(small_dump, se.read_table(args.small, small_dump)), loss, args.distill)
        print("distilling %s (mask weight %g)" % (args.small, args.distill))
    se.train_loop(args, NAME, lambda table: FrameStep(dump, table, trainable=True, fade=False), table0, scenes, loss,
                  dump, 72, lr_scale=step_schedule(args.steps), step_rng=True, stop_step=args.until_step,
                  rates=layer_rates(dump, rms=rms), snapshot_every=args.snapshot_every)


def table_of(path, dump):
    """A table file, or a training checkpoint's table (a run in progress)."""
    if path.endswith(".ckpt"):
        return torch.load(path)["table"].numpy()
    return se.read_table(path, dump)


def evaluate(args):
    """Per SNR on held-out speakers, on the same scenes: the 1300-size
    table (and its construction) beside the committed 200-size table, and
    the rule the large network must meet: at least 1 dB more SI-SDR
    improvement than the small one at 0 and 5 dB SNR. Both run without the
    fade-in (se200's copy has none; it would blend the input into the
    1300-size output for the first second)."""
    torch.set_num_threads(THREADS)
    dump = se.load_dump(args.dumps, NAME)
    small_dump = se.load_dump(args.dumps, se.NAME)
    scenes = se.eval_scenes(args, 81)
    res = {}
    with torch.no_grad():
        res.update(se.eval_figures("se200", se.FrameStep(small_dump, se.read_table(args.small, small_dump)),
                                   se.DELAY, scenes))
        if args.with_construction:
            res.update(se.eval_figures("construction", FrameStep(dump, se.construction(args.dumps, dump, NAME),
                                                                 fade=False), DELAY, scenes))
        if args.table:
            res.update(se.eval_figures(NAME, FrameStep(dump, table_of(args.table, dump), fade=False), DELAY, scenes))
    if args.table:
        margins = {s: res[(NAME, s)][0] - res[("se200", s)][0] for s in (0, 5)}
        ok = all(m >= 1.0 for m in margins.values())
        print("rule (SI-SDR improvement at least 1 dB above se200's at 0 and 5 dB SNR): %s (%+.2f, %+.2f dB)" % (
            "PASS" if ok else "FAIL", margins[0], margins[5]))


def write_fixture(args):
    """One evaluation clip (a held-out speaker at 5 dB SNR) through the
    trained frame step, fade-in off as the C++ clip test runs it: the
    process step's input and output (320 samples a call), the clip's
    reverberant speech and the CI floor."""
    torch.set_num_threads(THREADS)
    dump = se.load_dump(args.dumps, NAME)
    table = table_of(args.table, dump)
    cache = gen_data.load_pools(args.data)
    rng = np.random.default_rng([args.seed, 91])
    mix, speech = se.fixture_clip(rng, cache)
    with torch.no_grad():
        y = FrameStep(dump, table, fade=False)(torch.from_numpy(mix))[0].numpy()
    skip = 320
    ref = speech[skip:-DELAY].astype(np.float64)
    sd = lambda a: float(se.si_sdr(torch.from_numpy(a.astype(np.float64)), torch.from_numpy(ref)))
    gain = sd(y[skip + DELAY:]) - sd(mix[skip:-DELAY])
    se.write_fixture_files(NAME, mix, y, speech, DELAY, skip, gain)


def diagnose(args):
    """One batch of 8 training scenes (no speech-alone ones) through a table
    (--table; without it the start): the loss, each layer's weight and
    gradient norms, and the share of nonzero outputs and the peak of each
    layer's output on the first scene (a dead ReLU or a runaway scale shows
    here first)."""
    torch.set_num_threads(THREADS)
    dump = se.load_dump(args.dumps, NAME)
    table = table_of(args.table, dump) if args.table else start_table(args.dumps, dump, args.seed)
    cache = gen_data.load_pools(args.data)
    rng = np.random.default_rng([args.seed, 71])
    scenes = [gen_data.make_scene(rng, cache, "train", args.seconds, speech_prob=1.0) for _ in range(8)]
    model = FrameStep(dump, table, trainable=True, fade=False)
    loss, _ = se.IntelligibilityLoss(args.stoi_weight, args.gain_floor, lag=DELAY)(
        model, scenes, np.arange(8), np.ones(8), np.zeros(8, dtype=bool))
    loss.backward()
    trace = []
    with torch.no_grad():
        model.mirror(se.analysis(torch.from_numpy(scenes[0][0]), 320, W320), trace=trace)
    print("loss %.3f" % float(loss))
    for L, (_, kernel, y) in zip(dump["layers"], trace):
        norms = ["%s %.3g (grad %.3g)" % (k, float(model.mirror.blocks[i].norm()), float(model.mirror.blocks[i].grad.norm()))
                 for k, i in sorted(L["_params"].items())]
        print("layer %2d %-16s nonzero %.3f peak %9.3g  %s" % (L["index"], kernel, float((y != 0).float().mean()),
                                                             float(y.abs().max()), "  ".join(norms)))


def check(args):
    """The construction through the copy, against what the C++ construction
    gives: the input 159 samples late times the window's centre tap, and
    during the fade-in that cross-faded with the input itself."""
    dump = se.load_dump(args.dumps, NAME)
    x = torch.from_numpy(np.random.default_rng(1).standard_normal(2 * FADE).astype(np.float32))
    late = torch.cat([torch.zeros(DELAY), x[:-DELAY]])
    c = float(W320[160])
    w3 = torch.clamp(1.0 - torch.arange(x.numel(), dtype=torch.float32) / FADE, min=0.0).pow(3)
    for fade in (False, True):
        with torch.no_grad():
            y = FrameStep(dump, se.construction(args.dumps, dump, NAME), fade=fade)(x)[0]
        want = late * c + (late - late * c) * w3 if fade else late * c
        d = (y[DELAY + 640:] - want[DELAY + 640:]).abs().max()
        print("construction, fade-in %s: max |y - x(late) w[160]%s| = %.3g (input RMS 1)" % (
            "on" if fade else "off", " faded with x(late)" if fade else "", float(d)))
    if args.step_fixture:
        write_step_fixture(dump)
    return 0


STEP_SEED, STEP_GAIN, STEP_CALLS = 0x5E13F001, 2.0, 25


def write_step_fixture(dump):
    """The copy on a seeded table (nnmirror's parity stream, whose gains
    move every bin and frame: the construction's leave the analysis
    unchecked), fade-in off: se1300_step.parity, which the C++ process step
    of both forms must match."""
    x = se.nnmirror.noise_and_tone(0xC11F0001, 320 * STEP_CALLS, 16000.0, 437.5) * np.float32(0.3)
    table = se.nnmirror.parity_table(dump, STEP_SEED, STEP_GAIN)
    with torch.no_grad():
        y = FrameStep(dump, table, fade=False)(torch.from_numpy(x))[0].numpy()
    path = os.path.join(se.ROOT, "tests", "speechsdk", "models", "fixtures", NAME + "_step.parity")
    with open(path, "wb") as f:
        f.write(("nnparity 1 net=%s seed=%u gain=%g calls=%d in=320 out=320\n" % (
            NAME, STEP_SEED, STEP_GAIN, STEP_CALLS)).encode())
        f.write(np.ascontiguousarray(x, dtype="<f4").tobytes())
        f.write(np.ascontiguousarray(y, dtype="<f4").tobytes())
    print("wrote %s: %d calls, output RMS %.4f" % (path, STEP_CALLS, float(np.sqrt(np.mean(y.astype(np.float64) ** 2)))))


def main():
    args = se.parse_args(__doc__, 45, 1e-3, extra=lambda p: (
        p.add_argument("--steps", type=int, default=3000, help="the run's planned steps (learning-rate schedule)"),
        p.add_argument("--until-step", type=int, help="train: stop at this step (else at the budget)"),
        p.add_argument("--small", default=SMALL_TABLE, help="eval: the 200-size table to compare with; "
                       "train --distill: the one to distil"),
        p.add_argument("--input-rms-rates", action="store_true",
                       help="train: also scale each layer's rate by 1 / its input's RMS at the start (at most 1)"),
        p.add_argument("--revive", action="store_true", help="train: restart layer 35's dead channels first"),
        p.add_argument("--distill", type=float, default=0.0,
                       help="train: the 200-size network's output as the target, this weight on its mask (0: off)"),
        p.add_argument("--with-construction", action="store_true", help="eval: the construction's figures too"),
        p.add_argument("--step-fixture", action="store_true", help="check: also write the seeded step clip"),
        p.add_argument("--snapshot-every", type=int, default=0, help="train: write <name>.step<N>.qxnw every N steps")),
        commands=["diagnose"])
    return {"train": train, "eval": evaluate, "fixture": write_fixture, "check": check,
            "diagnose": diagnose}[args.command](args)


if __name__ == "__main__":
    sys.exit(main())
