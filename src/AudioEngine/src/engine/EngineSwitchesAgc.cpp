// Switches with logic of their own: microphone and speaker AGC (music mode
// forces the standard digital AGC off; the settings record and metrics store
// are kept in step), the audio watermark, the static performance level, the
// single-talker low-gain mode chosen from an allow list, the mobile device
// setters and the digital-AGC level query.
#include <cstdint>
#include <cstring>
#include <string>

#include "channel/AudioPlaybackChannelImpl.h"
#include "channel/AudioRecordChannelImpl.h"
#include "channel/ChangeMark.h"
#include "diagnostics/metrics/AudioMetrics.h"
#include "engine/QixAudioEngineImpl.h"
#include "foundation/AeTrace.h"
#include "foundation/TavErrorCodes.h"

using ulmarin::RaiseMark;

namespace {
// Returned by the watermark calls and the mobile device setters when they reject an argument or
// find no playback channel. The AGC setters and getters don't use it: they return 0 even when
// their channel is missing.
constexpr int kOperationFailed = static_cast<int>(TAV_E_OPERATION_FAILED);
constexpr int kAllowListToggle = 39;
// Inclusive limits in bytes, without a terminator. They are the only bound on the two memcpy calls
// in EnableWatermark, so raising a maximum needs a destination field with room for that many bytes
// plus a zero.
constexpr unsigned kOrgIdMin = 2, kOrgIdMax = 37;
constexpr unsigned kWatermarkIdMin = 2, kWatermarkIdMax = 9;

// Checks the pointers and the stated lengths, not the bytes behind them. An org id of 2 to 37
// bytes with a watermark id of 2 to 9 bytes passes; a length of 1 fails for either.
bool WatermarkArgumentsValid(const char* orgId, unsigned orgIdLength, const char* watermarkId,
                             unsigned watermarkIdLength) {
    return orgId != nullptr && watermarkId != nullptr && orgIdLength >= kOrgIdMin && orgIdLength <= kOrgIdMax &&
           watermarkIdLength >= kWatermarkIdMin && watermarkIdLength <= kWatermarkIdMax;
}

// Strips the space character only, so tabs and line ends stay. For " usb mic " b stops at 1 and e
// at 8, which gives the 7 characters "usb mic". A text of spaces alone gives an empty string,
// because b reaches e and the second loop has nothing left to do.
std::string TrimSpaces(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && s[b] == ' ') ++b;
    while (e > b && s[e - 1] == ' ') --e;
    return s.substr(b, e - b);
}

// Text of at most length bytes, never past a terminator inside them.
std::string BoundedText(const char* text, unsigned length) { return std::string(text, strnlen(text, length)); }
}  // namespace

// ---- AGC

int CQixAudioEngineImpl::SetMicAGCStatus(bool enable, QIX_AGCMode mode, QIXAE_DAGCType type) {
    const int m = static_cast<int>(mode);
    const int t = static_cast<int>(type);
    // Music mode overrides a request to enable mode 1 with type 0 and nothing else: mode 1 with
    // type 1 and mode 2 keep the caller's value. The override is stored as a plain "off" and the
    // call still returns 0, so a caller learns of it only through GetMicAGCStatus or the trace.
    const bool effective = enable && !(m_bMusicMode && m == 1 && t == 0);
    ulmarin::AudioRecordChannelImpl* record = ulmarin::AudioChannelManagerImpl::m_pRecordChannel;
    if (record == nullptr) {
        QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::SetMicAGCStatus, record channel doesn't start! ");
    } else if (m == 2) {
        // The order in each branch is switch, mark, then RaiseConfigChange, so that whoever reacts
        // to the mark finds the new value already in place. UpdateSwitches gets a function that
        // edits one field, which leaves the other switches as they were.
        record->UpdateSwitches([effective](ulmarin::RecordSwitches& s) { s.aagc_enable = effective ? 1 : 0; });
        RaiseMark(record->Share().aagc_property.config_changed);
        record->RaiseConfigChange();
        // The settings record gets the effective value, not the requested one, so it agrees with
        // the channel switch.
        SetMicAAGCEnable(effective);
        // The metrics object is optional, and of the branches here only the analog one reports to
        // it.
        if (m_pAudioMetrics != nullptr) m_pAudioMetrics->SetCaptureAnalogAGCEnableFlag(effective);
    } else if (m == 1 && t == 0) {
        record->UpdateSwitches([effective](ulmarin::RecordSwitches& s) { s.dagc_enable = effective ? 1 : 0; });
        // Types 0 and 1 raise the same dagc_property mark. The mark therefore says only that some
        // digital AGC setting changed; which one has to be read from the switches.
        RaiseMark(record->Share().dagc_property.config_changed);
        record->RaiseConfigChange();
        SetMicDAGCEnable(effective);
    } else if (m == 1 && t == 1) {
        // The engine keeps its own copy of the type 1 state, and writes it only when a record
        // channel exists. Relaxed order is enough for the flag itself, but it must not be used to
        // signal that other data is ready.
        m_bNewAgcEnable.store(effective, std::memory_order_relaxed);
        record->UpdateSwitches([effective](ulmarin::RecordSwitches& s) { s.new_agc_enable = effective ? 1 : 0; });
        RaiseMark(record->Share().dagc_property.config_changed);
        record->RaiseConfigChange();
    }
    // The setting is traced on every path, also when no record channel took it, and the traced
    // result is the constant 0. In a log, the earlier "doesn't start" line is what tells the two
    // cases apart.
    if (m == 2) {
        TraceSwitch("SetMicrophoneAAGC", effective ? 1 : 0, SwitchTrace::kResult, 0);
    } else {
        QIXAE_TRACE_CID(2, m_uCallID, "[CheckPoint]" << "[Settings]" << "SetMicrophoneDAGC" << ", " << "enable" << "="
                                                      << (effective ? 1 : 0) << ", " << "type" << "=" << t
                                                      << ", result = " << 0);
    }
    return 0;
}

// Writes enabled only when a record channel exists and the mode and type match a branch. Otherwise
// the caller's value stays and 0 is still returned, so callers should initialise it. The answer is
// the stored effective state: after enabling mode 1, type 0 in music mode it is false.
int CQixAudioEngineImpl::GetMicAGCStatus(bool& enabled, QIX_AGCMode mode, QIXAE_DAGCType type) {
    const int m = static_cast<int>(mode);
    const int t = static_cast<int>(type);
    ulmarin::AudioRecordChannelImpl* record = ulmarin::AudioChannelManagerImpl::m_pRecordChannel;
    if (record == nullptr) {
        QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::GetMicAGCStatus, record channel doesn't start! ");
    } else if (m == 1 && t == 0) {
        enabled = record->Switches().dagc_enable != 0;
    } else if (m == 1 && t == 1) {
        enabled = record->Switches().new_agc_enable != 0;
    } else if (m == 1 && t == 2) {
        // Type 2 is read from the channel's shared properties, not from the switch record, and
        // SetMicAGCStatus has no branch that writes it.
        enabled = record->Share().dagc_property.bnr_agc_enable != 0;
    } else if (m == 2) {
        enabled = record->Switches().aagc_enable != 0;
    }
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::GetMicAGCStatus, enabled=" << enabled << ", mode=" << m << ", "
                                                                                     << "type" << "=" << t);
    return 0;
}

// Playback counterpart of SetMicAGCStatus, without a mode argument: type 0 is the one music mode
// forces off, type 1 keeps the caller's value. Other types change no switch and are only traced.
int CQixAudioEngineImpl::SetSpeakerAGCStatus(bool enable, QIXAE_DAGCType type) {
    const int t = static_cast<int>(type);
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::SetSpeakerAGCStatus" << ", " << "enable" << "=" << enable);
    const bool effective = enable && !(m_bMusicMode && t == 0);
    ulmarin::AudioPlaybackChannelImpl* playback = m_pPlaybackChannel;
    if (playback == nullptr) {
        QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::SetSpeakerDAGC, play channel doesn't start! ");
    } else if (t == 0) {
        playback->UpdateSwitches([effective](ulmarin::PlaybackSwitches& s) { s.dagc_enable = effective ? 1 : 0; });
        RaiseMark(playback->Share().dagc_property.config_changed);
        playback->RaiseConfigChange();
        // Only type 0 is copied to the settings record; type 1 is kept in m_bSpeakerAgcEnable
        // instead.
        SetSpkAGCEnable(effective);
    } else if (t == 1) {
        m_bSpeakerAgcEnable.store(effective, std::memory_order_relaxed);
        playback->UpdateSwitches([effective](ulmarin::PlaybackSwitches& s) { s.new_agc_enable = effective ? 1 : 0; });
        RaiseMark(playback->Share().dagc_property.config_changed);
        playback->RaiseConfigChange();
    }
    QIXAE_TRACE_CID(2, m_uCallID, "[CheckPoint]" << "[Settings]" << "SetSpeakerDAGC" << ", " << "enable" << "="
                                                  << (effective ? 1 : 0) << ", " << "type" << "=" << t
                                                  << ", result = " << 0);
    return 0;
}

// As in GetMicAGCStatus, enabled keeps the caller's value when there is no playback channel or the
// type is neither 0 nor 1.
int CQixAudioEngineImpl::GetSpeakerAGCStatus(bool& enabled, QIXAE_DAGCType type) {
    const int t = static_cast<int>(type);
    ulmarin::AudioPlaybackChannelImpl* playback = m_pPlaybackChannel;
    if (playback == nullptr) {
        QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::GetSpeakerAGCStatus, play channel doesn't start! ");
    } else if (t == 0) {
        enabled = playback->Switches().dagc_enable != 0;
    } else if (t == 1) {
        enabled = playback->Switches().new_agc_enable != 0;
    }
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::GetSpeakerAGCStatus, enable=" << enabled << ", " << "type"
                                                                                        << "=" << t);
    return 0;
}

// ---- Watermark

int CQixAudioEngineImpl::EnableWatermark(bool enable, const char* orgId, unsigned int orgIdLength,
                                         const char* watermarkId, unsigned int watermarkIdLength) {
    // The ids are checked only when enabling, so the feature can be switched off with null ids and
    // zero lengths.
    if (enable && !WatermarkArgumentsValid(orgId, orgIdLength, watermarkId, watermarkIdLength)) {
        QIXAE_TRACE_CID(1, m_uCallID, "CQixAudioEngineImpl::EnableWatermark, Invalid argument");
        return kOperationFailed;
    }
    int result = kOperationFailed;
    ulmarin::AudioPlaybackChannelImpl* playback = m_pPlaybackChannel;
    if (playback != nullptr) {
        playback->UpdateSwitches([&](ulmarin::PlaybackSwitches& s) {
            // Disabling clears the flag alone and leaves the stored ids in place. Enabling always
            // rewrites both ids together with the flag inside one UpdateSwitches call.
            if (enable) {
                // The texts keep a terminator after the caller's bytes.
                std::memset(s.watermark_org_id, 0, sizeof s.watermark_org_id);
                // Clearing first also removes the tail of an earlier id: a 4-byte id copied over a
                // 9-byte one would otherwise keep five old bytes.
                std::memset(s.watermark_id, 0, sizeof s.watermark_id);
                std::memcpy(s.watermark_org_id, orgId, orgIdLength);
                std::memcpy(s.watermark_id, watermarkId, watermarkIdLength);
            }
            s.watermark_enable = enable ? 1 : 0;
        });
        RaiseMark(playback->Share().watermark_property.config_changed);
        playback->RaiseConfigChange();
        result = 0;
    }
    // On the disable path the pointers may be null or the lengths arbitrary, hence the placeholder
    // text. BoundedText also lets the ids come without a terminator, since it reads no further
    // than the stated length.
    const std::string org = orgId != nullptr ? BoundedText(orgId, orgIdLength) : std::string("(null)");
    const std::string mark = watermarkId != nullptr ? BoundedText(watermarkId, watermarkIdLength) : std::string("(null)");
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::EnableWatermark, SetOrgId = "
                                      << org.c_str() << ", len = " << orgIdLength << ", SetWatermarkId = " << mark.c_str()
                                      << ", len = " << watermarkIdLength << ", " << "cret" << "=" << result);
    return result;
}

// Unlike the AGC getters, this one always writes enabled and reports a missing playback channel as
// a failure, so "off" and "no channel" can be told apart by the return value.
int CQixAudioEngineImpl::IsWatermarkEnabled(bool& enabled) {
    enabled = false;
    int result = kOperationFailed;
    if (m_pPlaybackChannel != nullptr) {
        enabled = m_pPlaybackChannel->Switches().watermark_enable != 0;
        result = 0;
    }
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::IsWatermarkEnabled" << ", " << "bEnable" << "=" << enabled
                                                                             << ", " << "cret" << "=" << result);
    return result;
}

// ---- Performance level and statistics

int CQixAudioEngineImpl::SetAudioStaticPerfLevel(int level) {
    // Accepted levels are -1 to 5. Anything else leaves the stored level alone and is only traced;
    // the return value is 0 in both cases.
    if (level < -1 || level > 5) {
        QIXAE_TRACE_CID(1, m_uCallID, "CQixAudioEngineImpl::SetAudioStaticPerfLevel, invalid value! level = " << level);
        return 0;
    }
    m_nAudioStaticPerfLevel = level;
    // The level is stored before this point, so code reached from SetAudioSPCStatus can already
    // read it. Unless the SPC status is -1, levels 0 to 5 ask for status 1 and level -1 asks for
    // status 0. A status of -1 is left as it is, and only the metrics are refreshed.
    if (static_cast<int32_t>(m_nAudioSPCStatus) != -1) {
        SetAudioSPCStatus(level != -1 ? 1 : 0);
    } else if (m_pAudioMetrics != nullptr) {
        const int status = GetAudioSPCStatus();
        // This goes through the getter, which hides the level unless the SPC status is 1. With
        // status -1 and a new level of 3, the metrics receive -1 while 3 stays stored.
        const int current = GetAudioStaticPerfLevel();
        m_pAudioMetrics->SetAudioSPCMetrics(status, current, true);
    }
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::SetAudioStaticPerfLevel, Level =" << level << ";SPC Status = "
                                                                                           << static_cast<int32_t>(m_nAudioSPCStatus));
    return 0;
}

int CQixAudioEngineImpl::GetAudioStaticPerfLevel() {
    const int32_t status = m_nAudioSPCStatus;
    // The stored level counts only while the SPC status is 1. With a stored level of 3, status 1
    // gives 3 and status 0 gives -1; the member itself is not changed, so the 3 shows again once
    // the status returns to 1.
    const int level = status == 1 ? static_cast<int>(static_cast<int32_t>(m_nAudioStaticPerfLevel)) : -1;
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::GetAudioStaticPerfLevel, Level =" << level << "; SPC Status = "
                                                                                           << status);
    return level;
}

int CQixAudioEngineImpl::GetProcessingStatistics(tav::TavAudioProcessingStatisticsType type, void* value,
                                                 unsigned int size) {
    const int t = static_cast<int>(type);
    // Type 0 is capture and type 1 is playback. Other types return 0 without touching the buffer,
    // so a zero result alone does not prove that it was filled.
    if (t != 0 && t != 1) return 0;
    // The size must match two floats exactly; a larger buffer is refused as well.
    if (value == nullptr || size != 2 * sizeof(float)) {
        if (t == 0)
            QIXAE_TRACE_CID(0, m_uCallID, "CQixAudioEngineImpl::GetProcessingStatistics(TavAudioProcessingStatistics_"
                                          "CaptureDAGC), pValue = " << value << ", uSize = " << size);
        else
            QIXAE_TRACE_CID(0, m_uCallID, "CQixAudioEngineImpl::GetProcessingStatistics(TavAudioProcessingStatistics_"
                                          "PlaybackDAGC), pValue = " << value << ", uSize = " << size);
        return static_cast<int>(TAV_E_UNSUPPORTED_VALUE);
    }
    // The chains keep (output, input); the answer is (input, output).
    const float levels[2] = {t == 0 ? static_cast<float>(m_fDagcLevelDB[1]) : static_cast<float>(m_fPlaybackDagcLevelDB[1]),
                             t == 0 ? static_cast<float>(m_fDagcLevelDB[0]) : static_cast<float>(m_fPlaybackDagcLevelDB[0])};
    // The caller's pointer is untyped, so the pair is copied as bytes and needs no float
    // alignment. A chain pair of (-18, -30) arrives as -30, then -18.
    std::memcpy(value, levels, sizeof levels);
    return 0;
}

// ---- Single-talker low-gain mode and the mobile device setters

void CQixAudioEngineImpl::SetSingleTalker20LowGainModeForDevices(const QixAEdeviceID* device) {
    // Without the toggle, or with a null device, the function returns early and m_bLowGainMode
    // keeps its previous value.
    if (!m_ConfigHelperToggles.HaveFeatureToggle(kAllowListToggle)) {
        QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::SetSingleTalker20LowGainModeForDevices cannot get allowList ");
        return;
    }
    const std::string allowList = m_ConfigHelperToggles.GetFeatureToggle(kAllowListToggle).ToString();
    if (device == nullptr) return;
    const std::string name = BoundedText(device->sFriendlyName, QIXAE_DEVICE_TEXT_LEN);
    std::string lower = name;
    // Only ASCII capitals of the device name are folded. The list entries are compared as they
    // stand, so they have to be written in lower case to match.
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    bool matched = false;
    size_t start = 0;
    // Walks the entries between semicolons and stops at the first match. For "usb mic; dock" the
    // first entry ends at 7 and start becomes 8; the second ends at the size, 13, and start
    // becomes 14, which ends the loop.
    while (!matched && start <= allowList.size() && !allowList.empty()) {
        size_t end = allowList.find(';', start);
        if (end == std::string::npos) end = allowList.size();
        const std::string entry = TrimSpaces(allowList.substr(start, end - start));
        // An entry matches anywhere inside the name. Empty entries, as left by a trailing
        // semicolon, must be skipped, because find with an empty text succeeds at once and would
        // match every device.
        if (!entry.empty() && lower.find(entry) != std::string::npos) matched = true;
        start = end + 1;
    }
    // A device that does not match writes 0, so moving away from a listed device ends the mode.
    m_bLowGainMode = matched ? 1 : 0;
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::SetSingleTalker20LowGainModeForDevices = "
                                      << MaskNameForLog(name).c_str() << ", allowList = " << allowList.c_str()
                                      << ", mode = " << (matched ? 1 : 0));
}

int CQixAudioEngineImpl::SetMobileCurrentMicrophoneInfo(int option, int type, const char* text, unsigned int length) {
    if (text == nullptr || length == 0) return kOperationFailed;
    const std::string shown = BoundedText(text, length);
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::SetMobileCurrentMicrophoneInfo = " << shown.c_str()
                                                                                            << ", Type = " << type);
    // Types 7 to 11 pass through and all others become 6: 9 stays 9, while 3 and 12 both turn into
    // 6. The trace above shows the type before this mapping.
    const int kind = (type >= 7 && type <= 11) ? type : 6;
    // Option 1 handles the text as a friendly name and option 0 as a device id for the record
    // channel. Other options are traced and return 0, as does an id that arrives while there is no
    // record channel.
    if (option == 1) {
        SetMobileCurrentMicrophoneFriendlyName(kind, text, length);
    } else if (option == 0) {
        ulmarin::AudioRecordChannelImpl* record = ulmarin::AudioChannelManagerImpl::m_pRecordChannel;
        if (record != nullptr) record->SetMobileCurrentMicrophoneID(static_cast<uint32_t>(kind), text, length);
    }
    return 0;
}

int CQixAudioEngineImpl::SetMobileCurrentMicrophoneFriendlyName(int type, const char* name, unsigned int length) {
    if (name == nullptr || length == 0) return kOperationFailed;
    const std::string shown = BoundedText(name, length);
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::SetMobileCurrentMicrophoneFriendlyName = "
                                      << shown.c_str() << ", Type = " << type);
    // The low-gain choice is made again from the name held in m_CaptureDeviceID. The text passed
    // in is only checked and traced, so that member has to be up to date before this call.
    SetSingleTalker20LowGainModeForDevices(&m_CaptureDeviceID);
    return 0;
}

// Changes no engine state: it checks the arguments and traces them.
int CQixAudioEngineImpl::SetMobileCurrentSpeakerFriendlyName(int type, const char* name, unsigned int length) {
    if (name == nullptr || length == 0) return kOperationFailed;
    const std::string shown = BoundedText(name, length);
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::SetMobileCurrentSpeakerFriendlyName = " << shown.c_str()
                                                                                                 << ", Type = " << type);
    return 0;
}
