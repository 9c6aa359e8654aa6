#include "speechcodec/modelfile/codec_weights.h"

#include <sys/mman.h>

#include <atomic>
#include <cstring>

#include "speechcodec/modelfile/codec_tensor_table.h"

alignas(32) unsigned char codec_encoder_weights[kCodecEncoderWeightsSize];
alignas(32) unsigned char codec_vqc_weights[kCodecVqcWeightsSize];
alignas(32) unsigned char codec_decoder_weights[kCodecDecoderWeightsSize];
alignas(32) unsigned char codec_vqd_weights[kCodecVqdWeightsSize];
alignas(32) unsigned char codec_level_weights[kCodecLevelWeightsSize];
alignas(32) unsigned char codec_denoiser_weights[kCodecDenoiserWeightsSize];

namespace {

// One loaded flag per buffer, in model order.
uint8_t g_loaded[CODEC_MODEL_COUNT];
// Whether a load has written the model since the last test reset (what
// that reset has to clear).
bool g_touched[CODEC_MODEL_COUNT];

// Which bytes the last load of each model wrote: one bit per buffer byte
// (about 3 MB in all, static like the buffers, so loading never allocates).
uint8_t g_cover_encoder[kCodecEncoderWeightsSize / 8 + 1];
uint8_t g_cover_vqc[kCodecVqcWeightsSize / 8 + 1];
uint8_t g_cover_decoder[kCodecDecoderWeightsSize / 8 + 1];
uint8_t g_cover_vqd[kCodecVqdWeightsSize / 8 + 1];
uint8_t g_cover_level[kCodecLevelWeightsSize / 8 + 1];
uint8_t g_cover_denoiser[kCodecDenoiserWeightsSize / 8 + 1];

struct Slot {
    uint32_t id;
    unsigned char* buffer;
    uint32_t size;
    uint8_t* cover;
};

const Slot kSlots[CODEC_MODEL_COUNT] = {
    {kCodecEncoderModelId, codec_encoder_weights, kCodecEncoderWeightsSize, g_cover_encoder},
    {kCodecVqcModelId, codec_vqc_weights, kCodecVqcWeightsSize, g_cover_vqc},
    {kCodecDecoderModelId, codec_decoder_weights, kCodecDecoderWeightsSize, g_cover_decoder},
    {kCodecVqdModelId, codec_vqd_weights, kCodecVqdWeightsSize, g_cover_vqd},
    {kCodecLevelModelId, codec_level_weights, kCodecLevelWeightsSize, g_cover_level},
    {kCodecDenoiserModelId, codec_denoiser_weights, kCodecDenoiserWeightsSize, g_cover_denoiser},
};

// The codebooks are read at a stride of 4 KB (one page per component of a
// float codeword) and streamed whole by the search: on 4 KB pages nearly
// every access misses the TLB. The buffers ask for huge pages before their
// first touch (a load); where the kernel gives none nothing changes.
[[maybe_unused]] const bool g_huge_pages = [] {
#ifdef MADV_HUGEPAGE
    constexpr uintptr_t kHuge = uintptr_t{2} << 20;
    for (const Slot& s : kSlots) {
        const uintptr_t begin = (reinterpret_cast<uintptr_t>(s.buffer) + kHuge - 1) & ~(kHuge - 1);
        const uintptr_t end = (reinterpret_cast<uintptr_t>(s.buffer) + s.size) & ~(kHuge - 1);
        if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
#endif
    return true;
}();

int32_t Resolve(codec_model_index m, uint32_t id, unsigned char** buffer, uint8_t** flag, uint32_t* size) {
    const Slot& s = kSlots[m];
    if (id != s.id) return 0;
    *buffer = s.buffer;
    *flag = &g_loaded[m];
    *size = s.size;
    return g_loaded[m] ? 2 : 1;
}

// Sets bits [begin, end) of a coverage map.
void SetBits(uint8_t* map, uint32_t begin, uint32_t end) {
    while (begin < end && (begin & 7u) != 0) {
        map[begin >> 3] = static_cast<uint8_t>(map[begin >> 3] | (1u << (begin & 7u)));
        ++begin;
    }
    const uint32_t whole_end = end & ~7u;
    if (begin < whole_end) {
        std::memset(map + (begin >> 3), 0xff, (whole_end - begin) >> 3);
        begin = whole_end;
    }
    for (; begin < end; ++begin) map[begin >> 3] = static_cast<uint8_t>(map[begin >> 3] | (1u << (begin & 7u)));
}

// Whether every bit of [begin, end) is set.
bool AllBits(const uint8_t* map, uint32_t begin, uint32_t end) {
    for (; begin < end && (begin & 7u) != 0; ++begin)
        if (!(map[begin >> 3] & (1u << (begin & 7u)))) return false;
    for (; begin + 8 <= end; begin += 8)
        if (map[begin >> 3] != 0xff) return false;
    for (; begin < end; ++begin)
        if (!(map[begin >> 3] & (1u << (begin & 7u)))) return false;
    return true;
}

}  // namespace

uint8_t codec_encoder_weights_loaded() { return g_loaded[CODEC_MODEL_ENCODER]; }
uint8_t codec_vqc_weights_loaded() { return g_loaded[CODEC_MODEL_VQC]; }
uint8_t codec_decoder_weights_loaded() { return g_loaded[CODEC_MODEL_DECODER]; }
uint8_t codec_vqd_weights_loaded() { return g_loaded[CODEC_MODEL_VQD]; }
uint8_t codec_level_weights_loaded() { return g_loaded[CODEC_MODEL_LEVEL]; }
uint8_t codec_denoiser_weights_loaded() { return g_loaded[CODEC_MODEL_DENOISER]; }

int32_t codec_encoder_resolve(uint32_t id, unsigned char** buffer, uint8_t** flag, uint32_t* size) {
    return Resolve(CODEC_MODEL_ENCODER, id, buffer, flag, size);
}
int32_t codec_vqc_resolve(uint32_t id, unsigned char** buffer, uint8_t** flag, uint32_t* size) {
    return Resolve(CODEC_MODEL_VQC, id, buffer, flag, size);
}
int32_t codec_decoder_resolve(uint32_t id, unsigned char** buffer, uint8_t** flag, uint32_t* size) {
    return Resolve(CODEC_MODEL_DECODER, id, buffer, flag, size);
}
int32_t codec_vqd_resolve(uint32_t id, unsigned char** buffer, uint8_t** flag, uint32_t* size) {
    return Resolve(CODEC_MODEL_VQD, id, buffer, flag, size);
}
int32_t codec_level_resolve(uint32_t id, unsigned char** buffer, uint8_t** flag, uint32_t* size) {
    return Resolve(CODEC_MODEL_LEVEL, id, buffer, flag, size);
}
int32_t codec_denoiser_resolve(uint32_t id, unsigned char** buffer, uint8_t** flag, uint32_t* size) {
    return Resolve(CODEC_MODEL_DENOISER, id, buffer, flag, size);
}

int32_t codec_decoder_resolve_all(uint32_t id, unsigned char** buffer, uint8_t** flag, uint32_t* size) {
    const int32_t r = codec_vqd_resolve(id, buffer, flag, size);
    if (r > 0) return r;
    return codec_decoder_resolve(id, buffer, flag, size);
}

int32_t codec_encoder_resolve_all(uint32_t id, unsigned char** buffer, uint8_t** flag, uint32_t* size) {
    int32_t r = codec_level_resolve(id, buffer, flag, size);
    if (r > 0) return r;
    r = codec_vqc_resolve(id, buffer, flag, size);
    if (r > 0) return r;
    return codec_encoder_resolve(id, buffer, flag, size);
}

int32_t codec_model_resolve(uint32_t id, uint32_t /*a*/, uint32_t /*b*/, unsigned char** buffer, uint8_t** flag,
                            uint32_t* size) {
    int32_t r = codec_decoder_resolve_all(id, buffer, flag, size);
    if (r > 0) return r;
    r = codec_encoder_resolve_all(id, buffer, flag, size);
    if (r > 0) return r;
    return codec_denoiser_resolve(id, buffer, flag, size);
}

codec_model_index codec_weights_model_of(const unsigned char* buffer) {
    for (int m = 0; m < CODEC_MODEL_COUNT; ++m)
        if (kSlots[m].buffer == buffer) return static_cast<codec_model_index>(m);
    return CODEC_MODEL_COUNT;
}

namespace {
std::atomic<uint32_t> g_generation{1};
void Bump() {
    uint32_t g = g_generation.load(std::memory_order_relaxed) + 1;
    g_generation.store(g ? g : 1, std::memory_order_relaxed);
}
}  // namespace

uint32_t codec_weights_generation() { return g_generation.load(std::memory_order_relaxed); }

bool codec_weights_begin_load(const unsigned char* buffer) {
    const codec_model_index m = codec_weights_model_of(buffer);
    if (m == CODEC_MODEL_COUNT) return false;
    Bump();
    g_touched[m] = true;
    std::memset(kSlots[m].cover, 0, kSlots[m].size / 8 + 1);
    return true;
}

void codec_weights_end_load(unsigned char* buffer) {
    const codec_model_index m = codec_weights_model_of(buffer);
    if (m == CODEC_MODEL_COUNT) return;
    Bump();
    const uint8_t* map = kSlots[m].cover;
    const uint32_t size = kSlots[m].size;
    // Runs of unwritten bytes are cleared with one memset each: a file that
    // covers its tensors leaves only the gaps between them, a sparse one a
    // few long runs.
    uint32_t run = 0;   // start of the pending unwritten run
    bool open = false;
    uint32_t i = 0;
    while (i < size) {
        if ((i & 63u) == 0 && i + 64 <= size) {
            // 64 bytes at once: all written, or none.
            uint64_t word;
            std::memcpy(&word, map + (i >> 3), sizeof word);
            if (word == ~0ull || word == 0) {
                if (word == 0 && !open) run = i;
                if (word == ~0ull && open) std::memset(buffer + run, 0, i - run);
                open = word == 0;
                i += 64;
                continue;
            }
        }
        const uint8_t bits = map[i >> 3];
        const uint32_t n = size - i < 8 ? size - i : 8;
        const uint8_t all = static_cast<uint8_t>((1u << n) - 1u);
        if ((bits & all) == 0) {
            if (!open) run = i;
            open = true;
        } else {
            if (open) std::memset(buffer + run, 0, i - run);
            open = false;
            if ((bits & all) != all)
                for (uint32_t k = 0; k < n; ++k)
                    if (!(bits & (1u << k))) buffer[i + k] = 0;
        }
        i += 8;
    }
    if (open) std::memset(buffer + run, 0, size - run);
}

void codec_weights_note_written(const unsigned char* buffer, uint32_t offset, uint32_t count) {
    const codec_model_index m = codec_weights_model_of(buffer);
    if (m == CODEC_MODEL_COUNT) return;
    // The reader copies only inside the buffer; the clamp keeps this safe
    // for any caller.
    if (offset >= kSlots[m].size) return;
    const uint64_t end = static_cast<uint64_t>(offset) + count;
    SetBits(kSlots[m].cover, offset, end > kSlots[m].size ? kSlots[m].size : static_cast<uint32_t>(end));
}

uint32_t codec_weights_missing(codec_model_index model, uint16_t* out, uint32_t max) {
    if (model >= CODEC_MODEL_COUNT) return 0;
    const codec_model_entry& me = codec_tensor_table.models[model];
    uint32_t n = 0;
    for (uint32_t i = me.first_tensor; i < static_cast<uint32_t>(me.first_tensor) + me.tensor_count; ++i) {
        const codec_tensor_entry& t = codec_tensor_table.tensors[i];
        if (AllBits(kSlots[model].cover, t.offset, t.offset + t.bytes)) continue;
        if (n < max && out) out[n] = static_cast<uint16_t>(i);
        ++n;
    }
    return n;
}

bool codec_weights_finite(codec_model_index model) {
    if (model >= CODEC_MODEL_COUNT) return true;
    const codec_model_entry& me = codec_tensor_table.models[model];
    for (uint32_t i = me.first_tensor; i < static_cast<uint32_t>(me.first_tensor) + me.tensor_count; ++i) {
        const codec_tensor_entry& t = codec_tensor_table.tensors[i];
        if (t.kind == CODEC_TENSOR_CB_INT16) continue;
        const unsigned char* p = kSlots[model].buffer + t.offset;
        // An all-ones exponent is an infinity or a NaN; one OR over the
        // tensor keeps the scan a single pass the compiler vectorises.
        uint32_t bad = 0;
        for (uint32_t k = 0; k + 4 <= t.bytes; k += 4) {
            uint32_t u;
            std::memcpy(&u, p + k, sizeof u);
            bad |= static_cast<uint32_t>((u & 0x7f800000u) == 0x7f800000u);
        }
        if (bad) return false;
    }
    return true;
}

void codec_weights_clear(codec_model_index model) {
    if (model >= CODEC_MODEL_COUNT) return;
    g_touched[model] = true;
    std::memset(kSlots[model].buffer, 0, kSlots[model].size);
    std::memset(kSlots[model].cover, 0, kSlots[model].size / 8 + 1);
}

bool codec_weights_complete(codec_model_index model) {
    if (model >= CODEC_MODEL_COUNT || !g_loaded[model]) return false;
    return codec_weights_missing(model, nullptr, 0) == 0;
}

void codec_weights_reset_for_test() {
    Bump();
    for (int m = 0; m < CODEC_MODEL_COUNT; ++m) {
        g_loaded[m] = 0;
        if (!g_touched[m]) continue;   // only loads write the buffers
        std::memset(kSlots[m].buffer, 0, kSlots[m].size);
        std::memset(kSlots[m].cover, 0, kSlots[m].size / 8 + 1);
        g_touched[m] = false;
    }
}
