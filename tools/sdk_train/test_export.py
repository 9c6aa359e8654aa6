#!/usr/bin/python3
"""Checks of the exporter, run by hand (needs nn_table_dump's JSON in
build/nnmirror):  /usr/bin/python3 tools/sdk_train/test_export.py"""
import copy
import os
import sys
import tempfile
import unittest

import numpy as np
import torch

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import export  # noqa: E402
import train_vad  # noqa: E402

DUMPS = os.path.join(os.path.dirname(os.path.dirname(HERE)), "build", "nnmirror")


def dump_of(name):
    path = os.path.join(DUMPS, name + ".json")
    if not os.path.exists(path):
        raise unittest.SkipTest("no dump %s (run nn_table_dump)" % path)
    return train_vad.load_dump(name, DUMPS)


class Export(unittest.TestCase):
    def test_layout_is_the_one_the_mirror_reads(self):
        # A mirror loaded from the exported table computes what the trainer
        # computes from its PyTorch-layout tensors, and holds the same
        # blocks: the [Cout][Cin][K] -> [Cout][K][Cin] order and the offsets.
        for name in ("vad2m", "vad24m"):
            dump = dump_of(name)
            model = train_vad.TrainableC1(dump, seed=5)
            with torch.no_grad():
                for p in model.parameters():
                    p.add_(torch.randn(p.shape) * 0.05)
            table = export.table_from_state(model.state_numpy(), dump)
            mirror = train_vad.nnmirror.C1Mirror(dump, table)
            for a, b in zip(mirror.blocks, model.flat_blocks()):
                np.testing.assert_array_equal(a.detach().numpy(), b.detach().numpy())
            x = torch.from_numpy(np.random.default_rng(1).standard_normal(320 * 40).astype(np.float32) * 0.1)
            with torch.no_grad():
                z = mirror(x.reshape(-1, 1, 1))[train_vad.nnmirror.C1_OUTPUT].reshape(-1, 2)
                np.testing.assert_allclose(z.numpy(), model(x).numpy(), rtol=0, atol=1e-6)
            back = export.state_from_table(table, dump)
            for k, v in model.state_numpy().items():
                np.testing.assert_array_equal(back[k], v)

    def test_refuses_a_checkpoint_that_differs_from_the_layer_table(self):
        dump = dump_of("vad2m")
        good = train_vad.TrainableC1(dump, seed=1).state_numpy()
        bad_shape = dict(good, **{"B3.weight": np.zeros((8, 8, 7), np.float32)})
        missing = {k: v for k, v in good.items() if k != "D1.bias"}
        extra = dict(good, **{"E1.weight": np.zeros(3, np.float32)})
        for state, named in ((bad_shape, "B3.weight"), (missing, "D1.bias"), (extra, "E1.weight")):
            with tempfile.TemporaryDirectory() as d:
                out = os.path.join(d, "t.qxnw")
                with self.assertRaises(export.ShapeError) as e:
                    export.export_c1(state, dump, out)
                self.assertIn(named, str(e.exception))
                self.assertEqual(os.listdir(d), [], "nothing written")

    def test_header_and_reading_back(self):
        dump = dump_of("vad2m")
        state = train_vad.TrainableC1(dump, seed=2).state_numpy()
        with tempfile.TemporaryDirectory() as d:
            out = os.path.join(d, "t.qxnw")
            table = export.export_c1(state, dump, out)
            with open(out, "rb") as f:
                data = f.read()
            self.assertEqual(data[:4], b"QXNW")
            self.assertEqual(len(data), 32 + 4 * dump["weight_floats"])
            np.testing.assert_array_equal(export.read_table(out, dump), table)
            other = copy.deepcopy(dump)
            other["layers"][4]["K"] += 2
            with self.assertRaises(ValueError):
                export.read_table(out, other)

    def test_fnv1a64_reference_values(self):
        # Published FNV-1a 64 test vectors.
        self.assertEqual(export.fnv1a64(b""), 0xCBF29CE484222325)
        self.assertEqual(export.fnv1a64(b"a"), 0xAF63DC4C8601EC8C)
        self.assertEqual(export.fnv1a64(b"foobar"), 0x85944171F73967E8)


if __name__ == "__main__":
    torch.set_num_threads(2)
    unittest.main()
