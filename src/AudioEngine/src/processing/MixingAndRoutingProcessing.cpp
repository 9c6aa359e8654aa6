/*
 * Adds a ringtone and a sharing frame to the main frame, or all of them to the sharing frame, one
 * channel at a time. Process settles the channel count of the step, widens mono frames where
 * needed, fills a three-slot table of input pointers and lets the route mode pick the mixers and
 * the number of slots they read. The mixers exist from Init to UnInit, and Reset reaches them
 * through an atomic flag that Process consumes.
 */
#include "processing/MixingAndRoutingProcessing.h"

#include <cstring>

#include "dsp/mixer/AudioMixerImpl.h"
#include "foundation/TavErrorCodes.h"

namespace ulmarin {
namespace {

// An absent frame counts as not stereo, so Process can ask this of optional frames without a test
// of its own.
bool IsStereo(const AudioFrame* f) { return f != nullptr && f->channels >= 2; }

// Channel c of a planar frame; a mono frame always gives its first channel.
float* Channel(AudioFrame* f, unsigned c, unsigned frameSize) {
    // An absent frame yields a null pointer, which keeps the other inputs in their own slots of
    // the table.
    if (f == nullptr) return nullptr;
    return IsStereo(f) ? f->samples + c * frameSize : f->samples;
}

// Needs room for two planes of frameSize samples in the frame; Process drops to one channel when
// the store is too small.
void Widen(AudioFrame* f, unsigned frameSize) {
    std::memcpy(f->samples + frameSize, f->samples, frameSize * sizeof(float));
    f->channels = 2;
}

}  // namespace

MixingAndRoutingProcessing::MixingAndRoutingProcessing(unsigned sampleRate, unsigned frameSize, AudioBusService* bus)
    : AudioProcessingBase(sampleRate, frameSize), m_bus(bus) {}

MixingAndRoutingProcessing::~MixingAndRoutingProcessing() {
    UnInit();
    m_bus = nullptr;
}

uint32_t MixingAndRoutingProcessing::Init() {
    if (!TransitInit("MixingAndRoutingProcessing::Init")) return TAV_E_WRONG_STATE;
    for (unsigned c = 0; c < 2; ++c) {
        // Both channels get their mixers up front, so a step that turns stereo needs no allocation
        // in Process.
        m_mainMixers[c] = std::make_unique<AudioMixerImpl>(m_sampleRate, m_frameLength, 3);
        m_mainMixers[c]->Init();
        m_shareMixers[c] = std::make_unique<AudioMixerImpl>(m_sampleRate, m_frameLength, 3);
        m_shareMixers[c]->Init();
    }
    m_inputs[0] = m_inputs[1] = m_inputs[2] = nullptr;
    return 0;
}

uint32_t MixingAndRoutingProcessing::UnInit() {
    if (!TransitUnInit("MixingAndRoutingProcessing::UnInit")) return TAV_E_WRONG_STATE;
    for (unsigned c = 0; c < 2; ++c) {
        m_mainMixers[c].reset();
        m_shareMixers[c].reset();
    }
    return 0;
}

uint32_t MixingAndRoutingProcessing::Reset() {
    // The release store pairs with the exchange in Process. No state check is needed, since the
    // mixers are not touched here.
    m_resetPending.store(true, std::memory_order_release);
    return 0;
}

const AudioMixerImpl* MixingAndRoutingProcessing::Mixer(bool share, unsigned channel) const {
    if (channel >= 2) return nullptr;
    return share ? m_shareMixers[channel].get() : m_mainMixers[channel].get();
}

uint32_t MixingAndRoutingProcessing::Process(AudioFrame* main, AudioFrame* ringtone, AudioFrame* share,
                                             MixingRouteMode mode) {
    if (main == nullptr || !IsInited()) return TAV_E_WRONG_STATE;
    m_routeMode = mode;
    // Returning before the flag is consumed keeps a pending reset for the next step that has
    // something to mix.
    if (ringtone == nullptr && share == nullptr) return 0;

    // The exchange takes the flag and clears it in one operation, so a Reset arriving during this
    // step stays pending for the next one.
    if (m_resetPending.exchange(false, std::memory_order_acq_rel)) {
        for (unsigned c = 0; c < 2; ++c) {
            if (m_mainMixers[c]) m_mainMixers[c]->Reset();
            if (m_shareMixers[c]) m_shareMixers[c]->Reset();
        }
    }

    const unsigned F = m_frameLength;
    unsigned count;
    // One stereo frame is enough to make the step stereo: a mono main with a stereo ringtone gives
    // 2, and three mono frames give 1.
    if (ringtone != nullptr) count = (IsStereo(ringtone) || IsStereo(main)) ? 2 : 1;
    else count = IsStereo(main) ? 2 : 1;
    if (IsStereo(share)) count = 2;
    // A widened frame must still fit the frame's sample store.
    if (2 * F > kAudioFrameCapacity) count = 1;

    if (count == 2) {
        if (!IsStereo(main)) Widen(main, F);
        if (share != nullptr && !IsStereo(share)) Widen(share, F);
    }

    for (unsigned c = 0; c < count; ++c) {
        // The slot order is fixed as main, ringtone, share, so a mixer told to read 2 inputs
        // leaves the sharing frame out and one told 3 includes it.
        m_inputs[0] = Channel(main, c, F);
        m_inputs[1] = Channel(ringtone, c, F);
        m_inputs[2] = Channel(share, c, F);
        AudioMixerImpl* mainMixer = m_mainMixers[c].get();
        AudioMixerImpl* shareMixer = m_shareMixers[c].get();
        switch (mode) {
            case kMixingRouteToShare:
                // The sharing mix has to come first because the main mix overwrites its own input.
                // At unity gain, main 0.2, ringtone 0.1 and share 0.3 give share 0.6 and main 0.3;
                // in reverse order the ringtone would count twice and share would become 0.7.
                if (share != nullptr && shareMixer != nullptr) shareMixer->Process(m_inputs, 3, m_inputs[2]);
                if (mainMixer != nullptr) mainMixer->Process(m_inputs, 2, m_inputs[0]);
                break;
            case kMixingRouteRingtoneAndShare:
                if (mainMixer != nullptr) mainMixer->Process(m_inputs, 3, m_inputs[0]);
                break;
            case kMixingRouteRingtone:
                if (ringtone != nullptr && mainMixer != nullptr) mainMixer->Process(m_inputs, 2, m_inputs[0]);
                break;
            default:
                break;
        }
    }
    return 0;
}

}  // namespace ulmarin
