#pragma once
// The process-wide registry of per-call engine wrappers: one reference-counted
// wrapper per call id, forgotten as soon as nobody but the registry holds it;
// and the sound-card property object behind the driver-information query
// (not available on this platform, so the query answers TAV_E_FAIL).
//
// Rules:
//  1. The static operations: any application thread. The instance is created
//     on first use and destroyed by DestroyInstance (UninitAudioModule);
//     creation, use and the take-over of the instance are serialised by a
//     process-wide lock, so a use racing DestroyInstance finds either the
//     old manager (before DestroyInstance took it) or a new one.
//  2. Wrappers, and with them engines, are torn down after that lock and the
//     manager's own lock are released: a sink running on an engine thread
//     may call these operations (a query, a lookup) while that engine is
//     being terminated.
//  3. Not from an engine's own threads when that may release the last
//     holder of a wrapper (its engine would be terminated from inside).
//
// Ownership: the registry and the callers share each wrapper; the last
// holder's release runs the wrapper's Cleanup and deletes it.
//
//   auto w = CQixAudioEngineWrapperManager::CreateInstance(callId);
//   ...
//   w.reset();
//   CQixAudioEngineWrapperManager::ReleaseInstance(callId);   // 0: gone
#include <map>
#include <memory>
#include <vector>

#include "engine/QixAudioEngineWrapper.h"
#include "foundation/QixAEdeviceID.h"
#include "foundation/QixAeExport.h"
#include "moru/MrMutex.h"

struct QixAESoundCardMetricsInfo;

class CQixAudioEngineWrapperManager {
public:
    // The wrapper of that call, new or existing; empty only when creation failed.
    QIXAE_API static std::shared_ptr<CQixAudioEngineWrapper> CreateInstance(const unsigned int& callId);
    // Holders still sharing the call's wrapper (the registry included); 0 when gone.
    QIXAE_API static int ReleaseInstance(const unsigned int& callId);
    QIXAE_API static void DestroyInstance();
    // 0, or the sound-card property object's creation failure (TAV_E_NOTIMPL here).
    QIXAE_API static int EnableGatherAudioDriverInfo(const bool& enable);
    // 0 and info filled, or TAV_E_FAIL when driver information is unavailable.
    QIXAE_API static int QueryAudioDriverInfo(const QixAEdeviceID* device, QixAESoundCardMetricsInfo* info);
    QIXAE_API static void doNothing();

    // Whether a manager exists now (tests).
    static bool HasInstance();
    // Live wrappers in the registry (tests).
    static size_t WrapperCount();

    ~CQixAudioEngineWrapperManager();
    CQixAudioEngineWrapperManager(const CQixAudioEngineWrapperManager&) = delete;
    CQixAudioEngineWrapperManager& operator=(const CQixAudioEngineWrapperManager&) = delete;

    using WrapperList = std::vector<std::shared_ptr<CQixAudioEngineWrapper>>;

    std::shared_ptr<CQixAudioEngineWrapper> CreateAudioEngineWrapper(const unsigned int& callId);
    int ReleaseAudioEngineWrapper(const unsigned int& callId);
    // Moves the wrappers nobody but the registry holds out of the table; the
    // caller destroys them once it holds no lock (TakeExpiredWrappers).
    void CheckAudioEngineWrapperReference();
    WrapperList TakeExpiredWrappers();
    int UpdateAudioDriverPropertyState(bool enable);
    int GetAudioDeviceProperty(const QixAEdeviceID* device, QixAESoundCardMetricsInfo* info);
    int CleanupAudioDeviceProperty();
    static void DeleteAudioEngineWrapper(CQixAudioEngineWrapper* wrapper);

private:
    CQixAudioEngineWrapperManager() = default;
    // The manager, created on first use; the caller holds the instance lock.
    static CQixAudioEngineWrapperManager* GetOrCreate();

    CMrMutexThreadRecursive m_Lock;
    std::map<unsigned int, std::shared_ptr<CQixAudioEngineWrapper>> m_WrapperMap;
    WrapperList m_ExpiredWrappers;  // dropped from the table, not yet destroyed
    void* m_pSoundCardProperty = nullptr;
    bool m_bEnableGatherAudioDriverInfo = false;
};
