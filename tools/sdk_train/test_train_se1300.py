#!/usr/bin/python3
"""Checks of the 1300-size trainer, run by hand (needs nn_table_dump's JSON
in build/nnmirror and the pools of gen_data.py):
    /usr/bin/python3 tools/sdk_train/test_train_se1300.py"""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
DUMPS = os.path.join(os.path.dirname(os.path.dirname(HERE)), "build", "nnmirror")
sys.path.insert(0, HERE)
import gen_data  # noqa: E402


class LayerRates(unittest.TestCase):
    def test_every_trained_block_is_in_one_group_and_wide_layers_step_slower(self):
        # A block left out of the groups would silently never train.
        if not os.path.exists(os.path.join(DUMPS, "se1300.json")):
            self.skipTest("no dump (run nn_table_dump se1300 se200)")
        import train_se1300 as t13
        dump = t13.se.load_dump(DUMPS, "se1300")
        model = t13.FrameStep(dump, t13.se.construction(DUMPS, dump, "se1300"), trainable=True, fade=False)
        groups = t13.layer_rates(dump)(model)
        ids = [id(p) for ps, _ in groups for p in ps]
        self.assertEqual(sorted(ids), sorted(id(p) for p in model.parameters()))
        scale = {id(p): k for ps, k in groups for p in ps}
        widest = max(dump["layers"], key=lambda L: L["fan_in"])   # the bottleneck's decoder input, fan-in 1008
        head = dump["layers"][38]                                   # the linear head, fan-in 6
        self.assertLess(scale[id(model.mirror.blocks[widest["_params"]["w"]])], 0.25)
        self.assertEqual(scale[id(model.mirror.blocks[head["_params"]["w"]])], 1.0)


class Distillation(unittest.TestCase):
    def test_the_small_networks_target_lines_up_with_the_large_ones_output(self):
        # Both constructions are delay lines (80 and 159 samples): the
        # small one's output moved to lag 0 must be the large one's at its
        # own lag to the sample (one sample off, white noise decorrelates),
        # and both construction masks pass every bin.
        if not os.path.exists(os.path.join(DUMPS, "se1300.json")):
            self.skipTest("no dump (run nn_table_dump se1300 se200)")
        import numpy as np
        import torch
        import train_se1300 as t13
        se = t13.se
        big_dump, small_dump = se.load_dump(DUMPS, "se1300"), se.load_dump(DUMPS, "se200")
        small = se.FrameStep(small_dump, se.construction(DUMPS, small_dump))
        big = t13.FrameStep(big_dump, se.construction(DUMPS, big_dump, "se1300"), fade=False)
        x = torch.from_numpy(np.random.default_rng(3).standard_normal(8000).astype(np.float32))
        ref, g_small = t13.small_targets(small, x)
        with torch.no_grad():
            y, g_big = big(x)
        self.assertEqual(g_small.shape, g_big.shape)
        n = x.numel() - 400
        for shift, want_above in ((0, 60.0), (1, None), (-1, None)):
            sdr = float(se.si_sdr(y[t13.DELAY + shift:t13.DELAY + shift + n].double(), ref[:n].double()))
            if want_above is None:
                self.assertLess(sdr, 0.0)
            else:
                self.assertGreater(sdr, want_above)
        self.assertLess(float((g_big - g_small).pow(2).mean()), 1e-3)

    def test_small_gains_land_on_the_large_networks_bins_by_frequency(self):
        # A gain linear in frequency (bin k of 81 at k x 100 Hz) must read
        # the same line on the 161 bins at m x 50 Hz.
        import torch
        import train_se1300 as t13
        hz_small = torch.arange(81, dtype=torch.float32) * 100.0
        g = torch.stack([1.0 - hz_small / 8000.0, hz_small / 16000.0], dim=-1).expand(4, 81, 2)
        hz_big = torch.arange(161, dtype=torch.float32) * 50.0
        want = torch.stack([1.0 - hz_big / 8000.0, hz_big / 16000.0], dim=-1).expand(4, 161, 2)
        self.assertTrue(torch.allclose(t13.small_gains_on_320(g), want, atol=1e-6))


class Revive(unittest.TestCase):
    def test_dead_head_channels_come_back_and_the_output_barely_moves(self):
        if not os.path.exists(os.path.join(DUMPS, "se1300.json")):
            self.skipTest("no dump (run nn_table_dump se1300 se200)")
        import numpy as np
        import torch
        import train_se1300 as t13
        dump = t13.se.load_dump(DUMPS, "se1300")
        table = t13.start_table(DUMPS, dump, 7)
        L35 = dump["layers"][35]
        killed = [0, 3]
        table[[L35["blocks"]["b"] + c for c in killed]] = -1e4
        rng = np.random.default_rng(5)
        x = torch.from_numpy((rng.standard_normal(16000) * 0.05).astype(np.float32))
        revived, before, after = t13.revive_head(dump, table, x, 7)
        self.assertTrue(all(before[c] < t13.REVIVE_BELOW for c in killed))
        self.assertTrue((after >= t13.REVIVE_BELOW).all(), after)
        alive = [c for c in range(L35["Cout"]) if c not in killed and before[c] >= t13.REVIVE_BELOW]
        self.assertTrue(np.allclose(after[alive], before[alive]))
        with torch.no_grad():
            g0 = t13.FrameStep(dump, table, fade=False)(x)[1]
            g1 = t13.FrameStep(dump, revived, fade=False)(x)[1]
        self.assertLess(float((g1 - g0).abs().mean()), 0.01)


class Resume(unittest.TestCase):
    def test_a_resumed_run_ends_on_the_same_bytes_as_one_run(self):
        # Four steps at once, and two then two more from the checkpoint; the
        # learning rate drops at step 3, inside the resumed part.
        if not os.path.exists(os.path.join(DUMPS, "se1300.json")):
            self.skipTest("no dump (run nn_table_dump se1300 se200)")
        if not os.path.exists(os.path.join(gen_data.DEFAULT_DATA, "pools.json")):
            self.skipTest("no pools (run gen_data.py pools)")
        common = ["--scenes", "4", "--seconds", "1", "--batch", "2", "--steps", "4", "--dumps", DUMPS]
        env = dict(os.environ, SDK_TRAIN_THREADS="1")
        tool = [sys.executable, os.path.join(HERE, "train_se1300.py"), "train"]
        with tempfile.TemporaryDirectory() as tmp:
            one, two = os.path.join(tmp, "one"), os.path.join(tmp, "two")
            for argv in (["--until-step", "4", "--work", one], ["--until-step", "2", "--work", two],
                         ["--until-step", "4", "--work", two, "--resume"]):
                subprocess.run(tool + common + argv, env=env, check=True, stdout=subprocess.DEVNULL)
            with open(os.path.join(one, "se1300.qxnw"), "rb") as a, open(os.path.join(two, "se1300.qxnw"), "rb") as b:
                self.assertEqual(a.read(), b.read())


if __name__ == "__main__":
    unittest.main()
