// Version, last error, the codec list, the send codec, encoder statistics,
// channel identities, levels, receive quality records, QoS options and the
// QoS sink, and external media processing.
#include <cmath>
#include <cstring>

#include "channel/AudioPlaybackChannelImpl.h"
#include "channel/AudioRecordChannelImpl.h"
#include "channel/AudioShareChannelImpl.h"
#include "codecchannel/QixAePlaybackChannel.h"
#include "codecchannel/QixAeRecordChannel.h"
#include "dsp/routines/AudioSignalRoutines.h"
#include "engine/EngineIds.h"
#include "engine/QixAudioEngineImpl.h"
#include "foundation/TavErrorCodes.h"
#include "qixaecodec/QixAECodec.h"

namespace {

constexpr int kInvalidChannel = static_cast<int>(TAV_E_INVALID_CHANNELID);

using qixengine::IsSendChannelId;

// A dB value as a signed byte, clamped to -128..127 and truncated towards zero.
int8_t ClampToByte(float v) {
    if (!(v == v)) return 0;  // NaN
    if (v >= 127.0f) return 127;
    if (v <= -128.0f) return -128;
    return static_cast<int8_t>(v);
}

}  // namespace

int CQixAudioEngineImpl::GetVersion(char* buffer, unsigned int& length) {
    if (buffer != nullptr && length >= 3) {
        std::memcpy(buffer, "2.0", 3);
        length = 3;
        return 0;
    }
    length = 0;
    SetErrorMessage(static_cast<int>(TAV_E_BUFFER_TOO_SMALL), "Buffer size too small", -1, nullptr, -1, 0);
    return static_cast<int>(TAV_E_BUFFER_TOO_SMALL);
}

int CQixAudioEngineImpl::GetLastError() {
    CMrGuardT<CMrMutexThreadRecursive> g(m_SinkLock);
    return m_nLastError;
}

int CQixAudioEngineImpl::GetNumberOfCodecs() {
    int count = 0;
    QixAEGetSupportedCodecNum(&count);
    return count;
}

int CQixAudioEngineImpl::GetCodec(int index, tagQixAECodecInst& codec) {
    // An index outside the library's list is refused instead of answered with
    // a stale record.
    if (index < 0 || index >= GetNumberOfCodecs()) return static_cast<int>(TAV_E_INVALIDARG);
    EnumerateQixAECodec(&codec, index);
    return 0;
}

int CQixAudioEngineImpl::SetSendCodec(int channelId, const tagQixAECodecInst& codec, bool delaySwitch) {
    QIXAE_TRACE_THIS(3, "CQixAudioEngineImpl::SetSendCodec,GetRecordChannelSeq = "
                            << (IsSendChannelId(channelId) ? channelId - 20 : -1));
    if (!IsSendChannelId(channelId)) {
        SetErrorMessage(kInvalidChannel, "", -1, nullptr, -1, 0);
        return kInvalidChannel;
    }
    QIXAE_TRACE_THIS(3, "CQixAudioEngineImpl::SetSendCodec,MESSAGE_ASSERT_RETURN = " << channelId - 20);
    int result = static_cast<int>(TAV_E_DATA_TRANSPORT_UNAVAILABLE);
    if (CQixAeRecordChannel* channel = SendChannelById(channelId)) {
        {
            CMrGuardT<CMrMutexThreadRecursive> g(m_ModelPathLock);
            channel->SetCodecModelPathInfo(&m_ModelPathInfo);
        }
        result = channel->SetSendCodec(codec, delaySwitch);
    }
    QIXAE_TRACE_THIS(2, "[CheckPoint]" << "[Settings]" << "Set send codec, payload = " << codec.pltype
                                       << ", codec stdname = " << codec.plname.c_str() << ", delay switch = "
                                       << (delaySwitch ? 1 : 0) << ", result = " << result);
    return result;
}

int CQixAudioEngineImpl::GetSendCodec(int channelId, tagQixAECodecInst& codec) {
    if (!IsSendChannelId(channelId)) {
        SetErrorMessage(kInvalidChannel, "", channelId, nullptr, -1, 0);
        return kInvalidChannel;
    }
    if (CQixAeRecordChannel* channel = SendChannelById(channelId)) channel->GetSendCodec(codec);
    QIXAE_TRACE_THIS(2, "CQixAudioEngineImpl::GetSendCodec(),,channel = " << channelId << ",codec payload type = "
                                                                         << codec.pltype);
    return 0;
}

int CQixAudioEngineImpl::GetEnCoderStatisticInfo(int channelId, tagQixAECodecStatistics& stats) {
    if (!IsSendChannelId(channelId)) {
        SetErrorMessage(kInvalidChannel, "", -1, nullptr, -1, 0);
        return kInvalidChannel;
    }
    QIXAE_TRACE_THIS(3, "CQixAudioEngineImpl::GetEnCoderStatisticInfo,MESSAGE_ASSERT_RETURN = " << channelId - 20);
    CQixAeRecordChannel* channel = SendChannelById(channelId);
    if (channel == nullptr) {
        QIXAE_TRACE_THIS(1, "CQixAudioEngineImpl::GetEnCoderStatisticInfo,channel is not created. m_pRecordChannel= "
                                << static_cast<const void*>(m_pCodecRecordChannel));
        return 0;
    }
    const int result = channel->GetCodecStatistics(stats);
    uint8_t fec = 0;
    uint32_t recovered = 0;
    std::memcpy(&fec, &stats, 1);
    std::memcpy(&recovered, reinterpret_cast<const uint8_t*>(&stats) + 4, 4);
    QIXAE_TRACE_THIS(3, "CQixAudioEngineImpl::GetEnCoderStatisticInfo, FECEnalbe = " << static_cast<int>(fec)
                                                                                    << "  ,RecoverdPackets =" << recovered);
    return result;
}

int CQixAudioEngineImpl::EnableRedCoding(int channelId, bool) {
    if (!IsSendChannelId(channelId)) {
        SetErrorMessage(kInvalidChannel, "", channelId, nullptr, -1, 0);
        return kInvalidChannel;
    }
    if (CQixAeRecordChannel* channel = SendChannelById(channelId)) channel->EnableRedFeature(true);
    return 0;
}

int CQixAudioEngineImpl::setIdentityForRecord(int channelId, unsigned long long identity) {
    QIXAE_TRACE_THIS(2, "CQixAudioEngineImpl::setIdentityForRecord, channel = " << channelId << " nIdentity = "
                                                                               << identity);
    if (!IsSendChannelId(channelId)) {
        QIXAE_TRACE_THIS(1, "CQixAudioEngineImpl::setIdentityForRecord,INVALID_CHANNEL_ID. channel= " << channelId);
        return 0;
    }
    CQixAeRecordChannel* channel = SendChannelById(channelId);
    if (channel == nullptr) {
        QIXAE_TRACE_THIS(1, "CQixAudioEngineImpl::setIdentityForRecord,channel is not created. m_pRecordChannel= "
                                << static_cast<const void*>(m_pCodecRecordChannel));
        return 0;
    }
    channel->setIdentityInChannel(identity);
    return 0;
}

int CQixAudioEngineImpl::setIdentityForPlayback(int channelId, unsigned long long identity) {
    CMrGuardT<CMrMutexThreadRecursive> g(m_PlaybackTableLock);
    CQixAePlaybackChannel* channel = nullptr;
    if (CheckPlaybackChannel(channelId, channel) != 0) {
        QIXAE_TRACE_THIS(1, "CQixAudioEngineImpl::setIdentityForPlayback,INVALID_CHANNEL_ID. channel= " << channelId);
        return 0;
    }
    channel->setIdentityInPlaybackChannel(identity);
    return 0;
}

// ---- Levels -----------------------------------------------------------------
// The channels publish their level values as atomics from their data
// callbacks; these queries only read them (no lock, any thread).

namespace {
// 10 log10(L + 1e-11): the sum in double, the logarithm in float.
float LevelValueToDb(float level) {
    return 10.0f * std::log10(static_cast<float>(static_cast<double>(level) + 1e-11));
}
}  // namespace

int CQixAudioEngineImpl::GetInputSpeechLevelinDB(float& dB) {
    dB = -100.0f;
    if (ulmarin::AudioRecordChannelImpl* record = ulmarin::AudioChannelManagerImpl::m_pRecordChannel) {
        dB = LevelValueToDb(record->LevelValue());
    }
    return 0;
}

int CQixAudioEngineImpl::GetInputSpeechLevelinDB4Share(float& dB) {
    dB = -100.0f;
    ulmarin::AudioShareChannelImpl* share = ulmarin::AudioChannelManagerImpl::m_pShareChannel2;
    if (share == nullptr) share = ulmarin::AudioChannelManagerImpl::m_pShareChannel;
    if (share != nullptr) dB = LevelValueToDb(share->LevelValue());
    return 0;
}

int CQixAudioEngineImpl::GetOutputSpeechLevelinDB(float& dB, int channelId) {
    if (static_cast<unsigned>(channelId) < 20u) {
        CMrGuardT<CMrMutexThreadRecursive> g(m_PlaybackTableLock);
        if (CQixAePlaybackChannel* channel = m_pPlaybackChannels[channelId]) channel->GetChannelEnegyDB(dB);
        return 0;
    }
    dB = -100.0f;
    if (m_pPlaybackChannel != nullptr) dB = LevelValueToDb(m_pPlaybackChannel->LevelValue());
    return 0;
}

int CQixAudioEngineImpl::GetInputSpeechLevel(unsigned int& level) {
    if (ulmarin::AudioChannelManagerImpl::m_pRecordChannel == nullptr) return 0;
    float dB = -100.0f;
    const int result = GetInputSpeechLevelinDB(dB);
    level = static_cast<unsigned>(ChangeDbToJorvaLevel(dB));
    return result;
}

int CQixAudioEngineImpl::GetOutputSpeechLevel(unsigned int& level) {
    if (m_pPlaybackChannel == nullptr) return 0;
    float dB = -100.0f;
    const int result = GetOutputSpeechLevelinDB(dB, -1);
    level = static_cast<unsigned>(ChangeDbToJorvaLevel(dB));
    return result;
}

int CQixAudioEngineImpl::GetInputSpeechNoiseLevelInDB(float& dB) {
    dB = -100.0f;
    if (ulmarin::AudioRecordChannelImpl* record = ulmarin::AudioChannelManagerImpl::m_pRecordChannel) {
        dB = record->InputNoiseLevelDb();
    }
    return 0;
}

int CQixAudioEngineImpl::GetAECAerlLevel(float& erl) {
    erl = 0.0f;
    if (ulmarin::AudioRecordChannelImpl* record = ulmarin::AudioChannelManagerImpl::m_pRecordChannel) {
        erl = record->EchoReturnLoss();
    }
    return 0;
}

int CQixAudioEngineImpl::GetActiveSpeakerStatus(bool& active) {
    active = false;
    ulmarin::AudioRecordChannelImpl* record = ulmarin::AudioChannelManagerImpl::m_pRecordChannel;
    if (record == nullptr) return static_cast<int>(TAV_E_OBJECT_NOT_EXIST);
    active = record->ActiveSpeakerState() == 1;
    return 0;
}

int CQixAudioEngineImpl::ResetActiveSpeakerStatus() {
    ulmarin::AudioRecordChannelImpl* record = ulmarin::AudioChannelManagerImpl::m_pRecordChannel;
    if (record == nullptr) return static_cast<int>(TAV_E_OBJECT_NOT_EXIST);
    record->RequestActiveSpeakerReset();
    return 0;
}

int CQixAudioEngineImpl::GetCurrentCaptureDelay(int, unsigned int&) { return 0; }

// ---- Receive quality records ------------------------------------------------

RX CQixAudioEngineImpl::getRXParams(int channelId) {
    RX rx;
    std::memset(&rx, 0, sizeof rx);
    CMrGuardT<CMrMutexThreadRecursive> g(m_PlaybackTableLock);
    CQixAePlaybackChannel* channel = nullptr;
    const int check = CheckPlaybackChannel(channelId, channel);
    if (check != 0) {
        PrintPlaybackChannelError(channelId, check, "CQixAudioEngineImpl::getRXParams() ERROR");
        return rx;
    }
    channel->getRXData(rx);
    float signal = -100.0f;
    float noise = -100.0f;
    GetInputSpeechLevelinDB(signal);
    GetInputSpeechNoiseLevelInDB(noise);
    uint8_t* bytes = reinterpret_cast<uint8_t*>(&rx);
    bytes[2] = static_cast<uint8_t>(ClampToByte(signal));
    bytes[3] = static_cast<uint8_t>(ClampToByte(noise));
    bytes[4] = 127;
    bytes[6] = 0;
    return rx;
}

bool CQixAudioEngineImpl::getVoiceQualityIndicators(VoiceQualityIndicator& q) {
    float in = 0.0f, out = 0.0f, noise = 0.0f, erl = 0.0f;
    GetInputSpeechLevelinDB(in);
    GetOutputSpeechLevelinDB(out, -1);
    GetInputSpeechNoiseLevelInDB(noise);
    GetAECAerlLevel(erl);
    q.inputSpeechLevelDB = ClampToByte(in);
    q.outputSpeechLevelDB = ClampToByte(out);
    q.inputNoiseLevelDB = ClampToByte(noise);
    q.reserved = 127;
    q.aecErlDB = ClampToByte(erl);
    return true;
}

AudioCumulativeConcealmentInfo CQixAudioEngineImpl::GetAudioConcealmentStat(int channelId) {
    AudioCumulativeConcealmentInfo info;
    std::memset(&info, 0, sizeof info);
    CMrGuardT<CMrMutexThreadRecursive> g(m_PlaybackTableLock);
    CQixAePlaybackChannel* channel = nullptr;
    const int check = CheckPlaybackChannel(channelId, channel);
    if (check != 0) {
        PrintPlaybackChannelError(channelId, check, "CQixAudioEngineImpl::GetAudioConcealmentStat() ERROR");
        return info;
    }
    channel->GetAudioConcealmentStat(info);
    return info;
}

// ---- QoS, encryption and external processing -------------------------------

int CQixAudioEngineImpl::SetEncryptor(int, IQixAe_Encryptor*) {
    QIXAE_TRACE_THIS(2, "CQixAudioEngineImpl::SetEncryptor() do not support in Ulmarin 2.0 04.15.2013");
    return 0;
}

int CQixAudioEngineImpl::SetBitrateStatus(unsigned int bitrate) {
    if (m_pCodecRecordChannel != nullptr) m_pCodecRecordChannel->SetSenderBitrateStatus(bitrate);
    return 0;
}

int CQixAudioEngineImpl::SetQosOption(QIXAE_QosType type, void* data, int size) {
    if (data == nullptr || type == QIXAE_QOS_IGNORED) return 0;
    if (type == QIXAE_QOS_NETWORK_PARAM_TYPE) {
        // The record is read only when the caller's buffer holds all of it.
        if (size >= 0 && static_cast<size_t>(size) >= sizeof(QIXAE_QOS_NETWORK_PARAM) && m_pCodecRecordChannel != nullptr)
            m_pCodecRecordChannel->SetSenderNetWorkSatus(static_cast<QIXAE_QOS_NETWORK_PARAM*>(data));
        return 0;
    }
    QIXAE_TRACE_THIS(1, "CQixAudioEngineImpl::SetQosOption, Unknown type = " << static_cast<int>(type));
    return 0;
}

int CQixAudioEngineImpl::GetQosOption(QIXAE_QosType, void*&, int) { return 0; }

int CQixAudioEngineImpl::SetQosSink(IQixAeQosSink* sink) {
    QIXAE_TRACE_THIS(2, "CQixAudioEngineImpl::SetQosSink,QosSink = " << static_cast<const void*>(sink));
    CMrGuardT<CMrMutexThreadRecursive> g(m_SinkLock);
    m_pQosSink = sink;
    return 0;
}

int CQixAudioEngineImpl::SetExternalMediaProcessing(QIXAE_ProcessingTypes type, int channelId, bool enable,
                                                    IQixMediaProcess* hook) {
    QIXAE_TRACE_THIS(2, "CQixAudioEngineImpl::SetExternalMediaProcessing,type = "
                            << static_cast<int>(type) << ",channelId = " << channelId << ",enable = " << (enable ? 1 : 0));
    switch (static_cast<int>(type)) {
        case 0:
            if (static_cast<unsigned>(channelId) >= 20u) {
                SetErrorMessage(kInvalidChannel, "", channelId, nullptr, -1, 0);
                return kInvalidChannel;
            }
            m_bExternalMediaProcessEnabled = enable;
            m_pExternalMediaProcess = hook;
            return 0;
        case 1:
            return static_cast<int>(TAV_E_PROCESSING_TYPE1_UNSUPPORTED);
        case 2:
            return static_cast<int>(TAV_E_PROCESSING_TYPE2_UNSUPPORTED);
        case 3:
            if (!IsSendChannelId(channelId)) {
                SetErrorMessage(kInvalidChannel, "", channelId, nullptr, -1, 0);
                return kInvalidChannel;
            }
            if (channelId != kRecordChannelId || m_pVoiceCodecChannel == nullptr)
                return static_cast<int>(TAV_E_DATA_TRANSPORT_UNAVAILABLE);
            m_pVoiceCodecChannel->SetExternalMediaProcess(enable, hook);
            return 0;
        default:
            QIXAE_TRACE_THIS(0, "CQixAudioEngineImpl::SetExternalMediaProcessing,invalid value = " << static_cast<int>(type));
            return static_cast<int>(TAV_E_INVALIDARG);
    }
}

int CQixAudioEngineImpl::SetWriteDebugInfo(bool) { return 0; }
