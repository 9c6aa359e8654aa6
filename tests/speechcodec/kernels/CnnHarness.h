#pragma once
// Test harness of the codec's kernels (header only; the network tests may
// reuse it).
//
//  - Guarded: a float buffer between two guard zones of a NaN pattern.
//  - Ring: a ring tensor of L frames of W floats with its counter, guarded.
//    The harness finds frames by age ("a frames before the counter"), never
//    through the kernels' ring functions.
//  - Produce: a producer writing frames by the write rule.
//  - Expect: the reference's view of one call's output ring: every element's
//    value and sum of |products|, which elements the call writes, the counter.
//  - RunTwins: the portable set and the set a record would bind
//    (cnn_kernels_for(true)) on byte copies of the same seeded rings for
//    successive calls, against the reference.
//
// Threads: test thread only. Ownership: value types.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "speechcodec/kernels/cnn_kernels.h"

namespace cnn_test {

constexpr uint32_t kGuardBits = 0x7FC0BEEFu;
constexpr int32_t kGuard = 16;

inline float GuardValue() {
    float f;
    std::memcpy(&f, &kGuardBits, sizeof f);
    return f;
}
inline bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The set a record asking for the twins binds (the portable set under the
// portable-only run or on a CPU without AVX2 and FMA).
inline const cnn_kernel_set& Twin() { return cnn_kernels_for(true); }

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

class Guarded {
public:
    explicit Guarded(int64_t m = 0) : m_store(static_cast<size_t>(m + 2 * kGuard), GuardValue()) {}
    float* data() { return m_store.data() + kGuard; }
    const float* data() const { return m_store.data() + kGuard; }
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
};

inline int32_t Mod(int64_t a, int32_t L) {
    const int64_t r = a % L;
    return static_cast<int32_t>(r < 0 ? r + L : r);
}

struct Ring {
    int32_t L = 0, W = 0;
    Guarded buf;
    Ring(int32_t l, int32_t w) : L(l), W(w), buf(static_cast<int64_t>(l) * w + 1) { Zero(); }
    float* data() { return buf.data(); }
    const float* data() const { return buf.data(); }
    int64_t Floats() const { return static_cast<int64_t>(L) * W; }
    int32_t Counter() const {
        int32_t c;
        std::memcpy(&c, data() + Floats(), sizeof c);
        return c;
    }
    void SetCounter(int32_t c) { std::memcpy(data() + Floats(), &c, sizeof c); }
    float& At(int32_t frame, int32_t e) { return data()[static_cast<int64_t>(frame) * W + e]; }
    float At(int32_t frame, int32_t e) const { return data()[static_cast<int64_t>(frame) * W + e]; }
    // The frame written `age` frames before the counter (age 1: the newest).
    int32_t AgeFrame(int32_t age) const { return Mod(static_cast<int64_t>(Counter()) - age, L); }
    float Aged(int32_t age, int32_t e) const { return At(AgeFrame(age), e); }
    void Zero() {
        std::fill(data(), data() + Floats(), 0.0f);
        SetCounter(0);
    }
    // Random frames and a counter a writer of `steps` frames could leave
    // (steps .. L - 1 + steps), or 0 for a fresh ring.
    void Seed(Rng& rng, int32_t steps, float scale = 1.0f) {
        for (int64_t i = 0; i < Floats(); ++i) data()[i] = rng.Uniform() * scale;
        SetCounter(rng.Int(0, 3) == 0 ? 0 : rng.Int(steps, L - 1 + steps));
    }
};

// First frame and counter of a call writing `steps` frames (the write rule,
// restated from its definition).
inline int32_t WriteStart(const Ring& r, int32_t steps) { return r.L > steps ? r.Counter() % r.L : 0; }

// A producer appending `n` frames (n·W floats) by the write rule.
inline void Produce(Ring& r, const float* frames, int32_t n) {
    const int32_t p = WriteStart(r, n);
    r.SetCounter(p + n);
    for (int32_t s = 0; s < n; ++s)
        for (int32_t e = 0; e < r.W; ++e) r.At((p + s) % r.L, e) = frames[static_cast<int64_t>(s) * r.W + e];
}

// The reference's expected output ring after one call.
struct Expect {
    int32_t L, W, counter;
    std::vector<double> val, mag;
    std::vector<char> written;
    int32_t start, steps;
    Expect(const Ring& out, int32_t s)
        : L(out.L), W(out.W), counter(0), val(size_t(out.L) * out.W), mag(size_t(out.L) * out.W),
          written(size_t(out.L) * out.W, 0), start(WriteStart(out, s)), steps(s) {
        counter = start + s;
    }
    // Output step s (later steps overwrite earlier ones on the same frame).
    void Set(int32_t s, int32_t e, double v, double m) {
        const size_t i = size_t((start + s) % L) * W + e;
        val[i] = v;
        mag[i] = m;
        written[i] = 1;
    }
};

// Sum of w·x and of |w·x| in double.
struct Acc {
    double v = 0, m = 0;
    explicit Acc(double b = 0) : v(b), m(std::fabs(b)) {}
    void Add(double w, double x) {
        v += w * x;
        m += std::fabs(w * x);
    }
};

// The codec's ELU by its definition (exact exponential): the reference.
inline double RefElu(double x, double alpha) {
    if (!(x < 0)) return x;
    if (x < -88.0) return -alpha;
    return alpha * std::expm1(x);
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

struct Tolerance {
    double units = 8.0;     // rounding units (2^-24) of sum|w·x|
    double absolute = 0.0;  // plus this (the ELU's approximation)
    bool exact = false;     // both forms bit for bit
};

struct Input {
    int32_t L, W;
    int32_t produced;  // frames the producer appends before each call
    float scale = 1.0f;
};

// set: the kernel set to run; out, ins: ring data; scratch.
using Call = std::function<void(const cnn_kernel_set& set, float* out, const std::vector<const float*>& ins,
                                float* scratch)>;
using Reference = std::function<void(const std::vector<const Ring*>& ins, Expect& want)>;

// Both forms on byte copies of the same seeded rings for `calls` calls. Per
// call the producer appends fresh frames to every input; then it checks the
// counters (the reference's, equal in both forms), every written element
// against the reference and the forms against each other, every other output
// element, every input and every guard zone bit-unchanged.
inline void RunTwins(const std::string& label, const std::vector<Input>& inputs, int32_t L_out, int32_t W_out,
                     int32_t steps, int32_t calls, int64_t scratchFloats, uint32_t seed, const Call& call,
                     const Reference& ref, Tolerance tol = {}) {
    SCOPED_TRACE(label);
    Rng rng(seed);
    std::vector<Ring> ins[2];
    for (const auto& in : inputs) {
        Ring r(in.L, in.W);
        r.Seed(rng, in.produced, in.scale);
        ins[0].push_back(r);
    }
    ins[1] = ins[0];
    std::vector<Ring> out;
    out.emplace_back(L_out, W_out);
    out[0].Seed(rng, steps);
    out.push_back(out[0]);
    Guarded scratch[2] = {Guarded(scratchFloats), Guarded(scratchFloats)};
    const cnn_kernel_set* sets[2] = {&cnn_kernels_portable, &Twin()};
    for (int32_t c = 0; c < calls; ++c) {
        SCOPED_TRACE("call " + std::to_string(c));
        for (size_t k = 0; k < inputs.size(); ++k) {
            const auto fresh = rng.Vector(size_t(inputs[k].produced) * inputs[k].W, inputs[k].scale);
            Produce(ins[0][k], fresh.data(), inputs[k].produced);
            Produce(ins[1][k], fresh.data(), inputs[k].produced);
        }
        std::vector<const Ring*> view;
        for (auto& r : ins[0]) view.push_back(&r);
        Expect want(out[0], steps);
        ref(view, want);
        const std::vector<Ring> insBefore = ins[0];
        const std::vector<Ring> before = out;
        for (int f = 0; f < 2; ++f) {
            std::vector<const float*> ptrs;
            for (auto& r : ins[f]) ptrs.push_back(r.data());
            call(*sets[f], out[f].data(), ptrs, scratch[f].data());
        }
        for (int f = 0; f < 2; ++f) {
            ASSERT_EQ(out[f].Counter(), want.counter) << "form " << f;
            ASSERT_TRUE(out[f].buf.GuardsIntact()) << "form " << f;
            ASSERT_TRUE(scratch[f].GuardsIntact()) << "form " << f;
            for (size_t k = 0; k < inputs.size(); ++k)
                ASSERT_TRUE(ins[f][k].buf.SameBytes(insBefore[k].buf)) << "input " << k << " written, form " << f;
        }
        for (size_t i = 0; i < want.val.size(); ++i) {
            const float p = out[0].data()[i], a = out[1].data()[i];
            if (!want.written[i]) {
                ASSERT_TRUE(SameBits(p, before[0].data()[i])) << "unwritten element " << i << " changed, portable";
                ASSERT_TRUE(SameBits(a, before[1].data()[i])) << "unwritten element " << i << " changed, twin";
                continue;
            }
            const double bound = tol.units * std::ldexp(want.mag[i], -24) + tol.absolute + 1e-30;
            ASSERT_LE(std::fabs(p - want.val[i]), bound) << "portable, element " << i << " (frame " << i / W_out << ")";
            ASSERT_LE(std::fabs(a - want.val[i]), bound) << "twin, element " << i << " (frame " << i / W_out << ")";
            if (tol.exact) {
                ASSERT_TRUE(SameBits(p, a)) << "forms differ, element " << i;
            } else {
                ASSERT_LE(std::fabs(p - a), bound) << "forms, element " << i;
            }
        }
    }
}

// Enough calls to wrap a ring of L frames that gains n frames per call; a
// heavy shape under a sanitizer makes three.
inline int32_t WrapCalls(int32_t L, int32_t n, double work) {
    const int32_t calls = L / (n > 0 ? n : 1) + 2;
    return kSanitized && work > 1e5 && calls > 3 ? 3 : calls;
}

}  // namespace cnn_test
