// The per-call wrapper: engine creation and its counted starts and stops.
#include "engine/QixAudioEngineWrapper.h"

#include "channel/AudioChannelManagerInterface.h"
#include "engine/IQixAudioEngine.h"
#include "foundation/AeTrace.h"
#include "foundation/TavErrorCodes.h"

namespace {

// Returned by the counted starts and stops when the wrapper holds no engine, and by the sharing
// pair also when the engine has no channel-manager face.
constexpr int kPointer = static_cast<int>(TAV_E_POINTER);

// The engine's channel-manager face (the engine object is also the channel manager).
::AudioChannelManagerInterface* ChannelManagerFace(IQixAudioEngine* engine) {
    // A cross-cast between two interfaces of one object, resolved at run time. It gives nullptr
    // when the engine object does not implement the channel manager, so both callers test the
    // result before use.
    return dynamic_cast<::AudioChannelManagerInterface*>(engine);
}

}  // namespace

// Creates no engine: until Initialize succeeds, the counted starts and stops return kPointer.
CQixAudioEngineWrapper::CQixAudioEngineWrapper(unsigned int callId) : tav::TAVIdentity(callId, 15, 0) {
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineWrapper::CQixAudioEngineWrapper()");
}

CQixAudioEngineWrapper::~CQixAudioEngineWrapper() {
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineWrapper::~CQixAudioEngineWrapper() ");
    // Declared outside the inner block so that it outlives the guard. The engine reference is
    // dropped only after m_EngineLock is released, and DeleteAudioEngine, which may then run, does
    // not execute under that lock.
    std::shared_ptr<IQixAudioEngine> last;
    {
        std::lock_guard<std::mutex> pointer(m_EngineLock);
        last.swap(m_pEngine);
    }
}

// Creates, configures and publishes the engine once. A repeated call returns 0, sets
// alreadyInitialized to 1 and ignores its other arguments, so a different sample rate has no
// effect until Cleanup has run. On failure alreadyInitialized is left unwritten and m_bInited
// stays false, so the call can be tried again.
int CQixAudioEngineWrapper::Initialize(const int& sampleRate, bool initEngine, bool communicationDeviceAsDefault,
                                       bool flag, int* alreadyInitialized) {
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineWrapper::Initialize() Default Sample Rate = " << sampleRate);
    // Held throughout, so two callers cannot both create an engine; a new
    // engine has no caller sink yet, so nothing calls back in meanwhile.
    CMrGuardT<CMrMutexThreadRecursive> g(m_Lock);
    if (m_bInited.load()) {
        QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineWrapper::Initialize() Initialized!");
        if (alreadyInitialized != nullptr) *alreadyInitialized = 1;
        return 0;
    }
    IQixAudioEngine* engine = nullptr;
    if (CreateAudioEngineInst(&engine, sampleRate, flag, m_uCallID) != 0 || engine == nullptr)
        return static_cast<int>(TAV_E_OUTOFMEMORY);
    engine->SetCommunicationDeviceAsDefault(communicationDeviceAsDefault);
    // With initEngine false the engine is published without Init having been called here, and the
    // wrapper still counts as initialized.
    if (initEngine && engine->Init() != 0) {
        QIXAE_TRACE_CID(1, m_uCallID, "CQixAudioEngineWrapper::Initialize() Failed to initialize audio engine!");
        // No shared_ptr owns the engine yet, so it has to be deleted by hand on this path or it
        // would leak.
        DeleteAudioEngineInst(engine);
        return static_cast<int>(TAV_E_ENGINE_INIT_FAILED);
    }
    // From here on the engine is owned by reference count. The custom deleter makes the last
    // release terminate the engine before deleting it, where a default deleter would call plain
    // delete.
    std::shared_ptr<IQixAudioEngine> created(engine, &CQixAudioEngineWrapper::DeleteAudioEngine);
    {
        // Lock order is m_Lock first, then m_EngineLock, here and in Cleanup. Taking them the
        // other way round elsewhere could deadlock.
        std::lock_guard<std::mutex> pointer(m_EngineLock);
        m_pEngine.swap(created);
    }
    // Set only after the pointer is in place, so a thread that sees true does not precede the
    // publication of the engine.
    m_bInited.store(true);
    if (alreadyInitialized != nullptr) *alreadyInitialized = 0;
    return 0;
}

// Detaches the engine and zeroes the three counts, after which Initialize can create a new one.
// Without the reset, a capture count left at 2 would make the first StartSend on the new engine
// merely count to 3 and never start capture.
void CQixAudioEngineWrapper::Cleanup() {
    // Read before m_Lock is taken, so the traced counts are a snapshot that may already be
    // outdated.
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineWrapper::Cleanup() Cap Count = " << m_nCaptureCount.load()
                                      << ", Ply Count = " << m_nPlaybackCount.load()
                                      << ", Sharing Count = " << m_nSharingCount.load());
    // Ends the wrapper's ownership only. If a caller still holds a shared_ptr locked from
    // GetAudioEngineInstance, termination waits and runs on the thread that drops that last
    // reference.
    std::shared_ptr<IQixAudioEngine> last;
    {
        CMrGuardT<CMrMutexThreadRecursive> g(m_Lock);
        {
            std::lock_guard<std::mutex> pointer(m_EngineLock);
            last.swap(m_pEngine);
        }
        m_nCaptureCount.store(0);
        m_nPlaybackCount.store(0);
        m_nSharingCount.store(0);
        m_bInited.store(false);
    }
    // The engine is terminated outside the wrapper's lock: a sink callback
    // that calls the wrapper meanwhile must not deadlock against the join.
    last.reset();
}

// Takes only m_EngineLock, so it does not wait for a start or stop that is busy under m_Lock.
// Callers must lock() the result and test it, since it is empty before Initialize and expires once
// the engine is released; keep the locked pointer briefly, as it delays termination.
std::weak_ptr<IQixAudioEngine> CQixAudioEngineWrapper::GetAudioEngineInstance() {
    std::lock_guard<std::mutex> pointer(m_EngineLock);
    return m_pEngine;
}

// Starts capture for the first user and only counts the later ones. Two calls in a row: the first
// reaches the engine and sets the count to 1, the second sets it to 2 and its channelId is not
// used.
int CQixAudioEngineWrapper::StartSend(int channelId) {
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineWrapper::StartSend() begin!");
    // Initialize and Cleanup replace m_pEngine only while holding m_Lock, so the pointer can be
    // read below without m_EngineLock and stays valid for the whole call.
    CMrGuardT<CMrMutexThreadRecursive> g(m_Lock);
    if (!m_pEngine) {
        QIXAE_TRACE_CID(1, m_uCallID, "CQixAudioEngineWrapper::StartSend() No audio engine instance!"
                                          << " m_bInited = " << (m_bInited.load() ? 1 : 0));
        return kPointer;
    }
    int result = 0;
    if (m_nCaptureCount.load() <= 0) {
        QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineWrapper::StartSend() Try to start audio capture engine!");
        result = m_pEngine->StartSend(channelId);
    }
    // A failed engine start is not counted, so the next StartSend tries the engine again.
    if (result == 0) m_nCaptureCount.fetch_add(1);
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineWrapper::StartSend() End! Cap Count = " << m_nCaptureCount.load()
                                      << ", result = " << result);
    return result;
}

// Counterpart of StartSend: only the stop that takes the count from 1 to 0 reaches the engine,
// with the channelId of that last call. From a count of 2, the first stop just lowers it to 1 and
// returns 0.
int CQixAudioEngineWrapper::StopSend(int channelId) {
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineWrapper::StopSend() begin!");
    CMrGuardT<CMrMutexThreadRecursive> g(m_Lock);
    if (!m_pEngine) {
        QIXAE_TRACE_CID(1, m_uCallID, "CQixAudioEngineWrapper::StopSend() No audio engine instance!"
                                          << " m_bInited = " << (m_bInited.load() ? 1 : 0));
        return kPointer;
    }
    int result = 0;
    if (m_nCaptureCount.load() == 1) {
        QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineWrapper::StopSend() Try to stop audio capture engine!"
                                          << " CallID = ");
        result = m_pEngine->StopSend(channelId);
    }
    // The count drops whatever the engine answered. A surplus stop goes from 0 to -1 and is put
    // back to 0, so the next StartSend still counts from zero.
    if (m_nCaptureCount.fetch_sub(1) - 1 < 0) m_nCaptureCount.store(0);
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineWrapper::StopSend() End! Cap Count = " << m_nCaptureCount.load()
                                      << ", result = " << result);
    return result;
}

// Counts playback users as StartSend counts capture users. StartSharing also calls this, so the
// count mixes direct playback users with shares.
int CQixAudioEngineWrapper::StartPlayback() {
    CMrGuardT<CMrMutexThreadRecursive> g(m_Lock);
    if (!m_pEngine) {
        QIXAE_TRACE_CID(1, m_uCallID, "CQixAudioEngineWrapper::StartPlayback() No audio engine instance!"
                                          << " m_bInited = " << (m_bInited.load() ? 1 : 0));
        return kPointer;
    }
    int result = 0;
    if (m_nPlaybackCount.load() <= 0) {
        QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineWrapper::StartPlayback() Try to start audio playback engine!");
        result = m_pEngine->StartPlaybackEngine();
    }
    if (result == 0) m_nPlaybackCount.fetch_add(1);
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineWrapper::StartPlayback() End! Ply Count = "
                                      << m_nPlaybackCount.load() << ",result = " << result);
    return result;
}

int CQixAudioEngineWrapper::StopPlayback() {
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineWrapper::StopPlayback() begin!");
    CMrGuardT<CMrMutexThreadRecursive> g(m_Lock);
    if (!m_pEngine) {
        QIXAE_TRACE_CID(1, m_uCallID, "CQixAudioEngineWrapper::StopPlayback() No audio engine instance!"
                                          << " m_bInited = " << (m_bInited.load() ? 1 : 0));
        return kPointer;
    }
    int result = 0;
    // Playback ends with its last user: with one direct user and one share the count is 2, and
    // either may stop first without silencing the other.
    if (m_nPlaybackCount.load() == 1) {
        QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineWrapper::StopPlayback() Try to stop audio playback engine!");
        result = m_pEngine->StopPlaybackEngine();
    }
    if (m_nPlaybackCount.fetch_sub(1) - 1 < 0) m_nPlaybackCount.store(0);
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineWrapper::StopPlayback() End! Ply Count = "
                                      << m_nPlaybackCount.load() << ",result = " << result);
    return result;
}

// The first share starts sharing on the channel manager; later ones only raise the counts.
int CQixAudioEngineWrapper::StartSharing() {
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineWrapper::StartSharing() begin!" << " CallID = " << m_uCallID);
    CMrGuardT<CMrMutexThreadRecursive> g(m_Lock);
    if (!m_pEngine) {
        QIXAE_TRACE_CID(1, m_uCallID, "CQixAudioEngineWrapper::StartSharing() No audio engine instance!"
                                          << " m_bInited = " << (m_bInited.load() ? 1 : 0));
        return kPointer;
    }
    int result = 0;
    if (m_nSharingCount.load() == 0) {
        QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineWrapper::StartSharing() Try to start audio sharing engine!");
        ::AudioChannelManagerInterface* manager = ChannelManagerFace(m_pEngine.get());
        if (manager == nullptr) {
            QIXAE_TRACE_CID(1, m_uCallID, "CQixAudioEngineWrapper::StartSharing() failed to start audio sharing "
                                          "engine! AudioChannelManagerInterface == NULL");
            return kPointer;
        }
        result = static_cast<int>(manager->StartSharing());
    }
    if (result == 0) {
        // Unless the SCK path is enabled, each share takes a playback count of its own, not just
        // the first. StartPlayback locks m_Lock again on this thread, which works only because the
        // mutex is recursive.
        if (!m_pEngine->IsSCKAudioSharingOnMacEnable()) {
            const int playback = StartPlayback();
            if (playback != 0) return playback;
        }
        m_nSharingCount.fetch_add(1);
    }
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineWrapper::StartSharing() End! AudioSharing Count = "
                                      << m_nSharingCount.load() << ", result = " << result);
    return result;
}

// Gives back what one StartSharing took. With two shares and no other playback, both counts are 2:
// the first stop leaves 1 and 1, and the second stops the playback engine and then sharing on the
// channel manager.
int CQixAudioEngineWrapper::StopSharing() {
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineWrapper::StopSharing() begin!");
    CMrGuardT<CMrMutexThreadRecursive> g(m_Lock);
    if (!m_pEngine) {
        QIXAE_TRACE_CID(1, m_uCallID, "CQixAudioEngineWrapper::StopSharing() No audio engine instance!"
                                          << " m_bInited = " << (m_bInited.load() ? 1 : 0));
        return kPointer;
    }
    const int count = m_nSharingCount.fetch_sub(1) - 1;
    int result = 0;
    if (!m_pEngine->IsSCKAudioSharingOnMacEnable()) result = StopPlayback();
    if (count <= 0) {
        ::AudioChannelManagerInterface* manager = ChannelManagerFace(m_pEngine.get());
        // Done before the null test, so the count ends at zero, not below, on the early return
        // too.
        m_nSharingCount.store(0);
        if (manager == nullptr) {
            QIXAE_TRACE_CID(1, m_uCallID, "CQixAudioEngineWrapper::StopSharing() failed to stop audio sharing "
                                          "engine! AudioChannelManagerInterface == NULL");
            return kPointer;
        }
        result = static_cast<int>(manager->StopSharing());
    }
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineWrapper::StopSharing() End! AudioSharing Count = "
                                      << m_nSharingCount.load() << ", result = " << result);
    return result;
}

// Having no engine counts as success here, because there is nothing to dispose. The SpecialInit
// and ForceStartOrStop calls below report TAV_E_OPERATION_FAILED in that case.
int CQixAudioEngineWrapper::DisposeIOSAudioUnit4Capture() {
    CMrGuardT<CMrMutexThreadRecursive> g(m_Lock);
    if (m_pEngine) m_pEngine->DisposeIOSAudioUnit4Capture();
    return 0;
}

int CQixAudioEngineWrapper::DisposeIOSAudioUnit4Playback() {
    CMrGuardT<CMrMutexThreadRecursive> g(m_Lock);
    if (m_pEngine) m_pEngine->DisposeIOSAudioUnit4Playback();
    return 0;
}

int CQixAudioEngineWrapper::SpecialInit4Capture() {
    CMrGuardT<CMrMutexThreadRecursive> g(m_Lock);
    return m_pEngine ? m_pEngine->SpecialInit4Capture() : static_cast<int>(TAV_E_OPERATION_FAILED);
}

int CQixAudioEngineWrapper::SpecialInit4Playback() {
    CMrGuardT<CMrMutexThreadRecursive> g(m_Lock);
    return m_pEngine ? m_pEngine->SpecialInit4Playback() : static_cast<int>(TAV_E_OPERATION_FAILED);
}

// Goes straight to the engine and leaves m_nPlaybackCount untouched, so a forced start or stop
// does not alter when the counted calls reach the engine.
int CQixAudioEngineWrapper::ForceStartOrStopIOSAudioUnit4Playback(bool start) {
    CMrGuardT<CMrMutexThreadRecursive> g(m_Lock);
    return m_pEngine ? m_pEngine->ForceStartOrStopIOSAudioUnit4Playback(start)
                     : static_cast<int>(TAV_E_OPERATION_FAILED);
}

int CQixAudioEngineWrapper::ForceStartOrStopIOSAudioUnit4Capture(bool start) {
    CMrGuardT<CMrMutexThreadRecursive> g(m_Lock);
    return m_pEngine ? m_pEngine->ForceStartOrStopIOSAudioUnit4Capture(start)
                     : static_cast<int>(TAV_E_OPERATION_FAILED);
}

// Deleter of the shared_ptr made in Initialize, so it runs on whichever thread releases the last
// reference. shared_ptr discards the return value, which leaves the traces as the only sign of
// failure on that route.
int CQixAudioEngineWrapper::DeleteAudioEngine(IQixAudioEngine* engine) {
    if (engine == nullptr) {
        QIXAE_TRACE(2, "CQixAudioEngineWrapper::DeleteAudioEngine, engine=" << static_cast<const void*>(engine));
        return 0;
    }
    QIXAE_TRACE(2, "[CallID=" << engine->GetCallID() << "]CQixAudioEngineWrapper::DeleteAudioEngine, engine="
                              << static_cast<const void*>(engine));
    // Terminate must come before the delete. Its failure is only traced and deletion goes ahead,
    // since no other owner remains to try again.
    const int terminated = engine->Terminate();
    if (terminated != 0)
        QIXAE_TRACE(1, " CQixAudioEngineWrapper::DeleteAudioEngine, Terminate audio engine fail, result = "
                           << terminated);
    const int deleted = DeleteAudioEngineInst(engine);
    if (deleted != 0) {
        QIXAE_TRACE(1, " CQixAudioEngineWrapper::DeleteAudioEngine, Delete audio engine fail, result = " << deleted);
        return deleted;
    }
    return 0;
}
