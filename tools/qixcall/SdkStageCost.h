#pragma once
// Time spent in the denoise session's block calls during a call, split into
// the send noise removal (capture-path sessions) and the receive enhancement
// (render-path sessions, feature bit 12), as time per 10 ms of audio
// processed. It wraps the engine's table of speech-SDK entry points
// (speechsdk/runtime/TessarineApi.h) for its lifetime and times each block
// call with the steady clock (real time, whatever the call's mock clock).
//
// Threads: construct and destroy it on the tool's main thread while no
// engine runs; the wrapped calls come from the engines' encoder and render
// threads (atomic sums, no lock).
//
//   qixcall::SdkStageCost cost;   // before the engines start
//   ... the call ...
//   double us = cost.SendUsPer10ms();
#include <atomic>
#include <cstdint>

#include "speechsdk/runtime/TessarineApi.h"

namespace qixcall {

class SdkStageCost {
public:
    SdkStageCost();
    ~SdkStageCost();
    SdkStageCost(const SdkStageCost&) = delete;
    SdkStageCost& operator=(const SdkStageCost&) = delete;

    // 10 ms units processed and µs per unit (0 when none ran).
    uint64_t SendUnits() const { return m_units[0].load(); }
    uint64_t ReceiveUnits() const { return m_units[1].load(); }
    double SendUsPer10ms() const { return PerUnit(0); }
    double ReceiveUsPer10ms() const { return PerUnit(1); }

    // Internal: the wrapped table's functions.
    static SdkStageCost* Current();
    const TessarineApi& Inner() const { return *m_inner; }
    void Add(se_session* s, uint64_t ns);

private:
    double PerUnit(int i) const;
    TessarineApi m_api;
    const TessarineApi* m_inner = nullptr;
    const TessarineApi* m_previous = nullptr;
    std::atomic<uint64_t> m_ns[2] = {};
    std::atomic<uint64_t> m_units[2] = {};
};

}  // namespace qixcall
