/*
 * Derives everything a mark carries from the organisation bits, the id and the extra value, down
 * to the list of symbols. UpdateOrgIdParams runs first and yields both the seed and the bits that
 * BuildPayload needs. BuildPayload then works in a fixed order: whitening words from the completed
 * id bits, CRC over the id, whitening of both, LDPC coding and the cut into symbols. The parity
 * bits are not computed by a shortcut but solved from the lifted matrix by elimination on each
 * call, which suits configuration time rather than the audio thread.
 */
#include "watermark/WmPayload.h"

#include <bitset>
#include <cstring>

namespace wm {
namespace {

// Scrambler polynomial x^16 + x^15 + x^13 + x^4 + 1: c_j for j = 1..16.
constexpr uint8_t kScrambler[16] = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 1};

// n must lie in 16..64: y holds 64 entries and the last 16 form the result, y[n - 16] in bit 0.
// Terms before t = 0 count as zero, so an all-zero input gives 0.
uint16_t Scramble(const int* x, int n) {
    int y[64];
    for (int t = 0; t < n; ++t) {
        int v = x[t];
        for (int j = 1; j <= 16 && j <= t; ++j) v ^= (kScrambler[j - 1] & 1) & y[t - j];
        y[t] = v;
    }
    uint16_t out = 0;
    for (int k = 0; k < 16; ++k) out |= static_cast<uint16_t>(y[n - 16 + k] << k);
    return out;
}

// LDPC base graph 2 of 3GPP TS 38.212 (Table 5.3.2-3): per row, the columns
// with a circulant and the shift value V of lifting-size set 2 (a = 5).
struct Edge {
    uint8_t col;
    // Goes up to 158 in the table; BuildH reduces it modulo 5.
    uint8_t shift;
};
constexpr int kRows = 42;
constexpr int kCols = 52;
constexpr int kZ = 5;
// kEdges is one flat list, so these lengths are the only row boundaries. They must add up to its
// size, or later rows would take the wrong edges.
constexpr int kRowLen[kRows] = {8, 10, 8, 10, 4, 6, 6, 6, 4, 5, 5, 5, 4, 5, 5, 4, 5, 5, 4, 4, 4,
                                4, 3, 4, 4, 3, 5, 3, 4, 3, 5, 3, 4, 4, 4, 4, 4, 3, 4, 4, 4, 4};
constexpr Edge kEdges[] = {
    /*  0 */ {0, 0}, {1, 0}, {2, 0}, {3, 0}, {6, 0}, {9, 0}, {10, 0}, {11, 0},
    /*  1 */ {0, 137}, {3, 124}, {4, 0}, {5, 0}, {6, 88}, {7, 0}, {8, 0}, {9, 55}, {11, 0}, {12, 0},
    /*  2 */ {0, 20}, {1, 94}, {3, 99}, {4, 9}, {8, 108}, {10, 1}, {12, 0}, {13, 0},
    /*  3 */ {1, 38}, {2, 15}, {4, 102}, {5, 146}, {6, 12}, {7, 57}, {8, 53}, {9, 46}, {10, 0}, {13, 0},
    /*  4 */ {0, 0}, {1, 136}, {11, 157}, {14, 0},
    /*  5 */ {0, 0}, {1, 131}, {5, 142}, {7, 141}, {11, 64}, {15, 0},
    /*  6 */ {0, 0}, {5, 124}, {7, 99}, {9, 45}, {11, 148}, {16, 0},
    /*  7 */ {1, 0}, {5, 45}, {7, 148}, {11, 96}, {13, 78}, {17, 0},
    /*  8 */ {0, 0}, {1, 65}, {12, 87}, {18, 0},
    /*  9 */ {1, 0}, {8, 97}, {10, 51}, {11, 85}, {19, 0},
    /* 10 */ {0, 0}, {1, 17}, {6, 156}, {7, 20}, {20, 0},
    /* 11 */ {0, 0}, {7, 7}, {9, 4}, {13, 2}, {21, 0},
    /* 12 */ {1, 0}, {3, 113}, {11, 48}, {22, 0},
    /* 13 */ {0, 0}, {1, 112}, {8, 102}, {13, 26}, {23, 0},
    /* 14 */ {1, 0}, {6, 138}, {11, 57}, {13, 27}, {24, 0},
    /* 15 */ {0, 0}, {10, 73}, {11, 99}, {25, 0},
    /* 16 */ {1, 0}, {9, 79}, {11, 111}, {12, 143}, {26, 0},
    /* 17 */ {1, 0}, {5, 24}, {11, 109}, {12, 18}, {27, 0},
    /* 18 */ {0, 0}, {6, 18}, {7, 86}, {28, 0},
    /* 19 */ {0, 0}, {1, 158}, {10, 154}, {29, 0},
    /* 20 */ {1, 0}, {4, 148}, {11, 104}, {30, 0},
    /* 21 */ {0, 0}, {8, 17}, {13, 33}, {31, 0},
    /* 22 */ {1, 0}, {2, 4}, {32, 0},
    /* 23 */ {0, 0}, {3, 75}, {5, 158}, {33, 0},
    /* 24 */ {1, 0}, {2, 69}, {9, 87}, {34, 0},
    /* 25 */ {0, 0}, {5, 65}, {35, 0},
    /* 26 */ {2, 0}, {7, 100}, {12, 13}, {13, 7}, {36, 0},
    /* 27 */ {0, 0}, {6, 32}, {37, 0},
    /* 28 */ {1, 0}, {2, 126}, {5, 110}, {38, 0},
    /* 29 */ {0, 0}, {4, 154}, {39, 0},
    /* 30 */ {2, 0}, {5, 35}, {7, 51}, {9, 134}, {40, 0},
    /* 31 */ {1, 0}, {13, 20}, {41, 0},
    /* 32 */ {0, 0}, {5, 20}, {12, 122}, {42, 0},
    /* 33 */ {2, 0}, {7, 88}, {10, 13}, {43, 0},
    /* 34 */ {0, 0}, {12, 19}, {13, 78}, {44, 0},
    /* 35 */ {1, 0}, {5, 157}, {11, 6}, {45, 0},
    /* 36 */ {0, 0}, {2, 63}, {7, 82}, {46, 0},
    /* 37 */ {10, 0}, {13, 144}, {47, 0},
    /* 38 */ {1, 0}, {5, 93}, {11, 19}, {48, 0},
    /* 39 */ {0, 0}, {7, 24}, {12, 138}, {49, 0},
    /* 40 */ {2, 0}, {10, 36}, {13, 143}, {50, 0},
    /* 41 */ {1, 0}, {5, 2}, {11, 55}, {51, 0},
};

using Row = std::bitset<260>;

// The lifted parity-check matrix: check i*5 + r sees bit j*5 + (r + V) % 5.
void BuildH(Row* h) {
    int e = 0;
    for (int i = 0; i < kRows; ++i) {
        for (int r = 0; r < kZ; ++r) h[i * kZ + r].reset();
        for (int n = 0; n < kRowLen[i]; ++n, ++e) {
            const int j = kEdges[e].col;
            const int s = kEdges[e].shift % kZ;
            // Row 1, column 0 has shift 137, which is 2 modulo 5: check 5 sees bit 2 and check 9
            // wraps round to bit 1. A column occurs once per row, so flip acts as set here.
            for (int r = 0; r < kZ; ++r) h[i * kZ + r].flip(j * kZ + (r + s) % kZ);
        }
    }
}

}  // namespace

// The bytes are read from the last one backwards, lowest bit first: for {0x12, 0x34} with 16 bits,
// bits 0..7 come from 0x34. Word 5 of idBits is left alone. With nbits 0 the seed is 0, which
// MtSeed replaces by 5489.
uint32_t UpdateOrgIdParams(uint32_t* idBits, const uint8_t* org, int nbits) {
    for (int i = 0; i < 5; ++i) idBits[i] = 0;
    if (nbits > 0) {
        const int n = nbits > 128 ? 128 : nbits;
        const int bytes = (nbits + 7) / 8 > 16 ? 16 : (nbits + 7) / 8;
        for (int i = 0; i < n; ++i) SetPackedBit(idBits, i, (org[bytes - 1 - i / 8] >> (i % 8)) & 1);
    }
    return (static_cast<uint32_t>(OrgWord16(idBits, 1)) << 16) | OrgWord16(idBits, 0);
}

uint16_t OrgWord16(const uint32_t* idBits, int phase) {
    int x[64];
    for (int t = 0; t < 64; ++t) x[t] = PackedBit(idBits, phase + 2 * t);
    return Scramble(x, 64);
}

// Reaches bit 3 + 4 * 47 = 191, so word 5 must be set up before the call, including the zeros
// after the marker.
uint16_t UidWord16(const uint32_t* idBits, int phase) {
    int x[48];
    for (int t = 0; t < 48; ++t) x[t] = PackedBit(idBits, phase + 4 * t);
    return Scramble(x, 48);
}

// Takes 30 bits, highest first. Bits 1 and 0 of u do not count, which leaves them free for the top
// of the CRC in BuildPayload.
uint32_t Crc20(uint32_t u) {
    uint32_t r = 0xFFFFFu;
    for (int b = 31; b >= 2; --b) {
        const uint32_t d = (u >> b) & 1u;
        const uint32_t f = ((r >> 19) & 1u) ^ d;
        r = (r << 1) & 0xFFFFFu;
        if (f) r ^= 0x6B04Fu;
    }
    return r ^ 0xFFFFFu;
}

void LdpcEncodeFull(const uint32_t* message, uint32_t* full) {
    // Solve H_p w = H_s c over GF(2) by elimination on [H_p | H_s c].
    static_assert(sizeof(Row) <= 64, "row size");
    // Up to 210 * 64 = 13,440 bytes of stack, bounded by the assertion above.
    Row h[kRows * kZ];
    BuildH(h);
    constexpr int kInfo = 10 * kZ;
    constexpr int kParity = kRows * kZ;
    std::bitset<kParity> rhs;
    for (int r = 0; r < kParity; ++r) {
        int acc = 0;
        for (int c = 0; c < kInfo; ++c)
            if (h[r][c]) acc ^= PackedBit(message, c);
        // The message columns move to the right-hand side here; the elimination below touches only
        // columns 50 to 259 to find pivots.
        rhs[r] = acc;
    }
    int pivotRow = 0;
    int pivotOfCol[kParity];
    for (int c = 0; c < kParity; ++c) {
        pivotOfCol[c] = -1;
        int sel = -1;
        // Rows above pivotRow already belong to earlier columns and must not be chosen again.
        for (int r = pivotRow; r < kParity; ++r)
            if (h[r][kInfo + c]) {
                sel = r;
                break;
            }
        if (sel < 0) continue;
        if (sel != pivotRow) {
            std::swap(h[sel], h[pivotRow]);
            // The copy has to be a bool: rhs[sel] yields a proxy into the bitset, which would
            // change with the next assignment.
            const bool t = rhs[sel];
            rhs[sel] = rhs[pivotRow];
            rhs[pivotRow] = t;
        }
        // Clearing the column above the pivot as well as below it removes the need for back
        // substitution: each parity bit can be read straight from its pivot row.
        for (int r = 0; r < kParity; ++r)
            if (r != pivotRow && h[r][kInfo + c]) {
                h[r] ^= h[pivotRow];
                rhs[r] = rhs[r] ^ rhs[pivotRow];
            }
        pivotOfCol[c] = pivotRow++;
    }
    for (int i = 0; i < 9; ++i) full[i] = 0;
    for (int c = 0; c < kInfo; ++c) SetPackedBit(full, c, PackedBit(message, c));
    for (int c = 0; c < kParity; ++c)
        if (pivotOfCol[c] >= 0) SetPackedBit(full, kInfo + c, rhs[pivotOfCol[c]]);
}

// The checks are linear, so the all-zero word passes too; a true result does not show that a
// message is present.
bool LdpcChecksHold(const uint32_t* word) {
    Row h[kRows * kZ];
    BuildH(h);
    for (int r = 0; r < kRows * kZ; ++r) {
        int acc = 0;
        for (int c = 0; c < kCols * kZ; ++c)
            if (h[r][c]) acc ^= PackedBit(word, c);
        if (acc) return false;
    }
    return true;
}

void LdpcEncode(const uint32_t* message, uint32_t* codeword) {
    uint32_t full[9];
    LdpcEncodeFull(message, full);
    for (int i = 0; i < 8; ++i) codeword[i] = 0;
    // The first 10 message bits are left out, so codeword bits 0..39 are message bits 10..49 and
    // the other 210 are parity.
    for (int k = 0; k < 250; ++k) SetPackedBit(codeword, k, PackedBit(full, k + 2 * kZ));
}

void BuildPayload(const uint32_t* orgIdBits, const uint8_t* id, int nbits, uint32_t extra, MarkPayload& p) {
    // Clears p before orgIdBits is read, so orgIdBits must not point into p. It also supplies the
    // zeros in bits 161..191 that UidWord16 reads.
    std::memset(&p, 0, sizeof(p));
    for (int i = 0; i < 4; ++i) p.idBits[i] = orgIdBits[i];
    for (int i = 0; i < 32; ++i) SetPackedBit(p.idBits, 128 + i, (extra >> i) & 1u);
    // Keeps the whitening from vanishing: with organisation and extra all zero, UidWord16 for
    // phase 0 still gives 0x1100.
    SetPackedBit(p.idBits, 160, 1);
    p.whitening[0] = (static_cast<uint32_t>(UidWord16(p.idBits, 0)) << 16) | UidWord16(p.idBits, 1);
    p.whitening[1] = (static_cast<uint32_t>(UidWord16(p.idBits, 2)) << 16) | UidWord16(p.idBits, 3);

    uint64_t x = 0;
    const int bytes = nbits > 0 ? (nbits + 7) / 8 : 0;
    for (int i = 0; i < bytes; ++i) x = (x << 8) | id[i];
    uint32_t u = 0;
    const int n = nbits < 30 ? nbits : 30;
    // The lowest id bit lands in bit 31: the single byte 0x05 with 8 bits becomes 0xA0000000. At
    // most 30 bits are placed, so bits 1 and 0 stay clear for the CRC.
    for (int i = 0; i < n; ++i)
        if ((x >> i) & 1u) u |= 1u << (31 - i);
    const uint32_t crc = Crc20(u);
    p.payload[0] = (u | (crc >> 18)) ^ p.whitening[0];
    // The 20 CRC bits straddle the words, 2 in the first and 18 here. Whitening also fills the low
    // 14 bits, but the encoder reads only the first 50 packed bits.
    p.payload[1] = ((crc & 0x3FFFFu) << 14) ^ p.whitening[1];
    LdpcEncode(p.payload, p.codeword);
    // The first bit of each group weighs least, so bits 0, 0, 1, 1 give symbol 12. 62 groups use
    // 248 bits, and the last two form symbol 62.
    for (int s = 0; s < 62; ++s)
        p.symbols[s] = static_cast<uint32_t>(PackedBit(p.codeword, 4 * s) + 2 * PackedBit(p.codeword, 4 * s + 1) +
                                             4 * PackedBit(p.codeword, 4 * s + 2) +
                                             8 * PackedBit(p.codeword, 4 * s + 3));
    p.symbols[62] = static_cast<uint32_t>(PackedBit(p.codeword, 248) + 2 * PackedBit(p.codeword, 249));
}

}  // namespace wm
