/*
 * Keeps a ring of the last 11 embeddings and runs a small network over it on each call: scaling, a
 * grouped convolution with ELU, then a dense layer down to one float. Step holds the ring and
 * warm-up logic once, and the portable and AVX2 entry points differ just in the net function they
 * hand it. Create picks one of them and stores it in the record, which owns its network state
 * until destroy.
 */
#include "speechcodec/level/codec_level.h"

#include <cstdlib>
#include <cstring>

#include "speechcodec/kernels/cnn_kernels.h"
#include "speechcodec/modelfile/codec_weights.h"

namespace {

constexpr const char* kDescriptor = "level_predictor_model_fused.json : Level_Predictor_ver5.0028 : ver=5";
// Byte offsets, not float indices: the bias fills 640 bytes, 160 floats of 4 bytes, and the
// convolution weights start right after it.
constexpr uint32_t kBiasAt = 0;
constexpr uint32_t kGconvAt = 640;
constexpr uint32_t kDenseAt = 225952;
constexpr double kOutputBias = -0.183799;

const float* W(uint32_t at) { return reinterpret_cast<const float*>(codec_level_weights + at); }

void Net(const cnn_kernel_set& k, float* out, const float* ring, void* state) {
    float* st = static_cast<float*>(state);
    float* scaled = st + codec_level_state_layout::kScaled;
    float* hidden = st + codec_level_state_layout::kHidden;
    float* y = st + codec_level_state_layout::kDense;
    // The 11 × 320 scaled values take 3520 floats, which fit below kHidden at 3528.
    k.div_const(scaled, ring, 11, 1, 320, 1, 0, 0, 50.0f);
    k.gconv1d_elu(hidden, scaled, W(kGconvAt), 11, 11, 320, 10, 160, W(kBiasAt), 1, 0, 0,
                  st + codec_level_state_layout::kScratch, 1.0f);
    k.dense_nobias(y, hidden, W(kDenseAt), 160, 1);
    *out = static_cast<float>(static_cast<double>(*y) + kOutputBias);
}

void Step(codec_level_model* m, const float* embedding, float* out, void (*net)(float*, const float*, void*)) {
    std::memcpy(m->embedding_ring + m->write_position, embedding, sizeof(float) * 320);
    // Runs 0, 320, ..., 3200 and back to 0, so after the advance it points at the oldest frame,
    // the next to be overwritten. The counter must be set before the net reads the ring.
    m->write_position = m->write_position < 3200 ? m->write_position + 320 : 0;
    cnn_ring_set_counter(m->embedding_ring, kCodecLevelFrames, 320, m->write_position);
    net(out, m->embedding_ring, m->net_state);
    // The net has already run, so its state advances during warm-up too; just the result is
    // replaced. With 50 at the start, call 51 is the first to report a prediction.
    if (m->warmup > 0) {
        --m->warmup;
        *out = -100.0f;
    }
}

}  // namespace

void codec_level_net_forward(float* out, const float* ring, void* state) { Net(cnn_kernels_portable, out, ring, state); }
void codec_level_net_forward_avx2(float* out, const float* ring, void* state) {
    Net(cnn_kernels_avx2, out, ring, state);
}
// In bytes: 10752 floats × 4. It must change together with kEnd in the layout.
uint32_t codec_level_net_state_size() { return 43008; }

void codec_level_forward(codec_level_model* m, const float* embedding, float* out) {
    Step(m, embedding, out, codec_level_net_forward);
}
void codec_level_forward_avx2(codec_level_model* m, const float* embedding, float* out) {
    Step(m, embedding, out, codec_level_net_forward_avx2);
}

codec_level_model* codec_level_create(uint32_t flags) {
    if (!codec_level_weights_loaded()) return nullptr;
    // The zeroed record gives an empty ring and write position 0, the same start that reset
    // restores.
    auto* m = static_cast<codec_level_model*>(std::calloc(1, sizeof(codec_level_model)));
    if (!m) return nullptr;
    const bool avx2 = !(flags & 0x1u) && cnn_kernels_for(true).avx2;
    m->descriptor = kDescriptor;
    m->forward = avx2 ? codec_level_forward_avx2 : codec_level_forward;
    m->destroy = codec_level_destroy;
    m->reset = codec_level_reset;
    m->warmup = kCodecLevelWarmup;
    m->net_state_size = codec_level_net_state_size();
    m->net_state = static_cast<unsigned char*>(std::calloc(1, m->net_state_size));
    if (!m->net_state) {
        std::free(m);
        return nullptr;
    }
    return m;
}

void codec_level_destroy(codec_level_model* m) {
    if (!m) return;
    std::free(m->net_state);
    std::free(m);
}

void codec_level_reset(codec_level_model* m) {
    if (!m) return;
    std::memset(m->net_state, 0, m->net_state_size);
    std::memset(m->embedding_ring, 0, sizeof m->embedding_ring);
    m->write_position = 0;
    m->warmup = kCodecLevelWarmup;
}
