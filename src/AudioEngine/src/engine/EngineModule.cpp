// The module entry points: module reference count, engine creation and
// deletion, and the process-wide options.
#include <cstring>
#include <mutex>
#include <string>

#include "diagnostics/dump/UlmarinDataDumpManager.h"
#include "engine/IQixAudioEngine.h"
#include "engine/QixAudioEngineImpl.h"
#include "engine/QixAudioEngineWrapperManager.h"
#include "foundation/AeTrace.h"
#include "foundation/AudioDefaultSettings.h"
#include "foundation/TavErrorCodes.h"
#include "moru/MrMutex.h"
#include "moru/MrSystem.h"
#include "stovara/SafeMem.h"

QIXAE_API CMrMutexThreadRecursive g_lockModuleGlobal;
QIXAE_API uint64_t g_uModuleGlobalRef = 0;
QIXAE_API int32_t g_AETraceLevel = 0;
QIXAE_API std::string g_strDumpfilePath;
QIXAE_API std::string g_strRecordCid;
QIXAE_API std::string g_strPlaybackCid;

namespace {

constexpr int kInvalidArg = static_cast<int>(TAV_E_INVALIDARG);

// Writers of the text globals (options and engine deletion) take this lock;
// the dump manager keeps its own folder under its own lock.
std::mutex& TextGlobalsLock() {
    static std::mutex lock;
    return lock;
}

// Copies length bytes (1..capacity-1) of value as a zero-terminated text;
// false for a null value or a length out of range.
bool CopyOptionText(const void* value, int length, size_t capacity, std::string& out) {
    if (value == nullptr || length <= 0 || static_cast<size_t>(length) >= capacity) return false;
    char buffer[512];
    std::memset(buffer, 0, sizeof buffer);
    memcpy_s(buffer, capacity, value, static_cast<size_t>(length));
    buffer[capacity - 1] = '\0';
    out.assign(buffer);
    return true;
}

}  // namespace

QIXAE_C_API int InitAudioModule() {
    const bool quiet = g_AETraceLevel < 0;
    if (!quiet) QIXAE_TRACE(2, "InitAudioModule(). begin");
    CMrGuardT<CMrMutexThreadRecursive> g(g_lockModuleGlobal);
    if (g_uModuleGlobalRef != 0) {
        ++g_uModuleGlobalRef;
        if (!quiet) QIXAE_TRACE(2, "InitAudioModule(). ref = " << static_cast<unsigned long long>(g_uModuleGlobalRef));
    } else {
        g_uModuleGlobalRef = 1;
        if (!quiet)
            QIXAE_TRACE(2, "InitAudioModule(). end! ref = " << static_cast<unsigned long long>(g_uModuleGlobalRef)
                                                           << "; Ret = " << 0);
    }
    return 0;
}

QIXAE_C_API int UninitAudioModule() {
    const bool quiet = g_AETraceLevel < 0;
    if (!quiet) QIXAE_TRACE(2, "UninitAudioModule(). begin");
    CMrGuardT<CMrMutexThreadRecursive> g(g_lockModuleGlobal);
    if (g_uModuleGlobalRef == 0) {
        if (!quiet) QIXAE_TRACE(1, "UninitAudioModule(), the module hasn't been initialized!");
        return static_cast<int>(TAV_E_FAIL);
    }
    --g_uModuleGlobalRef;
    if (g_uModuleGlobalRef > 0) {
        if (!quiet) QIXAE_TRACE(2, "UninitAudioModule(). ref = " << static_cast<unsigned long long>(g_uModuleGlobalRef));
        return 0;
    }
    CQixAudioEngineWrapperManager::DestroyInstance();
    if (!quiet)
        QIXAE_TRACE(2, "UninitAudioModule(). end! ref = " << static_cast<unsigned long long>(g_uModuleGlobalRef)
                                                         << "; Ret = " << 0);
    return 0;
}

QIXAE_C_API int CreateAudioEngineInst(IQixAudioEngine** engine, int sampleRate, bool flag, unsigned int callId) {
    if (engine == nullptr) return static_cast<int>(TAV_E_POINTER);
    CQixAudioEngineImpl* impl = new (std::nothrow) CQixAudioEngineImpl(sampleRate, flag, callId);
    IQixAudioEngine* face = impl;
    *engine = face;
    QIXAE_TRACE(2, " [Callid=" << callId << "]" << "[CheckPoint]" << "[Audio]" << "[SubmodulePointer]"
                               << "Create an audio engine instance, instance = " << static_cast<const void*>(face)
                               << ", Fs = " << sampleRate << ", version = " << "2.0" << " [cid=" << callId << "]");
    return face != nullptr ? 0 : static_cast<int>(TAV_E_POINTER);
}

QIXAE_C_API int DeleteAudioEngineInst(IQixAudioEngine* engine) {
    if (engine != nullptr) {
        const unsigned int callId = engine->GetCallID();
        QIXAE_TRACE(2, " [Callid=" << callId << "]" << "[CheckPoint]" << "[Audio]" << "[SubmodulePointer]"
                                   << "Destroy an audio engine instance, instance = "
                                   << static_cast<const void*>(engine) << " [cid=" << callId << "]");
        delete engine;
    }
    {
        std::lock_guard<std::mutex> g(TextGlobalsLock());
        g_strDumpfilePath.clear();
    }
    // The next dump file opened anywhere goes to a fresh time-stamped folder.
    CUlmarinDataDumpManager::ResetForTest();
    return 0;
}

QIXAE_C_API int GetAudioEngineOption(unsigned int option, void* value, int length) {
    if (option != 4) return 0;
    if (value == nullptr || length < 4 || length > 127) return kInvalidArg;
    const uint32_t type = static_cast<uint32_t>(CAudioDefaultSettings::getInstance()->getAECType(true));
    std::memcpy(value, &type, sizeof type);
    return 0;
}

QIXAE_C_API int SetAudioEngineOption(unsigned int option, const void* value, int length) {
    switch (option) {
        case 0:
            CAudioDefaultSettings::getInstance()->SetVPIOState(false);
            QIXAE_TRACE(2, "[CheckPoint]" << "[Audio]" << "[Settings]" << "Set VPIO mode, enable = " << 0);
            return 0;
        case 1:
            return 0;
        case 2:
        case 3: {
            std::string text;
            if (!CopyOptionText(value, length, 128, text)) return kInvalidArg;
            std::lock_guard<std::mutex> g(TextGlobalsLock());
            (option == 2 ? g_strRecordCid : g_strPlaybackCid) = text;
            return 0;
        }
        case 4: {
            // A 4-byte value is read, so shorter buffers are refused.
            if (value == nullptr || length < 4 || length > 127) return kInvalidArg;
            uint32_t requested = 0;
            std::memcpy(&requested, value, sizeof requested);
            const AudioAECAlgorithmType type = requested == 0 ? AUDIO_AEC_TYPE_NONE : AUDIO_AEC_TYPE_ALPHA;
            CAudioDefaultSettings* store = CAudioDefaultSettings::getInstance();
            store->setAECType(type, true);
            const int result = (requested == 0 || requested == 2 || requested == 4) ? 0 : static_cast<int>(TAV_E_NOTIMPL);
            if (g_AETraceLevel >= 0)
                QIXAE_TRACE(2, "SetAudioEngineOption, set AEC type(0-none, 1 build-in, 2 webrtc, 3- zv, 4 alpha,5-pelk):"
                                   << requested << ", res:" << result << ", aec used in system is "
                                   << static_cast<int>(store->getAECType(true)));
            return result;
        }
        case 5: {
            std::string path;
            if (!CopyOptionText(value, length, 512, path)) return kInvalidArg;
            {
                std::lock_guard<std::mutex> g(TextGlobalsLock());
                g_strDumpfilePath = path;
            }
            if (g_AETraceLevel >= 0) {
                char shown[512];
                QIXAE_TRACE(2, "SetAudioEngineOption, Set Dumpfile Path:"
                                   << tav_get_filepath_trace(path.c_str(), shown, sizeof shown));
            }
            int result = kInvalidArg;
            if (CUlmarinDataDumpManager::TryDataDumpPath(path.c_str()) == 0) {
                result = 0;
                std::lock_guard<std::mutex> g(TextGlobalsLock());
                g_strDumpfilePath = CUlmarinDataDumpManager::CurrentDumpFolder();
            }
            if (g_AETraceLevel >= 0) QIXAE_TRACE(2, "SetAudioEngineOption, Set Dumpfile Path rc = " << result);
            return result;
        }
        default:
            return static_cast<int>(TAV_E_AUDIO_FAIL);
    }
}
