// sdk_train_dtd_dump: the double-talk network's three input signals of echo
// scenes, taken where the in-house canceller (generation 2, joint NLP
// version 2) hands them to the network.
//
// Input: far-end and microphone files, raw float32 at 48 kHz, full scale
// 1.0, the same length. The canceller runs 10 ms frames; the detector table
// is swapped for one whose process step also feeds the three signals
// (residual, echo estimate, microphone) through the network's own input
// stage (se_pipeline, 48 kHz to 16 kHz, 160 model samples per call) and
// writes them, then calls the SDK's own step.
//
//   sdk_train_dtd_dump FAR.f32 MIC.f32 OUT.f32
//
// OUT: per 10 ms frame 3 x 160 float32 (signal-major). Prints the input
// stage's latency in 16 kHz samples and the frames written. Exit 1 on a
// file error or when the canceller never reached the network.
#include "dsp/echo/inhouse/EchoCancellerOpt.h"
#include "speechsdk/runtime/VoiceDetectorsTable.h"
#include "speechsdk/runtime/se_pipeline.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

se_pipeline* g_pipes[3] = {nullptr, nullptr, nullptr};
std::vector<float> g_out;

int DumpProcess(void* handle, const float* in1, const float* in2, const float* in3, float out[5]) {
    const float* in[3] = {in1, in2, in3};
    float frame[160];
    for (int i = 0; i < 3; ++i) {
        se_pipeline_input_float(g_pipes[i], frame, in[i], 160);
        g_out.insert(g_out.end(), frame, frame + 160);
    }
    return qix_sdk::RealVoiceDetectors().dtdProcess(handle, in1, in2, in3, out);
}

std::vector<float> ReadAll(const char* path) {
    std::ifstream f(path, std::ios::binary);
    std::vector<char> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<float> v(b.size() / sizeof(float));
    if (!v.empty()) std::copy(b.data(), b.data() + v.size() * sizeof(float), reinterpret_cast<char*>(v.data()));
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: sdk_train_dtd_dump FAR.f32 MIC.f32 OUT.f32\n");
        return 2;
    }
    std::vector<float> far = ReadAll(argv[1]);
    std::vector<float> mic = ReadAll(argv[2]);
    if (far.empty() || far.size() != mic.size()) {
        std::fprintf(stderr, "far and microphone files must be non-empty and of one length\n");
        return 1;
    }
    for (se_pipeline*& p : g_pipes) p = se_pipeline_create(48000, 320, 0, 1, 0);
    qix_sdk::VoiceDetectorApi api = qix_sdk::RealVoiceDetectors();
    api.dtdProcess = &DumpProcess;
    qix_sdk::SetVoiceDetectorsForTest(&api);
    int rc = 0;
    {
        EchoCancellerOpt::EchoCancellerConfig cfg;
        EchoCancellerOpt::EchoCancellerImpl aec(cfg, 1, 1);
        if (aec.Init() != 0) return 1;
        aec.SetJointNlpType(EchoCancellerOpt::kJointNlpV2);
        const size_t L = 480;
        std::vector<float> lin(L), out(L), m(L), r(L);
        for (size_t k = 0; k + L <= mic.size(); k += L) {
            std::copy(&mic[k], &mic[k] + L, m.begin());
            std::copy(&far[k], &far[k] + L, r.begin());
            aec.ProcessCapture(m.data(), r.data(), 1, lin.data(), out.data());
        }
        if (aec.CurrentJointNlpType() != EchoCancellerOpt::kJointNlpV2) rc = 1;
        aec.Free();
    }
    qix_sdk::SetVoiceDetectorsForTest(nullptr);
    std::printf("latency %d frames %zu\n", se_pipeline_latency(g_pipes[0], 0) / 3, g_out.size() / 480);
    for (se_pipeline* p : g_pipes) se_pipeline_destroy(p);
    if (g_out.empty()) rc = 1;
    std::FILE* f = std::fopen(argv[3], "wb");
    if (f == nullptr) return 1;
    std::fwrite(g_out.data(), sizeof(float), g_out.size(), f);
    std::fclose(f);
    return rc;
}
