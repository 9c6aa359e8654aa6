#include "CallInput.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "SpeechQuality.h"
#include "coreaudio/SimWavFile.h"
#include "dsp/resample/qixResampleWhole.h"

namespace qixcall {

namespace {
constexpr double kPi = 3.14159265358979323846;

uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Frames of a file at fileRate that cover `seconds` at the device rate, with
// 20 ms more for the converter's filter at the cut; 0 seconds: all.
size_t FramesFor(double seconds, uint32_t fileRate) {
    if (!(seconds > 0)) return SIZE_MAX;
    return static_cast<size_t>(std::ceil(seconds * fileRate)) + fileRate / 50 + 1;
}

// The head of a WAV file as ParseWav reads it: the RIFF header, the fmt
// chunk and at most the data that `seconds` need (the other chunks and the
// rest of the data are skipped, not read). False with a reason.
bool ReadWavHead(const std::string& path, double seconds, std::vector<uint8_t>& out, std::string& why) {
    // Larger fmt chunks than this are not WAV files the tool reads.
    constexpr uint32_t kMaxFmtBytes = 4096;
    out.clear();
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        why = "cannot open file";
        return false;
    }
    struct Closer {
        FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{f};
    uint8_t riff[12];
    if (std::fread(riff, 1, sizeof riff, f) != sizeof riff) {
        why = "not a RIFF/WAVE file";
        return false;
    }
    out.assign(riff, riff + sizeof riff);
    uint32_t rate = 0;
    uint16_t blockAlign = 0;
    for (uint8_t ck[8]; std::fread(ck, 1, sizeof ck, f) == sizeof ck;) {
        const uint32_t size = Le32(ck + 4);
        const bool fmt = std::memcmp(ck, "fmt ", 4) == 0, data = std::memcmp(ck, "data", 4) == 0;
        if (fmt || data) {
            size_t take = size;
            if (fmt && size > kMaxFmtBytes) {
                why = "fmt chunk too large";
                return false;
            }
            if (data && rate > 0 && blockAlign > 0) {
                const size_t frames = FramesFor(seconds, rate);
                if (frames < SIZE_MAX / blockAlign) take = std::min(take, frames * blockAlign);
            }
            const size_t at = out.size();
            out.insert(out.end(), ck, ck + sizeof ck);
            out.resize(at + sizeof ck + take);
            const size_t got = std::fread(out.data() + at + sizeof ck, 1, take, f);
            out.resize(at + sizeof ck + got);  // a short file reads as truncated
            if (data) return true;
            if (got >= 16) {
                rate = Le32(out.data() + at + 12);
                blockAlign = Le16(out.data() + at + 20);
            }
            if (got < take) return true;  // ParseWav names what is missing
            if (size & 1) std::fseek(f, 1, SEEK_CUR);
        } else if (std::fseek(f, static_cast<long>(size) + (size & 1), SEEK_CUR) != 0) {
            break;
        }
    }
    return true;  // without a data chunk: ParseWav says so
}

}  // namespace

bool LoadWavForDevice(const std::string& path, uint32_t rateHz, std::vector<float>& mono, std::string* error,
                      double seconds) {
    std::string why;
    try {
        qixsim::WavData wav;
        if (seconds > 0) {
            std::vector<uint8_t> head;
            if (!ReadWavHead(path, seconds, head, why) || !qixsim::ParseWav(head.data(), head.size(), wav, &why)) {
                if (error != nullptr) *error = path + ": " + why;
                return false;
            }
        } else if (!qixsim::ReadWavFile(path, wav, &why)) {
            if (error != nullptr) *error = path + ": " + why;
            return false;
        }
        const size_t frames = wav.channels > 0 ? wav.samples.size() / wav.channels : 0;
        if (frames == 0) {
            if (error != nullptr) *error = path + ": no samples";
            return false;
        }
        // Mixed in place: frame f's mean lands at index f, behind what is read.
        for (size_t f = 0; f < frames; ++f) {
            double sum = 0;
            for (uint16_t c = 0; c < wav.channels; ++c) sum += wav.samples[f * wav.channels + c];
            wav.samples[f] = static_cast<float>(sum / wav.channels);
        }
        wav.samples.resize(frames);
        wav.samples.shrink_to_fit();
        mono = qix::ResampleWhole(wav.samples, wav.sampleRate, rateHz);
        if (seconds > 0) mono.resize(std::min(mono.size(), static_cast<size_t>(std::ceil(seconds * rateHz))));
    } catch (const std::bad_alloc&) {
        if (error != nullptr) *error = path + ": out of memory";
        return false;
    }
    return true;
}

bool LoadInputForDevice(const std::string& path, uint32_t rateHz, std::vector<float>& mono, std::string* error,
                        double seconds) {
    const std::string ext = ".g722";
    if (path.size() < ext.size() || path.compare(path.size() - ext.size(), ext.size(), ext) != 0)
        return LoadWavForDevice(path, rateHz, mono, error, seconds);
    try {
        std::vector<float> speech;
        if (!LoadG722File(path, speech, error, FramesFor(seconds, 16000))) return false;
        mono = qix::ResampleWhole(speech, 16000, rateHz);
        if (seconds > 0) mono.resize(std::min(mono.size(), static_cast<size_t>(std::ceil(seconds * rateHz))));
    } catch (const std::bad_alloc&) {
        if (error != nullptr) *error = path + ": out of memory";
        return false;
    }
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
