#!/usr/bin/python3
"""Trains the neural codec's encoder and decoder from the constructed speech
model, through the codec's mirror graphs (tools/nnmirror/codecmirror.py) and
a differentiable copy of the residual quantiser.

    codec_train.py evalset               the evaluation speakers' clips (WAV)
    codec_train.py check                 mirror against the C++ on a fixture clip
    codec_train.py train --stage decoder [--minutes M] [--resume]
    codec_train.py train --stage joint   [--minutes M] [--resume]
    codec_train.py refit                 codebooks from the trained encoder
    codec_train.py export --out <file>   a model file (through tnmodel speech)
    codec_train.py eval --model <file>   codec_eval on the evaluation speakers

Stages: the decoder alone on the constructed encoder's quantised embeddings
(it learns to undo the transform coder's quantisation), then encoder and
decoder together, straight through the quantiser with a commitment loss;
then the six codebooks are re-fitted by residual k-means on the trained
encoder's embeddings (tools/codec_fit). Loss: multi-resolution spectral
distance plus a waveform term. Data: tools/sdk_train's speech pools
($SDK_TRAIN_DATA, default /var/tmp/sdk_train_data): training split only;
the evaluation speakers only in evalset/eval.

Runs by hand with Debian's /usr/bin/python3 and python3-torch, never in CI,
on 2 threads (SDK_TRAIN_THREADS). Checkpoints (<work>/<stage>.pt) every
--every minutes and at the end; --resume continues one.
"""
import argparse
import json
import os
import struct
import subprocess
import sys
import time
import wave

THREADS = int(os.environ.get("SDK_TRAIN_THREADS", "2"))
os.environ.setdefault("OMP_NUM_THREADS", str(THREADS))

import numpy as np  # noqa: E402
import torch  # noqa: E402
import torch.nn.functional as Fn  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools", "nnmirror"))
sys.path.insert(0, os.path.join(ROOT, "tools", "codec_fit"))
sys.path.insert(0, os.path.join(ROOT, "tools", "sdk_train"))
import codecmirror as cm  # noqa: E402
import codec_fit as cf  # noqa: E402
import train_se200 as se  # noqa: E402

SEED = 20261230
DELAY = 511           # encoder input to decoder output, samples at 16 kHz
LIVE, OFFSET = 160, 16.0
STAGES, ENTRIES, DIM = 6, 1024, 320
DATA = os.environ.get("SDK_TRAIN_DATA", "/var/tmp/sdk_train_data")


def log(msg):
    print(time.strftime("%H:%M:%S ") + msg, flush=True)


# ---- Data ----------------------------------------------------------------------

def pools():
    with open(os.path.join(DATA, "pools.json")) as f:
        return json.load(f)


def split_files(split):
    p = pools()[split]
    return [f for k in ("recorded", "espeak", "festival") for f in p.get(k, [])]


def load_clips(files, min_len):
    out = []
    for f in files:
        x = np.fromfile(f, dtype="<f4")
        if len(x) >= min_len:
            out.append(x)
    return out


def write_wav(path, x):
    y = np.clip(np.round(np.asarray(x) * 32767.0), -32768, 32767).astype("<i2")
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(16000)
        w.writeframes(y.tobytes())


def eval_clips(per_kind=(24, 12, 12), seed=SEED):
    """A fixed choice of the evaluation split: recorded, espeak, festival
    clips of at least 2 s, by the seed."""
    p = pools()["eval"]
    rng = np.random.default_rng(seed)
    chosen = []
    for kind, n in zip(("recorded", "espeak", "festival"), per_kind):
        files = [f for f in p.get(kind, []) if os.path.getsize(f) >= 4 * 32000]
        for i in sorted(rng.choice(len(files), min(n, len(files)), replace=False)):
            chosen.append((kind, files[i]))
    return chosen


# ---- Model ---------------------------------------------------------------------

def tool(build, *parts):
    return os.path.join(build, "tools", *parts)


def tables_of(build, work):
    os.makedirs(work, exist_ok=True)
    dump = os.path.join(work, "codec_tables.json")
    if not os.path.exists(dump):
        subprocess.check_call([tool(build, "nnmirror", "codec_table_dump"), "-o", dump])
    t = cm.load_tables(dump)
    cm.check_tensors(t)
    return t


def bias_offsets(c, m):
    """Whether a call keeps its silence output by its bias (Codec.bind)."""
    return c["kind"] != "tconv" and m.b is not None


def project(c, d, off):
    """d without its component along the input at silence, per output
    channel and tap."""
    nn2 = (off * off).sum()
    if c["kind"] == "tconv":  # [Cin][Cout][K]
        return d - off[:, None, None] * (torch.einsum("iok,i->ok", d, off) / nn2)[None]
    return d - off[None, :, None] * (torch.einsum("oik,i->ok", d, off) / nn2)[:, None, :]  # [Cout][Cin][K]


class Codec(torch.nn.Module):
    """Encoder and decoder mirrors in float32 with their weights as
    parameters, and the codebooks (6 x 1024 x 320, stage 0 with the
    embedding's offset)."""

    def __init__(self, tables, images, codebooks, dtype=torch.float32):
        super().__init__()
        self.tables = tables
        self.enc = cm.EncoderMirror(tables, images[cm.ENCODER], dtype)
        self.dec = cm.DecoderMirror(tables, images[cm.DECODER], dtype)
        self.lag = self.enc.lag
        self.enc_params = self._params(self.enc.net, "enc")
        self.dec_params = self._params(self.dec.net, "dec")
        self.set_books(codebooks)
        with torch.no_grad():
            # Each weighted call's input at silence (the construction's
            # operating point: the offsets its ELUs stay linear around).
            self._offsets(self.enc.net, Fn.pad(torch.zeros(1, 1, 160 * 40, dtype=dtype), (0, 0)))
            self._offsets(self.dec.net, torch.full((1, DIM, 40), OFFSET, dtype=dtype))
        self.bind()

    def _params(self, net, tag):
        """One parameter per weight tensor (biases stay as constructed)."""
        ps = []
        for i, (c, m) in enumerate(net.calls):
            if m.w is None:
                continue
            m.w0 = m.w.clone()
            m.b0 = None if m.b is None else m.b.clone()
            p = torch.nn.Parameter(m.w.clone())
            self.register_parameter("%s_%d_w" % (tag, i), p)
            m.p = p
            ps.append(p)
        return ps

    def _offsets(self, net, x):
        seq = {net.first: x}
        for c, m in net.calls:
            inp = seq[c["in"]]
            if m.w is not None:
                m.off = inp[0, :, -1].clone()  # [Cin]
            seq[c["out"]] = m(inp, seq.get(c["in2"]) if c["kind"] == "add_elu" else None)

    def bind(self):
        """Weights = construction + the trained change, each call's output at
        silence kept exactly as constructed, so the offsets every layer
        carries (and with them the linear regime of its ELUs) stay whatever
        the training does: a call with a bias takes the change whole and its
        bias gives back the change's response to the silence input (the
        offset); a transposed stage (one bias, several phases) and the bias-
        less output layer take the change with its component along that
        input removed (per output channel and tap). A projection alone would
        freeze every weight on a channel that carries both the offset and
        the signal: the constructed encoder's first strided layer reads one
        such channel and nothing else."""
        for net in (self.enc.net, self.dec.net):
            for c, m in net.calls:
                if m.w is None:
                    continue
                d = m.p - m.w0
                if float((m.off * m.off).sum()) == 0:
                    m.w = m.w0 + d
                elif bias_offsets(c, m):
                    m.w = m.w0 + d
                    m.b = m.b0 - torch.einsum("oik,i->o", d, m.off)
                else:
                    m.w = m.w0 + project(c, d, m.off)

    def fold(self):
        """Parameters of the projection-only form (checkpoints before bias
        offsets) as the same effective weights in this one."""
        with torch.no_grad():
            for net in (self.enc.net, self.dec.net):
                for c, m in net.calls:
                    if m.w is not None and bias_offsets(c, m) and float((m.off * m.off).sum()) > 0:
                        m.p.copy_(m.w0 + project(c, m.p - m.w0, m.off))
        self.bind()

    def encode(self, x):
        """x [B, N] samples -> embeddings [B, 320, N / 160]."""
        self.bind()
        x = Fn.pad(x.unsqueeze(1), (self.lag, 0))[..., :x.shape[-1]]
        return self.enc.net(x)

    def set_books(self, codebooks):
        """Float codebooks and the search tables the codec derives from them
        (tnmodel's rule: int16 = round(c / scale), scale = max |c| / 32767,
        norm = |scale x int16|^2)."""
        cb = np.asarray(codebooks, dtype=np.float32)
        scale = np.abs(cb).max(axis=2) / np.float32(32767.0)
        scale = np.where(scale > 0, scale, np.float32(1.0)).astype(np.float32)
        c16 = np.round(cb / scale[..., None]).astype(np.float32)
        norm = ((c16.astype(np.float64) * scale[..., None]) ** 2).sum(2).astype(np.float32)
        self.books = torch.tensor(cb)
        self.search = torch.tensor(c16)
        self.scale = torch.tensor(scale)
        self.norm = torch.tensor(norm)

    def quantise(self, e, levels=STAGES):
        """The codec's residual search in float32: per stage the arg-max of
        (2 x . int16) scale - norm, the float codeword subtracted; the sum
        of the chosen float codewords. Near-ties (the stage-0 codewords carry
        the embedding's offset, so float32 scores lose their last digits)
        may still pick another of two codewords at about the same distance."""
        B, D, T = e.shape
        r = e.detach().permute(0, 2, 1).reshape(-1, D)
        q = torch.zeros_like(r)
        for s in range(levels):
            score = (r @ self.search[s].T) * 2.0 * self.scale[s][None, :] - self.norm[s][None, :]
            c_sel = self.books[s][score.argmax(1)]
            q = q + c_sel
            r = r - c_sel
        return q.reshape(B, T, D).permute(0, 2, 1)

    def decode(self, q):
        self.bind()
        return self.dec.net(q)[:, 0]

    def images(self, images):
        """The network images with the trained weights written back."""
        self.bind()
        out = dict(images)
        for model, net in ((cm.ENCODER, self.enc.net), (cm.DECODER, self.dec.net)):
            a = np.frombuffer(images[model], dtype="<f4").copy()
            for c, m in net.calls:
                if m.w is not None:
                    w = m.w.detach().double().numpy()
                    w = w.transpose(1, 2, 0) if c["kind"] == "tconv" else w.transpose(0, 2, 1)
                    a[c["w"] // 4:c["w"] // 4 + w.size] = np.ascontiguousarray(w).reshape(-1)
                if m.b is not None:
                    a[c["b"] // 4:c["b"] // 4 + c["Cout"]] = m.b.detach().double().numpy()
            out[model] = a.astype("<f4").tobytes()
        return out


def constructed(build, work):
    """The build's constructed speech model and the codebooks it was written from."""
    tables = tables_of(build, work)
    images = cm.read_model_file(os.path.join(build, "models", "speech", "orbian_speech.bin"), tables)
    books = cf.read_codebooks(os.path.join(ROOT, "tools", "codec_fit", "codebooks.bin"))
    return tables, images, books


# ---- Loss ----------------------------------------------------------------------

def stft_mag(x, n):
    w = torch.hann_window(n, device=x.device, dtype=x.dtype)
    return torch.stft(x, n, n // 4, window=w, return_complex=True).abs()


def band_envelope_correlation(y, t):
    """codec_eval's band-envelope correlation, differentiable: each of the
    15 third-octave bands' magnitude over the whole crop (25 ms frames
    every 12.5 ms, silent frames kept as the measure keeps them) correlated
    with the reference's, averaged."""
    win = torch.hann_window(400, dtype=y.dtype)
    Y = torch.stft(y, 512, 200, win_length=400, window=win, return_complex=True).abs().pow(2)
    T = torch.stft(t, 512, 200, win_length=400, window=win, return_complex=True).abs().pow(2)
    bands = se.BANDS.to(y.dtype)
    ey, et = (bands @ Y).clamp_min(1e-12).sqrt(), (bands @ T).clamp_min(1e-12).sqrt()
    ey = ey - ey.mean(-1, keepdim=True)
    et = et - et.mean(-1, keepdim=True)
    return ((ey * et).sum(-1) / (ey.norm(dim=-1) * et.norm(dim=-1) + 1e-9)).mean()


def loss_terms(y, x):
    """[B, N] output and reference, aligned: spectral convergence at 256,
    512 and 1024 points (averaged), mean absolute waveform error, and per
    crop 1 - the short-time envelope correlation (the intelligibility
    score's recipe) and 1 - the band-envelope correlation, averaged."""
    sc = 0.0
    for n in (256, 512, 1024):
        Y, X = stft_mag(y, n), stft_mag(x, n)
        sc = sc + torch.linalg.norm(Y - X) / torch.linalg.norm(X).clamp_min(1e-6)
    stoi = torch.stack([1.0 - se.envelope_correlation(y[b], x[b]) for b in range(y.shape[0])]).mean()
    env = torch.stack([1.0 - band_envelope_correlation(y[b], x[b]) for b in range(y.shape[0])]).mean()
    return sc / 3, torch.mean(torch.abs(y - x)), stoi, env


def loss_of(y, x, envelope=2.0, band=None):
    """Spectral convergence plus 5 x the waveform error plus `envelope` x
    the short-time envelope term and `band` (default: `envelope`) x the
    band-envelope term. No log-magnitude distance: the quantiser leaves bins
    near zero, where |STFT| is not differentiable and a log with a small
    floor turns any weight change into a first-order rise (at the
    construction a gradient step of 1e-2 raised that term by 3e-3 while
    every other term fell)."""
    sc, l1, stoi, env = loss_terms(y, x)
    return sc + 5.0 * l1 + envelope * stoi + (envelope if band is None else band) * env


# ---- Training ------------------------------------------------------------------

class Batches:
    def __init__(self, clips, seconds, batch, rng):
        self.clips, self.n, self.batch, self.rng = clips, int(seconds * 16000) // 160 * 160, batch, rng

    def next(self):
        out = np.zeros((self.batch, self.n), np.float32)
        for b in range(self.batch):
            x = self.clips[self.rng.integers(len(self.clips))]
            if len(x) > self.n:
                s = self.rng.integers(len(x) - self.n)
                x = x[s:s + self.n]
            out[b, :len(x)] = x
            # Level variety, as calls bring it (-12..+3 dB).
            out[b] *= 10 ** (self.rng.uniform(-12, 3) / 20)
        return torch.from_numpy(np.clip(out, -1, 1))


def run_batch(codec, x, stage, warm, envelope=2.0, band=None):
    if stage == "decoder":
        with torch.no_grad():
            e = codec.encode(x)
        q = codec.quantise(e)
        commit = torch.zeros(())
    else:
        e = codec.encode(x)
        qd = codec.quantise(e)
        # Straight through on the live dimensions only: 160..319 carry the
        # offset alone (the codewords' too), so the decoder reads them as
        # quantised and no gradient moves the encoder's rows for them, whose
        # drift would only cost the float32 search digits.
        q = torch.cat([e[:, :LIVE] + (qd[:, :LIVE] - e[:, :LIVE]).detach(), qd[:, LIVE:]], 1)
        commit = torch.mean((e[:, :LIVE] - qd[:, :LIVE]) ** 2) / (torch.mean((qd[:, :LIVE] - OFFSET) ** 2) + 1e-6)
    y = codec.decode(q)
    yy, xx = y[:, warm + DELAY:], x[:, warm:x.shape[1] - DELAY]
    rec = loss_of(yy, xx, envelope, band)
    return rec, commit


def open_branches(codec, scale, seed, encoder=False):
    """Residual units the construction leaves unused have both weight
    tensors zero: a saddle, no gradient reaches either. Their first
    convolution gets seeded He-scaled weights times `scale`, the second
    stays zero, so the output is the construction's exactly and training
    can give the unit a use. Its bias gives back the new weights'
    response to the input's offset (bind), so at silence the unit's ELU
    sits at 0."""
    g = torch.Generator().manual_seed(seed)
    n = 0
    for net in ([codec.enc.net] if encoder else []) + [codec.dec.net]:
        for (c, m), (c2, m2) in zip(net.calls, net.calls[1:]):
            if (c["kind"] in ("conv_elu", "dilated_elu") and c2["kind"] in ("linear", "conv_linear") and m.w is not None
                    and m2.w is not None and not m.w0.any() and not m2.w0.any() and not m.p.detach().any()):
                fan = c["Cin"] * c["K"]
                with torch.no_grad():
                    m.p.copy_(torch.randn(m.p.shape, generator=g, dtype=torch.float64).to(m.p.dtype)
                              * (scale * (2.0 / fan) ** 0.5))
                n += 1
    codec.bind()
    return n


def checkpoint_path(work, stage):
    return os.path.join(work, stage + ".pt")


def start_state(a, stage):
    """Weights to start a stage from: its own checkpoint with --resume, else
    the stage before's, else the construction."""
    tables, images, books = constructed(a.build, a.work)
    codec = Codec(tables, images, books)
    own, before = checkpoint_path(a.work, stage), checkpoint_path(a.work, "decoder")
    ck = None
    if a.resume and os.path.exists(own):
        ck = torch.load(own)
    elif stage == "joint" and os.path.exists(before):
        # From the decoder stage's best validation (what its export --best
        # writes), else its last weights.
        ck = torch.load(before)
        best = ck.get("best")
        if best:
            log("joint from the decoder's best validation: step %d, %.4f" % (best["step"], best["validation"]))
        ck = {"model": best["model"] if best else ck["model"], "books": ck["books"], "step": 0, "seconds": 0.0,
              "history": ck["history"], "offsets": ck.get("offsets")}
    if ck is not None:
        restore(codec, ck)
    return codec, images, ck


OFFSETS = "bias"  # how a checkpoint's parameters keep the offsets (Codec.bind)


def restore(codec, ck):
    """A checkpoint's weights and codebooks into codec; one of the
    projection-only form has its parameters (and its best's) folded into
    this form first, in place, so a resumed run saves them consistently."""
    if ck.get("offsets") != OFFSETS:
        for holder in [ck] + ([ck["best"]] if ck.get("best") else []):
            codec.load_state_dict(holder["model"])
            codec.fold()
            holder["model"] = {k: t.detach().clone() for k, t in codec.state_dict().items()}
        ck["offsets"] = OFFSETS
    codec.load_state_dict(ck["model"])
    codec.set_books(ck["books"])
    codec.bind()


def step0(ck, a):
    return ck["step"] if a.resume and ck is not None and "opt" in ck else 0


def cmd_train(a):
    torch.manual_seed(a.seed)
    rng = np.random.default_rng(a.seed)
    codec, _, ck = start_state(a, a.stage)
    params = codec.dec_params if a.stage == "decoder" else codec.enc_params + codec.dec_params
    for p in codec.enc_params:
        p.requires_grad_(a.stage == "joint")
    if a.open_branches > 0:
        # At a stage's start, and on a resume any unit still closed (the
        # encoder's, which the decoder stage left alone).
        log("opened %d residual branches" % open_branches(codec, a.open_branches, a.seed + step0(ck, a),
                                                           a.stage == "joint"))
    opt = torch.optim.Adam(params, lr=a.lr)
    step, spent, history = 0, 0.0, []
    if ck is not None:
        history = ck.get("history", [])
        if a.resume and "opt" in ck:
            opt.load_state_dict(ck["opt"])
            for g in opt.param_groups:
                g["lr"] = a.lr  # the rate given now, not the saved one
            step, spent = ck["step"], ck["seconds"]
            rng = np.random.default_rng(a.seed + step)
    clips = load_clips(split_files("train"), 16000)
    log("stage %s: %d training clips, start at step %d (%.0f s spent)" % (a.stage, len(clips), step, spent))
    batches = Batches(clips, a.seconds, a.batch, rng)
    # A fixed validation batch of the training split (other crops, its own seed).
    held = Batches(clips, 3.2, a.held, np.random.default_rng(a.seed + 1)).next()
    warm = 3200

    def validate():
        with torch.no_grad():
            v = run_batch(codec, held, a.stage, warm, a.envelope, a.band)[0].item()
        history.append({"stage": a.stage, "step": step, "validation": v})
        log("step %d: validation loss %.4f" % (step, v))
        keep_best(v)
    first = step
    t0, last_ck, run_loss = time.time(), time.time(), []
    # A best validation under other loss weights or another batch does not compare.
    same = (ck is not None and ck.get("envelope", 2.0) == a.envelope and ck.get("held", 8) == a.held
            and ck.get("band") == a.band)
    best = ck.get("best") if a.resume and same else None

    def keep_best(v):
        nonlocal best
        if best is None or v < best["validation"]:
            best = {"step": step, "validation": v,
                    "model": {k: t.detach().clone() for k, t in codec.state_dict().items()}}
            log("step %d: best validation so far" % step)

    def save():
        torch.save({"model": codec.state_dict(), "books": codec.books.numpy(), "opt": opt.state_dict(), "step": step,
                    "seconds": spent + time.time() - t0, "history": history, "seed": a.seed,
                    "lr": a.lr, "stage": a.stage, "best": best, "envelope": a.envelope,
                    "offsets": OFFSETS, "held": a.held, "band": a.band}, checkpoint_path(a.work, a.stage) + ".tmp")
        os.replace(checkpoint_path(a.work, a.stage) + ".tmp", checkpoint_path(a.work, a.stage))

    validate()
    while time.time() - t0 < 60 * a.minutes:
        x = batches.next()
        rec, commit = run_batch(codec, x, a.stage, warm, a.envelope, a.band)
        loss = rec + a.commit * commit
        opt.zero_grad()
        loss.backward()
        torch.nn.utils.clip_grad_norm_(params, 1.0)
        opt.step()
        step += 1
        run_loss.append((rec.item(), commit.item()))
        if step % 5 == 0 or step - first <= 3:
            r = np.mean(run_loss, axis=0)
            history.append({"stage": a.stage, "step": step, "loss": float(r[0]), "commit": float(r[1])})
            log("step %d: loss %.4f commit %.4f (%.1f s a step)" % (step, r[0], r[1], (time.time() - t0) / max(1, step - first)))
            run_loss = []
        if time.time() - last_ck > 60 * a.every:
            validate()
            save()
            last_ck = time.time()
    validate()
    save()
    log("saved %s at step %d" % (checkpoint_path(a.work, a.stage), step))


# ---- Codebooks, export, check, evaluation ---------------------------------------

def trained(a):
    """The latest checkpoint's codec (joint, else decoder, else the construction)."""
    tables, images, books = constructed(a.build, a.work)
    codec = Codec(tables, images, books)
    for stage in ([a.stage] if getattr(a, "stage", None) else ["joint", "decoder"]):
        p = checkpoint_path(a.work, stage)
        if os.path.exists(p):
            ck = torch.load(p)
            if getattr(a, "best", False):
                if not ck.get("best"):
                    sys.exit("%s keeps no best validation" % p)
                ck = dict(ck, model=ck["best"]["model"])
                log("best validation of %s: step %d, %.4f" % (p, ck["best"]["step"], ck["best"]["validation"]))
            restore(codec, ck)
            log("weights of %s" % p)
            break
    return codec, images


def cmd_refit(a):
    codec, _ = trained(a)
    rng = np.random.default_rng(a.seed)
    clips = load_clips(split_files("train"), 16000)
    order = rng.permutation(len(clips))[:a.clips]
    frames = []
    with torch.no_grad():
        for n, i in enumerate(order):
            e = codec.encode(torch.from_numpy(clips[i][None]))[0].T.numpy()
            frames.append(e[:, :LIVE] - OFFSET)
            if n % 100 == 99:
                log("encoded %d of %d clips" % (n + 1, len(order)))
    x = np.concatenate(frames).astype(np.float32)
    energy = (x ** 2).sum(1)
    keep = (energy >= 1e-6 * energy.max()) | (rng.random(len(x)) < 0.05)
    x = x[keep]
    if len(x) > a.frames:
        x = x[rng.choice(len(x), a.frames, replace=False)]
    log("refit on %d frames of %d clips" % (len(x), len(order)))
    books = cf.fit_residual(x, rng, a.iters, log)
    cb = cf.full_codebooks(books)
    digest = cf.write_codebooks(os.path.join(a.work, "codebooks.bin"), cb)
    # The checkpoint's codebooks follow, so a later stage trains against them.
    for stage in ("joint", "decoder"):
        p = checkpoint_path(a.work, stage)
        if os.path.exists(p):
            ck = torch.load(p)
            ck["books"] = cb
            ck["refit"] = digest
            # The best so far was validated under the old codebooks: neither
            # comparable nor exportable with the new ones.
            ck["best"] = None
            torch.save(ck, p)
            log("codebooks written into %s (its best validation cleared)" % p)
            break
    log("codebooks %s sha256 %s" % (os.path.join(a.work, "codebooks.bin"), digest))


def cmd_export(a):
    codec, images = trained(a)
    out = codec.images(images)
    paths = []
    for model, tag in ((cm.ENCODER, "encoder"), (cm.DECODER, "decoder")):
        p = os.path.join(a.work, tag + ".img")
        with open(p, "wb") as f:
            f.write(out[model])
        paths += ["--" + tag, p]
    books = os.path.join(a.work, "codebooks.bin")
    cf.write_codebooks(books, codec.books.numpy())
    subprocess.check_call([tool(a.build, "tnmodel", "tnmodel"), "speech", a.out, "--codebooks", books] + paths)
    log("wrote %s" % a.out)


def fixture_clip():
    """Four seconds of a training-split prompt (fixed by its index)."""
    files = pools()["train"]["recorded"]
    return np.fromfile(files[7], dtype="<f4")[:64000]


def codebooks_of(tables, images):
    """The decompression's six float codebooks (stored dimension by entry) as
    6 x 1024 x 320."""
    vqd = [t for t in tables["tensors"] if t["model"] == cm.VQD][:STAGES]
    return np.stack([np.frombuffer(images[cm.VQD], dtype="<f4", count=DIM * ENTRIES, offset=t["offset"])
                     .reshape(DIM, ENTRIES).T for t in vqd])


def cmd_check(a):
    """The mirror against the C++ on the fixture clip, under a model file
    (default: the build's): the encoder's embeddings, the search's indices,
    and the decoder on the codec's own indices. Prints the figures; exit 1
    when the encoder's largest difference exceeds 1e-4 of its RMS or the
    decoder's (float64 mirror) both 1e-3 and twice the float32 mirror's own
    distance from the float64 one: a trained decoder loses the
    construction's exact cancellations, and float32 rounding alone then
    reaches 5e-3 (the codec's float32 kernels 1.2e-3)."""
    model = a.model or os.path.join(a.build, "models", "speech", "orbian_speech.bin")
    tables = tables_of(a.build, a.work)
    images = cm.read_model_file(model, tables)
    codec = Codec(tables, images, codebooks_of(tables, images))
    exact = Codec(tables, images, codebooks_of(tables, images), torch.float64)
    x = fixture_clip()
    clip = os.path.join(a.work, "fixture.f32")
    dump = os.path.join(a.work, "fixture.dump")
    x.astype("<f4").tofile(clip)
    subprocess.check_call([tool(a.build, "codec_train", "codec_train_dump"), model, clip, dump])
    d = np.fromfile(dump, dtype="<f4").reshape(-1, 320 + 6 + 160)
    e_cpp, i_cpp, y_cpp = d[:, :320], d[:, 320:326].astype(np.int64), d[:, 326:].reshape(-1)
    with torch.no_grad():
        e = codec.encode(torch.tensor(x, dtype=torch.float32)[None])[0].T.numpy()
        n = min(len(e), len(e_cpp))
        e, e_cpp, i_cpp, y_cpp = e[:n], e_cpp[:n], i_cpp[:n], y_cpp[:160 * n]
        e_err = np.max(np.abs(e - e_cpp)) / np.sqrt(np.mean(e_cpp ** 2))
        # The mirror's search on the codec's embeddings.
        r = torch.tensor(e_cpp)
        agree = []
        for s in range(STAGES):
            score = (r @ codec.search[s].T) * 2.0 * codec.scale[s][None, :] - codec.norm[s][None, :]
            agree.append(float(np.mean(score.argmax(1).numpy() == i_cpp[:, s])))
            r = r - codec.books[s][torch.tensor(i_cpp[:, s])]
        q = sum(codec.books[s][torch.tensor(i_cpp[:, s])] for s in range(STAGES))
        y = codec.decode(q.T[None].contiguous())[0].numpy()
        y64 = exact.decode(q.T[None].double().contiguous())[0].numpy()
    y_err = np.max(np.abs(y64 - y_cpp)) / np.sqrt(np.mean(y_cpp ** 2))
    # The scale of float32 rounding alone: the float32 mirror against the exact sum.
    f32_err = np.max(np.abs(y - y64)) / np.sqrt(np.mean(y64 ** 2))
    log("decoder float32 mirror against float64 mirror: max difference / rms %.2e" % f32_err)
    log("decoder in float32 (as it trains) on the codec's indices: max |mirror - C++| / rms %.2e" % (
        np.max(np.abs(y - y_cpp)) / np.sqrt(np.mean(y_cpp ** 2))))
    log("encoder: %d frames, max |mirror - C++| / rms %.2e" % (len(e), e_err))
    log("search: indices equal to the codec's, per stage: %s" % " ".join("%.3f" % v for v in agree))
    log("decoder in float64 on the codec's indices: max |mirror - C++| / rms %.2e" % y_err)
    if e_err > 1e-4 or y_err > max(1e-3, 2.0 * f32_err):
        sys.exit(1)


def cmd_evalset(a):
    os.makedirs(a.out, exist_ok=True)
    paths = []
    for i, (kind, f) in enumerate(eval_clips()):
        p = os.path.join(a.out, "%s-%02d.wav" % (kind, i))
        write_wav(p, np.fromfile(f, dtype="<f4"))
        paths.append(p)
    print("\n".join(paths))


def parse_levels(text):
    """"6", "1-6" or "1,3,6" -> sorted levels in 1..6."""
    out = set()
    for part in text.split(","):
        lo, _, hi = part.partition("-")
        out.update(range(int(lo), int(hi or lo) + 1))
    if not out or min(out) < 1 or max(out) > 6:
        raise argparse.ArgumentTypeError("levels are 1..6: %s" % text)
    return sorted(out)


def eval_means(text):
    """codec_eval's per-clip rows -> {codec: {group: (clips, SNR, segSNR,
    envelope corr., intelligibility)}}, group "all" or the clip's kind (its
    file name up to the dash), means to full precision (its own mean rows
    round to three places)."""
    rows = {}
    for line in text.splitlines():
        f = line.split()
        if len(f) != 7 or f[0] in ("clip", "mean"):
            continue
        kind = f[0].split("-")[0]
        vals = [float(v) for v in f[2:6]]
        for g in ("all", kind):
            rows.setdefault(f[1], {}).setdefault(g, []).append(vals)
    return {c: {g: (len(v),) + tuple(np.mean(v, axis=0)) for g, v in gs.items()} for c, gs in rows.items()}


def cmd_eval(a):
    clips = sorted(os.path.join(a.clips, f) for f in os.listdir(a.clips) if f.endswith(".wav"))
    print("%-6s %-12s %-10s %5s %8s %8s %8s %8s" % ("level", "codec", "clips", "n", "SNR", "segSNR", "envcorr", "STOI"))
    for level in a.levels:
        cmd = [tool(a.build, "codec_eval", "codec_eval"), "--model", a.model] + (["--peers"] if a.peers else [])
        r = subprocess.run(cmd + ["--levels", str(level)] + clips, check=True, stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, text=True)
        for codec, groups in eval_means(r.stdout).items():
            for g in sorted(groups, key=lambda g: (g != "all", g)):
                n, snr, seg, env, stoi = groups[g]
                print("%-6d %-12s %-10s %5d %8.2f %8.2f %8.4f %8.4f" % (level, codec, g, n, snr, seg, env, stoi),
                      flush=True)


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--build", default=os.path.join(ROOT, "build"))
    p.add_argument("--work", default="/var/tmp/codec_train")
    p.add_argument("--seed", type=int, default=SEED)
    sub = p.add_subparsers(dest="cmd", required=True)
    t = sub.add_parser("train")
    t.add_argument("--stage", choices=["decoder", "joint"], required=True)
    t.add_argument("--minutes", type=float, default=20)
    t.add_argument("--every", type=float, default=3, help="minutes between checkpoints")
    t.add_argument("--resume", action="store_true")
    t.add_argument("--lr", type=float, default=3e-5)
    t.add_argument("--batch", type=int, default=6)
    t.add_argument("--seconds", type=float, default=1.6, help="crop length")
    t.add_argument("--commit", type=float, default=0.25, help="commitment weight (joint)")
    t.add_argument("--envelope", type=float, default=2.0, help="weight of each envelope term of the loss")
    t.add_argument("--band", type=float, help="weight of the band-envelope term (default: --envelope)")
    t.add_argument("--held", type=int, default=8,
                   help="crops of the fixed validation batch (its loss swings by 0.08 at 8 under rounding-level changes)")
    t.add_argument("--open-branches", type=float, default=1.0,
                   help="scale of the seeded weights in unused residual units (0: keep them closed)")
    r = sub.add_parser("refit")
    r.add_argument("--stage", choices=["decoder", "joint"])
    r.add_argument("--clips", type=int, default=300)
    r.add_argument("--frames", type=int, default=60000)
    r.add_argument("--iters", type=int, default=4)
    e = sub.add_parser("export")
    e.add_argument("--stage", choices=["decoder", "joint"])
    e.add_argument("--out", required=True)
    e.add_argument("--best", action="store_true", help="the best validation's weights, not the last")
    c = sub.add_parser("check")
    c.add_argument("--model")
    s = sub.add_parser("evalset")
    s.add_argument("--out", default="/var/tmp/codec_train/eval")
    v = sub.add_parser("eval")
    v.add_argument("--model", required=True)
    v.add_argument("--clips", default="/var/tmp/codec_train/eval")
    v.add_argument("--levels", type=parse_levels, default=[6], help='"6", "1-6" or "1,3,6"')
    v.add_argument("--peers", action="store_true")
    a = p.parse_args(argv)
    torch.set_num_threads(THREADS)
    {"train": cmd_train, "refit": cmd_refit, "export": cmd_export, "check": cmd_check,
     "evalset": cmd_evalset, "eval": cmd_eval}[a.cmd](a)


if __name__ == "__main__":
    main()
