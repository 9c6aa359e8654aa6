/*
 * Rearranges weight matrices into blocks of eight outputs, builds lists of the non-zero weights
 * for sparse ones, and shares both between callers. cnn_packed_acquire copies raw weights into one
 * aligned store and hands out a pointer per call; cnn_skip_plan_acquire then works on such packed
 * weights, while cnn_skip_plan_acquire_one starts from the raw weights of a single output. Sets
 * and plans sit in two linked lists with holder counts under one mutex, and the last release frees
 * them. A plan made from packed weights is found again by their address alone, so it must be
 * released before the set that owns them.
 */
#include "speechcodec/kernels/cnn_packed.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

// Cout is rounded up to whole blocks of eight: Cout = 12 and n = 84 give 16 · 84 = 1344 floats. An
// empty matrix takes none.
size_t cnn_packed_floats(int32_t Cout, int32_t n) {
    if (Cout < 1 || n < 1) return 0;
    return static_cast<size_t>((Cout + 7) / 8) * 8u * static_cast<size_t>(n);
}

// For each block of eight outputs and each input position m, the eight outputs' weights lie side
// by side. With n = 84, output 9 at m = 5 is block 1, lane 1, so it goes to (84 + 5) · 8 + 1 =
// 713. packed must have room for cnn_packed_floats(Cout, n) floats.
void cnn_pack_weights(float* packed, const float* weights, int32_t Cout, int32_t n) {
    const int32_t blocks = (Cout + 7) / 8;
    for (int32_t b = 0; b < blocks; ++b)
        for (int32_t m = 0; m < n; ++m)
            for (int32_t l = 0; l < 8; ++l) {
                const int32_t o = 8 * b + l;
                // Lanes past Cout in the last block are filled with zeros, so they never make a
                // vector count as non-zero in ZeroVector.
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
            // Comparing bits rather than values keeps 0.0 and -0.0 apart and lets a NaN match
            // itself. The padding lanes are not looked at.
            for (int32_t m = 0; m < n; ++m)
                if (std::memcmp(&packed[(static_cast<size_t>(b) * n + m) * 8 + l], &w[m], sizeof(float)) != 0)
                    return false;
        }
    return true;
}

// A function-local static is built on first use, thread-safely, so the lock does not depend on the
// initialisation order of other units. It guards the plan list as well as the set list.
std::mutex& SetsLock() {
    static std::mutex m;
    return m;
}

}  // namespace

// One shared packing. The raw pointers in calls serve only as a key: the weights are read again
// only through the pointers of a later acquire.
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
    // aligned_alloc wants a size that is a multiple of the alignment, hence whole vectors of eight
    // floats. An empty set still gets one vector, so null means only that the allocation failed.
    const size_t bytes = sizeof(float) * (floats > 0 ? (floats + 7) / 8 * 8 : 8);
    constexpr size_t kHuge = size_t{2} << 20;
    if (bytes < kHuge / 2) return static_cast<float*>(std::aligned_alloc(32, bytes));
    // Whole huge pages only: 3 MB becomes 4 MB, and 1 MB already takes 2 MB.
    const size_t whole = (bytes + kHuge - 1) / kHuge * kHuge;
    void* p = std::aligned_alloc(kHuge, whole);
#ifdef MADV_HUGEPAGE
    // Only a hint: if the kernel declines, the memory works on ordinary pages, so the result is
    // not checked.
    if (p) madvise(p, whole, MADV_HUGEPAGE);
#endif
    return static_cast<float*>(p);
}

// The cheap key (pointers and shapes, in order) is compared first, and the weights themselves only
// when it agrees.
bool SameSet(const cnn_packed_set& s, const cnn_pack_call* calls, int32_t count) {
    if (static_cast<int32_t>(s.calls.size()) != count) return false;
    for (int32_t i = 0; i < count; ++i) {
        const cnn_pack_call& a = s.calls[static_cast<size_t>(i)];
        if (a.weights != calls[i].weights || a.Cout != calls[i].Cout || a.n != calls[i].n) return false;
    }
    // An equal address is not enough, since the memory may have been refilled with other weights
    // since the set was packed.
    for (int32_t i = 0; i < count; ++i)
        if (calls[i].weights && !Matches(s.store + s.at[static_cast<size_t>(i)], calls[i].weights, calls[i].Cout,
                                         calls[i].n))
            return false;
    return true;
}

// Writes one pointer per call, null where the call has no weights. The pointers stay valid until
// the last holder releases the set.
void Hand(const cnn_packed_set& s, const float** at) {
    for (size_t i = 0; i < s.calls.size(); ++i) at[i] = s.calls[i].weights ? s.store + s.at[i] : nullptr;
}

}  // namespace

// Returns a set already held with the same calls and contents, or packs a new one. The lock is
// held during packing, so a second caller asking for the same weights waits and then shares them.
// On failure the result is null and at is left untouched.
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
    // Offsets are running sums: calls of 12 × 84, no weights, and 8 × 10 start at 0, 1344 and
    // 1344, with a total of 1424 floats.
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
    // The set is linked only once it is complete, so the failure paths above need not unlink
    // anything.
    s->next = g_sets;
    g_sets = s;
    Hand(*s, at);
    return s;
}

// Drops one holder; the last one unlinks and frees the set, which ends every pointer handed out
// from it. Null or a pointer not in the list does nothing.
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

namespace {

// The sign bit is masked off, so -0.0 counts as zero, while a NaN or a denormal does not.
bool ZeroVector(const float* v) {
    uint32_t any = 0;
    for (int l = 0; l < 8; ++l) {
        uint32_t u;
        std::memcpy(&u, v + l, sizeof u);
        any |= u & 0x7fffffffu;
    }
    return any == 0;
}

// A plan together with the storage it points into. plan holds raw pointers to the data of the
// vectors below, so they must not change size once it is filled in. plan.group tells the forms
// apart: 0 for rows, kSkipGroup for groups, -1 for one output.
struct SkipPlanHeld {
    cnn_skip_plan plan;
    SkipPlanHeld* next;
    int32_t holders;
    const float* packed;  // one output: the weights
    bool one_frame;
    std::vector<int32_t> start, index, tap, used;
    std::vector<float> values;  // one output: the weights it was made from
    float* w;
};

SkipPlanHeld* g_plans = nullptr;  // under SetsLock()

// A skipping sum costs about twice a packed one per vector kept (one
// broadcast per multiply-add, not per two), the grouped form about the same.
constexpr int64_t kKeepRows = 4;       // rows: keep at most 1/4 of the vectors
constexpr int64_t kKeepGroupsNum = 3;  // groups: at most 3/4
constexpr int64_t kKeepGroupsDen = 4;

// Copies out the vectors of eight weights that are not all zero. Null means an allocation failed
// or too few vectors are zero to pay; packed must have been made with n = K · Cin.
SkipPlanHeld* MakePlan(const float* packed, int32_t Cout, int32_t K, int32_t Cin, bool one_frame) {
    // A row is one block of eight outputs at one tap, r = block · K + tap: with K = 3, row 4 is
    // block 1, tap 1.
    const int32_t blocks = (Cout + 7) / 8, rows = blocks * K;
    const int64_t bstride = static_cast<int64_t>(K) * Cin * 8;
    auto vec = [&](int32_t r, int32_t i) { return packed + (r / K) * bstride + (static_cast<int64_t>(r % K) * Cin + i) * 8; };
    auto* h = new (std::nothrow) SkipPlanHeld{};
    if (!h) return nullptr;
    int64_t floats = 0;
    try {
        if (!one_frame) {
            // The entries of row r are start[r] up to start[r + 1], so start has one element more
            // than there are rows.
            h->start.push_back(0);
            for (int32_t r = 0; r < rows; ++r) {
                for (int32_t i = 0; i < Cin; ++i)
                    if (!ZeroVector(vec(r, i))) h->index.push_back(i);
                h->start.push_back(static_cast<int32_t>(h->index.size()));
            }
            // With 6 rows and Cin = 8 there are 48 vectors, and a plan is made only if at most 12
            // are kept.
            if (static_cast<int64_t>(h->index.size()) * kKeepRows > static_cast<int64_t>(rows) * Cin) {
                delete h;
                return nullptr;
            }
            floats = static_cast<int64_t>(h->index.size()) * 8;
        } else {
            h->start.push_back(0);
            for (int32_t g0 = 0; g0 < rows; g0 += kSkipGroup) {
                const int32_t g = rows - g0 < kSkipGroup ? rows - g0 : kSkipGroup;
                // The rows of a group share one channel list: a channel stays if any row needs it,
                // and then all g vectors are stored, zero ones included. The last group may have
                // fewer rows.
                for (int32_t i = 0; i < Cin; ++i) {
                    bool keep = false;
                    for (int32_t r = g0; r < g0 + g; ++r) keep = keep || !ZeroVector(vec(r, i));
                    if (keep) {
                        h->index.push_back(i);
                        floats += 8 * g;
                    }
                }
                h->start.push_back(static_cast<int32_t>(h->index.size()));
            }
            if (floats * kKeepGroupsDen > static_cast<int64_t>(rows) * Cin * 8 * kKeepGroupsNum) {
                delete h;
                return nullptr;
            }
        }
    } catch (...) {
        delete h;
        return nullptr;
    }
    // A matrix of zeros gives a valid plan with no entries; one vector is still allocated so that
    // null means failure.
    h->w = static_cast<float*>(std::aligned_alloc(32, static_cast<size_t>(floats > 0 ? floats : 8) * sizeof(float)));
    if (!h->w) {
        delete h;
        return nullptr;
    }
    float* d = h->w;
    if (!one_frame) {
        for (int32_t r = 0; r < rows; ++r)
            for (int32_t e = h->start[static_cast<size_t>(r)]; e < h->start[static_cast<size_t>(r) + 1]; ++e, d += 8)
                std::memcpy(d, vec(r, h->index[static_cast<size_t>(e)]), 8 * sizeof(float));
    } else {
        // Vectors are written in the order of index, g in a row per entry, so a reader can walk w
        // straight through.
        for (int32_t g0 = 0, u = 0; g0 < rows; g0 += kSkipGroup, ++u) {
            const int32_t g = rows - g0 < kSkipGroup ? rows - g0 : kSkipGroup;
            for (int32_t e = h->start[static_cast<size_t>(u)]; e < h->start[static_cast<size_t>(u) + 1]; ++e)
                for (int32_t r = g0; r < g0 + g; ++r, d += 8)
                    std::memcpy(d, vec(r, h->index[static_cast<size_t>(e)]), 8 * sizeof(float));
        }
    }
    h->packed = packed;
    h->one_frame = one_frame;
    h->plan = {Cout, K, Cin, one_frame ? kSkipGroup : 0, static_cast<int32_t>(h->start.size()) - 1, h->start.data(),
               h->index.data(), h->w, nullptr, 0, nullptr};
    return h;
}

}  // namespace

// Null is a normal answer here, meaning there is no plan to use. It is not remembered, so asking
// again for the same dense weights scans them again.
const cnn_skip_plan* cnn_skip_plan_acquire(const float* packed, int32_t Cout, int32_t K, int32_t Cin,
                                           bool one_frame) {
    if (!packed || Cout < 1 || K < 1 || Cin < 1) return nullptr;
    std::lock_guard<std::mutex> lock(SetsLock());
    for (SkipPlanHeld* h = g_plans; h; h = h->next) {
        if (h->packed != packed || h->plan.group < 0 || h->one_frame != one_frame || h->plan.Cout != Cout ||
            h->plan.K != K || h->plan.Cin != Cin)
            continue;
        ++h->holders;
        return &h->plan;
    }
    SkipPlanHeld* h = MakePlan(packed, Cout, K, Cin, one_frame);
    if (!h) return nullptr;
    h->holders = 1;
    h->next = g_plans;
    g_plans = h;
    return &h->plan;
}

// Serves both kinds of plan, since both are in the same list and are found by the address of their
// plan member.
void cnn_skip_plan_release(const cnn_skip_plan* plan) {
    if (!plan) return;
    std::lock_guard<std::mutex> lock(SetsLock());
    for (SkipPlanHeld** p = &g_plans; *p; p = &(*p)->next) {
        if (&(*p)->plan != plan) continue;
        SkipPlanHeld* h = *p;
        if (--h->holders > 0) return;
        *p = h->next;
        std::free(h->w);
        delete h;
        return;
    }
}

namespace {

// Lists the non-zero weights of a single output, each repeated eight times. Channels are
// renumbered in order of first use. With K = 3, Cin = 4 and non-zeros at (tap 0, channel 2), (1,
// 0) and (2, 2): used = 2, 0; index = 0, 0, 1; tap = 0, 2, 1; start = 0, 2, 3.
SkipPlanHeld* MakeOnePlan(const float* weights, int32_t K, int32_t Cin) {
    const int64_t n = static_cast<int64_t>(K) * Cin;
    auto* h = new (std::nothrow) SkipPlanHeld{};
    if (!h) return nullptr;
    std::vector<float> w8;
    try {
        // This copy lets a later acquire notice that the memory at the same address now holds
        // other weights.
        h->values.assign(weights, weights + n);
        std::vector<int32_t> slot(static_cast<size_t>(Cin), -1);
        h->start.push_back(0);
        // Even taps, then odd taps, each over i, then k, upwards.
        for (int32_t parity = 0; parity < 2; ++parity) {
            for (int32_t i = 0; i < Cin; ++i)
                for (int32_t k = parity; k < K; k += 2) {
                    const float v = weights[static_cast<int64_t>(k) * Cin + i];
                    uint32_t u;
                    std::memcpy(&u, &v, sizeof u);
                    if ((u & 0x7fffffffu) == 0) continue;
                    if (slot[static_cast<size_t>(i)] < 0) {
                        slot[static_cast<size_t>(i)] = static_cast<int32_t>(h->used.size());
                        h->used.push_back(i);
                    }
                    h->index.push_back(slot[static_cast<size_t>(i)]);
                    h->tap.push_back(k);
                    w8.insert(w8.end(), 8, v);
                }
            h->start.push_back(static_cast<int32_t>(h->index.size()));
        }
    } catch (...) {
        delete h;
        return nullptr;
    }
    // Worth it only where most weights are zero.
    if (static_cast<int64_t>(h->index.size()) * kKeepRows > n) {
        delete h;
        return nullptr;
    }
    h->w = static_cast<float*>(std::aligned_alloc(32, (w8.size() > 0 ? w8.size() : 8) * sizeof(float)));
    if (!h->w) {
        delete h;
        return nullptr;
    }
    if (!w8.empty()) std::memcpy(h->w, w8.data(), w8.size() * sizeof(float));
    h->packed = weights;
    h->plan = {1, K, Cin, -1, 2, h->start.data(), h->index.data(), h->w, h->tap.data(),
               static_cast<int32_t>(h->used.size()), h->used.data()};
    return h;
}

}  // namespace

const cnn_skip_plan* cnn_skip_plan_acquire_one(const float* weights, int32_t K, int32_t Cin) {
    if (!weights || K < 1 || Cin < 1) return nullptr;
    const size_t n = static_cast<size_t>(K) * static_cast<size_t>(Cin);
    std::lock_guard<std::mutex> lock(SetsLock());
    for (SkipPlanHeld* h = g_plans; h; h = h->next) {
        // The group test comes first because only one-output plans fill values, and the shape
        // tests keep the comparison within its K · Cin floats.
        if (h->packed != weights || h->plan.group >= 0 || h->plan.K != K || h->plan.Cin != Cin ||
            std::memcmp(h->values.data(), weights, n * sizeof(float)) != 0)
            continue;
        ++h->holders;
        return &h->plan;
    }
    SkipPlanHeld* h = MakeOnePlan(weights, K, Cin);
    if (!h) return nullptr;
    h->holders = 1;
    h->next = g_plans;
    g_plans = h;
    return &h->plan;
}
