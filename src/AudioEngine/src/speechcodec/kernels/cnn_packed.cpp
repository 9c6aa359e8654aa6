#include "speechcodec/kernels/cnn_packed.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

size_t cnn_packed_floats(int32_t Cout, int32_t n) {
    if (Cout < 1 || n < 1) return 0;
    return static_cast<size_t>((Cout + 7) / 8) * 8u * static_cast<size_t>(n);
}

void cnn_pack_weights(float* packed, const float* weights, int32_t Cout, int32_t n) {
    const int32_t blocks = (Cout + 7) / 8;
    for (int32_t b = 0; b < blocks; ++b)
        for (int32_t m = 0; m < n; ++m)
            for (int32_t l = 0; l < 8; ++l) {
                const int32_t o = 8 * b + l;
                packed[(static_cast<size_t>(b) * n + m) * 8 + l] =
                    o < Cout ? weights[static_cast<size_t>(o) * n + m] : 0.0f;
            }
}

namespace {

// Whether packed holds exactly (bit for bit) the packing of weights.
bool Matches(const float* packed, const float* weights, int32_t Cout, int32_t n) {
    const int32_t blocks = (Cout + 7) / 8;
    for (int32_t b = 0; b < blocks; ++b)
        for (int32_t l = 0; l < 8 && 8 * b + l < Cout; ++l) {
            const float* w = weights + static_cast<size_t>(8 * b + l) * n;
            for (int32_t m = 0; m < n; ++m)
                if (std::memcmp(&packed[(static_cast<size_t>(b) * n + m) * 8 + l], &w[m], sizeof(float)) != 0)
                    return false;
        }
    return true;
}

std::mutex& SetsLock() {
    static std::mutex m;
    return m;
}

}  // namespace

struct cnn_packed_set {
    cnn_packed_set* next;
    int32_t holders;
    std::vector<cnn_pack_call> calls;
    std::vector<size_t> at;  // float offset per call (unused for calls not packed)
    float* store;
};

namespace {

cnn_packed_set* g_sets = nullptr;  // under SetsLock()

// 32-byte aligned: every call's block is a multiple of 8 floats, so no
// eight-float load of a packed weight splits a cache line. A set of 1 MB or
// more (a network's weights, the codebooks) sits on whole 2 MB pages and
// asks for huge pages before its first touch: the codebooks are read 32 KB
// apart and every frame's weights come back from memory after the other
// side's search, so on 4 KB pages nearly every access walks the page table.
float* AllocStore(size_t floats) {
    const size_t bytes = sizeof(float) * (floats > 0 ? (floats + 7) / 8 * 8 : 8);
    constexpr size_t kHuge = size_t{2} << 20;
    if (bytes < kHuge / 2) return static_cast<float*>(std::aligned_alloc(32, bytes));
    const size_t whole = (bytes + kHuge - 1) / kHuge * kHuge;
    void* p = std::aligned_alloc(kHuge, whole);
#ifdef MADV_HUGEPAGE
    if (p) madvise(p, whole, MADV_HUGEPAGE);
#endif
    return static_cast<float*>(p);
}

bool SameSet(const cnn_packed_set& s, const cnn_pack_call* calls, int32_t count) {
    if (static_cast<int32_t>(s.calls.size()) != count) return false;
    for (int32_t i = 0; i < count; ++i) {
        const cnn_pack_call& a = s.calls[static_cast<size_t>(i)];
        if (a.weights != calls[i].weights || a.Cout != calls[i].Cout || a.n != calls[i].n) return false;
    }
    for (int32_t i = 0; i < count; ++i)
        if (calls[i].weights && !Matches(s.store + s.at[static_cast<size_t>(i)], calls[i].weights, calls[i].Cout,
                                         calls[i].n))
            return false;
    return true;
}

void Hand(const cnn_packed_set& s, const float** at) {
    for (size_t i = 0; i < s.calls.size(); ++i) at[i] = s.calls[i].weights ? s.store + s.at[i] : nullptr;
}

}  // namespace

const cnn_packed_set* cnn_packed_acquire(const cnn_pack_call* calls, int32_t count, const float** at) {
    std::lock_guard<std::mutex> lock(SetsLock());
    for (cnn_packed_set* s = g_sets; s; s = s->next) {
        if (!SameSet(*s, calls, count)) continue;
        ++s->holders;
        Hand(*s, at);
        return s;
    }
    auto* s = new (std::nothrow) cnn_packed_set{};
    if (!s) return nullptr;
    size_t total = 0;
    try {
        s->calls.assign(calls, calls + count);
        s->at.resize(static_cast<size_t>(count), 0);
    } catch (...) {
        delete s;
        return nullptr;
    }
    for (int32_t i = 0; i < count; ++i) {
        s->at[static_cast<size_t>(i)] = total;
        if (calls[i].weights) total += cnn_packed_floats(calls[i].Cout, calls[i].n);
    }
    s->store = AllocStore(total);
    if (!s->store) {
        delete s;
        return nullptr;
    }
    for (int32_t i = 0; i < count; ++i)
        if (calls[i].weights)
            cnn_pack_weights(s->store + s->at[static_cast<size_t>(i)], calls[i].weights, calls[i].Cout, calls[i].n);
    s->holders = 1;
    s->next = g_sets;
    g_sets = s;
    Hand(*s, at);
    return s;
}

void cnn_packed_release(const cnn_packed_set* set) {
    if (!set) return;
    std::lock_guard<std::mutex> lock(SetsLock());
    for (cnn_packed_set** p = &g_sets; *p; p = &(*p)->next) {
        if (*p != set) continue;
        cnn_packed_set* s = *p;
        if (--s->holders > 0) return;
        *p = s->next;
        std::free(s->store);
        delete s;
        return;
    }
}
