#pragma once
// The 56-byte device-property record that the settings record pushes to the
// capture and playback platforms and takes parts of back from them.
//
// Threads and ownership: a plain record, copied by value. The settings
// record keeps its copy in a QixAeSharedRecord (Varod.h): read it with
// Load(), change it with the record's accessors or Update().
//
//   tagAudioDeviceProperty p = varod->m_deviceProperty.Load();
//   platform->SetDeviceProperty(p);
#include <cstddef>
#include <cstdint>

struct tagAudioDeviceProperty {
    uint8_t bAECTypeIsBuiltIn;          // 0
    uint8_t bCaptureDagcTypeIsBuiltIn;  // 1
    uint8_t bVoiceProcessingFlag;       // 2
    uint8_t bNSTypeIsBuiltIn;           // 3
    uint8_t bMicRawDataMode;            // 4
    uint8_t bMusicMode;                 // 5: suspends multichannel preprocessing
    uint8_t bMultiChannelPreprocess;    // 6
    uint8_t bSpkRawDataMode;            // 7
    uint8_t bCaptureFlag1;              // 8
    uint8_t bPlaybackFlag1;             // 9
    uint8_t bVPIO;                      // 10
    uint8_t bCaptureFlag2;              // 11
    uint8_t bPlaybackFlag2;             // 12
    uint8_t reserved13[3];
    uint32_t uCaptureWord1;   // 16
    uint32_t uCaptureWord2;   // 20
    uint32_t uPropertyWord3;  // 24
    uint32_t uPlaybackWord1;  // 28
    uint32_t uPlaybackWord2;  // 32
    uint32_t uPropertyWords[5];  // 36..55
};
static_assert(sizeof(tagAudioDeviceProperty) == 56, "device property record is 56 bytes");
static_assert(offsetof(tagAudioDeviceProperty, uCaptureWord1) == 16, "capture part at 16");
static_assert(offsetof(tagAudioDeviceProperty, uPlaybackWord1) == 28, "playback part at 28");
