#pragma once
// Scripted double of the speech SDK's denoise-session entry points, installed
// through the Tessarine() table for its lifetime. It hands out sessions from a
// fixed pool, records every call in storage reserved up front (so calls made
// inside an AudioThreadScope allocate nothing) and answers the getters from
// its script. Process calls multiply the block by `gain` (the float path
// writes in * gain as well), so a test sees whether and where a block was
// processed.
#include <cstdint>
#include <vector>

#include "speechsdk/runtime/TessarineApi.h"

namespace csdk_test {

enum class SdkCall : int {
    kInitialize,
    kDestroy,
    kReInitializeMode,
    kReInitializeModeEx,
    kProcessBlock,
    kProcessBlockVad,
    kProcessBlockFP,
    kSelectQuality,
    kSelectAudioPath,
    kEnableTxBwe,
    kEnableSnr,
};

struct SdkCallRecord {
    SdkCall call = SdkCall::kInitialize;
    int session = -1;        // pool index, -1 for null
    int rate = 0;
    uint32_t features = 0;
    uint32_t mode = 0;
    int value = 0;           // quality, path, TxBwe switch
    float vad[5] = {0, 0, 0, 0, 0};
    bool inPlace = false;    // in == out
};

class FakeTessarine {
public:
    static constexpr int kPool = 64;

    FakeTessarine();
    ~FakeTessarine();
    FakeTessarine(const FakeTessarine&) = delete;
    FakeTessarine& operator=(const FakeTessarine&) = delete;

    // Script.
    bool failInitialize = false;
    bool failReInitialize = false;
    bool followQuality = true;   // SelectQuality 1/2 sets the network answer
    int network = 1;
    uint32_t bypass = 0;
    int latency = 0;
    double snr = 0.0;
    double signalMagnitude = 1.0;
    float frameSnr = 0.0f;
    float signalSq = 0.0f, outputSq = 0.0f, noiseSq = 0.0f;
    int farTalker = 0;
    float gain = 0.5f;
    uint32_t blockSamples = 480;     // samples one Process call touches
    uint64_t advanceUsPerBlock = 0;  // mock clock advanced by each Process call

    // Observation.
    int Count(SdkCall call) const;
    const SdkCallRecord* Last(SdkCall call) const;
    const std::vector<SdkCallRecord>& Calls() const { return m_calls; }
    void ClearCalls() { m_calls.clear(); }
    int LiveSessions() const;
    int Faults() const { return m_faults; }  // calls on a destroyed session, double destroys
    uint32_t FeaturesOf(int session) const { return m_sessions[session].features; }
    uint32_t ModeOf(int session) const { return m_sessions[session].mode; }

    // Internal: used by the table's functions.
    struct Session {
        bool live = false;
        uint32_t features = 0;
        uint32_t mode = 0;
        int txBwe = 0;
    };
    static FakeTessarine* Current();
    int Index(se_session* s);
    se_session* Handle(int index);
    void Record(const SdkCallRecord& r) { if (m_calls.size() < m_calls.capacity()) m_calls.push_back(r); }
    Session m_sessions[kPool];
    int m_next = 0;
    int m_faults = 0;

private:
    std::vector<SdkCallRecord> m_calls;
    TessarineApi m_api;
    const TessarineApi* m_previous = nullptr;
};

}  // namespace csdk_test
