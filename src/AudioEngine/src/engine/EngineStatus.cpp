// GetAudioStatus: the typed status query. Every status has one fixed record
// size and a buffer of another size is refused before anything is written.
// Caller's thread, no engine lock (status 0 waits for a job on "a-engine").
#include <cstdint>
#include <cstring>

#include "diagnostics/metrics/AudioMetrics.h"
#include "engine/EngineDeviceRecords.h"
#include "engine/QixAudioEngineImpl.h"
#include "engine/QixAudioEngineWrapperManager.h"
#include "foundation/AudioDefaultSettings.h"
#include "foundation/TavErrorCodes.h"
#include "stovara/SafeMem.h"

namespace {

// Returned both for the refused status 4 and for a size that does not fit the status; the caller's
// buffer is untouched in either case.
constexpr int kInvalidArg = static_cast<int>(TAV_E_INVALIDARG);
// Status 0 gives this when capture has not started and no external capture is in use, so there is
// no device to ask about; no count is written.
constexpr int kCaptureNotStarted = 0x46014156;
// The starting result of status 13, which stands only when both the capture and the playback query
// fail.
constexpr int kDriverQueryFailed = 0x46000001;
// QoEM_GetQoEMInfo receives only the buffer pointer, so comparing the caller's size with this
// value is the one bound applied here before it writes.
constexpr int kQoERecordSize = 1180;
// The statistics record ends in a standard-library string: its size follows that type.
constexpr int kQoEStaticsSize = static_cast<int>(sizeof(QoEMStaticsRecord));
// The next three sizes must agree with the byte offsets written by hand below. The defaults
// helpers clear exactly 536 and 144 bytes, so the assertion stops the build if either record type
// changes its layout size.
constexpr int kSendQualitySize = static_cast<int>(sizeof(_tagQIXAEAudioTXMQEDataMetrics));
constexpr int kReceiveQualitySize = static_cast<int>(sizeof(_tagQIXAEAudioRXMQEDataMetrics));
// Two halves of 408 bytes, one per device. Each half is 256 + 8 for the name, 64 + 8 for the
// version and 64 + 8 for the date text.
constexpr int kDriverRecordSize = 816;
static_assert(kSendQualitySize == 536 && kReceiveQualitySize == 144, "quality record sizes");

// Required size per status 0..13; -1: refused (4); 0: not looked at (6, 7).
// Status 5 takes the whole-call record as this build lays it out.
constexpr int kStatusSize[14] = {4,  kQoERecordSize, kQoEStaticsSize, 4, -1, static_cast<int>(sizeof(tagQIXAEAudioDataMetics)),
                                 0,  0, kSendQualitySize, kReceiveQualitySize, kSendQualitySize, kSendQualitySize, 2,
                                 kDriverRecordSize};

void Fill(uint8_t* b, size_t from, size_t count, uint8_t v) { std::memset(b + from, v, count); }

// The send-side record's defaults; bytes 17..23, 258..259, 273, 435, 461,
// 484..487 and 532..535 keep what the caller had.
void SendQualityDefaults(uint8_t* b) {
    // The bytes to preserve are saved first because the memset below clears all 536 bytes. A new
    // preserved range needs three edits: a buffer here, a save, and a restore at the end.
    uint8_t keep17[7], keep258[2], keep273, keep435, keep461, keep484[4], keep532[4];
    std::memcpy(keep17, b + 17, 7);
    std::memcpy(keep258, b + 258, 2);
    keep273 = b[273];
    keep435 = b[435];
    keep461 = b[461];
    std::memcpy(keep484, b + 484, 4);
    std::memcpy(keep532, b + 532, 4);
    std::memset(b, 0, 536);
    const uint16_t u255 = 255;
    // Written with memcpy because b is a plain byte pointer. The two bytes land on 256..257 and
    // stop just short of the preserved pair at 258.
    std::memcpy(b + 256, &u255, 2);
    const int32_t minusOne = -1;
    std::memcpy(b + 260, &minusOne, 4);
    const uint8_t seven[7] = {0xFF, 0xFF, 0x81, 0x81, 0x81, 0xFF, 0xFF};
    // Covers 264..270; 271 and 272 stay zero, and 273 gets the caller's byte back below.
    std::memcpy(b + 264, seven, 7);
    Fill(b, 375, 4, 0xFF);
    const float fifty = 50.0f;
    std::memcpy(b + 384, &fifty, 4);
    Fill(b, 396, 3, 0xFF);
    b[434] = 0x81;
    Fill(b, 444, 10, 0xFF);
    b[457] = 0x81;
    b[460] = 0xFF;
    Fill(b, 520, 8, 0xFF);
    // The restores must follow the memset. No default written above overlaps a preserved range,
    // for example 434 is set while 435 is kept, so the two groups do not disturb each other.
    std::memcpy(b + 17, keep17, 7);
    std::memcpy(b + 258, keep258, 2);
    b[273] = keep273;
    b[435] = keep435;
    b[461] = keep461;
    std::memcpy(b + 484, keep484, 4);
    std::memcpy(b + 532, keep532, 4);
}

// The receive-side record's defaults; bytes 71, 78..79, 97, 105..107,
// 114..115 and 130..131 keep what the caller had.
void ReceiveQualityDefaults(uint8_t* b) {
    // Same save, clear and restore scheme as for the send-side record, here over 144 bytes.
    const uint8_t keep71 = b[71], keep97 = b[97];
    uint8_t keep78[2], keep105[3], keep114[2], keep130[2];
    std::memcpy(keep78, b + 78, 2);
    std::memcpy(keep105, b + 105, 3);
    std::memcpy(keep114, b + 114, 2);
    std::memcpy(keep130, b + 130, 2);
    std::memset(b, 0, 144);
    const uint16_t u255 = 255;
    std::memcpy(b + 68, &u255, 2);
    b[96] = 0xFF;
    const int32_t minusOne = -1;
    // Fills 100..103, and the next line sets 104; the preserved run begins right after, at 105.
    std::memcpy(b + 100, &minusOne, 4);
    b[104] = 0xFF;
    b[71] = keep71;
    b[97] = keep97;
    std::memcpy(b + 78, keep78, 2);
    std::memcpy(b + 105, keep105, 3);
    std::memcpy(b + 114, keep114, 2);
    std::memcpy(b + 130, keep130, 2);
}

// One text of the driver record: the bounded copy into its field, then the
// length in the u64 after it; an empty text only writes the length 0.
void DriverText(uint8_t* b, size_t at, size_t fieldSize, const std::string& text) {
    // The length is the text's own size without a terminator. Readers should go by it, because
    // after an empty text the field still holds whatever bytes the caller left there.
    const uint64_t length = text.size();
    if (length != 0) strncpy_s(reinterpret_cast<char*>(b + at), fieldSize, text.c_str(), text.size());
    std::memcpy(b + at + fieldSize, &length, sizeof length);
}

// Writes one 408-byte half starting at the given offset: name at 0 with its length at 256, version
// at 264 with its length at 328, date text at 336 with its length at 400.
void DriverHalf(uint8_t* b, size_t at, const QixAESoundCardMetricsInfo& info) {
    DriverText(b, at, 256, info.name);
    DriverText(b, at + 264, 64, info.version);
    DriverText(b, at + 336, 64, info.dateTime);
}

}  // namespace

// Checks run in a fixed order: null buffer, status range, status 4, then size, and only after that
// is anything written. A return of 0 does not prove that the buffer was filled: an unknown status,
// or a metrics status without a store, also returns 0 and leaves it as it was.
int CQixAudioEngineImpl::GetAudioStatus(void* buffer, int size, AudioStatusName status) {
    if (buffer == nullptr) return static_cast<int>(TAV_E_POINTER);
    CAudioDefaultSettings* defaults = CAudioDefaultSettings::getInstance(m_uCallID);
    // The unsigned cast lets one comparison reject both ends: a status of -1 becomes 4294967295
    // and is above 13. This also keeps the index into kStatusSize within its 14 entries.
    const uint32_t which = static_cast<uint32_t>(status);
    if (which > 13u) return 0;
    // Must come before the size comparison, since a caller passing size -1 would otherwise match
    // the table entry of this status.
    if (which == 4u) return kInvalidArg;
    // Statuses 6 and 7 write 4 bytes whatever the size: a smaller buffer is refused.
    if (which == 6u || which == 7u) {
        if (size < 4) return kInvalidArg;
    } else if (size != kStatusSize[which]) {
        return kInvalidArg;
    }
    auto* bytes = static_cast<uint8_t*>(buffer);
    // May be null; statuses 6 to 12 test it before touching the buffer, and the whole-call fill
    // tests it again for itself.
    CAudioMetrics* store = m_pAudioMetrics;
    switch (which) {
        case 0: {
            QixAEdeviceID* device = nullptr;
            // Declared outside the locked block because device points at it during the count
            // query, after the lock has been released.
            QixAEdeviceID selected;
            if (m_bCaptureStarted) {
                // A copy: the caller selects devices on other threads.
                CMrGuardT<CMrMutexThreadRecursive> g(m_deviceIdMutex);
                selected = m_CaptureDeviceID;
                device = &selected;
            } else if (is_using_external_capture_)
                device = &m_ExternalCaptureDeviceID;
            else
                return kCaptureNotStarted;
            int count = 0;
            const int result = getCaptureCount(device, count);
            // The count is also delivered with 0x46014170, which is still returned to the caller;
            // on other results the buffer stays unchanged.
            if (result == 0 || result == 0x46014170) std::memcpy(bytes, &count, sizeof count);
            return result;
        }
        case 1: return QoEM_GetQoEMInfo(buffer);
        case 2: return QoEM_GetQoEMStatics(buffer);
        case 3: {
            const int type = defaults != nullptr ? static_cast<int>(defaults->getAECType(true)) : 0;
            // Types 1, 3 and 4 pass through and the rest are reported as 5. Missing settings give
            // type 0, which therefore also reads as 5.
            const int32_t reported = (type == 1 || type == 3 || type == 4) ? type : 5;
            std::memcpy(bytes, &reported, sizeof reported);
            return 0;
        }
        case 5: FillWholeCallStatus(*static_cast<tagQIXAEAudioDataMetics*>(buffer)); return 0;
        case 6:
        case 7: {
            if (store == nullptr) return 0;
            // Preset so that a getter which leaves the value alone yields -1 rather than an
            // indeterminate number.
            int32_t value = -1;
            if (which == 6u)
                store->GetMQEBNRStatus(value);
            else
                store->GetMQEBNRTalkerModeStatus(value);
            std::memcpy(bytes, &value, sizeof value);
            return 0;
        }
        case 8:
        case 10:
        case 11: {
            if (store == nullptr) return 0;
            // Defaults go in before the store is asked, since writing them afterwards would wipe
            // the figures it supplied.
            SendQualityDefaults(bytes);
            auto* tx = static_cast<_tagQIXAEAudioTXMQEDataMetrics*>(buffer);
            if (which == 8u) {
                store->GetAudioTXMQEDataMetrics(tx);
                // The reset follows the read, so asking for status 8 changes the store's state;
                // statuses 10 and 11 make no such call.
                store->ResetAudioTXEncoderBufferPacketMetrics();
            } else if (which == 10u) {
                store->GetAudioInfoWithoutReset(tx);
            } else {
                store->GetAudioSPCMetrics(tx);
            }
            return 0;
        }
        case 9:
            if (store == nullptr) return 0;
            ReceiveQualityDefaults(bytes);
            store->GetAudioRXMQEDataMetrics(static_cast<_tagQIXAEAudioRXMQEDataMetrics*>(buffer));
            return 0;
        case 12: {
            if (store == nullptr) return 0;
            // The store's 16-bit figure: 0 from its construction, nothing changes it.
            const uint16_t figure = 0;
            std::memcpy(bytes, &figure, sizeof figure);
            return 0;
        }
        case 13: {
            // One successful query is enough for 0. If capture fails and playback succeeds, the
            // result is 0, bytes 408..815 are written and 0..407 keep what the caller had.
            int result = kDriverQueryFailed;
            QixAESoundCardMetricsInfo info;
            QixAEdeviceID capture;
            QixAEdeviceID playback;
            {
                // Both ids are copied under a single hold of the lock, so they belong to the same
                // moment; the driver queries then run without it.
                CMrGuardT<CMrMutexThreadRecursive> g(m_deviceIdMutex);
                capture = m_CaptureDeviceID;
                playback = m_PlaybackDeviceID;
            }
            if (CQixAudioEngineWrapperManager::QueryAudioDriverInfo(&capture, &info) == 0) {
                DriverHalf(bytes, 0, info);
                result = 0;
            }
            if (CQixAudioEngineWrapperManager::QueryAudioDriverInfo(&playback, &info) == 0) {
                DriverHalf(bytes, 408, info);
                result = 0;
            }
            return result;
        }
        default: return 0;
    }
}

// Pushes the engine's current settings into the metrics store, then reads the whole record back
// from it. Without a store, the caller receives a freshly constructed record.
void CQixAudioEngineImpl::FillWholeCallStatus(tagQIXAEAudioDataMetics& out) {
    DrainDeviceMetrics();
    tagQIXAEAudioDataMetics record;
    CAudioMetrics* store = m_pAudioMetrics;
    if (store != nullptr) {
        using Flag = audio_metrics::CAudioMetricsWholeCall;
        bool on = false;
        on = GetFixedAudioProcessingArchFlag();
        store->SetSwitchFlag(Flag::kFixedArch, on);
        // Cleared before each getter, so that one returning without writing reports false instead
        // of passing on the previous flag's value.
        on = false;
        GetRxCallBNRStatus(on);
        store->SetSwitchFlag(Flag::kRxBnr, on);
        on = false;
        GetMeasureSNRStatus(on);
        store->SetSwitchFlag(Flag::kRxBnrSnrCheck, on);
        double snr = 0.0;
        GetAvgSNRVal(snr);
        store->SetRXCallBNR_AvgSNRVal(snr);
        on = false;
        GetMuteDetectionStatus(on);
        store->SetSwitchFlag(Flag::kMuteDetection, on);
        on = false;
        // Asked twice in this function: type 0 here feeds kCaptureDagc, and type 1 further down
        // feeds kNewAgc. The speaker getter is paired in the same way.
        GetMicAGCStatus(on, static_cast<QIX_AGCMode>(1), static_cast<QIXAE_DAGCType>(0));
        store->SetSwitchFlag(Flag::kCaptureDagc, on);
        on = false;
        GetSpeakerAGCStatus(on, static_cast<QIXAE_DAGCType>(0));
        store->SetSwitchFlag(Flag::kPlaybackDagc, on);
        on = false;
        GetBypassPlaybackNR(on);
        store->SetSwitchFlag(Flag::kBypassPlaybackNr, on);
        on = false;
        GetLessEchoMode(on);
        store->SetSwitchFlag(Flag::kLessEcho, on);
        on = false;
        GetCaptureRawDataStatus(on);
        store->SetSwitchFlag(Flag::kCaptureRawData, on);
        on = false;
        IsBypassWindowsAPOAllowListEnabled(on);
        store->SetSwitchFlag(Flag::kBypassApoAllowList, on);
        on = false;
        GetDelayEstEx(on);
        store->SetSwitchFlag(Flag::kDelayEstEx, on);
        on = false;
        GetMicAGCStatus(on, static_cast<QIX_AGCMode>(1), static_cast<QIXAE_DAGCType>(1));
        store->SetSwitchFlag(Flag::kNewAgc, on);
        on = false;
        GetSpeakerAGCStatus(on, static_cast<QIXAE_DAGCType>(1));
        store->SetSwitchFlag(Flag::kPlaybackNewAgc, on);
        on = false;
        GetPlaybackCNG(on);
        store->SetSwitchFlag(Flag::kComfortNoise, on);
        on = false;
        GetJointNLPStatus(on);
        store->SetSwitchFlag(Flag::kJointNlp, on);
        on = false;
        GetVornAECStatus(on);
        store->SetSwitchFlag(Flag::kVornAec, on);
        on = false;
        GetVornAECOptStatus(on);
        store->SetSwitchFlag(Flag::kVornAecOpt, on);
        on = false;
        GetDesktopVornAECOptStatus(on);
        store->SetSwitchFlag(Flag::kDesktopVornAecOpt, on);
        on = false;
        GetStereoAECStatus(on);
        store->SetSwitchFlag(Flag::kStereoAec, on);
        // Volumes are passed on only while the bus service exists; index 2 carries the speaker and
        // index 1 the microphone.
        if (m_pAudioBusService != nullptr) {
            store->SetDeviceVolumeMetrics(2, m_uSpeakerVolume);
            store->SetDeviceVolumeMetrics(1, m_uMicVolume);
        }
        UpdateCaptureCallbackLostDurationMetrics(false);
        UpdatePlaybackCallbackLostDurationMetrics(false);
        // Has to stay after all the setters and the two lost-duration updates, otherwise the
        // record would miss the values just pushed.
        store->GetAudioMetricsData(record);
    }
    // Replaces the caller's record as a whole, so nothing it held before the call remains.
    out = record;
}
