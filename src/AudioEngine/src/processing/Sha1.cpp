#include "processing/Sha1.h"

#include <cstring>

namespace ulmarin {
namespace {

inline uint32_t Rotl(uint32_t x, unsigned n) { return (x << n) | (x >> (32u - n)); }

}  // namespace

void Sha1Digest::ToBytes(uint8_t out[20]) const {
    for (unsigned i = 0; i < 5; ++i) {
        out[4 * i] = static_cast<uint8_t>(h[i] >> 24);
        out[4 * i + 1] = static_cast<uint8_t>(h[i] >> 16);
        out[4 * i + 2] = static_cast<uint8_t>(h[i] >> 8);
        out[4 * i + 3] = static_cast<uint8_t>(h[i]);
    }
}

void Sha1::Reset() {
    m_h[0] = 0x67452301u;
    m_h[1] = 0xEFCDAB89u;
    m_h[2] = 0x98BADCFEu;
    m_h[3] = 0x10325476u;
    m_h[4] = 0xC3D2E1F0u;
    m_bytes = 0;
    m_fill = 0;
}

void Sha1::Block(const uint8_t* block) {
    uint32_t w[80];
    for (unsigned t = 0; t < 16; ++t) {
        w[t] = (static_cast<uint32_t>(block[4 * t]) << 24) | (static_cast<uint32_t>(block[4 * t + 1]) << 16) |
               (static_cast<uint32_t>(block[4 * t + 2]) << 8) | static_cast<uint32_t>(block[4 * t + 3]);
    }
    for (unsigned t = 16; t < 80; ++t) w[t] = Rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);

    uint32_t a = m_h[0], b = m_h[1], c = m_h[2], d = m_h[3], e = m_h[4];
    for (unsigned t = 0; t < 80; ++t) {
        uint32_t f, k;
        if (t < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999u;
        } else if (t < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1u;
        } else if (t < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDCu;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6u;
        }
        const uint32_t temp = Rotl(a, 5) + f + e + k + w[t];
        e = d;
        d = c;
        c = Rotl(b, 30);
        b = a;
        a = temp;
    }
    m_h[0] += a;
    m_h[1] += b;
    m_h[2] += c;
    m_h[3] += d;
    m_h[4] += e;
}

void Sha1::Update(const void* data, std::size_t length) {
    if (data == nullptr || length == 0) return;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    m_bytes += length;
    if (m_fill > 0) {
        const std::size_t take = length < 64 - m_fill ? length : 64 - m_fill;
        std::memcpy(m_buffer + m_fill, p, take);
        m_fill += take;
        p += take;
        length -= take;
        if (m_fill < 64) return;
        Block(m_buffer);
        m_fill = 0;
    }
    while (length >= 64) {
        Block(p);
        p += 64;
        length -= 64;
    }
    if (length > 0) {
        std::memcpy(m_buffer, p, length);
        m_fill = length;
    }
}

Sha1Digest Sha1::Final() {
    const uint64_t bits = m_bytes * 8u;
    m_buffer[m_fill++] = 0x80;
    if (m_fill > 56) {
        std::memset(m_buffer + m_fill, 0, 64 - m_fill);
        Block(m_buffer);
        m_fill = 0;
    }
    std::memset(m_buffer + m_fill, 0, 56 - m_fill);
    for (unsigned i = 0; i < 8; ++i) m_buffer[56 + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    Block(m_buffer);

    Sha1Digest d;
    for (unsigned i = 0; i < 5; ++i) d.h[i] = m_h[i];
    Reset();
    return d;
}

Sha1Digest Sha1::Of(const void* data, std::size_t length) {
    Sha1 s;
    s.Update(data, length);
    return s.Final();
}

}  // namespace ulmarin
