#!/usr/bin/python3
"""By hand: /usr/bin/python3 tools/codec_fit/test_codec_fit.py

The codebook file: what the writer packs the reader takes back, and every
header or size that does not match the quantiser's layout is refused, with
nothing written."""
import os
import struct
import tempfile
import unittest

import numpy as np

import codec_fit as cf


class CodebookFile(unittest.TestCase):
    def setUp(self):
        self.cb = np.arange(cf.STAGES * cf.ENTRIES * cf.DIM, dtype=np.float32).reshape(cf.STAGES, cf.ENTRIES, cf.DIM)
        self.data = cf.pack_codebooks(self.cb)

    def test_round_trip(self):
        self.assertEqual(len(self.data), 24 + 4 * 6 * 1024 * 320)
        np.testing.assert_array_equal(cf.unpack_codebooks(self.data), self.cb)

    def test_refused_layouts(self):
        good = self.data
        head = lambda *f: struct.pack("<8sIIII", *f) + good[24:]
        cases = {
            "magic": head(b"QIXCBOOX", 1, 6, 1024, 320),
            "version": head(cf.MAGIC, 2, 6, 1024, 320),
            "stages": head(cf.MAGIC, 1, 5, 1024, 320),
            "entries": head(cf.MAGIC, 1, 6, 512, 320),
            "dimension": head(cf.MAGIC, 1, 6, 1024, 256),
            "short": good[:-4],
            "long": good + b"\0",
            "header only": good[:24],
            "empty": b"",
            "nan": good[:-4] + struct.pack("<f", float("nan")),
        }
        for name, data in cases.items():
            with self.subTest(name), self.assertRaises(ValueError):
                cf.unpack_codebooks(data)

    def test_wrong_shape_writes_nothing(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "cb.bin")
            with self.assertRaises(ValueError):
                cf.write_codebooks(path, self.cb[:5])
            self.assertEqual(os.listdir(d), [])

    def test_model_command_refuses_a_bad_file_and_writes_nothing(self):
        with tempfile.TemporaryDirectory() as d:
            bad, out = os.path.join(d, "bad.bin"), os.path.join(d, "model.tnm")
            with open(bad, "wb") as f:
                f.write(self.data[:-1])
            with self.assertRaises(SystemExit):
                cf.main(["model", "--build", d, "--codebooks", bad, out])
            self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    unittest.main()
