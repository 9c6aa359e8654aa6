// The registry of per-call wrappers and the driver-information object.
#include "engine/QixAudioEngineWrapperManager.h"

#include <mutex>
#include <utility>

#include "device/DeviceEnumeratorFactory.h"
#include "foundation/AeTrace.h"
#include "foundation/TavErrorCodes.h"

namespace {

// Guards the instance pointer: creation, every use and DestroyInstance, so a
// use racing the module's release never meets a freed manager.
std::recursive_mutex& InstanceLock() {
    // Built on first use, so it is ready even for a caller that runs during static initialisation.
    // Recursive, so a thread already inside one static operation may enter another without
    // blocking itself.
    static std::recursive_mutex lock;
    return lock;
}

// Returns a reference because GetOrCreate and DestroyInstance assign through it. InstanceLock must
// be held while the result is read or written.
CQixAudioEngineWrapperManager*& InstancePointer() {
    static CQixAudioEngineWrapperManager* instance = nullptr;
    return instance;
}

}  // namespace

// If only the registry still held this call's wrapper, the caller gets a new one: the sweep takes
// the old wrapper out of the table before the lookup, and the old one is cleaned up as this
// function returns.
std::shared_ptr<CQixAudioEngineWrapper> CQixAudioEngineWrapperManager::CreateInstance(const unsigned int& callId) {
    WrapperList expired;  // destroyed last, after the lock is released
    std::shared_ptr<CQixAudioEngineWrapper> wrapper;
    {
        std::lock_guard<std::recursive_mutex> g(InstanceLock());
        CQixAudioEngineWrapperManager* manager = GetOrCreate();
        if (manager == nullptr) return nullptr;
        wrapper = manager->CreateAudioEngineWrapper(callId);
        expired = manager->TakeExpiredWrappers();
    }
    return wrapper;
}

// Drops no caller's reference. A caller resets its own pointer first and then calls this, which
// sweeps the whole table, so wrappers of other ended calls go too.
int CQixAudioEngineWrapperManager::ReleaseInstance(const unsigned int& callId) {
    WrapperList expired;  // destroyed last, after the lock is released
    std::lock_guard<std::recursive_mutex> g(InstanceLock());
    CQixAudioEngineWrapperManager* manager = GetOrCreate();
    if (manager == nullptr) return 0;
    // Counted after the sweep. With one caller still holding the wrapper the answer is 2, the
    // table's copy and the caller's; after that caller's reset the sweep removes the entry and the
    // answer is 0.
    const int holders = manager->ReleaseAudioEngineWrapper(callId);
    expired = manager->TakeExpiredWrappers();
    return holders;
}

void CQixAudioEngineWrapperManager::DestroyInstance() {
    CQixAudioEngineWrapperManager* instance = nullptr;
    {
        std::lock_guard<std::recursive_mutex> g(InstanceLock());
        // Leaves null behind, so a second DestroyInstance returns early and a later static
        // operation makes a fresh manager.
        std::swap(instance, InstancePointer());
    }
    if (instance == nullptr) return;
    // Outside the instance lock: the engines' tear-down joins their threads,
    // whose sinks may be calling the static operations right now.
    instance->CleanupAudioDeviceProperty();
    delete instance;
}

int CQixAudioEngineWrapperManager::EnableGatherAudioDriverInfo(const bool& enable) {
    std::lock_guard<std::recursive_mutex> g(InstanceLock());
    CQixAudioEngineWrapperManager* manager = GetOrCreate();
    return manager != nullptr ? manager->UpdateAudioDriverPropertyState(enable) : static_cast<int>(TAV_E_FAIL);
}

int CQixAudioEngineWrapperManager::QueryAudioDriverInfo(const QixAEdeviceID* device, QixAESoundCardMetricsInfo* info) {
    std::lock_guard<std::recursive_mutex> g(InstanceLock());
    CQixAudioEngineWrapperManager* manager = GetOrCreate();
    return manager != nullptr ? manager->GetAudioDeviceProperty(device, info) : static_cast<int>(TAV_E_FAIL);
}

void CQixAudioEngineWrapperManager::doNothing() {}

bool CQixAudioEngineWrapperManager::HasInstance() {
    std::lock_guard<std::recursive_mutex> g(InstanceLock());
    return InstancePointer() != nullptr;
}

size_t CQixAudioEngineWrapperManager::WrapperCount() {
    std::lock_guard<std::recursive_mutex> g(InstanceLock());
    // Bypasses GetOrCreate, so counting does not make a manager. No sweep runs first: a wrapper
    // held only by the table still counts until the next create or release.
    CQixAudioEngineWrapperManager* manager = InstancePointer();
    if (manager == nullptr) return 0;
    CMrGuardT<CMrMutexThreadRecursive> lock(manager->m_Lock);
    return manager->m_WrapperMap.size();
}

CQixAudioEngineWrapperManager* CQixAudioEngineWrapperManager::GetOrCreate() {
    CQixAudioEngineWrapperManager*& instance = InstancePointer();
    // When memory runs out the pointer stays null, so the next call tries again.
    if (instance == nullptr) instance = new (std::nothrow) CQixAudioEngineWrapperManager();
    return instance;
}

// Wrappers that callers still hold outlive the manager: the table gives up only its own
// references, and their deleter is a static function that needs no manager.
CQixAudioEngineWrapperManager::~CQixAudioEngineWrapperManager() {
    std::map<unsigned int, std::shared_ptr<CQixAudioEngineWrapper>> wrappers;
    WrapperList expired;
    {
        CMrGuardT<CMrMutexThreadRecursive> g(m_Lock);
        CleanupAudioDeviceProperty();
        wrappers.swap(m_WrapperMap);
        expired.swap(m_ExpiredWrappers);
    }
    // Wrappers held by nobody else are cleaned up and deleted here, outside
    // the manager's lock (their engines' tear-down joins engine threads).
    wrappers.clear();
    expired.clear();
    QIXAE_TRACE(2, "CQixAudioEngineWrapperManager::~CQixAudioEngineWrapperManager() end");
}

void CQixAudioEngineWrapperManager::CheckAudioEngineWrapperReference() {
    QIXAE_TRACE(3, "CQixAudioEngineWrapperManager::CheckAudioEngineWrapperReference()");
    CMrGuardT<CMrMutexThreadRecursive> g(m_Lock);
    for (auto it = m_WrapperMap.begin(); it != m_WrapperMap.end();) {
        // A count of 1 means only the table's copy is left, and the table hands out copies under
        // m_Lock, which is held here. Because erase returns the next entry, the loop advances by
        // hand.
        if (it->second && it->second.use_count() == 1) {
            m_ExpiredWrappers.push_back(std::move(it->second));
            it = m_WrapperMap.erase(it);
        } else {
            ++it;
        }
    }
}

CQixAudioEngineWrapperManager::WrapperList CQixAudioEngineWrapperManager::TakeExpiredWrappers() {
    CMrGuardT<CMrMutexThreadRecursive> g(m_Lock);
    WrapperList out;
    // The swap empties the parked list in the same step, so a parked wrapper goes to one taker
    // only.
    out.swap(m_ExpiredWrappers);
    return out;
}

std::shared_ptr<CQixAudioEngineWrapper> CQixAudioEngineWrapperManager::CreateAudioEngineWrapper(
    const unsigned int& callId) {
    QIXAE_TRACE_CID(2, callId, "CQixAudioEngineWrapperManager::CreateAudioEngineWrapper()");
    CMrGuardT<CMrMutexThreadRecursive> g(m_Lock);
    // Must come before the lookup, or an entry due for removal would be handed out again. It takes
    // m_Lock a second time, which works because the mutex is recursive.
    CheckAudioEngineWrapperReference();
    auto found = m_WrapperMap.find(callId);
    if (found != m_WrapperMap.end()) {
        QIXAE_TRACE_CID(2, callId, "CQixAudioEngineWrapperManager::CreateAudioEngineWrapper() Found!");
        return found->second;
    }
    QIXAE_TRACE_CID(2, callId, "CQixAudioEngineWrapperManager::CreateAudioEngineWrapper() create new one!");
    CQixAudioEngineWrapper* wrapper = new (std::nothrow) CQixAudioEngineWrapper(callId);
    if (wrapper == nullptr) return nullptr;
    // With this deleter the last release runs Cleanup before the delete, on whichever thread lets
    // go last.
    std::shared_ptr<CQixAudioEngineWrapper> shared(wrapper, &CQixAudioEngineWrapperManager::DeleteAudioEngineWrapper);
    m_WrapperMap[callId] = shared;
    return shared;
}

int CQixAudioEngineWrapperManager::ReleaseAudioEngineWrapper(const unsigned int& callId) {
    QIXAE_TRACE_CID(2, callId, "CQixAudioEngineWrapperManager::ReleaseAudioEngineWrapper()");
    CMrGuardT<CMrMutexThreadRecursive> g(m_Lock);
    CheckAudioEngineWrapperReference();
    if (m_WrapperMap.empty()) {
        QIXAE_TRACE_CID(2, callId, "CQixAudioEngineWrapperManager::ReleaseAudioEngineWrapper()  Empty map!");
        return 0;
    }
    auto found = m_WrapperMap.find(callId);
    if (found == m_WrapperMap.end()) {
        QIXAE_TRACE_CID(2, callId, "CQixAudioEngineWrapperManager::ReleaseAudioEngineWrapper()  has been deleted!");
        return 0;
    }
    return found->second ? static_cast<int>(found->second.use_count()) : 0;
}

// The call id is traced before the delete, while the wrapper still exists. The _CID trace form
// prints this, which a static function does not have.
void CQixAudioEngineWrapperManager::DeleteAudioEngineWrapper(CQixAudioEngineWrapper* wrapper) {
    if (wrapper != nullptr) {
        QIXAE_TRACE(2, "DeleteAudioEngineWrapper Call ID =" << wrapper->m_uCallID);
        wrapper->Cleanup();
        delete wrapper;
    }
    QIXAE_TRACE(2, "DeleteAudioEngineWrapper End");
}

int CQixAudioEngineWrapperManager::UpdateAudioDriverPropertyState(bool enable) {
    CMrGuardT<CMrMutexThreadRecursive> g(m_Lock);
    // The flag is recorded even if creation then fails; the pointer stays null, so a later enable
    // tries again. Disabling keeps an existing object until CleanupAudioDeviceProperty.
    m_bEnableGatherAudioDriverInfo = enable;
    int result = 0;
    if (m_pSoundCardProperty == nullptr && enable) {
        void* created = nullptr;
        result = QixAeCreateSoundCardProperty(&created);
        if (result == 0) m_pSoundCardProperty = created;
    }
    QIXAE_TRACE(2, "CQixAudioEngineWrapperManager::UpdateAudioDriverPropertyState() end. "
                   "m_bEnableGatherAudioDriverInfo = "
                       << (m_bEnableGatherAudioDriverInfo ? 1 : 0));
    return result;
}

int CQixAudioEngineWrapperManager::GetAudioDeviceProperty(const QixAEdeviceID* device,
                                                          QixAESoundCardMetricsInfo* info) {
    CMrGuardT<CMrMutexThreadRecursive> g(m_Lock);
    // No sound-card property object can be made on this platform, so a query
    // that passes the checks has nothing to ask either.
    int result = static_cast<int>(TAV_E_FAIL);
    (void)device;
    (void)info;
    QIXAE_TRACE(2, "CQixAudioEngineWrapperManager::GetAudioDeviceProperty() end. Ret = " << result);
    return result;
}

// May be called repeatedly: DestroyInstance calls it and the destructor then calls it again,
// finding null.
int CQixAudioEngineWrapperManager::CleanupAudioDeviceProperty() {
    CMrGuardT<CMrMutexThreadRecursive> g(m_Lock);
    if (m_pSoundCardProperty != nullptr) {
        QixAeDestroySoundCardProperty(m_pSoundCardProperty);
        m_pSoundCardProperty = nullptr;
        QIXAE_TRACE(2, "CQixAudioEngineWrapperManager::CleanupAudioDeviceProperty() end.");
    }
    return 0;
}
