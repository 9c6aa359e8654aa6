/*
 * Keeps an object's life-cycle state as one atomic word, moved by a table of allowed transitions.
 * Rows are added with AddTransition; Transit then looks for a match and hands the outcome to one
 * of two callbacks, which either stores the new state or traces the refusal.
 */
#include "channel/AudioModuleStateBase.h"

#include "foundation/AeTrace.h"

namespace ulmarin {

namespace {
// Indexed by the ModuleState value, so the order here must follow the enum.
const char* const kStateTexts[7] = {
    "kAudioModuleStateUnknown", "kAudioModuleStateCreated",  "kAudioModuleStateInited",
    "kAudioModuleStateRunning", "kAudioModuleStateStopped",  "kAudioModuleStateUnInited",
    "kAudioModuleStateDead",
};
}  // namespace

const char* GetModuleStateText(uint32_t state) {
    return state <= 6 ? kStateTexts[state] : "WRONG-Module-State";
}

// Both callbacks capture this, so they are valid only for this very object.
AudioModuleStateBase::AudioModuleStateBase()
    : m_state(kAudioModuleStateCreated),
      m_onSuccess([this](const char* name, ModuleState s) { OnSuccess(name, s); }),
      m_onError([this](const char* name, ModuleState s) { OnError(name, s); }) {}

AudioModuleStateBase::~AudioModuleStateBase() { m_state.store(kAudioModuleStateDead, std::memory_order_release); }

void AudioModuleStateBase::AddTransition(ModuleState from, ModuleOperation op, ModuleState to) {
    m_table.push_back(StateTransition{from, op, to});
}

// Matches against the state the caller passes in, not against m_state; rows are tried in the order
// they were added.
bool AudioModuleStateBase::Transit(const char* name, ModuleState current, uint32_t operation) {
    for (const StateTransition& row : m_table) {
        if (row.from == current && row.operation == operation) {
            m_onSuccess(name, static_cast<ModuleState>(row.to));
            return true;
        }
    }
    m_onError(name, current);
    return false;
}

void AudioModuleStateBase::OnSuccess(const char* /*name*/, ModuleState state) {
    m_state.store(state, std::memory_order_release);
}

void AudioModuleStateBase::OnError(const char* name, ModuleState state) {
    QIXAE_TRACE(1, "[AudioState]" << (name != nullptr ? name : "") << " transit state error, "
                                  << "current state = [" << GetModuleStateText(state) << "]."
                                  << ", " << "this" << "=" << static_cast<const void*>(this));
}

}  // namespace ulmarin
