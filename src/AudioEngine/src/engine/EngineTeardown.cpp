// Tear-down: Terminate runs _terminate on "a-engine" (pipeline taken down in
// a fixed order, sinks released) and then joins both dispatcher threads; the
// destructor terminates first and frees the metrics store and the monitor.
#include "channel/AudioBusNotifier.h"
#include "channel/AudioBusService.h"
#include "channel/AudioPlaybackChannelImpl.h"
#include "channel/AudioRealtimeStatusParsing.h"
#include "channel/AudioRecordChannelImpl.h"
#include "channel/AudioShareChannelImpl.h"
#include "channel/AudioStreamEncodeChannelImpl.h"
#include "channel/AudioSystemVolumeAutoAdjust.h"
#include "codecchannel/QixAePlaybackChannel.h"
#include "diagnostics/dump/AudioDataDumper.h"
#include "diagnostics/metrics/AudioMetrics.h"
#include "diagnostics/qoe/QoEMApi.h"
#include "engine/QixAudioEngineImpl.h"
#include "foundation/AudioDefaultSettings.h"
#include "foundation/TavErrorCodes.h"
#include "moru/MrEvent.h"

int CQixAudioEngineImpl::Terminate() {
    // Joining the dispatchers from one of them would wait for itself.
    if (IsInMainThread() || IsInIdleThread()) {
        QIXAE_TRACE_THIS(0, "CQixAudioEngineImpl::Terminate(), refused on the engine's own thread");
        return static_cast<int>(TAV_E_WRONG_STATE);
    }
    if (audio_unrealtime_processor_ != nullptr && m_pAudioBusService != nullptr && m_pSystemVolumeAutoAdjust != nullptr)
        m_pAudioBusService->bus->Unregister(m_pSystemVolumeAutoAdjust);
    const int result = Invoke(new CMrInvokeEvent<>([this] {
                                  _terminate();
                                  return 0;
                              }),
                              false, -1);
    QIXAE_TRACE_THIS(2, "CQixAudioEngineImpl::Terminate(), result = " << result);
    DestroyDispatcher();
    return result;
}

int CQixAudioEngineImpl::_terminate() {
    TerminateDevicePart();
    m_captureTimer.Cancel(false);
    m_playbackTimer.Cancel(false);
    m_deviceMetricsTimer.Cancel(false);
    DrainDeviceMetrics();  // the device engines are down: their last records
    SetTerminatedFlag(true);
    if (!m_bInit) {
        QIXAE_TRACE_THIS(2, "CQixAudioEngineImpl::_terminate(), m_bInit == false");
        return 0;
    }
    bool ec = false;
    bool ns = false;
    bool spk = false;
    bool aagc = false;
    bool dagc = false;
    QIX_ECmode ecMode = QIX_EC_MODE_DEFAULT;
    QIX_NSLevel nsLevel = QIX_NS_LEVEL_DEFAULT;
    GetECStatus(ec, ecMode);
    GetNSStatus(ns, nsLevel);
    GetSpeakerAGCStatus(spk, QIXAE_DAGC_TYPE_STANDARD);
    GetMicAGCStatus(dagc, QIX_AGC_MODE_DIGITAL, QIXAE_DAGC_TYPE_STANDARD);
    GetMicAGCStatus(aagc, QIX_AGC_MODE_ANALOG, QIXAE_DAGC_TYPE_STANDARD);
    QIXAE_TRACE_THIS(2, "CQixAudioEngineImpl::_terminate()"
                            << ", CapResult:" << static_cast<int>(m_bCaptureStartSucceeded.Load())
                            << ", PlayResult:" << static_cast<int>(m_bPlaybackStartSucceeded.Load())
                            << ", Audio Engine Settings--AEC:" << (ec ? 1 : 0) << ", NS:" << (ns ? 1 : 0)
                            << ", Mic AAGC:" << (aagc ? 1 : 0) << ", DAGC:" << (dagc ? 1 : 0)
                            << ", Spk DAGC:" << (spk ? 1 : 0));
    CAudioDefaultSettings* store = CAudioDefaultSettings::getInstance(m_uCallID);
    AudioDataModuleType module;
    int32_t dumpCursor = 0;  // our own position: other engines walk the same store
    while (store->GetNextDumpModules(dumpCursor, module) > 0) SetDumpdataEnable(module, 0);
    m_bInit = false;
    _terminateAQE();
    ulmarin::AudioDeviceManager::_uninit();
    CleanAudioEngineSinkList();
    QIXAE_TRACE_THIS(2, "CQixAudioEngineImpl::_terminate(), end, Device Mode:" << store->getDeviceModel().c_str());
    return 0;
}

int CQixAudioEngineImpl::_terminateAQE() {
    StopDevicePart();
    // The device callbacks reach the bus, the chains and the channels, and a
    // stop may still be queued on a device engine's control thread: every
    // device engine is detached and torn down here (its control thread joined,
    // its device stopped, which waits for a running callback) before any of
    // what those callbacks reach goes.
    RemovePlaybackReceiver(&m_PlaybackDeviceID);
    _uninitDevice();
    ulmarin::AudioChannelManagerImpl::UnInit();

    if (m_pAudioBusService != nullptr) {
        m_pAudioBusService->bus->ShutDown();
        delete m_pAudioBusService->bus;
        delete m_pAudioBusService;
        m_pAudioBusService = nullptr;
    }
    if (audio_unrealtime_processor_ != nullptr) {
        QIXAE_TRACE_THIS(2, "CQixAudioEngineImpl::_terminateAQE(), delete audio_unrealtime_processor_:"
                                << static_cast<const void*>(audio_unrealtime_processor_));
        if (m_pSystemVolumeAutoAdjust != nullptr) {
            m_pSystemVolumeAutoAdjust->UnLockSink();
            m_pSystemVolumeAutoAdjust = nullptr;
        }
        delete m_pRealtimeStatusParsing;
        m_pRealtimeStatusParsing = nullptr;
        delete audio_unrealtime_processor_;
        audio_unrealtime_processor_ = nullptr;
    }

    // The codec send channels belong to the channels deleted below: forget
    // them first so no operation reaches a freed channel.
    m_pCodecRecordChannel = nullptr;
    m_pVoiceCodecChannel = nullptr;
    m_pSharingCodecChannel = nullptr;
    m_pAudioStreamCodecChannel = nullptr;

    if (ulmarin::AudioStreamEncodeChannelImpl* stream = m_pStreamEncodeChannel) {
        m_pStreamEncodeChannel = nullptr;
        stream->Stop();
        stream->UnInit();
        delete stream;
    }
    ulmarin::AudioRecordChannelImpl* record = ulmarin::AudioChannelManagerImpl::m_pRecordChannel;
    if (m_pPlaybackChannel != nullptr) m_pPlaybackChannel->Stop();
    if (m_pShareChannel != nullptr) m_pShareChannel->Stop();
    if (m_pShareChannel2 != nullptr) m_pShareChannel2->Stop();
    if (record != nullptr) record->Stop();

    DestroyAllPlaybackChannel(true);

    if (ulmarin::AudioPlaybackChannelImpl* playback = m_pPlaybackChannel) {
        m_pPlaybackChannel = nullptr;
        playback->SetAECReferenceBuffer(nullptr);
        QIXAE_TRACE_THIS(2, "[CheckPoint]" << "[Audio]" << "[SubmodulePointer]"
                                           << "playback_channel-reference buffer pointer = "
                                           << static_cast<const void*>(nullptr));
        playback->SetSharingPathReferenceBuffer(nullptr);
        QIXAE_TRACE_THIS(2, "[CheckPoint]" << "[Audio]" << "[SubmodulePointer]"
                                           << "playback_channel-for sharing reference bufferpointer = "
                                           << static_cast<const void*>(nullptr));
        playback->SetAudioMetricsDataSink(nullptr);
        playback->UnInit();
        delete playback;
    }
    if (ulmarin::AudioShareChannelImpl* share = m_pShareChannel) {
        m_pShareChannel = nullptr;
        share->SetAudioMetricsDataSink(nullptr);
        share->UnInit();
        delete share;
    }
    if (ulmarin::AudioShareChannelImpl* share = m_pShareChannel2) {
        m_pShareChannel2 = nullptr;
        share->SetAudioMetricsDataSink(nullptr);
        share->UnInit();
        delete share;
    }
    if (record != nullptr) {
        ulmarin::AudioChannelManagerImpl::m_pRecordChannel = nullptr;
        record->Stop();
        record->UnInit();
        delete record;
    }
    m_pCodecRecordChannel = nullptr;
    return 0;
}

void CQixAudioEngineImpl::DestroyAllPlaybackChannel(bool aqerefine) {
    QIXAE_TRACE_THIS(2, "CQixAudioEngineImpl::DestroyAllPlaybackChannel(), begin, aqerefine = " << (aqerefine ? 1 : 0));
    CMrGuardT<CMrMutexThreadRecursive> g(m_PlaybackTableLock);
    for (int id = 0; id < kPlaybackChannelCount; ++id) {
        // The channels belong to the playback pool and may outlive this table.
        if (m_pPlaybackChannels[id] != nullptr) m_pPlaybackChannels[id]->AttachUnderrunStamp(nullptr);
        m_pPlaybackChannels[id] = nullptr;
        m_underrunSettled[id] = false;
    }
    QIXAE_TRACE_THIS(2, "CQixAudioEngineImpl::DestroyAllPlaybackChannel(), end, aqerefine = " << (aqerefine ? 1 : 0));
}
