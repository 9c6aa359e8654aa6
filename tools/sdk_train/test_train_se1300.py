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
