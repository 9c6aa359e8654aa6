// Tav_Nlp_*: the handle of the neural NLP holds one pointer, the model
// record, and forwards the process calls to the record's slots unchanged.
#include <cstdlib>
#include <cstring>

#include "speechsdk/models/nlp/nlpnet.h"
#include "speechsdk/runtime/VoiceDetectors.h"
#include "speechsdk/runtime/se_avx2.h"

namespace {
// Creates, runs and frees one neural NLP model behind an untyped handle. Initialize returns either
// a handle that holds a model or null, never a half-built one. The process calls and the version
// query go through ModelOf, which folds a null handle into a null model, so each needs a single
// failure branch.
struct se_nlp {
    nlpnet_model* model;
};
constexpr int kPortableFlag = 0x8000;

nlpnet_model* ModelOf(void* handle) { return handle != nullptr ? static_cast<se_nlp*>(handle)->model : nullptr; }
}  // namespace

void* Tav_Nlp_Initialize(int flags) {
    auto* h = static_cast<se_nlp*>(std::calloc(1, sizeof(se_nlp)));
    if (h == nullptr) return nullptr;
    // Comes before nlpnet_create so that the model is created under this setting; flags 0 makes
    // the call, 0x8000 skips it.
    if ((flags & kPortableFlag) == 0) se_set_avx2(1);
    h->model = nlpnet_create();
    if (h->model == nullptr) {
        std::free(h);
        return nullptr;
    }
    return h;
}

int Tav_Nlp_Process(void* handle, const float* features, float* out) {
    nlpnet_model* m = ModelOf(handle);
    if (m == nullptr) {
        // A caller that ignores the -1 reads zeros, not stale data. Only this failure path accepts
        // a null out.
        if (out != nullptr) std::memset(out, 0, sizeof(float) * kNlpOutFloats);
        return -1;
    }
    m->process(m, features, out);
    return 0;
}

int Tav_Nlp_Process2(void* handle, const float* err, const float* echo, const float* mic, const float* prob,
                     float* out) {
    nlpnet_model* m = ModelOf(handle);
    if (m == nullptr) {
        if (out != nullptr) std::memset(out, 0, sizeof(float) * kNlpOutFloats);
        return -1;
    }
    m->process2(m, err, echo, mic, prob, out);
    return 0;
}

void Tav_Nlp_Destroy(void* handle) {
    if (handle == nullptr) return;
    nlpnet_model* m = ModelOf(handle);
    // The model goes first: its pointer lives in the handle freed next.
    if (m != nullptr) m->destroy(m);
    std::free(handle);
}

// Every interface of the SDK answers the one version text.
const char* Tav_Nlp_Version(void) { return RVN_VAD_Version(); }

const char* Tav_Nlp_NetworkVersion(void* handle) {
    nlpnet_model* m = ModelOf(handle);
    return m != nullptr ? m->descriptor : "";
}
