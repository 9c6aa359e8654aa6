#pragma once
// Shared parts of the fuzz drivers: a reader that turns the input bytes into
// numbers and choices (running out gives zeros, never a fault), a trace sink
// that keeps formatting on but drops the lines, and the check that stops a
// run when an invariant breaks.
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
