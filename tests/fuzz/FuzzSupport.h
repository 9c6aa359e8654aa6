#pragma once
// Shared parts of the fuzz drivers: a reader that turns the input bytes into
// numbers and choices (running out gives zeros, never a fault), a trace sink
// that keeps formatting on but drops the lines, and the check that stops a
// run when an invariant breaks.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "moru/MrTrace.h"

namespace qix_fuzz {

class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    bool Empty() const { return m_pos >= m_size; }
    size_t Remaining() const { return m_size - m_pos; }

    uint8_t U8() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    uint16_t U16() {
        const uint16_t lo = U8();
        return static_cast<uint16_t>(lo | (U8() << 8));
    }
    uint32_t U32() {
        const uint32_t lo = U16();
        return lo | (static_cast<uint32_t>(U16()) << 16);
    }
    int32_t I32() { return static_cast<int32_t>(U32()); }
    bool Bool() { return (U8() & 1) != 0; }
    // A value in [0, n); n > 0.
    uint32_t Below(uint32_t n) { return n <= 256 ? U8() % n : U32() % n; }
    // Any float bit pattern: NaN, infinities, denormals and huge values too.
    float RawFloat() {
        const uint32_t bits = U32();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
    // Up to `max` bytes taken from the input; `len` gets how many.
    const uint8_t* Bytes(size_t max, size_t& len) {
        len = max < Remaining() ? max : Remaining();
        const uint8_t* p = m_data + m_pos;
        m_pos += len;
        return p;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// A block of n floats from the input: kind 0 raw float bits, 1 full scale
// +-1, 2 a tone, 3 special values (NaN, infinities, denormals, signed zero,
// huge) among speech-level noise. finite: the contents are finite and
// inside full scale.
inline void FillBlock(ByteReader& in, float* x, int n, bool& finite) {
    const uint32_t kind = in.Below(4);
    finite = kind == 1 || kind == 2;
    const float amp = static_cast<float>(in.U8()) / 255.0f;
    const float step = 0.01f + static_cast<float>(in.U8()) / 100.0f;
    for (int i = 0; i < n; ++i) {
        switch (kind) {
            case 0: x[i] = in.Empty() ? 0.0f : in.RawFloat(); break;
            case 1: x[i] = (i / 7) % 2 ? 1.0f : -1.0f; break;
            case 2: x[i] = amp * std::sin(step * static_cast<float>(i)); break;
            default: {
                const float special[] = {NAN, INFINITY, -INFINITY, 1e-40f, -1e-42f, -0.0f, 3.4e38f};
                x[i] = i % 5 == 0 ? special[(i / 5) % 7] : 0.01f * static_cast<float>((i * 37) % 17 - 8);
            }
        }
    }
}

// 16-bit samples of floats: NaN as 0, clamped to full scale.
inline void ToPcm16(const float* x, int16_t* p, int n) {
    for (int i = 0; i < n; ++i) {
        const float v = x[i] != x[i] ? 0.0f : x[i];
        p[i] = static_cast<int16_t>(v >= 1.0f ? 32767 : v <= -1.0f ? -32768 : v * 32767.0f);
    }
}

// Every line is formatted (the formatting code is fuzzed too) and dropped.
class DropTraceSink : public IMrTraceSink {
public:
    void OnTrace(int, const char*, const char*, int) override {}
};

// mask: the highest level formatted (see set_external_trace_mask). The sink
// is never destroyed: the trace writer thread may outlive static objects.
inline void QuietTraces(int mask = 4) {
    static DropTraceSink* sink = new DropTraceSink;
    mr_set_trace_sink(sink);
    set_external_trace_mask(mask);
}

// A broken invariant is a finding: report it and abort so the fuzzer keeps
// the input.
#define QIX_FUZZ_CHECK(cond)                                                                  \
    do {                                                                                      \
        if (!(cond)) {                                                                        \
            std::fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                     \
        }                                                                                     \
    } while (0)

}  // namespace qix_fuzz
