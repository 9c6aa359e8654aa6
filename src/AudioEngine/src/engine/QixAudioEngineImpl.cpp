// Construction and destruction of the engine object, and its small queries.
#include "engine/QixAudioEngineImpl.h"

#include <cstring>

#include "diagnostics/metrics/AudioMetrics.h"
#include "diagnostics/qoe/QoEMApi.h"
#include "engine/EngineClock.h"
#include "engine/QixAudioEngineWrapperManager.h"
#include "foundation/AeTrace.h"
#include "foundation/AudioDefaultSettings.h"
#include "foundation/TavErrorCodes.h"
#include "stovara/SafeMem.h"

namespace {

// Fills an id with a fixed text instead of a real device's id. The length is measured with a bound
// of 1024 and excludes the terminating zero, which is not copied either:
// "external_capture_device_id" stores 26 bytes and nCoreIDLen 26. Reset has to come first, since
// the three fields are written on top of the state it leaves.
void ResetExternalDeviceId(QixAEdeviceID& id, const char* coreId, uint32_t flow) {
    id.Reset();
    const size_t length = strnlen_s(coreId, 1024);
    memcpy_s(id.sCoreID, sizeof id.sCoreID, coreId, length);
    id.nCoreIDLen = static_cast<uint32_t>(length);
    id.flow = flow;
}

}  // namespace

// Two bases receive the engine pointer before any member of this class is constructed, so their
// constructors may keep it but must not reach engine members through it.
CQixAudioEngineImpl::CQixAudioEngineImpl(int sampleRate, bool flag, unsigned int callId)
    : ulmarin::Varod(callId),
      ulmarin::AudioDeviceManager(this),
      ulmarin::AudioChannelManagerImpl(this),
      tav::TAVIdentity(0, 15, 0) {
    QIXAE_TRACE_THIS(2, "CQixAudioEngineImpl::CQixAudioEngineImpl, begin");
    m_bEnumeratorFlag = flag;
    {
        // Both ids change under one hold of the mutex, and the block ends the hold before the
        // longer set-up below.
        CMrGuardT<CMrMutexThreadRecursive> g(m_deviceIdMutex);
        m_CaptureDeviceID.Reset();
        m_PlaybackDeviceID.Reset();
    }
    is_using_external_capture_ = false;
    m_bUsingExternalPlaybackPlatform = false;
    CAudioDefaultSettings::getInstance(callId);
    CQixAudioEngineWrapperManager::doNothing();
    m_uCallID = callId;
    m_ConfigHelperToggles.InitTavConfig(callId, 0);
    m_ConfigHelperSession.InitTavConfig(callId, 3);
    // There is no rounding to the nearest rate: 44100 or 32000 also ends up as 16000.
    m_nSamplerate = sampleRate == 48000 ? 48000u : 16000u;
    for (auto& entry : m_pPlaybackChannels) entry = nullptr;
    m_pCodecRecordChannel = nullptr;
    m_bQoEEnable = true;
    m_uQoEStartTime = qixengine::WallClockMs();
    // Copied from the start time, not read from the clock again, so the first interval begins
    // exactly at the start.
    m_uQoELastTime = m_uQoEStartTime;
    m_bSharingRestart.store(false);
    InitExternalCaptureDeviceID();
    InitExternalPlaybackDeviceID();
    m_bCommunicationDeviceAsDefault = false;
    m_nAudioSPCStatus = -1;
    m_ConfigHelper.SetTavSessionType(0);
    QIXAE_TRACE_EMIT(2, " [Callid=" << callId << "]" << "CQixAudioEngineImpl::CQixAudioEngineImpl, end,  m_nSamplerate:"
                                    << m_nSamplerate << " [cid=" << callId << "]",
                     << " [this=0x" << static_cast<const void*>(this) << "]");
}

CQixAudioEngineImpl::~CQixAudioEngineImpl() {
    QIXAE_TRACE_THIS(2, "CQixAudioEngineImpl::~CQixAudioEngineImpl begin, m_pMicVolumeCtrl:"
                            << static_cast<const void*>(m_pMicVolumeCtrl)
                            << ", m_pSpeakerVolumeCtrl:" << static_cast<const void*>(m_pSpeakerVolumeCtrl)
                            << ", m_pQosSink:" << static_cast<const void*>(m_pQosSink)
                            << ", dispatcher_:" << static_cast<const void*>(dispatcher_)
                            << ", m_pDeviceEnum:" << static_cast<const void*>(m_pDeviceEnum));
    m_captureTimer.Cancel(false);
    m_playbackTimer.Cancel(false);
    m_deviceMetricsTimer.Cancel(false);
    {
        CMrGuardT<CMrMutexThreadRecursive> g(m_SinkLock);
        // Cleared under the sink lock and ahead of Terminate, so code that takes this lock during
        // shutdown finds null.
        m_pQosSink = nullptr;
    }
    // Inside a destructor this call resolves to this class's own version, never to an override
    // further down. It also runs when the application has already called Terminate or never called
    // Init, so Terminate has to accept both cases.
    Terminate();
    DestroyDispatcher();
    // Sinks registered on an engine that never started (or after Terminate)
    // still hold a reference each: give it back.
    CleanAudioEngineSinkList();
    m_ConfigHelper.UnsubscribeAll();
    delete m_pAudioMetrics;
    m_pAudioMetrics = nullptr;
    // The volume controls belong to the application, so the pointers are dropped without a delete.
    m_pSpeakerVolumeCtrl = nullptr;
    m_pMicVolumeCtrl = nullptr;
    if (m_pQoEMonitor != nullptr) {
        m_pQoEMonitor->QoECtl(QoEM::QoEM_CTL_STOP);
        // The delete function takes the address of a void pointer, so it works on this local copy,
        // and the member has to be cleared separately.
        void* monitor = m_pQoEMonitor;
        DeleteQoEMInst(&monitor);
        m_pQoEMonitor = nullptr;
    }
    QIXAE_TRACE_THIS(2, "CQixAudioEngineImpl::~CQixAudioEngineImpl end!  m_pMicVolumeCtrl:"
                            << static_cast<const void*>(m_pMicVolumeCtrl)
                            << ", m_pSpeakerVolumeCtrl:" << static_cast<const void*>(m_pSpeakerVolumeCtrl)
                            << ", dispatcher_:" << static_cast<const void*>(dispatcher_)
                            << ", m_pDeviceEnum:" << static_cast<const void*>(m_pDeviceEnum));
}

void CQixAudioEngineImpl::InitExternalCaptureDeviceID() {
    ResetExternalDeviceId(m_ExternalCaptureDeviceID, "external_capture_device_id", 4);
}

void CQixAudioEngineImpl::InitExternalPlaybackDeviceID() {
    ResetExternalDeviceId(m_ExternalPlaybackDeviceID, "external_playback_device_id", 5);
}

bool CQixAudioEngineImpl::IsAsyncMode() { return m_nAsyncMode.Load() != 0; }

// The result is 0 even when there is no enumerator, as before Init, so callers must test the
// pointer. A non-null one carries an added reference that the caller has to release.
int CQixAudioEngineImpl::GetDeviceEnumeratorInst(IQIXDeviceEnumerator*& out) {
    out = m_bInit ? m_pDeviceEnum : nullptr;
    if (out != nullptr) out->AddRef();
    return 0;
}

// Reads the current working format, not the rate chosen in the constructor.
unsigned int CQixAudioEngineImpl::GetInternalSampleRate() { return m_workingFormat.Load().nSamplesPerSec; }

unsigned int CQixAudioEngineImpl::GetCallID() { return m_uCallID; }

int CQixAudioEngineImpl::SetTraceFileName(const char*, bool) { return 0; }

int CQixAudioEngineImpl::SetTraceFilter(QixAeTraceLevel) { return 0; }

bool CQixAudioEngineImpl::IsAsyncAudioEngine() { return IsAsyncMode(); }

bool CQixAudioEngineImpl::IsSCKAudioSharingOnMacEnable() { return m_bSCKAudioSharinglOnMacEnable.Load() != 0; }

// The body must stay although it does nothing: removing the slot would shift each later virtual
// slot by one.
int CQixAudioEngineImpl::ReservedSlot206() { return 0; }

int CQixAudioEngineImpl::ReservedSlot251() { return static_cast<int>(TAV_E_NOTIMPL); }
