// se_eval: the denoise session beside speexdsp's preprocess denoiser and
// webrtc-audio-processing's noise suppression on speech in noise. Speech from
// espeak-ng, noise from sox (white, pink, brown, mains hum, babble of other
// espeak-ng voices, pink noise under a 4 Hz tremolo) and synthetic rooms (the
// speech through sox's reverb, with pink noise), mixed at -5 to 20 dB SNR, at
// 16 and 48 kHz. Per case and method: the SI-SDR improvement (output against
// the dry speech, aligned at the method's delay), the noise attenuation
// (noise alone through a fresh instance), the clean-speech attenuation
// (speech alone), the intelligibility score of the output against the dry
// speech (tools/common) beside the unprocessed mixture's, and the cost per
// 10 ms (steady clock); then the means per SNR over the cases. The session
// runs on the small network's construction and trained table, and with both
// networks on the large one forced and on its automatic choice.
//
//   se_eval                      the full table, espeak-ng's en voice
//   se_eval --speech-pool <dir>  speech of held-out speakers instead: the
//                                training tool's evaluation pool
//                                (<dir>/{recorded,festival,espeak}/eval/*.f32,
//                                16 kHz float32, resampled for 48 kHz)
//   se_eval --clips <n>          speech clips per noise kind (pool: default 4)
//   se_eval --table <f.qxnw>     also the session on a candidate 200-size
//                                table (`candidate`), e.g. a new training run
//   se_eval --narrow             also 8 kHz: the send road's 100-size network
//                                (`nb-trained`) beside the peers
//   se_eval --table100 <f.qxnw>  --narrow and a candidate 100-size table
//                                (`nb-cand`)
//   se_eval --rate <hz>          one rate only (8000, 16000 or 48000)
//   se_eval --short              CI: fewer cases, 1.5 s of speech
#include <speex/speex_preprocess.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include "speech_measures.h"
#include "weight_table_file.h"
#include "speechsdk/models/se100/se100.h"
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
    return ReadPipe(std::string("espeak-ng -v ") + voice + " -s 150 --stdout \"" + text + "\" 2>/dev/null | sox -R -q -t wav -" +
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
    const std::string sox = "sox -R -q -n" + Raw(rate) + "synth " + d;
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

// What a run measured beside its output: the cost per 10 ms block and, for
// a session with both networks, the share of blocks on the large one.
struct RunStats {
    double us = 0;
    double large = -1;  // -1: not a session with both networks
};

// One method: processes a whole signal in 10 ms blocks; its delay in samples.
struct Method {
    std::string name;
    std::function<int(int rate, const Signal& in, Signal& out, RunStats& st)> run;
    bool session = false;  // aligned at its reported latency (the peers: by correlation)
    int rate = 0;          // runs only at this rate (0: at every rate but 8 kHz)
};

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// The capture session in 10 ms blocks with `features` and quality request
// `quality` (1 small, 2 large, 4 automatic). With both networks it counts
// the blocks the large one ran (the network a block ran is the one
// Tessarine_Current_Network names after it).
int RunSessionWith(uint32_t features, int quality, int rate, const Signal& in, Signal& out, RunStats& st) {
    se_session* s = Tessarine_Initialize(rate, features, 0);
    if (s == nullptr) return -1;
    Tessarine_SelectQuality(s, quality);
    const bool both = (features & 0x4u) != 0;
    const size_t n = static_cast<size_t>(rate / 100);
    out.assign(in.size(), 0.0f);
    const double t0 = Now();
    size_t blocks = 0, large = 0;
    for (size_t i = 0; i + n <= in.size(); i += n, ++blocks) {
        Tessarine_Process_Block_FP(s, in.data() + i, out.data() + i);
        if (both && Tessarine_Current_Network(s) == 2) ++large;
    }
    st.us = blocks ? (Now() - t0) * 1e6 / blocks : 0;
    st.large = both && blocks ? double(large) / double(blocks) : -1;
    const int latency = Tessarine_Get_Latency(s);
    Tessarine_Destroy(s);
    return latency;
}

// Capture features, portable kernels, 10 ms blocks, fixed small network.
int RunSession(int rate, const Signal& in, Signal& out, RunStats& st) {
    return RunSessionWith(0x8831u | 0x40u, 1, rate, in, out, st);
}
// The send road's features with both networks (small 200-size, large
// 1300-size; the kernels the host offers): the large one forced, or the
// session's automatic choice by its load rule.
int RunLarge(int rate, const Signal& in, Signal& out, RunStats& st) {
    return RunSessionWith(0x834u | 0x40u, 2, rate, in, out, st);
}
int RunAuto(int rate, const Signal& in, Signal& out, RunStats& st) {
    return RunSessionWith(0x834u | 0x40u, 4, rate, in, out, st);
}
// The 8 kHz send road (BNR8K): the 100-size small network only.
int RunNarrow(int rate, const Signal& in, Signal& out, RunStats& st) {
    return RunSessionWith(0x8831u | 0x40u | 0x4000000u, 1, rate, in, out, st);
}

// The session on one table of `net` (the construction, or the trained table
// tools/sdk_train committed), whatever the default is.
int RunSessionOn(nn_network& net, const float* (*table)(), int (*run)(int, const Signal&, Signal&, RunStats&),
                 int rate, const Signal& in, Signal& out, RunStats& st) {
    if (!nn_network_prepare(net)) return -1;
    nn_network_use_weights_for_test(net, table());
    const int latency = run(rate, in, out, st);
    nn_network_use_weights_for_test(net, nullptr);
    return latency;
}
int RunSessionOn(const float* (*table)(), int rate, const Signal& in, Signal& out, RunStats& st) {
    return RunSessionOn(se200_network(), table, RunSession, rate, in, out, st);
}
const float* Construction() { return nn_network_construction(se200_network()); }
int RunConstruction(int rate, const Signal& in, Signal& out, RunStats& st) {
    return RunSessionOn(Construction, rate, in, out, st);
}
int RunTrained(int rate, const Signal& in, Signal& out, RunStats& st) {
    return RunSessionOn(se200_trained_weights, rate, in, out, st);
}

// A candidate table (--table, --table100): the file's floats in a 32-byte
// aligned copy with the embedded table's descriptor slot after them.
float* gCandidate = nullptr;
float* gCandidate100 = nullptr;
const float* Candidate() { return gCandidate; }
const float* Candidate100() { return gCandidate100; }
int RunCandidate(int rate, const Signal& in, Signal& out, RunStats& st) {
    return RunSessionOn(Candidate, rate, in, out, st);
}
int RunNarrowTrained(int rate, const Signal& in, Signal& out, RunStats& st) {
    return RunSessionOn(se100_network(), se100_trained_weights, RunNarrow, rate, in, out, st);
}
int RunNarrowCandidate(int rate, const Signal& in, Signal& out, RunStats& st) {
    return RunSessionOn(se100_network(), Candidate100, RunNarrow, rate, in, out, st);
}
float* LoadCandidate(const std::string& path, nn_network& net, const float* trained) {
    if (!nn_network_prepare(net)) return nullptr;
    const nn_plan& plan = net.plan;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return nullptr;
    std::vector<unsigned char> file;
    unsigned char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) file.insert(file.end(), buf, buf + n);
    std::fclose(f);
    return LoadWeightTable(file, plan, trained);
}

int RunSpeex(int rate, const Signal& in, Signal& out, RunStats& st) {
    const int n = rate / 100;
    SpeexPreprocessState* sp = speex_preprocess_state_init(n, rate);
    int on = 1, off = 0;
    speex_preprocess_ctl(sp, SPEEX_PREPROCESS_SET_DENOISE, &on);
    speex_preprocess_ctl(sp, SPEEX_PREPROCESS_SET_AGC, &off);
    out.assign(in.size(), 0.0f);
    std::vector<spx_int16_t> f(static_cast<size_t>(n));
    const double t0 = Now();
    size_t blocks = 0;
    for (size_t i = 0; i + n <= in.size(); i += n, ++blocks) {
        for (int k = 0; k < n; ++k) f[k] = static_cast<spx_int16_t>(std::lrint(std::fmax(-1.0f, std::fmin(1.0f, in[i + k])) * 32767.0f));
        speex_preprocess_run(sp, f.data());
        for (int k = 0; k < n; ++k) out[i + k] = f[k] / 32768.0f;
    }
    st.us = blocks ? (Now() - t0) * 1e6 / blocks : 0;
    speex_preprocess_state_destroy(sp);
    return 0;
}

// At kHigh, the level the figures this system is compared against use.
int RunWebrtc(int rate, const Signal& in, Signal& out, RunStats& st) {
    webrtc::AudioProcessing* apm = webrtc::AudioProcessing::Create();
    if (apm == nullptr || apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kHigh) != 0 ||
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
    st.us = blocks ? (Now() - t0) * 1e6 / blocks : 0;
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

// y from sample `lag` on, n samples (zeros where y ends).
Signal Aligned(const Signal& y, int lag, size_t n) {
    Signal out(n, 0.0f);
    for (size_t i = 0; i < n && i + size_t(lag) < y.size(); ++i) out[i] = y[i + size_t(lag)];
    return out;
}

Signal Padded(const Signal& x, size_t pad) {
    Signal out = x;
    out.resize(x.size() + pad, 0.0f);
    return out;
}

// One pool file (raw little-endian float32, 16 kHz), at most 30 s of it;
// empty when it cannot be read or holds a sample that is not finite.
Signal ReadF32(const std::string& path) {
    Signal out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return out;
    float buf[4096];
    size_t n;
    while (out.size() < 30 * 16000 && (n = std::fread(buf, sizeof(float), 4096, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    for (float v : out) {
        if (!std::isfinite(v)) return Signal();
    }
    return out;
}

// The held-out utterances of the training tool's evaluation pool, per kind
// (recorded prompts, Festival, espeak-ng), each kind in file-name order. The
// pool's own rule drops prompts shorter than 0.25 s or quieter than -60 dBFS
// RMS; the same rule here keeps the same files.
struct PoolKind {
    std::string name;
    std::vector<std::string> files;
};
std::vector<PoolKind> PoolFiles(const std::string& dir) {
    std::vector<PoolKind> kinds;
    for (const char* kind : {"recorded", "festival", "espeak"}) {
        const std::string folder = dir + "/" + kind + "/eval";
        PoolKind k{kind, {}};
        if (DIR* d = opendir(folder.c_str())) {
            while (const dirent* e = readdir(d)) {
                const std::string name = e->d_name;
                if (name.size() > 4 && name.compare(name.size() - 4, 4, ".f32") == 0) k.files.push_back(folder + "/" + name);
            }
            closedir(d);
        }
        std::sort(k.files.begin(), k.files.end());
        k.files.erase(std::remove_if(k.files.begin(), k.files.end(),
                                     [](const std::string& f) {
                                         const Signal u = ReadF32(f);
                                         return u.size() < 4000 || Energy(u) <= 1e-6 * double(u.size());
                                     }),
                      k.files.end());
        if (!k.files.empty()) kinds.push_back(k);
    }
    return kinds;
}

// A clip of n samples at 16 kHz: utterances drawn (seeded) from each kind in
// turn, each scaled to an RMS of -26 dBFS, 0.2 to 0.6 s apart; `used` names
// them.
Signal PoolClip(const std::vector<PoolKind>& kinds, size_t n, uint32_t seed, std::string& used) {
    Signal out(n, 0.0f);
    std::mt19937 rng(seed);
    size_t at = 1600, turn = seed;
    used.clear();
    for (int tries = 0; at < n && tries < 200; ++tries) {
        const PoolKind& k = kinds[turn++ % kinds.size()];
        const std::string& file = k.files[rng() % k.files.size()];
        const Signal u = ReadF32(file);
        const double e = Energy(u);
        if (u.empty() || e <= 0) continue;
        const double g = 0.05 / std::sqrt(e / double(u.size()));
        for (size_t i = 0; i < u.size() && at + i < n; ++i) out[at + i] = static_cast<float>(g * u[i]);
        used += " " + k.name + "/" + file.substr(file.find_last_of('/') + 1);
        at += u.size() + 3200 + rng() % 6400;
    }
    return out;
}

// x (at `rate`) through a sox effect chain, read back at `outRate`.
Signal Sox(const Signal& x, int rate, int outRate, const std::string& effect) {
    char path[] = "/tmp/se_eval_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return Signal();
    FILE* f = fdopen(fd, "wb");
    const bool ok = f != nullptr && std::fwrite(x.data(), sizeof(float), x.size(), f) == x.size();
    if (f != nullptr) std::fclose(f);
    Signal y;
    if (ok) {
        y = ReadPipe("sox -R -q -t raw -r " + std::to_string(rate) + " -e floating-point -b 32 -c 1 " + path +
                     Raw(outRate) + effect + " 2>/dev/null");
    }
    unlink(path);
    return y;
}

// x through sox's reverb (the built-in room), at `rate`.
Signal Reverb(const Signal& x, int rate) { return Sox(x, rate, rate, "reverb 60 50 80 remix -"); }

// The intelligibility score of y against the dry speech from `from` on.
double Intelligibility(const Signal& dry, const Signal& y, size_t from, int rate) {
    const size_t n = std::min(dry.size(), y.size());
    if (from >= n) return std::nan("");
    return toolmeasures::Stoi(Signal(dry.begin() + long(from), dry.begin() + long(n)),
                              Signal(y.begin() + long(from), y.begin() + long(n)), static_cast<uint32_t>(rate));
}

// Running means of one method's figures at one rate and SNR.
struct Means {
    double sisdr = 0, noiseAtt = 0, speechAtt = 0, stoi = 0, large = 0;
    int count = 0, largeCount = 0;
    void Add(double a, double b, double c, double d, double share = -1) {
        sisdr += a;
        noiseAtt += b;
        speechAtt += c;
        stoi += d;
        ++count;
        if (share >= 0) {
            large += share;
            ++largeCount;
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    bool brief = false;
    std::string pool;
    int clips = 0;
    std::string candidate, candidate100;
    bool narrow = false;
    int onlyRate = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--short") == 0) {
            brief = true;
        } else if (std::strcmp(argv[i], "--narrow") == 0) {
            narrow = true;
        } else if (std::strcmp(argv[i], "--rate") == 0 && i + 1 < argc) {
            onlyRate = std::atoi(argv[++i]);
            if (onlyRate != 8000 && onlyRate != 16000 && onlyRate != 48000) {
                std::fprintf(stderr, "se_eval: --rate takes 8000, 16000 or 48000\n");
                return 2;
            }
            narrow = narrow || onlyRate == 8000;
        } else if (std::strcmp(argv[i], "--table100") == 0 && i + 1 < argc) {
            candidate100 = argv[++i];
            narrow = true;
        } else if (std::strcmp(argv[i], "--speech-pool") == 0 && i + 1 < argc) {
            pool = argv[++i];
        } else if (std::strcmp(argv[i], "--table") == 0 && i + 1 < argc) {
            candidate = argv[++i];
        } else if (std::strcmp(argv[i], "--clips") == 0 && i + 1 < argc) {
            clips = std::atoi(argv[++i]);
            if (clips < 1 || clips > 100) {
                std::fprintf(stderr, "se_eval: --clips takes 1 to 100\n");
                return 2;
            }
        } else {
            std::fprintf(stderr,
                         "usage: se_eval [--short] [--speech-pool <dir>] [--clips <n>] [--table <f.qxnw>] [--narrow] "
                         "[--table100 <f.qxnw>] [--rate <hz>]\n");
            return 2;
        }
    }
    std::vector<PoolKind> kinds;
    if (!pool.empty()) {
        kinds = PoolFiles(pool);
        if (kinds.empty()) {
            std::fprintf(stderr, "se_eval: no held-out speech (*.f32) under %s/{recorded,festival,espeak}/eval\n",
                         pool.c_str());
            return 2;
        }
        if (clips == 0) clips = brief ? 1 : 4;
    } else if (clips > 1) {
        std::fprintf(stderr, "se_eval: --clips needs --speech-pool (the built-in speech is one clip)\n");
        return 2;
    }
    clips = std::max(clips, 1);
    const double seconds = brief ? 1.5 : 4.0;
    // The pool's speech is 16 kHz: at 48 kHz (resampled by sox) it carries
    // nothing above 8 kHz for the session's upper stage, the noise does.
    std::vector<int> rates = {16000, 48000};
    if (narrow) rates.insert(rates.begin(), 8000);
    if (onlyRate != 0) rates.assign(1, onlyRate);
    const std::vector<std::string> noises = brief ? std::vector<std::string>{"white", "babble", "room"}
                                                  : std::vector<std::string>{"white", "pink", "brown", "hum", "babble",
                                                                             "modulated", "room"};
    const std::vector<double> snrs = brief ? std::vector<double>{0, 10} : std::vector<double>{-5, 0, 5, 10, 15, 20};
    if (!candidate.empty() && (gCandidate = LoadCandidate(candidate, se200_network(), se200_trained_weights())) == nullptr) {
        std::fprintf(stderr, "se_eval: %s is not a table of the 200-size denoiser\n", candidate.c_str());
        return 2;
    }
    if (!candidate100.empty() &&
        (gCandidate100 = LoadCandidate(candidate100, se100_network(), se100_trained_weights())) == nullptr) {
        std::fprintf(stderr, "se_eval: %s is not a table of the 100-size denoiser\n", candidate100.c_str());
        return 2;
    }
    std::vector<Method> methods = {{"session", RunConstruction, true}, {"trained", RunTrained, true},
                                   {"large", RunLarge, true},          {"auto", RunAuto, true},
                                   {"speexdsp", RunSpeex},             {"webrtc-ns", RunWebrtc}};
    if (!candidate.empty()) methods.insert(methods.begin() + 2, Method{"candidate", RunCandidate, true});
    if (narrow) {
        methods.insert(methods.begin(), Method{"nb-trained", RunNarrowTrained, true, 8000});
        if (!candidate100.empty()) methods.insert(methods.begin() + 1, Method{"nb-cand", RunNarrowCandidate, true, 8000});
        for (Method& m : methods) {
            if (!m.session) m.rate = -1;  // the peers run at every rate
        }
    }
    std::printf("session: the session on the 200-size denoiser's construction, which passes the signal at its\n"
                "delay, so in the network's band its SI-SDR improvement and attenuations are 0 dB by design;\n"
                "trained: the same session on the trained table tools/sdk_train committed (small network fixed,\n"
                "portable kernels); large: the send road's session with both networks, the 1300-size one forced;\n"
                "auto: the same session on its automatic (load-driven) choice, `large` its share of blocks on the\n"
                "large network. At 48 kHz the figures also carry the session's own stage above 8 kHz. The peers\n"
                "(webrtc-ns at its high level) show what classic suppression gives on the same cases; mixture is\n"
                "the unprocessed input (its intelligibility is the baseline).\n");
    if (pool.empty()) {
        std::printf("Speech: espeak-ng's en voice, a training language (not held out).\n\n");
    } else {
        std::printf("Speech: held-out speakers of %s (", pool.c_str());
        for (size_t k = 0; k < kinds.size(); ++k)
            std::printf("%s%s %zu", k ? ", " : "", kinds[k].name.c_str(), kinds[k].files.size());
        std::printf(" utterances), %d clip(s) of %.1f s per noise kind, 16 kHz (resampled to 48 kHz for that rate).\n\n",
                    clips, seconds);
    }
    std::printf("%-6s %-10s %4s %5s %-10s %9s %9s %9s %9s %9s %6s\n", "rate", "noise", "clip", "snr", "method", "sisdr-i",
                "noise-att", "speech-att", "stoi", "us/10ms", "large");
    int failures = 0;
    std::map<std::pair<int, double>, std::map<std::string, Means>> means;
    for (int rate : rates) {
        const char* text = "the quick brown fox jumps over the lazy dog while the band plays on the square";
        const size_t n = static_cast<size_t>(seconds * rate);
        const size_t skip = static_cast<size_t>(rate / 2);  // start-up of every method
        const size_t pad = static_cast<size_t>(rate / 10);  // above every method's delay
        Signal builtinDry, builtinWet;
        if (pool.empty()) {
            builtinDry = Fit(Speech(rate, "en", text), n);
            if (Energy(builtinDry) <= 0) {
                std::fprintf(stderr, "se_eval: no speech from espeak-ng and sox\n");
                return 1;
            }
            builtinWet = Fit(Speech(rate, "en", text, "reverb 60 50 80 remix -"), n);
        }
        for (size_t k = 0; k < noises.size(); ++k) {
            const std::string& kind = noises[k];
            const Signal noise = Fit(Noise(kind, rate, seconds), n);
            const double enRaw = Energy(noise, skip);
            if (enRaw <= 0) {
                std::fprintf(stderr, "se_eval: no %s noise from sox\n", kind.c_str());
                ++failures;
                continue;
            }
            for (int c = 0; c < clips; ++c) {
                Signal dry = builtinDry, wet = builtinWet;
                if (!pool.empty()) {
                    std::string used;
                    dry = PoolClip(kinds, static_cast<size_t>(seconds * 16000), static_cast<uint32_t>(20261229u + 100u * k + unsigned(c)),
                                   used);
                    if (rate != 16000) dry = Fit(Sox(dry, 16000, rate, "rate -v " + std::to_string(rate)), n);
                    if (Energy(dry, skip) <= 0) {
                        std::fprintf(stderr, "se_eval: no readable held-out speech under %s\n", pool.c_str());
                        return 1;
                    }
                    if (kind == "room") wet = Fit(Reverb(dry, rate), n);
                    std::printf("# %s clip %d:%s\n", kind.c_str(), c, used.c_str());
                }
                const Signal& speech = kind == "room" ? wet : dry;
                const double es = Energy(speech, skip);
                if (es <= 0) {
                    std::fprintf(stderr, "se_eval: no %s speech from sox\n", kind.c_str());
                    ++failures;
                    continue;
                }
                for (double snr : snrs) {
                    const float g = static_cast<float>(std::sqrt(es / enRaw / std::pow(10.0, snr / 10.0)));
                    Signal mix(n), scaledNoise(n);
                    for (size_t i = 0; i < n; ++i) {
                        scaledNoise[i] = g * noise[i];
                        mix[i] = speech[i] + scaledNoise[i];
                    }
                    const double before = SiSdr(dry, mix, skip);
                    const double stoiIn = Intelligibility(dry, mix, skip, rate);
                    std::printf("%-6d %-10s %4d %5.0f %-10s %9.2f %9.2f %9.2f %9.3f %9s\n", rate, kind.c_str(), c, snr,
                                "mixture", 0.0, 0.0, 0.0, stoiIn, "-");
                    means[{rate, snr}]["mixture"].Add(0.0, 0.0, 0.0, stoiIn);
                    if (!std::isfinite(stoiIn)) ++failures;
                    // Each input runs on with zeros past the clip (longer than any method's
                    // delay), so the aligned outputs cover the same samples as the mixture.
                    const Signal mixP = Padded(mix, pad), noiseP = Padded(scaledNoise, pad),
                                 speechP = Padded(speech, pad);
                    for (const Method& m : methods) {
                        if (m.rate > 0 ? m.rate != rate : m.rate == 0 && rate == 8000) continue;
                        Signal out, nOut, sOut;
                        RunStats st, other;
                        int delay = m.run(rate, mixP, out, st);
                        if (delay < 0) {
                            std::printf("%-6d %-10s %4d %5.0f %-10s unavailable\n", rate, kind.c_str(), c, snr,
                                        m.name.c_str());
                            continue;
                        }
                        m.run(rate, noiseP, nOut, other);
                        m.run(rate, speechP, sOut, other);
                        // The peers report no delay: their outputs are aligned by correlation.
                        if (!m.session) delay = BestLag(speech, Signal(sOut.begin(), sOut.begin() + long(n)), rate / 50);
                        if (delay < 0 || size_t(delay) > pad) {
                            std::printf("%-6d %-10s %4d %5.0f %-10s delay %d beyond the padding\n", rate, kind.c_str(), c,
                                        snr, m.name.c_str(), delay);
                            ++failures;
                            continue;
                        }
                        const Signal aligned = Aligned(out, delay, n);
                        const double after = SiSdr(dry, aligned, skip);
                        const double noiseAtt = 10.0 * std::log10((Energy(scaledNoise, skip) + 1e-20) /
                                                                  (Energy(Aligned(nOut, delay, n), skip) + 1e-20));
                        const double speechAtt = 10.0 * std::log10((Energy(speech, skip) + 1e-20) /
                                                                   (Energy(Aligned(sOut, delay, n), skip) + 1e-20));
                        const double stoi = Intelligibility(dry, aligned, skip, rate);
                        std::printf("%-6d %-10s %4d %5.0f %-10s %9.2f %9.2f %9.2f %9.3f %9.1f", rate, kind.c_str(), c,
                                    snr, m.name.c_str(), after - before, noiseAtt, speechAtt, stoi, st.us);
                        if (st.large >= 0) std::printf(" %6.2f", st.large);
                        std::printf("\n");
                        means[{rate, snr}][m.name].Add(after - before, noiseAtt, speechAtt, stoi, st.large);
                        // The construction passes the input at the session's delay, scaled by the
                        // filter window's centre tap (0.99980724, 0.0017 dB): at 16 kHz every
                        // figure of it must read 0, or the measure itself is off.
                        if (m.name == "session" && rate == 16000 &&
                            (std::fabs(after - before) > 0.01 || std::fabs(noiseAtt) > 0.01 || std::fabs(speechAtt) > 0.01)) {
                            std::printf("the construction's pass-through does not measure as one\n");
                            ++failures;
                        }
                        if (!std::isfinite(after) || !std::isfinite(noiseAtt) || !std::isfinite(speechAtt) ||
                            !std::isfinite(stoi))
                            ++failures;
                    }
                }
            }
        }
    }
    // Means per rate and SNR over the noise kinds and clips.
    std::printf("\nmeans over the cases (sisdr-i / noise-att / speech-att dB, stoi; large: share of the mixture's\n"
                "blocks on the large network):\n");
    std::printf("%-6s %5s %-10s %9s %9s %9s %9s %6s %6s\n", "rate", "snr", "method", "sisdr-i", "noise-att", "speech-att",
                "stoi", "cases", "large");
    const char* order[] = {"mixture", "nb-trained", "nb-cand", "session", "trained",
                           "candidate", "large",      "auto",    "speexdsp", "webrtc-ns"};
    for (const auto& at : means) {
        for (const char* name : order) {
            const auto it = at.second.find(name);
            if (it == at.second.end() || it->second.count == 0) continue;
            const Means& m = it->second;
            const double c = m.count;
            std::printf("%-6d %5.0f %-10s %9.2f %9.2f %9.2f %9.3f %6d", at.first.first, at.first.second, name,
                        m.sisdr / c, m.noiseAtt / c, m.speechAtt / c, m.stoi / c, m.count);
            if (m.largeCount > 0) std::printf(" %6.2f", m.large / m.largeCount);
            std::printf("\n");
        }
    }
    return failures == 0 ? 0 : 1;
}
