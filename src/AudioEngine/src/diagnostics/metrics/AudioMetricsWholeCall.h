#pragma once
// Whole-call figures of the metrics store: the ten bucket groups with the
// per-second rates, the level classes, device start/open results and costs,
// callback timing, restarts, volumes, the microphone tables, the echo-
// canceller and jitter-buffer summaries, the strings and the switch flags.
//
// Threads:
//  1. Setters: the engine's dispatcher, control and device threads (start,
//     open and restart notifications, per-second reports). They take the
//     figures' own short lock and may copy strings: never call them from a
//     per-frame audio path. SetLevel is the exception: lock-free.
//  2. Fill / FillCurrent: status threads, under the same lock.
//
// Ownership: strings and records are copied in; nothing is handed out.
//
//   audio_metrics::CAudioMetricsWholeCall call;
//   call.SetCurrentCapMetrics(50, 1200);        // packets this second, cumulative
//   tagQIXAEAudioDataMetics rec; call.Fill(rec, nowSeconds);
#include <cstdint>
#include <atomic>
#include <mutex>
#include <string>

#include "diagnostics/metrics/AudioMetricsBlocks.h"
#include "diagnostics/metrics/AudioMetricsCallRecord.h"

namespace audio_metrics {

enum AudioObject : int { kObjectCapture = 1, kObjectPlayback = 2, kObjectShare = 3 };

// One start notification: result, value, cost (ms, kNoCost = keep), value 4, status.
struct StartResult {
    int result;
    unsigned value;
    unsigned costMs;
    unsigned value4;
    short status;
};

class CAudioMetricsWholeCall {
public:
    CAudioMetricsWholeCall();

    void SetGroupValue(CallGroup g, unsigned value);
    void SetGroupValue(CallGroup g, unsigned value, unsigned cumulative);
    void NotifyStart(AudioObject o, const StartResult& s);
    void NotifyStartShare(int result, unsigned value);
    void SetCaptureStartNdkStatus(short s);
    void NotifyOpen(AudioObject o, unsigned result, unsigned value, unsigned costMs, int value4);
    void SetShareCosts(const unsigned* openMs, const unsigned* reservedMs);
    void NotifyCheckStatus(int object, unsigned status);
    void SetDeviceVolume(int object, unsigned volume);  // 0..65535
    // Lock-free (a level per frame is fine): dB against -50, -40, -30, -20, -10.
    void SetLevel(int object, float dB);
    void SetShareMaxRms(float rms);
    // which: 0 capture jitter, 1 capture process time, 2 playback jitter, 3 playback process time.
    void SetTiming(int which, unsigned a, unsigned b);
    void SetLostDuration(bool playback, int a, int b);
    void SetRestarted(bool playback, int a, int b, long t);
    void SetRestartStatus(bool playback, int status);
    void SetUnderrunCount(int count);
    void SetMicLevels(const unsigned* counts16, bool second);
    void SetAlphaAec(const void* record80);
    void SetAecLocation(int location, const tagQIXAEAecLocationMetrics& m);
    void SetJitterBuffer(const uint32_t* words33);
    // which: index into the record's string list (see StringField).
    void SetString(int which, const char* s);
    void SetFlag(int which, bool on);
    void SetRxNoiseRemovalAvgSnr(double v);
    void SetBypassApo(bool on, int mode);
    void SetSendChannelCopy(uint8_t flags, const double* peaks3);
    // Playback channel whole-call figures, copied at each Fill.
    void SetPlaybackChannel(uint32_t peak, uint32_t sum);

    bool AnalogAgc() const;
    bool BypassApoAllowList() const;
    bool BypassApoStatus() const;
    int BypassApoMode() const;

    // Recalculates, fills every field and resets the share peak (nowSec: whole seconds).
    void Fill(tagQIXAEAudioDataMetics& rec, uint64_t nowSec);
    // Copies the current figures without recalculating.
    void FillCurrent(tagQIXAEAudioDataMetics& rec) const;
    // Per-second rates of the capture, playback and share groups (nowSec: whole seconds).
    void CalculatePacketsPerSecond(uint64_t nowSec);
    void CalculateShare();
    // The calculations of the whole-call record: encode drop, playback side, capture side, network.
    void Calculate();
    // One group's percentages; one object's level classes (1 capture, 2 playback, 3 share).
    void CalculateGroup(CallGroup g);
    void CalculateLevels(int object);

    // Parameter blocks: capture (capture packets, capture and stream encode bit rates, capture
    // levels), playback (playback packets, decode bit rate, playback levels), share (share
    // packets, share encode bit rate, share levels). Each is cleared by its first
    // InitializeParams only; the network group is cleared by every call.
    enum ParamBlock { kParamCapture, kParamPlayback, kParamShare, kParamNetwork };
    void InitializeParams(ParamBlock b);
    // Clears the jitter-buffer summary.
    void ClearJitterBuffer();
    static void MicLevelMetrics(tagQIXAEAudioDataMetics& rec, const unsigned (&counts)[2][16]);

    enum StringField {
        kSoundCard, kCaptureDevice, kPlaybackDevice, kShareDevice, kOsVersion, kOsFamily,
        kShareOldVersion, kShareNewVersion, kDefaultSpeaker, kDefaultMicrophone, kPrivacyA, kPrivacyB,
        kStringCount
    };
    enum FlagField {
        kZvDevice, kFixedArch, kLessEcho, kDelayEstEx, kRxBnr, kRxBnrSnrCheck, kMuteDetection, kCaptureDagc,
        kPlaybackDagc, kBypassPlaybackNr, kCaptureRawData, kBypassApoAllowList, kNewAgc, kPlaybackNewAgc,
        kComfortNoise, kJointNlp, kVornAec, kVornAecOpt, kDesktopVornAecOpt, kStereoAec, kCaptureAnalogAgc,
        kBypassApoStatus, kFlagCount
    };

private:
    struct Group {
        tagQIXAEAudioNumber counts;
        tagQIXAEAudioExpectedNumber thresholds;
        tagQIXAEAudioDataStatics percent;
        uint32_t rate = 0;
        uint32_t latest = 0;
        uint32_t remembered = 0;
    };
    void CalculateAll();
    void CalculatePacketsPerSecondLocked(uint64_t nowSec);
    void ClearGroupLocked(CallGroup g);
    void ClearLevelsLocked(int index);
    void FillResults(tagQIXAEAudioDataMetics& rec) const;
    void FillTiming(tagQIXAEAudioDataMetics& rec) const;
    void FillSwitches(tagQIXAEAudioDataMetics& rec) const;
    void FillStrings(tagQIXAEAudioDataMetics& rec) const;

    mutable std::mutex m_mutex;
    Group m_groups[kCallGroupCount];
    CAudioLevelClasses m_levels[3];
    std::atomic<uint32_t> m_levelCounts[3][6] = {};
    void TakeLevelCounts(int object);
    uint64_t m_clockSec = 0;
    bool m_paramsInitialized[3] = {};  // capture, playback, share
    StartResult m_start[3];  // capture, playback; share uses result and value only
    short m_captureNdkStatus = 0;
    unsigned m_openResult[3] = {}, m_openValue[3] = {}, m_openCost[2] = {kNoCost, kNoCost};
    int m_openValue4[2] = {};
    unsigned m_shareOpenCost = kNoCost, m_shareReservedCost = kNoCost;
    unsigned m_checkStatus[3] = {};
    unsigned m_volume[2] = {};
    float m_sharePeak = -127.0f;
    unsigned m_timing[4][2] = {};
    unsigned m_lost[2][2] = {};
    unsigned m_restartValues[2][2] = {};
    uint64_t m_restartTime[2] = {};
    int m_restartStatus[2] = {0, -1};
    unsigned m_underrun = 0;
    unsigned m_mic[2][16] = {};
    uint8_t m_alphaAec[80] = {};
    tagQIXAEAecLocationMetrics m_aec[3];
    uint32_t m_jitter[33] = {};
    std::string m_strings[kStringCount];
    bool m_flags[kFlagCount] = {};
    double m_rxSnr = 0;
    int m_bypassMode = 0;
    uint8_t m_sendFlags = 0;
    double m_sendPeaks[3] = {};
    uint32_t m_playChannel[2] = {};
};

}  // namespace audio_metrics
