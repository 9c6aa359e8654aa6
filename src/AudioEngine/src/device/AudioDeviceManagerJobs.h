#pragma once
// Internal helpers of the device manager's sources: the synchronous device
// job, the entry tracer of the first 150 calls and masked device ids in
// trace lines. Not part of the public API.
//
// Threads: RunDeviceJob from any thread (the caller waits); the tracer and
// masking on "a-engine" or a control thread (they allocate, never on data
// threads).
#include <atomic>
#include <cstring>
#include <string>
#include <utility>

#include "device/AudioDeviceManager.h"
#include "foundation/AeTrace.h"
#include "foundation/TavErrorCodes.h"
#include "moru/MrEvent.h"
#include "moru/MrTrace.h"

namespace ulmarin {

template <class F>
int AudioDeviceManager::RunDeviceJob(int& slot, F&& body) {
    // The caller waits for a synchronous job, so the references stay valid.
    auto* job = new CMrInvokeEvent<std::function<int()>>([&slot, &body]() {
        slot = body();
        return slot;
    });
    return Invoke(job, false, -1);
}

namespace device_detail {

// The id's core id, bounded by its buffer, masked for trace lines.
inline std::string MaskedCoreId(const QixAEdeviceID* id) {
    if (id == nullptr) return std::string();
    return MaskNameForLog(std::string(id->sCoreID, strnlen(id->sCoreID, sizeof(id->sCoreID))));
}
inline std::string MaskedFriendlyName(const QixAEdeviceID* id) {
    if (id == nullptr) return std::string();
    return MaskNameForLog(std::string(id->sFriendlyName, strnlen(id->sFriendlyName, sizeof(id->sFriendlyName))));
}

// True for the first 150 calls of one call site.
inline bool EntryTraceDue(std::atomic<int>& count) {
    if (count.load(std::memory_order_relaxed) >= 150) return false;
    return count.fetch_add(1, std::memory_order_relaxed) < 150;
}

constexpr int kResultAudioFail = static_cast<int>(TAV_E_AUDIO_FAIL);
constexpr int kResultPointer = static_cast<int>(TAV_E_POINTER);
constexpr int kResultInvalidArg = static_cast<int>(TAV_E_INVALIDARG);
constexpr int kResultNotImpl = static_cast<int>(TAV_E_NOTIMPL);
constexpr int kResultOperationFailed = static_cast<int>(TAV_E_OPERATION_FAILED);
constexpr int kResultDeviceNotSet = static_cast<int>(TAV_E_DEVICE_NOT_SET);

}  // namespace device_detail
}  // namespace ulmarin

// Entry and exit lines of a manager operation for its first 150 calls:
// name ",line=" line [" [cid=" id "]"] " [this=0x" address "]" extra.
#define QIXAE_DM_ENTRY(name, extra)                                                                  \
    static std::atomic<int> qix_dm_entry_count_{0};                                                  \
    char qix_dm_entry_text_[512] = {0};                                                              \
    const bool qix_dm_entry_on_ = ::ulmarin::device_detail::EntryTraceDue(qix_dm_entry_count_);      \
    if (qix_dm_entry_on_) {                                                                          \
        CMrTextFormator qix_f_(qix_dm_entry_text_, sizeof qix_dm_entry_text_);                       \
        qix_f_ << name << ",line=" << __LINE__;                                                      \
        if (m_nCallID != 0) qix_f_ << " [cid=" << m_nCallID << "]";                                 \
        qix_f_ << " [this=0x" << static_cast<const void*>(this) << "]" extra;                        \
    }                                                                                                \
    CMrUtilFuncTracer qix_dm_tracer_(qix_dm_entry_on_, 0, "UTIL", qix_dm_entry_text_)
#define QIXAE_DM_NO_EXTRA
