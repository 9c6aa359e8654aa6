// What both forms of the vector kernels share: the arg-max over the scores
// and the strided codeword copy. The including file defines CNN_NAME(base)
// and includes this once, after defining its dot products.
#include <cstdint>

namespace {

// Sequential arg-max: a score replaces the running best only when strictly
// greater, so ties keep the lowest index and a NaN never wins.
inline float cnn_argmax(const float* score, int32_t entries) {
    if (entries <= 0) return 0.0f;
    float best = score[0];
    int32_t at = 0;
    for (int32_t j = 1; j < entries; ++j)
        if (score[j] > best) {
            best = score[j];
            at = j;
        }
    return static_cast<float>(at);
}

}  // namespace

void CNN_NAME(cnn_vq_fetch)(float* out, const float* codebook, int32_t index, int32_t stride, int32_t count) {
    for (int32_t k = 0; k < count; ++k) out[k] = codebook[static_cast<int64_t>(k) * stride + index];
}

void CNN_NAME(cnn_vq_accumulate)(float* out, const float* codebook, int32_t index, int32_t stride, int32_t count) {
    for (int32_t k = 0; k < count; ++k) out[k] = out[k] + codebook[static_cast<int64_t>(k) * stride + index];
}
