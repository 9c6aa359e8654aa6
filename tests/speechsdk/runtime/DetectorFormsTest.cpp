// Every detector network the engine creates binds its AVX2+FMA form where the
// processor and g_SetToSupportAvx allow it, in whatever order the process
// creates them: the AGCs' and the speech analysis's VAD (through the gain
// seam: the digital AGC's small 10 ms model, the analog AGC's large one), the
// joint NLP's large VAD, and version 3's double-talk and NLP handles. Each
// order starts from the flag as the process loads it (0).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "dsp/echo/inhouse/JointNlp.h"
#include "dsp/echo/inhouse/JointNlpV3.h"
#include "dsp/gain/NeuralVadSeam.h"
#include "foundation/CpuFeatures.h"
#include "speechsdk/models/nlp/nlpnet.h"
#include "speechsdk/runtime/se_detector_handles.h"
#include "support/SdkAvx2FlagScope.h"

namespace {

using EchoCancellerOpt::JointNlpStruct;
using EchoCancellerOpt::JointNlpV3Inst;

// One creation as the engine makes it; `check` reports the forms it bound
// (true: AVX2+FMA) and frees it.
struct Creation {
    const char* name;
    std::function<std::vector<bool>()> run;
};

bool VadWide(void* h) {
    const nn_vad_model* m = static_cast<se_vad*>(h)->model;
    return m->process == vad24m_process_avx2 || m->process == vad2m_process_avx2;
}

std::vector<Creation> EngineCreations() {
    return {
        {"digital AGC's VAD",
         [] {
             void* h = dsp_gain::NeuralVadInitialize(48000, dsp_gain::kVadVariantSmall, dsp_gain::kVadFlag10ms);
             const bool wide = VadWide(h);
             dsp_gain::NeuralVadTerminate(h);
             return std::vector<bool>{wide};
         }},
        {"analog AGC's VAD",
         [] {
             void* h = dsp_gain::NeuralVadInitialize(48000, dsp_gain::kVadVariantLarge, dsp_gain::kVadFlag10ms);
             const bool wide = VadWide(h);
             dsp_gain::NeuralVadTerminate(h);
             return std::vector<bool>{wide};
         }},
        {"joint NLP's VAD",
         [] {
             JointNlpStruct* n = EchoCancellerOpt::jointNlpInstCreate(48000, 1024);
             const bool wide = VadWide(n->vad);
             EchoCancellerOpt::jointNlpInstDestroy(n);
             return std::vector<bool>{wide};
         }},
        {"joint NLP v3's detectors",
         [] {
             JointNlpV3Inst* v = EchoCancellerOpt::jointNlpV3InstCreate(48000, QixAeUseAvx2Kernels());
             const bool dtd = static_cast<se_dtd*>(v->dtd)->model->process == &dtdnet_process_avx2;
             const nlpnet_model* nlp = *static_cast<nlpnet_model* const*>(v->nlp);
             const bool wide = nlp->process2 == nlpnet_process2_avx2;
             EchoCancellerOpt::jointNlpV3InstDestroy(v);
             return std::vector<bool>{dtd, wide};
         }},
    };
}

void ExpectFormsInEveryOrder(bool wide) {
    const std::vector<Creation> all = EngineCreations();
    std::vector<int> order(all.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
    do {
        std::string seq;
        for (int i : order) seq += std::string(all[static_cast<size_t>(i)].name) + "; ";
        se_clear_avx2_for_test();
        for (int i : order) {
            for (bool w : all[static_cast<size_t>(i)].run())
                EXPECT_EQ(w, wide) << all[static_cast<size_t>(i)].name << " in the order " << seq;
        }
    } while (std::next_permutation(order.begin(), order.end()));
}

TEST(DetectorForms, EveryEngineDetectorTakesTheAllowedFormInEveryCreationOrder) {
    const qix_test::SdkAvx2FlagScope keep;
    ExpectFormsInEveryOrder(QixAeUseAvx2Kernels());
    // Switched off, every form is portable.
    g_SetToSupportAvx(false);
    ExpectFormsInEveryOrder(false);
    g_SetToSupportAvx(true);
}

}  // namespace
