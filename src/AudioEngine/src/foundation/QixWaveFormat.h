#pragma once
// PCM stream description exchanged by device engines, platforms, channels,
// taps and dumps. 28 bytes, fields in this order.
//
// Threads and ownership: a plain record passed by value or by the owner's
// pointer; a record that several threads share lives in a QixAeSharedRecord
// (see Varod.h).
//
//   QixWaveFormat f = MakeQixWaveFormat(48000, 1, 16);  // 96000 bytes/s, align 2
#include <cstddef>
#include <cstdint>

struct QixWaveFormat {
    uint32_t dwSize;          // 28 when a platform's default-format query fills it
    uint16_t formattag;       // 1 in records the system fills, also for float
    uint16_t nChannels;
    uint32_t nSamplesPerSec;
    uint32_t nAvgBytesPerSec;  // nBlockAlign * nSamplesPerSec
    uint16_t nBlockAlign;      // nChannels * wBitsPerSample / 8
    uint16_t wBitsPerSample;   // 32 = float32, 16 = short16
    uint32_t dwAudioCsi;       // 0xFFFFFFFF = none
    uint8_t bNonInterleaved;   // planar when non-zero
    uint8_t reserved[3];
};
typedef QixWaveFormat QIXWAVEFORMAT;

static_assert(sizeof(QixWaveFormat) == 28, "QixWaveFormat is 28 bytes");
static_assert(offsetof(QixWaveFormat, nSamplesPerSec) == 8, "layout");
static_assert(offsetof(QixWaveFormat, dwAudioCsi) == 20, "layout");
static_assert(offsetof(QixWaveFormat, bNonInterleaved) == 24, "layout");

constexpr uint32_t QIXAE_AUDIO_CSI_NONE = 0xFFFFFFFFu;

// A filled record for `channels` x `bits` at `rate` (tag 1, record size 28).
inline QixWaveFormat MakeQixWaveFormat(uint32_t rate, uint16_t channels, uint16_t bits) {
    QixWaveFormat f{};
    f.dwSize = sizeof(QixWaveFormat);
    f.formattag = 1;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = bits;
    f.nBlockAlign = static_cast<uint16_t>(uint32_t{channels} * bits / 8);  // no int overflow for any fields
    f.nAvgBytesPerSec = static_cast<uint32_t>(f.nBlockAlign) * rate;
    return f;
}
