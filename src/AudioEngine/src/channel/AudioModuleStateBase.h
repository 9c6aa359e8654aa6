#pragma once
// Table-driven life-cycle state of the pipeline objects (channels, chains,
// stream adapters).
//
// Each life-cycle operation first asks Transit whether it may run in the
// current state: a matching row moves the state to the row's target and the
// operation goes on; no row traces one warning line "[AudioState]<name>
// transit state error, current state = [<text>]., this=<addr>" and the
// operation returns TAV_E_WRONG_STATE without doing anything.
//
// Threads:
//  1. Construction, Transit and the Transit* helpers: one control thread at a
//     time ("a-engine").
//  2. IsInited / IsRunning / IsStopped / GetState: any thread; real-time
//     callbacks ask whether their object is running. The state word is an
//     atomic so these reads need no lock.
//
// Usage:
//   class CFoo : public ulmarin::AudioChannelStateBase {
//       uint32_t Start() override {
//           if (!TransitStart("CFoo::Start")) return TAV_E_WRONG_STATE;
//           ...
//       }
//   };
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

namespace ulmarin {

enum ModuleState : uint32_t {
    kAudioModuleStateUnknown = 0,
    kAudioModuleStateCreated = 1,
    kAudioModuleStateInited = 2,
    kAudioModuleStateRunning = 3,
    kAudioModuleStateStopped = 4,
    kAudioModuleStateUnInited = 5,
    kAudioModuleStateDead = 6,
};

// The enumerator name of a state; "WRONG-Module-State" above 6. Static text.
const char* GetModuleStateText(uint32_t state);

enum ModuleOperation : uint32_t {
    kModuleOperationInit = 1,
    kModuleOperationUnInit = 2,
    kModuleOperationStart = 3,
    kModuleOperationStop = 4,
};

struct StateTransition {
    uint32_t from;
    uint32_t operation;
    uint32_t to;
};

class AudioModuleStateBase {
public:
    using StateCallback = std::function<void(const char*, ModuleState)>;

    AudioModuleStateBase();
    virtual ~AudioModuleStateBase();
    AudioModuleStateBase(const AudioModuleStateBase&) = delete;
    AudioModuleStateBase& operator=(const AudioModuleStateBase&) = delete;

    virtual bool IsInited() const { return GetState() == kAudioModuleStateInited; }
    virtual bool IsRunning() const { return GetState() == kAudioModuleStateRunning; }
    virtual bool IsStopped() const { return GetState() == kAudioModuleStateStopped; }

    ModuleState GetState() const { return m_state.load(std::memory_order_acquire); }

    // First row with (from == current, operation == op): on-success callback
    // with its target, true. No row: on-error callback with current, false.
    // name: "Class::Operation" of the asking operation, for the trace.
    bool Transit(const char* name, ModuleState current, uint32_t operation);

    // Stores state (no trace).
    void OnSuccess(const char* name, ModuleState state);
    // Traces the refusal at warning level; changes nothing.
    void OnError(const char* name, ModuleState state);

    const std::vector<StateTransition>& Table() const { return m_table; }

protected:
    void AddTransition(ModuleState from, ModuleOperation op, ModuleState to);

private:
    std::atomic<ModuleState> m_state;
    std::vector<StateTransition> m_table;
    StateCallback m_onSuccess;
    StateCallback m_onError;
};

}  // namespace ulmarin
