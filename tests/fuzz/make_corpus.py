#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets: a few valid inputs each.

    tests/fuzz/make_corpus.py        rewrites tests/fuzz/corpus/<target>/

The seeds are deterministic; the committed corpus is this script's output.
Opus packets come from the system's libopus through ctypes.
"""
import ast
import ctypes
import ctypes.util
import hashlib
import math
import os
import re
import shutil
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
OUT = os.path.join(HERE, "corpus")


def write(target, name, data):
    d = os.path.join(OUT, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(bytes(data))


def u16(v):
    return struct.pack("<H", v & 0xFFFF)


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


# ---- Opus packets ---------------------------------------------------------

def opus_library():
    lib = ctypes.CDLL(ctypes.util.find_library("opus") or "libopus.so.0")
    lib.opus_encoder_create.restype = ctypes.c_void_p
    lib.opus_encoder_create.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.POINTER(ctypes.c_int)]
    lib.opus_encoder_ctl.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
    lib.opus_encode.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int16), ctypes.c_int,
                                ctypes.c_char_p, ctypes.c_int]
    lib.opus_encoder_destroy.argtypes = [ctypes.c_void_p]
    return lib


def opus_packets(count, fec, bitrate=20000, frame=960):
    lib = opus_library()
    err = ctypes.c_int(0)
    enc = lib.opus_encoder_create(48000, 1, 2048, ctypes.byref(err))  # VOIP
    lib.opus_encoder_ctl(enc, 4002, bitrate)      # OPUS_SET_BITRATE
    lib.opus_encoder_ctl(enc, 4012, 1 if fec else 0)   # OPUS_SET_INBAND_FEC
    lib.opus_encoder_ctl(enc, 4014, 20 if fec else 0)  # OPUS_SET_PACKET_LOSS_PERC
    out = []
    pcm = (ctypes.c_int16 * frame)()
    for f in range(count):
        for i in range(frame):
            pcm[i] = int(8000 * math.sin(2 * math.pi * (220 + 30 * f) * (f * frame + i) / 48000.0))
        buf = ctypes.create_string_buffer(1500)
        n = lib.opus_encode(enc, pcm, frame, buf, 1500)
        out.append(buf.raw[:max(n, 0)])
    lib.opus_encoder_destroy(enc)
    return out


# ---- targets ----------------------------------------------------------------

def codec_seeds():
    # A run of packets, each [u16 length][room byte + payload].
    def run(packets, room=0x40):
        data = b""
        for p in packets:
            chunk = bytes([room]) + p
            data += u16(len(chunk)) + chunk
        return data

    fec = opus_packets(6, True)
    plain = opus_packets(3, False, bitrate=64000)
    write("qixaecodec", "opus-fec-run", run(fec))
    write("qixaecodec", "opus-plain-run", run(plain, room=0xff))
    write("qixaecodec", "opus-one-packet", run(fec[3:4], room=0x07))
    # CELT silence frame and a code 3 header with padding.
    write("qixaecodec", "opus-toc-forms", run([b"\xf8\xff\xfe", b"\x7b\x83\x01\x02\x03\x04\x05", b"\x00"]))
    # G.711/G.722 rows read any bytes: 20 ms at 8 kHz.
    write("qixaecodec", "waveform-bytes", run([bytes((i * 37) & 0xff for i in range(160))]))


OP_INPUT, OP_PULL, OP_STEADY, OP_TIME, OP_STREAM, OP_DELAY, OP_ADJUST, OP_CONTROL, OP_AVSYNC, \
    OP_FEATURE, OP_QUERIES, OP_RTX, OP_BUCKETS = 0, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15


def jitterbuffer_seeds():
    def steady(frames, loss=0):
        return bytes([OP_STEADY, frames - 1, loss])

    def packet(step_mode=0, flags=0):
        return bytes([OP_INPUT, step_mode, flags])

    def pull():
        return bytes([OP_PULL, 0, 0, 0])

    start = bytes([OP_CONTROL, 1])  # Start: the statistics timer runs
    talk = start + steady(64) * 8 + bytes([OP_TIME, 0]) + u16(5000) + bytes([OP_QUERIES])
    write("jitterbuffer", "steady-talk", talk)
    write("jitterbuffer", "talk-with-loss", start + steady(64, 0x15) * 4 + steady(40, 0xff) + steady(64) * 2)
    # Packets and pulls one by one: reordered (step -1, +2), a far jump, a late one.
    singles = b""
    for i in range(40):
        singles += packet(0) + bytes([OP_TIME, 1, 20]) + pull()
    singles += bytes([OP_INPUT, 1, 0xff, 0]) + bytes([OP_INPUT, 1, 2, 0]) + pull() * 3
    singles += bytes([OP_INPUT, 2]) + u16(40000) + u32(123456) + bytes([0]) + pull() * 4
    write("jitterbuffer", "reorder-and-jump", singles)
    # Stream changes: payload type to G.711, a new SSRC, a new CSI, then talk.
    changes = start + steady(30) + bytes([OP_STREAM, 0, 1]) + steady(30) + bytes([OP_STREAM, 1, 1]) + \
        steady(30) + bytes([OP_STREAM, 2, 2]) + steady(30) + bytes([OP_CONTROL, 0]) + steady(20)
    write("jitterbuffer", "stream-changes", changes)
    # Control calls between talk: delay bounds, play-time adjust, A/V sync, toggles, stop and start.
    control = start + steady(50) + bytes([OP_DELAY]) + u16(200) + u16(800) + steady(50) + \
        bytes([OP_ADJUST]) + u16(60) + bytes([OP_AVSYNC, 1, 2]) + u16(40) + steady(50) + \
        bytes([OP_FEATURE, 2, 1, OP_FEATURE, 3, 1]) + steady(50) + bytes([OP_CONTROL, 2]) + \
        bytes([OP_TIME, 0]) + u16(11000) + bytes([OP_CONTROL, 1]) + steady(50) + \
        bytes([OP_RTX]) + u16(100) + u16(20) + u16(200) + u16(80) + bytes([1]) + \
        bytes([OP_BUCKETS, 3]) + u16(20) + u16(60) + u16(200) + bytes([20, 2]) + u16(2) + u16(5)
    write("jitterbuffer", "control-calls", control)
    # Packets with every flag: sizes, marker, retransmission, LBRR, network report.
    flagged = start
    for flags in (0x01, 0x03, 0x04, 0x08, 0x10, 0x80, 0x9f, 0x20, 0x40):
        rec = bytes([OP_INPUT, 0, flags])
        if flags & 0x01:
            rec += u16(120 if flags != 0x01 else 1601)
        if flags & 0x02:
            rec += bytes(range(16))
        if flags & 0x80:
            rec += bytes([1, 30, 5]) + u16(1000) + bytes([10, 20, 0, 1]) + u16(120)
        flagged += rec + bytes([OP_TIME, 1, 20]) + pull()
    write("jitterbuffer", "packet-flags", flagged + steady(30))


def repacketizer_seeds():
    # op 0..3 packet: [op][seq mode][(arg)][ts step][ssrc? (1/8)][source][packet index]
    def pkt(seq_mode, table_index, arg=b""):
        # seq mode, argument, ts step 0, no SSRC change (1), table packet (1), index
        return bytes([0, seq_mode]) + arg + bytes([0, 1, 1, table_index])

    seq = b"".join(pkt(0, 1 + i % 11) for i in range(30))
    write("opus_repacketizer", "in-order-fec", seq)
    joined = b"".join(pkt(0, 12 + i % 8) for i in range(16))
    write("opus_repacketizer", "joined-packets", joined)
    # A loss (+2), a duplicate (same number), a jump across the remembered window and back.
    mixed = pkt(0, 2) + pkt(0, 3) + pkt(1, 4, b"\x02") + pkt(4, 4) + pkt(2, 5, b"\x00") + \
        pkt(1, 6, b"\x81") + pkt(0, 7) + pkt(3, 8, u16(65534)) + pkt(0, 9) + pkt(0, 10)
    write("opus_repacketizer", "loss-duplicate-jump", mixed)
    # Records off and on, a new configuration, classification and version queries.
    other = pkt(0, 2) + bytes([5, 0, 0, 2, 0]) + pkt(0, 3) + bytes([5, 1, 1, 1, 1]) + pkt(1, 5, b"\x02") + \
        bytes([4, 1]) + u32(16000) + bytes([0, 0, 0]) + pkt(0, 6) + bytes([6, 3, 0, 8]) + b"\x78" * 8 + \
        bytes([7, 101])
    write("opus_repacketizer", "options-config-queries", other)
    # A raw payload: a code 3 packet with two frames, then a broken one.
    raw = bytes([0, 0, 0, 1, 0, 6, 0]) + b"\x7b\x02\x01\x02\x03\x04" + bytes([0, 0, 0, 1, 0, 2, 0]) + b"\x03\xff"
    write("opus_repacketizer", "raw-payloads", raw)


def builtin_settings():
    src = open(os.path.join(ROOT, "src/AudioEngine/src/foundation/AudioDefaultSettingsLoad.cpp")).read()
    m = re.search(r"kQixAeBuiltinSettings\s*=\s*((?:\s*\"(?:[^\"\\]|\\.)*\")+)\s*;", src)
    return "".join(ast.literal_eval(s) for s in re.findall(r"\"(?:[^\"\\]|\\.)*\"", m.group(1)))


def settings_seeds():
    builtin = builtin_settings()
    write("settings", "builtin", builtin.encode())
    specific = ('{"AudioEngineSettings": {"MACOS": {"Specific": [{"Devices": ["MacBookPro18"], "Settings": '
                '{"AECType": 2, "NSType": 1, "CapSampleRate": 16000, "InputGain": 1.5, '
                '"newAGCsettingsForMic": {"init_db": 20, "dagc_max_gain": 9}}}, {"Devices": "x"}], '
                '"Default": {"AECType": 4}, "DaemonSetting": {"AudioCaptureRestartInterval": 30, "Version": 2.5}, '
                '"DebugSetting": {"DumpFile": {"Enable": 1, "Format": 1}, "FeedSource": {"Enable": 1, '
                '"Format": 0, "PlayoutFileName": "/tmp/p.wav", "CaptureReplaceFileName": "/tmp/c.wav"}, '
                '"SoundEffect": {"Enable": 1}}}}}')
    write("settings", "specific-debug", specific.encode())
    write("settings", "kinds", b'{"a": [1, -2, 18446744073709551615, 1.5e300, true, null, "s", {"b": {}}], '
                               b'"AudioEngineSettings": {"MACOS": []}}')
    # Edits after the zero byte (register machine of SettingsFuzzer.cpp).
    edits = bytes([0x00, 0,              # r0 = the parsed text
                   0x11, 0,              # r1 = r0["a"]
                   0x14, 0, 5, 0, 0, 0,  # *r1 = 5
                   0x21, 1,              # r2 = r0["b"]
                   0x65,                 # *r2 = *r1
                   0x28, 0, 0, 2, 3, 0,  # reads of r2
                   0x09, 1, 4, 1, 2, 2, 3, 4, 0, 1,  # r0 through the Object view
                   0x11, 0,              # r1 = r0["a"]
                   0x20, 3,              # r2 = the null root
                   0x66,                 # *r2 = move(*r1)
                   0x08, 0, 0, 2, 3, 0])  # reads of r0
    write("settings", "edits", specific.encode() + b"\x00" + edits)
    array_edits = bytes([0x00, 5,          # r0 = the array root
                         0x13, 2, 1, 1,    # r1 = r0[1]
                         0x63, 2, 5, 0,    # r2 = r1[5] (int index): grows r1
                         0x24, 7,          # *r2 = []
                         0x28, 0, 0, 2, 1, 0])
    write("settings", "edits-on-array", b'[1, [2, 3], {"a": 4}]\x00' + array_edits)


def wav(fmt_tag, channels, rate, bits, payload, extensible=False, extra_chunk=False, data_size=None):
    block = channels * bits // 8
    fmt = struct.pack("<HHIIHH", 0xFFFE if extensible else fmt_tag, channels, rate, rate * block, block, bits)
    if extensible:
        fmt += struct.pack("<HHI", 22, bits, 0) + struct.pack("<H", fmt_tag) + bytes(14)
    body = b"fmt " + u32(len(fmt)) + fmt
    if extra_chunk:
        body += b"LIST" + u32(5) + b"abcde" + b"\x00"
    body += b"data" + u32(len(payload) if data_size is None else data_size) + payload
    return b"RIFF" + u32(4 + len(body)) + b"WAVE" + body


def wav_seeds():
    pcm = b"".join(struct.pack("<h", int(12000 * math.sin(i / 5.0))) for i in range(160))
    flt = b"".join(struct.pack("<f", math.sin(i / 7.0) * 0.5) for i in range(96))
    write("wav", "pcm16-mono", wav(1, 1, 8000, 16, pcm))
    write("wav", "pcm16-stereo-list", wav(1, 2, 48000, 16, pcm, extra_chunk=True))
    write("wav", "float32-mono", wav(3, 1, 16000, 32, flt))
    write("wav", "float32-extensible-stereo", wav(3, 2, 44100, 32, flt, extensible=True))
    write("wav", "pcm16-truncated", wav(1, 1, 8000, 16, pcm[:50], data_size=320))
    write("wav", "float32-short-data", wav(3, 2, 48000, 32, b"\x00\x00\x80\x3f"))


def diagnostics_seeds():
    # The same bytes go to the WAV reader and, cut in 12-byte records, to the
    # RTP arrival recorder and the quality monitor's flow set.
    pcm = b"".join(struct.pack("<h", int(9000 * math.sin(i / 3.0))) for i in range(96))
    write("diagnostics", "pcm16-mono", wav(1, 1, 16000, 16, pcm))
    write("diagnostics", "float32-stereo", wav(3, 2, 48000, 32, b"\x00\x00\x80\x3f" * 8))

    # [seq u16][ts u32][len lo][len hi | flags][pt][ssrc | flow][retx | level][dt ms]
    def packet(seq, ts, length=80, flags=0, pt=111, ssrc=0x11, level=0x40, dt=20):
        return u16(seq) + u32(ts) + bytes([length & 0xFF, ((length >> 8) & 3) | flags, pt, ssrc, level, dt])

    steady = b"".join(packet(100 + i, 960 * i) for i in range(40))
    write("diagnostics", "steady-packets", steady)
    lossy = b"".join(packet(100 + i, 960 * i, dt=20 if i % 5 else 70) for i in range(0, 60) if i % 7 != 3)
    write("diagnostics", "loss-and-late-packets", lossy)
    mixed = b"".join(packet(7 - i, 160 * (7 - i), flags=4 if i % 2 else 8, ssrc=0x21 + (i & 1)) for i in range(8))
    write("diagnostics", "reorder-dtx-no-codec", mixed)


def speedm_seeds():
    # [rate index] then ops: frame [op 0][whole 10 ms? 1][n][kind][speed idx][mode][mode extra][which]
    def frame(tens, speed, mode=0, new=1):
        return bytes([0, 1, tens - 1, 1, speed, mode, 1, new])

    def get(ms):
        return bytes([3, ms, 0])

    steady = bytes([1]) + b"".join(frame(1, 0) + get(10) for _ in range(40))
    write("speedm", "steady-16k", steady)
    faster = bytes([4]) + b"".join(frame(1, 5 if i % 2 else 3, 1) + get(10) for i in range(40))
    write("speedm", "speed-up-48k", faster)
    slower = bytes([0]) + b"".join(frame(1, 1, 2) + get(10) for _ in range(30)) + bytes([5, 30, 1, 1]) + \
        b"".join(frame(1, 0) + get(10) for _ in range(10))
    write("speedm", "slow-down-conceal-8k", slower)
    raw_speeds = bytes([1]) + b"".join(bytes([0, 1, 0, 1, 10]) + struct.pack("<f", s) + bytes([1, 1, 1]) + get(10)
                                       for s in (1.0, 0.95, 1.05, 1.3, 0.7))
    write("speedm", "raw-speeds", raw_speeds)
    misc = bytes([1]) + frame(2, 0) + bytes([6, 0x40, 0x01, 1, 0]) + bytes([7, 3, 2]) + frame(1, 0) + \
        bytes([8, 1]) + u32(800) + frame(1, 0) + bytes([9]) + get(20) + bytes([4, 10, 1])
    write("speedm", "mix-reset-sizes", misc)


def mediablocklist_seeds():
    # block: [op 0][capacity idx][channels idx][bits idx][whole? 1][pattern][read some? !0]
    def block(cap=0, ch=0, bits=0):
        return bytes([0, cap, ch, bits, 1, 7, 1])

    def take(units):
        return bytes([4, 2]) + u16(units)

    mono = block(2) * 4 + take(480) * 3 + take(960)
    write("mediablocklist", "mono-runs", mono)
    mixed = block(2, 0) + block(2, 1) + block(2, 0) + take(700) + take(400) + bytes([6]) + block(1, 1) + take(100)
    write("mediablocklist", "mono-stereo-mix", mixed)
    wide = block(0, 4) * 6 + take(60000) + take(12000) + bytes([7, 0])
    write("mediablocklist", "six-channel-blocks", wide)
    write("mediablocklist", "total-and-clean", block(0, 0, 1) * 3 + bytes([4, 0]) + block(3, 1) + bytes([7, 0]))


def driverlink_seeds():
    # Ring steps: op byte (low 2 bits: 0 poke a list word, 1/2 take and append,
    # 3 validate), then the payload steps the client parses.
    steps = bytes([3, 1, 2, 5, 6, 9, 10, 3])
    write("driverlink", "ring-take-append", bytes([2]) + steps * 4)
    poke = bytes([0, 0]) + u32(0xFFFFFFFF) + bytes([1, 0, 4]) + u32(7) + bytes([2, 3])
    write("driverlink", "ring-peer-pokes", bytes([4]) + poke * 3)
    events = b"".join(bytes([1, t]) + bytes(range(24)) for t in range(6))
    chunks = b"".join(bytes([0, f]) + u32(n) + b"logtext!" for f, n in ((1, 8), (0, 8), (2, 8), (3, 4000), (1, 0)))
    write("driverlink", "events-and-log-chunks", bytes([1, 3]) + events + chunks)


# ---- optimal-AGC saved text -------------------------------------------------

def agc_key(mic_id):
    d = hashlib.sha1(mic_id[:55]).digest().hex().upper()
    return "-".join((d[0:8], d[8:12], d[12:16], d[16:20], d[20:32])).encode()


def agc_optimal_text_seeds():
    # header: text [unterminated?][u16 n][bytes][length mode: 0 as is, 1 u32],
    #         microphone change [new id? 1][unterminated?][u16 n][bytes][wait frames]
    # ops: [0 change][1 learning figures][2/3 u16 frames][4 text][5 values in use]
    #      [6 state][7 identifier of its own length]
    def text(t, unterminated=0, mode=0, length=0):
        return bytes([unterminated]) + u16(len(t)) + t + bytes([mode]) + (u32(length) if mode == 1 else b"")

    def mic(i, unterminated=0, wait=0):
        return bytes([1, unterminated]) + u16(len(i)) + i + bytes([wait])

    def fig(v):
        return bytes([0]) + u16(int(round(v * 100)))

    def learning(vad=None, gain=6.0, target=-20.0, level=-30.0, flags=0, top=None):
        b = bytes([1]) + (bytes([1]) if vad is None else bytes([0]) + fig(vad))
        b += fig(gain) + fig(target) + fig(level) + bytes([flags | (0x10 if top else 0)])
        if top:
            b += fig(top[0]) + fig(top[1])
        return b

    def frames(n):
        return bytes([2]) + u16(n - 1)

    a, b = agc_key(b"mic-A"), agc_key(b"mic-B")
    found = b + b",1.0000,2.0000,3.0000;" + a + b",3.0000,-8.0000,-9.5000;"
    write("agc_optimal_text", "found-then-saved",
          text(found) + mic(b"mic-A") + learning() + frames(3000) + frames(2000))
    many = b"".join(agc_key(b"other-%d" % i) + b",1.0000,2.0000,3.0000;" for i in range(17))
    write("agc_optimal_text", "eviction-on-save",
          text(many) + mic(b"mic-A") + learning(gain=15.0, top=(-20.5, 1.0)) + frames(3000) + frames(2000))
    raw = (a + b",1.0000,2.0000,-40.25").rjust(1024, b"x")
    write("agc_optimal_text", "unterminated-fields",
          text(raw, 1, 1, 5000) + mic(b"m" * 1024, 1) + frames(3) + bytes([0]) + mic(b"mic-A") + frames(3))
    write("agc_optimal_text", "wait-for-text",
          text(b"") + mic(b"mic-A", 0, 3) + frames(2) + bytes([4]) + text(a + b",-3.0000,-20.0000,-20.0000;") +
          learning(gain=-3.0, level=-20.0, top=(-5.0, 1.0)) + frames(3000))
    broken = a + b",1.0000;2.0000;3.0000;" + a + b",nan,1,2;" + a + b"1.0,2.0,3.0;" + b + b",abc,,;"
    write("agc_optimal_text", "unreadable-entries-states",
          text(broken) + mic(b"mic-A") + frames(2) + bytes([6, 0, 2]) + frames(1) + bytes([6, 1, 7]) +
          bytes([5]) + fig(6.0) + fig(-20.0) + fig(-30.0) + learning(flags=0x08) + frames(50) +
          bytes([7]) + u16(60) + b"identifier-" * 6)


# ---- watermark API ------------------------------------------------------------

def watermark_api_seeds():
    # ops: [0/1 parse: kind idx, u8 n, text, room, nulls][2 initialize: rate
    #      pick, rate idx, flags 0?, channels idx, blob: 0 parsed / 2 raw n bytes
    #      / 3 null][3 mark: blob, u32 extra, handle][4 level][5 float frames /
    #      6 16-bit frames: channel, count-1, in place, kind][7 null calls][8 destroy]
    org = b"00112233-4455-6677-8899-aabbccddeeff"

    def parse(t, kind=0, room=40, nulls=0):
        return bytes([0, kind, len(t)]) + t + bytes([room, nulls])

    def init(rate_idx=0, channels_idx=1, blob=bytes([0])):
        return bytes([2, 0, rate_idx, 1, channels_idx]) + blob

    def mark(blob=bytes([0]), extra=0):
        return bytes([3]) + blob + u32(extra) + bytes([1])

    def process(channel, count, fixed=0, in_place=0, kind=0):
        return bytes([6 if fixed else 5, channel, count - 1, in_place, kind])

    write("watermark_api", "stereo-48k",
          parse(org) + parse(b"12345678", 1) + init(0, 1) + mark(extra=7) +
          process(0, 3) + process(1, 3) + process(2, 2) + process(0, 2, 1, 1) + process(1, 2, 1, 1) +
          bytes([4, 0, 1]) + process(0, 2) + bytes([8]))
    frame16 = b"".join(u16(int(8000 * math.sin(i / 5.0))) for i in range(160))
    write("watermark_api", "mono-16k-raw-blobs",
          init(1, 0, bytes([2, 24]) + bytes(range(24))) + mark(bytes([2, 8]) + bytes([0x12, 0x34, 0x56, 0x78] * 2)) +
          bytes([4, 7]) + u32(0x7FC00000) + process(0, 1, 1, 0, 1) + frame16 + process(0, 2, 0, 1, 0) +
          process(1, 1, 1, 0, 1) + frame16)
    bad = [(b" \t\n" + org, 0), (org + b" ", 0), (org.upper(), 0), (org[:35], 0), (org.replace(b"-", b"_"), 0),
           (b"   3fffffff  tail", 1), (b"40000000", 1), (b"1234567g", 1), (b"123456789", 1), (b" " * 101 + b"00", 1)]
    write("watermark_api", "parse-forms",
          b"".join(parse(t, k) for t, k in bad) + parse(org, 0, 19) + parse(b"00000001", 1, 7) +
          parse(org, 4) + parse(org, 0, 40, 5) + bytes([7]))
    write("watermark_api", "refused-arguments",
          init(4) + init(0, 6) + init(0, 7) + init(0, 8) + init(0, 1, bytes([2, 19]) + bytes(19)) +
          init(0, 1, bytes([3, 20])) + mark() + init(0, 1) + mark(bytes([2, 7]) + bytes(7)) + mark(bytes([3, 8])) +
          bytes([7]) + bytes([8]) + process(0, 1))


# ---- denoise session ---------------------------------------------------------

def session_seeds():
    # ops: [0 create: supported?, rate idx / raw i32, u32 features, small?, mode
    #      idx / raw u32][1 re-init: small?, mode, ModeEx?, u32 features][2-4
    #      blocks: count-1, 16-bit?, vad?, in place?, 5 vad values (raw?, byte),
    #      per block: kind, amp, step, (raw floats)][5 control: which, args]
    #      [6-7 getters][8 null calls][9 destroy]
    def create(rate_idx, features, mode=0):
        return bytes([0, 1, rate_idx]) + u32(features) + bytes([1, mode])

    def blocks(count, pcm16, vad, kinds):
        head = bytes([2, count - 1, pcm16, vad, 0]) + b"".join(bytes([0, 200]) for _ in range(5))
        return head + b"".join(bytes([k, 180, 30]) for k in kinds)

    write("session", "capture-48k-10ms",
          create(4, 0x8834 | 0x40) + blocks(4, 1, 0, [2, 1, 3, 2]) + bytes([5, 0, 1, 2]) +
          blocks(3, 0, 1, [2, 3, 2]) + bytes([6, 1, 1, 2]) + bytes([1, 1, 1, 1]) + blocks(2, 1, 1, [2, 2]) +
          bytes([7, 9]))
    write("session", "render-16k-paths",
          create(1, 0x9801) + bytes([5, 1, 1, 4]) + blocks(2, 0, 0, [2, 2]) + bytes([5, 1, 1, 8]) +
          blocks(2, 1, 0, [1, 2]) + bytes([5, 3, 1]) + bytes([6, 8]))
    write("session", "refused-and-null",
          bytes([0, 0]) + u32(11025) + u32(0x1) + bytes([1, 0]) + bytes([0, 0]) + u32(0xFFFFFFFF) + u32(0) +
          bytes([1, 0]) + bytes([8, 1, 1, 2, 9, 6]))
    write("session", "44k-20ms-special-values",
          create(3, 0x8001, 2) + blocks(3, 0, 1, [3, 0, 3]) + bytes([5, 5, 0, 0, 0x80, 0x7F, 0, 0, 0xC0, 0x7F, 1]) +
          bytes([1, 0, 0, 1]) + u32(0x4000007) + blocks(1, 1, 0, [3]) + bytes([7]))


def opus_stereo_packets(count, bitrate=48000, frame=960):
    lib = opus_library()
    err = ctypes.c_int(0)
    enc = lib.opus_encoder_create(48000, 2, 2049, ctypes.byref(err))  # AUDIO
    lib.opus_encoder_ctl(enc, 4002, bitrate)
    out = []
    pcm = (ctypes.c_int16 * (2 * frame))()
    for f in range(count):
        for i in range(frame):
            t = (f * frame + i) / 48000.0
            pcm[2 * i] = int(8000 * math.sin(2 * math.pi * 500 * t))
            pcm[2 * i + 1] = int(8000 * math.sin(2 * math.pi * 1000 * t))
        buf = ctypes.create_string_buffer(1500)
        n = lib.opus_encode(enc, pcm, frame, buf, 1500)
        out.append(buf.raw[:max(n, 0)])
    lib.opus_encoder_destroy(enc)
    return out


RX_PACKET, RX_PULL, RX_TIME, RX_CONTROL, RX_QUERIES = 0, 3, 5, 6, 7
# Indexes into the driver's payload-type table.
RX_OPUS, RX_PCMU, RX_PCMA, RX_G722, RX_CN, RX_NOCODEC = 0, 3, 4, 5, 6, 7


def receive_channel_seeds():
    def packet(kind, payload, step=1, flags=0, capture=None):
        rec = bytes([RX_PACKET, kind, step & 0xff, flags])
        if flags & 0x04:
            rec += u32(960)
        if flags & 0x01:
            rec += u16(capture[0]) + bytes([capture[1] & 0xff])
        return rec + u16(len(payload)) + payload

    def pull(size=0, out=2):
        return bytes([RX_PULL, size, out])

    def tick(ms=20):
        return bytes([RX_TIME, ms])

    def talk(packets, kind=RX_OPUS, flags=0, capture=None, ms=20):
        data = b""
        for p in packets:
            data += packet(kind, p, flags=flags, capture=capture) + pull() * (ms // 10) + tick(ms)
        return data

    opus = opus_packets(40, True)
    rate48 = bytes([0])
    write("receive_channel", "opus-talk", rate48 + talk(opus, flags=0x01, capture=(40, 1)) + bytes([RX_QUERIES]))
    # Losses and reordering in the same stream: skipped and repeated sequence numbers.
    lossy = b""
    for i, p in enumerate(opus):
        step = 2 if i % 7 == 3 else (0xff if i % 11 == 5 else 1)
        lossy += packet(RX_OPUS, p, step=step) + pull() + pull() + tick()
    write("receive_channel", "opus-loss-reorder", rate48 + lossy + bytes([RX_QUERIES]))
    # Long RED on: 60 ms packets go through the repacketizer.
    multi = opus_packets(30, True, frame=2880)
    write("receive_channel", "opus-long-red", rate48 + bytes([RX_CONTROL, 0]) + talk(multi, ms=60) + bytes([RX_QUERIES]))
    # The content stream's stereo road, the sender alternating mono and stereo.
    stereo = opus_stereo_packets(20)
    mixed = [x for pair in zip(opus[:20], stereo) for x in pair]
    write("receive_channel", "opus-stereo-content", rate48 + bytes([RX_CONTROL, 1]) + talk(mixed))
    # G.711 at 16 kHz, comfort noise, a switch to G.722, then a row without a decoder at 96 kHz pulls.
    alaw = [bytes((0x55 ^ (i * 7)) & 0xff for i in range(160))] * 20
    g722 = [bytes((i * 29) & 0xff for i in range(160))] * 10
    write("receive_channel", "waveform-switches",
          bytes([1]) + talk(alaw, RX_PCMA) + packet(RX_CN, b"\x40") + pull() + tick() + talk(g722, RX_G722) +
          talk(alaw[:5], RX_PCMU))
    write("receive_channel", "no-decoder-96k",
          bytes([3]) + talk(alaw[:10], RX_PCMA) + b"".join(packet(RX_NOCODEC, bytes(20)) + pull(2) + tick()
                                                         for _ in range(20)))
    # Control calls between talk: stop and start, clear, destroy the decoder, delays, mute.
    ctl = rate48 + talk(opus[:10])
    for c in (3, 4, 5, 6, 8, 9):
        ctl += bytes([RX_CONTROL, c]) + (bytes([1]) if c in (8, 9) else b"") + talk(opus[10:14])
    ctl += bytes([RX_CONTROL, 7]) + u16(200) + u16(800) + talk(opus[14:20])
    write("receive_channel", "control-calls", ctl + bytes([RX_QUERIES]))


TX_CODEC, TX_BLOCK, TX_QUERIES = 0, 1, 3
# Rows of the codec table (QixAECodecTable order).
TX_PCMU, TX_PCMA, TX_G722, TX_OPUS = 0, 1, 2, 4


def send_codec_seeds():
    def codec(row, pacsize=None, plfreq=None, delay=False):
        which = (1 if pacsize is not None else 0) | (2 if plfreq is not None else 0) | (16 if delay else 0)
        rec = bytes([TX_CODEC, row, which])
        if pacsize is not None:
            rec += struct.pack("<i", pacsize)
        if plfreq is not None:
            rec += struct.pack("<i", plfreq)
        return rec

    def blocks(n, ms=10):
        return bytes([TX_BLOCK, 0, ms - 1]) * n

    rate48 = bytes([0])
    write("send_codec", "opus-steady", rate48 + blocks(50) + bytes([TX_QUERIES]))
    write("send_codec", "codec-switches-16k",
          bytes([1]) + blocks(10) + codec(TX_PCMU) + blocks(10) + codec(TX_G722) + blocks(10) +
          codec(TX_OPUS, pacsize=1920) + blocks(12) + codec(TX_PCMA, delay=True) + blocks(20) + bytes([TX_QUERIES]))
    write("send_codec", "odd-records-stereo",
          bytes([4]) + blocks(6) + codec(TX_OPUS, pacsize=5760) + blocks(14) + codec(TX_OPUS, pacsize=-960) +
          codec(TX_OPUS, plfreq=0) + codec(TX_PCMU, plfreq=1) + blocks(6, 7) + bytes([TX_QUERIES]))


def capture_chain_seeds():
    # [send rate 0..2][device rate index 0..9 (9: a u32 rate follows)][channels - 1][bits: odd = float]
    # ops: callback [0][whole frames? 1][u16 size][fill mode][...], volume [4][f32], level [5][0][u32],
    # restart [6], settings mark [7]
    def head(send, rate_index, channels, floats, raw_rate=None):
        h = bytes([send, rate_index]) + (u32(raw_rate) if rate_index == 9 else b"")
        return h + bytes([channels - 1, 1 if floats else 0])

    def tone(frames, amp=100, bad=()):
        # fill mode odd: a harmonic signal at amp/127 x 1.5 of full scale, then bad samples (floats only)
        out = bytes([0, 1]) + u16(frames - 1) + bytes([(amp << 1) | 1])
        return out

    def bad_list(items):
        return bytes([len(items)]) + b"".join(struct.pack("<f", v) + u16(at) for v, at in items)

    def raw(size, payload):
        return bytes([0, 0]) + u16(size - 1) + bytes([0]) + payload

    nan, inf = float("nan"), float("inf")
    talk = b"".join(tone(480) + bad_list([]) for _ in range(10))
    bad = tone(480) + bad_list([(nan, 10), (inf, 20), (1e20, 30)])
    write("capture_chain", "float48k-mono-bad-samples",
          head(2, 7, 1, True) + talk + bad + talk + tone(480, 127) + bad_list([(-inf, 5), (-1e20, 6), (1e-42, 7)]) + talk)
    odd = b"".join(raw(1763 + 4 * i, bytes((j * 29 + i) & 0xff for j in range(1763 + 4 * i))) for i in range(6))
    write("capture_chain", "float44k-stereo-odd-chunks", head(2, 6, 2, True) + odd + talk)
    vol = bytes([4]) + struct.pack("<f", nan) + talk + bytes([4]) + struct.pack("<f", 4.0) + talk + \
        bytes([5, 0]) + u32(40000) + talk + bytes([5, 1]) + talk
    write("capture_chain", "pcm16-16k-volume", head(0, 2, 1, False) + b"".join(tone(160) for _ in range(10)) + vol)
    floats = b"".join(struct.pack("<f", v) for v in (0.5, -0.5, nan, inf, -inf, 1e30, -1e30, 0.0) * 36)
    write("capture_chain", "raw-floats-96k-6ch", head(1, 8, 6, True) + raw(len(floats), floats) * 4 + talk)
    write("capture_chain", "restart-and-mark", head(2, 7, 1, True) + talk + bytes([6, 7]) + bad + bytes([6]) + talk)
    write("capture_chain", "odd-rate-22050-3ch", head(2, 3, 3, True) + b"".join(tone(2205) + bad_list([]) for _ in range(4)))
    write("capture_chain", "raw-rate-7hz", head(0, 9, 1, True, raw_rate=6) + talk)


def codec_model_file(chunks, total=None):
    """A TN_RIFF model file: chunks of (model id, [(index, type, offset, data)])."""
    body = b""
    for model, records in chunks:
        payload = b"".join(u16(i) + u16(t) + u32(len(d)) + u32(o) + d for i, t, o, d in records)
        body += b"TN_MODEL" + u32(0x12345678) + u32(len(payload)) + u32(model) + bytes(68) + payload
    return b"TN_RIFF " + u32(0x12345678) + u32(len(body) if total is None else total) + body


def codec_model_seeds():
    # First byte: bit 0 force; the rest is the model file, read from a memory stream.
    level, denoiser, decoder = 0x32d5c364, 0x27fee1ee, 0xdba35ddc
    pat = lambda n, k: bytes((k + 7 * i) & 0xff for i in range(n))
    seeds = {
        "three_chunks": (0, [(level, [(0, 0, 0, pat(64, 1)), (1, 0, 640, pat(32, 2))]),
                             (denoiser, [(0, 0, 441824, pat(32, 3))]), (decoder, [(0, 0, 384, pat(32, 4))])]),
        "empty_chunk": (0, [(denoiser, [])]),
        "twice_forced": (1, [(level, [(0, 0, 0, pat(32, 5))]), (level, [(0, 3, 32, pat(32, 6))])]),
        "unknown_then_level": (0, [(0, [(0, 0, 0, pat(16, 7))]), (level, [(0, 4, 225952, pat(640, 8))])]),
        "buffer_end": (0, [(level, [(0, 1, 226608 - 32, pat(32, 9)), (1, 0, 226608, b"")])]),
        # NaN and infinite float weights: the level chunk is refused (0x8100), the decoder's loads.
        "nonfinite_weights": (0, [(decoder, [(0, 0, 384, pat(32, 4))]),
                                  (level, [(0, 0, 0, struct.pack("<4f", 0.5, float("nan"), -1.0, float("inf")))])]),
    }
    for name, (mode, chunks) in seeds.items():
        write("codec_model_file", name, bytes([mode]) + codec_model_file(chunks))
    write("codec_model_file", "header_only", bytes([0]) + codec_model_file([], total=0))


def codec_decoder_seeds():
    # [flags u8: bit 0 concealment, bit 1 portable, bit 2 16-bit output,
    # bits 4..6 rate index mod 5], then frames of [level u8][6 x int16].
    # Level bytes 252..255: level 0xFFFFFFFF, 0x80000000, null indices
    # with level 6, purge.
    def frame(level, idx):
        return bytes([level]) + b"".join(struct.pack("<h", v) for v in idx)
    ok = [5, 1000, 17, 1023, 0, 64]
    bad = [32767, -32768, -1, 1024, 2000, -5]
    seeds = {
        "present_48k_conceal": (0x41, [frame(6, ok)] * 4),
        "losses_16k_conceal": (0x11, [frame(6, ok), frame(0, ok), frame(7, ok), frame(252, ok), frame(3, ok)]),
        "missing_no_conceal_8k": (0x04, [frame(1, ok), frame(0, ok), frame(254, ok)]),
        "bad_indices_44k": (0x36, [frame(6, bad), frame(9, bad), frame(253, bad)]),
        "purge_32k": (0x23, [frame(6, ok), frame(255, ok), frame(0, ok), frame(2, bad)]),
    }
    for name, (flags, frames) in seeds.items():
        write("codec_decoder", name, bytes([flags]) + b"".join(frames))


def codec_encoder_seeds():
    # [mode u8: bit 0 level predictor, bit 1 portable, bit 2 float input,
    # bits 4..6 rate index mod 5], then operations: 0..249 a block of
    # int16 samples (float input: scaled by 2^(op % 8) / 32768), 250 purge,
    # 251 LookUp [index i32][stage i32], 252 a block without embedding,
    # 253 Level and Version [selector i32].
    def block(op, n, amp, f):
        return bytes([op]) + b"".join(
            struct.pack("<h", int(amp * math.sin(2 * math.pi * f * i / n))) for i in range(n))
    def i32(v):
        return struct.pack("<i", v)
    seeds = {
        "speech_16k_level": (0x11, [block(0, 160, 9000, 3), block(0, 160, 12000, 5), block(253, 0, 0, 0) + i32(1)]),
        "float_loud_48k": (0x46, [block(7, 480, 30000, 7), block(252, 480, 30000, 9)]),
        "lookup_clamps_8k": (0x00, [bytes([251]) + i32(-5) + i32(99), bytes([251]) + i32(1 << 30) + i32(-(1 << 31)),
                                    block(1, 80, 500, 1)]),
        "purge_44k": (0x33, [block(0, 441, 8000, 4), bytes([250]), block(0, 441, 8000, 4),
                             bytes([253]) + i32(0)]),
        "extremes_32k": (0x24, [block(3, 320, 32767, 160), block(0, 320, -32768, 0)]),
    }
    for name, (mode, ops) in seeds.items():
        write("codec_encoder", name, bytes([mode]) + b"".join(ops))


def orbian_repacketizer_seeds():
    # op 0 packet: [0][seq mode][(arg)][ts step][ssrc (nonzero: keep)][source (nonzero: built)][k-1][d]
    # then per record (copies first) its two levels - 1 and its indices (u16 each).
    def pkt(k, d, seq_mode=0, arg=b"", primary=6):
        out = bytes([0, seq_mode]) + arg + bytes([1, 1, 1, k - 1, d])
        for r in range(d + k):
            lvl = min(primary, 5 - (d - r)) if r < d else primary
            out += bytes([lvl - 1, lvl - 1]) + b"".join(u16(37 * r + s) for s in range(2 * lvl))
        return out

    write("orbian_repacketizer", "in-order-copies", b"".join(pkt(1, min(i, 2)) for i in range(20)))
    # Losses filled from copies, a duplicate, a reordered packet, a jump.
    lossy = pkt(1, 0) + pkt(1, 3, 1, b"\x03") + pkt(1, 3) + pkt(1, 3, 3) + pkt(1, 3, 1, b"\xfe") + \
        pkt(1, 3, 2, u16(65534)) + pkt(1, 2) + pkt(1, 2) + pkt(1, 1, 1, b"\x02")
    write("orbian_repacketizer", "loss-reorder-wrap", lossy)
    # K changes, copies off and on, a new configuration, a new stream, raw bytes, classification.
    other = pkt(2, 1) + pkt(3, 1) + bytes([4, 0, 0, 0]) + pkt(1, 3, 1, b"\x03") + bytes([4, 1, 0, 0]) + \
        bytes([3, 0, 0]) + pkt(6, 0) + bytes([0, 0, 1, 0, 2, 1]) + pkt(1, 1)[2:] + \
        bytes([0, 0, 1, 1, 0, 9]) + b"\x21\x89\xff\x07\x00\x00\x00\x00" + bytes([5, 3, 0x29, 0xc9, 0x05])
    write("orbian_repacketizer", "shapes-options-streams", other)


def orbian_decode_seeds():
    # [row][rate index][AVX2 byte], then ops: 1 record [copy][la-1][lb-1][12 x u16][change?][wrong length?][cap]
    def rec(copy, la, lb, room=1):
        return bytes([1, copy, la - 1, lb - 1]) + b"".join(u16(100 * i + 7) for i in range(12)) + \
            bytes([0, 1, room])
    conceal = bytes([3, 1])
    for name, rate in (("records-48k", 4), ("records-44k", 3), ("records-24k-converted", 6)):
        body = rec(0, 6, 6) + rec(1, 4, 4) + conceal + rec(0, 1, 3) + rec(1, 2, 2) + conceal + conceal
        write("orbian_decode", name, bytes([1, rate, 1]) + body)
    raw = bytes([0, 0x21]) + b"\x89\xff\x07" + b"\x00" * 10 + bytes([1]) + \
        bytes([1, 0, 5, 5]) + b"\x01\x00" * 12 + bytes([1, 3, 0x10, 0]) + rec(0, 6, 6, room=0) + bytes([0])
    write("orbian_decode", "raw-changed-small-room", bytes([0, 0, 0]) + raw)


# ---- the SDK's detectors --------------------------------------------------

def detectors_seeds():
    # ops (byte % 12): 0 VAD [documented rate?][rate idx / i32][documented
    # variant?][large? / i32][flags i32]; 1 DTD [documented?][rate][flags i32];
    # 2 NLP [flags i32]; 3-4 VAD blocks [count-1][16-bit?] + per block a fill;
    # 5 raw model step + a fill; 6-7 DTD blocks [count-1][16-bit?] + three
    # fills per block; 8 NLP calls [count-1][planes?] + fills; 9 input-gain
    # target [u32][u32][raw?][i8]; 10 getters and null calls; 11 terminate
    # [which]. A fill: [kind % 4 (0 raw floats)][amp][step].
    def fill(kind=2, amp=180, step=30):
        return bytes([kind, amp, step])

    def vad(rate_idx, large, flags):
        return bytes([0, 1, rate_idx, 1, 1 if large else 0]) + u32(flags)

    def dtd(rate_idx, flags):
        return bytes([1, 1, rate_idx]) + u32(flags)

    def vad_blocks(fills, pcm16=0):
        return bytes([3, len(fills) - 1, pcm16]) + b"".join(fills)

    def dtd_blocks(fills, pcm16=0):
        return bytes([6, len(fills) - 1, pcm16]) + b"".join(f * 3 for f in fills)

    speech = [fill(2, 200, 20), fill(1), fill(2, 90, 70), fill(3)]
    write("detectors", "vad-large-48k-10ms",
          vad(4, True, 0x801) + vad_blocks(speech) * 3 + bytes([5]) + fill(2) + bytes([10]) +
          bytes([9]) + u32(0) + u32(0xC0340000) + bytes([1, 0]))
    write("detectors", "vad-small-16k-20ms-pcm",
          vad(1, False, 0x8000) + vad_blocks(speech, 1) * 2 + bytes([5]) + fill(3) + bytes([10]))
    write("detectors", "vad-44k-raw-floats",
          vad(3, True, 0x1000) + bytes([3, 0, 0, 0, 0, 0]) + bytes(range(256)) * 6 + vad_blocks(speech))
    write("detectors", "dtd-48k-10ms-special",
          dtd(4, 0x8800) + dtd_blocks([fill(3), fill(2), fill(1), fill(2)]) * 2 + bytes([10]))
    write("detectors", "dtd-8k-20ms-pcm", dtd(0, 0) + dtd_blocks(speech, 1) + bytes([10, 11, 1]))
    nlp = bytes([2]) + u32(0x8000)
    for i in range(10):
        nlp += bytes([8, 3, i & 1]) + fill(2, 100 + i, 10 + i) * 7
    write("detectors", "nlp-both-forms-past-warmup", nlp + bytes([10, 11, 2]))
    write("detectors", "refused-and-null",
          bytes([0, 0]) + u32(11025) + bytes([1, 1]) + u32(0) + bytes([0, 1, 4, 0]) + u32(5) + u32(0) +
          bytes([1, 0]) + u32(0xFFFFFFFF) + u32(0) + bytes([10]))


# ---- the denoise session's controls between blocks --------------------------

def session_controls_seeds():
    # [rate idx % 5: 48000 16000 8000 32000 44100][raw features?][u32
    # features][documented mode?][mode byte % 3 / u32], then ops (byte % 8):
    # 0-3 blocks [count-1 % 16][form: bits 0-1 (0: 16-bit), 2 VAD, 3 VAD
    # pointer, 7 one fill for the run][5 VAD bytes] + per block [kind % 5][amp];
    # 7 with a next byte % 8 == 0 the re-initialisation [7][0][documented
    # mode?][mode][plain?][raw features?][u32 features]; else a control
    # [op][which % 14][args].
    def head(rate_idx, features, mode=0, raw=True):
        return bytes([rate_idx, 1 if raw else 0]) + u32(features) + bytes([1, mode])

    def blocks(count, form=1, kind=0, amp=160):
        return bytes([0, count - 1, form]) + bytes([200, 180, 30, 10, 0]) + \
            (bytes([kind, amp]) if form & 0x80 else bytes([kind, amp]) * count)

    def ctl(which, *args):
        return bytes([4, which]) + bytes(args)

    quality = lambda q: ctl(0, 1, {1: 0, 2: 1, 4: 2, 5: 3, 6: 4, 0: 5, 3: 6, 7: 7}[q])
    path = lambda q: ctl(1, 1, {1: 0, 2: 1, 4: 2, 8: 3, 3: 4, 0: 5, 5: 6, 6: 7}[q])
    getters = ctl(13)
    write("session_controls", "send-48k-auto-switching",
          head(0, 0x1000837) + blocks(16, 0x80) + quality(4) + blocks(16, 0x81) + ctl(2, 0, 50, 100, 1) +
          blocks(16, 0x81) + getters + quality(1) + getters + blocks(8) + quality(2) + getters + blocks(8, 0) +
          ctl(3, 1, 1) + blocks(8, 0x85) + ctl(13))
    write("session_controls", "render-16k-paths-agc",
          head(1, 0x1003) + blocks(8, 0x80) + path(1) + blocks(4) + path(2) + blocks(4) + path(4) + getters +
          blocks(4) + path(8) + blocks(4) + ctl(4) + ctl(5, 1, 2) + blocks(4, 0x84) + ctl(5, 0) + u32(0x7FFFFFFF) +
          blocks(4) + ctl(6) + ctl(7) + blocks(4) + ctl(8) + getters)
    write("session_controls", "44k-far-talker-reinit",
          head(4, 0x21, 1) + blocks(10, 0x80) + ctl(9) + blocks(4) + bytes([7, 0, 1, 2, 0, 0]) + u32(0x803) +
          blocks(8) + getters + ctl(12) + struct.pack("<f", 0.5) + quality(5) + blocks(8, 0x80))
    write("session_controls", "16k-10ms-specials-resets",
          head(1, 0x80001, 0, raw=False) + blocks(6, 1, 4, 255) + ctl(10) + blocks(6, 1, 3) + ctl(11, 1, 1) +
          blocks(6, 0x80, 4) + ctl(2, 1) + struct.pack("<ff", float("nan"), float("inf")) + bytes([1]) +
          blocks(6) + getters)
    write("session_controls", "8k-small-only-quality-requests",
          head(2, 0x1, 0) + blocks(4) + quality(2) + quality(3) + quality(0) + blocks(4) + quality(7) + getters +
          blocks(4, 0))


# ---- the call tool's readers ------------------------------------------------

def g722_bytes(samples):
    lib = ctypes.CDLL(ctypes.util.find_library("spandsp") or "libspandsp.so.2")
    lib.g722_encode_init.restype = ctypes.c_void_p
    lib.g722_encode_init.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
    lib.g722_encode.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.POINTER(ctypes.c_int16), ctypes.c_int]
    lib.g722_encode_free.argtypes = [ctypes.c_void_p]
    enc = lib.g722_encode_init(None, 64000, 0)
    pcm = (ctypes.c_int16 * len(samples))(*samples)
    out = ctypes.create_string_buffer(len(samples))
    n = lib.g722_encode(enc, out, pcm, len(samples))
    lib.g722_encode_free(enc)
    return out.raw[:n]


def call_input_seeds():
    # [device rate idx % 8: 48000 16000 8000 32000 44100 96000 24000 12000]
    # [bit 0: the file is named .g722][file bytes]
    pcm = b"".join(struct.pack("<h", int(12000 * math.sin(i / 5.0))) for i in range(320))
    flt = b"".join(struct.pack("<ff", math.sin(i / 7.0) * 0.5, math.cos(i / 9.0) * 0.4) for i in range(200))
    write("call_input", "wav-pcm16-8k-to-48k", bytes([0, 0]) + wav(1, 1, 8000, 16, pcm))
    write("call_input", "wav-float-stereo-44k-to-16k", bytes([1, 0]) + wav(3, 2, 44100, 32, flt, extensible=True))
    write("call_input", "wav-1khz-3ch-to-96k", bytes([5, 0]) + wav(1, 3, 1000, 16, pcm[:300]))
    write("call_input", "wav-truncated", bytes([0, 0]) + wav(1, 1, 8000, 16, pcm[:50], data_size=640))
    tone = [int(9000 * math.sin(2 * math.pi * 440 * i / 16000.0)) for i in range(1600)]
    write("call_input", "g722-tone-to-48k", bytes([0, 1]) + g722_bytes(tone))
    write("call_input", "g722-bytes-to-44k", bytes([4, 1]) + bytes((i * 37) & 0xff for i in range(200)))


# ---- the neural receive road ------------------------------------------------

def neural_receive_seeds():
    # [media rate idx % 8: 48000 16000 8000 44100 32000 24000 96000 12000],
    # then ops (byte % 8): 0-2 packet [op][105?][seq step i8][flags: 2 new
    # stream (+ byte), 4 timestamp (+ u32), 8 retransmitted, 0x20 marker, 0x80
    # network report][shape: bits 0-2 K-1 (% 6), 3-4 D, 5 a
    # byte changed, 6 length changed, 7 raw bytes] then per copy and primary
    # [level a-1][level b-1][16-bit indices?][12 indices], (change: [at][xor]),
    # (length: [n]); 3-5 pull [size % 6: 10, 20, 40 ms, odd, none][out: bit 0
    # 16-bit, bit 1 whole 10 ms]; 6 time [ms]; 7 control [which % 6].
    def frame(la, lb, base):
        return bytes([la - 1, lb - 1, 1]) + b"".join(u16((base + 61 * i) % 1024) for i in range(12))

    def packet(pt105, k, d, step=1, shape_extra=0, extra=b"", levels=(6, 6)):
        shape = ((k - 1) & 7) | (d << 3) | shape_extra
        body = b"".join(frame(4, 4, 7 * i) for i in range(d)) + \
            b"".join(frame(levels[0], levels[1], 100 + 13 * i) for i in range(k))
        return bytes([0, 1 if pt105 else 0, step & 0xff, 0, shape]) + body + extra

    def pull(size=0, out=2):
        return bytes([3, size, out])

    def tick(ms=20):
        return bytes([6, ms])

    talk = b"".join(packet(True, 1, min(i, 2)) + pull() * 2 + tick() for i in range(30))
    write("neural_receive", "talk-105-48k", bytes([0]) + talk)
    k3 = b"".join(packet(False, 3, 1, levels=(3, 5)) + pull(1) * 3 + tick(60) for i in range(10))
    write("neural_receive", "talk-106-16k-k3", bytes([1]) + k3)
    lossy = b""
    for i in range(24):
        step = 2 if i % 5 == 2 else (0xff if i % 7 == 4 else 1)
        extra = bytes([5, 0x5a]) if i % 6 == 1 else b""
        lossy += packet(True, 1, 2, step=step, shape_extra=0x20 if extra else 0, extra=extra) + pull() * 2 + tick()
    write("neural_receive", "loss-reorder-changed-44k", bytes([3]) + lossy)
    raw = bytes([0, 1, 1, 0, 0x80, 40]) + bytes((i * 29) & 0xff for i in range(40))
    ctl = bytes([7, 0]) + talk[:200] + bytes([7, 1]) + talk[:200] + bytes([7, 2, 7, 3]) + talk[:300] + \
        bytes([7, 4]) + u16(200) + u16(800)
    write("neural_receive", "raw-and-controls-32k", bytes([4]) + raw + pull() * 3 + ctl + pull(2, 3) + pull(3, 0x41))


# ---- the playback device callback -------------------------------------------

def playback_render_seeds():
    # [48 kHz engine?][receiver % 3: 0 playback channel, 1 any-count receiver,
    # 2 ringtone only][format], then ops (byte % 10): 0-3 callback [size mode
    # % 4: 0 u16, 1 tiny, 2 10 ms x (1 + byte % 4), 3 u32][size bytes]
    # [documented answer?][answer u32 % 10000 / i32][channels out % 4]
    # [claim the bytes? / u32][flag: byte % 4 == 0]; 4-5 G.711 packet [seed]
    # [A-law?]; 6 new format [format][supported?]; 7 [restart? / volume
    # [raw?][u32]]; 8 tap on/off; 9 push block [format][u16 bytes].
    # A format: [rate % 9 (8: u32)][channels % 8][raw channels: % 16 == 0
    # (+u16)][bits % 6][raw bits: % 16 == 0 (+u16)][block align: % 8 == 0 (+u16)].
    def fmt(rate_idx, ch_idx, bits_idx=0, raw_rate=None):
        return bytes([rate_idx]) + (u32(raw_rate) if rate_idx == 8 else b"") + bytes([ch_idx, 1, bits_idx, 1, 1])

    def callback(mode=2, arg=b"\x00", answer=480, channels=2, claim=True, flag=1):
        return bytes([0, mode]) + arg + bytes([1]) + u32(answer) + bytes([channels]) + \
            (bytes([1]) if claim else bytes([0]) + u32(100000)) + bytes([flag])

    def packet(seed):
        return bytes([4, seed, 1])

    talk = b"".join(packet(i) + callback() + callback() for i in range(25))
    write("playback_render", "channel-48k-stereo-g711", bytes([1, 0]) + fmt(0, 1) + talk)
    write("playback_render", "channel-16k-engine-44k-mono", bytes([0, 0]) + fmt(1, 0) + talk[:400] +
          bytes([8]) + talk[:300] + bytes([7, 0, 1]) + u32(20000) + talk[:200] + bytes([8]))
    odd = b"".join(callback(1, bytes([n]), answer=a, channels=c) for n, a, c in
                   ((1, 0, 0), (3, 9999, 3), (63, 5, 1), (0, 77, 2), (17, 1 << 20, 3)))
    odd += callback(0, u16(44100), answer=0x7FFFFFFF) + callback(3, u32(80000), answer=0xFFFFFFFF)
    write("playback_render", "any-count-receiver-6ch", bytes([1, 1]) + fmt(1, 4) + odd * 3)
    ring = b"".join(callback(2, bytes([i % 4]), claim=i % 2 == 0, flag=i % 3) for i in range(12))
    write("playback_render", "ringtone-8ch-192k-24bit", bytes([1, 2]) + fmt(7, 5, 3) + ring)
    changes = talk[:300] + bytes([6]) + fmt(2, 1) + bytes([1]) + talk[:300] + bytes([6]) + fmt(8, 3, 2, 7) + \
        bytes([0]) + talk[:200] + bytes([9]) + fmt(0, 1) + u16(1920) + bytes([9]) + fmt(5, 6) + u16(7) + \
        bytes([7, 1]) + talk[:200]
    write("playback_render", "format-changes-push-restart", bytes([1, 0]) + fmt(0, 1) + changes)


# ---- the engine API ----------------------------------------------------------

def engine_api_seeds():
    # [48 kHz?][(16 kHz? / i32 rate)][flag], then ops (byte % 12): 0 channels
    # [which % 14][args]; 1-2 packet [id][type idx % 9][flags][(seq step)][(ts)]
    # [u16 length][payload][(ssrc)]; 3 switches [on][which % 40][args]; 4
    # levels; 5 caller-sized buffers; 6 devices; 7 other settings; 8 queries
    # [id][which % 8]; 9-11 device cycles [1][n % 12] or time [0][10 ms units].
    # An id: [0] 20, [1][n % 20], [2][n % 24 - 2], [3][i32].
    send = bytes([0])
    recv0 = bytes([1, 0])

    def ch(which, *args):
        return bytes([0, which]) + b"".join(args)

    def pkt(type_idx, payload, id_=recv0, flags=0):
        return bytes([1]) + id_ + bytes([type_idx, flags]) + u16(len(payload)) + payload

    def cycles(n):
        return bytes([9, 1, n])

    def tick(units=10):
        return bytes([9, 0, units])

    call = ch(0, u32(0x1234)) + ch(11, bytes([1, 0, 0]), send) + ch(7, send) + ch(4) + ch(9, recv0)
    for i in range(30):
        call += pkt(1, bytes((i * 7 + j * 13) & 0xff for j in range(160))) + cycles(2)
        if i % 10 == 9:
            call += tick()
    call += bytes([8]) + recv0 + bytes([0]) + bytes([8]) + send + bytes([1]) + ch(8, send) + ch(10, recv0)
    write("engine_api", "send-and-receive-pcmu", bytes([1, 0]) + call)
    devices = bytes([6, 0, 1, 0, 0]) + bytes([6, 3]) + cycles(5) + bytes([6, 7, 1, 1, 0]) + cycles(5) + \
        bytes([6, 0, 0, 0x1f]) + u32(9) + u32(5000) + u32(5000) + u32(1) + u32(2) + u32(3) + u32(4) + u32(5) + \
        u32(6) + u32(7) + u32(8) + u32(9) + bytes([6, 2]) + u32(0) + bytes([6, 5]) + cycles(6) + \
        bytes([6, 1, 1, 0, 2]) + u32(4096) + bytes([6, 6, 6, 4]) + tick(100)
    write("engine_api", "devices-records-rates-16k", bytes([0, 1, 0]) + devices)
    buffers = b""
    for room in (0, 1, 5, 79):
        buffers += bytes([5, 0, room])
    for name, size in ((0, 4), (3, 4), (6, 4), (7, 2), (12, 2), (4, 4), (13, 8)):
        buffers += bytes([5, 1, 1, name, 0]) + u16(size) + b"\x01"
    buffers += bytes([5, 1, 1, 2, 1]) + bytes([5, 1, 1, 5, 1]) + bytes([5, 1, 1, 5, 0]) + u32(12)
    buffers += bytes([5, 2, 8, 1, 0]) + bytes([5, 2, 3, 1, 1])
    buffers += bytes([5, 3, 1, 1, 1, 1, 7]) + bytes([5, 3, 1, 3, 0, 0]) + bytes([5, 3, 1, 5, 0, 0])
    buffers += bytes([5, 4, 40]) + bytes(40) + bytes([1, 1, 1, 1]) + u32(0)
    buffers += bytes([5, 5, 3, 1, 1, 1, 1, 1]) + bytes([5, 5, 0, 1, 1, 0, 0]) + u32(9)
    buffers += bytes([5, 6, 10]) + b"0123456789" + bytes([5]) + b"abcde" + bytes([1])
    buffers += bytes([5, 7, 12]) + b'{"mic": "x"}' + bytes([5, 8, 1, 2, 1, 8]) + b"call-1-a" + bytes([1])
    buffers += bytes([5, 8, 1, 4, 1, 4]) + u32(1) + bytes([0]) + bytes([5, 9, 1])
    write("engine_api", "caller-sized-buffers", bytes([1, 1]) + ch(0, u32(7)) + ch(4) + buffers)
    sw = b""
    for which in range(40):
        sw += bytes([3, which & 1, which]) + bytes([0, 1]) + u32(3)
    for which in range(14):
        sw += bytes([4, which]) + bytes([1, 3]) + u32(0x40000) + u32(200) + u32(900)
    for which in range(8):
        sw += bytes([8, 1, 0, which, 1, 1, 1, 1])
    for which in range(14):
        sw += bytes([7, which]) + u32(2) + u32(1)
    write("engine_api", "switches-levels-queries", bytes([1, 0]) + ch(0, u32(9)) + ch(4) + ch(9, recv0) + sw +
          cycles(4) + tick())


def main():
    if os.path.isdir(OUT):
        shutil.rmtree(OUT)
    codec_seeds()
    jitterbuffer_seeds()
    repacketizer_seeds()
    settings_seeds()
    wav_seeds()
    speedm_seeds()
    mediablocklist_seeds()
    diagnostics_seeds()
    driverlink_seeds()
    agc_optimal_text_seeds()
    watermark_api_seeds()
    session_seeds()
    receive_channel_seeds()
    send_codec_seeds()
    capture_chain_seeds()
    codec_model_seeds()
    codec_decoder_seeds()
    codec_encoder_seeds()
    orbian_repacketizer_seeds()
    orbian_decode_seeds()
    detectors_seeds()
    session_controls_seeds()
    call_input_seeds()
    neural_receive_seeds()
    playback_render_seeds()
    engine_api_seeds()


if __name__ == "__main__":
    main()
