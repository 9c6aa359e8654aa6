#!/usr/bin/python3
"""Fits the six residual-quantiser codebooks of the speech model.

Speech: Debian's recorded prompts (asterisk-core-sounds-{en,es,fr}-g722, two
speakers), Festival's diphone voices and espeak-ng voices. Embeddings come
from the constructed encoder itself (`codec_eval --embed` under the speech
model with empty codebooks); residual k-means then fits stage by stage (six
stages of 1024 codewords, k-means++ start, empty clusters re-seeded with the
worst-coded frames, seeded). Held out for evaluation: the French speaker,
Festival's ked voice and two espeak-ng voices.

    codec_fit.py fit --build <build dir> [--out codebooks.bin] [--work <dir>]
    codec_fit.py heldout --work <dir>        writes the held-out clips (WAV)
    codec_fit.py check <codebooks.bin>       exit 0 when it fits the quantiser
    codec_fit.py model --build <dir> --codebooks <bin> <out.tnm>

Runs by hand (never in CI), on at most 4 threads.
"""
import argparse
import glob
import hashlib
import os
import struct
import subprocess
import sys
import time

THREADS = 4
os.environ.setdefault("OMP_NUM_THREADS", str(THREADS))
os.environ.setdefault("OPENBLAS_NUM_THREADS", str(THREADS))

import numpy as np  # noqa: E402

MAGIC = b"QIXCBOOK"
VERSION = 1
STAGES, ENTRIES, DIM = 6, 1024, 320
HEADER = struct.Struct("<8sIIII")
LIVE = 160            # embedding dimensions that carry coefficients
OFFSET = 16.0         # the embedding's offset (tn_speech_model.h)
SOUNDS = "/usr/share/asterisk/sounds"

TRAIN_RECORDED = ["en_US_f_Allison", "es_MX_f_Allison"]
HELDOUT_RECORDED = ["fr_CA_f_June"]
TRAIN_FESTIVAL = ["kal_diphone"]
HELDOUT_FESTIVAL = ["ked_diphone"]
TRAIN_ESPEAK = ["en+m1", "en+m3", "en+f2", "en-us+m5", "en+f5", "en-us+f1", "de+m2", "es+f3", "fr+m4"]
HELDOUT_ESPEAK = ["en+f4", "en-us+m7"]

SENTENCES = [
    "The birch canoe slid on the smooth planks.",
    "Glue the sheet to the dark blue background.",
    "It is easy to tell the depth of a well.",
    "These days a chicken leg is a rare dish.",
    "Rice is often served in round bowls.",
    "The juice of lemons makes fine punch.",
    "The box was thrown beside the parked truck.",
    "Four hours of steady work faced us.",
    "A large size in stockings is hard to sell.",
    "The boy was there when the sun rose.",
    "A rod is used to catch pink salmon.",
    "The source of the huge river is the clear spring.",
    "Kick the ball straight and follow through.",
    "Help the woman get back to her feet.",
    "A pot of tea helps to pass the evening.",
    "Smoky fires lack flame and heat.",
    "The soft cushion broke the man's fall.",
    "The salt breeze came across from the sea.",
    "The girl at the booth sold fifty bonds.",
    "The small pup gnawed a hole in the sock.",
    "Please call back after the meeting has ended.",
    "Your call is important to us, please hold the line.",
    "The number you have dialled is not in service.",
    "We will connect you to the next available agent.",
    "Seven, eight, nine, ten, eleven, twelve.",
    "Thursday the fourteenth at half past three.",
    "She sells sea shells by the sea shore.",
    "Measure twice and cut once, then sand the edge.",
    "Why would anyone leave the window open in winter?",
    "Quick zephyrs blow, vexing daft Jim.",
]


def die(msg):
    print("codec_fit: " + msg, file=sys.stderr)
    sys.exit(1)


# ---- Codebook file -------------------------------------------------------------

def pack_codebooks(cb):
    cb = np.asarray(cb, dtype="<f4")
    if cb.shape != (STAGES, ENTRIES, DIM):
        raise ValueError("codebooks must be %dx%dx%d, not %s" % (STAGES, ENTRIES, DIM, cb.shape))
    if not np.all(np.isfinite(cb)):
        raise ValueError("codebook value not finite")
    return HEADER.pack(MAGIC, VERSION, STAGES, ENTRIES, DIM) + cb.tobytes()


def unpack_codebooks(data):
    """The codebooks of a file's bytes; ValueError when the header or size
    does not match the quantiser's layout."""
    if len(data) < HEADER.size:
        raise ValueError("shorter than the header")
    magic, version, stages, entries, dim = HEADER.unpack_from(data)
    if magic != MAGIC:
        raise ValueError("not a codebook file (magic)")
    if version != VERSION:
        raise ValueError("version %d, expected %d" % (version, VERSION))
    if (stages, entries, dim) != (STAGES, ENTRIES, DIM):
        raise ValueError("shape %dx%dx%d, the quantiser needs %dx%dx%d" % (stages, entries, dim, STAGES, ENTRIES, DIM))
    want = HEADER.size + 4 * STAGES * ENTRIES * DIM
    if len(data) != want:
        raise ValueError("%d bytes, expected %d" % (len(data), want))
    cb = np.frombuffer(data, dtype="<f4", offset=HEADER.size).reshape(STAGES, ENTRIES, DIM)
    if not np.all(np.isfinite(cb)):
        raise ValueError("codebook value not finite")
    return cb


def read_codebooks(path):
    with open(path, "rb") as f:
        return unpack_codebooks(f.read())


def write_codebooks(path, cb):
    data = pack_codebooks(cb)  # raises before anything is written
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)
    return hashlib.sha256(data).hexdigest()


# ---- Speech --------------------------------------------------------------------

def run(cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


def recorded_clips(speakers):
    clips = []
    for s in speakers:
        clips += sorted(glob.glob(os.path.join(SOUNDS, s, "**", "*.g722"), recursive=True))
    return clips


def synthetic_clips(work, festival, espeak, tag):
    out = os.path.join(work, "synth-" + tag)
    os.makedirs(out, exist_ok=True)
    clips = []
    for v in festival:
        for i, text in enumerate(SENTENCES):
            path = os.path.join(out, "%s-%02d.wav" % (v, i))
            if not os.path.exists(path):
                run(["text2wave", "-eval", "(voice_%s)" % v, "-o", path], input=text.encode(),
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            clips.append(path)
    for v in espeak:
        for i, text in enumerate(SENTENCES):
            path = os.path.join(out, "%s-%02d.wav" % (v.replace("+", "_"), i))
            if not os.path.exists(path):
                run(["espeak-ng", "-v", v, "-s", "150", "-w", path, text])
            clips.append(path)
    return clips


def embeddings(build, model, clips):
    """Encoder embeddings (frames x 320) of the clips, through the codec."""
    from concurrent.futures import ThreadPoolExecutor
    tool = os.path.join(build, "tools", "codec_eval", "codec_eval")

    def batch(i):
        r = run([tool, "--embed", "--model", model] + clips[i:i + 100], stdout=subprocess.PIPE,
                stderr=subprocess.DEVNULL)
        return np.frombuffer(r.stdout, dtype="<f4").reshape(-1, DIM)

    with ThreadPoolExecutor(THREADS) as pool:  # one encoder process a thread
        parts = list(pool.map(batch, range(0, len(clips), 100)))
    return np.concatenate(parts)


def construction_args(a):
    """The shape options given; the rest are `tnmodel speech`'s defaults (the
    build's model), kept in one place (tn_speech_model.h)."""
    given = (("--analysis", a.analysis), ("--tilt", a.tilt), ("--corner", a.corner), ("--upper-gain", a.upper_gain))
    return [x for flag, v in given if v is not None for x in (flag, str(v))]


def wiring_model(build, work, a):
    path = os.path.join(work, "wiring.tnm")
    run([os.path.join(build, "tools", "tnmodel", "tnmodel"), "speech", path] + construction_args(a))
    return path


# ---- Residual k-means ----------------------------------------------------------

def _torch():
    import torch
    torch.set_num_threads(THREADS)
    return torch


def nearest(x, c, chunk=65536):
    """Index of the nearest codeword of c for every row of x, and the squared
    distance. The products run as a 1x1 convolution (oneDNN), which is far
    faster than Debian's reference BLAS."""
    torch = _torch()
    ct = torch.from_numpy(np.ascontiguousarray(c, dtype=np.float32))
    w = ct[:, :, None].contiguous()
    cn = (ct * ct).sum(1)
    idx = np.empty(len(x), dtype=np.int64)
    dist = np.empty(len(x), dtype=np.float32)
    for s in range(0, len(x), chunk):
        xt = torch.from_numpy(np.ascontiguousarray(x[s:s + chunk], dtype=np.float32))
        prod = torch.nn.functional.conv1d(xt.T.contiguous()[None], w)[0].T  # n x k
        d = cn[None, :] - 2.0 * prod
        v, i = d.min(1)
        idx[s:s + chunk] = i.numpy()
        dist[s:s + chunk] = np.maximum(v.numpy() + (xt * xt).sum(1).numpy(), 0.0)
    return idx, dist


def kmeans_pp(x, k, rng):
    c = np.empty((k, x.shape[1]), dtype=np.float32)
    c[0] = x[rng.integers(len(x))]
    d = ((x - c[0]) ** 2).sum(1)
    for j in range(1, k):
        p = d / d.sum() if d.sum() > 0 else None
        c[j] = x[rng.choice(len(x), p=p)]
        d = np.minimum(d, ((x - c[j]) ** 2).sum(1))
    return c


def kmeans(x, k, rng, iters, sample=40000):
    c = kmeans_pp(x[rng.choice(len(x), min(sample, len(x)), replace=False)], k, rng)
    for _ in range(iters):
        idx, dist = nearest(x, c)
        counts = np.bincount(idx, minlength=k)
        torch = _torch()
        sums = torch.zeros((k, x.shape[1]), dtype=torch.float64)
        sums.index_add_(0, torch.from_numpy(idx), torch.from_numpy(np.ascontiguousarray(x)).double())
        sums = sums.numpy()
        empty = np.flatnonzero(counts == 0)
        live = counts > 0
        c[live] = (sums[live] / counts[live, None]).astype(np.float32)
        if len(empty):
            # Re-seed each empty cluster with one of the worst-coded frames.
            worst = np.argsort(-dist)[:len(empty)]
            c[empty] = x[worst]
    idx, dist = nearest(x, c)
    return c, idx, dist


def fit_residual(x, rng, iters, log):
    books, r = [], x.copy()
    for s in range(STAGES):
        t = time.time()
        c, idx, dist = kmeans(r, ENTRIES, rng, iters)
        r = r - c[idx]
        books.append(c)
        log("stage %d: residual energy %.4f of the input (%.0f s)" % (s, (r ** 2).sum() / (x ** 2).sum(), time.time() - t))
    return books


def full_codebooks(books):
    cb = np.zeros((STAGES, ENTRIES, DIM), dtype=np.float32)
    for s, c in enumerate(books):
        cb[s, :, :LIVE] = c
    cb[0, :, :LIVE] += OFFSET
    cb[0, :, LIVE:] = OFFSET  # dimensions 160..319 carry the offset alone
    return cb


def quantised_snr(x, books):
    r = x.copy()
    for c in books:
        idx, _ = nearest(r, c)
        r = r - c[idx]
    return 10 * np.log10((x ** 2).sum() / max((r ** 2).sum(), 1e-30))


# ---- Commands ------------------------------------------------------------------

def cmd_fit(a):
    t0 = time.time()
    os.makedirs(a.work, exist_ok=True)
    model = wiring_model(a.build, a.work, a)
    train = recorded_clips(TRAIN_RECORDED) + synthetic_clips(a.work, TRAIN_FESTIVAL, TRAIN_ESPEAK, "train")
    train = train[::a.subset]
    held = recorded_clips(HELDOUT_RECORDED)[::8] + synthetic_clips(a.work, HELDOUT_FESTIVAL, HELDOUT_ESPEAK, "heldout")
    e = embeddings(a.build, model, train)
    h = embeddings(a.build, model, held)
    t1 = time.time()
    x, xh = e[:, :LIVE] - OFFSET, h[:, :LIVE] - OFFSET
    # Most silent frames go: they would take codewords from speech.
    rng = np.random.default_rng(a.seed)
    energy = (x ** 2).sum(1)
    quiet = energy < 1e-6 * energy.max()
    keep = ~quiet | (rng.random(len(x)) < 0.05)
    x = x[keep]
    if a.frames and len(x) > a.frames:
        x = x[rng.choice(len(x), a.frames, replace=False)]
    print("frames: %d training (%d clips), %d held out (%d clips); embeddings %.0f s" %
          (len(x), len(train), len(xh), len(held), t1 - t0))
    books = fit_residual(x, rng, a.iters, print)
    print("embedding SNR after six stages: training %.2f dB, held out %.2f dB" %
          (quantised_snr(x[:50000], books), quantised_snr(xh, books)))
    digest = write_codebooks(a.out, full_codebooks(books))
    print("wrote %s sha256 %s; fit %.0f s, total %.0f s" % (a.out, digest, time.time() - t1, time.time() - t0))


def cmd_heldout(a):
    os.makedirs(a.work, exist_ok=True)
    clips = synthetic_clips(a.work, HELDOUT_FESTIVAL, HELDOUT_ESPEAK, "heldout")
    clips += recorded_clips(HELDOUT_RECORDED)[::8]
    print("\n".join(clips))


def cmd_check(a):
    try:
        read_codebooks(a.codebooks)
    except (OSError, ValueError) as e:
        die("%s: %s" % (a.codebooks, e))
    print("ok")


def cmd_model(a):
    try:
        read_codebooks(a.codebooks)
    except (OSError, ValueError) as e:
        die("%s: %s; nothing written" % (a.codebooks, e))
    run([os.path.join(a.build, "tools", "tnmodel", "tnmodel"), "speech", a.out, "--codebooks", a.codebooks] +
        construction_args(a))


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = p.add_subparsers(dest="cmd", required=True)
    f = sub.add_parser("fit")
    f.add_argument("--build", required=True)
    f.add_argument("--out", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "codebooks.bin"))
    f.add_argument("--work", default="/tmp/codec_fit")
    f.add_argument("--seed", type=int, default=20261229)
    f.add_argument("--iters", type=int, default=16)
    f.add_argument("--frames", type=int, default=0, help="at most this many training frames (0: all)")
    f.add_argument("--subset", type=int, default=1, help="every n-th training clip")
    h = sub.add_parser("heldout")
    h.add_argument("--work", default="/tmp/codec_fit")
    c = sub.add_parser("check")
    c.add_argument("codebooks")
    m = sub.add_parser("model")
    m.add_argument("--build", required=True)
    m.add_argument("--codebooks", required=True)
    m.add_argument("out")
    for q in (f, m):
        # Unset: the build's model's shape (tnmodel speech's defaults).
        q.add_argument("--analysis", choices=["lapped", "block"])
        q.add_argument("--tilt", type=float)
        q.add_argument("--corner", type=float, help="corner of the upper band's factor, Hz (0: none)")
        q.add_argument("--upper-gain", type=float, help="the factor's floor above the corner")
    a = p.parse_args(argv)
    {"fit": cmd_fit, "heldout": cmd_heldout, "check": cmd_check, "model": cmd_model}[a.cmd](a)


if __name__ == "__main__":
    main()
