#pragma once
// Payload coding of the watermark: the organisation id and the extra value
// give, through a degree-16 scrambler, the 32-bit sequence seed and the two
// whitening words; the 30-bit watermark id gets a CRC-20, is whitened and is
// coded with the 5G NR LDPC code (base graph 2, Zc = 5) into 250 bits, cut
// into 63 symbols of 4 bits (the last one 2 bits).
//
// Threads: configuration time only (encoder creation and each mark update),
// on the caller's thread. Nothing here is shared between calls.
// Ownership: the caller owns every array.
//
//   uint32_t bits[6] = {};
//   uint32_t seed = wm::UpdateOrgIdParams(bits, org, 128);
//   wm::MarkPayload p;
//   wm::BuildPayload(bits, id, 30, extra, p);
#include <cstdint>

namespace wm {

// Bit i of a packed array: word i / 32, bit 31 - (i % 32).
inline int PackedBit(const uint32_t* a, int i) { return static_cast<int>((a[i >> 5] >> (31 - (i & 31))) & 1u); }
inline void SetPackedBit(uint32_t* a, int i, int v) {
    const uint32_t m = 1u << (31 - (i & 31));
    a[i >> 5] = v ? (a[i >> 5] | m) : (a[i >> 5] & ~m);
}

struct MarkPayload {
    uint32_t idBits[6];     // organisation (0..127), extra (128..159), marker 160
    uint32_t whitening[2];  // W0, W1
    uint32_t payload[2];    // A, B
    uint32_t codeword[8];   // 250 bits, the last 6 bits 0
    uint32_t symbols[63];   // 0..15 (symbol 62: 0..3)
};

// Rebuilds bits 0..159 of idBits from the first ceil(nbits / 8) bytes of org
// (nbits 0..128) and returns the seed.
uint32_t UpdateOrgIdParams(uint32_t* idBits, const uint8_t* org, int nbits);
// The scramblers: the recursion y[t] = x[t] ^ (c4 y[t-4]) ^ (c13 y[t-13]) ^
// (c15 y[t-15]) ^ (c16 y[t-16]); output bit k = y[N - 16 + k].
uint16_t OrgWord16(const uint32_t* idBits, int phase);  // phase 0..1, N = 64
uint16_t UidWord16(const uint32_t* idBits, int phase);  // phase 0..3, N = 48
// CRC-20 (0x6B04F, init 0xFFFFF, final xor 0xFFFFF) of bits 31..2 of u.
uint32_t Crc20(uint32_t u);
// Message m[0..49] (packed, 2 words) to the punctured 250-bit codeword.
void LdpcEncode(const uint32_t* message, uint32_t* codeword);
// The full 260-bit word [c w] of the standard (packed, 9 words) for checks.
void LdpcEncodeFull(const uint32_t* message, uint32_t* full);
// H * word over GF(2) for the 210 x 260 lifted matrix: true when every check
// holds. word: 260 packed bits.
bool LdpcChecksHold(const uint32_t* word);

// idBits carries the organisation part (bits 0..127) on entry; the payload
// steps fill the rest of p. id: ceil(nbits / 8) bytes, nbits 0..30.
void BuildPayload(const uint32_t* orgIdBits, const uint8_t* id, int nbits, uint32_t extra, MarkPayload& p);

}  // namespace wm
