// sdk_train_se50hf_band: the upper-band denoiser's signals as the 48 kHz
// session makes them, for its trainer.
//
//   sdk_train_se50hf_band split IN.f32 BAND2.f32
//       IN raw float32 at 48 kHz (full scale 1.0); BAND2 the pipeline's
//       8-16 kHz band at 16 kHz, 320 samples per model frame, as the
//       session hands it to the network (split input kernel, band2 with no
//       extra delay). The bank is linear, so the band of a sum is the sum of
//       the bands.
//   sdk_train_se50hf_band run [--table T.qxnw] IN.f32 OUT.f32
//       the full band through the same pipeline: the model band waits 80
//       samples (a delay-line stand-in for the low-band network), band2 goes
//       through the upper-band denoiser (its construction without
//       --table, whatever the default weights are, or the table file T), the output kernel puts the three bands back at 48 kHz.
//       Both model modes run without the record's fade-in: the steady state.
//       Prints the latency in 48 kHz samples.
//   sdk_train_se50hf_band process [--table T.qxnw] IN.f32 OUT.f32
//       a 16 kHz band signal through the denoiser's process step alone
//       (320 samples a call, portable form): the record the trainer's copy
//       of the step is checked against.
//
// Exit 1 on a file or table error, 2 on usage.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "weight_table_file.h"
#include "speechsdk/models/se50hf/se50hf.h"
#include "speechsdk/runtime/se_model.h"
#include "speechsdk/runtime/se_pipeline.h"

namespace {

constexpr int kFrame = 320;
constexpr int kDevFrame = 3 * kFrame;
constexpr int kLowDelay = 80;

std::vector<unsigned char> ReadBytes(const char* path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::vector<float> ReadFloats(const char* path, size_t multiple) {
    const std::vector<unsigned char> b = ReadBytes(path);
    std::vector<float> v(b.size() / sizeof(float));
    if (!v.empty()) std::memcpy(v.data(), b.data(), v.size() * sizeof(float));
    // Whole frames: the tail is zero-padded.
    v.resize((v.size() + multiple - 1) / multiple * multiple, 0.0f);
    return v;
}

bool WriteFloats(const char* path, const std::vector<float>& v) {
    std::FILE* f = std::fopen(path, "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(v.data(), sizeof(float), v.size(), f) == v.size();
    return std::fclose(f) == 0 && ok;
}

// The table file's floats in a 32-byte aligned copy, with the construction's
// descriptor slot after them (as the embedded tables carry it).
float* LoadTable(const char* path) {
    nn_network& net = se50hf_network();
    if (!nn_network_prepare(net)) return nullptr;
    const nn_plan& plan = net.plan;
    const std::vector<unsigned char> file = ReadBytes(path);
    return LoadWeightTable(file, plan, nn_network_construction(net));
}

int Split(const char* in_path, const char* out_path) {
    const std::vector<float> in = ReadFloats(in_path, kDevFrame);
    se_pipeline* p = se_pipeline_create(48000, kFrame, 0, 1, kSePipelineSplitBand | kSePipelineBand2NoDelay);
    if (p == nullptr || p->band2 == nullptr) return 1;
    std::vector<float> band, low(kFrame);
    band.reserve(in.size() / 3);
    for (size_t k = 0; k + kDevFrame <= in.size(); k += kDevFrame) {
        se_pipeline_input_float(p, low.data(), &in[k], kFrame);
        const float* b = p->band2 + p->band2_len - kFrame;
        band.insert(band.end(), b, b + kFrame);
    }
    se_pipeline_destroy(p);
    return WriteFloats(out_path, band) ? 0 : 1;
}

int Run(const char* table_path, const char* in_path, const char* out_path, bool band_only) {
    float* table = nullptr;
    if (table_path != nullptr) {
        table = LoadTable(table_path);
        if (table == nullptr) {
            std::fprintf(stderr, "%s is not a table of the upper-band denoiser\n", table_path);
            return 1;
        }
        nn_network_use_weights_for_test(se50hf_network(), table);
    } else if (nn_network_prepare(se50hf_network())) {
        // The construction, whatever the default weights are.
        nn_network_use_weights_for_test(se50hf_network(), nn_network_construction(se50hf_network()));
    }
    if (band_only) {
        std::vector<float> x = ReadFloats(in_path, kFrame);
        nn_model* m = se50hf_create(0, 0);
        if (m == nullptr) return 1;
        m->fade_count = 0;
        for (size_t k = 0; k + kFrame <= x.size(); k += kFrame) se50hf_process(m, &x[k], &x[k], 3);
        se_model_destroy(m);
        nn_network_use_weights_for_test(se50hf_network(), nullptr);
        std::free(table);
        return WriteFloats(out_path, x) ? 0 : 1;
    }
    const std::vector<float> in = ReadFloats(in_path, kDevFrame);
    se_pipeline* p = se_pipeline_create(48000, kFrame, kLowDelay, 1, kSePipelineSplitBand | kSePipelineBand2NoDelay);
    nn_model* m = se50hf_create(0, 0);
    int rc = p != nullptr && p->band2 != nullptr && m != nullptr ? 0 : 1;
    if (m != nullptr) m->fade_count = 0;
    std::vector<float> out;
    if (rc == 0) {
        out.resize(in.size());
        std::vector<float> low(kFrame + kLowDelay, 0.0f);
        for (size_t k = 0; k + kDevFrame <= in.size(); k += kDevFrame) {
            se_pipeline_input_float(p, low.data() + kLowDelay, &in[k], kFrame);
            float* b = p->band2 + p->band2_len - kFrame;
            m->process(m, b, b, 3);
            se_pipeline_output_float(p, &out[k], low.data(), kFrame);
            std::memmove(low.data(), low.data() + kFrame, kLowDelay * sizeof(float));
        }
        std::printf("latency %d\n", se_pipeline_latency(p, kLowDelay));
        if (!WriteFloats(out_path, out)) rc = 1;
    }
    se_model_destroy(m);
    se_pipeline_destroy(p);
    nn_network_use_weights_for_test(se50hf_network(), nullptr);
    std::free(table);
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "split") == 0) return Split(argv[2], argv[3]);
    const bool run = argc > 1 && std::strcmp(argv[1], "run") == 0;
    const bool process = argc > 1 && std::strcmp(argv[1], "process") == 0;
    if ((run || process) && argc == 4) return Run(nullptr, argv[2], argv[3], process);
    if ((run || process) && argc == 6 && std::strcmp(argv[2], "--table") == 0)
        return Run(argv[3], argv[4], argv[5], process);
    std::fprintf(stderr,
                 "usage: sdk_train_se50hf_band split IN.f32 BAND2.f32\n"
                 "       sdk_train_se50hf_band run|process [--table T.qxnw] IN.f32 OUT.f32\n");
    return 2;
}
