#include "CallInput.h"

#include <algorithm>
#include <cmath>

#include "SpeechQuality.h"
#include "coreaudio/SimWavFile.h"
#include "dsp/resample/qixResampleWhole.h"

namespace qixcall {

namespace {
constexpr double kPi = 3.14159265358979323846;
}

bool LoadWavForDevice(const std::string& path, uint32_t rateHz, std::vector<float>& mono, std::string* error) {
    qixsim::WavData wav;
    std::string why;
    if (!qixsim::ReadWavFile(path, wav, &why)) {
        if (error != nullptr) *error = path + ": " + why;
        return false;
    }
    const size_t frames = wav.channels > 0 ? wav.samples.size() / wav.channels : 0;
    if (frames == 0) {
        if (error != nullptr) *error = path + ": no samples";
        return false;
    }
    std::vector<float> mix(frames);
    for (size_t f = 0; f < frames; ++f) {
        double sum = 0;
        for (uint16_t c = 0; c < wav.channels; ++c) sum += wav.samples[f * wav.channels + c];
        mix[f] = static_cast<float>(sum / wav.channels);
    }
    mono = qix::ResampleWhole(mix, wav.sampleRate, rateHz);
    return true;
}

bool LoadInputForDevice(const std::string& path, uint32_t rateHz, std::vector<float>& mono, std::string* error) {
    const std::string ext = ".g722";
    if (path.size() < ext.size() || path.compare(path.size() - ext.size(), ext.size(), ext) != 0)
        return LoadWavForDevice(path, rateHz, mono, error);
    std::vector<float> speech;
    if (!LoadG722File(path, speech, error)) return false;
    mono = qix::ResampleWhole(speech, 16000, rateHz);
    return true;
}

const char* TestSignalNames() { return "voice, tone, sweep, silence"; }

std::vector<float> MakeTestSignal(const std::string& name, uint32_t rateHz, double seconds) {
    const size_t n = static_cast<size_t>(std::max(0.0, seconds) * rateHz);
    std::vector<float> out(n, 0.0f);
    const double fs = rateHz;
    if (name == "silence") return out;
    if (name == "tone") {
        const double a = std::pow(10.0, -12.0 / 20.0);
        for (size_t i = 0; i < n; ++i) out[i] = static_cast<float>(a * std::sin(2 * kPi * 1000.0 * i / fs));
        return out;
    }
    if (name == "sweep") {
        const double len = 2.0, f0 = 100.0, f1 = std::min(8000.0, fs * 0.45);
        const double k = std::log(f1 / f0);
        for (size_t i = 0; i < n; ++i) {
            const double t = std::fmod(i / fs, len);
            const double phase = 2 * kPi * f0 * len / k * (std::exp(t / len * k) - 1.0);
            out[i] = static_cast<float>(0.4 * std::sin(phase));
        }
        return out;
    }
    if (name == "voice") {
        // Pitch glides between 100 and 180 Hz; syllables of 250 ms with 50 ms
        // pauses every fourth one; formant-like weights at 500 and 1500 Hz.
        double phase = 0;
        const int harmonics = 30;
        for (size_t i = 0; i < n; ++i) {
            const double t = i / fs;
            const double f0 = 140.0 + 40.0 * std::sin(2 * kPi * 0.7 * t) * std::cos(2 * kPi * 0.23 * t);
            phase += 2 * kPi * f0 / fs;
            if (phase > 2 * kPi * 1000) phase -= 2 * kPi * 1000;
            const double syl = std::fmod(t, 0.25) / 0.25;
            double env = std::sin(kPi * syl);
            if (static_cast<long>(t / 0.25) % 4 == 3) env *= 0.15;
            double s = 0;
            for (int h = 1; h <= harmonics; ++h) {
                const double f = h * f0;
                if (f > fs * 0.45) break;
                const double w = 1.0 / (1.0 + std::pow((f - 500.0) / 250.0, 2)) +
                                 0.5 / (1.0 + std::pow((f - 1500.0) / 400.0, 2)) + 0.02;
                s += w * std::sin(h * phase);
            }
            out[i] = static_cast<float>(0.12 * env * s);
        }
        float peak = 0;
        for (float v : out) peak = std::max(peak, std::fabs(v));
        if (peak > 0.5f) {
            for (float& v : out) v *= 0.5f / peak;
        }
        return out;
    }
    return {};
}

}  // namespace qixcall
