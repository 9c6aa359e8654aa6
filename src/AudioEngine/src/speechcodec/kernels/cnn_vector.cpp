// The portable vector kernels: dense layer, codeword search, codeword fetch
// and accumulation. The sums keep the orders below, every product rounded
// before it is added.
#include "speechcodec/kernels/cnn_kernels.h"

#define CNN_NAME(base) base
#include "speechcodec/kernels/cnn_vector_inl.h"

namespace {

// Eight partial sums over the first 8·(n / 8) products, folded as
// ((p0 + p4) + (p2 + p6)) + ((p1 + p5) + (p3 + p7)), the rest in order.
float dense_dot(const float* w, const float* x, int32_t n) {
    if (n < 8) {
        float v = 0.0f;
        for (int32_t i = 0; i < n; ++i) v += w[i] * x[i];
        return v;
    }
    float p[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    const int32_t n8 = n & ~7;
    for (int32_t i = 0; i < n8; i += 8)
        for (int r = 0; r < 8; ++r) p[r] += w[i + r] * x[i + r];
    float q[4];
    for (int r = 0; r < 4; ++r) q[r] = p[r] + p[r + 4];
    float v = (q[0] + q[2]) + (q[1] + q[3]);
    for (int32_t i = n8; i < n; ++i) v += w[i] * x[i];
    return v;
}

// Four partial sums over i = r mod 4, (p0 + p2) + (p1 + p3), the rest in
// order; each int16 taken as its exact float.
float search_dot(const int16_t* c, const float* x, int32_t dim) {
    float p[4] = {0, 0, 0, 0};
    const int32_t n4 = dim > 0 ? dim & ~3 : 0;
    for (int32_t i = 0; i < n4; i += 4)
        for (int r = 0; r < 4; ++r) p[r] += static_cast<float>(c[i + r]) * x[i + r];
    float v = (p[0] + p[2]) + (p[1] + p[3]);
    for (int32_t i = n4; i < dim; ++i) v += static_cast<float>(c[i]) * x[i];
    return v;
}

}  // namespace

void cnn_dense_nobias(float* out, const float* x, const float* weights, int32_t n, int32_t m) {
    for (int32_t j = 0; j < m; ++j) out[j] = n > 0 ? dense_dot(weights + static_cast<int64_t>(j) * n, x, n) : 0.0f;
}

int32_t cnn_vq_nearest_rows(float* index, const float* x, const int16_t* codebook, int64_t stride,
                            const int8_t* /*high*/, const float* scale, const float* norm, int32_t dim,
                            int32_t entries, float* scratch, float factor) {
    for (int32_t j = 0; j < entries; ++j) {
        const float dot = search_dot(codebook + j * stride, x, dim);
        scratch[j] = ((dot * factor) * scale[j]) - norm[j];
    }
    *index = cnn_argmax(scratch, entries);
    return entries > 0 ? entries : 0;
}

void cnn_vq_search(float* index, const float* x, const int16_t* codebook, const float* scale, const float* norm,
                   int32_t dim, int32_t entries, float* scratch, float factor) {
    cnn_vq_nearest_rows(index, x, codebook, dim > 0 ? dim : 0, nullptr, scale, norm, dim, entries, scratch, factor);
}

void cnn_vq_nearest(float* index, const float* x, const int16_t* codebook, const int8_t* /*high*/, const float* scale,
                    const float* norm, int32_t dim, int32_t entries, float* scratch, float factor) {
    cnn_vq_search(index, x, codebook, scale, norm, dim, entries, scratch, factor);
}

void cnn_vq_high_bytes(int8_t* out, const int16_t* codebook, int64_t n) {
    for (int64_t i = 0; i < n; ++i) out[i] = static_cast<int8_t>(codebook[i] >> 8);
}
