#pragma once
// CAudioMetrics: the engine-wide store of audio metrics. The engine's
// metrics intake and switch setters feed it; the status queries read the
// whole-call record (tagQIXAEAudioDataMetics) and the send-side (536-byte)
// and receive-side (144-byte) quality records from it.
//
// Threads:
//  1. Per-frame setters (the Set*Online*, SetMetricsInfofrom*Playback*,
//     SetMetricsInfofromCaptureTimeoutErrorCount, SetAudioRxSEPowerMetrics):
//     the capture, playback and send I/O threads. They allocate nothing,
//     take no lock and trace nothing; each kind of record comes from one
//     thread at a time.
//  2. Whole-call setters (start/open results, per-second figures, strings,
//     switches, channel reports): dispatcher, control and device threads,
//     never a per-frame path (they take the figures' short lock).
//  3. SetAudioBeforeBnrOnlinePerMinMetrics: the engine's idle thread.
//  4. Readers (Get*): status threads; they serialise among themselves and
//     never block an audio thread. A read restarts the per-minute figures of
//     its side; each feeding thread takes the restart at its next record.
//
// Ownership: records passed in stay the caller's; the narrow-band detector
// passed to the constructor stays the caller's and must outlive the store.
//
//   CAudioMetrics metrics(48000, detector);          // Hz
//   metrics.SetAudioAecOnlineMetrics(&aecRecord);    // capture thread
//   _tagQIXAEAudioTXMQEDataMetrics tx;
//   metrics.GetAudioTXMQEDataMetrics(&tx);           // status thread
#include <cstdint>
#include <mutex>

#include "diagnostics/metrics/AudioMetricsAecPerMinute.h"
#include "diagnostics/metrics/AudioMetricsCallRecord.h"
#include "diagnostics/metrics/AudioMetricsCaptureOnline.h"
#include "diagnostics/metrics/AudioMetricsChannelFigures.h"
#include "diagnostics/metrics/AudioMetricsEncodePerMinute.h"
#include "diagnostics/metrics/AudioMetricsMinuteFigures.h"
#include "diagnostics/metrics/AudioMetricsNoiseRemovalPerMinute.h"
#include "diagnostics/metrics/AudioMetricsOnlineRecords.h"
#include "diagnostics/metrics/AudioMetricsPlaybackOnline.h"
#include "diagnostics/metrics/AudioMetricsQualityRecords.h"
#include "diagnostics/metrics/AudioMetricsReceivePerMinute.h"
#include "diagnostics/metrics/AudioMetricsSendModesPerMinute.h"
#include "diagnostics/metrics/AudioMetricsSendTimingPerMinute.h"
#include "diagnostics/metrics/AudioMetricsWholeCall.h"

class INarrowBandDetection;

class CAudioMetrics {
public:
    // sampleRate: the engine's rate, Hz (the bandwidth estimate's rate until a
    // capture start reports its own). detector: may be null (narrow-band figures then stay 0).
    explicit CAudioMetrics(unsigned sampleRate, INarrowBandDetection* detector = nullptr);
    virtual ~CAudioMetrics();
    CAudioMetrics(const CAudioMetrics&) = delete;
    CAudioMetrics& operator=(const CAudioMetrics&) = delete;

    // --- capture / playback online windows (I/O threads) ---
    bool SetAudioAecOnlineMetrics(const UlmarinAEAECMetricsOnline* r);
    bool SetAudioCaptureAgcOnlineMetrics(const UlmarinAECaptureAGCMetricsOnline* r);
    bool SetAudioBnrOnlineMetrics(const UlmarinAEBNRMetricsOnline* r);
    bool SetAudioPlaybackAgcOnlineMetrics(const UlmarinAEPlaybackAGCMetricsOnline* r);

    // --- per-minute accumulators (I/O and send threads) ---
    bool SetAudioAecOnlinePerMinMetrics(const UlmarinAEAECMetricsOnline* r);
    bool SetAudioSystemCaptureOnlinePerMinMetrics(char flag);
    bool SetAudioMultiChannelPreprocessOnlinePerMinMetrics(const UlmarinAEMultiChannelPreprocessMetricsOnline* r);
    bool SetAudioBeforeEncodeOnlinePerMinMetrics(const UlmarinAEBeforeEncodeMetricsOnline* r);
    bool SetAudioBeforeCaptureDagcOnlinePerMinMetrics(const UlmarinAEBeforeCaptureDagcMetricsOnline* r);
    bool SetAudioAfterEncodeOnlinePerMinMetrics(const UlmarinAEAfterEncodeMetricsOnline* r);
    bool SetAudioCaptureNodeOnlinePerMinMetrics(const UlmarinAECaptureNodeMetricsOnline* r);
    bool SetAudioAfterPacketSendOnlinePerMinMetrics(const UlmarinAEAfterPacketSendMetricsOnline* r);
    bool SetAudioBeforeBnrOnlinePerMinMetrics(const UlmarinAEBeforeBNRPerMinMetricsOnline* r);
    bool SetAudioBnrOnlinePerMinMetrics(const UlmarinAEBNRPerMinMetricsOnline* r);
    bool SetAudioPlaybackAgcOnlinePerMinMetrics(const UlmarinAEPlaybackAGCMetricsOnline* r);
    bool SetAudioRxSEPowerMetrics(float a, float b);
    bool SetMultiMicOnlinePerMinMetrics(const UlmarinAEMultiMicMetricsOnline* r);
    // Status thread: mos >= 1.0 appended (13th value empties the list); count limited to 10000.
    void SetAudioPlaybackQuomMetrics(float mos, unsigned short count);

    // --- new-minute figures ---
    void NotifyMetricsOneMinuteStartFlag(bool start) { m_minute.NotifyMinuteStart(start); }
    void SetMetricsInfofromCaptureTimeoutErrorCount() { m_minute.OnCaptureTimeout(); }
    void SetMetricsInfofromOnPlaybackProcessOverRun(bool overrun, float ms) { m_minute.OnPlaybackOverrun(overrun, ms); }
    void SetMetricsInfofromplaybackOnNeedDataHistogramBitmask(audio_metrics::SteadyTime t, float value) {
        m_minute.OnNeedData(t, value);
    }
    bool SetMetricsInfofromAudioPlaybackProcessing(float a, float b) { return m_minute.OnPlaybackProcessing(a, b); }
    void SetMetricsInfofromPlaybackBufferInfo(unsigned value, unsigned size, float ms) {
        m_minute.OnPlaybackBuffer(value, size, ms);
    }

    // --- channel reports, encoder buffer, SPC ---
    void SetMetricsInfofromLocalChannel(const QixAEChannelMetricsInfo* r);
    void SetMetricsInfofromPlaybackChannel(const QixAEChannelMetricsInfo* r);
    void SetAudioTXEncoderBufferPacketMetrics(unsigned value) { m_channel.SetEncoderBuffer(value); }
    void ResetAudioTXEncoderBufferPacketMetrics() { m_channel.ResetEncoderBuffer(); }
    void SetAudioSPCMetrics(const int& a, const int& b, bool apply) { m_channel.SetSpc(a, b, apply); }
    void GetAudioSPCMetrics(_tagQIXAEAudioTXMQEDataMetrics* tx);
    bool GetMQEBNRStatus(int& status);
    bool GetMQEBNRTalkerModeStatus(int& status);
    bool SetMQEBNRTalkerModeStatus(const int& status);

    // --- whole-call setters (control/device threads) ---
    audio_metrics::CAudioMetricsWholeCall& WholeCall() { return m_call; }
    void SetCurrentCapMetrics(unsigned value, unsigned cumulative);
    void SetCurrentRenderMetrics(unsigned value, unsigned cumulative);
    void SetCurrentShareMetrics(unsigned value, unsigned cumulative);
    void SetCurrentNetworkMetrics(unsigned value);
    // Track records: the first word (the remote track: the second); null counts 0.
    void SetMetricsInfofromLocalAudioTrack(const uint32_t* words);
    void SetMetricsInfofromLocalAudioStream(const uint32_t* words);
    void SetMetricsInfofromShareAudioTrack(const uint32_t* words);
    void SetMetricsInfofromRemoteAudioTrack(const uint32_t* words);
    void NotifyStartCaptureResult(int result, unsigned value, unsigned costMs, unsigned value4, short status);
    void NotifyStartPlaybackResult(int result, unsigned value, unsigned costMs, unsigned value4, short status);
    void NotifyStartShareResult(int result, unsigned value) { m_call.NotifyStartShare(result, value); }
    void SetDeviceVolumeMetrics(int object, unsigned volume) { m_call.SetDeviceVolume(object, volume); }
    void SetAudioLevelMetrics(int object, float dB) { m_call.SetLevel(object, dB); }
    void NotifyOpenCapDeviceResult(unsigned result, unsigned value, unsigned costMs, int value4) {
        m_call.NotifyOpen(audio_metrics::kObjectCapture, result, value, costMs, value4);
    }
    void NotifyOpenPlyDeviceResult(unsigned result, unsigned value, unsigned costMs, int value4) {
        m_call.NotifyOpen(audio_metrics::kObjectPlayback, result, value, costMs, value4);
    }
    void NotifyOpenShareDeviceResult(unsigned result, unsigned value) {
        m_call.NotifyOpen(audio_metrics::kObjectShare, result, value, audio_metrics::kNoCost, 0);
    }
    void SetShareDeviceOpenCostTimeMs(unsigned ms) { m_call.SetShareCosts(&ms, nullptr); }
    void SetShareDeviceReservedCost(unsigned ms) { m_call.SetShareCosts(nullptr, &ms); }
    void NotifyWindowsSECheckStatus(int object, unsigned status) { m_call.NotifyCheckStatus(object, status); }
    void SetCaptureStartNDKStatus(short status) { m_call.SetCaptureStartNdkStatus(status); }
    void SetShareMaxRms(float rms) { m_call.SetShareMaxRms(rms); }
    // Callback jitter and processing times, ms; each limited to 0x7fffffff.
    void SetMetricsInfofromOnCaptureSystemCallbackJitter(unsigned a, unsigned b) { m_call.SetTiming(0, a, b); }
    void SetMetricsInfofromOnCaptureProcessTime(unsigned a, unsigned b) { m_call.SetTiming(1, a, b); }
    void SetMetricsInfofromOnPlaybackSystemCallbackJitter(unsigned a, unsigned b) { m_call.SetTiming(2, a, b); }
    void SetMetricsInfofromOnPlaybackProcessTime(unsigned a, unsigned b) { m_call.SetTiming(3, a, b); }
    void SetMetricsInfofromCaptureCallbackLostDuration(int a, int b) { m_call.SetLostDuration(false, a, b); }
    void SetMetricsInfofromPlaybackCallbackLostDuration(int a, int b) { m_call.SetLostDuration(true, a, b); }
    void SetMetricsInfofromCaptureIsRestarted(int a, int b, long t) { m_call.SetRestarted(false, a, b, t); }
    void SetMetricsInfofromPlaybackIsRestarted(int a, int b, long t) { m_call.SetRestarted(true, a, b, t); }
    void SetMetricsInfofromCaptureRestartStatus(int s) { m_call.SetRestartStatus(false, s); }
    void SetMetricsInfofromPlaybackRestartStatus(int s) { m_call.SetRestartStatus(true, s); }
    void SetMetricsInfofromPlaybackUnderrunCount(int count) { m_call.SetUnderrunCount(count); }
    // counts: 16 entries (null ignored).
    void SetMicLevelMetrics(const unsigned* counts, bool second) { m_call.SetMicLevels(counts, second); }
    // The alpha canceller's 80-byte summary (null ignored).
    void SetAecMetrics(const void* alphaSummary80) { m_call.SetAlphaAec(alphaSummary80); }
    void SetAecMetrics(const tagQIXAEAecLocationMetrics& m, int location) { m_call.SetAecLocation(location, m); }
    // The jitter buffer's 33-word summary (null ignored).
    void SetMetricsInfofromJitterBuf(const uint32_t* words33) { m_call.SetJitterBuffer(words33); }
    void SetSoundCardInfo(const char* s) { SetText(audio_metrics::CAudioMetricsWholeCall::kSoundCard, s); }
    void SetCapDeviceNameInfo(const char* s) { SetText(audio_metrics::CAudioMetricsWholeCall::kCaptureDevice, s); }
    void SetPlyDeviceNameInfo(const char* s) { SetText(audio_metrics::CAudioMetricsWholeCall::kPlaybackDevice, s); }
    void SetShareDeviceNameInfo(const char* s) { SetText(audio_metrics::CAudioMetricsWholeCall::kShareDevice, s); }
    void SetDeviceSysVersion(const char* s) { SetText(audio_metrics::CAudioMetricsWholeCall::kOsVersion, s); }
    void SetDeviceSysFamily(const char* s) { SetText(audio_metrics::CAudioMetricsWholeCall::kOsFamily, s); }
    void SetShareDeviceOldVersion(const char* s) { SetText(audio_metrics::CAudioMetricsWholeCall::kShareOldVersion, s); }
    void SetShareDeviceNewVersion(const char* s) { SetText(audio_metrics::CAudioMetricsWholeCall::kShareNewVersion, s); }
    void SetDefaultCommunicationSpeaker(const char* s) {
        SetText(audio_metrics::CAudioMetricsWholeCall::kDefaultSpeaker, s);
    }
    void SetDefaultCommunicationMicrophone(const char* s) {
        SetText(audio_metrics::CAudioMetricsWholeCall::kDefaultMicrophone, s);
    }
    void SetPrivacySettingForMic(const char* a, const char* b) {
        SetText(audio_metrics::CAudioMetricsWholeCall::kPrivacyA, a);
        SetText(audio_metrics::CAudioMetricsWholeCall::kPrivacyB, b);
    }
    // A processing switch of the record (CAudioMetricsWholeCall::FlagField).
    void SetSwitchFlag(audio_metrics::CAudioMetricsWholeCall::FlagField f, bool on) { m_call.SetFlag(f, on); }
    void SetRXCallBNR_AvgSNRVal(double v) { m_call.SetRxNoiseRemovalAvgSnr(v); }
    // --- parameter blocks and calculations (control and status threads, never a per-frame path) ---
    // Capture, playback and share blocks are cleared by their first call only (see
    // CAudioMetricsWholeCall::ParamBlock); the network group and the jitter-buffer summary by every call.
    void InitializeCaptureParam() { m_call.InitializeParams(audio_metrics::CAudioMetricsWholeCall::kParamCapture); }
    void InitializeRenderParam() { m_call.InitializeParams(audio_metrics::CAudioMetricsWholeCall::kParamPlayback); }
    void InitializeShareParam() { m_call.InitializeParams(audio_metrics::CAudioMetricsWholeCall::kParamShare); }
    void InitializeNetworkParam() { m_call.InitializeParams(audio_metrics::CAudioMetricsWholeCall::kParamNetwork); }
    void InitializeJitterbufParam() { m_call.ClearJitterBuffer(); }
    // Percentages of one group or one object's level classes.
    void CalculateCapEncodeBitrate() { m_call.CalculateGroup(audio_metrics::kCallGroupCaptureEncodeBitrate); }
    void CalculateLocalAudioStreamEncodeBitrate() { m_call.CalculateGroup(audio_metrics::kCallGroupStreamEncodeBitrate); }
    void CalculateCapturePacket() { m_call.CalculateGroup(audio_metrics::kCallGroupCapture); }
    void CalculateCaptureAudioLevel() { m_call.CalculateLevels(audio_metrics::kObjectCapture); }
    void CalculateDecodeBitrate() { m_call.CalculateGroup(audio_metrics::kCallGroupDecodeBitrate); }
    void CalculateRenderPacket() { m_call.CalculateGroup(audio_metrics::kCallGroupPlayback); }
    void CalculatePlaybackAudioLevel() { m_call.CalculateLevels(audio_metrics::kObjectPlayback); }
    void CalculateShareEncodeBitrate() { m_call.CalculateGroup(audio_metrics::kCallGroupShareEncodeBitrate); }
    void CalculateSharePacket() { m_call.CalculateGroup(audio_metrics::kCallGroupShare); }
    void CalculateShareAudioLevel() { m_call.CalculateLevels(audio_metrics::kObjectShare); }
    void CalculateEncodeDropPacket() { m_call.CalculateGroup(audio_metrics::kCallGroupEncodeDrop); }
    // Capture encode bit rate, local stream, capture group and capture levels.
    void CalculateCapWholeCallMetrics();
    // Decode bit rate, playback group and playback levels.
    void CalculateRenderWholeCallMetrics();
    void CalculateNetworkWholeCallMetrics() { m_call.CalculateGroup(audio_metrics::kCallGroupNetwork); }
    // Share encode bit rate, share group and share levels; restarts the per-second clock.
    void CalculateShareWholeCallMetrics() { m_call.CalculateShare(); }
    // Encode drop, then the playback and capture calculations, then the network group (not the share).
    void CalculateAll() { m_call.Calculate(); }
    // Per-second rates of the capture, playback and share groups from the tick clock.
    void CalculatePacketsPerSecond();
    void SetCaptureAnalogAGCEnableFlag(bool on);
    void SetBypassWindowsAPOAllowListFlag(bool on);
    void SetBypassWindowsAPOStatus(bool on, int mode);

    // --- readers (status threads) ---
    void GetAudioMetricsData(tagQIXAEAudioDataMetics& rec);
    void GetCurrentMetrics(tagQIXAEAudioDataMetics& rec);
    bool GetAudioInfoWithoutReset(_tagQIXAEAudioTXMQEDataMetrics* tx);
    bool GetAudioTXMQEDataMetrics(_tagQIXAEAudioTXMQEDataMetrics* tx);
    void GetAudioProcessDataMetrics(_tagQIXAEAudioTXMQEDataMetrics* tx);
    bool GetAudioProcessDataPerMinMetrics(_tagQIXAEAudioTXMQEDataMetrics* tx);
    bool GetAudioRXMQEDataMetrics(_tagQIXAEAudioRXMQEDataMetrics* rx);
    // round(10 log10(x + 1e-15)) of the largest 20-frame mean; -1000 when none.
    int GetAudioTxMaxRmsValue() const;
    int GetAudioRxMaxRmsValue() const;

private:
    void SetText(int which, const char* s) { m_call.SetString(which, s); }

    INarrowBandDetection* m_detector;
    audio_metrics::CAudioMetricsCaptureOnline m_capture;
    audio_metrics::CAudioMetricsPlaybackOnline m_playback;
    audio_metrics::CAudioMetricsAecPerMinute m_aec;
    audio_metrics::CAudioMetricsEncodePerMinute m_encode;
    audio_metrics::CAudioMetricsNoiseRemovalPerMinute m_noiseRemoval;
    audio_metrics::CAudioMetricsSendTimingPerMinute m_timing;
    audio_metrics::CAudioMetricsSendModesPerMinute m_modes;
    audio_metrics::CAudioMetricsReceivePerMinute m_receive;
    audio_metrics::CAudioMetricsChannelFigures m_channel;
    audio_metrics::CAudioMetricsMinuteFigures m_minute;
    audio_metrics::CAudioMetricsWholeCall m_call;
    std::mutex m_sendReadMutex;
    std::mutex m_receiveReadMutex;
    uint8_t m_lastBypassMode = 255;
};
