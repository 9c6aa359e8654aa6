// Configuration subscriptions of a call, the option interface and the model
// folder listing. Subscriptions and the choppy-audio provider run on the
// configuration library's thread; everything else on the caller's.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "channel/AudioPlaybackChannelImpl.h"
#include "channel/AudioRecordChannelImpl.h"
#include "channel/AudioShareChannelImpl.h"
#include "channel/AudioStreamEncodeChannelImpl.h"
#include "codecchannel/QixAePlaybackChannel.h"
#include "codecchannel/QixAeRecordChannel.h"
#include "diagnostics/metrics/AudioMetrics.h"
#include "engine/QixAudioEngineImpl.h"
#include "foundation/AeTrace.h"
#include "foundation/TavErrorCodes.h"

namespace {
constexpr int kUnsupported = static_cast<int>(TAV_E_UNSUPPORTED_VALUE);
constexpr int kFolderEntriesRead = 10;  // "." and ".." count among them

bool EndsWith(const std::string& name, const std::string& extension) {
    // The size test has to come first: for a name shorter than the extension the unsigned
    // subtraction would wrap and compare would throw. An empty extension matches every name.
    return name.size() >= extension.size() &&
           name.compare(name.size() - extension.size(), extension.size(), extension) == 0;
}
}  // namespace

namespace {
// One entry per started codec receive channel of identity kind 0, ids in order.
std::vector<tavqi::AudioConcealmentLevelMetrics> GetAudioConcealmentLevelMetrics(CQixAudioEngineImpl& engine) {
    std::vector<tavqi::AudioConcealmentLevelMetrics> out;
    out.reserve(CQixAudioEngineImpl::kPlaybackChannelCount);
    // Held for the whole walk, because the channels are used through raw pointers from the table;
    // the configuration library's thread could otherwise read one while it is being freed.
    CMrGuardT<CMrMutexThreadRecursive> g(engine.m_PlaybackTableLock);
    for (CQixAePlaybackChannel* channel : engine.m_pPlaybackChannels) {
        if (channel == nullptr || channel->GetStatus() != 1 || channel->m_uIdentityKind != 0) continue;
        // The entry is preset and is added whatever the channel's getter returns, so a field that
        // the getter leaves alone goes out as 0, or as 0xFFFFFFFF for the last one.
        tavqi::AudioConcealmentLevelMetrics entry{0, 0, 0, 0xFFFFFFFFu};
        channel->GetAudioConcealmentLevelMetrics(entry);
        out.push_back(entry);
    }
    return out;
}
}  // namespace

// Works in two stages. The call id, session type and direction first go to each channel that
// exists, whatever the session type; then the engine's own subscriptions follow for types 0 and 3
// alone. Any other type therefore returns kUnsupported although the channels have already been
// told.
int CQixAudioEngineImpl::InitTavConfig(unsigned int callId, tav::TavSessionType sessionType,
                                       tav::TavDirection direction) {
    const int session = static_cast<int>(sessionType);
    const int dir = static_cast<int>(direction);
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::InitTavConfig" << ", " << "callId" << "=" << callId << ", "
                                                                        << "sessionType" << "=" << session << ", "
                                                                        << "dir" << "=" << dir);
    if (m_pShareChannel != nullptr) m_pShareChannel->InitTavConfig(callId, session, dir);
    if (m_pShareChannel2 != nullptr) m_pShareChannel2->InitTavConfig(callId, session, dir);
    if (ulmarin::AudioChannelManagerImpl::m_pRecordChannel != nullptr)
        ulmarin::AudioChannelManagerImpl::m_pRecordChannel->InitTavConfig(callId, session, dir);
    if (m_pPlaybackChannel != nullptr) m_pPlaybackChannel->InitTavConfig(callId, session, dir);
    if (m_pStreamEncodeChannel != nullptr) m_pStreamEncodeChannel->InitTavConfig(callId, session, dir);
    {
        // The lock covers only the table walk and is released before the subscriptions are made.
        CMrGuardT<CMrMutexThreadRecursive> g(m_PlaybackTableLock);
        for (CQixAePlaybackChannel* channel : m_pPlaybackChannels)
            if (channel != nullptr) channel->InitTavConfig(callId, sessionType, direction);
    }
    if (m_pCodecRecordChannel != nullptr) m_pCodecRecordChannel->InitTavConfig(callId, sessionType, direction);
    if (session != 0 && session != 3) return kUnsupported;

    // Session type 0 subscribes through m_ConfigHelperToggles and type 3 through
    // m_ConfigHelperSession. The sample subscription has an empty handler and is the only one that
    // type 3 gets.
    tavStore::TavConfigHelper& helper = session == 0 ? m_ConfigHelperToggles : m_ConfigHelperSession;
    helper.SubscribeConfig("SubscribeConfigSample", [](const tavStore::TavConfigEvent&) {}, tavStore::kTavConfigGroupAll,
                           nullptr, true);
    if (session == 3) return 0;

    // Twelve kinds with three keys each make 36 subscriptions. Kind 6, for example, listens to
    // SetMobileCurrentAudioDeviceInfo_1_6, _2_6 and _0_6. Each handler captures kind by value, as
    // the loop variable is gone when the event arrives, and captures this, so the engine has to
    // outlive the subscriptions.
    for (int kind = 6; kind <= 17; ++kind) {
        const std::string suffix = "_" + std::to_string(kind);
        helper.SubscribeConfig(
            "SetMobileCurrentAudioDeviceInfo_1" + suffix,
            [this, kind](const tavStore::TavConfigEvent& ev) {
                // The text is kept in a local string so that the pointer and length passed on stay
                // valid for the length of the call.
                const std::string text = ev.GetValue().ToString();
                SetMobileCurrentMicrophoneInfo(1, kind, text.c_str(), static_cast<unsigned>(text.size()));
            },
            tavStore::kTavConfigGroupAll, nullptr, true);
        // The digit before the kind selects the target: 1 and 0 go to the microphone info with
        // that digit as first argument, 2 goes to the speaker name.
        helper.SubscribeConfig(
            "SetMobileCurrentAudioDeviceInfo_2" + suffix,
            [this, kind](const tavStore::TavConfigEvent& ev) {
                const std::string text = ev.GetValue().ToString();
                SetMobileCurrentSpeakerFriendlyName(kind, text.c_str(), static_cast<unsigned>(text.size()));
            },
            tavStore::kTavConfigGroupAll, nullptr, true);
        helper.SubscribeConfig(
            "SetMobileCurrentAudioDeviceInfo_0" + suffix,
            [this, kind](const tavStore::TavConfigEvent& ev) {
                const std::string text = ev.GetValue().ToString();
                SetMobileCurrentMicrophoneInfo(0, kind, text.c_str(), static_cast<unsigned>(text.size()));
            },
            tavStore::kTavConfigGroupAll, nullptr, true);
    }
    helper.SubscribeConfig(
        "DREDDecPerf", [this](const tavStore::TavConfigEvent& ev) { SetDREDDecStatusByPerf(ev.GetValue().ToBool()); },
        tavStore::kTavConfigGroupAll, nullptr, true);
    helper.SubscribeConfig(
        "MetricsOneMinuteStart",
        [this](const tavStore::TavConfigEvent& ev) {
            // The pointer is tested when the event arrives, not when subscribing, since the
            // metrics object may be absent at that moment.
            if (m_pAudioMetrics != nullptr) m_pAudioMetrics->NotifyMetricsOneMinuteStartFlag(ev.GetValue().ToBool());
        },
        tavStore::kTavConfigGroupAll, nullptr, true);
    // Unlike the subscriptions above, this handler supplies a value: it ignores the event and
    // returns a block built from the state of the receive channels at that time.
    helper.BindConfig(
        "indicator_audio_choppy",
        [this](const tavStore::TavConfigEvent&) {
            const std::vector<tavqi::AudioConcealmentLevelMetrics> entries = GetAudioConcealmentLevelMetrics(*this);
            // The block is a 32-bit count in the machine's byte order, followed by 16 bytes per
            // entry. Three entries give 4 + 48 = 52 bytes; with no matching channel the block is
            // just the 4-byte count of 0.
            std::vector<uint8_t> blob(4 + 16 * entries.size());
            const uint32_t n = static_cast<uint32_t>(entries.size());
            std::memcpy(blob.data(), &n, sizeof n);
            // Entry k starts at 4 + 16 k, so the third one is at byte 36. The 16 is the size of
            // the entry's four 32-bit fields; a field added to the structure would not reach the
            // block unless both 16s change with it.
            for (size_t k = 0; k < entries.size(); ++k) std::memcpy(blob.data() + 4 + 16 * k, &entries[k], 16);
            return tavStore::ConfigData(blob.data(), blob.size());
        },
        0);
    return 0;
}


int CQixAudioEngineImpl::SetOption(tav::TavAudioOption option, const void* data, unsigned int size) {
    // Option 1001 is the only one that can be set, and it takes exactly one byte. Any non-zero
    // byte counts as true, and GetOption gives it back as 1.
    if (static_cast<int>(option) != 1001 || size != 1 || data == nullptr) return kUnsupported;
    const uint8_t value = *static_cast<const uint8_t*>(data);
    m_bDeviceStatusNotify = value != 0;
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::SetOption, option = " << 1001 << ", value = "
                                                                               << static_cast<int>(value));
    return 0;
}

int CQixAudioEngineImpl::GetOption(tav::TavAudioOption option, void* data, unsigned int size) {
    const int which = static_cast<int>(option);
    // This applies to options 1007 and 1008 as well: they never write to data, yet a null pointer
    // makes them fail.
    if (data == nullptr) return kUnsupported;
    switch (which) {
        case 1001: {
            if (size != 1) return kUnsupported;
            const uint8_t value = m_bDeviceStatusNotify ? 1 : 0;
            *static_cast<uint8_t*>(data) = value;
            QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::GetOption, option = " << which << ", value = "
                                                                                       << static_cast<int>(value));
            return 0;
        }
        case 1003:
        // The size argument is not looked at for these two options; data must really point to a
        // vector, since the cast cannot check it.
        case 1005: {
            // The caller hands in a std::vector<unsigned char>.
            auto& out = *static_cast<std::vector<unsigned char>*>(data);
            std::vector<uint8_t> versions;
            int result = kUnsupported;
            tagQixAECodecModelPathInfo model;
            {
                // The version cache shares the model-path lock: any caller thread.
                CMrGuardT<CMrMutexThreadRecursive> modelLock(m_ModelPathLock);
                // An empty cache means that nothing has been stored yet. A filled one answers at
                // once, without touching a channel.
                if (!m_CodecVersionCache.empty()) {
                    out = m_CodecVersionCache;
                    return 0;
                }
                // The path info is copied so that the lock can be dropped before the codec query;
                // the query then runs on the copy while another thread may call SetModelPathInfo.
                model = m_ModelPathInfo;
            }
            if (which == 1003) {
                if (m_pCodecRecordChannel == nullptr) return kUnsupported;
                result = m_pCodecRecordChannel->GetCodecVersions(QIXAE_CODEC_VERSION_ENCODER, versions, &model);
            } else {
                // Slot 0 is used for the decoder versions. The table lock stays held through the
                // query so that the channel cannot be freed meanwhile.
                CMrGuardT<CMrMutexThreadRecursive> g(m_PlaybackTableLock);
                if (m_pPlaybackChannels[0] == nullptr) return kUnsupported;
                result = m_pPlaybackChannels[0]->GetCodecVersions(QIXAE_CODEC_VERSION_DECODER, versions, &model);
            }
            QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::GetOption, option = " << which << ", actual len = "
                                                                                       << versions.size()
                                                                                       << ", res = " << result);
            // Only a successful result reaches the caller's vector and the cache. After a failure
            // the caller's vector is untouched and the next call asks the codec again.
            if (result == 0) {
                out = versions;
                CMrGuardT<CMrMutexThreadRecursive> modelLock(m_ModelPathLock);
                m_CodecVersionCache = versions;
            }
            return result;
        }
        case 1007:
        case 1008: {
            if (m_pAudioMetrics == nullptr) return kUnsupported;
            // The level itself is the return value of these two options, so a caller has to tell
            // it apart from kUnsupported and must not test for 0 as success.
            const int value =
                which == 1007 ? m_pAudioMetrics->GetAudioTxMaxRmsValue() : m_pAudioMetrics->GetAudioRxMaxRmsValue();
            QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::GetOption, option = "
                                              << which << (which == 1007 ? ",RecordMaxRmsDb = " : ",PlaybackMaxRmsDb = ")
                                              << value);
            return value;
        }
        default: return kUnsupported;
    }
}

void CQixAudioEngineImpl::SetModelPathInfo(const tagQixAECodecModelPathInfo& info) {
    CMrGuardT<CMrMutexThreadRecursive> g(m_ModelPathLock);
    m_ModelPathInfo.sFolderPath = info.sFolderPath;
    // When the caller passes the engine's own record, the file list is already in place and is not
    // assigned to itself.
    if (&info != &m_ModelPathInfo) m_ModelPathInfo.vecModelFiles = info.vecModelFiles;
    QIXAE_TRACE_CID(3, m_uCallID, "CQixAudioEngineImpl::SetModelPathInfo(), modelPthInfo = " << info.sFolderPath.c_str());
}

// Appends bare file names, without the folder, in the order in which the directory delivers them;
// names already in files stay. A refused or unreadable folder adds nothing and raises no error.
// The path test looks for "/..", so it also refuses a folder such as /data/..models.
void CQixAudioEngineImpl::GetFileListWithExtension(std::string folder, std::vector<std::string>& files,
                                                   std::string extension) {
    // The folder comes from remote configuration: only an absolute path
    // without ".." components is opened, and only regular files inside it
    // (no link that could lead out of it) are listed.
    if (folder.empty() || folder[0] != '/' || folder.find("/..") != std::string::npos) return;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return;
    // The limit counts entries read, not matches: a matching file that the directory delivers in
    // eleventh place is not found, even if none of the first ten matched.
    for (int seen = 0; seen < kFolderEntriesRead; ++seen) {
        const dirent* entry = readdir(dir);
        if (entry == nullptr) break;
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || !EndsWith(name, extension)) continue;
        struct stat st {};
        const std::string path = folder + "/" + name;
        // lstat describes a link itself instead of its target, so a link to a regular file fails
        // the S_ISREG test. A file that vanished after readdir makes lstat fail and is skipped.
        if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) files.push_back(name);
    }
    // The loop ends only by its limit or by break, so the directory handle is closed after each
    // successful opendir.
    closedir(dir);
}
