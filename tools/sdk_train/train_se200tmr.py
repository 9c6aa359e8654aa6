#!/usr/bin/python3
"""Trains the 200-size waveform (TMR) denoiser (se200tmr) through its mirror
graph and a differentiable copy of its frame step.

The frame step (models/se200tmr/tmr_net.cpp, the default delay 80) over a
whole clip, s = 80 zeros (the kept history) then the clip: call c reads the
window s[320 c .. 320 c + 400) (history[0..400)), the network (nnmirror's
NetMirror of the layer table: filterbank, U-Net mask, time decoder) writes
320 samples, tanh of the last layer's; output sample 320 c + i is aligned
with s[320 c + i], the input 80 samples late.

    train_se200tmr.py train --minutes 50 [--resume]
    train_se200tmr.py eval [--table FILE.qxnw]
    train_se200tmr.py fixture --table FILE.qxnw
    train_se200tmr.py check
    train_se200tmr.py probe --table FILE --eval-scenes 1

Start (`initial_table`): the construction's decoder (exact sample routing)
with two changes that make the mask act on a spectrum: filters i·81 + j of
the filterbank are the cosine (i = 0) and sine (i = 1) of bin j of a
160-point transform under a window that is flat over the 80 samples the hop
outputs and tapers over its 80 samples of look-ahead; the decoder's first
transposed convolution is the matching rows of the filterbank's
pseudo-inverse, scaled by 1 + e^-3, and the mask head's bias is 3 (its
weights small), so the output starts as the input at the delay and the mask
still has a gradient (a bias of 100 saturates the sigmoid). The U-Net below
the head starts He-uniform with zero biases.

Loss, loop, data and figures are train_se200.py's (the loss that keeps
intelligibility: capped SI-SDR, the speech-weighted compressed-magnitude
term, the envelope-correlation term, the level term, the speech-alone
scenes); the gain floor applies to the mask. The decoder learns at a tenth
of the rate, so its routing stays intact while the mask forms.
"""
import math
import os
import sys

import numpy as np
import torch
import torch.nn.functional as Fn

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)

import gen_data  # noqa: E402
import train_se200 as se  # noqa: E402  (loss, loop, table files, figures, mirror import)

THREADS = se.THREADS
NAME = "se200tmr"
DELAY = 80          # output sample o stands for clip[o - 80]
HISTORY = 80        # samples kept from call to call at the default delay
WINDOW = 400        # history[0..400) the filterbank reads
MASK_LAYER = 41     # the sigmoid (0-based layer index)
HEAD_LAYER = 40     # the mask head (pointwise 6 -> 4)
UP1_LAYER = 44      # the decoder's first transposed convolution
HEAD_BIAS = 3.0
COMMITTED_SE200 = os.path.join(ROOT, "src", "AudioEngine", "src", "speechsdk", "models", "se200", "se200.qxnw")


def windows(x):
    """x [N] (N a multiple of 320) -> the calls' 400-sample windows, flat."""
    s = torch.cat([torch.zeros(HISTORY, dtype=x.dtype), x])
    return s.unfold(0, WINDOW, 320)[: x.numel() // 320].reshape(-1)


class FrameStep(se.FrameStep):
    """The process step over a clip: (output, mask sequence [hops, 81, 4]);
    the mirror set-up is the 200-size step's. `mask` in place of the
    sigmoid's output runs the decoder on a given mask (the oracle)."""

    def forward(self, x, mask=None):
        out = self.run(windows(x).reshape(-1, 1, 1), mask)
        return torch.tanh(out[self.out_region]).reshape(-1), out["mask"]

    def logits(self, x):
        """(output, mask, the mask head's output: the sigmoid's argument)."""
        pre, mask, head = self.pre_tanh(x)
        return torch.tanh(pre), mask, head

    def pre_tanh(self, x):
        """(the output tanh's argument, mask, the head's output)."""
        out = self.run(windows(x).reshape(-1, 1, 1), None)
        return out[self.out_region].reshape(-1), out["mask"], out["head"]

    def mask_logits(self, x):
        """(mask, the head's output) without the decoder: what a loss on the
        mask alone needs, at a fraction of the whole step's cost."""
        out = self.run(windows(x).reshape(-1, 1, 1), None, stop=MASK_LAYER)
        return out["mask"], out["head"]

    def run(self, x, mask, stop=None):
        """NetMirror's forward, keeping the head's and the sigmoid's outputs
        ("head", "mask") beside the regions, the latter replaced by `mask`
        when given; `stop`: no layer after that one runs."""
        m = self.mirror
        if mask is None and stop is None:
            trace = []
            seq = m(x, trace)
            seq.update({{HEAD_LAYER: "head", MASK_LAYER: "mask"}[i]: y for i, _, y in trace
                        if i in (HEAD_LAYER, MASK_LAYER)})
            return seq
        nm = se.nnmirror
        seq = {nm.INPUT: x}
        for L in m.layers:
            p, g = L["_params"], L["geometry"]
            if L["index"] == MASK_LAYER and mask is not None:
                y = mask
            else:
                w, w2, b = (m.blocks[p[k]] if k in p else None for k in ("w", "w2", "b"))
                x1 = nm.frame_view(seq.get(L["in"]), nm.in_rows(L), g["in_frame"])
                x2 = nm.frame_view(seq.get(L["in2"]), L["F"], g["in2_frame"]) if L["in2"] != nm.NONE else None
                y = nm.KERNELS[L["kernel"]](L, x1, x2, w, w2, b)
            if nm.slice_width(L) is not None:
                raise ValueError("layer %d writes a slice: not in this network" % L["index"])
            seq[L["out"]] = y
            if L["index"] == HEAD_LAYER:
                seq["head"] = y
            if L["index"] == MASK_LAYER:
                seq["mask"] = y
            if L["index"] == stop:
                break
        return seq


def features(bank, x):
    """The filterbank's output as the mask sees it: [hops, 81, 4], hop f
    the filters over s[80 f, 80 f + 160) (s = the 80 history zeros, then
    x), filter i·81 + j at position j, channel i (the channel shuffle)."""
    s = torch.cat([torch.zeros(HISTORY, dtype=x.dtype), x])
    frames = s.unfold(0, 160, 80)[: x.numel() // 80]
    return (frames @ bank.reshape(324, 160).t()).reshape(-1, 4, 81).transpose(1, 2)


def target_gain(bank, speech, noise, kind="psm"):
    """The ideal gain per hop and bin [hops, 81] of the start's transform
    (channels 0 and 1 the cosine and sine parts), from speech and noise
    through the same filterbank frames: `psm` the phase-sensitive
    Re(S X*) / |X|^2, `irm` |S| / sqrt(|S|^2 + |N|^2); both clipped to
    [0, 1]."""
    with torch.no_grad():
        S, N = features(bank, speech)[..., :2], features(bank, noise)[..., :2]
        X = S + N
        ps, pn = S.pow(2).sum(-1), N.pow(2).sum(-1)
        if kind == "psm":
            g = (S * X).sum(-1) / (X.pow(2).sum(-1) + 1e-12)
        else:
            g = (ps / (ps + pn + 1e-12)).sqrt()
        # A bin with neither speech nor noise in it passes (nothing to remove).
        g = torch.where(ps + pn > 1e-14, g, torch.ones_like(g))
        return g.clamp(0.0, 1.0), X.pow(2).sum(-1)


def oracle_mask(model, speech, noise, kind):
    """The sigmoid's output that applies the ideal gain: gain 1 is the
    start's mask sigmoid(3) (the decoder scales by 1 + e^-3); the two
    unused channels as the network computes them for the mixture."""
    bank = model.mirror.blocks[model.mirror.block_of[("w", model.dump["layers"][0]["blocks"]["w"])]].detach()
    g, _ = target_gain(bank, speech, noise, kind)
    with torch.no_grad():
        m = model(speech + noise)[1].clone()
    m0 = 1.0 / (1.0 + math.exp(-HEAD_BIAS))
    m[..., 0] = m0 * g
    m[..., 1] = m0 * g
    return m


def analysis_window():
    """Flat over the 80 output samples, a raised-cosine taper (never zero)
    over the 80 of look-ahead."""
    n = np.arange(80, dtype=np.float64)
    return np.concatenate([np.ones(80), 0.52 + 0.48 * np.cos(np.pi * (n + 0.5) / 80)])


def filterbank():
    """[324, 160]: filter i·81 + j the cosine (i = 0) and sine (i = 1) of
    bin j under the analysis window, scaled to an orthonormal basis; the
    other two groups zero."""
    n = np.arange(160, dtype=np.float64)
    A = np.zeros((324, 160))
    for j in range(81):
        scale = math.sqrt((1.0 if j in (0, 80) else 2.0) / 160)
        A[j] = scale * np.cos(2 * np.pi * j * n / 160)
        if 0 < j < 80:
            A[81 + j] = scale * np.sin(2 * np.pi * j * n / 160)
    return A * analysis_window()


def layer(dump, index):
    return dump["layers"][index]


def initial_table(dumps, dump, seed):
    """The start described above, from the construction's table."""
    table = se.construction(dumps, dump, NAME)
    rng = np.random.default_rng(seed)
    for L in dump["layers"][1:UP1_LAYER]:
        g, b = L["geometry"], L["blocks"]
        for kind in ("w", "w2"):
            at, size = b[kind], g[kind]
            if at < 0 or size <= 0:
                continue
            v = se.he_uniform(rng, size, g)
            if L["index"] == HEAD_LAYER:
                v *= 0.01
            table[at:at + size] = v.astype(np.float32)
        if b["b"] >= 0:
            table[b["b"]:b["b"] + g["b"]] = HEAD_BIAS if L["index"] == HEAD_LAYER else 0.0
    A = filterbank()
    fb = layer(dump, 0)["blocks"]["w"]
    table[fb:fb + A.size] = A.astype(np.float32).reshape(-1)
    # Output sample n of a hop (n < 80, the frame's first half) from the features.
    M = np.linalg.pinv(A)[:80] * (1.0 + math.exp(-HEAD_BIAS))     # [80, 324]
    up = layer(dump, UP1_LAYER)
    w = np.zeros((up["Cout"], 2, 324))
    for k in range(2):
        w[:40, k, :] = M[40 * k:40 * k + 40]
    at = up["blocks"]["w"]
    table[at:at + w.size] = w.astype(np.float32).reshape(-1)
    return table


def scale_features(table, dump, k):
    """The filterbank x k and the decoder's first transposed convolution
    / k: the mask product and that convolution are linear, so a given mask
    gives the same output, while the U-Net reads features k times larger
    (at the scenes' -35 to -15 dBFS the start's features are around 0.02
    to 0.2, small beside the biases its ReLUs learn)."""
    t = table.copy()
    fb, up = layer(dump, 0), layer(dump, UP1_LAYER)
    for L, f in ((fb, k), (up, 1.0 / k)):
        at, size = L["blocks"]["w"], L["geometry"]["w"]
        t[at:at + size] *= np.float32(f)
    return t


def decoder_floats(dump):
    """The first float of the decoder's blocks (they all follow the mask's)."""
    return layer(dump, UP1_LAYER)["blocks"]["w"]


def rates(dump, decoder=0.1, bank=1.0, head=1.0):
    """The U-Net at the full rate, the decoder at `decoder` x and the
    filterbank at `bank` x the rate; a part at 0 stays the start's (no
    gradient is kept for it). `head` != 1 puts the mask head's blocks in a
    group of their own at that multiple: the sigmoid at the head's bias
    passes a twentieth of the gradient and the head's weights start at a
    hundredth, so at the U-Net's rate the mask hardly moves. (A head at 1
    keeps the three groups older checkpoints hold.)"""
    first = decoder_floats(dump)
    fb = layer(dump, 0)["blocks"]["w"]
    hb = layer(dump, HEAD_LAYER)["blocks"]
    head_at = {hb[k] for k in ("w", "w2", "b") if hb.get(k, -1) >= 0}
    split = head != 1.0

    def groups(model):
        starts = {i: at for (kind, at), i in model.mirror.block_of.items()}
        ps = list(model.mirror.blocks)
        unet = lambda at: at != fb and at < first
        parts = [(1.0, (lambda at: unet(at) and at not in head_at) if split else unet)]
        if split:
            parts.append((head, lambda at: at in head_at))
        parts += [(decoder, lambda at: at >= first), (bank, lambda at: at == fb)]
        out = []
        for scale, keep in parts:
            part = [ps[i] for i, at in starts.items() if keep(at)]
            if scale == 0.0:
                for p in part:
                    p.requires_grad_(False)
            out.append((part, scale))
        return out
    return groups


class MaskLoss(se.IntelligibilityLoss):
    """train_se200.py's loss plus what keeps speech intact through a mask
    whose hops are synthesised one by one (any change of the mask from hop
    to hop leaves a step at the hop edge):
    - per scene, hinges on being worse than the input: `hinge` x the dB by
      which the output's SI-SDR falls short of the input's plus 0.5, and
      `hinge_ec` x the envelope correlation's shortfall under the input's
      plus 0.002 (the acceptance is per SNR against the unchanged input);
    - on the speech-alone scenes, `identity` x -SI-SDR under a 50 dB
      ceiling (the 35 dB one leaves the last distortion unpunished) and
      `prior` x the mean square of the mask's distance from the start's
      sigmoid(3);
    - on every scene, `smooth` x the mean square of the mask's change from
      hop to hop and between a bin's cosine and sine gains (the two groups
      the start's filterbank fills);
    - `hinge_high` x both hinges on the speech-alone scenes and above 15 dB
      SNR (where any distortion costs more than the noise it removes), and
      `ec_low` x the envelope-correlation term at 0 dB SNR and below (the
      score there moves least);
    - per scene, apart from the end-to-end term, `ec_weight` x (1 - the
      envelope correlation of the output): the score's own recipe on what
      the score reads, x `ec_mid` from -2.5 to 7.5 dB SNR (where the
      score may already be ahead of the input's) and x `ec_high` from 12.5
      dB up (where what the score misses is the mask's change to the
      speech, not noise left);
    - on the speech-alone scenes, `level` x |the output's level against
      the speech's in dB| (the envelope term and the identity term are
      blind to a common gain, and speech alone must keep its level);
    - `prior_high` x the same mask distance as `prior` on the noisy scenes
      from 17.5 dB (the mixture there scores above the construction, so a
      mask near the start's passes it);
    - per scene, `knee_weight` x the mean square of the output tanh's
      argument above `knee` in magnitude (the tanh squashes the loud
      peaks; the scale-blind terms leave the mask free to lower them)."""

    def __init__(self, stoi, floor, hinge, hinge_ec, identity, prior, smooth, hinge_high=1.0, ec_low=1.0,
                 target=0.0, target_kind="psm", e2e=1.0, deviation=0.0, ec_weight=0.0, ec_mid=1.0,
                 level=0.0, ec_high=1.0, prior_high=0.0, knee_weight=0.0, knee=0.5):
        super().__init__(stoi, floor, lag=DELAY)
        self.hinge, self.hinge_ec, self.identity, self.prior, self.smooth = hinge, hinge_ec, identity, prior, smooth
        self.hinge_high, self.ec_low = hinge_high, ec_low
        self.target, self.target_kind, self.e2e = target, target_kind, e2e
        self.deviation = deviation
        self.ec_weight, self.ec_mid, self.level, self.ec_high = ec_weight, ec_mid, level, ec_high
        self.prior_high = prior_high
        self.knee_weight, self.knee = knee_weight, knee
        # With no term on the output, the decoder need not run.
        self.mask_only = (e2e == 0 and hinge == 0 and hinge_ec == 0 and identity == 0 and ec_weight == 0 and level == 0
                          and knee_weight == 0)

    def bank(self, model):
        return model.mirror.blocks[model.mirror.block_of[("w", model.dump["layers"][0]["blocks"]["w"])]].detach()

    def deviation_term(self, mask, g, ex, hops):
        """Per scene (`hops` hops each), the weighted mean square between the
        gain's (mask over sigmoid(3), cosine and sine channels) deviation
        from its scene mean and the ideal gain's deviation from its own; the
        weights the mixture's energy to the power 0.25, as for the
        cross-entropy. A gain common to a scene changes nothing here, so a
        common gain cannot lower it: only telling bins apart does."""
        m0 = 1.0 / (1.0 + math.exp(-HEAD_BIAS))
        q = (mask[..., :2] / m0).reshape(-1, hops, mask.shape[1], 2)
        t = g.reshape(-1, hops, g.shape[1], 1)
        w = ex.pow(0.25).reshape(-1, hops, g.shape[1], 1)
        w = w / (w.mean(dim=(1, 2), keepdim=True) + 1e-20)
        dq = q - (w * q).mean(dim=(1, 2), keepdim=True)
        dt = t - (w * t).mean(dim=(1, 2), keepdim=True)
        return (w * (dq - dt).pow(2)).mean()

    def mask_term(self, model, logits, speech, noise):
        """Cross-entropy of the mask (cosine and sine channels) toward the
        ideal gain's mask sigmoid(3) x g, per bin weighted by the mixture's
        compressed energy (a bin with nothing in it teaches nothing), less
        the target's own entropy (0 at the target)."""
        g, ex = target_gain(self.bank(model), speech, noise, self.target_kind)
        m0 = 1.0 / (1.0 + math.exp(-HEAD_BIAS))
        t = (m0 * g).unsqueeze(-1).expand(-1, -1, 2)
        w = ex.pow(0.25)
        w = (w / (w.mean() + 1e-20)).unsqueeze(-1).expand(-1, -1, 2)
        ce = Fn.binary_cross_entropy_with_logits(logits[..., :2], t, weight=w)
        ent = -(w * (t * t.clamp_min(1e-7).log() + (1 - t) * (1 - t).clamp_min(1e-7).log())).mean()
        return ce - ent

    def mask_loss(self, model, x, t, noise, hops):
        """The terms on the mask alone (the decoder does not run): the
        target's cross-entropy, the deviation term, the smoothness and the
        gain floor."""
        mask, logits = model.mask_logits(x)
        m = mask[..., :2].reshape(-1, hops, mask.shape[1], 2)
        out = self.smooth * ((m[:, 1:] - m[:, :-1]).pow(2).mean() + (m[..., 0] - m[..., 1]).pow(2).mean())
        mag = mask.pow(2).sum(-1).clamp_min(1e-12).sqrt()
        out = out + self.floor_weight * Fn.relu(self.floor - mag).mean()
        if self.target > 0:
            out = out + self.target * self.mask_term(model, logits, t, noise)
        if self.deviation > 0:
            g, ex = target_gain(self.bank(model), t, noise, self.target_kind)
            out = out + self.deviation * self.deviation_term(mask, g, ex, hops)
        return out

    def __call__(self, model, scenes, idx, gains, clean, seconds_skip=0.25):
        x = torch.cat([torch.from_numpy((scenes[i][1] if c else scenes[i][0]) * g)
                       for i, g, c in zip(idx, gains, clean)])
        t = torch.cat([torch.from_numpy(scenes[i][1] * g) for i, g in zip(idx, gains)])
        if self.mask_only:
            # Speech alone: the noise is zero and the target the start's mask.
            noise = torch.cat([torch.from_numpy(scenes[i][2] * g * (0.0 if c else 1.0))
                               for i, g, c in zip(idx, gains, clean)])
            return self.mask_loss(model, x, t, noise, scenes[idx[0]][0].size // 80), x.numel()
        pre, mask, logits = model.pre_tanh(x)
        y = torch.tanh(pre)
        n = scenes[idx[0]][0].size
        skip = int(seconds_skip * gen_data.RATE)
        m0 = 1.0 / (1.0 + math.exp(-HEAD_BIAS))
        m = mask[..., :2]
        hops = n // 80
        total, wsum = 0.0, 0.0
        for b, (i, c) in enumerate(zip(idx, clean)):
            yb = y[b * n + self.lag + skip:(b + 1) * n]
            tb = t[b * n + skip:(b + 1) * n - self.lag]
            xb = x[b * n + skip:(b + 1) * n - self.lag]
            snr = float(scenes[i][self.snr])
            w = 2.0 if c else 1.0 + max(0.0, snr - 10.0) / 10.0
            sd = self.sdr(yb, tb)
            ec = se.envelope_correlation(yb, tb)
            low = self.ec_low if not c and snr <= 0.0 else 1.0
            term = self.e2e * (-sd + 30.0 * se.mag_loss_speech(yb, tb) + low * self.stoi * (1.0 - ec) +
                               (3.0 if c else 1.0) * se.level_db(yb, tb).abs())
            if self.hinge > 0 or self.hinge_ec > 0:
                with torch.no_grad():
                    sd_x = self.sdr(xb, tb)
                    ec_x = se.envelope_correlation(xb, tb)
                k = self.hinge_high if c or snr >= 15.0 else 1.0
                term = term + k * (self.hinge * Fn.relu(sd_x + 0.5 - sd) + self.hinge_ec * Fn.relu(ec_x + 0.002 - ec))
            if self.ec_weight > 0:
                k = 1.0 if c else (self.ec_mid if -2.5 <= snr < 7.5 else (self.ec_high if snr >= 12.5 else 1.0))
                term = term + self.ec_weight * k * (1.0 - ec)
            mb = m[b * hops:(b + 1) * hops]
            if c:
                term = term - self.identity * se.si_sdr_capped(yb, tb, 50.0) + self.prior * (mb - m0).pow(2).mean()
                if self.level > 0:
                    term = term + self.level * se.level_db(yb, tb).abs()
            elif self.prior_high > 0 and snr >= 17.5:
                term = term + self.prior_high * (mb - m0).pow(2).mean()
            if self.knee_weight > 0:
                pb = pre[b * n + self.lag + skip:(b + 1) * n]
                term = term + self.knee_weight * Fn.relu(pb.abs() - self.knee).pow(2).mean()
            term = term + self.smooth * ((mb[1:] - mb[:-1]).pow(2).mean() + (mb[..., 0] - mb[..., 1]).pow(2).mean())
            total = total + w * term
            wsum += w
        mag = mask.pow(2).sum(-1).clamp_min(1e-12).sqrt()
        shortfall = Fn.relu(self.floor - mag).mean()
        out = total / wsum + self.floor_weight * shortfall
        if self.target > 0 or self.deviation > 0:
            # Speech alone: the noise is zero and the target the start's mask.
            noise = torch.cat([torch.from_numpy(scenes[i][2] * g * (0.0 if c else 1.0))
                               for i, g, c in zip(idx, gains, clean)])
            if self.target > 0:
                out = out + self.target * self.mask_term(model, logits, t, noise)
            if self.deviation > 0:
                g, ex = target_gain(self.bank(model), t, noise, self.target_kind)
                out = out + self.deviation * self.deviation_term(mask, g, ex, n // 80)
        return out, x.numel()


def train(args):
    torch.set_num_threads(THREADS)
    torch.manual_seed(args.seed)
    dump = se.load_dump(args.dumps, NAME)
    cache = gen_data.load_pools(args.data)
    rng_s = np.random.default_rng([args.seed, 11])
    scenes = [gen_data.make_scene(rng_s, cache, "train", args.seconds, speech_prob=1.0) for _ in range(args.scenes)]
    print("%d scenes of %.0f s, seed %d" % (args.scenes, args.seconds, args.seed), flush=True)
    if args.init:
        table0 = read_table(args.init, dump)
        print("starting from %s" % args.init)
    else:
        table0 = initial_table(args.dumps, dump, args.seed)
    if args.feature_scale != 1.0:
        table0 = scale_features(table0, dump, args.feature_scale)
        print("features scaled by %g (the decoder's first stage by its inverse)" % args.feature_scale)
    loss = MaskLoss(args.stoi_weight, args.gain_floor, args.hinge, args.hinge_ec, args.identity, args.mask_prior,
                    args.mask_smooth, args.hinge_high, args.ec_low, args.mask_target, args.target_kind, args.e2e,
                    args.deviation, args.ec_weight, args.ec_mid, args.level, args.ec_high,
                    args.prior_high, args.knee_weight, args.knee)
    se.train_loop(args, NAME, lambda table: FrameStep(dump, table, trainable=True), table0, scenes, loss, dump, 13,
                  rates=rates(dump, args.decoder_rate, args.bank_rate, args.head_rate))


def stoi_hann():
    k = np.arange(256)
    return 0.5 * (1.0 - np.cos(2 * np.pi * (k + 1) / 257))


def stoi_bands():
    """[low, high) bins of the 15 one-third-octave bands from 150 Hz, 512-point
    spectrum at 10 kHz (edges at the centres' geometric means)."""
    out = []
    for k in range(15):
        lo = 150.0 * 2 ** ((2 * k - 1) / 6)
        hi = 150.0 * 2 ** ((2 * k + 1) / 6)
        out.append((int(round(lo * 512 / 10000)), min(int(round(hi * 512 / 10000)), 257)))
    return out


def stoi(x, y, rate=16000):
    """The short-time objective intelligibility score of y against the
    reference x (aligned), as its authors define it: 10 kHz, 256-sample Hann
    frames at hop 128, frames of x more than 40 dB under its loudest removed
    from both, 15 one-third-octave bands of 512-point spectra, 30-frame
    segments, y's envelope scaled to x's and clipped at -15 dB SDR, the mean
    correlation. NaN for a clip shorter than a segment."""
    from scipy.signal import resample_poly
    n = min(x.size, y.size)
    g = math.gcd(10000, rate)
    x = resample_poly(np.asarray(x[:n], np.float64), 10000 // g, rate // g)
    y = resample_poly(np.asarray(y[:n], np.float64), 10000 // g, rate // g)
    w = stoi_hann()
    starts = np.arange(0, x.size - 256, 128)
    if starts.size == 0:
        return float("nan")
    fx = np.stack([w * x[s:s + 256] for s in starts])
    fy = np.stack([w * y[s:s + 256] for s in starts])
    e = 20 * np.log10(np.sqrt((fx ** 2).sum(1)) + 2.2e-16)
    keep = e > e.max() - 40.0
    fx, fy = fx[keep], fy[keep]
    xs = np.zeros(128 * (fx.shape[0] - 1) + 256)
    ys = np.zeros_like(xs)
    for i in range(fx.shape[0]):
        xs[128 * i:128 * i + 256] += fx[i]
        ys[128 * i:128 * i + 256] += fy[i]

    def bands(v):
        st = np.arange(0, v.size - 256, 128)
        p = np.abs(np.fft.rfft(np.stack([w * v[s:s + 256] for s in st]), 512)) ** 2
        return np.stack([np.sqrt(p[:, a:b].sum(1)) for a, b in stoi_bands()])   # [15, frames]
    X, Y = bands(xs), bands(ys)
    if X.shape[1] < 30:
        return float("nan")
    clip = 1.0 + 10 ** (15.0 / 20)
    total, count = 0.0, 0
    for m in range(30, X.shape[1] + 1):
        xa, ya = X[:, m - 30:m], Y[:, m - 30:m]
        alpha = np.sqrt((xa ** 2).sum(1, keepdims=True) / ((ya ** 2).sum(1, keepdims=True) + 1e-20))
        yn = np.minimum(alpha * ya, clip * xa)
        xa = xa - xa.mean(1, keepdims=True)
        yn = yn - yn.mean(1, keepdims=True)
        r = (xa * yn).sum(1) / (np.sqrt((xa ** 2).sum(1) * (yn ** 2).sum(1)) + 1e-20)
        total += float(r.sum())
        count += r.size
    return total / count


def read_table(path, dump):
    """A table file (.qxnw) or a training checkpoint's table (.ckpt)."""
    if path.endswith(".ckpt"):
        return torch.load(path)["table"].numpy()
    return se.read_table(path, dump, NAME)


def figures(name, model, lag, scenes):
    """Per SNR, printed: (SI-SDR improvement, noise attenuation, speech
    attenuation, intelligibility score, the mixture's), after the first half
    second, against the reverberant speech at the model's lag."""
    skip = gen_data.RATE // 2
    out = {}
    for snr in sorted(scenes):
        rows = []
        for mix, speech, noise in scenes[snr]:
            with torch.no_grad():
                y, ys, yn = (model(torch.from_numpy(v))[0].numpy()[lag + skip:] for v in (mix, speech, noise))
            ref, m = speech[skip:-lag], mix[skip:-lag]
            sd = lambda a: float(se.si_sdr(torch.from_numpy(a.astype(np.float64)),
                                           torch.from_numpy(ref.astype(np.float64))))
            rows.append((sd(y) - sd(m), se.energy_db(noise[skip:-lag], yn), se.energy_db(ref, ys),
                         stoi(ref, y), stoi(ref, m)))
        out[(name, snr)] = tuple(float(v) for v in np.nanmean(np.asarray(rows), axis=0))
        print("%-12s SNR %3d dB: SI-SDR improvement %6.2f dB, noise attenuation %6.2f dB, "
              "speech attenuation %5.2f dB, intelligibility %.4f (mixture %.4f)" % ((name, snr) + out[(name, snr)]),
              flush=True)
    return out


def evaluate(args):
    """Per SNR on held-out speakers: the construction, the candidate table
    (or the start) and, for reference, the committed 200-size spectral
    denoiser, each as its frame step runs in the session. Acceptance: the
    candidate above the construction in SI-SDR improvement and in the
    intelligibility score at every SNR, clean speech attenuated under 1 dB."""
    torch.set_num_threads(THREADS)
    dump = se.load_dump(args.dumps, NAME)
    if args.split == "eval":
        scenes = se.eval_scenes(args, 21)
    else:   # choosing between runs without looking at the held-out speakers
        scenes = validation_scenes(args)
    make = lambda table: FrameStep(dump, table)
    results = figures("construction", make(se.construction(args.dumps, dump, NAME)), DELAY, scenes)
    cand = "trained" if args.table else "start"
    table = read_table(args.table, dump) if args.table else initial_table(args.dumps, dump, args.seed)
    results.update(figures(cand, make(table), DELAY, scenes))
    if args.reference:
        d200 = se.load_dump(args.dumps, "se200")
        results.update(figures("se200", se.FrameStep(d200, se.read_table(COMMITTED_SE200, d200)), se.DELAY, scenes))
    ok = all(results[(cand, s)][0] > results[("construction", s)][0] and
             results[(cand, s)][3] > results[("construction", s)][3] and abs(results[(cand, s)][2]) < 1.0
             for s in se.EVAL_SNRS)
    print("acceptance (SI-SDR improvement and intelligibility above the construction at every SNR, "
          "speech attenuation under 1 dB): %s" % ("PASS" if ok else "FAIL"))
    return results


def validation_scenes(args):
    """Fresh scenes of the training speakers per SNR (seed tag 22), for
    choosing without looking at the held-out speakers."""
    cache = gen_data.load_pools(args.data)
    rng = np.random.default_rng([args.seed, 22])
    print("validation: %d scenes per SNR of the training speakers, seed tag 22" % args.eval_scenes)
    return {s: [gen_data.make_scene(rng, cache, "train", args.seconds, snr_range=(s, s), speech_prob=1.0)[:3]
                for _ in range(args.eval_scenes)] for s in se.EVAL_SNRS}


def oracle(args):
    """The ceiling of the mask: the ideal gain (both kinds) put in place of
    the sigmoid's output and run through the table's decoder, SI-SDR
    improvement and score per SNR on the training speakers."""
    torch.set_num_threads(THREADS)
    dump = se.load_dump(args.dumps, NAME)
    table = read_table(args.table, dump) if args.table else initial_table(args.dumps, dump, args.seed)
    model = FrameStep(dump, table)
    scenes = validation_scenes(args)
    skip = gen_data.RATE // 2
    for kind in ("psm", "irm"):
        for snr in sorted(scenes):
            rows = []
            for mix, speech, noise in scenes[snr]:
                sp, no = torch.from_numpy(speech), torch.from_numpy(noise)
                with torch.no_grad():
                    y = model(sp + no, oracle_mask(model, sp, no, kind))[0].numpy()[DELAY + skip:]
                ref, m = speech[skip:-DELAY], (speech + noise)[skip:-DELAY]
                sd = lambda a: float(se.si_sdr(torch.from_numpy(a.astype(np.float64)),
                                               torch.from_numpy(ref.astype(np.float64))))
                rows.append((sd(y) - sd(m), stoi(ref, y), stoi(ref, m)))
            r = np.nanmean(np.asarray(rows), axis=0)
            print("oracle %s SNR %3d dB: SI-SDR improvement %6.2f dB, intelligibility %.4f (mixture %.4f)" % (
                kind, snr, r[0], r[1], r[2]), flush=True)


def probe(args):
    """How far the mask tells speech from noise, for a short check before
    a long run: on fresh scenes of the training speakers (seed tag 22, the
    first --eval-scenes of each SNR), over the louder half of each scene's
    hops and bins, the gain (mask over sigmoid(3), cosine and sine channels
    averaged) against the ideal gain: their correlation, spreads and
    means."""
    torch.set_num_threads(THREADS)
    dump = se.load_dump(args.dumps, NAME)
    model = FrameStep(dump, read_table(args.table, dump))
    bank = model.mirror.blocks[model.mirror.block_of[("w", layer(dump, 0)["blocks"]["w"])]].detach()
    m0 = 1.0 / (1.0 + math.exp(-HEAD_BIAS))
    qs, gs = [], []
    for snr, rows in sorted(validation_scenes(args).items()):
        for mix, speech, noise in rows:
            with torch.no_grad():
                mask, _ = model.mask_logits(torch.from_numpy(mix))
            g, ex = target_gain(bank, torch.from_numpy(speech), torch.from_numpy(noise), args.target_kind)
            loud = ex >= ex.median()
            qs.append((mask[..., :2].mean(-1) / m0)[loud].double())
            gs.append(g[loud].double())
    q, g = torch.cat(qs), torch.cat(gs)
    r = float(((q - q.mean()) * (g - g.mean())).mean() / (q.std(unbiased=False) * g.std(unbiased=False) + 1e-20))
    print("probe %s: correlation %.3f, gain spread %.3f (target %.3f), mean %.3f (target %.3f), %d bins" % (
        args.table, r, float(q.std()), float(g.std()), float(q.mean()), float(g.mean()), q.numel()), flush=True)
    return r


def write_fixture(args):
    """A held-out clip at 5 dB SNR through the trained frame step (the
    process step's input and output) and its reference with the CI floor."""
    torch.set_num_threads(THREADS)
    dump = se.load_dump(args.dumps, NAME)
    model = FrameStep(dump, read_table(args.table, dump))
    rng = np.random.default_rng([args.seed, 31])
    mix, speech = se.fixture_clip(rng, gen_data.load_pools(args.data))
    with torch.no_grad():
        y = model(torch.from_numpy(mix))[0].numpy()
    skip = 320
    ref = torch.from_numpy(speech[skip:-DELAY].astype(np.float64))
    gain = float(se.si_sdr(torch.from_numpy(y[skip + DELAY:].astype(np.float64)), ref) -
                 se.si_sdr(torch.from_numpy(mix[skip:-DELAY].astype(np.float64)), ref))
    se.write_fixture_files(NAME, mix, y, speech, DELAY, skip, gain)


def check(args):
    """The construction through the frame step: tanh of the input 80
    samples late; and the start: the input itself at the delay."""
    dump = se.load_dump(args.dumps, NAME)
    x = torch.from_numpy((0.3 * np.random.default_rng(1).standard_normal(3200)).astype(np.float32))
    with torch.no_grad():
        y = FrameStep(dump, se.construction(args.dumps, dump, NAME))(x)[0]
        z = FrameStep(dump, initial_table(args.dumps, dump, args.seed))(x)[0]
    d = (y[DELAY:] - torch.tanh(x[:-DELAY])).abs().max()
    print("construction: max |y - tanh(x delayed)| = %.3g" % float(d))
    e = z[DELAY:] - torch.tanh(x[:-DELAY])
    print("start: rms |y - tanh(x delayed)| / rms x = %.3g" % float(e.pow(2).mean().sqrt() / x.pow(2).mean().sqrt()))
    return 0


def main():
    def extra(ap):
        ap.add_argument("--reference", action="store_true", help="eval: the committed 200-size spectral denoiser beside")
        ap.add_argument("--decoder-rate", type=float, default=0.1, help="the decoder's rate over the U-Net's (0: kept)")
        ap.add_argument("--bank-rate", type=float, default=1.0, help="the filterbank's rate over the U-Net's (0: kept)")
        ap.add_argument("--hinge", type=float, default=0.0, help="weight of the SI-SDR shortfall under the input's")
        ap.add_argument("--hinge-ec", type=float, default=0.0, help="weight of the envelope correlation's shortfall")
        ap.add_argument("--identity", type=float, default=0.0, help="speech alone: weight of -SI-SDR under 50 dB")
        ap.add_argument("--mask-prior", type=float, default=0.0, help="speech alone: weight of the mask's distance")
        ap.add_argument("--mask-smooth", type=float, default=0.0, help="weight of the mask's hop-to-hop change")
        ap.add_argument("--head-rate", type=float, default=1.0, help="the mask head's rate over the U-Net's")
        ap.add_argument("--hinge-high", type=float, default=1.0, help="hinges x this on speech alone and from 15 dB")
        ap.add_argument("--ec-low", type=float, default=1.0, help="envelope-correlation term x this at 0 dB and below")
        ap.add_argument("--mask-target", type=float, default=0.0,
                        help="weight of the mask's cross-entropy toward the ideal gain")
        ap.add_argument("--target-kind", choices=["psm", "irm"], default="psm",
                        help="the ideal gain: phase-sensitive or ratio mask")
        ap.add_argument("--deviation", type=float, default=0.0,
                        help="weight of the gain's deviation from its scene mean toward the ideal gain's")
        ap.add_argument("--e2e", type=float, default=1.0,
                        help="weight of the end-to-end term (SI-SDR, spectra, envelope, level)")
        ap.add_argument("--ec-weight", type=float, default=0.0,
                        help="weight of 1 - the output's envelope correlation, apart from the end-to-end term")
        ap.add_argument("--ec-mid", type=float, default=1.0,
                        help="the --ec-weight term x this from -2.5 to 7.5 dB SNR")
        ap.add_argument("--ec-high", type=float, default=1.0,
                        help="the --ec-weight term x this from 12.5 dB SNR up")
        ap.add_argument("--prior-high", type=float, default=0.0,
                        help="weight of the mask's distance from the start's on noisy scenes from 17.5 dB")
        ap.add_argument("--knee-weight", type=float, default=0.0,
                        help="weight of the mean square of the output tanh's argument above --knee")
        ap.add_argument("--knee", type=float, default=0.5, help="the output tanh's knee for --knee-weight")
        ap.add_argument("--level", type=float, default=0.0,
                        help="speech alone: weight of the output's level difference in dB")
        ap.add_argument("--feature-scale", type=float, default=1.0,
                        help="train: the filterbank x this, the decoder's first stage / this")
        ap.add_argument("--split", choices=["eval", "train"], default="eval",
                        help="eval: the held-out speakers, or fresh scenes of the training speakers")
    args = se.parse_args(__doc__, 50, 1e-3, extra=extra, commands=("oracle", "probe"))
    {"train": train, "eval": evaluate, "fixture": write_fixture, "check": check, "oracle": oracle,
     "probe": probe}[args.command](args)
    return 0


if __name__ == "__main__":
    sys.exit(main())
