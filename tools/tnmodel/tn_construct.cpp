#include "tn_construct.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace tnmodel {
namespace {

void StoreF(unsigned char* p, float v) { std::memcpy(p, &v, 4); }
void StoreI16(unsigned char* p, int16_t v) { std::memcpy(p, &v, 2); }

}  // namespace

const codec_tensor_entry& TensorNamed(const std::string& name) {
    for (const codec_tensor_entry& t : codec_tensor_table.tensors)
        if (name == t.name) return t;
    std::abort();
}

void SetFloat(unsigned char* image, const std::string& tensor, uint32_t i, float v) {
    const codec_tensor_entry& t = TensorNamed(tensor);
    if (t.kind == CODEC_TENSOR_CB_INT16 || 4u * i >= t.bytes) std::abort();
    StoreF(image + t.offset + 4u * i, v);
}

void SetConv(unsigned char* image, const std::string& tensor, int cout, int tap, int cin, float v) {
    const codec_tensor_entry& t = TensorNamed(tensor);
    if (t.kind != CODEC_TENSOR_CONV && t.kind != CODEC_TENSOR_TCONV) std::abort();
    if (cout < 0 || cout >= t.dims[0] || tap < 0 || tap >= t.dims[1] || cin < 0 || cin >= t.dims[2]) std::abort();
    SetFloat(image, tensor, static_cast<uint32_t>((cout * t.dims[1] + tap) * t.dims[2] + cin), v);
}

void WriteVqCompression(const VqCodebooks& codebooks, unsigned char* vqc_image) {
    std::memset(vqc_image, 0, codec_tensor_table.models[CODEC_MODEL_VQC].size);
    for (int s = 0; s < kVqStages; ++s) {
        const std::vector<float>& cb = codebooks[static_cast<size_t>(s)];
        const std::string stage = "vqc.s" + std::to_string(s) + ".";
        const codec_tensor_entry& search = TensorNamed(stage + "search");
        const codec_tensor_entry& scale = TensorNamed(stage + "scale");
        const codec_tensor_entry& norm = TensorNamed(stage + "norm");
        for (int j = 0; j < kVqEntries; ++j) {
            float peak = 0.0f;
            for (int k = 0; k < kVqDim; ++k)
                peak = std::fmax(peak, std::fabs(cb[static_cast<size_t>(k) * kVqEntries + j]));
            const float sc = peak / 32767.0f;
            double sum = 0.0;
            for (int k = 0; k < kVqDim; ++k) {
                const float v = cb[static_cast<size_t>(k) * kVqEntries + j];
                long q = sc > 0.0f ? std::lround(v / sc) : 0;
                q = q > 32767 ? 32767 : (q < -32767 ? -32767 : q);
                StoreI16(vqc_image + search.offset + 2u * (static_cast<uint32_t>(j) * kVqDim + k),
                         static_cast<int16_t>(q));
                const double w = static_cast<double>(sc) * static_cast<double>(q);
                sum += w * w;
            }
            StoreF(vqc_image + scale.offset + 4u * j, sc);
            StoreF(vqc_image + norm.offset + 4u * j, static_cast<float>(sum));
        }
        // Stage 5 has no float table here: the compression never subtracts it.
        if (s < kVqStages - 1) {
            const codec_tensor_entry& t = TensorNamed(stage + "float");
            std::memcpy(vqc_image + t.offset, cb.data(), t.bytes);
        }
    }
}

void WriteVqDecompression(const VqCodebooks& codebooks, unsigned char* vqd_image) {
    std::memset(vqd_image, 0, codec_tensor_table.models[CODEC_MODEL_VQD].size);
    for (int s = 0; s < kVqStages; ++s) {
        const codec_tensor_entry& t = TensorNamed("vqd.s" + std::to_string(s) + ".float");
        std::memcpy(vqd_image + t.offset, codebooks[static_cast<size_t>(s)].data(), t.bytes);
    }
}

void WriteTransparentDenoiser(unsigned char* dn_image) {
    std::memset(dn_image, 0, codec_tensor_table.models[CODEC_MODEL_DENOISER].size);
    // Layer 38's tanh of zero is zero, so layer 39 (pointwise, 6 -> 2) gives
    // its bias: the gain's real part 1, its imaginary part 0, in every bin.
    SetFloat(dn_image, "dn.l39.b", 0, 1.0f);
    // The synthesis puts lag 0 of each filter on tap 79, weighted by the
    // window's w(79) = sin(79 pi / 160); a real gain of 1 / w(79) in every
    // bin (after the synthesis doubles bins 0 and 80) is a unit impulse
    // there. Tap 3 multiplies the newest of the four frames a row combines,
    // so rows 1..4 (the ones synthesised) use this call's frames alone.
    const double g = 1.0 / std::sin(79.0 * std::acos(-1.0) / 160.0);
    for (int b = 0; b <= 80; ++b) {
        const double bin_gain = (b == 0 || b == 80) ? 0.5 * g : g;
        SetFloat(dn_image, "dn.smooth", static_cast<uint32_t>(4 * b + 3), static_cast<float>(bin_gain));
    }
}

}  // namespace tnmodel
