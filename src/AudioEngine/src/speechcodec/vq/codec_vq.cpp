#include "speechcodec/vq/codec_vq.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include <sys/mman.h>

#include "speechcodec/kernels/cnn_kernels.h"
#include "speechcodec/kernels/cnn_packed.h"
#include "speechcodec/modelfile/codec_tensor_table.h"
#include "speechcodec/modelfile/codec_weights.h"

namespace {

constexpr uint32_t kVqcSearch[6] = {0x000000, 0x0a0000, 0x140000, 0x1e0000, 0x280000, 0x320000};
constexpr uint32_t kVqcFloat[5] = {0x3c0000, 0x500000, 0x640000, 0x780000, 0x8c0000};
constexpr uint32_t kVqcScale[6] = {0xa06010, 0xa07010, 0xa08010, 0xa09010, 0xa0a010, 0xa0b010};
constexpr uint32_t kVqcNorm[6] = {0xa05010, 0xa04010, 0xa03010, 0xa02010, 0xa01010, 0xa00010};
constexpr uint32_t kVqdFloat[6] = {0x000000, 0x140000, 0x280000, 0x3c0000, 0x500000, 0x640000};
constexpr float kSearchFactor = 2.0f;
constexpr int64_t kStageValues = int64_t(kCodecVqEntries) * kCodecVqDim;
constexpr uint8_t kPlainRuns = 31;

const int16_t* SearchBook(int32_t s) { return reinterpret_cast<const int16_t*>(codec_vqc_weights + kVqcSearch[s]); }
const float* VqcFloat(int32_t s) { return reinterpret_cast<const float*>(codec_vqc_weights + kVqcFloat[s]); }

// How much of each codeword a stage reads, decided when its table is made.
// A stage whose codewords are exactly zero past `search` components (in
// whole 32-component chunks, so no product moves to another partial sum)
// gets the same scores from the search over those components alone while
// the input is finite past them; one whose float codewords are all +0.0
// past `fetch` components leaves the same residual with the codeword
// fetched up to there and zeros after (x - +0.0 is x's own subtraction).
// The trained residual stages carry only the lower half of the embedding,
// so this halves what every frame streams in from memory.
struct StageWidths {
    int32_t search[kCodecVqStages];
    int32_t fetch[kCodecVqStages - 1];
};

int32_t ChunkCeil(int32_t n) { return n <= 32 ? 32 : (n + 31) / 32 * 32; }

StageWidths WidthsNow() {
    StageWidths w{};
    for (int32_t s = 0; s < kCodecVqStages; ++s) {
        const int16_t* c = SearchBook(s);
        int32_t used = 0;
        for (int32_t j = 0; j < kCodecVqEntries; ++j)
            for (int32_t i = kCodecVqDim - 1; i >= used; --i)
                if (c[int64_t(j) * kCodecVqDim + i] != 0) {
                    used = i + 1;
                    break;
                }
        w.search[s] = ChunkCeil(used);
    }
    for (int32_t s = 0; s < kCodecVqStages - 1; ++s) {
        const float* f = VqcFloat(s);  // dimension-major
        int32_t used = 0;
        for (int32_t i = kCodecVqDim - 1; i >= 0 && used == 0; --i)
            for (int32_t j = 0; j < kCodecVqEntries; ++j) {
                uint32_t u;
                std::memcpy(&u, f + int64_t(i) * kCodecVqEntries + j, sizeof u);
                if (u != 0) {
                    used = i + 1;
                    break;
                }
            }
        w.fetch[s] = ChunkCeil(used);
    }
    return w;
}

// A table: the six stages at s·kStageValues, stage s's rows w.search[s]
// bytes apart, and its widths after them.
constexpr int64_t kWidthsAt = kCodecVqStages * kStageValues;
const StageWidths& WidthsOf(const int8_t* high) { return *reinterpret_cast<const StageWidths*>(high + kWidthsAt); }

void FillHigh(int8_t* bytes, const StageWidths& w) {
    for (int32_t s = 0; s < kCodecVqStages; ++s) {
        const int16_t* c = SearchBook(s);
        int8_t* h = bytes + s * kStageValues;
        if (w.search[s] == kCodecVqDim) cnn_vq_high_bytes(h, c, kStageValues);
        else
            for (int32_t j = 0; j < kCodecVqEntries; ++j)
                cnn_vq_high_bytes(h + int64_t(j) * w.search[s], c + int64_t(j) * kCodecVqDim, w.search[s]);
    }
    std::memcpy(bytes + kWidthsAt, &w, sizeof w);
}

// The shared high-byte tables: one per distinct codebook content.
struct HighTable {
    HighTable* next;
    int32_t holders;
    int8_t* bytes;  // as FillHigh writes them
};
HighTable* g_tables = nullptr;  // under TablesLock()
std::mutex& TablesLock() {
    static std::mutex m;
    return m;
}
bool Matches(const int8_t* high, const StageWidths& w) {
    if (std::memcmp(&WidthsOf(high), &w, sizeof w) != 0) return false;
    for (int32_t s = 0; s < kCodecVqStages; ++s) {
        const int16_t* c = SearchBook(s);
        const int8_t* h = high + s * kStageValues;
        const int32_t n = w.search[s];  // the codewords are zero past n
        for (int32_t j = 0; j < kCodecVqEntries; ++j)
            for (int32_t i = 0; i < n; ++i)
                if (h[int64_t(j) * n + i] != static_cast<int8_t>(c[int64_t(j) * kCodecVqDim + i] >> 8)) return false;
    }
    return true;
}

// Whether x[from .. kCodecVqDim) holds no infinity or NaN.
bool FiniteFrom(const float* x, int32_t from) {
    uint32_t bad = 0;
    for (int32_t i = from; i < kCodecVqDim; ++i) {
        uint32_t u;
        std::memcpy(&u, x + i, sizeof u);
        bad |= static_cast<uint32_t>((u & 0x7f800000u) == 0x7f800000u);
    }
    return bad == 0;
}

// A codeword index as it is read: -1 for absent (below 0 or NaN), else the
// truncated value capped at the last codeword.
int32_t ReadIndex(float v) {
    if (!(v >= 0.0f)) return -1;
    if (v >= static_cast<float>(kCodecVqEntries - 1)) return kCodecVqEntries - 1;
    return static_cast<int32_t>(v);
}

// Codeword i of a codebook packed by cnn_pack_weights as 320 x 1024. The
// element loops here take restrict pointers and fixed counts, so the
// compiler turns them into vector moves and adds (the same values).
void FetchPacked(float* __restrict out, const float* __restrict packed, int32_t i, int32_t dims = kCodecVqDim) {
    static_assert(kCodecVqDim % 8 == 0, "whole blocks of eight dimensions");
    const float* c = packed + i * 8;
    for (int32_t b = 0; b < dims / 8; ++b)
        for (int32_t j = 0; j < 8; ++j) out[8 * b + j] = c[b * int64_t(kCodecVqEntries) * 8 + j];
}

// out += codeword i of a packed codebook.
void AccumulatePacked(float* __restrict out, const float* __restrict packed, int32_t i) {
    const float* c = packed + i * 8;
    for (int32_t b = 0; b < kCodecVqDim / 8; ++b)
        for (int32_t j = 0; j < 8; ++j) out[8 * b + j] = out[8 * b + j] + c[b * int64_t(kCodecVqEntries) * 8 + j];
}

// The residual a stage leaves: out = x - cw.
void Residual(float* __restrict out, const float* __restrict x, const float* __restrict cw) {
    for (int32_t i = 0; i < kCodecVqDim; ++i) out[i] = x[i] - cw[i];
}

void Compress(const cnn_kernel_set& k, float* index_out, const float* embedding, void* state, const int8_t* high,
              const float* const* packed) {
    unsigned char* st = static_cast<unsigned char*>(state);
    float* idx = reinterpret_cast<float*>(st + codec_vqc_state_layout::kIndices);
    float* cw = reinterpret_cast<float*>(st + codec_vqc_state_layout::kCodeword);
    float* res = reinterpret_cast<float*>(st + codec_vqc_state_layout::kResiduals);
    float* scores = reinterpret_cast<float*>(st + codec_vqc_state_layout::kScores);
    uint8_t* hints = st + codec_vqc_state_layout::kHints;
    const float* x = embedding;
    const StageWidths* w = high ? &WidthsOf(high) : nullptr;
    for (int32_t s = 0; s < kCodecVqStages; ++s) {
        const int16_t* book = SearchBook(s);
        const float* scale = reinterpret_cast<const float*>(codec_vqc_weights + kVqcScale[s]);
        const float* norm = reinterpret_cast<const float*>(codec_vqc_weights + kVqcNorm[s]);
        const int8_t* h = high ? high + s * kStageValues : nullptr;
        int32_t n = w ? w->search[s] : kCodecVqDim;
        if (n < kCodecVqDim && !FiniteFrom(x, n)) {
            // The skipped products would not be zeros: every component, and
            // the plain search (the table holds n bytes a row).
            n = kCodecVqDim;
            h = nullptr;
        }
        // Where the bounds let most codewords through (a stage whose high
        // bytes say little about its codewords) they only add to the plain
        // search: that stage runs plain for the next kPlainRuns searches,
        // then tries them again. Either way gives the same index.
        uint8_t& plain = hints[s];
        if (plain > kPlainRuns) plain = 0;  // the state's bytes as the caller left them
        if (h && plain > 0) {
            --plain;
            h = nullptr;
        }
        const int32_t scored =
            k.vq_nearest_rows(&idx[s], x, book, kCodecVqDim, h, scale, norm, n, kCodecVqEntries, scores, kSearchFactor);
        if (h) plain = scored > kCodecVqEntries / 4 ? kPlainRuns : 0;
        if (s == kCodecVqStages - 1) break;  // no stage-5 codeword is subtracted
        const int32_t f = w ? w->fetch[s] : kCodecVqDim;
        if (packed) FetchPacked(cw, packed[s], static_cast<int32_t>(idx[s]), f);
        else k.vq_fetch(cw, VqcFloat(s), static_cast<int32_t>(idx[s]), kCodecVqEntries, f);
        for (int32_t i = f; i < kCodecVqDim; ++i) cw[i] = 0.0f;
        float* next = res + s * kCodecVqDim;
        Residual(next, x, cw);
        x = next;
    }
    std::memcpy(index_out, idx, sizeof(float) * kCodecVqStages);
}

void Decompress(const cnn_kernel_set& k, float* embedding_out, const float* index) {
    const int32_t i0 = ReadIndex(index[0]);
    k.vq_fetch(embedding_out, reinterpret_cast<const float*>(codec_vqd_weights + kVqdFloat[0]), i0 < 0 ? 0 : i0,
               kCodecVqEntries, kCodecVqDim);
    for (int32_t s = 1; s < kCodecVqStages; ++s) {
        const int32_t i = ReadIndex(index[s]);
        if (i < 0) continue;
        k.vq_accumulate(embedding_out, reinterpret_cast<const float*>(codec_vqd_weights + kVqdFloat[s]), i,
                        kCodecVqEntries, kCodecVqDim);
    }
}

}  // namespace

void codec_vqc_forward(float* index_out, const float* embedding, void* state) {
    Compress(cnn_kernels_portable, index_out, embedding, state, nullptr, nullptr);
}
void codec_vqc_forward_avx2(float* index_out, const float* embedding, void* state) {
    Compress(cnn_kernels_avx2, index_out, embedding, state, nullptr, nullptr);
}
void codec_vqc_forward_nearest_avx2(float* index_out, const float* embedding, void* state, const int8_t* high,
                                    const float* const* packed) {
    Compress(cnn_kernels_avx2, index_out, embedding, state, high, packed);
}
void codec_vqc_forward_with(const cnn_kernel_set& k, float* index_out, const float* embedding, void* state,
                            const int8_t* high, const float* const* packed) {
    Compress(k, index_out, embedding, state, high, packed);
}

void codec_vqc_pack_calls(cnn_pack_call* calls) {
    for (int32_t s = 0; s < kCodecVqStages - 1; ++s) calls[s] = {VqcFloat(s), kCodecVqDim, kCodecVqEntries};
}

const int8_t* codec_vqc_high_acquire() {
    std::lock_guard<std::mutex> lock(TablesLock());
    const StageWidths w = WidthsNow();
    for (HighTable* t = g_tables; t; t = t->next)
        if (Matches(t->bytes, w)) {
            ++t->holders;
            return t->bytes;
        }
    auto* t = static_cast<HighTable*>(std::malloc(sizeof(HighTable)));
    // One whole 2 MB page (the table is 1,966,080 bytes), asked for before its
    // first touch: every frame streams the table back from memory after the
    // network's weights, and on 4 KB pages the walk restarts every page.
    constexpr size_t kHuge = size_t{2} << 20;
    static_assert(size_t(kWidthsAt) + sizeof(StageWidths) <= kHuge, "the table within one huge page");
    int8_t* bytes = static_cast<int8_t*>(std::aligned_alloc(kHuge, kHuge));
#ifdef MADV_HUGEPAGE
    if (bytes) madvise(bytes, kHuge, MADV_HUGEPAGE);
#endif
    if (!t || !bytes) {
        std::free(t);
        std::free(bytes);
        return nullptr;
    }
    FillHigh(bytes, w);
    *t = {g_tables, 1, bytes};
    g_tables = t;
    return bytes;
}

void codec_vqc_high_release(const int8_t* high) {
    if (!high) return;
    std::lock_guard<std::mutex> lock(TablesLock());
    for (HighTable** p = &g_tables; *p; p = &(*p)->next) {
        if ((*p)->bytes != high) continue;
        HighTable* t = *p;
        if (--t->holders > 0) return;
        *p = t->next;
        std::free(t->bytes);
        std::free(t);
        return;
    }
}
int32_t codec_vqc_state_size() { return 13344; }

void codec_vqd_pack_calls(cnn_pack_call* calls) {
    for (int32_t s = 0; s < kCodecVqStages; ++s)
        calls[s] = {reinterpret_cast<const float*>(codec_vqd_weights + kVqdFloat[s]), kCodecVqDim, kCodecVqEntries};
}

void codec_vqd_forward_packed(float* embedding_out, const float* index, const float* const* packed) {
    const int32_t i0 = ReadIndex(index[0]);
    FetchPacked(embedding_out, packed[0], i0 < 0 ? 0 : i0);
    for (int32_t s = 1; s < kCodecVqStages; ++s) {
        const int32_t i = ReadIndex(index[s]);
        if (i >= 0) AccumulatePacked(embedding_out, packed[s], i);
    }
}

void codec_vqd_forward(float* embedding_out, const float* index, void* /*state*/) {
    Decompress(cnn_kernels_portable, embedding_out, index);
}
void codec_vqd_forward_avx2(float* embedding_out, const float* index, void* /*state*/) {
    Decompress(cnn_kernels_avx2, embedding_out, index);
}
int32_t codec_vqd_state_size() { return 0; }

void codec_vq_lookup(int32_t index, int32_t stage, float* out) {
    const int32_t s = stage < 0 ? 0 : (stage > 4 ? 4 : stage);
    const int32_t i = index < 0 ? 0 : (index > kCodecVqEntries - 1 ? kCodecVqEntries - 1 : index);
    cnn_vq_fetch(out, reinterpret_cast<const float*>(codec_vq_lookup_codebooks[s]), i, kCodecVqEntries, kCodecVqDim);
}

uint32_t codec_vqc_search_offset(int32_t stage) { return kVqcSearch[stage]; }
uint32_t codec_vqc_float_offset(int32_t stage) { return kVqcFloat[stage]; }
uint32_t codec_vqc_scale_offset(int32_t stage) { return kVqcScale[stage]; }
uint32_t codec_vqc_norm_offset(int32_t stage) { return kVqcNorm[stage]; }
uint32_t codec_vqd_float_offset(int32_t stage) { return kVqdFloat[stage]; }
