// se_eval: the denoise session beside speexdsp's preprocess denoiser and
// webrtc-audio-processing's noise suppression on speech in noise. Speech from
// espeak-ng, noise from sox (white, pink, brown, mains hum, babble of other
// espeak-ng voices, pink noise under a 4 Hz tremolo) and synthetic rooms (the
// speech through sox's reverb, with pink noise), mixed at -5 to 20 dB SNR, at
// 16 and 48 kHz. Per case and method: the SI-SDR improvement (output against
// the dry speech, aligned at the method's delay), the noise attenuation
// (noise alone through a fresh instance) and the clean-speech attenuation
// (speech alone), and the cost per 10 ms (steady clock).
//
//   se_eval            the full table
//   se_eval --short    CI: fewer cases, 1.5 s of speech
#include <speex/speex_preprocess.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include "speechsdk/models/se200/se200.h"
#include "speechsdk/runtime/Tessarine.h"

namespace {

using Signal = std::vector<float>;

// Mono floats at `rate` from a shell pipeline writing raw 32-bit floats.
Signal ReadPipe(const std::string& cmd) {
    Signal out;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    float buf[4096];
    size_t n;
    while ((n = std::fread(buf, sizeof(float), 4096, p)) > 0) out.insert(out.end(), buf, buf + n);
    pclose(p);
    return out;
}

std::string Raw(int rate) {
    return " -t raw -r " + std::to_string(rate) + " -e floating-point -b 32 -c 1 - ";
}

Signal Speech(int rate, const char* voice, const char* text, const std::string& effect = "") {
    return ReadPipe(std::string("espeak-ng -v ") + voice + " -s 150 --stdout \"" + text + "\" 2>/dev/null | sox -q -t wav -" +
                    Raw(rate) + effect + " 2>/dev/null");
}

Signal Fit(Signal x, size_t n) {
    if (x.empty()) return Signal(n, 0.0f);
    Signal out(n);
    for (size_t i = 0; i < n; ++i) out[i] = x[i % x.size()];
    return out;
}

double Energy(const Signal& x, size_t from = 0) {
    double e = 0;
    for (size_t i = from; i < x.size(); ++i) e += static_cast<double>(x[i]) * x[i];
    return e;
}

Signal Noise(const std::string& kind, int rate, double seconds) {
    const std::string d = std::to_string(seconds);
    const std::string sox = "sox -q -n" + Raw(rate) + "synth " + d;
    if (kind == "white") return ReadPipe(sox + " whitenoise 2>/dev/null");
    if (kind == "pink" || kind == "room") return ReadPipe(sox + " pinknoise 2>/dev/null");
    if (kind == "brown") return ReadPipe(sox + " brownnoise 2>/dev/null");
    if (kind == "hum") return ReadPipe(sox + " sine 50 sine 150 sine 250 sine 350 remix - 2>/dev/null");
    if (kind == "modulated") return ReadPipe(sox + " pinknoise tremolo 4 90 2>/dev/null");
    // babble: four other voices, offset.
    const size_t n = static_cast<size_t>(seconds * rate);
    Signal b(n, 0.0f);
    const char* voices[] = {"en+f3", "en+m5", "de", "fr"};
    const char* texts[] = {"they talked about the weather and the trains all afternoon",
                           "numbers were read out one after the other across the hall",
                           "der Zug kommt heute später als gestern an", "nous attendons le prochain train ensemble"};
    for (int v = 0; v < 4; ++v) {
        Signal s = Fit(Speech(rate, voices[v], texts[v]), n + static_cast<size_t>(v) * rate / 3);
        for (size_t i = 0; i < n; ++i) b[i] += s[i + static_cast<size_t>(v) * rate / 3];
    }
    return b;
}

// Scale-invariant SDR of est against ref (dB), over samples from `from`.
double SiSdr(const Signal& ref, const Signal& est, size_t from) {
    double dot = 0, rr = 0;
    for (size_t i = from; i < ref.size() && i < est.size(); ++i) {
        dot += static_cast<double>(ref[i]) * est[i];
        rr += static_cast<double>(ref[i]) * ref[i];
    }
    if (rr <= 0) return 0;
    const double a = dot / rr;
    double t = 0, e = 0;
    for (size_t i = from; i < ref.size() && i < est.size(); ++i) {
        const double s = a * ref[i], d = est[i] - s;
        t += s * s;
        e += d * d;
    }
    return 10.0 * std::log10((t + 1e-20) / (e + 1e-20));
}

// One method: processes a whole signal in 10 ms blocks; its delay in samples.
struct Method {
    std::string name;
    std::function<int(int rate, const Signal& in, Signal& out, double& usPer10ms)> run;
};

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

int RunSession(int rate, const Signal& in, Signal& out, double& us) {
    // Capture features, portable kernels, 10 ms blocks, fixed small network.
    se_session* s = Tessarine_Initialize(rate, 0x8831u | 0x40u, 0);
    if (s == nullptr) return -1;
    Tessarine_SelectQuality(s, 1);
    const size_t n = static_cast<size_t>(rate / 100);
    out.assign(in.size(), 0.0f);
    const double t0 = Now();
    size_t blocks = 0;
    for (size_t i = 0; i + n <= in.size(); i += n, ++blocks) Tessarine_Process_Block_FP(s, in.data() + i, out.data() + i);
    us = blocks ? (Now() - t0) * 1e6 / blocks : 0;
    const int latency = Tessarine_Get_Latency(s);
    Tessarine_Destroy(s);
    return latency;
}

// The session on one 200-size denoiser table (the construction, or the
// trained table tools/sdk_train committed), whatever the default is.
int RunSessionOn(const float* (*table)(), int rate, const Signal& in, Signal& out, double& us) {
    nn_network& net = se200_network();
    if (!nn_network_prepare(net)) return -1;
    nn_network_use_weights_for_test(net, table());
    const int latency = RunSession(rate, in, out, us);
    nn_network_use_weights_for_test(net, nullptr);
    return latency;
}
const float* Construction() { return nn_network_construction(se200_network()); }
int RunConstruction(int rate, const Signal& in, Signal& out, double& us) {
    return RunSessionOn(Construction, rate, in, out, us);
}
int RunTrained(int rate, const Signal& in, Signal& out, double& us) {
    return RunSessionOn(se200_trained_weights, rate, in, out, us);
}

int RunSpeex(int rate, const Signal& in, Signal& out, double& us) {
    const int n = rate / 100;
    SpeexPreprocessState* st = speex_preprocess_state_init(n, rate);
    int on = 1, off = 0;
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DENOISE, &on);
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_AGC, &off);
    out.assign(in.size(), 0.0f);
    std::vector<spx_int16_t> f(static_cast<size_t>(n));
    const double t0 = Now();
    size_t blocks = 0;
    for (size_t i = 0; i + n <= in.size(); i += n, ++blocks) {
        for (int k = 0; k < n; ++k) f[k] = static_cast<spx_int16_t>(std::lrint(std::fmax(-1.0f, std::fmin(1.0f, in[i + k])) * 32767.0f));
        speex_preprocess_run(st, f.data());
        for (int k = 0; k < n; ++k) out[i + k] = f[k] / 32768.0f;
    }
    us = blocks ? (Now() - t0) * 1e6 / blocks : 0;
    speex_preprocess_state_destroy(st);
    return 0;
}

int RunWebrtc(int rate, const Signal& in, Signal& out, double& us) {
    webrtc::AudioProcessing* apm = webrtc::AudioProcessing::Create();
    if (apm == nullptr || apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kModerate) != 0 ||
        apm->noise_suppression()->Enable(true) != 0) {
        delete apm;
        return -1;
    }
    const int n = rate / 100;
    const webrtc::StreamConfig mono(rate, 1);
    out.assign(in.size(), 0.0f);
    const double t0 = Now();
    size_t blocks = 0;
    for (size_t i = 0; i + n <= in.size(); i += n, ++blocks) {
        const float* src[1] = {in.data() + i};
        float* dst[1] = {out.data() + i};
        apm->ProcessStream(src, mono, mono, dst);
    }
    us = blocks ? (Now() - t0) * 1e6 / blocks : 0;
    delete apm;
    return 0;
}

// The lag (0..maxLag) at which y best matches x.
int BestLag(const Signal& x, const Signal& y, int maxLag) {
    int best = 0;
    double bestV = -1e300;
    for (int lag = 0; lag <= maxLag; lag += 1) {
        double acc = 0;
        for (size_t i = 0; i + lag < y.size(); i += 4) acc += static_cast<double>(x[i]) * y[i + lag];
        if (acc > bestV) {
            bestV = acc;
            best = lag;
        }
    }
    return best;
}

Signal Shift(const Signal& y, int lag) {
    Signal out(y.size(), 0.0f);
    for (size_t i = 0; i + lag < y.size(); ++i) out[i] = y[i + lag];
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    bool brief = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--short") == 0) {
            brief = true;
        } else {
            std::fprintf(stderr, "usage: se_eval [--short]\n");
            return 2;
        }
    }
    const double seconds = brief ? 1.5 : 4.0;
    const std::vector<int> rates = {16000, 48000};
    const std::vector<std::string> noises = brief ? std::vector<std::string>{"white", "babble", "room"}
                                                  : std::vector<std::string>{"white", "pink", "brown", "hum", "babble",
                                                                             "modulated", "room"};
    const std::vector<double> snrs = brief ? std::vector<double>{0, 10} : std::vector<double>{-5, 0, 5, 10, 15, 20};
    const Method methods[] = {{"session", RunConstruction}, {"trained", RunTrained}, {"speexdsp", RunSpeex},
                              {"webrtc-ns", RunWebrtc}};
    std::printf("session: the session on the 200-size denoiser's construction, which passes the signal at its\n"
                "delay, so in the network's band its SI-SDR improvement and attenuations are 0 dB by design;\n"
                "trained: the same session on the trained table tools/sdk_train committed (speech here is\n"
                "espeak-ng's en voice, a training language). At 48 kHz the figures also carry the session's own\n"
                "stage above 8 kHz. The peers show what classic suppression gives on the same cases.\n\n");
    std::printf("%-6s %-10s %5s %-10s %9s %9s %9s %9s\n", "rate", "noise", "snr", "method", "sisdr-i", "noise-att",
                "speech-att", "us/10ms");
    int failures = 0;
    for (int rate : rates) {
        const char* text = "the quick brown fox jumps over the lazy dog while the band plays on the square";
        const size_t n = static_cast<size_t>(seconds * rate);
        const Signal dry = Fit(Speech(rate, "en", text), n);
        if (Energy(dry) <= 0) {
            std::fprintf(stderr, "se_eval: no speech from espeak-ng and sox\n");
            return 1;
        }
        const Signal wet = Fit(Speech(rate, "en", text, "reverb 60 50 80 remix -"), n);
        const size_t skip = static_cast<size_t>(rate / 2);  // start-up of every method
        for (const std::string& kind : noises) {
            const Signal speech = kind == "room" ? wet : dry;
            const Signal noise = Fit(Noise(kind, rate, seconds), n);
            const double es = Energy(speech, skip), en = Energy(noise, skip);
            if (en <= 0) {
                std::fprintf(stderr, "se_eval: no %s noise from sox\n", kind.c_str());
                ++failures;
                continue;
            }
            for (double snr : snrs) {
                const float g = static_cast<float>(std::sqrt(es / en / std::pow(10.0, snr / 10.0)));
                Signal mix(n), scaledNoise(n);
                for (size_t i = 0; i < n; ++i) {
                    scaledNoise[i] = g * noise[i];
                    mix[i] = speech[i] + scaledNoise[i];
                }
                const double before = SiSdr(dry, mix, skip);
                for (const Method& m : methods) {
                    Signal out, nOut, sOut;
                    double us = 0, dummy = 0;
                    int delay = m.run(rate, mix, out, us);
                    if (delay < 0) {
                        std::printf("%-6d %-10s %5.0f %-10s unavailable\n", rate, kind.c_str(), snr, m.name.c_str());
                        continue;
                    }
                    m.run(rate, scaledNoise, nOut, dummy);
                    m.run(rate, speech, sOut, dummy);
                    // The peers report no delay: their outputs are aligned by correlation.
                    if (m.name != "session" && m.name != "trained") delay = BestLag(speech, sOut, rate / 50);
                    const double after = SiSdr(dry, Shift(out, delay), skip);
                    const double noiseAtt = 10.0 * std::log10((Energy(scaledNoise, skip) + 1e-20) /
                                                              (Energy(Shift(nOut, delay), skip) + 1e-20));
                    const double speechAtt = 10.0 * std::log10((Energy(speech, skip) + 1e-20) /
                                                               (Energy(Shift(sOut, delay), skip) + 1e-20));
                    std::printf("%-6d %-10s %5.0f %-10s %9.2f %9.2f %9.2f %9.1f\n", rate, kind.c_str(), snr,
                                m.name.c_str(), after - before, noiseAtt, speechAtt, us);
                    if (!std::isfinite(after) || !std::isfinite(noiseAtt) || !std::isfinite(speechAtt)) ++failures;
                }
            }
        }
    }
    return failures == 0 ? 0 : 1;
}
