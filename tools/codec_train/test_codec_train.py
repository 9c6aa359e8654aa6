#!/usr/bin/python3
"""By hand, after building codec_table_dump and codec_speech_model:
/usr/bin/python3 tools/codec_train/test_codec_train.py

The trainer's start: opening the unused residual units leaves the
constructed decoder's output exactly as it was and lets gradient reach them,
and the loss at the construction is smooth enough that a gradient step
lowers it about as its slope predicts (the log-magnitude distance it
replaced rose at the same step)."""
import os
import sys
import tempfile
import unittest

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import codec_train as ct  # noqa: E402

BUILD = os.path.join(ct.ROOT, "build")
MODEL = os.path.join(BUILD, "models", "speech", "orbian_speech.bin")


def have_data():
    return os.path.exists(os.path.join(ct.DATA, "pools.json"))


@unittest.skipUnless(os.path.exists(MODEL), "needs the build's speech model and codec_table_dump")
class Start(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        torch.set_num_threads(1)
        cls.work = tempfile.mkdtemp()
        cls.tables, cls.images, cls.books = ct.constructed(BUILD, cls.work)

    def codec(self):
        return ct.Codec(self.tables, self.images, self.books)  # float32, as it trains

    def test_opened_branches_keep_the_output_and_take_gradient(self):
        c = self.codec()
        q = torch.from_numpy(ct.cm.embeddings(40, 3, 1.0)).T[None].contiguous() + ct.OFFSET
        with torch.no_grad():
            before = c.decode(q)
        closed = [i for i, (call, m) in enumerate(c.dec.net.calls)
                  if call["kind"] == "linear" and m.w is not None and not m.w0.any()]
        self.assertEqual(ct.open_branches(c, 1.0, 1), len(closed))
        self.assertGreater(len(closed), 0)
        y = c.decode(q)
        torch.testing.assert_close(y, before, rtol=0, atol=0)
        y.pow(2).sum().backward()
        for i in closed:
            self.assertGreater(float(c.dec.net.calls[i][1].p.grad.abs().max()), 0, "call %d" % i)

    def test_a_weight_change_keeps_every_offset(self):
        # Silence in (the embedding's offset alone): every layer's input is
        # its offset, so any change the projection lets through leaves each
        # layer's output there, and the decoder's output, as constructed.
        c = self.codec()
        silence = torch.full((1, ct.DIM, 30), ct.OFFSET)
        seqs = []
        for change in (0.0, 1e-2):
            g = torch.Generator().manual_seed(5)
            with torch.no_grad():
                for p in c.dec_params:
                    p.copy_(p + change * torch.randn(p.shape, generator=g))
                c.bind()
                seq = {c.dec.net.first: silence}
                for call, m in c.dec.net.calls:
                    seq[call["out"]] = m(seq[call["in"]], seq.get(call["in2"]) if call["kind"] == "add_elu" else None)
                    seqs.append(seq[call["out"]][..., -1].clone())
        n = len(seqs) // 2
        for i, (a, b) in enumerate(zip(seqs[:n], seqs[n:])):
            torch.testing.assert_close(b, a, rtol=0, atol=2e-5 * (1 + float(a.abs().max())), msg="call %d" % i)

    def test_a_projection_only_checkpoint_resumes_with_the_same_output(self):
        # A checkpoint of the projection-only form: parameters with changes
        # along each call's silence input, which that form ignored. Restored,
        # its decoder computes what that form computed (the projected change).
        c = self.codec()
        g = torch.Generator().manual_seed(9)
        with torch.no_grad():
            for p in c.dec_params:
                p.add_(1e-3 * torch.randn(p.shape, generator=g))
        sd = {k: t.detach().clone() for k, t in c.state_dict().items()}
        ref = self.codec()
        with torch.no_grad():
            for (call, m), (_, mr) in zip(c.dec.net.calls, ref.dec.net.calls):
                if m.w is not None:
                    d = m.p - m.w0
                    if float((m.off * m.off).sum()) > 0:
                        d = ct.project(call, d, m.off)
                    mr.p.copy_(mr.w0 + d)
        q = torch.from_numpy(ct.cm.embeddings(30, 3, 1.0)).T[None].contiguous() + ct.OFFSET
        old = {"model": sd, "books": self.books}
        ct.restore(c, old)
        self.assertEqual(old["offsets"], ct.OFFSETS)
        with torch.no_grad():
            torch.testing.assert_close(c.decode(q), ref.decode(q), rtol=0, atol=1e-4)

    @unittest.skipUnless(have_data(), "needs the speech pools")
    def test_a_gradient_step_lowers_the_loss_as_its_slope_says(self):
        c = self.codec()
        x = torch.from_numpy(ct.fixture_clip()[None, :25600].copy())
        warm = 3200
        with torch.no_grad():
            q = c.quantise(c.encode(x))

        def loss():
            y = c.decode(q)
            return ct.loss_of(y[:, warm + ct.DELAY:], x[:, warm:x.shape[1] - ct.DELAY])
        l0 = loss()
        l0.backward()
        g = [p.grad for p in c.dec_params]
        norm = float(torch.sqrt(sum((t * t).sum() for t in g)))
        h = 1e-2
        with torch.no_grad():
            for p, t in zip(c.dec_params, g):
                p -= h / norm * t
            drop = float(l0) - float(loss())
        self.assertGreater(drop, 0.75 * h * norm)
        self.assertLess(drop, 1.25 * h * norm)

    def test_joint_stage_reads_the_quantiser_and_trains_only_live_rows(self):
        # Straight through: the joint forward is the decoder stage's (the
        # decoder reads the chosen codewords), the gradient reaches every
        # constructed encoder tensor (the first strided layer reads one
        # channel carrying offset and signal: a projection of the offset
        # alone froze it), and none reaches the rows of dimensions 160..319,
        # which the codec never reads (they carry the offset alone).
        c = self.codec()
        x = torch.from_numpy(0.1 * ct.cm.speech_like(120, 4))[None]
        warm = 3200
        with torch.no_grad():
            dec, _ = ct.run_batch(c, x, "decoder", warm)
        rec, commit = ct.run_batch(c, x, "joint", warm)
        self.assertEqual(float(rec), float(dec))
        self.assertGreater(float(commit), 0)
        (rec + 0.25 * commit).backward()
        last = [m for call, m in c.enc.net.calls if m.w is not None][-1]
        self.assertEqual(last.p.shape[0], ct.DIM)
        self.assertEqual(float(last.p.grad[ct.LIVE:].abs().max()), 0.0)
        self.assertGreater(float(last.p.grad[:ct.LIVE].abs().max()), 0)
        frozen = [i for i, (call, m) in enumerate(c.enc.net.calls)
                  if m.w is not None and m.w0.any() and not m.p.grad.any()]
        self.assertEqual(frozen, [])


class EvalRows(unittest.TestCase):
    def test_means_by_kind_from_the_clip_rows(self):
        text = """clip                         codec             SNR   segSNR  envcorr   STOI    lag
espeak-24.wav                neural           6.00     5.00    0.900  0.800    511
recorded-01.wav              neural           8.00     7.00    0.920  0.830    511
recorded-02.wav              neural          10.00     9.00    0.931  0.841    511
recorded-02.wav              opus6k           4.00     3.00    0.927  0.904    120
mean                         neural           8.00     7.00    0.917  0.824     3
"""
        m = ct.eval_means(text)
        self.assertEqual(sorted(m), ["neural", "opus6k"])
        n, snr, seg, env, stoi = m["neural"]["all"]
        self.assertEqual(n, 3)
        self.assertAlmostEqual(env, (0.900 + 0.920 + 0.931) / 3, places=12)
        self.assertAlmostEqual(m["neural"]["recorded"][4], (0.830 + 0.841) / 2, places=12)
        self.assertEqual(m["neural"]["espeak"][0], 1)

    def test_levels(self):
        for text, want in (("6", [6]), ("1-6", [1, 2, 3, 4, 5, 6]), ("1,3-4", [1, 3, 4])):
            self.assertEqual(ct.parse_levels(text), want)
        for bad in ("0", "5-7"):
            with self.assertRaises(Exception):
                ct.parse_levels(bad)


if __name__ == "__main__":
    unittest.main()
