#pragma once
// The neural codec's RTP payload (payload types 105 and 106): frame records
// and packets, written and read without decoding (README gives the format
// with a byte-level example).
//
// A frame is 20 ms: two 10 ms codec frames a and b, each a level (1..6) and
// that many 10-bit codebook indices, stage 0 first.
//   record: header byte (bit 7 = 1, bit 6 = 1 for a redundant copy, bits 5-3
//           level a, bits 2-0 level b), then 10 * (La + Lb) bits, a's indices
//           then b's, each least significant bit first, packed from each
//           byte's least significant bit, zero-filled. A primary is padded to
//           at least 13 bytes, a copy to the smallest of 7, 9 and 12 that
//           holds it (a copy that needs more is malformed).
//   packet: header byte (bit 7 = 0, bits 6-5 version 1, bits 4-3 D = 0..3
//           copies, bits 2-0 K = 1..6 primaries), the D copies oldest first,
//           then the K primaries in time order.
//
// Threads and real-time: pure functions over the caller's bytes; any thread,
// no allocation, never reading or writing past the given lengths. A call that
// fails writes nothing to its outputs.
//
//   QixAEOrbianFrame f{{6, 6}, {{...}, {...}}};
//   uint32_t n = 0;
//   qixae_orbian_pack(nullptr, 0, &f, 1, buf, sizeof buf, &n);   // n == 17
#include <cstdint>

constexpr int kQixAEOrbianVersion = 1;       // packet format version
constexpr int kQixAEOrbianMaxLevel = 6;      // stages a 10 ms frame can carry
constexpr int kQixAEOrbianMaxCopies = 3;     // D
constexpr int kQixAEOrbianMaxPrimaries = 6;  // K
constexpr int kQixAEOrbianMaxRecords = kQixAEOrbianMaxCopies + kQixAEOrbianMaxPrimaries;
constexpr int kQixAEOrbianMinPrimaryBytes = 13;  // more than any copy: the jitter buffer's rule
constexpr int kQixAEOrbianMaxCopyBytes = 12;
constexpr int kQixAEOrbianFrameMs = 20;
// Largest packet: header, three copies of 12 bytes, six primaries of 16.
constexpr int kQixAEOrbianMaxPacketBytes = 1 + 3 * 12 + 6 * 16;

// One 20 ms frame: levels and indices of its two 10 ms halves (a, b).
// Indices beyond a half's level are not written or read.
struct QixAEOrbianFrame {
    uint8_t levels[2];
    uint16_t indices[2][kQixAEOrbianMaxLevel];  // 0..1023
};

// Bytes of a record with these levels, or -1 when a level is outside 1..6 or
// a copy would need more than 12 bytes.
int qixae_orbian_record_bytes(int levelA, int levelB, bool copy);

// Writes one record; returns its bytes, or -1 for a bad level, a copy too
// large or a record that does not fit cap. Indices are taken modulo 1024.
int qixae_orbian_write_record(const QixAEOrbianFrame& frame, bool copy, uint8_t* out, uint32_t cap);

// Reads one record of exactly len bytes: 0 (AUDIOCODEC_OK) or
// AUDIOCODEC_ERROR_BAD_PACKET. copy (may be null) gets bit 6.
int qixae_orbian_read_record(const uint8_t* rec, uint32_t len, QixAEOrbianFrame* frame, bool* copy);

// Where the records of a packet lie: records[0..copies) the copies oldest
// first, then the primaries in time order.
struct QixAEOrbianPacketView {
    int copies;
    int primaries;
    const uint8_t* records[kQixAEOrbianMaxRecords];
    uint32_t bytes[kQixAEOrbianMaxRecords];
};

// Checks a whole packet (header, every record header, the length being the
// sum of its records) and fills view: 0 or AUDIOCODEC_ERROR_BAD_PACKET.
int qixae_orbian_split(const uint8_t* packet, uint32_t len, QixAEOrbianPacketView* view);

// Writes a packet of d copies (copies[0] the oldest, copy d; copies[d-1]
// copy 1) and k primaries. 0, AUDIOCODEC_ERROR_INVALIDARG (d, k or a level
// out of range, a copy too large) or AUDIOCODEC_ERROR_BUFFER_TOO_SMALL.
int qixae_orbian_pack(const QixAEOrbianFrame* copies, int d, const QixAEOrbianFrame* primaries, int k,
                      uint8_t* out, uint32_t cap, uint32_t* outBytes);

// Reads a packet written by qixae_orbian_pack: copies (room for 3) and
// primaries (room for 6) in packet order. 0 or AUDIOCODEC_ERROR_BAD_PACKET.
int qixae_orbian_parse(const uint8_t* packet, uint32_t len, QixAEOrbianFrame* copies, int* d,
                       QixAEOrbianFrame* primaries, int* k);
