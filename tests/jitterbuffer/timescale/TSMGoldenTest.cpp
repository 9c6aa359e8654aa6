// Fixed outputs of both SOLA engines: every operation on one speech-like
// signal at three rates, folded into a hash. A changed hash means the
// engine's results changed, not only its code.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "jitterbuffer/timescale/TSM.h"
#include "jitterbuffer/timescale/TSMFloat.h"

namespace {

// Running 64-bit hash. Each byte is mixed in before the multiplication, so the order of the values
// counts as well as their content. It works on raw bytes, so a float that differs only in its last
// bit changes the result.
struct Fnv {
    uint64_t h = 1469598103934665603ull;
    void Bytes(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
    }
    void Int(int v) { Bytes(&v, sizeof v); }
    template <class T>
    void Samples(const T* p, int n) {
        // A count of zero or less adds nothing; cast to size_t, a negative one would become a huge
        // length.
        if (n > 0) Bytes(p, sizeof(T) * static_cast<size_t>(n));
    }
};

template <class T>
std::vector<T> Voice(int n, int rate) {
    std::vector<T> v(n);
    // The noise comes from plain unsigned arithmetic that wraps at 32 bits, so the sequence is the
    // same with any standard library.
    uint32_t lcg = 12345;
    for (int i = 0; i < n; ++i) {
        lcg = lcg * 1664525u + 1013904223u;
        const double noise = static_cast<double>(lcg >> 16) / 65535.0 * 1600.0 - 800.0;
        // The peaks add up to at most 6000 + 2500 + 800 = 9300, well inside the range of short, so
        // the cast never overflows.
        const double s = 6000.0 * std::sin(2.0 * M_PI * 180.0 * i / rate) +
                         2500.0 * std::sin(1.0 + 2.0 * M_PI * 530.0 * i / rate) + noise;
        if (std::is_same<T, float>::value)
            v[i] = static_cast<T>(s / 32768.0);
        else
            v[i] = static_cast<T>(s);
    }
    return v;
}

// Runs one engine through a fixed list of operations and hashes return values, positions and
// samples. The engine keeps state from step to step, so adding, removing or reordering a call
// changes the stored hashes. The input is 80 ms, 640 samples at 8 kHz.
template <class Engine, class T>
uint64_t Fingerprint(int rate) {
    Fnv f;
    const int n = rate * 80 / 1000;
    std::vector<T> in = Voice<T>(n, rate);
    Engine e(10.0f, 5.0f, rate);
    const int ov = e.GetOverlap(), L = e.GetLinkLength();
    f.Int(e.ResetTSM());

    for (float speed : {0.6f, 0.9f, 1.0f, 1.25f, 1.5f}) {
        std::vector<T> out(4 * n, T(0));
        f.Int(e.TSMinit(in.data(), out.data(), n, 4 * n, speed));
        int consumed = 0;
        f.Int(e.SpeedModify(in.data(), n, out.data(), ov, speed, &consumed));
        EXPECT_GT(consumed, 0) << rate << " " << speed;  // the run did work
        f.Int(consumed);
        f.Int(e.GetOutputPosition());
        f.Int(e.GetBestLag());
        // The whole zero-filled buffer is hashed, not just the part produced, so a write beyond
        // the expected end shows too.
        f.Samples(out.data(), 4 * n);
    }

    // Concealment stretch: backward search, then five repetitions.
    std::vector<T> buf(4 * n, T(0));
    std::copy(in.begin(), in.end(), buf.begin());
    int write = n;
    const int k = e.PLC_TSM_init(buf.data() + write - (ov + L), buf.data() + write, 4 * n, 4 * n);
    EXPECT_LT(k, 0) << rate;
    f.Int(k);
    // As k is negative, both lengths grow with the lag. For the float engine at 48 kHz, k = -100
    // gives a period of 240 + 144 + 100 = 484 and a segment of 244.
    const int period = ov + L - k, seg = L - k;
    std::vector<T> store(buf.begin() + write - period, buf.begin() + write);
    // The source stays the stored copy while the write position moves on by one segment each time,
    // so the repetitions depend on engine state and not on what was just written.
    for (int rep = 0; rep < 5; ++rep) {
        f.Int(e.PLC_TSM(store.data() - k, buf.data() + write, seg));
        write += seg;
    }
    f.Samples(buf.data(), write);

    // Joins of fresh audio onto held audio.
    for (int mode : {0, 1}) {
        // PLC_Link changes the held audio, so each mode starts from a fresh copy of the input.
        std::vector<T> held(in.begin(), in.end());
        std::vector<T> plc(n, T(0));
        const int r = e.PLC_Link(in.data() + n / 4, n / 2, held.data() + n / 4, plc.data(), mode);
        EXPECT_GT(r, 0) << rate << " " << mode;
        f.Int(r);
        f.Int(e.GetInputPosition());
        f.Int(e.GetOutputPosition());
        f.Samples(held.data(), n);
    }

    {
        std::vector<T> out(4 * n, T(0));
        int ie = 0, oe = 0;
        f.Int(e.audio_link(in.data(), out.data(), rate / 100, &ie, &oe));
        f.Int(ie);
        f.Int(oe);
        f.Samples(out.data(), 4 * n);
    }

    // The two engines differ in their members. The branch not taken is never instantiated, so each
    // type needs only the calls in its own branch.
    if constexpr (std::is_same<Engine, CTSMFloat>::value) {
        std::vector<T> out(4 * n, T(0));
        int ie = 0, oe = 0;
        f.Int(e.audio_link_with_loss(in.data(), out.data(), rate / 100, &ie, &oe));
        f.Int(ie);
        f.Int(oe);
        f.Samples(out.data(), 4 * n);
    } else {
        std::vector<T> out(4 * n, T(0));
        f.Int(e.SetBuffer(in.data(), out.data(), n));
        e.SetSpeed(1.25f);
        f.Int(e.process());
        f.Samples(out.data(), 4 * n);
        std::vector<T> held(in.begin(), in.end());
        f.Int(e.PLC_Link_New(in.data() + n / 2, n / 4, held.data(), nullptr, 1));
        f.Samples(held.data(), n);
    }
    return f.h;
}

// One row per sample rate: the expected hash for CTSM on short samples and for CTSMFloat on float
// samples.
struct Golden {
    int rate;
    uint64_t fixedPoint;
    uint64_t floating;
};

TEST(TSMGolden, BothEnginesKeepTheirOutputs) {
    const Golden cases[] = {
        {8000, 2932331645506713890ull, 13967171825469671299ull},
        {16000, 17875507902710264448ull, 3053818136684699057ull},
        {48000, 14145943908859099096ull, 15950649104436616315ull},
    };
    for (const Golden& c : cases) {
        const uint64_t fixedPoint = Fingerprint<CTSM, short>(c.rate);
        const uint64_t floating = Fingerprint<CTSMFloat, float>(c.rate);
        // EXPECT and not ASSERT, so one run reports each rate and engine that differs.
        EXPECT_EQ(fixedPoint, c.fixedPoint) << c.rate;
        EXPECT_EQ(floating, c.floating) << c.rate;
    }
}

}  // namespace
