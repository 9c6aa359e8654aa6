#!/usr/bin/python3
"""Weight-table files of the speech SDK's trained networks.

A file is a 32-byte header, then the table's floats in the model's plan
layout (tensors in its stored order at their offsets, zeros between, the
kernels' [Cout][K][Cin] order), little-endian float32:

    offset 0  magic "QXNW"
           4  u32 format version (1)
           8  u32 float count (the plan's weight floats)
          12  u32 header bytes (32)
          16  u64 layer-table hash (FNV-1a 64 of layer_table_text)
          24  u64 zero

A checkpoint holds PyTorch's layouts: a convolution's weight [Cout][Cin][K],
its bias [Cout], a residual block's depthwise shortcut [Cin][1][K], named
"<layer>.weight", "<layer>.bias", "<layer>.shortcut". `export_c1` refuses a
checkpoint whose names or shapes differ from the layer table, naming the
tensor, before anything is written.

    export.py CHECKPOINT DUMP.json OUT.qxnw
"""
import os
import struct
import sys

import numpy as np

MAGIC = b"QXNW"
FORMAT_VERSION = 1
HEADER_BYTES = 32


class ShapeError(ValueError):
    pass


def fnv1a64(data):
    h = 0xCBF29CE484222325
    for b in data:
        h ^= b
        h = (h * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


def layer_table_text(dump):
    """The facts a table's layout rests on, one line per layer and tensor
    (the C++ test builds the same text from the network's own table)."""
    lines = ["c1 %s %d" % (dump["name"], dump["weight_floats"])]
    for L in dump["layers"]:
        lines.append("L %s %s %d %d %d %d %d %d %d %d %d %d" % (
            L["name"], L["op"], L["in"], L["out"], L["Cin"], L["Cout"], L["K"], L["S"], L["steps"], L["T"],
            L["out_off"], L["in_off"]))
    for t in dump["tensors"]:
        lines.append("T %d %s %d %d" % (t["layer"], t["role"], t["offset"], t["floats"]))
    return "\n".join(lines) + "\n"


def layer_table_hash(dump):
    return fnv1a64(layer_table_text(dump).encode("ascii"))


def expected_shapes(dump):
    """Checkpoint name -> (PyTorch shape, table offset, role) of a 1-D network."""
    out = {}
    for L in dump["layers"]:
        Cin, Cout, K = L["Cin"], L["Cout"], L["K"]
        out[L["name"] + ".weight"] = ((Cout, Cin, K), L["w"], "w")
        out[L["name"] + ".bias"] = ((Cout,), L["b"], "b")
        if L["op"] == "block" and L["shortcut_of"] == L["index"]:
            out[L["name"] + ".shortcut"] = ((Cin, 1, K), L["sc"], "sc")
    return out


def table_from_state(state, dump):
    """The plan-layout table of a checkpoint's tensors (numpy arrays or
    tensors by name). Raises ShapeError naming the first wrong tensor."""
    shapes = expected_shapes(dump)
    for name in state:
        if name not in shapes:
            raise ShapeError("tensor %s is not in the layer table of %s" % (name, dump["name"]))
    for name, (shape, _, _) in shapes.items():
        if name not in state:
            raise ShapeError("tensor %s is missing (layer table of %s)" % (name, dump["name"]))
        got = tuple(np.asarray(state[name]).shape)
        if got != shape:
            raise ShapeError("tensor %s has shape %s, the layer table wants %s" % (name, got, shape))
    table = np.zeros(dump["weight_floats"], dtype=np.float32)
    for name, (shape, at, role) in shapes.items():
        v = np.asarray(state[name], dtype=np.float32)
        if role == "w":
            v = v.transpose(0, 2, 1)          # [Cout][Cin][K] -> [Cout][K][Cin]
        elif role == "sc":
            v = v.reshape(shape[0], shape[2])  # [Cin][1][K] -> [Cin][K]
        v = np.ascontiguousarray(v).reshape(-1)
        table[at:at + v.size] = v
    return table


def state_from_table(table, dump):
    """The inverse: PyTorch-layout tensors of a plan-layout table."""
    state = {}
    for name, (shape, at, role) in expected_shapes(dump).items():
        n = int(np.prod(shape))
        v = np.asarray(table[at:at + n], dtype=np.float32)
        if role == "w":
            v = v.reshape(shape[0], shape[2], shape[1]).transpose(0, 2, 1)
        state[name] = np.ascontiguousarray(v.reshape(shape))
    return state


def header(dump):
    return struct.pack("<4sIIIQQ", MAGIC, FORMAT_VERSION, dump["weight_floats"], HEADER_BYTES,
                       layer_table_hash(dump), 0)


def write_table(path, dump, table):
    table = np.asarray(table, dtype="<f4")
    if table.size != dump["weight_floats"]:
        raise ShapeError("table has %d floats, %s wants %d" % (table.size, dump["name"], dump["weight_floats"]))
    data = header(dump) + table.tobytes()
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def read_table(path, dump=None):
    with open(path, "rb") as f:
        data = f.read()
    magic, version, floats, hbytes, h, _ = struct.unpack("<4sIIIQQ", data[:HEADER_BYTES])
    if magic != MAGIC or version != FORMAT_VERSION or hbytes != HEADER_BYTES:
        raise ValueError("%s: not a weight table of format %d" % (path, FORMAT_VERSION))
    if len(data) != HEADER_BYTES + 4 * floats:
        raise ValueError("%s: %d bytes, the header says %d floats" % (path, len(data), floats))
    if dump is not None and (floats != dump["weight_floats"] or h != layer_table_hash(dump)):
        raise ValueError("%s: made for another layer table than %s's" % (path, dump["name"]))
    return np.frombuffer(data[HEADER_BYTES:], dtype="<f4").copy()


def export_c1(checkpoint_state, dump, path):
    """Checks every tensor, then writes the file (nothing on a refusal)."""
    table = table_from_state(checkpoint_state, dump)
    write_table(path, dump, table)
    return table


def main(argv):
    import json
    import torch
    if len(argv) != 4:
        print(__doc__)
        return 2
    ckpt = torch.load(argv[1], map_location="cpu")
    state = {k: v.numpy() for k, v in ckpt["model"].items()}
    with open(argv[2]) as f:
        dump = json.load(f)
    try:
        export_c1(state, dump, argv[3])
    except ShapeError as e:
        print("export: refused: %s (nothing written)" % e, file=sys.stderr)
        return 1
    print("wrote %s (%d floats, layer-table hash %016x)" % (argv[3], dump["weight_floats"], layer_table_hash(dump)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
