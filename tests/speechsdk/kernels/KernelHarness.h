#pragma once
// Test harness of the speech SDK's layer kernels (header only; the network
// tests reuse it).
//
//  - Guarded: a float buffer between two guard zones filled with a NaN
//    pattern; its unused parts start with the same pattern.
//  - RingShape / Ring: a ring tensor as the tests see it. Nominal frame i lives
//    at slot (c - off + i) mod L (a plain buffer, L <= steps: slot
//    i - (N - L)); the harness never uses the kernels' slot arithmetic.
//  - Produce: a producer that writes frames by the ring rule.
//  - RunTwins: both forms of a kernel on byte copies of the same seeded rings
//    over several calls, against a double-precision reference.
//  - Bound: the per-output tolerance 8·2^-24·sum|w·x|.
//  - UseTwin: whether the twin runs (see KernelSuite.cpp).
//
// Threads: test thread only. Ownership: value types, nothing shared.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "speechsdk/kernels/nn_kernels.h"
#include "speechsdk/runtime/se_avx2.h"

namespace kernel_test {

constexpr uint32_t kGuardBits = 0x7FC0DEADu;  // a quiet NaN with a payload
constexpr int32_t kGuard = 16;

inline float GuardValue() {
    float f;
    std::memcpy(&f, &kGuardBits, sizeof f);
    return f;
}

// Which form runs in the twin's place: the AVX2+FMA twin when a model would
// bind it (the suite sets the SDK flag at start; the portable-only pass and a
// CPU without AVX2 and FMA run the portable form there).
inline bool UseTwin() { return se_use_avx2() != 0; }

inline bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

class Rng {
public:
    explicit Rng(uint32_t seed) : m_g(seed) {}
    float Uniform(float lo = -1.0f, float hi = 1.0f) { return std::uniform_real_distribution<float>(lo, hi)(m_g); }
    int32_t Int(int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(m_g); }
    std::vector<float> Vector(size_t n, float scale = 1.0f) {
        std::vector<float> v(n);
        for (auto& x : v) x = Uniform() * scale;
        return v;
    }

private:
    std::mt19937 m_g;
};

// m floats between two guard zones; everything starts as the guard pattern.
class Guarded {
public:
    explicit Guarded(int64_t m = 0) : m_store(static_cast<size_t>(m + 2 * kGuard), GuardValue()), m_m(m) {}
    float* data() { return m_store.data() + kGuard; }
    const float* data() const { return m_store.data() + kGuard; }
    int64_t size() const { return m_m; }
    bool GuardsIntact() const {
        for (int32_t i = 0; i < kGuard; ++i)
            if (!SameBits(m_store[i], GuardValue()) || !SameBits(m_store[m_store.size() - 1 - i], GuardValue()))
                return false;
        return true;
    }
    bool SameBytes(const Guarded& o) const {
        return m_store.size() == o.m_store.size() &&
               std::memcmp(m_store.data(), o.m_store.data(), m_store.size() * sizeof(float)) == 0;
    }

private:
    std::vector<float> m_store;
    int64_t m_m;
};

// Ring geometry: L frames of n floats, nominal length N, shortening off.
struct RingShape {
    int32_t L = 0, n = 0, N = 0, off = 0;
    static RingShape Of(int32_t N, int32_t off, int32_t n) { return {N - off, n, N, off}; }
};

inline int32_t PositiveMod(int64_t a, int32_t L) {
    const int64_t r = a % L;
    return static_cast<int32_t>(r < 0 ? r + L : r);
}

// A ring (or plain buffer) with its counter slot, in a guarded buffer.
struct Ring {
    RingShape shape;
    Guarded buf;
    Ring() = default;
    explicit Ring(RingShape s) : shape(s), buf(static_cast<int64_t>(s.L) * s.n + 1) {}
    float* data() { return buf.data(); }
    const float* data() const { return buf.data(); }
    bool IsRing(int32_t steps) const { return shape.L > steps; }
    int32_t Counter() const {
        int32_t c;
        std::memcpy(&c, data() + static_cast<int64_t>(shape.L) * shape.n, sizeof c);
        return c;
    }
    void SetCounter(int32_t c) { std::memcpy(data() + static_cast<int64_t>(shape.L) * shape.n, &c, sizeof c); }
    float CounterSlot() const { return data()[static_cast<int64_t>(shape.L) * shape.n]; }
    // Slot of nominal frame i when the ring is seen by a call of `steps` frames.
    int32_t Slot(int32_t i, int32_t steps) const {
        if (!IsRing(steps)) return i - (shape.N - shape.L);
        return PositiveMod(static_cast<int64_t>(Counter()) - shape.off + i, shape.L);
    }
    float& At(int32_t slot, int32_t e) { return data()[static_cast<int64_t>(slot) * shape.n + e]; }
    // Nominal frame i (its n floats).
    const float* Frame(int32_t i, int32_t steps) const {
        return data() + static_cast<int64_t>(Slot(i, steps)) * shape.n;
    }
    float Nominal(int32_t i, int32_t e, int32_t steps) const {
        return data()[static_cast<int64_t>(Slot(i, steps)) * shape.n + e];
    }
    // Random frames and, for a ring, a random valid counter (or 0: fresh).
    void Seed(Rng& rng, int32_t steps) {
        for (int64_t i = 0; i < static_cast<int64_t>(shape.L) * shape.n; ++i) data()[i] = rng.Uniform();
        if (IsRing(steps)) SetCounter(rng.Int(0, 3) == 0 ? 0 : rng.Int(steps, shape.L - 1 + steps));
    }
    void Zero(int32_t steps) {
        std::memset(data(), 0, sizeof(float) * static_cast<size_t>(shape.L) * shape.n);
        if (IsRing(steps)) SetCounter(0);
    }
};

// A producer writing `steps` frames (frames: steps·n floats) by the ring rule:
// from slot c mod L on, wrapping, counter stored as (c mod L) + steps; a plain
// buffer from frame 0, counter slot untouched.
inline void Produce(Ring& r, const float* frames, int32_t steps) {
    int32_t p = 0;
    if (r.IsRing(steps)) {
        p = r.Counter() % r.shape.L;
        r.SetCounter(p + steps);
    }
    for (int32_t s = 0; s < steps; ++s)
        for (int32_t e = 0; e < r.shape.n; ++e) r.At((p + s) % r.shape.L, e) = frames[static_cast<int64_t>(s) * r.shape.n + e];
}

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Successive calls that wrap a ring of L frames written `steps` at a time;
// under a sanitizer a shape whose reference costs more than 1e5
// multiply-adds per call runs three calls (the small shapes still wrap).
inline int32_t WrapCalls(int32_t L, int32_t steps, double workPerCall) {
    const int32_t calls = L / (steps > 0 ? steps : 1) + 2;
    return kSanitized && workPerCall > 1e5 && calls > 3 ? 3 : calls;
}

// Under a sanitizer only the first few heavy shapes of a table run (more
// than 3e5 multiply-adds per call); the plain build runs them all.
class HeavyShapes {
public:
    bool Skip(double workPerCall) { return kSanitized && workPerCall > 3e5 && ++m_heavy > 2; }

private:
    int m_heavy = 0;
};

inline double Bound(double mag, double units = 8.0) { return units * std::ldexp(mag, -24) + 1e-30; }

// What the reference says about one call: per output frame s (< steps) and
// element e (< n_out), the value, the magnitude sum|w·x| and whether the
// element is written at all.
struct Expected {
    int32_t steps = 0, n = 0;
    std::vector<double> val, mag;
    std::vector<char> written;
    Expected(int32_t s, int32_t nn)
        : steps(s), n(nn), val(size_t(s) * nn), mag(size_t(s) * nn), written(size_t(s) * nn, 1) {}
    size_t Index(int32_t s, int32_t e) const { return size_t(s) * n + e; }
};

// Accumulates one reference output in double.
struct Acc {
    double v = 0, m = 0;
    void Add(double w, double x) {
        v += w * x;
        m += std::fabs(w * x);
    }
};

// How a form's outputs are compared.
struct Tolerance {
    double units = 8.0;     // rounding units of sum|w·x| against the reference
    double absolute = 0.0;  // plus an absolute bound (activations)
    bool exact = false;     // the two forms agree bit for bit
    // The output is found as a second writer finds it: the stored counter is
    // ((L - steps + c) mod L) + steps.
    bool secondWriter = false;
};

// Both forms on byte copies of the same rings for `calls` successive calls
// (prepareInputs, when given, adjusts the seeded inputs first).
// Before each call the producer writes `produced[k]` fresh frames into input
// k; then each form runs (run(form, out, ins)), and the harness checks
//  - the counters: a ring output stores (c mod L) + steps in both forms, a
//    plain output's counter slot keeps its bits;
//  - every written element against the reference, every other element of
//    the output (unwritten frames, elements the reference marks unwritten)
//    and every input bit-unchanged, every guard zone intact;
//  - the two forms against each other (bit-equal where exact).
// The reference sees the inputs through Ring::Nominal only.
using FormRun = std::function<void(int form, float* out, const std::vector<const float*>& ins, float* scratch)>;
using Reference = std::function<Expected(const std::vector<const Ring*>& ins)>;

inline void RunTwins(const std::string& label, const std::vector<RingShape>& inShapes, const std::vector<int32_t>& produced,
                     RingShape outShape, int32_t steps, int32_t calls, int64_t scratchFloats, uint32_t seed,
                     const FormRun& run, const Reference& ref, Tolerance tol = {},
                     const std::function<void(std::vector<Ring>&)>& prepareInputs = nullptr) {
    SCOPED_TRACE(label);
    ASSERT_TRUE(outShape.L > steps || outShape.L == steps) << "a plain output holds exactly the call's frames";
    Rng rng(seed);
    std::vector<Ring> ins[2];
    for (const auto& s : inShapes) {
        Ring r(s);
        r.Seed(rng, steps);
        ins[0].push_back(r);
    }
    // Inputs whose counters follow another rule than `steps` (a half-rate
    // ring, a counter slot no producer writes) are set up here.
    if (prepareInputs) prepareInputs(ins[0]);
    ins[1] = ins[0];
    Ring out[2] = {Ring(outShape), Ring(outShape)};
    out[0].Seed(rng, steps);
    out[1] = out[0];
    Guarded scratch[2] = {Guarded(scratchFloats), Guarded(scratchFloats)};
    for (int32_t call = 0; call < calls; ++call) {
        SCOPED_TRACE("call " + std::to_string(call));
        for (size_t k = 0; k < inShapes.size(); ++k) {
            const auto fresh = rng.Vector(size_t(produced[k]) * inShapes[k].n);
            Produce(ins[0][k], fresh.data(), produced[k]);
            Produce(ins[1][k], fresh.data(), produced[k]);
        }
        std::vector<const Ring*> view;
        for (auto& r : ins[0]) view.push_back(&r);
        const Expected want = ref(view);
        const std::vector<Ring> insBefore = ins[0];
        const Ring outBefore = out[0], twinBefore = out[1];
        for (int form = 0; form < 2; ++form) {
            std::vector<const float*> ptrs;
            for (auto& r : ins[form]) ptrs.push_back(r.data());
            run(form, out[form].data(), ptrs, scratch[form].data());
        }
        // Counters.
        const bool ring = outBefore.IsRing(steps);
        for (int form = 0; form < 2; ++form) {
            if (ring) {
                const int32_t c = outBefore.Counter();
                ASSERT_EQ(out[form].Counter(),
                          (tol.secondWriter ? (outShape.L - steps + c) % outShape.L : c % outShape.L) + steps)
                    << "form " << form;
            } else {
                ASSERT_TRUE(SameBits(out[form].CounterSlot(), outBefore.CounterSlot())) << "form " << form;
            }
            ASSERT_TRUE(out[form].buf.GuardsIntact()) << "form " << form;
            ASSERT_TRUE(scratch[form].GuardsIntact()) << "form " << form;
            for (size_t k = 0; k < inShapes.size(); ++k)
                ASSERT_TRUE(ins[form][k].buf.SameBytes(insBefore[k].buf)) << "input " << k << " written, form " << form;
        }
        // Values: which slot holds output frame s (nominal N_out - steps + s).
        std::vector<char> touched(size_t(outShape.L) * outShape.n, 0);
        for (int32_t s = 0; s < steps; ++s) {
            const int32_t slot = out[0].Slot(outShape.N - steps + s, steps);
            for (int32_t e = 0; e < outShape.n; ++e) {
                const size_t i = want.Index(s, e);
                if (!want.written[i]) continue;
                touched[size_t(slot) * outShape.n + e] = 1;
                const double bound = Bound(want.mag[i], tol.units) + tol.absolute;
                const float p = out[0].At(slot, e), a = out[1].At(slot, e);
                ASSERT_LE(std::fabs(p - want.val[i]), bound) << "portable, frame " << s << " element " << e;
                ASSERT_LE(std::fabs(a - want.val[i]), bound) << "twin, frame " << s << " element " << e;
                if (tol.exact) {
                    ASSERT_TRUE(SameBits(p, a)) << "frame " << s << " element " << e;
                } else {
                    ASSERT_LE(std::fabs(p - a), bound) << "forms, frame " << s << " element " << e;
                }
            }
        }
        for (int form = 0; form < 2; ++form)
            for (size_t i = 0; i < touched.size(); ++i) {
                if (!touched[i]) {
                    ASSERT_TRUE(SameBits(out[form].data()[i], (form ? twinBefore : outBefore).data()[i]))
                        << "unwritten element " << i << " changed, form " << form;
                }
            }
    }
}

// Streaming: a fresh (zeroed) input ring fed by the producer with a stream
// of frames, `produced` per call; every call's `steps` outputs (a plain
// buffer) are returned in order, for comparison with one offline computation
// over the zero-prefixed stream.
inline std::vector<float> Stream(RingShape inShape, int32_t produced, RingShape outShape, int32_t steps,
                                 const std::vector<float>& stream,
                                 const std::function<void(float* out, const float* in)>& kernel) {
    Ring in(inShape), out(outShape);
    in.Zero(produced);
    out.Zero(steps);
    std::vector<float> y;
    const int64_t calls = static_cast<int64_t>(stream.size()) / (int64_t(produced) * inShape.n);
    for (int64_t m = 0; m < calls; ++m) {
        Produce(in, stream.data() + m * produced * inShape.n, produced);
        kernel(out.data(), in.data());
        for (int32_t s = 0; s < steps; ++s)
            for (int32_t e = 0; e < outShape.n; ++e) y.push_back(out.Nominal(outShape.N - steps + s, e, steps));
    }
    return y;
}

}  // namespace kernel_test
