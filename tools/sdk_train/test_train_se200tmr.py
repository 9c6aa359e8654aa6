#!/usr/bin/python3
"""Checks of the 200-size waveform denoiser's trainer, run by hand (needs
nn_table_dump's JSON in build/nnmirror):
    /usr/bin/python3 tools/sdk_train/test_train_se200tmr.py"""
import os
import sys
import unittest

import numpy as np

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

    def test_resuming_keeps_the_rates_asked_for_now(self):
        # A checkpoint written at one decoder rate and resumed at another
        # must go on at the new one, with the saved moments; torch's loading
        # alone puts the saved groups' scales back.
        import torch
        import train_se200tmr as tt
        ps = [torch.nn.Parameter(torch.ones(3)), torch.nn.Parameter(torch.ones(2))]
        old = torch.optim.Adam([{"params": [ps[0]], "scale": 1.0}, {"params": [ps[1]], "scale": 0.05}], lr=1e-3)
        (ps[0].sum() + 2 * ps[1].sum()).backward()
        old.step()
        new = torch.optim.Adam([{"params": [ps[0]], "scale": 1.0}, {"params": [ps[1]], "scale": 0.2}], lr=1e-3)
        tt.se.load_optimiser(new, old.state_dict())
        self.assertEqual([g["scale"] for g in new.param_groups], [1.0, 0.2])
        np.testing.assert_array_equal(new.state[ps[1]]["exp_avg"].numpy(), old.state[ps[1]]["exp_avg"].numpy())
        self.assertEqual(float(new.state[ps[1]]["step"]), 1.0)



def have_dump():
    return os.path.exists(os.path.join(DUMPS, "se200tmr.json"))


def envelope_correlation_np(y, t, seg=30, beta_db=-15.0):
    """The intelligibility score's envelope correlation at 16 kHz, written
    out: 400-sample periodic Hann frames every 200 samples, centred in 512
    with reflected edges; 15 third-octave bands from 150 Hz; frames 40 dB
    under the reference's loudest dropped; 30-frame segments, the output
    scaled to the reference's energy and clipped at 15 dB over it."""
    win = np.zeros(512)
    win[56:456] = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(400) / 400)

    def power(x):
        x = np.pad(x, 256, mode="reflect")
        frames = np.stack([x[i:i + 512] * win for i in range(0, x.size - 511, 200)])
        return np.abs(np.fft.rfft(frames, axis=1)) ** 2   # [frames, 257]

    f = np.arange(257) * 16000 / 512
    bands = np.zeros((15, 257))
    for k in range(15):
        c = 150.0 * 2 ** (k / 3)
        bands[k, (f >= c * 2 ** (-1 / 6)) & (f < c * 2 ** (1 / 6))] = 1.0
    py, pt = power(y), power(t)
    keep = pt.sum(1) > pt.sum(1).max() * 1e-4
    ey = np.sqrt(np.maximum(py @ bands.T, 1e-12))[keep].T
    et = np.sqrt(np.maximum(pt @ bands.T, 1e-12))[keep].T
    rs = []
    for m in range(et.shape[1] - seg + 1):
        a, b = ey[:, m:m + seg], et[:, m:m + seg]
        a = a * np.sqrt((b ** 2).sum(1, keepdims=True) / ((a ** 2).sum(1, keepdims=True) + 1e-12))
        a = np.minimum(a, b * (1 + 10 ** (-beta_db / 20)))
        a, b = a - a.mean(1, keepdims=True), b - b.mean(1, keepdims=True)
        rs.append((a * b).sum(1) / (np.linalg.norm(a, axis=1) * np.linalg.norm(b, axis=1) + 1e-9))
    return float(np.mean(rs))


class MaskTarget(unittest.TestCase):
    def setUp(self):
        if not have_dump():
            self.skipTest("no dump (run nn_table_dump se200tmr se200)")
        import torch
        import train_se200tmr as tt
        self.torch, self.tt = torch, tt
        self.dump = tt.se.load_dump(DUMPS, "se200tmr")
        self.model = tt.FrameStep(self.dump, tt.initial_table(DUMPS, self.dump, 20261229))
        self.bank = self.model.mirror.blocks[self.model.mirror.block_of[("w", 0)]].detach()
        rng = np.random.default_rng(3)
        self.x = torch.from_numpy((0.2 * rng.standard_normal(1280)).astype(np.float32))

    def test_features_are_what_the_mask_multiplies(self):
        # The target is only right if its frames, filters and regrouping
        # are the ones the mask product sees (layer 1's output).
        trace = []
        with self.torch.no_grad():
            self.model.mirror(self.tt.windows(self.x).reshape(-1, 1, 1), trace)
        feat = next(y for i, _, y in trace if i == 1)
        f = self.tt.features(self.bank, self.x)
        self.assertEqual(tuple(f.shape), (1280 // 80, 81, 4))
        np.testing.assert_allclose(f.reshape(feat.shape).numpy(), feat.numpy(), atol=1e-6)

    def test_given_mask_runs_the_same_decoder(self):
        # The oracle's forward with the network's own mask is the network;
        # the forward that stops at the mask gives the same mask and head.
        with self.torch.no_grad():
            y, mask = self.model(self.x)
            z, _ = self.model(self.x, mask.clone())
            _, _, head = self.model.logits(self.x)
            short, short_head = self.model.mask_logits(self.x)
        np.testing.assert_allclose(z.numpy(), y.numpy(), atol=1e-7)
        np.testing.assert_array_equal(short.numpy(), mask.numpy())
        np.testing.assert_array_equal(short_head.numpy(), head.numpy())

    def test_feature_scale_keeps_the_path_of_a_given_mask(self):
        # Only the U-Net's input may change: the bank x k and the first
        # decoder stage / k must give the same output for the same mask.
        scaled = self.tt.FrameStep(self.dump, self.tt.scale_features(self.model.mirror.export_table(), self.dump, 10.0))
        with self.torch.no_grad():
            y, mask = self.model(self.x)
            z, _ = scaled(self.x, mask.clone())
        np.testing.assert_allclose(z.numpy(), y.numpy(), atol=2e-6)

    def test_ideal_gains_for_scaled_noise(self):
        # noise = a x speech in every bin: psm 1 / (1 + a) clipped to [0, 1],
        # irm 1 / sqrt(1 + a^2); silence passes.
        s = self.x
        for a, psm, irm in ((1.0, 0.5, 2 ** -0.5), (3.0, 0.25, 10 ** -0.5), (-0.5, 1.0, 1.25 ** -0.5),
                            (-2.0, 0.0, 5 ** -0.5), (0.0, 1.0, 1.0)):
            for kind, want in (("psm", psm), ("irm", irm)):
                with self.subTest(a=a, kind=kind):
                    g, _ = self.tt.target_gain(self.bank, s, a * s, kind)
                    live = self.tt.features(self.bank, s)[..., :2].pow(2).sum(-1) > 1e-10
                    np.testing.assert_allclose(g[live].numpy(), want, atol=1e-4)
        zero = self.torch.zeros_like(s)
        g, _ = self.tt.target_gain(self.bank, zero, zero, "psm")
        self.assertTrue(bool((g == 1).all()))
        g, _ = self.tt.target_gain(self.bank, zero, s, "irm")
        self.assertLess(float(g.max()), 1e-6)

    def test_mask_term_is_zero_at_the_target_and_grows_away_from_it(self):
        torch, tt = self.torch, self.tt
        noise = torch.from_numpy((0.1 * np.random.default_rng(4).standard_normal(1280)).astype(np.float32))
        loss = tt.MaskLoss(100.0, 0.15, 0, 0, 0, 0, 0, target=1.0, target_kind="psm", e2e=0.0)
        g, _ = tt.target_gain(self.bank, self.x, noise, "psm")
        m = (1.0 / (1.0 + np.exp(-tt.HEAD_BIAS)) * g).unsqueeze(-1).expand(-1, -1, 4).clamp(1e-6, 1 - 1e-6)
        logits = torch.log(m / (1 - m))
        at = float(loss.mask_term(self.model, logits, self.x, noise))
        self.assertLess(abs(at), 1e-3)
        for shift in (-1.0, 1.0):
            self.assertGreater(float(loss.mask_term(self.model, logits + shift, self.x, noise)), at + 0.01)

    def test_deviation_term_ignores_a_gain_common_to_a_scene(self):
        # Two scenes of 8 hops: the target's deviation plus any constant per
        # scene costs nothing (a mean over the batch in place of each
        # scene's would not); a gain uniform over a scene costs the target's
        # weighted variance about its weighted mean.
        torch, tt = self.torch, self.tt
        rng = np.random.default_rng(5)
        hops = 8
        g = torch.from_numpy(rng.uniform(0, 1, (2 * hops, 81)))
        ex = torch.from_numpy(rng.uniform(0.01, 1, (2 * hops, 81)))
        m0 = 1.0 / (1.0 + np.exp(-tt.HEAD_BIAS))
        loss = tt.MaskLoss(100.0, 0.15, 0, 0, 0, 0, 0, deviation=1.0, e2e=0.0)
        offset = torch.cat([torch.full((hops, 81), 0.3), torch.full((hops, 81), -0.2)]).double()
        mask = (m0 * (g + offset)).unsqueeze(-1).expand(-1, -1, 4)
        self.assertLess(float(loss.deviation_term(mask, g, ex, hops)), 1e-12)
        flat = torch.full((2 * hops, 81, 4), 0.5 * m0, dtype=torch.float64)
        want = 0.0
        for s in range(2):
            w = ex[s * hops:(s + 1) * hops].numpy() ** 0.25
            w = w / w.mean()
            t = g[s * hops:(s + 1) * hops].numpy()
            want += (w * (t - (w * t).mean()) ** 2).mean() / 2
        self.assertAlmostEqual(float(loss.deviation_term(flat, g, ex, hops)), want, places=9)

    def test_envelope_and_level_terms_add_their_weights_where_the_scene_puts_them(self):
        # With every other output term off, the loss with the term less the
        # loss without it is weight x factor x (1 - the envelope correlation
        # of the output), the factor ec_mid on noisy scenes from -2.5 to
        # 7.5 dB and ec_high from 12.5 dB up, plus on speech alone the level
        # weight x |10 log10 of the output's energy over the speech's|, and on
        # noisy scenes from 17.5 dB the prior_high weight x the mean square of
        # the mask's distance from sigmoid(3), and where the knee term is on,
        # its weight x the mean square of the output tanh's argument above
        # the knee; the correlation is checked against a numpy computation
        # of the recipe;
        # the decoder must run (the mask-only shortcut would drop the terms)
        # and gradients must be finite and reach the network.
        torch, tt = self.torch, self.tt
        rng = np.random.default_rng(6)
        n = 12800
        speech = (0.2 * np.sin(np.arange(n) * 0.05) * (1 + np.sin(np.arange(n) * 0.002))).astype(np.float32)
        noise = (0.05 * rng.standard_normal(n)).astype(np.float32)
        model = tt.FrameStep(self.dump, tt.initial_table(DUMPS, self.dump, 20261229), trainable=True)
        # The start's mask is within 1e-3 of sigmoid(3): move the head's bias
        # off it, unevenly, so the mask's distance shows.
        bias = model.mirror.blocks[model.mirror.block_of[("b", tt.layer(self.dump, tt.HEAD_LAYER)["blocks"]["b"])]]
        with torch.no_grad():
            bias -= torch.linspace(0.0, 3.0, bias.numel(), dtype=bias.dtype).reshape(bias.shape)
        m0 = 1.0 / (1.0 + np.exp(-tt.HEAD_BIAS))
        # The last column: the knee term on as well (a knee low enough for
        # the test signal's peaks to pass it).
        for snr, clean, factor, prior, knee in (
                (5.0, False, 0.25, False, False), (-2.5, False, 0.25, False, False),
                (7.5, False, 1.0, False, False), (-5.0, False, 1.0, False, False),
                (10.0, False, 1.0, False, False), (12.5, False, 3.0, False, False),
                (15.0, False, 3.0, False, False), (17.5, False, 3.0, True, False),
                (20.0, False, 3.0, True, False), (5.0, True, 1.0, False, False),
                (20.0, True, 1.0, False, False), (20.0, False, 3.0, True, True),
                (5.0, True, 1.0, False, True)):
            with self.subTest(snr=snr, clean=clean, knee=knee):
                scenes = [(speech + noise, speech, noise, None, snr, "noise")]
                base = tt.MaskLoss(100.0, 0.15, 0, 0, 0, 0, 0, e2e=0.0)
                with_ec = tt.MaskLoss(100.0, 0.15, 0, 0, 0, 0, 0, e2e=0.0, ec_weight=40.0, ec_mid=0.25, level=5.0,
                                      ec_high=3.0, prior_high=100.0, knee_weight=2000.0 if knee else 0.0,
                                      knee=0.1)
                model.zero_grad()
                out, _ = with_ec(model, scenes, [0], [1.0], [clean])
                out.backward()
                with torch.no_grad():
                    off = float(base(model, scenes, [0], [1.0], [clean])[0])
                    x = torch.from_numpy(speech if clean else speech + noise)
                    y, mask = model(x)
                    skip = int(0.25 * tt.gen_data.RATE)
                    yb, tb = y[tt.DELAY + skip:], torch.from_numpy(speech)[skip:n - tt.DELAY]
                    ec = float(tt.se.envelope_correlation(yb, tb))
                yv, tv = yb.double().numpy(), tb.double().numpy()
                # float32 against float64: about 1e-5 apart.
                self.assertAlmostEqual(ec, envelope_correlation_np(yv, tv), delta=5e-5)
                level = abs(10 * np.log10((yv ** 2).sum() / (tv ** 2).sum())) if clean else 0.0
                dist = ((mask[..., :2].double().numpy() - m0) ** 2).mean() if prior else 0.0
                # The tanh's argument recovered from the output itself.
                over = np.maximum(np.abs(np.arctanh(yv)) - 0.1, 0.0)
                if knee:
                    self.assertGreater((over > 0).mean(), 0.05)
                kterm = 2000.0 * (over ** 2).mean() if knee else 0.0
                self.assertGreater(((mask[..., :2].double().numpy() - m0) ** 2).mean(), 1e-3)
                self.assertLess(ec, 1.0 - 1e-4)
                self.assertAlmostEqual(float(out) - off,
                                       40.0 * factor * (1.0 - ec) + 5.0 * level + 100.0 * dist + kterm, places=4)
                grads = [p.grad for p in model.parameters() if p.grad is not None]
                self.assertTrue(grads)
                self.assertTrue(all(bool(torch.isfinite(g).all()) for g in grads))
                self.assertGreater(sum(float(g.abs().sum()) for g in grads), 0.0)


if __name__ == "__main__":
    unittest.main()
