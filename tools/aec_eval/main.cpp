// aec_eval: echo cancellers on a synthetic room, deterministic seeds.
//
// Far end: a voiced speech-like signal (pulse train at ~120 Hz and some
// noise through three formants, gated by a syllable-rate envelope) through
// a room: bulk delay, exponentially
// decaying random tail with the given RT60, echo return loss 6 dB. Near end:
// a second speech-like voice only inside a marked double-talk segment
// (7..9 s). Microphone noise at -65 dBFS.
//
// Per canceller and room: ERLE of the linear and of the final output over
// far-only windows after 3 s (double talk and the 0.5 s after it left
// out), the delay estimate's error, the near-end attenuation in double talk
// (near-end energy over output energy there) and CPU per 10 ms frame.
//
//   aec_eval                       all rooms, every canceller built in
//   aec_eval --short --check-erle 25   48 kHz, 40 ms, RT60 150 ms only; exit 1 when
//                                  the alpha canceller's output ERLE is below 25 dB
#include "dsp/echo/alpha/AlphaAec.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

struct Scenario {
    int fs;
    double delayMs, rt60Ms;
    double seconds;
};

struct Signals {
    std::vector<float> far, mic, near;
    size_t dtFrom = 0, dtTo = 0;
};

Signals Make(const Scenario& s) {
    const size_t n = static_cast<size_t>(s.fs * s.seconds);
    Signals g;
    static const double farFormants[3] = {500, 1500, 2500};
    static const double nearFormants[3] = {700, 1200, 2600};
    g.far = SpeechLike(n, s.fs, 0.1 * kFullScale, 101, 120, farFormants, 4.0);
    size_t d = 0;
    const auto h = Room(s.fs, s.delayMs, s.rt60Ms, 6.0, 202, &d);
    g.mic = Convolve(g.far, h, d);
    g.near = SpeechLike(n, s.fs, 0.1 * kFullScale, 303, 210, nearFormants, 3.3);
    g.dtFrom = static_cast<size_t>(7.0 * s.fs);
    g.dtTo = static_cast<size_t>(9.0 * s.fs);
    const auto noise = Noise(n, kFullScale * std::pow(10.0, -65.0 / 20.0), 404);
    for (size_t i = 0; i < n; ++i) {
        if (i < g.dtFrom || i >= g.dtTo) g.near[i] = 0.f;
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
        if (i >= g.dtFrom && i < g.dtTo + guard) continue;
        em += double(g.mic[i]) * g.mic[i];
        eo += double(out[i + lat]) * out[i + lat];
    }
    return 10 * std::log10(em / (eo + 1e-9));
}

double DtAtten(const Signals& g, const std::vector<float>& out, size_t lat) {
    double en = 0, eo = 0;
    for (size_t i = g.dtFrom; i < g.dtTo && i + lat < out.size(); ++i) {
        en += double(g.near[i]) * g.near[i];
        eo += double(out[i + lat]) * out[i + lat];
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

void Print(const char* name, const Result& r) {
    if (!r.ran) {
        std::printf("  %-22s not available\n", name);
        return;
    }
    std::printf("  %-22s ERLE linear %6.1f dB  output %6.1f dB  delay error %6.1f ms  DT near-end atten %5.1f dB  "
                "CPU %7.1f us/10 ms\n",
                name, r.erleLinear, r.erleOut, r.delayErrMs, r.dtAtten, r.usPerFrame);
}

}  // namespace

int main(int argc, char** argv) {
    bool shortRun = false;
    double check = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--short") {
            shortRun = true;
        } else if (a == "--check-erle" && i + 1 < argc) {
            check = std::atof(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: aec_eval [--short] [--check-erle dB]\n");
            return 2;
        }
    }
    std::vector<Scenario> rooms;
    if (shortRun) {
        rooms.push_back({48000, 40, 150, 10});
    } else {
        for (double d : {40.0, 150.0}) {
            for (double rt : {150.0, 300.0}) rooms.push_back({48000, d, rt, 12});
        }
        rooms.push_back({16000, 40, 150, 12});
    }
    int rc = 0;
    for (const Scenario& s : rooms) {
        std::printf("%d Hz, bulk delay %.0f ms, RT60 %.0f ms, ERL 6 dB, noise -65 dBFS, %.0f s\n", s.fs, s.delayMs,
                    s.rt60Ms, s.seconds);
        const Signals g = Make(s);
        const Result a = RunAlpha(s, g);
        Print("alpha", a);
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
