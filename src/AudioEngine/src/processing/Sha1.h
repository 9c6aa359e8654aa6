#pragma once
// SHA-1 message digest (FIPS 180-4), used to turn a microphone identifier
// into a stable key that can be stored and traced without the identifier.
// Not for security.
//
// Threads: an instance belongs to its caller; any thread. Nothing allocates,
// locks or traces, so it may run on an audio thread.
//
// Ownership: plain values; nothing kept from the caller's data after Update.
//
//   ulmarin::Sha1 sha;
//   sha.Update("abc", 3);
//   ulmarin::Sha1Digest d = sha.Final();   // d.h[0] == 0xA9993E36
//   ulmarin::Sha1Digest e = ulmarin::Sha1::Of("abc", 3);
#include <cstddef>
#include <cstdint>

namespace ulmarin {

struct Sha1Digest {
    // The five 32-bit words H0..H4 of the digest.
    uint32_t h[5];
    // The 20 digest bytes, big-endian word by word (H0's high byte first).
    void ToBytes(uint8_t out[20]) const;
};

class Sha1 {
public:
    Sha1() { Reset(); }
    // Back to the initial hash value, no data.
    void Reset();
    // Adds length bytes of data (data may be null when length is 0).
    void Update(const void* data, std::size_t length);
    // Pads, returns the digest of everything added since Reset and resets.
    Sha1Digest Final();

    static Sha1Digest Of(const void* data, std::size_t length);

private:
    void Block(const uint8_t* block);

    uint32_t m_h[5];
    uint64_t m_bytes;        // message length so far
    uint8_t m_buffer[64];
    std::size_t m_fill;      // bytes in m_buffer, 0..63
};

}  // namespace ulmarin
