#!/usr/bin/python3
"""Seeded training data for the speech SDK's small networks.

Two stages, both seeded:

    gen_data.py pools [--data DIR] [--seed S] [--threads 4]
        builds the source pools under DIR (outside the repository):
        recorded prompts decoded with the codec library's G.722 decoder,
        espeak-ng and Festival utterances, sox noises; writes pools.json
        with the counts it found.
    gen_data.py scenes --split train|eval --count N [--seconds 8] [--seed S]
        mixes N scenes (speech + room + noise at an SNR) into one .npz
        (mostly used in memory by train.py through make_scene).

Speakers are split, never shared between the two sets:
- recorded: the English and Spanish G.722 prompts (one speaker) and the
  Colombian Spanish GSM prompts train, the French G.722 prompts and the
  French GSM prompts (two other speakers) evaluate;
- Festival: kal_diphone and ten more voices train, ked_diphone and four
  more voices evaluate (FESTIVAL);
- espeak-ng: languages and voice variants are split into two disjoint lists.

A scene: utterances with pauses, each through its own synthetic room
(exponentially decaying noise tail, RT60 0.1 to 0.6 s), plus one noise
(SCENE_NOISES: white, pink, brown from sox; hum with harmonics,
band-limited fan noise, modulated noise, clicks, babble of other voices of
the same split, cafe babble of many voices, keyboard typing, traffic rumble,
music from the music classifier's generator) at an SNR drawn from -5 to
20 dB, 16 kHz. Labels come from the dry sources: a sample is speech where
the dry utterance's 16 ms envelope is within 40 dB of its peak.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
RATE = 16000
DEFAULT_DATA = os.environ.get("SDK_TRAIN_DATA", "/var/tmp/sdk_train_data")
VERSION = "sdk_train 1"

ASTERISK = "/usr/share/asterisk/sounds"
# Folders of G.722 prompts under ASTERISK, or "pkg:<name>": every .gsm file of
# a Debian package (8 kHz GSM prompts: nothing above 4 kHz).
RECORDED = {"train": ["en_US_f_Allison", "es_MX_f_Allison", "pkg:asterisk-prompt-es-co"],
            "eval": ["fr_CA_f_June", "pkg:asterisk-prompt-fr-armelle"]}
# Festival voices (Debian's festvox-* packages); the Indic and Russian voices
# read their own script.
FESTIVAL = {"train": ["kal_diphone", "czech_dita", "czech_krb", "czech_ph", "suo_fi_lj_diphone", "lp_diphone",
                      "msu_ru_nsh_clunits", "hindi_NSK_diphone", "marathi_NSK_diphone", "telugu_NSK_diphone",
                      "cmu_us_slt_arctic_hts"],
            "eval": ["ked_diphone", "czech_machac", "hy_fi_mv_diphone", "pc_diphone", "upc_ca_ona_hts"]}
FESTIVAL_SCRIPT = {"hindi_NSK_diphone": "deva", "marathi_NSK_diphone": "deva", "telugu_NSK_diphone": "telu",
                   "msu_ru_nsh_clunits": "cyrl"}
ESPEAK_LANGS = {
    "train": ["en-us", "en-gb", "de", "es", "it", "pt", "nl", "sv", "pl", "ru", "cs", "fi", "hu", "tr", "el",
              "ro", "hi", "id", "cmn", "vi"],
    "eval": ["fr-fr", "da", "sk", "hr", "ca", "af"],
}
ESPEAK_VARIANTS = {
    "train": ["m1", "m2", "m3", "m4", "f1", "f2", "f3", "adam", "Andy", "linda", "max", "steph", "paul", "robert",
              "Annie", "john", "michel", "klatt", "klatt2", "iven"],
    "eval": ["m5", "m7", "f4", "f5", "Alicia", "benjamin", "edward", "belinda"],
}
NOISES = ["white", "pink", "brown", "hum", "fan", "modulated", "clicks", "babble"]
# The scenes' noises: NOISES (which the music classifier's noise class draws
# from, so music stays out of it) and four more kinds.
SCENE_NOISES = NOISES + ["cafe", "keyboard", "traffic", "music"]
# sox-made material the scene noises cut from: name -> sox synth arguments.
SOX_MATERIAL = {"white": ["whitenoise"], "pink": ["pinknoise"], "brown": ["brownnoise"],
                "rumble": ["brownnoise", "lowpass", "300", "lowpass", "300"],
                "keys": ["whitenoise", "sinc", "1200-7000"]}

SYLLABLES_C = list("bcdfghjklmnprstvwz") + ["ch", "sh", "th", "st", "tr", "pl", "gr"]
SYLLABLES_V = ["a", "e", "i", "o", "u", "ai", "ou", "ea", "io", "ee"]
# Consonants and vowel signs of the other scripts' pseudo-words.
SCRIPT_SYLLABLES = {
    "deva": (list("कगचजतदनपबमरलसह"), ["", "ा", "ि", "ी", "ु", "ू", "े", "ो"]),
    "telu": (list("కగచజతదనపబమరలసహ"), ["", "ా", "ి", "ీ", "ు", "ూ", "ె", "ో"]),
    "cyrl": (list("бвгдзклмнпрстфхш"), list("аеиоуя")),
}


def log(*a):
    print(*a, file=sys.stderr, flush=True)


# ------------------------------------------------------------------ sources
def g722_tool():
    for p in (os.path.join(ROOT, "build", "tools", "sdk_train", "sdk_train_g722"),):
        if os.path.exists(p):
            return p
    raise SystemExit("build the decoder first: cmake --build build --target sdk_train_g722")


def recorded_files(source):
    """A RECORDED entry's prompt files, in name order."""
    if source.startswith("pkg:"):
        listing = subprocess.run(["dpkg", "-L", source[4:]], check=True, stdout=subprocess.PIPE,
                                 text=True).stdout.split()
        return sorted(f for f in listing if f.endswith(".gsm") and os.path.isfile(f))
    files = []
    for dirpath, _, names in sorted(os.walk(os.path.join(ASTERISK, source))):
        files += [os.path.join(dirpath, n) for n in sorted(names) if n.endswith(".g722")]
    return files


def gsm_one(args):
    src, out = args
    read_wav_16k(src).astype("<f4").tofile(out)


def decode_recorded(out_dir, split, threads=4):
    """Every prompt of the split's sources: G.722 through the codec library's
    decoder, GSM through sox (8 kHz, resampled to 16 kHz)."""
    files = [f for source in RECORDED[split] for f in recorded_files(source)]
    os.makedirs(out_dir, exist_ok=True)
    outs = [os.path.join(out_dir, "%05d.f32" % i) for i in range(len(files))]
    g722 = [(f, o) for f, o in zip(files, outs) if f.endswith(".g722")]
    if g722:
        tool = g722_tool()
    for at in range(0, len(g722), 200):
        args = [tool]
        for f, o in g722[at:at + 200]:
            args += [f, o]
        subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with ThreadPoolExecutor(threads) as ex:
        list(ex.map(gsm_one, [(f, o) for f, o in zip(files, outs) if f.endswith(".gsm")]))
    keep = []
    for o in outs:
        x = np.fromfile(o, dtype="<f4")
        if x.size >= RATE // 4 and np.sqrt(np.mean(x.astype(np.float64) ** 2)) > 1e-3:
            keep.append(o)
    return keep, len(files)


def pseudo_text(rng, words, script="latn"):
    cons, vows = SCRIPT_SYLLABLES.get(script, (SYLLABLES_C, SYLLABLES_V))
    out = []
    for _ in range(words):
        w = "".join(rng.choice(cons) + rng.choice(vows) for _ in range(rng.integers(1, 4)))
        out.append(w)
    return " ".join(out)


def read_wav_16k(path):
    """Any wav through sox to 16 kHz mono float32."""
    raw = subprocess.run(["sox", path, "-t", "raw", "-r", str(RATE), "-e", "float", "-b", "32", "-c", "1", "-"],
                         check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    return np.frombuffer(raw, dtype="<f4").copy()


def synth_to(path, argv, text_file=None):
    """Runs a synthesiser that writes a wav (argv(wav, text file)) and keeps
    its 16 kHz float32 copy at path when it gives a quarter second or more."""
    with tempfile.NamedTemporaryFile(suffix=".wav") as tmp, tempfile.NamedTemporaryFile("w", suffix=".txt") as t:
        if text_file is not None:
            t.write(text_file)
            t.flush()
        r = subprocess.run(argv(tmp.name, t.name), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if r.returncode != 0:
            return None
        if os.path.getsize(tmp.name) == 0:   # text2wave exits 0 when a voice's language files are missing
            raise RuntimeError("%s wrote no audio (%s): a voice's language package missing?" % (
                argv(tmp.name, t.name)[0], " ".join(argv(tmp.name, t.name)[1:3])))
        x = read_wav_16k(tmp.name)
    if x.size < RATE // 4:
        return None
    x.astype("<f4").tofile(path)
    return path


def espeak_one(args):
    path, lang, variant, pitch, speed, gap, amp, text = args
    return synth_to(path, lambda wav, _: ["espeak-ng", "-v", "%s+%s" % (lang, variant), "-p", str(pitch), "-s",
                                          str(speed), "-g", str(gap), "-a", str(amp), "-w", wav, text])


def festival_one(args):
    path, voice, text = args
    return synth_to(path, lambda wav, txt: ["text2wave", "-eval", "(voice_%s)" % voice, "-o", wav, txt], text)


def synth_espeak(out_dir, split, count, rng, threads):
    os.makedirs(out_dir, exist_ok=True)
    jobs = []
    for i in range(count):
        lang = ESPEAK_LANGS[split][rng.integers(len(ESPEAK_LANGS[split]))]
        var = ESPEAK_VARIANTS[split][rng.integers(len(ESPEAK_VARIANTS[split]))]
        jobs.append((os.path.join(out_dir, "%05d.f32" % i), lang, var, int(rng.integers(20, 80)),
                     int(rng.integers(120, 220)), int(rng.integers(0, 12)), int(rng.integers(80, 180)),
                     pseudo_text(rng, int(rng.integers(3, 12)))))
    with ThreadPoolExecutor(threads) as ex:
        done = list(ex.map(espeak_one, jobs))
    return [d for d in done if d]


def synth_festival(out_dir, split, count, rng, threads):
    os.makedirs(out_dir, exist_ok=True)
    jobs = []
    for i in range(count):
        voice = FESTIVAL[split][i % len(FESTIVAL[split])]
        jobs.append((os.path.join(out_dir, "%05d.f32" % i), voice,
                     pseudo_text(rng, int(rng.integers(3, 10)), FESTIVAL_SCRIPT.get(voice, "latn"))))
    with ThreadPoolExecutor(threads) as ex:
        done = list(ex.map(festival_one, jobs))
    kept = {}
    for d, job in zip(done, jobs):
        kept[job[1]] = kept.get(job[1], 0) + (1 if d else 0)
    return [d for d in done if d], kept


def sox_noise(out_dir, kind, seconds, seed):
    """seconds of sox's repeatable (-R) generator and effects SOX_MATERIAL[kind];
    scenes cut seeded pieces of it."""
    path = os.path.join(out_dir, kind + ".f32")
    raw = subprocess.run(["sox", "-R", "-n", "-t", "raw", "-r", str(RATE), "-e", "float", "-b", "32", "-c", "1", "-",
                          "synth", str(seconds)] + SOX_MATERIAL[kind],
                         check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    x = np.frombuffer(raw, dtype="<f4").astype(np.float32)
    x.tofile(path)
    return path


def build_pools(data, seed, threads, espeak_counts=(1600, 300), festival_counts=(660, 250)):
    rng = np.random.default_rng(seed)
    pools = {"version": VERSION, "seed": seed, "train": {}, "eval": {}, "found": {}}
    for split in ("train", "eval"):
        files, found = decode_recorded(os.path.join(data, "recorded", split), split, threads)
        pools[split]["recorded"] = files
        pools["found"]["recorded_" + split] = {"prompts": found, "kept": len(files), "folders": RECORDED[split]}
        log("recorded %s: %d of %d prompts" % (split, len(files), found))
    for split, n in zip(("train", "eval"), espeak_counts):
        pools[split]["espeak"] = synth_espeak(os.path.join(data, "espeak", split), split, n, rng, threads)
        log("espeak %s: %d" % (split, len(pools[split]["espeak"])))
    for split, n in zip(("train", "eval"), festival_counts):
        pools[split]["festival"], kept = synth_festival(os.path.join(data, "festival", split), split, n, rng, threads)
        pools["found"]["festival_" + split] = kept
        log("festival %s: %d" % (split, len(pools[split]["festival"])))
    os.makedirs(os.path.join(data, "noise"), exist_ok=True)
    pools["noise"] = {k: sox_noise(os.path.join(data, "noise"), k, 120, seed) for k in SOX_MATERIAL}
    with open(os.path.join(data, "pools.json"), "w") as f:
        json.dump(pools, f, indent=1)
    return pools


def load_pools(data):
    with open(os.path.join(data, "pools.json")) as f:
        pools = json.load(f)
    cache = {}
    for split in ("train", "eval"):
        cache[split] = {k: [np.fromfile(p, dtype="<f4") for p in v] for k, v in pools[split].items()}
    cache["noise"] = {k: np.fromfile(p, dtype="<f4") for k, p in pools["noise"].items()}
    cache["meta"] = pools
    return cache


# ------------------------------------------------------------------- scenes
def fftconv(x, h):
    n = x.size + h.size - 1
    m = 1 << (n - 1).bit_length()
    return np.fft.irfft(np.fft.rfft(x, m) * np.fft.rfft(h, m), m)[:n]


# Rooms: (RT60 range in s, tail amplitude range against the direct path).
ROOMS = {False: ((0.1, 0.6), (0.05, 0.4)), True: ((0.3, 1.2), (0.3, 1.5))}


def room_response(rng, wet=False):
    """Direct path plus a decaying noise tail of RT60 0.1 to 0.6 s at 0.05
    to 0.4 of its amplitude (direct-to-reverberant ratio 8 to 26 dB);
    `wet`: RT60 0.3 to 1.2 s at 0.3 to 1.5 (-3.5 to 10.5 dB), rooms as
    reverberant as a hall or a bare office."""
    rt_range, tail_range = ROOMS[bool(wet)]
    rt60 = rng.uniform(*rt_range)
    n = int(rt60 * RATE * 1.2)
    t = np.arange(n) / RATE
    tail = rng.standard_normal(n) * np.exp(-6.9078 * t / rt60)
    delay = int(rng.integers(16, 160))
    tail[:delay] = 0.0
    h = tail * rng.uniform(*tail_range) / np.sqrt(np.sum(tail ** 2) + 1e-12)
    h[0] = 1.0
    return h


def envelope_active(x, floor_db=40.0):
    """Speech where the 16 ms RMS envelope is within floor_db of its peak."""
    w = 256
    e = np.convolve(x.astype(np.float64) ** 2, np.ones(w) / w, mode="same")
    peak = e.max() + 1e-20
    return e > peak * 10 ** (-floor_db / 10)


def onepole(x, a):
    from scipy.signal import lfilter
    return lfilter([1 - a], [1, -a], x)


def sox_piece(cache, kind, n, rng):
    """n samples of the sox material from a seeded offset."""
    src = cache["noise"][kind]
    at = int(rng.integers(0, src.size - n)) if src.size > n else 0
    return np.resize(src[at:at + n], n).astype(np.float64)


def make_noise(kind, n, rng, cache, split, wide_hum=False):
    from scipy.signal import butter, sosfilt
    t = np.arange(n) / RATE
    if kind in ("white", "pink", "brown"):
        x = sox_piece(cache, kind, n, rng)
    elif kind == "hum" and wide_hum:
        x = wide_hum_noise(t, rng)
    elif kind == "hum":
        f0 = rng.choice([50.0, 60.0]) * rng.uniform(0.99, 1.01)
        x = sum(rng.uniform(0.2, 1.0) / k * np.sin(2 * np.pi * f0 * k * t + rng.uniform(0, 6.28)) for k in
                (1, 2, 3, 5, 7, 9))
        x = x + 0.01 * rng.standard_normal(n)
    elif kind == "fan":
        lo = rng.uniform(80, 400)
        hi = rng.uniform(lo * 2, 3000)
        sos = butter(4, [lo, hi], btype="band", fs=RATE, output="sos")
        x = sosfilt(sos, rng.standard_normal(n))
        x = x * (1 + 0.2 * np.sin(2 * np.pi * rng.uniform(5, 40) * t))
    elif kind == "modulated":
        base = make_noise(rng.choice(["white", "pink", "brown"]), n, rng, cache, split)
        x = base * (1 - rng.uniform(0.5, 0.95) * 0.5 * (1 + np.sin(2 * np.pi * rng.uniform(0.5, 6) * t)))
    elif kind == "clicks":
        x = 0.003 * rng.standard_normal(n)
        for at in rng.integers(0, n, size=int(n / RATE * rng.uniform(1, 8))):
            m = min(n - at, int(rng.integers(20, 200)))
            x[at:at + m] += rng.uniform(0.3, 1.0) * rng.standard_normal(m) * np.exp(-np.arange(m) / (m / 4))
    elif kind == "babble":
        x = np.zeros(n)
        for _ in range(int(rng.integers(3, 7))):
            v = speech_stream(rng, cache, split, n, pause=(0.0, 0.2))[0]
            x += v / (np.sqrt(np.mean(v ** 2)) + 1e-9)
    elif kind == "cafe":
        # Many voices of the split far off (each through its own room),
        # room tone and the clink of cups.
        x = np.zeros(n)
        for _ in range(int(rng.integers(8, 17))):
            v = speech_stream(rng, cache, split, n, pause=(0.1, 1.0))[0]
            v = fftconv(v, room_response(rng))[:n]
            x += v / (np.sqrt(np.mean(v ** 2)) + 1e-9) * 10 ** (rng.uniform(-8, 0) / 20)
        x = x / (np.sqrt(np.mean(x ** 2)) + 1e-9) + 0.15 * sox_piece(cache, "pink", n, rng) / (
            np.sqrt(np.mean(cache["noise"]["pink"][:RATE].astype(np.float64) ** 2)) + 1e-9)
        for at in rng.integers(0, n, size=int(n / RATE * rng.uniform(0.3, 2))):
            m = min(n - at, int(0.15 * RATE))
            tt = np.arange(m) / RATE
            x[at:at + m] += rng.uniform(0.3, 1.5) * np.sin(2 * np.pi * rng.uniform(2000, 6000) * tt) * np.exp(
                -tt / rng.uniform(0.01, 0.04))
    elif kind == "keyboard":
        # Typing: key presses (a few ms of sox's band-passed noise under a fast
        # decay) in bursts of 2 to 10 a second, each with a softer release.
        keys = cache["noise"]["keys"]
        x = 0.002 * sox_piece(cache, "pink", n, rng)
        at = int(rng.uniform(0, 0.3) * RATE)
        while at < n:
            for delay, amp in ((0, rng.uniform(0.5, 1.0)), (int(rng.uniform(0.06, 0.15) * RATE), rng.uniform(0.2, 0.5))):
                s0 = at + delay
                m = min(n - s0, int(rng.uniform(0.004, 0.02) * RATE))
                if m <= 0:
                    continue
                k0 = int(rng.integers(0, keys.size - m))
                x[s0:s0 + m] += amp * keys[k0:k0 + m] * np.exp(-np.arange(m) / (rng.uniform(0.001, 0.004) * RATE))
            at += int(RATE / rng.uniform(2, 10)) if rng.uniform() > 0.1 else int(rng.uniform(0.5, 2) * RATE)
    elif kind == "traffic":
        # sox's low-passed brown noise under passing vehicles (bumps 1 to 4 s
        # wide over a floor) and a slow swell, with tyre hiss on the bumps.
        env = np.full(n, rng.uniform(0.2, 0.5))
        for _ in range(int(n / RATE * rng.uniform(0.1, 0.5)) + 1):
            c, w = rng.uniform(0, n / RATE), rng.uniform(0.5, 2.0)
            env += rng.uniform(0.5, 1.5) * np.exp(-0.5 * ((t - c) / w) ** 2)
        env *= 1 + 0.2 * np.sin(2 * np.pi * rng.uniform(0.2, 2) * t + rng.uniform(0, 6.28))
        rumble = sox_piece(cache, "rumble", n, rng)
        hiss = sosfilt(butter(2, [1000, 4000], btype="band", fs=RATE, output="sos"), rng.standard_normal(n))
        x = env * (rumble / (np.sqrt(np.mean(rumble ** 2)) + 1e-9) + 0.1 * (env - env.min()) * hiss)
    elif kind == "music":
        import train_musicnet  # the music classifier's seeded generator
        x = train_musicnet.make_music(rng, n)
    else:
        raise ValueError(kind)
    return x


def wide_hum_noise(t, rng):
    """Mains hum and buzz: up to the 20th harmonic of 50 or 60 Hz (below
    4 kHz), all harmonics or the odd ones, falling as k^-p with p within
    [0, 1.5], so flat buzz as well as the soft hum of the narrow kind."""
    f0 = rng.choice([50.0, 60.0]) * rng.uniform(0.99, 1.01)
    top = int(rng.integers(4, 21))
    odd = rng.uniform() < 0.5
    p = rng.uniform(0.0, 1.5)
    ks = [k for k in range(1, top + 1) if (k % 2 == 1 or not odd) and k * f0 < 4000.0]
    amps = rng.uniform(0.5, 1.0, size=len(ks))
    phases = rng.uniform(0, 6.28, size=len(ks))
    x = sum(a * k ** -p * np.sin(2 * np.pi * f0 * k * t + ph) for a, k, ph in zip(amps, ks, phases))
    return x + 0.01 * rng.standard_normal(t.size)


def pick_utterance(rng, cache, split):
    kinds = [k for k in ("recorded", "espeak", "festival") if cache[split].get(k)]
    weights = np.array([{"recorded": 0.35, "espeak": 0.3, "festival": 0.35}[k] for k in kinds])
    k = kinds[rng.choice(len(kinds), p=weights / weights.sum())]
    pool = cache[split][k]
    return pool[rng.integers(len(pool))].astype(np.float64)


def tilted(u, slope_db):
    """u under a spectral tilt of slope_db per octave about 1 kHz (flat
    below 125 Hz)."""
    f = np.fft.rfftfreq(u.size, 1.0 / RATE)
    g = 10 ** (slope_db * np.log2(np.maximum(f, 125.0) / 1000.0) / 20)
    return np.fft.irfft(np.fft.rfft(u) * g, u.size)


def speech_stream(rng, cache, split, n, pause=(0.2, 1.5), speed=0.0, tilt=0.0):
    """Utterances with pauses until n samples; the dry sum and its labels.
    `speed` > 0 plays each utterance at a rate drawn within 1 +- speed
    (pitch, formants and tempo together: voices the pools do not hold);
    `tilt` > 0 gives each a spectral tilt within +-tilt dB per octave
    (darker and brighter voices and microphones)."""
    if speed > 0:
        import scipy.signal  # only for the rate change: the other scenes need no scipy
    dry = np.zeros(n)
    active = np.zeros(n, dtype=bool)
    at = int(rng.uniform(0, pause[1]) * RATE)
    while at < n:
        u = pick_utterance(rng, cache, split)
        if speed > 0:
            u = scipy.signal.resample_poly(u, 100, int(round(100 * (1 + rng.uniform(-speed, speed)))))
        if tilt > 0:
            u = tilted(u, rng.uniform(-tilt, tilt))
        u = u / (np.sqrt(np.mean(u ** 2)) + 1e-9) * 10 ** (rng.uniform(-6, 6) / 20)
        m = min(n - at, u.size)
        dry[at:at + m] += u[:m]
        active[at:at + m] |= envelope_active(u)[:m]
        at += u.size + int(rng.uniform(*pause) * RATE)
    return dry, active


def make_scene(rng, cache, split, seconds=8.0, snr_range=(-5.0, 20.0), speech_prob=0.9, speed=0.0,
               wide_hum=False, tilt=0.0, wet_rooms=0.0):
    """One scene: (mixture, reverberant speech, noise, labels per sample, snr, kind).
    A tenth of the scenes carry no speech (noise alone); `speed` as for
    speech_stream; `wide_hum` draws hum from wide_hum_noise, `tilt` as for
    speech_stream, `wet_rooms` the share of scenes in the wet rooms of
    room_response (off: the older stream)."""
    n = int(seconds * RATE)
    if rng.uniform() < speech_prob:
        dry, active = speech_stream(rng, cache, split, n, speed=speed, tilt=tilt)
        wet = fftconv(dry, room_response(rng, wet=wet_rooms > 0 and rng.uniform() < wet_rooms))[:n]
    else:
        dry, active, wet = np.zeros(n), np.zeros(n, dtype=bool), np.zeros(n)
    kind = SCENE_NOISES[rng.integers(len(SCENE_NOISES))]
    noise = make_noise(kind, n, rng, cache, split, wide_hum=wide_hum)
    snr = rng.uniform(*snr_range)
    ps = np.mean(wet[active] ** 2) if active.any() else 1e-4
    pn = np.mean(noise ** 2) + 1e-12
    noise = noise * np.sqrt(ps / pn / 10 ** (snr / 10))
    level = 10 ** (rng.uniform(-35, -15) / 20) / (np.sqrt(ps) + 1e-9)
    if not active.any():
        level = 10 ** (rng.uniform(-50, -20) / 20) / np.sqrt(np.mean(noise ** 2) + 1e-12)
    mix = (wet + noise) * level
    peak = np.abs(mix).max()
    if peak > 0.99:
        level *= 0.99 / peak
        mix *= 0.99 / peak
    return (mix.astype(np.float32), (wet * level).astype(np.float32), (noise * level).astype(np.float32),
            active, snr, kind)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("command", choices=["pools", "scenes"])
    ap.add_argument("--data", default=DEFAULT_DATA)
    ap.add_argument("--seed", type=int, default=20261229)
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--split", default="eval")
    ap.add_argument("--count", type=int, default=50)
    ap.add_argument("--seconds", type=float, default=8.0)
    ap.add_argument("--out")
    args = ap.parse_args()
    if args.command == "pools":
        pools = build_pools(args.data, args.seed, args.threads)
        print(json.dumps({k: {s: len(v) for s, v in pools[k].items()} for k in ("train", "eval")}))
        print(json.dumps(pools["found"]))
        return 0
    cache = load_pools(args.data)
    rng = np.random.default_rng([args.seed, 0 if args.split == "train" else 1])
    scenes = [make_scene(rng, cache, args.split, args.seconds) for _ in range(args.count)]
    out = args.out or os.path.join(args.data, "scenes_%s_%d.npz" % (args.split, args.seed))
    np.savez(out, mix=np.stack([s[0] for s in scenes]), speech=np.stack([s[1] for s in scenes]),
             noise=np.stack([s[2] for s in scenes]), active=np.stack([s[3] for s in scenes]),
             snr=np.array([s[4] for s in scenes]), kind=np.array([s[5] for s in scenes]))
    print("wrote", out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
