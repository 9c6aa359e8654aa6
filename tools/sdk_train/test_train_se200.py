#!/usr/bin/python3
"""Checks of the 200-size spectral denoiser's loss, run by hand:
    /usr/bin/python3 tools/sdk_train/test_train_se200.py"""
import os
import sys
import unittest

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import gen_data  # noqa: E402
import train_se200 as se  # noqa: E402


class DominantShortfall(unittest.TestCase):
    def test_which_bins_count_and_by_how_much(self):
        # White speech: every bin within 50 dB of the loudest. With no noise
        # every bin leads and the mask is 1, so the term is the mean of
        # max(0, 1 - gain); noise 40 dB over the speech in every bin (the
        # speech itself, scaled) leaves no bin leading, and so does noise only
        # 5 dB under it.
        rng = np.random.default_rng(1)
        n = 3200
        t = torch.from_numpy(rng.standard_normal(2 * n).astype(np.float32) * 0.01)
        half = torch.ones(2 * n // 80, 81)
        half[:, :40] = 0.5
        for name, x, mag, want in (
                ("clean, gains 0.75", t, torch.full((80, 81), 0.75), 0.25),
                ("clean, half the bins at 0.5", t, half, 0.5 * 40 / 81),
                ("clean, gains above 1", t, torch.full((80, 81), 1.3), 0.0),
                ("noise 40 dB over", t + 100 * t, torch.zeros(80, 81), 0.0),
                ("noise 5 dB under: not led by 10 dB", t + 10 ** (-5 / 20) * t, torch.zeros(80, 81), 0.0),
                ("silence", torch.zeros(2 * n), torch.zeros(80, 81), 0.0)):
            with self.subTest(name):
                tt = torch.zeros(2 * n) if name == "silence" else t
                self.assertAlmostEqual(float(se.dominant_shortfall(x, tt, mag, n)), want, places=4)

    def test_a_led_bin_counts_its_mask_not_one(self):
        # Speech 20 dB over the noise in every bin: the mask's amplitude is
        # sqrt(100 / 101), so a gain at that amplitude costs nothing and a
        # gain of 0 costs the amplitude.
        rng = np.random.default_rng(2)
        t = torch.from_numpy(rng.standard_normal(6400).astype(np.float32) * 0.1)
        x = t + 0.1 * t.roll(1237)   # the same spectrum 20 dB down, other phases
        amp = se.analysis(t).pow(2).sum(-1)
        amp = (amp / (amp + se.analysis(x - t).pow(2).sum(-1))).sqrt()
        self.assertAlmostEqual(float(se.dominant_shortfall(x, t, amp, 3200)), 0.0, places=5)
        self.assertGreater(float(se.dominant_shortfall(x, t, torch.zeros(80, 81), 3200)), 0.9)


class CleanWeight(unittest.TestCase):
    def test_a_speech_alone_scene_weighs_clean_weight_a_noisy_one_by_its_snr(self):
        # A pass-through model (the input at the model's lag, gains 1): a batch
        # of one speech-alone scene and one noisy scene at 15 dB (weight 1.5)
        # costs the weighted mean of what each costs alone; the default
        # weight is 2, the older runs' loss.
        rng = np.random.default_rng(3)
        n = gen_data.RATE
        sp = [(rng.standard_normal(n) * np.hanning(n)).astype(np.float32) * 0.1 for _ in range(2)]
        nz = (rng.standard_normal(n) * 0.02).astype(np.float32)
        scenes = [(sp[0] + nz, sp[0], nz, None, 15.0, "white"), (sp[1] + nz, sp[1], nz, None, 15.0, "white")]

        def model(x):
            return torch.cat([torch.zeros(se.DELAY), x[:-se.DELAY]]), torch.ones(x.numel() // 80, 81, 2)
        ones = [1.0, 1.0]
        for w in (2.0, 10.0):
            with self.subTest(clean_weight=w):
                loss = se.IntelligibilityLoss(clean_weight=w)
                alone_clean = float(loss(model, scenes, [0], ones[:1], [True])[0])
                alone_noisy = float(loss(model, scenes, [1], ones[:1], [False])[0])
                both = float(loss(model, scenes, [0, 1], ones, [True, False])[0])
                self.assertAlmostEqual(both, (w * alone_clean + 1.5 * alone_noisy) / (w + 1.5), places=3)
        self.assertEqual(se.IntelligibilityLoss().clean_weight, 2.0)


class WideHum(unittest.TestCase):
    def test_lines_of_the_mains_only_under_4_khz(self):
        # Each draw's energy sits on the harmonics of one fundamental within
        # 1 % of 50 or 60 Hz, nothing from 4 kHz up but the floor; over the draws both the
        # odd-only and the all-harmonics patterns occur, and flat buzz with
        # many strong lines as well as a few soft ones.
        t = np.arange(4 * gen_data.RATE) / gen_data.RATE
        f = np.fft.rfftfreq(t.size, 1 / gen_data.RATE)
        patterns, strong = set(), []
        for i in range(24):
            x = gen_data.wide_hum_noise(t, np.random.default_rng([7, i]))
            p = np.abs(np.fft.rfft(x * np.hanning(x.size))) ** 2
            k0 = np.argmax(p[f < 70])
            f0 = f[k0]
            self.assertTrue(49.4 <= f0 <= 50.6 or 59.3 <= f0 <= 60.7, f0)
            on = np.zeros_like(p, dtype=bool)
            lines = []
            for k in range(1, 81):
                band = np.abs(f - k * f0) <= 2.0 + 0.002 * k * f0
                on |= band
                lines.append(p[band].sum())
            self.assertGreater(p[on].sum() / p.sum(), 0.99)
            self.assertLess(p[f >= 4000].sum() / p.sum(), 1e-3)   # the white floor, 40 dB down
            lines = np.array(lines) / max(lines)
            patterns.add(bool(lines[1::2].max() > 1e-3))     # any even harmonic
            strong.append(int((lines > 10 ** (-6 / 10)).sum()))
        self.assertEqual(patterns, {True, False})
        self.assertLessEqual(min(strong), 2)
        self.assertGreaterEqual(max(strong), 6)


class Tilt(unittest.TestCase):
    def test_slope_per_octave_about_1_khz(self):
        # White noise under a tilt: the band power ratio at 2, 4 and 8 kHz
        # (one, two, three octaves up), at 250 Hz, and below 125 Hz (flat there).
        u = np.random.default_rng(3).standard_normal(64000)
        f = np.fft.rfftfreq(u.size, 1 / gen_data.RATE)
        p = np.abs(np.fft.rfft(u)) ** 2
        for slope in (-4.0, 2.5):
            q = np.abs(np.fft.rfft(gen_data.tilted(u, slope))) ** 2
            for centre, octaves in ((1000, 0), (2000, 1), (4000, 2), (7900, np.log2(7.9)), (250, -2), (110, -3), (60, -3)):
                band = np.abs(f - centre) <= 5
                with self.subTest(slope=slope, centre=centre):
                    self.assertAlmostEqual(10 * np.log10(q[band].sum() / p[band].sum()), slope * octaves, delta=0.05)


class Rooms(unittest.TestCase):
    def test_direct_to_reverberant_ratio_and_decay(self):
        # From each response alone: the direct path's energy over the rest,
        # and RT60 from the backward-integrated decay between -5 and -25 dB.
        for wet, drr_range, rt_range in ((False, (8.0, 26.1), (0.1, 0.6)), (True, (-3.6, 10.5), (0.3, 1.2))):
            drrs, rts = [], []
            for i in range(40):
                h = gen_data.room_response(np.random.default_rng([5, i]), wet=wet)
                drrs.append(10 * np.log10(h[0] ** 2 / np.sum(h[1:] ** 2)))
                edc = np.cumsum(h[1:][::-1] ** 2)[::-1]
                edc = 10 * np.log10(edc / edc[0])
                t5, t25 = np.argmax(edc < -5), np.argmax(edc < -25)
                rts.append(3 * (t25 - t5) / gen_data.RATE)
            with self.subTest(wet=wet):
                self.assertGreaterEqual(min(drrs), drr_range[0])
                self.assertLessEqual(max(drrs), drr_range[1])
                self.assertGreater(max(drrs) - min(drrs), 0.6 * (drr_range[1] - drr_range[0]))
                self.assertGreater(min(rts), 0.8 * rt_range[0])
                self.assertLess(max(rts), 1.2 * rt_range[1])


if __name__ == "__main__":
    unittest.main()
