// sdk_train_nlp_dump: echo scenes through the in-house canceller (generation
// 2, 10 ms frames) on joint NLP version 2 or 3, for the NLP network's
// training and evaluation.
//
//   sdk_train_nlp_dump run [--version 2|3] [--table T.qxnw] [--features F.f32]
//                      FAR.f32 MIC.f32 NEAR.f32 OUT.f32
//   sdk_train_nlp_dump apply [--table T.qxnw] [--portable] IN.f32 OUT.f32
//
// run: FAR, MIC, NEAR raw float32 at 48 kHz, full scale 1.0, one length
// (NEAR: the near talker's part of MIC, only analysed). OUT: the final
// output, 48 kHz float32, 544 samples behind MIC. With --features (version
// 3) every frame writes one record of kRecord floats: processed (1 when
// the network ran), render-active flag, delay confidence, the double-talk
// probability p, then bins 0..175 (re, im) of the error E, the echo
// estimate Y and the microphone M the network got, and of the near
// talker's spectrum N (NEAR through the microphone's own analysis: M of MIC
// minus N is the echo and noise part exactly, up to float rounding).
//
// apply: the version-3 frame routine alone on given frames (the check of
// the trainer's differentiable copy). IN per frame: p, render active,
// confidence, E (512 bins re, im), Y and M (176 bins re, im); OUT per
// frame E after the routine (512 bins).
//
// --table loads a weight file (32-byte header, then the network's floats)
// in place of the compiled-in table. Exit 1 on a file error.
#include "dsp/echo/inhouse/EchoCancellerOpt.h"
#include "dsp/echo/inhouse/JointNlpV3.h"
#include "dsp/echo/inhouse/VornFft.h"
#include "speechsdk/models/nlp/nlpnet.h"
#include "speechsdk/runtime/VoiceDetectorsTable.h"
#include "speechsdk/runtime/se_avx2.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int kFrame = 480, kFft = 1024, kBins = 176;
constexpr int kRecord = 4 + 8 * kBins;
constexpr int kApplyIn = 3 + 1024 + 4 * kBins;

std::vector<float> g_features;
bool g_called = false;
float g_frame[kRecord];

int DumpNlp(void* handle, const float* err, const float* echo, const float* mic, const float* prob, float* out) {
    g_called = true;
    g_frame[3] = prob[0];
    std::memcpy(g_frame + 4, err, sizeof(float) * 2 * kBins);
    std::memcpy(g_frame + 4 + 2 * kBins, echo, sizeof(float) * 2 * kBins);
    std::memcpy(g_frame + 4 + 4 * kBins, mic, sizeof(float) * 2 * kBins);
    return qix_sdk::RealVoiceDetectors().nlpProcess(handle, err, echo, mic, prob, out);
}

std::vector<float> ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::vector<char> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<float> v(b.size() / sizeof(float));
    if (!v.empty()) std::memcpy(v.data(), b.data(), v.size() * sizeof(float));
    return v;
}

bool WriteAll(const std::string& path, const std::vector<float>& v) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(v.data(), sizeof(float), v.size(), f) == v.size();
    return std::fclose(f) == 0 && ok;
}

// The floats after the 32-byte header; empty when the size is not the network's.
std::vector<float> ReadTable(const std::string& path) {
    std::vector<float> all = ReadAll(path);
    if (all.size() != 8 + static_cast<size_t>(kNlpWeightFloats) || std::memcmp(all.data(), "QXNW", 4) != 0) return {};
    std::vector<float> t(all.begin() + 8, all.end());
    t.resize(static_cast<size_t>(kNlpWeightFloats) + 8, 0.0f);  // room for the descriptor slot
    return t;
}

int Run(int version, const std::string& featPath, const std::vector<std::string>& files) {
    if (files.size() != 4) return 2;
    const std::vector<float> far = ReadAll(files[0]), mic = ReadAll(files[1]), near = ReadAll(files[2]);
    if (far.empty() || far.size() != mic.size() || near.size() != mic.size()) {
        std::fprintf(stderr, "far, microphone and near files must be non-empty and of one length\n");
        return 1;
    }
    qix_sdk::VoiceDetectorApi api = qix_sdk::RealVoiceDetectors();
    api.nlpProcess = &DumpNlp;
    qix_sdk::SetVoiceDetectorsForTest(&api);
    const EchoCancellerOpt::JointNlpType type =
        version == 3 ? EchoCancellerOpt::kJointNlpV3 : EchoCancellerOpt::kJointNlpV2;
    std::vector<float> output(mic.size(), 0.0f);
    int rc = 0;
    {
        EchoCancellerOpt::EchoCancellerConfig cfg;
        EchoCancellerOpt::EchoCancellerImpl aec(cfg, 1, 1);
        if (aec.Init() != 0) return 1;
        aec.SetJointNlpType(type);
        std::vector<float> lin(kFrame), m(kFrame), r(kFrame), analysis(kFft, 0.0f), spectrum(1024), power(512);
        std::vector<int> ip(1024, 0);
        for (size_t k = 0; k + kFrame <= mic.size(); k += kFrame) {
            std::copy(&mic[k], &mic[k] + kFrame, m.begin());
            std::copy(&far[k], &far[k] + kFrame, r.begin());
            g_called = false;
            aec.ProcessCapture(m.data(), r.data(), 1, lin.data(), &output[k]);
            if (featPath.empty()) continue;
            // The near talker through the microphone's analysis (544 old samples, 480 new).
            std::memmove(analysis.data(), analysis.data() + kFrame, sizeof(float) * (kFft - kFrame));
            std::copy(&near[k], &near[k] + kFrame, analysis.begin() + (kFft - kFrame));
            EchoCancellerOpt::Vorn_Wfft_1024(ip.data(), analysis.data(), spectrum.data(), power.data(), true, 0);
            if (!g_called) std::fill(g_frame + 3, g_frame + 4 + 6 * kBins, 0.0f);
            g_frame[0] = g_called ? 1.0f : 0.0f;
            g_frame[1] = static_cast<float>(aec.RenderActiveFlags()[0]);
            g_frame[2] = static_cast<float>(aec.CausalEstimator().GetDelayConfidence()[0]);
            std::memcpy(g_frame + 4 + 6 * kBins, spectrum.data(), sizeof(float) * 2 * kBins);
            g_features.insert(g_features.end(), g_frame, g_frame + kRecord);
        }
        if (aec.CurrentJointNlpType() != type) rc = 1;
        aec.Free();
    }
    qix_sdk::SetVoiceDetectorsForTest(nullptr);
    if (!WriteAll(files[3], output)) return 1;
    if (!featPath.empty() && !WriteAll(featPath, g_features)) return 1;
    return rc;
}

int Apply(bool portable, const std::vector<std::string>& files) {
    if (files.size() != 2) return 2;
    const std::vector<float> in = ReadAll(files[0]);
    if (in.empty() || in.size() % kApplyIn != 0) {
        std::fprintf(stderr, "%s: not whole frames of %d floats\n", files[0].c_str(), kApplyIn);
        return 1;
    }
    se_portable_scope scope(portable);
    EchoCancellerOpt::JointNlpV3Inst* v = EchoCancellerOpt::jointNlpV3InstCreate(48000, !portable);
    if (v == nullptr) return 1;
    EchoCancellerOpt::jointNlpV3InstInit(v);
    std::vector<float> out;
    std::vector<float> E(1024), Y(1024, 0.0f), M(1024, 0.0f);
    for (size_t at = 0; at < in.size(); at += kApplyIn) {
        const float* f = &in[at];
        v->p = f[0];
        std::copy(f + 3, f + 3 + 1024, E.begin());
        std::copy(f + 3 + 1024, f + 3 + 1024 + 2 * kBins, Y.begin());
        std::copy(f + 3 + 1024 + 2 * kBins, f + 3 + 1024 + 4 * kBins, M.begin());
        EchoCancellerOpt::jointNlpV3ProcessFrame(v, M.data(), E.data(), Y.data(), static_cast<int>(f[1]),
                                                 static_cast<int>(f[2]));
        out.insert(out.end(), E.begin(), E.end());
    }
    EchoCancellerOpt::jointNlpV3InstDestroy(v);
    return WriteAll(files[1], out) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: sdk_train_nlp_dump run|apply [options] files...\n");
        return 2;
    }
    const std::string cmd = argv[1];
    int version = 3;
    bool portable = false;
    std::string tablePath, featPath;
    std::vector<std::string> files;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--version" && i + 1 < argc) version = std::atoi(argv[++i]);
        else if (a == "--table" && i + 1 < argc) tablePath = argv[++i];
        else if (a == "--features" && i + 1 < argc) featPath = argv[++i];
        else if (a == "--portable") portable = true;
        else files.push_back(a);
    }
    std::vector<float> table;
    if (!tablePath.empty()) {
        table = ReadTable(tablePath);
        if (table.empty()) {
            std::fprintf(stderr, "%s: not a weight file of the NLP network\n", tablePath.c_str());
            return 1;
        }
        nlpnet_use_weights_for_test(table.data());
    }
    if (version != 2 && version != 3) return 2;
    int rc = 2;
    if (cmd == "run") rc = Run(version, featPath, files);
    else if (cmd == "apply") rc = Apply(portable, files);
    nlpnet_use_weights_for_test(nullptr);
    if (rc == 2) std::fprintf(stderr, "usage: sdk_train_nlp_dump run|apply [options] files...\n");
    return rc;
}
