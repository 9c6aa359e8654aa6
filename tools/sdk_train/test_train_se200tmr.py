#!/usr/bin/python3
"""Checks of the 200-size waveform denoiser's trainer, run by hand (needs
nn_table_dump's JSON in build/nnmirror):
    /usr/bin/python3 tools/sdk_train/test_train_se200tmr.py"""
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
DUMPS = os.path.join(os.path.dirname(os.path.dirname(HERE)), "build", "nnmirror")
sys.path.insert(0, HERE)


class RateGroups(unittest.TestCase):
    def test_every_block_is_in_one_group_and_a_kept_part_gets_no_gradient(self):
        # A block in no group never trains; one in two trains twice; a kept
        # part that still takes gradients would count in the clipping norm.
        if not os.path.exists(os.path.join(DUMPS, "se200tmr.json")):
            self.skipTest("no dump (run nn_table_dump se200tmr se200)")
        import train_se200tmr as tt
        dump = tt.se.load_dump(DUMPS, "se200tmr")
        first = tt.decoder_floats(dump)
        bank = tt.layer(dump, 0)["blocks"]["w"]
        hb = tt.layer(dump, tt.HEAD_LAYER)["blocks"]
        head = {hb[k] for k in ("w", "w2", "b") if hb.get(k, -1) >= 0}
        self.assertTrue(head)
        for decoder, bank_rate, head_rate in ((0.1, 1.0, 1.0), (0.0, 0.0, 1.0), (0.05, 0.0, 1.0), (0.05, 0.1, 20.0)):
            with self.subTest(decoder=decoder, bank=bank_rate, head=head_rate):
                model = tt.FrameStep(dump, tt.se.construction(DUMPS, dump, "se200tmr"), trainable=True)
                groups = tt.rates(dump, decoder, bank_rate, head_rate)(model)
                # A head at 1 keeps the three groups the older checkpoints resume into.
                self.assertEqual(len(groups), 3 if head_rate == 1.0 else 4)
                ids = [id(p) for ps, _ in groups for p in ps]
                self.assertEqual(sorted(ids), sorted(id(p) for p in model.parameters()))
                scale = {id(p): k for ps, k in groups for p in ps}
                for (kind, at), i in model.mirror.block_of.items():
                    p = model.mirror.blocks[i]
                    want = bank_rate if at == bank else (decoder if at >= first else
                                                         (head_rate if at in head else 1.0))
                    self.assertEqual(scale[id(p)], want, (kind, at))
                    self.assertEqual(p.requires_grad, want != 0.0, (kind, at))


if __name__ == "__main__":
    unittest.main()
