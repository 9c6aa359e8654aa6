#pragma once
// The records behind the voice-activity and double-talk handles of
// VoiceDetectors.h (the callers see void*). Declared here for the entry
// points and for tests that script a handle's model slot.
//
// Threads: a handle is used by one thread at a time (VoiceDetectors.h).
// Ownership: the handle owns its pipelines and its model.
#include <cstdint>

#include "speechsdk/models/dtd/dtd.h"
#include "speechsdk/models/vad/vad.h"
#include "speechsdk/runtime/se_pipeline.h"

constexpr uint32_t kSeVadAgcFlag = 0x1;
constexpr uint32_t kSeTenMsFlag = 0x800;
constexpr uint32_t kSeVadAvx2Flag = 0x1000;
constexpr uint32_t kSeDtdPortableFlag = 0x8000;
constexpr int kSeVadSmall = 4097;
constexpr int kSeVadLarge = 8193;

// Allocated zero-filled; fields in order.
struct se_vad {
    uint32_t variant;     // 4097 or 8193
    uint32_t ten_ms;      // 1 with 10 ms blocks
    uint32_t half;        // large, 10 ms: 0 before a block that runs the model, all ones before the next
    float prev_last;      // large, 10 ms: last model output of the previous run
    se_pipeline* pipeline;
    nn_vad_model* model;
    uint32_t block;       // 16 kHz samples per block: 160 or 320
    int32_t fill;         // samples held in buf before the next block
    float buf[384];       // 16 kHz input
    float out_now[5];     // large, 10 ms: outputs of a block that runs the model
    float out_next[5];    // large, 10 ms: outputs of the following block
};

// Allocated zero-filled; fields in order.
struct se_dtd {
    uint32_t ten_ms;      // 1 with 10 ms blocks
    uint32_t half;        // 10 ms: 0 before a block of first halves, all ones before one that runs the model
    dtdnet_model* model;
    se_pipeline* pipes[3];
    float frames[3][320]; // the 16 kHz frame of each signal
    float spread[10];     // the model's five outputs of a 10 ms pair, each twice
};
