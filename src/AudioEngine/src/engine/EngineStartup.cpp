// Start-up: Init creates the dispatcher threads and runs _init on "a-engine",
// which builds the metrics store, the bus, the five processing channels, the
// bus processors, the device engines, the 20 receive channels and the quality
// monitor. No step's failure stops the next one.

#include <string>

#include "channel/AudioBusNotifier.h"
#include "channel/AudioBusService.h"
#include "channel/AudioPlaybackChannelImpl.h"
#include "channel/AudioRealtimeStatusParsing.h"
#include "channel/AudioRecordChannelImpl.h"
#include "channel/AudioShareChannelImpl.h"
#include "channel/AudioStreamEncodeChannelImpl.h"
#include "channel/AudioSystemVolumeAutoAdjust.h"
#include "channel/ChangeMark.h"
#include "codecchannel/QixAePlaybackChannel.h"
#include "device/DeviceEnumeratorBase.h"
#include "device/mac/QIXDeviceEnumeratorMac.h"
#include "diagnostics/dump/AudioDataDumper.h"
#include "diagnostics/metrics/AudioMetrics.h"
#include "diagnostics/qoe/QoEMApi.h"
#include "engine/EngineDeviceRecords.h"
#include "engine/EngineTrace.h"
#include "engine/QixAudioEngineImpl.h"
#include "foundation/AudioDefaultSettings.h"
#include "foundation/QixAeMediaBlock.h"
#include "foundation/TavErrorCodes.h"
#include "moru/MrEvent.h"
#include "moru/TaskThread.h"
#include "qixaecodec/QixAENeuralCodecApi.h"
#include "speechcodec/api/codec_registration.h"

namespace {

// One row per toggle that LoadFeatureToggles reads. The name is used for tracing; the id selects
// both the configuration value and the case in the switch, so a new row also needs a case there to
// have an effect beyond its trace line.
struct FeatureToggle {
    int id;
    const char* name;
    bool defaultValue;
};

constexpr FeatureToggle kToggles[] = {
    {213, "TAV_FT_EnableTAVAudioAcmThreadAsync", true},  {230, "TAV_FT_EnableProcessBasedSharing", false},
    {223, "TAV_FT_EnableMultiMicProcess", false},        {267, "TAV_FT_EnableRelayMode", true},
    {261, "TAV_FT_AudioDeviceEnumOwnThread", false},     {262, "TAV_FT_AudioDeviceRegisterSinkSync", false},
    {263, "TAV_FT_DropAudioBfDvReady", false},           {313, "TAV_FT_TxRestart4InitError", false},
    {317, "TAV_FT_EnableAudioNoFrameDecodeErrReport", true},
};

}  // namespace

// Creates the dispatcher threads first, because _init is sent to them as a synchronous job. The
// job returns 0 whatever _init returned, so the result tells whether the job was carried out and
// not whether each start-up step succeeded.
int CQixAudioEngineImpl::Init() {
    QIXAE_ENGINE_FUNC_TRACE("virtual int CQixAudioEngineImpl::Init()");
    CreateDispatcher();
    const int result = Invoke(new CMrInvokeEvent<>([this] {
                                  _init();
                                  return 0;
                              }),
                              false, -1);
    // Scheduled after the synchronous job and regardless of its result.
    m_deviceMetricsTimer.Schedule(this, CMrTimeValue(0.1));
    QIXAE_TRACE_CALLID(2, m_uCallID, "CQixAudioEngineImpl::Init(), SendToDispatcher result = " << result);
    return result;
}

// Called from the configuration callback for the model path. It collects the model files, preloads
// them and then replaces the stored path information as a whole.
void CQixAudioEngineImpl::SetModelPath(const std::string& folder) {
    tagQixAECodecModelPathInfo info;
    info.sFolderPath = folder;
    // The folder comes from remote configuration: only an absolute path
    // without ".." components is listed (the check is traced here), and only
    // regular .bin files count.
    const bool usable = !folder.empty() && folder[0] == '/' && folder.find("/..") == std::string::npos;
    // An empty folder is skipped silently, while a refused one is traced. In both cases the file
    // list stays empty, so nothing is preloaded and the earlier list is replaced by an empty one.
    if (usable) {
        GetFileListWithExtension(folder, info.vecModelFiles, ".bin");
    } else if (!folder.empty()) {
        QIXAE_TRACE_THIS(1, "CQixAudioEngineImpl::SetModelPath(), model folder refused (not an absolute path)");
    }
    // Load the neural codec's models now, so that no channel's codec loads
    // them on a decoding thread.
    if (!info.vecModelFiles.empty()) {
        const int loaded = QixAEPreloadNeuralModels(&info);
        QIXAE_TRACE_THIS(2, "CQixAudioEngineImpl::SetModelPath(), neural codec models preloaded, result = " << loaded);
    }
    // The lock is taken only for the final move. Listing the folder and loading the models happen
    // before it, so readers of the path information do not wait for the disk or the codec.
    CMrGuardT<CMrMutexThreadRecursive> g(m_ModelPathLock);
    m_ModelPathInfo = std::move(info);
}

// Order matters throughout: the sample rate is settled before the metrics store and the channels
// are built with it, the channels exist before their switches are written, and m_bInit is set
// last. A repeated call on an initialised engine returns 0 without touching anything.
int CQixAudioEngineImpl::_init() {
    QIXAE_ENGINE_FUNC_TRACE("int CQixAudioEngineImpl::_init()");
    if (m_bInit) {
        QIXAE_TRACE_THIS(2, "CQixAudioEngineImpl::_init(), end, m_bInit == true");
        return 0;
    }
    // Drops the engine's references to sinks registered earlier, so an application that wants
    // callbacks has to add its sink after this point.
    CleanAudioEngineSinkList();
    m_uFrameDurationMs = 10;
    // Payload types 105 and 106 reach the speech codec through the codec
    // library (done when the engine library loads; again for static links).
    codec_register_with_codec_library();

    // A new start-up subscribes anew: the first helper holds start-up's
    // subscriptions alone (InitTavConfig subscribes on the other two).
    m_ConfigHelper.UnsubscribeAll();
    m_ConfigHelper.SubscribeConfig(
        "orbian_model_path",
        [this](const tavStore::TavConfigEvent& ev) {
            const std::string path = ev.GetConfigData().ToString();
            SetModelPath(path);
            QIXAE_TRACE_CALLID(2, m_uCallID, "CQixAudioEngineImpl::_init, set orbian path = " << path.c_str());
        },
        tavStore::kTavConfigGroupAll, nullptr, true);
    // This path and the next are only stored for later use; unlike the model folder above, nothing
    // is loaded in the callback.
    m_ConfigHelper.SubscribeConfig(
        "quom_model_path",
        [this](const tavStore::TavConfigEvent& ev) { m_strQuomModelPath.Store(ev.GetConfigData().ToString()); },
        tavStore::kTavConfigGroupAll, nullptr, true);
    m_ConfigHelper.SubscribeConfig(
        "InferEngine_lib_path",
        [this](const tavStore::TavConfigEvent& ev) { m_strInferEngineLibPath.Store(ev.GetConfigData().ToString()); },
        tavStore::kTavConfigGroupAll, nullptr, true);

    // Has to be cleared before events flow: the sink notifications and the queued reports skip
    // their work while the engine counts as terminated.
    SetTerminatedFlag(false);
    CAudioDefaultSettings* store = CAudioDefaultSettings::getInstance(m_uCallID);

    ulmarin::AudioDeviceManager::_init(m_bEnumeratorFlag);
    if (auto* base = dynamic_cast<ulmarin::DeviceEnumeratorBase*>(m_pDeviceEnum)) {
        base->EnableOwnThread(m_bEnumeratorOwnThread);
        base->EnableRegisterSinkSync(m_bRegisterSinkSync);
    }

    // This AEC type forces the engine to 48000. It has to happen before the working format, the
    // metrics store and the channels take over m_nSamplerate below.
    if (store->getEnabledConfig() && m_nAECType.Load() == AUDIO_AEC_TYPE_ZV) m_nSamplerate = 48000;
    {
        QixWaveFormat working = m_workingFormat.Load();
        working.nSamplesPerSec = m_nSamplerate;
        // The byte rate is derived and must follow the sample rate: with a block of 2 bytes, 48000
        // samples per second give 96000 bytes per second. The format is changed in a local copy
        // and stored in one piece, so readers do not see a new rate beside an old byte rate.
        working.nAvgBytesPerSec = working.nBlockAlign * m_nSamplerate;
        m_workingFormat.Store(working);
        m_uInternalSampleRate = m_nSamplerate;
    }
    // The capture and playback formats keep their own rates. A rate other than 48000 with this AEC
    // type is only traced, not corrected.
    const uint32_t captureRate = m_captureFormat.Load().nSamplesPerSec;
    const uint32_t playbackRate = m_playbackFormat.Load().nSamplesPerSec;
    if (store->getAECType(true) == AUDIO_AEC_TYPE_ZV && (captureRate != 48000 || playbackRate != 48000))
        QIXAE_TRACE_THIS(2, "CQixAudioEngineImpl::_init(), it using ZV AEC, capture/playback must works on 48khz, "
                            "current caputre samplerate = "
                                << captureRate << ", playback samplerate = " << playbackRate);

    // Kept if it already exists. It has to be there before the bus processors, since the realtime
    // status parser is constructed with this pointer.
    if (m_pAudioMetrics == nullptr) m_pAudioMetrics = new CAudioMetrics(m_nSamplerate);

    {
        QixAEHardwareMetricsRecord platform;
        platform.kind = kQixAEHardwareSystemVersion;
        platform.systemVersion = store->GetDeviceSysVersion();
        platform.systemFamily = store->GetDeviceSysFamily();
        const int size = static_cast<int>(sizeof platform);
        OnMetricsDataChanged(kQixAeMetricsHardware, &platform, size);
    }

    {
        // Only the pointers are reset; no channel is deleted here. The lock is the one
        // CreateAllPlaybackChannel holds while it fills the table again.
        CMrGuardT<CMrMutexThreadRecursive> g(m_PlaybackTableLock);
        for (auto& entry : m_pPlaybackChannels) entry = nullptr;
        // The new receive channels get their bucket boundaries with the
        // first packet, as on the first start-up.
        m_bConcealmentBucketsSet = false;
    }
    m_pCodecRecordChannel = nullptr;

    // Builds the channels and the device engines. Its result is not examined.
    _initAQE();

    m_bPlaybackStarted = false;
    m_bCaptureStarted = false;
    m_uReceivedPackets = 0;
    m_uLastPacketReportMs = 0;
    m_uPacketsAtLastReport = 0;

    // Must follow _initAQE: the record and playback channels are created there, and its last step
    // may still change the echo, noise and gain settings that are read now.
    WriteStartUpSwitches();

    QoEM_Create();
    QIXAE_TRACE_THIS(2, "CQixAudioEngineImpl::_init(), end" << ", interal sample rate:"
                                                           << m_workingFormat.Load().nSamplesPerSec
                                                           << ", capture sample rate:" << captureRate
                                                           << ", playback sample rate:" << playbackRate
                                                           << ", m_pDeviceEnum:" << static_cast<const void*>(m_pDeviceEnum));
    // Set only at the end, so the early return at the top applies to a start-up that ran through.
    m_bInit = true;
    return 0;
}

// The record and playback channels' engine switches as the settings give
// them, each through its channel's switch record: the I/O threads read only
// the records (a restarted device engine may already run them).
void CQixAudioEngineImpl::WriteStartUpSwitches() {
    if (ulmarin::AudioRecordChannelImpl* record = ulmarin::AudioChannelManagerImpl::m_pRecordChannel) {
        const bool ec = GetECEnable();
        const bool aagc = GetMicAAGCEnable();
        const bool dagc = GetMicDAGCEnable();
        const bool ns = GetNSEnable();
        const uint32_t aecType = static_cast<uint32_t>(m_nAECType.Load());
        const bool lessEcho = m_bLessEchoMode;
        const bool delayEst = m_bDelayEstEx;
        record->UpdateSwitches([&](ulmarin::RecordSwitches& w) {
            w.ec_enable = ec ? 1 : 0;
            w.aec_type = aecType;
            w.aagc_enable = aagc ? 1 : 0;
            w.dagc_enable = dagc ? 1 : 0;
            w.nr_enable = ns ? 1 : 0;
            w.less_echo_enable = lessEcho ? 1 : 0;
            // The inverse of the switch above it: with less-echo mode on, less_echo_enable is 1
            // and this is 0; with it off, the values swap. The two are not meant to be set
            // independently.
            w.pelk_nlp_enable = lessEcho ? 0 : 1;
            w.delay_est_enable = delayEst ? 1 : 0;
            // This switch and the pitch detection switch do not depend on a setting; start-up
            // turns them on in every case.
            w.nlp_enable = 1;
            w.pitch_detection_enable = 1;
        });
        ulmarin::AudioDataShare& s = record->Share();
        ulmarin::RaiseMark(s.aec_property.config_changed);
        ulmarin::RaiseMark(s.aagc_property.config_changed);
        ulmarin::RaiseMark(s.dagc_property.config_changed);
        record->RaiseConfigChange();
    }
    if (ulmarin::AudioPlaybackChannelImpl* playback = m_pPlaybackChannel) {
        const bool agc = GetSpkAGCEnable();
        bool cng = m_bPlaybackCNG.Load() != 0;
        // If the query fails it may still have written to cng, so the engine's own flag is loaded
        // again instead of trusting the local value.
        if (GetPlaybackCNG(cng) != 0) cng = m_bPlaybackCNG.Load() != 0;
        playback->UpdateSwitches([agc, cng](ulmarin::PlaybackSwitches& w) {
            w.dagc_enable = agc ? 1 : 0;
            w.cng_enable = cng ? 1 : 0;
            // The playback side gets fixed values here: this AEC type, AEC on and HRTF off,
            // independent of m_nAECType, which applies to the record channel.
            w.aec_type = AUDIO_AEC_TYPE_ALPHA;
            w.aec_enable = 1;
            w.hrtf_enable = 0;
        });
        ulmarin::AudioDataShare& s = playback->Share();
        ulmarin::RaiseMark(s.dagc_property.config_changed);
        ulmarin::RaiseMark(s.cng_property.config_changed);
        ulmarin::RaiseMark(s.aec_property.config_changed);
        ulmarin::RaiseMark(s.hrtf_property.config_changed);
        playback->RaiseConfigChange();
    }
}

// The table's default counts only when the configuration does not have the toggle; a configured
// false therefore overrides a default of true. With no value for 267, for example,
// m_bCsiFilterEnabled becomes true.
void CQixAudioEngineImpl::LoadFeatureToggles() {
    for (const FeatureToggle& t : kToggles) {
        const bool value =
            m_ConfigHelperToggles.HaveFeatureToggle(t.id) ? m_ConfigHelperToggles.GetFeatureToggle(t.id).ToBool()
                                                          : t.defaultValue;
        QIXAE_TRACE_THIS(2, "CQixAudioEngineImpl::LoadFeatureToggles(), " << t.name << " = " << (value ? 1 : 0));
        switch (t.id) {
            case 213:
                // This toggle and 223 only ever switch on. A false value leaves the member as it
                // was, so a mode set elsewhere survives, whereas the cases below assign the value
                // either way.
                if (value) m_nAsyncMode = 2;
                break;
            case 223:
                if (value) m_bMultiMicProcess = true;
                break;
            case 267:
                m_bCsiFilterEnabled = value;
                break;
            case 261:
                m_bEnumeratorOwnThread = value;
                break;
            case 262:
                m_bRegisterSinkSync = value;
                break;
            case 263:
                m_bDropAudioBeforeDeviceReady = value;
                break;
            case 313:
                m_bTxRestart4InitError = value;
                break;
            case 317:
                m_bNoFrameDecodeErrReport = value;
                break;
            default:  // 230: logged only
                break;
        }
    }
}

// Builds the processing part in dependency order: bus, channels, processors, device engines,
// reference buffers, receive channels. The channel pointers are assigned from new without looking
// at what they held, so this must not run twice without a teardown in between; m_bInit in _init
// guards against that.
int CQixAudioEngineImpl::_initAQE() {
    QIXAE_ENGINE_FUNC_TRACE("int CQixAudioEngineImpl::_initAQE()");
    CAudioDefaultSettings* store = CAudioDefaultSettings::getInstance(m_uCallID);
    LoadFeatureToggles();
    // The media blocks of a call come from a reserve the idle thread keeps
    // up (DeviceMetricsJob), so no I/O thread grows the pools.
    CQixAeMediaBlock::ReservePools();

    // An existing bus is reused. If either allocation fails the service stays null, the channels
    // are built with a null service, and the registration further down is skipped.
    if (m_pAudioBusService == nullptr) {
        auto* bus = new (std::nothrow) ulmarin::AudioBusNotifier(this);
        if (bus != nullptr) {
            m_pAudioBusService = new (std::nothrow) ulmarin::AudioBusService{bus, this};
            if (m_pAudioBusService == nullptr) {
                // The service was to hold the bus pointer. Without the service nothing else refers
                // to the bus, so it is freed here.
                delete bus;
            } else {
                bus->Initialize(20);
                // While the bus waits for a processor on "a-engine", that
                // thread keeps running its queued jobs, so a processor blocked
                // on a synchronous engine job can finish.
                bus->SetShutDownPump([this] {
                    // Pumps only when the waiting thread is the engine's own; on another thread,
                    // running the engine's jobs would break the rule that they run on the
                    // dispatcher.
                    if (dispatcher_ != nullptr && IsInMainThread()) dispatcher_->GetEventQueue()->ProcessPending();
                });
            }
        }
    }
    ulmarin::AudioBusService* service = m_pAudioBusService;

    m_pShareChannel = new ulmarin::AudioShareChannelImpl(m_nSamplerate, service, this, false);
    // Created only when process-based sharing is on at this moment, and told apart by the final
    // constructor argument. Otherwise the pointer is not assigned here, which is why later uses
    // test it for null.
    if (m_bProcessSharing.Load() != 0)
        m_pShareChannel2 = new ulmarin::AudioShareChannelImpl(m_nSamplerate, service, this, true);
    ulmarin::AudioChannelManagerImpl::m_pRecordChannel =
        new ulmarin::AudioRecordChannelImpl(m_nSamplerate, service, this);
    m_pPlaybackChannel = new ulmarin::AudioPlaybackChannelImpl(m_nSamplerate, service, this);
    // Installed before CreateAllPlaybackChannel asks this channel for the receive channels at the
    // end of the function.
    m_pPlaybackChannel->SetCodecPlaybackSourceFactory(MakeQixAePlaybackChannelFactory());
    m_pStreamEncodeChannel = new ulmarin::AudioStreamEncodeChannelImpl(m_nSamplerate, service, this);
    ulmarin::AudioRecordChannelImpl* record = ulmarin::AudioChannelManagerImpl::m_pRecordChannel;

#define QIXAE_POINTER_LINE(text, ptr)                                                                   \
    QIXAE_TRACE_CALLID(2, m_uCallID, "[CheckPoint]" << "[Audio]" << "[SubmodulePointer]" << text        \
                                                    << static_cast<const void*>(ptr))
    QIXAE_POINTER_LINE("audio_stream_encode_channel_ pointer = ", m_pStreamEncodeChannel);
    QIXAE_POINTER_LINE("sharing_channel pointer = ", m_pShareChannel);
    QIXAE_POINTER_LINE("process_based_sharing_channel pointer = ", m_pShareChannel2);
    QIXAE_POINTER_LINE("record_channel pointer = ", record);
    QIXAE_POINTER_LINE("playback_channel pointer = ", m_pPlaybackChannel);
    QIXAE_POINTER_LINE("audio_bus_service pointer = ", service);
#undef QIXAE_POINTER_LINE

    AudioDataModuleType module;
    int32_t dumpCursor = 0;  // our own position: other engines walk the same store
    while (store->GetNextDumpModules(dumpCursor, module) > 0) SetDumpdataEnable(module, 1);

    // Each channel is initialised before the sinks are attached. The reference buffers below are
    // handed out according to the state that these Init calls leave behind.
    m_pStreamEncodeChannel->Init();
    m_pShareChannel->Init();
    m_pShareChannel->SetAudioMetricsDataSink(this);
    if (m_pShareChannel2 != nullptr) {
        m_pShareChannel2->Init();
        m_pShareChannel2->SetAudioMetricsDataSink(this);
    }
    record->Init();
    record->SetAudioMetricsDataSink(this);
    record->SetChannelAudioEventSink(this);
    m_pPlaybackChannel->Init();
    m_pPlaybackChannel->SetAudioMetricsDataSink(this);
    m_pPlaybackChannel->SetChannelAudioEventSink(this);

    // The null test on the dumper stands for all three processors: they are created together, so
    // they also have to be released together, or a later start-up would keep a missing one.
    if (audio_unrealtime_processor_ == nullptr) {
        audio_unrealtime_processor_ = new ulmarin::AudioDataDumper();
        m_pSystemVolumeAutoAdjust = new ulmarin::AudioSystemVolumeAutoAdjust();
        m_pSystemVolumeAutoAdjust->SetState(ulmarin::kAudioModuleStateInited);
        m_pSystemVolumeAutoAdjust->SetInfoCollector(this);
        m_pSystemVolumeAutoAdjust->LockSink();
        m_pRealtimeStatusParsing = new ulmarin::AudioRealtimeStatusParsing(m_pAudioMetrics);
    }
    // All three processors are registered before the bus starts, so none of them joins a bus that
    // is already running. Without a service they exist but are attached to nothing.
    if (service != nullptr) {
        service->bus->Register(audio_unrealtime_processor_, service);
        service->bus->Register(m_pSystemVolumeAutoAdjust, service);
        service->bus->Register(m_pRealtimeStatusParsing, service);
        service->bus->Start();
    }

    // The record channel takes the capture parameters and the playback channel the playback
    // parameters, once for each of the two gain control sets.
    record->SetDagc_TAVDagcControlParameters(store->getNewDagcCaptureParameters());
    m_pPlaybackChannel->SetDagc_TAVDagcControlParameters(store->getNewDagcPlaybackParameters());
    record->SetDagc_RTCDagcControlParameters(store->getRtcDagcCaptureParameters());
    m_pPlaybackChannel->SetDagc_RTCDagcControlParameters(store->getRtcDagcPlaybackParameters());

    // Another kind of enumerator, or none, makes this cast null. The default devices are then not
    // looked up and none of the four device engines is created here.
    if (auto* enumerator = dynamic_cast<QIXDeviceEnumeratorMac*>(m_pDeviceEnum)) {
        {
            // Both identifiers are filled under one lock, so a reader that takes the same lock
            // does not see a new microphone beside an old speaker.
            CMrGuardT<CMrMutexThreadRecursive> g(m_deviceIdMutex);
            enumerator->GetSysDefaultMicrophone(m_CaptureDeviceID, 1);
            enumerator->GetSysDefaultSpeaker(m_PlaybackDeviceID, 1);
        }
        // Local copies are needed because _createDeviceEngine takes the address of a format, while
        // the members are read as whole values through Load. The external devices use the same two
        // formats as the real ones.
        QixWaveFormat captureFormat = m_captureFormat.Load();
        QixWaveFormat playbackFormat = m_playbackFormat.Load();
        _createDeviceEngine(&m_CaptureDeviceID, &captureFormat);
        _createDeviceEngine(&m_PlaybackDeviceID, &playbackFormat);
        _createDeviceEngine(&m_ExternalCaptureDeviceID, &captureFormat);
        _createDeviceEngine(&m_ExternalPlaybackDeviceID, &playbackFormat);
    }
    InitDevicePart();

    // The buffer is offered only if the record channel reached the initialised state. Otherwise
    // the playback and share channels are both given null, which also replaces whatever reference
    // they had.
    ulmarin::AECReferencBuf* recordReference =
        record->GetState() == ulmarin::kAudioModuleStateInited ? record->ReferenceBuffer() : nullptr;
    m_pPlaybackChannel->SetAECReferenceBuffer(recordReference);
    QIXAE_TRACE_THIS(2, "[CheckPoint]" << "[Audio]" << "[SubmodulePointer]" << "playback_channel-reference buffer pointer = "
                                       << static_cast<const void*>(recordReference));
    m_pShareChannel->SetRecordChannelReferenceBuffer(recordReference);
    QIXAE_TRACE_THIS(2, "[CheckPoint]" << "[Audio]" << "[SubmodulePointer]"
                                       << "when sharing, reference buffer pointer for record channel = "
                                       << static_cast<const void*>(recordReference));
    // The type is written again after the device part has been set up, followed by the setting's
    // mark and then the channel's, in the same order as in WriteStartUpSwitches.
    const uint32_t recordAecType = static_cast<uint32_t>(m_nAECType.Load());
    record->UpdateSwitches([recordAecType](ulmarin::RecordSwitches& w) { w.aec_type = recordAecType; });
    ulmarin::RaiseMark(record->Share().aec_property.config_changed);
    record->RaiseConfigChange();
    // Only without process-based sharing does the playback channel get the share channel's
    // reference buffer, again null unless that channel is initialised.
    if (m_bProcessSharing.Load() == 0) {
        ulmarin::AECReferencBuf* shareReference = m_pShareChannel->GetState() == ulmarin::kAudioModuleStateInited
                                                      ? m_pShareChannel->SharingChannelReferenceBuffer()
                                                      : nullptr;
        m_pPlaybackChannel->SetSharingPathReferenceBuffer(shareReference);
        QIXAE_TRACE_THIS(2, "[CheckPoint]" << "[Audio]" << "[SubmodulePointer]"
                                           << "playback_channel-for sharing reference bufferpointer = "
                                           << static_cast<const void*>(shareReference));
    }

    ulmarin::AudioChannelManagerImpl::Init();
    CreateAllPlaybackChannel(true);
    // Comes last because it applies the settings to channels and device engines that have to exist
    // by now.
    InitAudioParamForMacOS();
    return 0;
}

// With true, new receive channels are created and then configured. With false, the channels
// already in the table only get the current settings again. The table lock is held for the whole
// walk, so others that take it do not see a half-filled table.
void CQixAudioEngineImpl::CreateAllPlaybackChannel(bool aqerefine) {
    QIXAE_TRACE_CALLID(2, m_uCallID,
                       "CQixAudioEngineImpl::CreateAllPlaybackChannel(), begin, aqerefine = " << (aqerefine ? 1 : 0));
    CMrGuardT<CMrMutexThreadRecursive> g(m_PlaybackTableLock);
    const QixWaveFormat format = m_workingFormat.Load();
    for (int index = 0; index < kPlaybackChannelCount; ++index) {
        if (aqerefine) {
            if (m_pPlaybackChannel != nullptr) {
                // The cast gives null if creation failed or produced another type. That slot stays
                // empty and is skipped below, while the remaining channels are still created.
                m_pPlaybackChannels[index] =
                    dynamic_cast<CQixAePlaybackChannel*>(m_pPlaybackChannel->CreatQixAePlaybackChannel(index, format, true));
            } else {
                QIXAE_TRACE_THIS(0, "CQixAudioEngineImpl::CreateAllPlaybackChannel(), audio_play_channel_ == nullptr.");
            }
        }
        CQixAePlaybackChannel* channel = m_pPlaybackChannels[index];
        // Reset before the null test, so an empty slot does not carry the state of an earlier
        // channel over to its successor.
        m_underrunSettled[index] = false;
        if (channel == nullptr) continue;
        // The channel gets the address of the engine's stamp at its own index, so channel 3
        // belongs to m_underrunStamps[3]. The array must therefore outlive the channels.
        channel->AttachUnderrunStamp(&m_underrunStamps[index]);
        channel->SetDataMutingInDigtial(m_bPlaybackEngineMute);
        channel->SetChannelMetricsSink(this);
        channel->SetPlaybackCNGFlag(m_bPlaybackCNG.Load() != 0);
        channel->EnableReserveDelayForRTX(m_enableReserverDelayForRTX);
    }
    QIXAE_TRACE_THIS(2, "CQixAudioEngineImpl::CreateAllPlaybackChannel(), end, aqerefine = " << (aqerefine ? 1 : 0));
}

// Brings echo cancellation, noise suppression and gain control in line with the configured types.
// It does nothing when the configuration is not enabled.
int CQixAudioEngineImpl::InitAudioParamForMacOS() {
    CAudioDefaultSettings* store = CAudioDefaultSettings::getInstance(m_uCallID);
    if (!store->getEnabledConfig()) return 0;
    // Taken before the setters below run, since they may change these values. The calculations at
    // the end have to use the state as it was on entry.
    const tagAudioDeviceProperty saved = m_deviceProperty.Load();
    const AudioAECAlgorithmType aec = m_nAECType.Load();
    const tagNSType ns = m_nNSType.Load();
    const tagDagcTypeSettings* pair = m_pDagcTypeSettings.Load();
    // The engine's own echo cancellation is on for types other than none and built-in; the
    // built-in type is recorded in the device property instead.
    SetECStatus(aec != AUDIO_AEC_TYPE_NONE && aec != AUDIO_AEC_TYPE_BUILTIN, QIX_EC_MODE_DEFAULT);
    SetNSStatus(false, QIX_NS_LEVEL_LOW);
    // Stays at the saved value when there are no gain settings; in that case the gain switches are
    // not touched either.
    uint8_t captureBuiltIn = saved.bCaptureDagcTypeIsBuiltIn;
    if (pair != nullptr) {
        const int captureType = static_cast<int>(pair->micAgcType);
        const int speakerType = static_cast<int>(pair->speakerAgcType);
        // A capture type of 1 leaves digital gain off and marks the built-in gain in use; 2 or
        // more turns digital gain on and clears that mark. The analog mode is enabled in both
        // cases.
        SetMicAGCStatus(captureType >= 2, QIX_AGC_MODE_DIGITAL, QIXAE_DAGC_TYPE_STANDARD);
        SetMicAGCStatus(true, QIX_AGC_MODE_ANALOG, QIXAE_DAGC_TYPE_STANDARD);
        // Speaker type 4 turns the gain on, and so does type 2 while VPIO is off. Type 2 with VPIO
        // on matches neither branch and keeps the current state. Other types, such as 0, turn it
        // off.
        if (speakerType == 4 || (speakerType == 2 && !store->IsVPIOEnabled()))
            SetSpeakerAGCStatus(true, QIXAE_DAGC_TYPE_STANDARD);
        else if (speakerType != 2)
            SetSpeakerAGCStatus(false, QIXAE_DAGC_TYPE_STANDARD);
        captureBuiltIn = captureType == 1 ? 1 : 0;
    }
    // Starts from the copy saved on entry, so changes the setters made to the device property are
    // discarded. Only the three built-in flags are recomputed, and the result is stored in one
    // piece.
    tagAudioDeviceProperty restored = saved;
    restored.bAECTypeIsBuiltIn = aec == AUDIO_AEC_TYPE_BUILTIN ? 1 : 0;
    restored.bCaptureDagcTypeIsBuiltIn = captureBuiltIn;
    restored.bNSTypeIsBuiltIn = static_cast<int>(ns) == 1 ? 1 : 0;
    m_deviceProperty.Store(restored);
    return 0;
}

// Creates the quality monitor once; a further call returns 0 and keeps the existing one. _init
// ignores the result, so the engine also runs without a monitor and m_pQoEMonitor may be null.
int CQixAudioEngineImpl::QoEM_Create() {
    if (m_pQoEMonitor != nullptr) {
        QIXAE_TRACE_THIS(3, "CQixAudioEngineImpl::QoEM_Create, already created!");
        return 0;
    }
    void* created = nullptr;
    // Both the status and the pointer are tested, so a call that reports success but delivers no
    // object is treated as a failure before the pointer is used.
    if (CreateQoEMInst(&created) != 0 || created == nullptr) {
        QIXAE_TRACE_CALLID(0, m_uCallID, "CQixAudioEngineImpl::QoEM_Create, failed to create QoEM_Module ");
        return static_cast<int>(TAV_E_INVALIDARG);
    }
    m_pQoEMonitor = static_cast<QoEM::IQoE_Measure*>(created);
    // The engine registers itself as the monitor's trace sink, so it has to stay alive for as long
    // as the monitor may send text to OnQoEMTrace and OnQoEMError.
    m_pQoEMonitor->SetTraceSink(this, 1);
    QIXAE_TRACE_THIS(3, "CQixAudioEngineImpl::QoEM_Create, created QoEM_Module");
    return 0;
}
