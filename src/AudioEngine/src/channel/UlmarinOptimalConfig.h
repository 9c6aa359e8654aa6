#pragma once
// Noise-removal AGC preferences handed from the channel to its codec record
// channel: 1024 bytes of configuration data followed by their length.
//
// A plain record copied by value on control threads; no thread rules of its
// own.
#include <cstdint>

struct UlmarinOptimalConfig_LocalAudioAgc {
    uint8_t data[1024];
    uint32_t length;  // bytes of data in use, 0..1023
};
