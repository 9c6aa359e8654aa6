// End-to-end check that the embedded watermark is there: a test-only
// correlator regenerates the sync chips from the organisation id alone and
// finds them in the encoder's output at the expected lag, on speech-like
// audio and after an Opus round trip at 32 kb/s.
//
// espeak-ng is not installed on the build machines, so the speech is a
// synthetic speech-like signal: a glottal pulse train with a moving pitch
// through three moving formant resonators, in syllables with pauses and
// fricative noise bursts.
#include <gtest/gtest.h>
#include <opus.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "support/WatermarkCorrelator.h"
#include "watermark/Watermark.h"

namespace {

const char* kOrgText = "6a1c3e52-90b7-4f21-8d5e-33c0ab7f9e14";

// Two-pole resonator with its poles at radius r and angle 2*pi*f/fs. A positive bandwidth keeps r
// below 1, so the output dies away: 80 Hz at 48 kHz gives r = exp(-0.00524), about 0.9948. Set
// leaves y1 and y2 alone, so a formant can move without restarting the filter.
struct Resonator {
    double b0 = 0, a1 = 0, a2 = 0, y1 = 0, y2 = 0;
    void Set(double f, double bw, double fs) {
        const double r = std::exp(-M_PI * bw / fs);
        a1 = 2 * r * std::cos(2 * M_PI * f / fs);
        a2 = -r * r;
        b0 = 1 - r;
    }
    double Step(double x) {
        const double y = b0 * x + a1 * y1 + a2 * y2;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// Each syllable start draws a kind and three formants; the samples in between run a source through
// the filters. The fixed seed repeats the draws from run to run, so measured peaks stay
// comparable.
std::vector<float> SpeechLike(double seconds, double fs) {
    std::mt19937 g(2024);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::normal_distribution<double> noise(0.0, 1.0);
    const size_t n = static_cast<size_t>(seconds * fs);
    std::vector<float> out(n);
    Resonator f1, f2, f3;
    const size_t syl = static_cast<size_t>(0.22 * fs);
    double phase = 0, glottal = 0;
    double formants[3] = {600, 1500, 2500};
    bool voiced = true, pause = false, fricative = false;
    for (size_t i = 0; i < n; ++i) {
        if (i % syl == 0) {
            // About 15 % pauses, then a quarter of the other 85 % fricatives (about 21 %), the
            // rest voiced. A pause skips the second draw, so changing either limit also shifts the
            // random numbers that follow.
            pause = u(g) < 0.15;
            fricative = !pause && u(g) < 0.25;
            voiced = !pause && !fricative;
            formants[0] = 350 + 500 * u(g);
            formants[1] = 900 + 1300 * u(g);
            formants[2] = 2300 + 700 * u(g);
            f1.Set(formants[0], 80, fs);
            f2.Set(formants[1], 120, fs);
            f3.Set(formants[2], 180, fs);
        }
        const double t = static_cast<double>(i % syl) / syl;
        // The envelope is zero at t = 0, peaks at t = 0.5 and is almost zero again at the end, so
        // a new kind or formant set at a syllable border makes no click.
        const double env = pause ? 0.0 : std::pow(std::sin(M_PI * t), 0.7);
        const double f0 = 120 + 40 * std::sin(2 * M_PI * 0.7 * i / fs) + 15 * t;
        phase += f0 / fs;
        double src = 0;
        if (voiced) {
            if (phase >= 1.0) {
                phase -= 1.0;
                glottal = 1.0;
            }
            glottal *= 0.93;  // decaying pulse: a low-pass glottal shape
            src = glottal + 0.02 * noise(g);
            const double v = f1.Step(src) * 1.0 + f2.Step(src) * 0.5 + f3.Step(src) * 0.25;
            out[i] = static_cast<float>(env * v);
        } else if (fricative) {
            const double w = noise(g);
            out[i] = static_cast<float>(env * 0.05 * (w - f3.Step(w)));
        }
    }
    // Scales the whole signal to an RMS of 0.1. It must hold some sound, since e ends up in the
    // divisor.
    double e = 0;
    for (float v : out) e += v * v;
    const double gain = std::pow(10.0, -20.0 / 20.0) / std::sqrt(e / n);  // -20 dBFS
    for (auto& v : out) v = static_cast<float>(v * gain);
    return out;
}

std::vector<float> Watermark(const std::vector<float>& in) {
    uint8_t org[20], id[8];
    uint32_t n = 20, m = 8;
    EXPECT_EQ(Watermark_Parse(kOrgText, 0, org, &n), 0);
    EXPECT_EQ(Watermark_Parse("1f2e3d4c", 1, id, &m), 0);
    void* h = Watermark_Encode_Initialize(48000, 0, 1, org, 20);
    EXPECT_EQ(Watermark_Encode_Set_Mark(h, id, 8, 0x5EED), 0);
    std::vector<float> out(in.size());
    // Blocks are 480 samples, 10 ms. A shorter tail would stay zero in the output; 6 s is exactly
    // 600 blocks, so nothing is left over.
    for (size_t f = 0; f + 480 <= in.size(); f += 480) Watermark_Encode_Process_Block_FP(h, &in[f], &out[f], 0);
    Watermark_Encode_Destroy(h);
    return out;
}

std::vector<float> OpusRoundTrip(const std::vector<float>& in, int* lookahead) {
    int err = 0;
    OpusEncoder* enc = opus_encoder_create(48000, 1, OPUS_APPLICATION_AUDIO, &err);
    EXPECT_EQ(err, OPUS_OK);
    OpusDecoder* dec = opus_decoder_create(48000, 1, &err);
    EXPECT_EQ(err, OPUS_OK);
    opus_encoder_ctl(enc, OPUS_SET_BITRATE(32000));
    opus_encoder_ctl(enc, OPUS_GET_LOOKAHEAD(lookahead));
    std::vector<float> out;
    unsigned char packet[4000];
    std::vector<float> frame(960);
    // One encoder and one decoder carry their state across the 20 ms frames. The output is not
    // shifted back by the codec delay, so the caller has to add the lookahead to the lag it
    // expects.
    for (size_t f = 0; f + 960 <= in.size(); f += 960) {
        const int bytes = opus_encode_float(enc, &in[f], 960, packet, sizeof(packet));
        EXPECT_GT(bytes, 0);
        const int got = opus_decode_float(dec, packet, bytes, frame.data(), 960, 0);
        EXPECT_EQ(got, 960);
        out.insert(out.end(), frame.begin(), frame.end());
    }
    opus_encoder_destroy(enc);
    opus_decoder_destroy(dec);
    return out;
}

qix_test::WatermarkPeak Correlate(const std::vector<float>& x, int chips, int maxLag) {
    return qix_test::CorrelateSyncChips(x, kOrgText, 0, chips, maxLag);
}

constexpr int kEncoderLag = qix_test::kWatermarkChipLag;

TEST(WmDetection, SyncChipsFoundInSpeechAndAfterOpus) {
    const std::vector<float> speech = SpeechLike(6.0, 48000.0);
    const std::vector<float> marked = Watermark(speech);
    // Five seconds of chips at 16000 a second. With three samples to a chip they cover 240000 of
    // the 288000 samples, so even a lag of 1500 stays inside the signal.
    const int chips = 16000 * 5;

    const qix_test::WatermarkPeak clean = Correlate(marked, chips, 1500);
    std::printf("watermark sync correlation, clean: lag %d, peak %.1f dB over the floor\n", clean.lag,
                clean.overFloorDb);
    EXPECT_NEAR(clean.lag, kEncoderLag, 1);
    EXPECT_GT(clean.value, 0.0);
    EXPECT_GT(clean.overFloorDb, 12.0);

    // The unmarked speech shows no peak there.
    const qix_test::WatermarkPeak none = Correlate(speech, chips, 1500);
    // Even unmarked speech has some largest correlation value, so its peak is held to 6 dB below
    // the marked one and not to a fixed level.
    EXPECT_LT(none.overFloorDb, clean.overFloorDb - 6.0);

    int lookahead = 0;
    const std::vector<float> coded = OpusRoundTrip(marked, &lookahead);
    const qix_test::WatermarkPeak opus = Correlate(coded, chips, 1500);
    std::printf("watermark sync correlation, Opus 32 kb/s: lag %d (codec lookahead %d), peak %.1f dB over the floor\n",
                opus.lag, lookahead, opus.overFloorDb);
    RecordProperty("clean_peak_over_floor_db", std::to_string(clean.overFloorDb));
    RecordProperty("opus_peak_over_floor_db", std::to_string(opus.overFloorDb));
    // The codec delay adds to the encoder's own lag; OpusRoundTrip must have filled in lookahead
    // before this.
    EXPECT_NEAR(opus.lag, kEncoderLag + lookahead, 1);
    EXPECT_GT(opus.overFloorDb, 8.0);
}

}  // namespace
