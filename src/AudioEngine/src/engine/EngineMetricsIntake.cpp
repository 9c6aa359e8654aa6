// The metrics intake: every typed record that device engines, channels and
// processing chains report goes by type to one handler, which checks it
// (record, size, store, kind in that order) and passes its values to the
// metrics store. Per-frame types are a check and one or two store calls:
// no allocation, lock or trace on the reporter's thread. The device engines'
// per-callback and per-second records (types 1, 2, 3) are checked and copied
// into the engine's record queue, which "a-engine-onidle" drains into the
// store (their store calls take its whole-call lock). Type 12 copies its
// samples into the engine's one reusable job on the idle thread (dropped
// while it is pending); type 17 builds texts (main thread).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "capture/CaptureMetricsRecords.h"
#include "codecchannel/QixAePlaybackChannel.h"
#include "codecchannel/QixAeRecordChannel.h"
#include "diagnostics/metrics/AudioMetrics.h"
#include "dsp/echo/alpha/AaecRecord.h"
#include "engine/EngineDeviceRecords.h"
#include "engine/QixAudioEngineImpl.h"
#include "foundation/QixAeMediaBlock.h"
#include "foundation/TavErrorCodes.h"
#include "jitterbuffer/AudioJitterBufferMetric.h"
#include "moru/MrEvent.h"
#include "playback/PlaybackEngineMetrics.h"

namespace {

constexpr int kInvalidArg = static_cast<int>(TAV_E_INVALIDARG);
constexpr int kNoStore = static_cast<int>(TAV_E_POINTER);
constexpr unsigned kLastMetricsType = 25;
constexpr unsigned kNoCostMs = 3600000;

// Track report (types 14, 15, 16): kind, one value, the track figures.
struct TrackMetricsReport {
    uint32_t kind;
    uint32_t value;
    uint32_t track[2];
};
static_assert(sizeof(TrackMetricsReport) == 16, "track report is 16 bytes");

// Echo-canceller summary (type 6): kind, then the alpha canceller's summary.
struct AecMetricsInfo {
    uint32_t kind;
    uint8_t alphaSummary[80];
};
static_assert(sizeof(AecMetricsInfo) == 84, "echo-canceller summary is 84 bytes");

// Record checks shared by every pass-through handler.
template <class Record>
int CheckRecord(const void* data, int size, const CAudioMetrics* store) {
    if (data == nullptr || size != static_cast<int>(sizeof(Record))) return kInvalidArg;
    if (store == nullptr) return kNoStore;
    return 0;
}

// A queued record carries its level (a float) behind it.
constexpr std::size_t kQueuedRecordRoom = audio_metrics::CMetricsRecordQueue::kMaxRecordBytes - sizeof(float);
static_assert(sizeof(QixAECaptureEngineMetricsInfo) <= kQueuedRecordRoom &&
                  sizeof(tagQIXAEPlaybackEngineMetrics) <= kQueuedRecordRoom &&
                  sizeof(QixAEShareEngineMetricsInfo) <= kQueuedRecordRoom,
              "device engine records fit a queue slot");
static_assert(std::is_trivially_copyable<QixAECaptureEngineMetricsInfo>::value &&
                  std::is_trivially_copyable<tagQIXAEPlaybackEngineMetrics>::value &&
                  std::is_trivially_copyable<QixAEShareEngineMetricsInfo>::value,
              "device engine records are copied as bytes");

// Open and check results (and the native start status) come from the
// control threads that open the devices: they go to the store at once.
// Everything else a device engine reports, the start result included (sent
// with the first frame's delay), can come from its I/O thread.
bool QueuedKind(int type, uint32_t kind) {
    if (kind == 1 || kind == 4) return false;
    if (type == 1 && kind == 10) return false;
    if (type == 3 && kind == 6) return false;
    return true;
}

template <class Record>
Record RecordFrom(const void* data) {
    Record r;
    std::memcpy(static_cast<void*>(&r), data, sizeof r);
    return r;
}

unsigned CheckStatus(int32_t result, bool checkFlag) { return result != 0 ? 2u : (checkFlag ? 0u : 1u); }

// The name of a device for the hardware report: the text after the
// interface id, else the friendly name; empty when both are empty.
std::string DeviceName(const QixAEdeviceID& device) {
    const uint32_t reserved = std::min(device.nReservedLen, QIXAE_DEVICE_TEXT_LEN);
    if (reserved != 0) return std::string(device.sReserved, strnlen(device.sReserved, reserved));
    const uint32_t friendly = std::min(device.nFriendlyNameLen, QIXAE_DEVICE_TEXT_LEN);
    if (friendly != 0) return std::string(device.sFriendlyName, strnlen(device.sFriendlyName, friendly));
    return std::string();
}

// level: dB, read on the reporter's thread with a kind-5 record (unmuted).
int CaptureEngineRecord(CAudioMetrics& store, const QixAECaptureEngineMetricsInfo& r, bool muted, float level) {
    switch (r.kind) {
        case 1:
            store.NotifyOpenCapDeviceResult(static_cast<unsigned>(r.result), static_cast<uint32_t>(r.value),
                                            r.failed ? kNoCostMs : r.openValue,
                                            r.failed ? 0 : static_cast<int>(r.openExtraValue));
            break;
        case 2:
            store.NotifyStartCaptureResult(r.result, static_cast<uint32_t>(r.value), r.firstFrameDelayMs, r.sampleRate,
                                           r.deviceStartValue);
            break;
        case 3: store.CalculateCapWholeCallMetrics(); break;
        case 4: store.NotifyWindowsSECheckStatus(1, CheckStatus(r.result, r.checkFlag)); break;
        case 5:
            if (!muted) store.SetAudioLevelMetrics(1, level);
            store.SetCurrentCapMetrics(r.chunksSinceReport, r.callbackCount);
            store.CalculateCapWholeCallMetrics();
            break;
        case 6: store.SetMetricsInfofromCaptureTimeoutErrorCount(); break;
        case 7: store.SetMetricsInfofromOnCaptureSystemCallbackJitter(r.maxCallbackJitterMs, r.callbackDataPerMinMs); break;
        case 8: store.SetMetricsInfofromOnCaptureProcessTime(r.maxProcessCostMs, r.processCostPerMinMs); break;
        case 9: store.SetAudioSystemCaptureOnlinePerMinMetrics(static_cast<char>(r.firstDataByte)); break;
        case 10: store.SetCaptureStartNDKStatus(r.nativeStartStatus); break;
        default: break;
    }
    return 0;
}

int PlaybackEngineRecord(CAudioMetrics& store, const tagQIXAEPlaybackEngineMetrics& r, bool muted, float level) {
    switch (r.kind) {
        case 1:
            store.NotifyOpenPlyDeviceResult(static_cast<unsigned>(r.result), static_cast<unsigned>(r.status),
                                            r.failed ? kNoCostMs : r.openTimeMs, r.failed ? 0 : r.openExtra);
            break;
        case 2:
            store.NotifyStartPlaybackResult(r.result, static_cast<unsigned>(r.status), r.startTimeMs, r.sampleRate,
                                            r.deviceStartValue);
            break;
        case 3: store.CalculateRenderWholeCallMetrics(); break;
        case 4: store.NotifyWindowsSECheckStatus(2, CheckStatus(r.result, r.checkFlag)); break;
        case 5:
            if (!muted) store.SetAudioLevelMetrics(2, level);
            store.SetCurrentRenderMetrics(r.framesSinceReport, r.callbackCount);
            store.CalculateRenderWholeCallMetrics();
            break;
        case 6: store.SetMetricsInfofromOnPlaybackSystemCallbackJitter(r.maxCallbackJitter, r.callbackDataPerMinute); break;
        case 7: store.SetMetricsInfofromOnPlaybackProcessTime(r.maxProcessingCost, r.processingPerMinute); break;
        case 8: store.SetMetricsInfofromOnPlaybackProcessOverRun(r.overrunFlag, r.overrunMs); break;
        case 9: store.SetMetricsInfofromplaybackOnNeedDataHistogramBitmask(r.timeStamp, r.callbackDataDurationMs); break;
        case 10: store.SetMetricsInfofromAudioPlaybackProcessing(r.processingFigure1, r.processingFigure2); break;
        // The receive channels hear of it on the reporter's thread (MetricsIntake).
        case 11: store.SetMetricsInfofromPlaybackUnderrunCount(r.underrunCount); break;
        case 12: store.SetMetricsInfofromPlaybackBufferInfo(r.bufferValue1, r.bufferValue2, r.bufferFigure); break;
        default: break;
    }
    return 0;
}

int ShareEngineRecord(CAudioMetrics& store, const QixAEShareEngineMetricsInfo& r, bool captureMuted, float level) {
    switch (r.event) {
        case 1:
            store.NotifyOpenShareDeviceResult(static_cast<unsigned>(r.result),
                                              r.flag != 0 ? static_cast<unsigned>(r.value) : 0u);
            break;
        case 2: store.NotifyStartShareResult(r.result, static_cast<unsigned>(r.value)); break;
        case 3: store.CalculateShareWholeCallMetrics(); break;
        // The share check passes its flag as it is (capture and playback negate it).
        case 4: store.NotifyWindowsSECheckStatus(3, r.result != 0 ? 2u : (r.status & 0xFFu)); break;
        case 5:
            if (!captureMuted) store.SetAudioLevelMetrics(3, level);
            store.SetCurrentShareMetrics(r.framesSinceReport, r.callbackCount);
            store.CalculateShareWholeCallMetrics();
            break;
        case 6: store.SetShareDeviceReservedCost(r.openCostMs); break;
        case 7: store.SetShareMaxRms(r.maxLevel); break;
        default: break;
    }
    return 0;
}

void HardwareRecord(CAudioMetrics& store, const QixAEHardwareMetricsRecord& r) {
    switch (r.kind) {
        case kQixAEHardwareSoundCards: {
            std::string text;
            for (const QixAESoundCardMetricsInfo* node = &r.soundCards; node != nullptr; node = node->next) {
                text += "NAME:" + node->name + ";" + "VERSION:" + node->version + ";" + "DATATIME:" + node->dateTime +
                        ";" + "STATUS:" + node->status + "|";
            }
            store.SetSoundCardInfo(text.c_str());
            break;
        }
        case kQixAEHardwareCaptureDevice: {
            const std::string name = DeviceName(r.device);
            if (!name.empty()) store.SetCapDeviceNameInfo(name.c_str());
            break;
        }
        case kQixAEHardwarePlaybackDevice: {
            const std::string name = DeviceName(r.device);
            if (!name.empty()) store.SetPlyDeviceNameInfo(name.c_str());
            break;
        }
        case kQixAEHardwareSharingDevice: {
            const std::string name = DeviceName(r.device);
            if (!name.empty()) store.SetShareDeviceNameInfo(name.c_str());
            store.SetShareDeviceOldVersion(r.sharingDeviceOldVersion.c_str());
            store.SetShareDeviceNewVersion(r.sharingDeviceNewVersion.c_str());
            break;
        }
        case kQixAEHardwareSystemVersion:
            store.SetDeviceSysVersion(r.systemVersion.c_str());
            store.SetDeviceSysFamily(r.systemFamily.c_str());
            break;
        case kQixAEHardwareCommunicationDevice: {
            const std::string name = DeviceName(r.device);
            if (name.empty()) break;
            if (r.device.flow == 0) store.SetDefaultCommunicationMicrophone(name.c_str());
            if (r.device.flow == 1) store.SetDefaultCommunicationSpeaker(name.c_str());
            break;
        }
        default: break;
    }
}

}  // namespace

void CQixAudioEngineImpl::TellPlaybackUnderruns(int32_t count) {
    // Per-frame path: the table lock is only tried, never waited for; a
    // report that meets a table change is skipped (the next one follows).
    if (m_PlaybackTableLock.TryLock() != 0) return;
    for (int id = 0; id < kPlaybackChannelCount; ++id) {
        CQixAePlaybackChannel* channel = m_pPlaybackChannels[id];
        if (channel == nullptr) continue;
        // Read before the report: a pull or settings change after this read
        // moves the stamp again, so the next report goes through.
        const uint32_t stamp = m_underrunStamps[id].load(std::memory_order_acquire);
        if (m_underrunSettled[id] && m_underrunToldStamp[id] == stamp) continue;
        m_underrunSettled[id] = channel->ReportPlaybackUnderruns(static_cast<uint32_t>(count));
        m_underrunToldStamp[id] = stamp;
    }
    m_PlaybackTableLock.UnLock();
}

int CQixAudioEngineImpl::MetricsIntake(QIXAEMetricsType type, const void* data, int size) {
    if (static_cast<uint32_t>(type) > kLastMetricsType) return static_cast<int>(TAV_E_NOTIMPL);
    CAudioMetrics* store = m_pAudioMetrics;
    int check = 0;
    switch (static_cast<int>(type)) {
        case 0: {
            const int recordSize = size;
            return OnMetricsNotification(type, data, recordSize);
        }
        case 1: {
            if ((check = CheckRecord<QixAECaptureEngineMetricsInfo>(data, size, store)) != 0) return check;
            const auto* r = static_cast<const QixAECaptureEngineMetricsInfo*>(data);
            const bool muted = m_bCaptureEngineMute.load(std::memory_order_relaxed);
            float level = 0.0f;
            if (r->kind == 5 && !muted) GetInputSpeechLevelinDB(level);
            if (QueuedKind(1, r->kind)) return QueueDeviceRecord(1, muted, level, data, size);
            return CaptureEngineRecord(*store, *r, muted, level);
        }
        case 2: {
            if ((check = CheckRecord<tagQIXAEPlaybackEngineMetrics>(data, size, store)) != 0) return check;
            const auto* r = static_cast<const tagQIXAEPlaybackEngineMetrics*>(data);
            const bool muted = m_bPlaybackEngineMute.load(std::memory_order_relaxed);
            float level = 0.0f;
            if (r->kind == 5 && !muted) GetOutputSpeechLevelinDB(level, -1);
            // The underrun delta is the render thread's own state: told here.
            if (r->kind == 11 && r->underrunCount >= 0) TellPlaybackUnderruns(r->underrunCount);
            if (QueuedKind(2, r->kind)) return QueueDeviceRecord(2, muted, level, data, size);
            return PlaybackEngineRecord(*store, *r, muted, level);
        }
        case 3: {
            if ((check = CheckRecord<QixAEShareEngineMetricsInfo>(data, size, store)) != 0) return check;
            const auto* r = static_cast<const QixAEShareEngineMetricsInfo*>(data);
            const bool muted = m_bCaptureEngineMute.load(std::memory_order_relaxed);
            float level = 0.0f;
            if (r->event == 5 && !muted) GetInputSpeechLevelinDB4Share(level);
            if (QueuedKind(3, r->event)) return QueueDeviceRecord(3, muted, level, data, size);
            return ShareEngineRecord(*store, *r, muted, level);
        }
        case 4: {
            if ((check = CheckRecord<audio_jitter_buffer::QixAEJitterBufMetricsInfoEx>(data, size, store)) != 0)
                return check;
            const auto* r = static_cast<const audio_jitter_buffer::QixAEJitterBufMetricsInfoEx*>(data);
            if (r->nType != 2) return 0;
            // The 33 figure words follow the kind.
            uint32_t words[33];
            std::memcpy(words, reinterpret_cast<const uint8_t*>(r) + sizeof(uint32_t), sizeof words);
            store->SetMetricsInfofromJitterBuf(words);
            return 0;
        }
        case 5:
            if ((check = CheckRecord<QixAEChannelMetricsInfo>(data, size, store)) != 0) return check;
            store->SetMetricsInfofromLocalChannel(static_cast<const QixAEChannelMetricsInfo*>(data));
            return 0;
        case 6: {
            if ((check = CheckRecord<AecMetricsInfo>(data, size, store)) != 0) return check;
            const auto* r = static_cast<const AecMetricsInfo*>(data);
            if (r->kind == 4) store->SetAecMetrics(static_cast<const void*>(r->alphaSummary));
            return 0;
        }
        case 7: {
            if ((check = CheckRecord<UlmarinAEAECMetricsOnline>(data, size, store)) != 0) return check;
            const auto* r = static_cast<const UlmarinAEAECMetricsOnline*>(data);
            store->SetAudioAecOnlineMetrics(r);
            store->SetAudioAecOnlinePerMinMetrics(r);
            return 0;
        }
        case 8:
            if ((check = CheckRecord<UlmarinAECaptureAGCMetricsOnline>(data, size, store)) != 0) return check;
            store->SetAudioCaptureAgcOnlineMetrics(static_cast<const UlmarinAECaptureAGCMetricsOnline*>(data));
            return 0;
        case 9: {
            if ((check = CheckRecord<UlmarinAEPlaybackAGCMetricsOnline>(data, size, store)) != 0) return check;
            const auto* r = static_cast<const UlmarinAEPlaybackAGCMetricsOnline*>(data);
            store->SetAudioPlaybackAgcOnlineMetrics(r);
            store->SetAudioPlaybackAgcOnlinePerMinMetrics(r);
            return 0;
        }
        case 10:
            if ((check = CheckRecord<UlmarinAEBNRMetricsOnline>(data, size, store)) != 0) return check;
            store->SetAudioBnrOnlineMetrics(static_cast<const UlmarinAEBNRMetricsOnline*>(data));
            return 0;
        case 11:
            if ((check = CheckRecord<UlmarinAEBNRPerMinMetricsOnline>(data, size, store)) != 0) return check;
            store->SetAudioBnrOnlinePerMinMetrics(static_cast<const UlmarinAEBNRPerMinMetricsOnline*>(data));
            return 0;
        case 12: return BeforeNoiseRemovalSamples(data, size);
        case 13:
            if ((check = CheckRecord<QixAEChannelMetricsInfo>(data, size, store)) != 0) return check;
            store->SetMetricsInfofromPlaybackChannel(static_cast<const QixAEChannelMetricsInfo*>(data));
            return 0;
        case 14: {
            if ((check = CheckRecord<TrackMetricsReport>(data, size, store)) != 0) return check;
            const auto* r = static_cast<const TrackMetricsReport*>(data);
            if (r->kind == 202) store->SetMetricsInfofromLocalAudioStream(r->track);
            if (r->kind == 102) store->SetMetricsInfofromLocalAudioTrack(r->track);
            return 0;
        }
        case 15: {
            if ((check = CheckRecord<TrackMetricsReport>(data, size, store)) != 0) return check;
            const auto* r = static_cast<const TrackMetricsReport*>(data);
            if (r->kind == 1) {
                store->SetCurrentNetworkMetrics(r->value);
                store->CalculateNetworkWholeCallMetrics();
            } else if (r->kind == 2) {
                store->SetMetricsInfofromRemoteAudioTrack(r->track);
            } else if (r->kind == 4) {
                store->CalculateNetworkWholeCallMetrics();
                m_uReceivedPackets = 0;
                m_uLastPacketReportMs = 0;
                m_uPacketsAtLastReport = 0;
            }
            return 0;
        }
        case 16: {
            if ((check = CheckRecord<TrackMetricsReport>(data, size, store)) != 0) return check;
            const auto* r = static_cast<const TrackMetricsReport*>(data);
            if (r->kind == 104) store->SetMetricsInfofromShareAudioTrack(r->track);
            return 0;
        }
        case 17:
            if ((check = CheckRecord<QixAEHardwareMetricsRecord>(data, size, store)) != 0) return check;
            HardwareRecord(*store, *static_cast<const QixAEHardwareMetricsRecord*>(data));
            return 0;
        case 18:
            if ((check = CheckRecord<UlmarinAEMultiChannelPreprocessMetricsOnline>(data, size, store)) != 0) return check;
            store->SetAudioMultiChannelPreprocessOnlinePerMinMetrics(
                static_cast<const UlmarinAEMultiChannelPreprocessMetricsOnline*>(data));
            return 0;
        case 19:
            if ((check = CheckRecord<UlmarinAEBeforeEncodeMetricsOnline>(data, size, store)) != 0) return check;
            store->SetAudioBeforeEncodeOnlinePerMinMetrics(static_cast<const UlmarinAEBeforeEncodeMetricsOnline*>(data));
            return 0;
        case 20:
            if ((check = CheckRecord<UlmarinAEAfterEncodeMetricsOnline>(data, size, store)) != 0) return check;
            store->SetAudioAfterEncodeOnlinePerMinMetrics(static_cast<const UlmarinAEAfterEncodeMetricsOnline*>(data));
            return 0;
        case 21:
            if ((check = CheckRecord<UlmarinAECaptureNodeMetricsOnline>(data, size, store)) != 0) return check;
            store->SetAudioCaptureNodeOnlinePerMinMetrics(static_cast<const UlmarinAECaptureNodeMetricsOnline*>(data));
            return 0;
        case 22:
            if ((check = CheckRecord<UlmarinAEAfterPacketSendMetricsOnline>(data, size, store)) != 0) return check;
            store->SetAudioAfterPacketSendOnlinePerMinMetrics(
                static_cast<const UlmarinAEAfterPacketSendMetricsOnline*>(data));
            return 0;
        case 23:
            if ((check = CheckRecord<UlmarinAEMultiMicMetricsOnline>(data, size, store)) != 0) return check;
            store->SetMultiMicOnlinePerMinMetrics(static_cast<const UlmarinAEMultiMicMetricsOnline*>(data));
            return 0;
        case 24: {
            if (data == nullptr || size != static_cast<int>(2 * sizeof(float))) return kInvalidArg;
            if (store == nullptr) return kNoStore;
            float values[2];
            std::memcpy(values, data, sizeof values);
            store->SetAudioRxSEPowerMetrics(values[0], values[1]);
            return 0;
        }
        case 25:
            if ((check = CheckRecord<UlmarinAEBeforeCaptureDagcMetricsOnline>(data, size, store)) != 0) return check;
            store->SetAudioBeforeCaptureDagcOnlinePerMinMetrics(
                static_cast<const UlmarinAEBeforeCaptureDagcMetricsOnline*>(data));
            return 0;
        default: return static_cast<int>(TAV_E_NOTIMPL);
    }
}

int CQixAudioEngineImpl::QueueDeviceRecord(int type, bool muted, float level, const void* data, int size) {
    // The mute state and the level travel with the record: the drain applies
    // them as they were when it was reported.
    unsigned char slot[audio_metrics::CMetricsRecordQueue::kMaxRecordBytes];
    const uint32_t bytes = static_cast<uint32_t>(size);
    std::memcpy(slot, data, bytes);
    std::memcpy(slot + bytes, &level, sizeof level);
    m_deviceMetrics.Push(static_cast<uint32_t>(type), muted ? 1u : 0u, slot, bytes + sizeof level);
    return 0;  // a full queue drops and counts (DeviceMetricsDropped)
}

void CQixAudioEngineImpl::DrainDeviceMetrics() {
    std::lock_guard<std::mutex> lock(m_deviceMetricsDrainLock);
    CAudioMetrics* store = m_pAudioMetrics;
    if (store == nullptr) return;
    m_deviceMetrics.Drain([&](uint32_t type, uint32_t flags, const void* data, uint32_t size) {
        const bool muted = (flags & 1u) != 0;
        float level = 0.0f;
        if (size < sizeof level) return;
        std::memcpy(&level, static_cast<const unsigned char*>(data) + size - sizeof level, sizeof level);
        switch (type) {
            case 1: CaptureEngineRecord(*store, RecordFrom<QixAECaptureEngineMetricsInfo>(data), muted, level); break;
            case 2: PlaybackEngineRecord(*store, RecordFrom<tagQIXAEPlaybackEngineMetrics>(data), muted, level); break;
            case 3: ShareEngineRecord(*store, RecordFrom<QixAEShareEngineMetricsInfo>(data), muted, level); break;
            default: break;
        }
    });
}

int CQixAudioEngineImpl::DeviceMetricsJob::OnEventFire() {
    m_engine.DrainDeviceMetrics();
    CQixAeMediaBlock::ReservePools();  // the media-block reserve, topped up off the I/O threads
    return 0;
}

void CQixAudioEngineImpl::DeviceMetricsJob::OnDestorySelf() {
    m_engine.m_bDeviceMetricsJobPending.store(false, std::memory_order_release);
}

void CQixAudioEngineImpl::DeliverChannelEvents() {
    for (int id = 20; id <= 22; ++id) {
        if (CQixAeRecordChannel* send = SendChannelById(id)) send->DeliverPendingEvents();
    }
    CMrGuardT<CMrMutexThreadRecursive> g(m_PlaybackTableLock);
    for (CQixAePlaybackChannel* channel : m_pPlaybackChannels) {
        if (channel != nullptr) channel->DeliverPendingEvents();
    }
}

int CQixAudioEngineImpl::ChannelEventsJob::OnEventFire() {
    m_engine.DeliverChannelEvents();
    return 0;
}

void CQixAudioEngineImpl::ChannelEventsJob::OnDestorySelf() {
    m_engine.m_bChannelEventsJobPending.store(false, std::memory_order_release);
}

int CQixAudioEngineImpl::BeforeNoiseRemovalSamples(const void* data, int size) {
    if (data == nullptr || size <= 0) return kInvalidArg;
    if (m_pAudioMetrics == nullptr) return kNoStore;
    // Whole 16-bit samples only; the job works on the engine's own copy.
    const uint32_t count = static_cast<uint32_t>(size) / 2u;
    if (count > kBeforeBnrMaxSamples) return kInvalidArg;
    if (m_bBeforeBnrPending.exchange(true, std::memory_order_acquire)) {
        m_uBeforeBnrDropped.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    std::memcpy(m_beforeBnrSamples.data(), data, count * sizeof(int16_t));
    m_uBeforeBnrCount = count;
    // A refused job is ended at once (the pending flag is cleared).
    if (Invoke(&m_beforeBnrJob, true, 0) != 0) return static_cast<int>(TAV_E_OPERATION_FAILED);
    return 0;
}

int CQixAudioEngineImpl::BeforeBnrJob::OnEventFire() {
    CAudioMetrics* metrics = m_engine.m_pAudioMetrics;
    if (m_engine.IsTerminated() || metrics == nullptr) return static_cast<int>(TAV_E_OPERATION_FAILED);
    UlmarinAEBeforeBNRPerMinMetricsOnline record;
    record.sample_count = static_cast<int32_t>(m_engine.m_uBeforeBnrCount);
    record.samples = m_engine.m_beforeBnrSamples.data();
    record.sample_rate = static_cast<int32_t>(m_engine.m_nSamplerate);
    return metrics->SetAudioBeforeBnrOnlinePerMinMetrics(&record) ? 0 : static_cast<int>(TAV_E_OPERATION_FAILED);
}

void CQixAudioEngineImpl::BeforeBnrJob::OnDestorySelf() {
    m_engine.m_bBeforeBnrPending.store(false, std::memory_order_release);
}

void CQixAudioEngineImpl::PrintMetricsData(tagQIXAEAudioDataMetics& metrics) {
    DrainDeviceMetrics();
    if (m_pAudioMetrics != nullptr) m_pAudioMetrics->GetCurrentMetrics(metrics);
}
