/*
 * Measures how closely a received signal follows the sent one, over the whole band and in three
 * separate bands, and produces signals to measure: a decoded G.722 file, or a microphone signal
 * passed through Opus with no network or engine in between. MeasureBands takes one lag from Align
 * on the unfiltered signals, then band-passes both and correlates each band at that lag.
 */
#include "SpeechQuality.h"

#include <opus.h>
#include <spandsp.h>
// spandsp redefines lrint and lrintf as truncations for C++.
#undef lrint
#undef lrintf

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include "CallRunner.h"

namespace qixcall {

namespace {

constexpr double kPi = 3.14159265358979323846;

// One RBJ biquad, direct form I, run over the whole signal in place.
struct Biquad {
    double b0, b1, b2, a1, a2;
    // The filter state starts at zero on each call, so sections are cascaded by running them one
    // after another over the same buffer.
    void Run(std::vector<double>& x) const {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (double& v : x) {
            const double y = b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = v;
            y2 = y1;
            y1 = y;
            v = y;
        }
    }
};

// Coefficients are divided by a0 here, which is why Run has no a0 term. At 0 Hz the low pass has
// gain 1: b0 + b1 + b2 and 1 + a1 + a2 both come to 2(1 - cw) / a0. fc has to lie between 0 and fs
// / 2.
Biquad Section(bool highPass, double fc, double q, double fs) {
    const double w = 2 * kPi * fc / fs, cw = std::cos(w), alpha = std::sin(w) / (2 * q);
    const double a0 = 1 + alpha;
    Biquad s{};
    if (highPass) {
        s.b0 = (1 + cw) / 2 / a0;
        s.b1 = -(1 + cw) / a0;
    } else {
        s.b0 = (1 - cw) / 2 / a0;
        s.b1 = (1 - cw) / a0;
    }
    s.b2 = s.b0;
    s.a1 = -2 * cw / a0;
    s.a2 = (1 - alpha) / a0;
    return s;
}

}  // namespace

bool LoadG722File(const std::string& path, std::vector<float>& pcm16k, std::string* error, size_t maxSamples) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error != nullptr) *error = path + ": cannot open";
        return false;
    }
    std::vector<uint8_t> bytes;
    if (maxSamples == SIZE_MAX) {
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else {
        // The extra byte covers an odd limit: for 5 samples, 5 / 2 + 1 = 3 bytes are read, which
        // decode to 6 samples, and the resize after decoding cuts them to 5.
        bytes.resize(maxSamples / 2 + 1);  // two samples a byte
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // A file shorter than the limit fills only part of the buffer; the rest would otherwise be
        // decoded as if it were audio.
        bytes.resize(static_cast<size_t>(in.gcount()));
    }
    if (bytes.empty()) {
        if (error != nullptr) *error = path + ": no samples";
        return false;
    }
    g722_decode_state_t* dec = g722_decode_init(nullptr, 64000, 0);
    if (dec == nullptr) {
        if (error != nullptr) *error = "the G.722 decoder could not be made";
        return false;
    }
    std::vector<int16_t> pcm(bytes.size() * 2);  // two samples per byte at 64 kbit/s
    const int n = g722_decode(dec, pcm.data(), bytes.data(), static_cast<int>(bytes.size()));
    g722_decode_free(dec);
    pcm16k.resize(n > 0 ? std::min(static_cast<size_t>(n), maxSamples) : 0);
    for (size_t i = 0; i < pcm16k.size(); ++i) pcm16k[i] = pcm[i] / 32768.0f;
    return true;
}

std::vector<float> BandPass(const std::vector<float>& x, uint32_t rateHz, double loHz, double hiHz) {
    // 4th order Butterworth = two sections with these Q.
    constexpr double kQ[2] = {0.54119610, 1.30656296};
    std::vector<double> y(x.begin(), x.end());
    // Run once forward and once on the reversed signal, so the phase shifts cancel and a lag found
    // on the unfiltered signals still holds for the filtered ones. The attenuation doubles in dB:
    // 3 dB at a corner frequency becomes 6 dB.
    auto pass = [&]() {
        for (double q : kQ) Section(true, loHz, q, rateHz).Run(y);
        // With the upper edge at or above half the sample rate there is nothing to cut, and the
        // section's formula no longer holds there. At 8000 Hz, a 3000 to 7000 Hz band is just a
        // high pass at 3000 Hz.
        if (hiHz < rateHz / 2.0)
            for (double q : kQ) Section(false, hiHz, q, rateHz).Run(y);
    };
    pass();
    std::reverse(y.begin(), y.end());
    pass();
    std::reverse(y.begin(), y.end());
    return std::vector<float>(y.begin(), y.end());
}

// Pairs received[i] with sent[i - lag]: at lag 480, received[480] meets sent[0]. With skip 100 the
// first 380 steps have no partner and are passed over; the loop ends once sent runs out. No mean
// is subtracted, and the energies cover the paired samples only, so a plain gain between the
// signals leaves the result unchanged.
double CorrelationAt(const std::vector<float>& sent, const std::vector<float>& received, long lag, size_t skip) {
    double sr = 0, ss = 0, rr = 0;
    for (size_t i = skip; i < received.size(); ++i) {
        const long j = static_cast<long>(i) - lag;
        if (j < 0) continue;
        if (static_cast<size_t>(j) >= sent.size()) break;
        const double s = sent[static_cast<size_t>(j)], r = received[i];
        sr += s * r;
        ss += s * s;
        rr += r * r;
    }
    return (ss > 0 && rr > 0) ? sr / std::sqrt(ss * rr) : 0.0;
}

BandCorrelation MeasureBands(const std::vector<float>& sent, const std::vector<float>& received, uint32_t rateHz,
                             long maxLag, size_t skip) {
    BandCorrelation c;
    const Alignment al = Align(sent, received, maxLag, skip);
    c.lag = al.lag;
    c.overall = al.correlation;
    auto band = [&](double lo, double hi) {
        // No new search per band: a narrow band is nearly periodic and could match best at a wrong
        // lag. skip counts samples of received, as it does in Align.
        return CorrelationAt(BandPass(sent, rateHz, lo, hi), BandPass(received, rateHz, lo, hi), c.lag, skip);
    };
    c.low = band(50, 300);
    c.mid = band(1000, 3000);
    c.high = band(3000, 7000);
    return c;
}

// Returns as many samples as mic holds, or an empty vector when either codec object cannot be
// made. Opus accepts only 8000, 12000, 16000, 24000 and 48000 Hz, so a rate of 44100 gives the
// empty result.
std::vector<float> OpusAlone(const std::vector<float>& mic, uint32_t rateHz) {
    int err = 0;
    OpusEncoder* enc = opus_encoder_create(static_cast<opus_int32>(rateHz), 1, OPUS_APPLICATION_VOIP, &err);
    if (enc == nullptr || err != OPUS_OK) return {};
    OpusDecoder* dec = opus_decoder_create(static_cast<opus_int32>(rateHz), 1, &err);
    if (dec == nullptr || err != OPUS_OK) {
        opus_encoder_destroy(enc);
        return {};
    }
    opus_encoder_ctl(enc, OPUS_SET_BITRATE(60000));
    opus_encoder_ctl(enc, OPUS_SET_VBR(1));
    opus_encoder_ctl(enc, OPUS_SET_COMPLEXITY(5));
    opus_encoder_ctl(enc, OPUS_SET_INBAND_FEC(1));
    // The encoder adds in-band FEC only when it expects loss, so the FEC switch needs this
    // non-zero figure to have an effect.
    opus_encoder_ctl(enc, OPUS_SET_PACKET_LOSS_PERC(10));
    opus_encoder_ctl(enc, OPUS_SET_MAX_BANDWIDTH(rateHz >= 48000 ? OPUS_BANDWIDTH_SUPERWIDEBAND
                                                                  : OPUS_BANDWIDTH_WIDEBAND));
    opus_encoder_ctl(enc, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
    // Past the end by the encoder's look-ahead, so the last samples come out too.
    opus_int32 lookahead = 0;
    opus_encoder_ctl(enc, OPUS_GET_LOOKAHEAD(&lookahead));
    // 20 ms of samples, a frame length Opus accepts: 960 at 48000 Hz. At 60 kbit/s that averages
    // about 150 bytes a packet, well inside the 1500-byte buffer.
    const size_t frame = rateHz / 50;
    std::vector<float> out;
    out.reserve(mic.size() + frame + static_cast<size_t>(lookahead));
    std::vector<int16_t> pcm(frame);
    std::vector<int16_t> decoded(frame);
    uint8_t packet[1500];
    for (size_t at = 0; at < mic.size() + static_cast<size_t>(lookahead); at += frame) {
        for (size_t i = 0; i < frame; ++i) {
            const float v = at + i < mic.size() ? mic[at + i] : 0.0f;
            // Clamped before scaling, so that a sample beyond full scale saturates at 32767 or
            // -32767 instead of wrapping in the 16-bit cast.
            pcm[i] = static_cast<int16_t>(std::lrint((v > 1.0f ? 1.0f : v < -1.0f ? -1.0f : v) * 32767.0f));
        }
        const int len = opus_encode(enc, pcm.data(), static_cast<int>(frame), packet, sizeof packet);
        const int got = len > 0 ? opus_decode(dec, packet, len, decoded.data(), static_cast<int>(frame), 0) : 0;
        for (int i = 0; i < got; ++i) out.push_back(decoded[static_cast<size_t>(i)] / 32768.0f);
    }
    opus_encoder_destroy(enc);
    opus_decoder_destroy(dec);
    out.resize(mic.size(), 0.0f);
    return out;
}

}  // namespace qixcall
