// aec_eval: echo cancellers on a synthetic room, deterministic seeds.
//
// Far end: speech of one espeak-ng voice, near end: speech of a second voice
// (both generated at run time into a temporary WAV file and resampled with the
// engine's resampler), each scaled to an active speech level of -20 dBFS.
// Without espeak-ng, or with --synthetic, both are speech-like synthetic
// signals (a pulse train with vibrato and some noise through three formants,
// gated by a syllable-rate envelope); the output says which ran.
//
// Room: bulk delay, exponentially decaying random tail with the given RT60,
// echo return loss 6 dB. The near end speaks only inside the marked
// double-talk segments. Microphone noise at -65 dBFS.
//
// Per canceller and room: ERLE of the linear and of the final output over
// far-only windows after 3 s (double talk and the 0.5 s after it left out),
// the error of the canceller's reported delay against the bulk delay, the
// near-end attenuation in double talk (near-end energy over output energy
// there) and CPU per 10 ms frame. Cancellers: the alpha canceller, the
// in-house canceller of generation 2 (48 kHz only) with each of its joint
// NLP versions 1, 2 and 3 side by side (a version the speech SDK cannot
// build is marked as run on version 1; the SDK's networks run their trained
// tables), and, when pkg-config found them, speexdsp's canceller and
// webrtc-audio-processing 0.3.
//
//   aec_eval                       all rooms, speech from espeak-ng
//   aec_eval --synthetic           all rooms, synthetic voices
//   aec_eval --short --check-erle 25   synthetic voices, 48 kHz, 40 ms, RT60
//                                  150 ms only; exit 1 when the alpha
//                                  canceller's output ERLE is below 25 dB
#include "dsp/echo/alpha/AlphaAec.h"
#include "dsp/echo/inhouse/EchoCancellerOpt.h"
#include "dsp/resample/qixResampleWhole.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#if AEC_EVAL_SPEEX
#include <speex/speex_echo.h>
#endif
#if AEC_EVAL_WEBRTC
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>
#endif

namespace {

constexpr double kFullScale = 32768.0;

std::vector<float> Noise(size_t n, double rms, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> g(0.0, rms);
    std::vector<float> x(n);
    for (auto& v : x) v = static_cast<float>(g(rng));
    return x;
}

// Voiced speech-like signal: a glottal pulse train (pitch with a slow
// vibrato) plus 10 % aspiration noise through three formant resonators,
// gated by a syllable-rate envelope with pauses.
std::vector<float> SpeechLike(size_t n, int fs, double rms, unsigned seed, double pitchHz, const double* formants,
                              double rateHz) {
    std::vector<float> w = Noise(n, 0.1, seed);
    std::vector<double> x(n);
    double phase = 0;
    for (size_t i = 0; i < n; ++i) {
        const double f0 = pitchHz * (1.0 + 0.08 * std::sin(2 * M_PI * 0.7 * i / fs + seed));
        phase += f0 / fs;
        double pulse = 0;
        if (phase >= 1.0) {
            phase -= 1.0;
            pulse = 1.0;
        }
        x[i] = pulse + w[i];
    }
    for (int f = 0; f < 3; ++f) {
        const double r = 0.97, th = 2 * M_PI * formants[f] / fs;
        const double a1 = 2 * r * std::cos(th), a2 = -r * r;
        double y1 = 0, y2 = 0;
        for (size_t i = 0; i < n; ++i) {
            const double v = x[i] + a1 * y1 + a2 * y2;
            y2 = y1;
            y1 = v;
            x[i] = v - y2;  // zero at DC and Nyquist keeps the cascade balanced
        }
    }
    double acc = 0;
    for (size_t i = 0; i < n; ++i) {
        const double env = std::max(0.0, std::sin(2 * M_PI * rateHz * i / fs + seed) - 0.5) * 2.0;
        x[i] *= env;
        acc += x[i] * x[i];
    }
    const double s = rms / std::sqrt(acc / n + 1e-30);
    std::vector<float> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<float>(x[i] * s);
    return out;
}

std::vector<float> Room(int fs, double delayMs, double rt60Ms, double erlDb, unsigned seed, size_t* first) {
    const size_t d = static_cast<size_t>(fs * delayMs / 1000.0);
    const size_t len = static_cast<size_t>(fs * rt60Ms / 1000.0);
    std::mt19937 rng(seed);
    std::normal_distribution<double> g(0.0, 1.0);
    std::vector<float> h(len);
    double e = 0;
    for (size_t i = 0; i < len; ++i) {
        const double v = g(rng) * std::pow(10.0, -3.0 * i / len);
        h[i] = static_cast<float>(v);
        e += v * v;
    }
    const float s = static_cast<float>(std::sqrt(std::pow(10.0, -erlDb / 10.0) / e));
    for (auto& v : h) v *= s;
    *first = d;
    return h;
}

std::vector<float> Convolve(const std::vector<float>& x, const std::vector<float>& h, size_t delay) {
    std::vector<float> y(x.size(), 0.f);
    for (size_t i = delay; i < x.size(); ++i) {
        const size_t top = std::min(h.size(), i - delay + 1);
        const float* xp = &x[i - delay];
        float acc = 0.f;
        for (size_t k = 0; k < top; ++k) acc += h[k] * xp[-static_cast<long>(k)];
        y[i] = acc;
    }
    return y;
}

// ---- espeak-ng speech ----------------------------------------------------

// 16-bit PCM mono from a RIFF/WAVE image; false for anything else.
bool ParseWav(const std::vector<char>& b, int* rate, std::vector<float>* x) {
    auto u32 = [&](size_t at) {
        return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
               static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
               static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
               static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
    };
    auto u16 = [&](size_t at) {
        return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
    };
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0) {
        return false;
    }
    bool fmt = false;
    for (size_t at = 12; at + 8 <= b.size();) {
        const uint32_t len = u32(at + 4);
        const size_t body = at + 8;
        // espeak-ng writing to a file patches the sizes at the end; a data
        // chunk whose size is unset runs to the end of the file.
        const size_t avail = b.size() - body;
        const size_t n = len > avail ? avail : len;
        if (std::memcmp(&b[at], "fmt ", 4) == 0) {
            if (n < 16 || u16(body) != 1 || u16(body + 2) != 1 || u16(body + 14) != 16) return false;
            *rate = static_cast<int>(u32(body + 4));
            fmt = *rate > 0;
        } else if (std::memcmp(&b[at], "data", 4) == 0) {
            if (!fmt) return false;
            x->resize(n / 2);
            for (size_t i = 0; i < x->size(); ++i) (*x)[i] = static_cast<int16_t>(u16(body + 2 * i));
            return true;
        }
        if (n < len) break;
        at = body + n + (n & 1);
    }
    return false;
}

// Runs espeak-ng into a temporary WAV file; false when it is missing or fails.
bool Espeak(const char* voice, const char* text, int* rate, std::vector<float>* x) {
    char path[] = "/tmp/aec_eval_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return false;
    close(fd);
    std::string v = voice, s = "150", w = path, t = text;
    char* args[] = {const_cast<char*>("espeak-ng"), const_cast<char*>("-v"), &v[0], const_cast<char*>("-s"), &s[0],
                    const_cast<char*>("-w"), &w[0], &t[0], nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "espeak-ng", &fa, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&fa);
    bool ok = false;
    if (rc == 0) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            std::ifstream f(path, std::ios::binary);
            const std::vector<char> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            ok = ParseWav(b, rate, x) && x->size() > 1000;
        }
    }
    std::remove(path);
    return ok;
}

// Active speech level: the RMS over the 10 ms frames within 40 dB of the
// loudest one.
double ActiveRms(const std::vector<float>& x, int fs) {
    const size_t L = static_cast<size_t>(fs / 100);
    std::vector<double> e;
    for (size_t i = 0; i + L <= x.size(); i += L) {
        double a = 0;
        for (size_t k = 0; k < L; ++k) a += double(x[i + k]) * x[i + k];
        e.push_back(a / L);
    }
    if (e.empty()) return 0;
    const double top = *std::max_element(e.begin(), e.end());
    double acc = 0;
    size_t n = 0;
    for (double v : e) {
        if (v > top * 1e-4) {
            acc += v;
            ++n;
        }
    }
    return n ? std::sqrt(acc / n) : 0;
}

// n samples at fs of the voice reading text (repeated as needed), active
// level rms; empty when espeak-ng did not run.
std::vector<float> Speech(const char* voice, const char* text, size_t n, int fs, double rms) {
    int rate = 0;
    std::vector<float> raw;
    if (!Espeak(voice, text, &rate, &raw)) return {};
    const std::vector<float> one = qix::ResampleWhole(raw, static_cast<uint32_t>(rate), static_cast<uint32_t>(fs));
    const double a = ActiveRms(one, fs);
    if (one.empty() || !(a > 0)) return {};
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i) x[i] = static_cast<float>(one[i % one.size()] * rms / a);
    return x;
}

const char* const kFarVoice = "en-us";
const char* const kNearVoice = "en-gb+f3";
const char* const kFarText =
    "The echo canceller listens to the far end and removes it from the microphone. "
    "Five boxing wizards jump quickly, and a quiet brown fox naps under the old oak tree. "
    "Please call back tomorrow morning at nine thirty, when the meeting room is free.";
const char* const kNearText =
    "Hello, can you hear me now? I think the line is clear. Let us start with the second item on the list.";

struct Scenario {
    int fs;
    double delayMs, rt60Ms;
    double seconds;
};

struct Segment {
    size_t from, to;  // samples
};

struct Signals {
    std::vector<float> far, mic, near;
    std::vector<Segment> dt;  // marked double-talk segments
    bool InDt(size_t i, size_t guard) const {
        for (const Segment& d : dt) {
            if (i >= d.from && i < d.to + guard) return true;
        }
        return false;
    }
};

enum class Voices { kSpeech, kSynthetic };

// Speech from espeak-ng unless synthetic voices are asked for; falls back to
// them (and says so through *used) when espeak-ng does not run.
Signals Make(const Scenario& s, Voices want, Voices* used) {
    const size_t n = static_cast<size_t>(s.fs * s.seconds);
    const double level = 0.1 * kFullScale;  // -20 dBFS
    Signals g;
    *used = Voices::kSynthetic;
    if (want == Voices::kSpeech) {
        g.far = Speech(kFarVoice, kFarText, n, s.fs, level);
        g.near = Speech(kNearVoice, kNearText, n, s.fs, level);
        if (!g.far.empty() && !g.near.empty()) *used = Voices::kSpeech;
    }
    if (*used == Voices::kSynthetic) {
        static const double farFormants[3] = {500, 1500, 2500};
        static const double nearFormants[3] = {700, 1200, 2600};
        g.far = SpeechLike(n, s.fs, level, 101, 120, farFormants, 4.0);
        g.near = SpeechLike(n, s.fs, level, 303, 210, nearFormants, 3.3);
    }
    size_t d = 0;
    const auto h = Room(s.fs, s.delayMs, s.rt60Ms, 6.0, 202, &d);
    g.mic = Convolve(g.far, h, d);
    for (const auto& seg : {std::make_pair(6.0, 7.5), std::make_pair(9.0, 10.0)}) {
        g.dt.push_back({static_cast<size_t>(seg.first * s.fs), static_cast<size_t>(seg.second * s.fs)});
    }
    const auto noise = Noise(n, kFullScale * std::pow(10.0, -65.0 / 20.0), 404);
    for (size_t i = 0; i < n; ++i) {
        if (!g.InDt(i, 0)) g.near[i] = 0.f;
        g.mic[i] += g.near[i] + noise[i];
    }
    return g;
}

struct Result {
    bool ran = false;
    double erleLinear = NAN, erleOut = NAN, delayErrMs = NAN, dtAtten = NAN, usPerFrame = NAN;
};

// ERLE over far-only windows after 3 s, outputs shifted by their latency.
double Erle(const Signals& g, const std::vector<float>& out, size_t lat, int fs) {
    double em = 0, eo = 0;
    const size_t from = static_cast<size_t>(3 * fs), guard = static_cast<size_t>(0.5 * fs);
    for (size_t i = from; i + lat < out.size(); ++i) {
        if (g.InDt(i, guard)) continue;
        em += double(g.mic[i]) * g.mic[i];
        eo += double(out[i + lat]) * out[i + lat];
    }
    return 10 * std::log10(em / (eo + 1e-9));
}

// Near-end energy over output energy inside the double-talk segments.
double DtAtten(const Signals& g, const std::vector<float>& out, size_t lat) {
    double en = 0, eo = 0;
    for (const Segment& d : g.dt) {
        for (size_t i = d.from; i < d.to && i + lat < out.size(); ++i) {
            en += double(g.near[i]) * g.near[i];
            eo += double(out[i + lat]) * out[i + lat];
        }
    }
    return 10 * std::log10(en / (eo + 1e-9));
}

Result RunAlpha(const Scenario& s, const Signals& g) {
    Result r;
    AAEC::IAEC* aec = AAEC::CreateIAECInst(s.fs, 16.f, 10.f, nullptr, static_cast<float>(kFullScale));
    if (!aec) return r;
    auto* f = static_cast<AAEC::AAEC*>(aec);
    const int L = f->Core().FrameLength(), N = f->Core().FftLength();
    const size_t frames = g.mic.size() / L;
    std::vector<float> out(g.mic.size(), 0.f), lin(g.mic.size(), 0.f), mic = g.mic, far = g.far;
    double us = 0;
    for (size_t k = 0; k < frames; ++k) {
        const auto t0 = std::chrono::steady_clock::now();
        aec->process(&mic[k * L], &far[k * L], &out[k * L], L, L, &lin[k * L], 1, nullptr);
        us += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    }
    const size_t lat = static_cast<size_t>(N - L);
    r.ran = true;
    r.erleLinear = Erle(g, lin, lat, s.fs);
    r.erleOut = Erle(g, out, lat, s.fs);
    // The estimator reports the far frame (10 ms hop) that best aligns with
    // the microphone.
    r.delayErrMs = std::fabs(f->Core().Get_AEC_Echo_Delay() * 10.0 - s.delayMs);
    r.dtAtten = DtAtten(g, out, lat);
    r.usPerFrame = us / static_cast<double>(frames);  // a core frame is 10 ms at both rates
    AAEC::DeleteIAECInst(aec);
    return r;
}

// The in-house canceller of generation 2: 48 kHz, samples at full scale 1.0.
Result RunInhouse(const Scenario& s, const Signals& g, EchoCancellerOpt::JointNlpType version,
                  EchoCancellerOpt::JointNlpType* ran) {
    Result r;
    if (s.fs != 48000) return r;
    EchoCancellerOpt::EchoCancellerConfig cfg;
    EchoCancellerOpt::EchoCancellerImpl aec(cfg, 1, 1);
    if (aec.Init() != 0) return r;
    aec.SetJointNlpType(version);
    const int L = 480;
    const float in = static_cast<float>(1.0 / kFullScale);
    std::vector<float> mic(g.mic.size()), far(g.far.size());
    for (size_t i = 0; i < mic.size(); ++i) {
        mic[i] = g.mic[i] * in;
        far[i] = g.far[i] * in;
    }
    std::vector<float> out(g.mic.size(), 0.f), lin(g.mic.size(), 0.f);
    const size_t frames = g.mic.size() / L;
    double us = 0;
    for (size_t k = 0; k < frames; ++k) {
        const auto t0 = std::chrono::steady_clock::now();
        aec.ProcessCapture(&mic[k * L], &far[k * L], 1, &lin[k * L], &out[k * L]);
        us += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    }
    // The causal estimator's index is the lag in 10 ms blocks plus one.
    const int index = aec.CausalEstimator().GetCurrentDelayIndex()[0];
    *ran = aec.CurrentJointNlpType();
    aec.Free();
    for (auto* v : {&out, &lin}) {
        for (float& x : *v) x *= static_cast<float>(kFullScale);
    }
    const size_t lat = 544;
    r.ran = true;
    r.erleLinear = Erle(g, lin, lat, s.fs);
    r.erleOut = Erle(g, out, lat, s.fs);
    if (index > 0) r.delayErrMs = std::fabs((index - 1) * 10.0 - s.delayMs);
    r.dtAtten = DtAtten(g, out, lat);
    r.usPerFrame = us / static_cast<double>(frames);
    return r;
}

std::vector<int16_t> ToShort(const std::vector<float>& x) {
    std::vector<int16_t> y(x.size());
    for (size_t i = 0; i < x.size(); ++i) y[i] = static_cast<int16_t>(std::max(-32768.f, std::min(32767.f, x[i])));
    return y;
}

#if AEC_EVAL_SPEEX
Result RunSpeex(const Scenario& s, const Signals& g) {
    Result r;
    const int L = s.fs / 100;
    const int tail = static_cast<int>((s.delayMs + s.rt60Ms) * s.fs / 1000.0);
    SpeexEchoState* st = speex_echo_state_init(L, tail);
    int rate = s.fs;
    speex_echo_ctl(st, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    const auto mic = ToShort(g.mic), far = ToShort(g.far);
    std::vector<int16_t> o(L);
    std::vector<float> out(g.mic.size(), 0.f);
    const size_t frames = g.mic.size() / L;
    double us = 0;
    for (size_t k = 0; k < frames; ++k) {
        const auto t0 = std::chrono::steady_clock::now();
        speex_echo_cancellation(st, &mic[k * L], &far[k * L], o.data());
        us += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
        for (int i = 0; i < L; ++i) out[k * L + i] = o[i];
    }
    speex_echo_state_destroy(st);
    r.ran = true;
    r.erleLinear = r.erleOut = Erle(g, out, 0, s.fs);  // its output is the adaptive filter's
    r.dtAtten = DtAtten(g, out, 0);
    r.usPerFrame = us / static_cast<double>(frames);
    return r;
}
#endif

#if AEC_EVAL_WEBRTC
Result RunWebrtc(const Scenario& s, const Signals& g) {
    Result r;
    webrtc::AudioProcessing* apm = webrtc::AudioProcessing::Create();
    if (!apm) return r;
    apm->echo_cancellation()->enable_drift_compensation(false);
    apm->echo_cancellation()->Enable(true);
    const int L = s.fs / 100;
    const auto mic = ToShort(g.mic), far = ToShort(g.far);
    std::vector<float> out(g.mic.size(), 0.f);
    const size_t frames = g.mic.size() / L;
    webrtc::AudioFrame ff, nf;
    double us = 0;
    for (size_t k = 0; k < frames; ++k) {
        ff.sample_rate_hz_ = nf.sample_rate_hz_ = s.fs;
        ff.num_channels_ = nf.num_channels_ = 1;
        ff.samples_per_channel_ = nf.samples_per_channel_ = static_cast<size_t>(L);
        std::memcpy(ff.data_, &far[k * L], sizeof(int16_t) * L);
        std::memcpy(nf.data_, &mic[k * L], sizeof(int16_t) * L);
        const auto t0 = std::chrono::steady_clock::now();
        apm->ProcessReverseStream(&ff);
        apm->set_stream_delay_ms(static_cast<int>(s.delayMs));  // told the true bulk delay
        apm->ProcessStream(&nf);
        us += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
        for (int i = 0; i < L; ++i) out[k * L + i] = nf.data_[i];
    }
    delete apm;
    r.ran = true;
    r.erleOut = Erle(g, out, 0, s.fs);
    r.dtAtten = DtAtten(g, out, 0);
    r.usPerFrame = us / static_cast<double>(frames);
    return r;
}
#endif

void Cell(double v, const char* fmt) {
    if (std::isnan(v)) {
        std::printf("%9s", "n/a");
    } else {
        std::printf(fmt, v);
    }
}

void Print(const char* name, const Result& r) {
    std::printf("  %-32s", name);
    if (!r.ran) {
        std::printf("  not available\n");
        return;
    }
    Cell(r.erleLinear, "%9.1f");
    Cell(r.erleOut, "%9.1f");
    Cell(r.delayErrMs, "%9.0f");
    Cell(r.dtAtten, "%9.1f");
    Cell(r.usPerFrame, "%9.1f");
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    bool shortRun = false;
    Voices want = Voices::kSpeech;
    double check = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--short") {
            shortRun = true;
        } else if (a == "--synthetic") {
            want = Voices::kSynthetic;
        } else if (a == "--check-erle" && i + 1 < argc) {
            check = std::atof(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: aec_eval [--short] [--synthetic] [--check-erle dB]\n");
            return 2;
        }
    }
    std::vector<Scenario> rooms;
    if (shortRun) {
        // CI: no speech synthesiser needed.
        want = Voices::kSynthetic;
        rooms.push_back({48000, 40, 150, 10});
    } else {
        for (double d : {40.0, 150.0}) {
            for (double rt : {150.0, 300.0}) rooms.push_back({48000, d, rt, 12});
        }
        rooms.push_back({16000, 40, 150, 12});
    }
    int rc = 0;
    bool told = false;
    for (const Scenario& s : rooms) {
        Voices used = Voices::kSynthetic;
        const Signals g = Make(s, want, &used);
        if (!told) {
            if (used == Voices::kSpeech) {
                std::printf("voices: espeak-ng, far end \"%s\", near end \"%s\", active level -20 dBFS\n", kFarVoice,
                            kNearVoice);
            } else if (want == Voices::kSpeech) {
                std::printf("voices: espeak-ng did not run (not installed?); synthetic speech-like voices instead\n");
            } else {
                std::printf("voices: synthetic speech-like voices\n");
            }
            std::printf("double talk: 6.0-7.5 s and 9.0-10.0 s; ERLE after 3 s outside double talk + 0.5 s\n\n");
            told = true;
        }
        std::printf("%d Hz, bulk delay %.0f ms, RT60 %.0f ms, ERL 6 dB, noise -65 dBFS, %.0f s\n", s.fs, s.delayMs,
                    s.rt60Ms, s.seconds);
        std::printf("  %-32s%9s%9s%9s%9s%9s\n", "", "ERLE lin", "ERLE out", "delay", "DT att", "CPU");
        std::printf("  %-32s%9s%9s%9s%9s%9s\n", "", "dB", "dB", "err ms", "dB", "us/10ms");
        const Result a = RunAlpha(s, g);
        Print("alpha", a);
        if (s.fs == 48000) {
            using EchoCancellerOpt::JointNlpType;
            const JointNlpType versions[] = {EchoCancellerOpt::kJointNlpV1, EchoCancellerOpt::kJointNlpV2,
                                             EchoCancellerOpt::kJointNlpV3};
            for (JointNlpType v : versions) {
                JointNlpType ran = v;
                const Result r = RunInhouse(s, g, v, &ran);
                char name[64];
                std::snprintf(name, sizeof name, "in-house gen 2, NLP v%d%s", static_cast<int>(v) + 1,
                              ran == v ? "" : " (ran v1)");
                Print(name, r);
            }
        }
#if AEC_EVAL_SPEEX
        Print("speexdsp", RunSpeex(s, g));
#endif
#if AEC_EVAL_WEBRTC
        Print("webrtc-ap 0.3 (AEC)", RunWebrtc(s, g));
#endif
        if (check >= 0 && s.fs == 48000 && s.rt60Ms == 150 && !(a.erleOut >= check)) {
            std::printf("FAIL: alpha output ERLE %.1f dB below %.1f dB\n", a.erleOut, check);
            rc = 1;
        }
    }
    return rc;
}
