#pragma once
// Mixes up to three frames of one 10 ms step channel by channel: the main
// playback frame, a ringtone frame and a sharing frame. The route mode says
// which frames are inputs and which frame receives the mix. Each of the two
// channels has its own main mixer and sharing mixer (gain-ramped
// AudioMixerImpl with three inputs), whose gain ramps carry over from step to
// step until Reset.
//
// Threads:
//  1. Construction, Init, UnInit and destruction: the engine thread while the
//     owning channel is not rendering (Init allocates the four mixers).
//  2. Process: the playback engine's I/O thread (the playback channel after
//     its playback chain); no allocation, no lock, no trace.
//  3. Reset: any thread between steps; it only raises a flag, and the next
//     Process resets the mixers.
//
// Frames are planar: channel c of a stereo frame starts c x F samples in. A
// mono main or sharing frame that has to take part in a stereo mix is widened
// in place (its F samples copied behind themselves, channels set to 2); a mono
// ringtone is read for both channels. Mixing in place is safe: the mixer reads
// every input of a sample before it writes that output sample.
//
// Ownership: the frames stay the caller's; the bus service is not owned (kept,
// not used).
//
//   ulmarin::MixingAndRoutingProcessing mix(48000, 480, bus);
//   mix.Init();
//   mix.Process(&mainFrame, &ringtone, nullptr, ulmarin::kMixingRouteRingtone);
#include <atomic>
#include <cstdint>
#include <memory>

#include "channel/AudioFrame.h"
#include "processing/AudioProcessingBase.h"

class AudioMixerImpl;

namespace ulmarin {

struct AudioBusService;

enum MixingRouteMode : uint32_t {
    // The ringtone is added into the main frame.
    kMixingRouteRingtone = 0,
    // The ringtone and the sharing frame are added into the main frame.
    kMixingRouteRingtoneAndShare = 1,
    // The main frame and the ringtone are added into the sharing frame, and
    // the ringtone into the main frame.
    kMixingRouteToShare = 2,
};

class MixingAndRoutingProcessing : public AudioProcessingBase {
public:
    // sampleRate: Hz (16000..48000); frameSize: samples per channel of every
    // frame (F, rate / 100, at most 1440 so a widened frame fits).
    MixingAndRoutingProcessing(unsigned sampleRate, unsigned frameSize, AudioBusService* bus);
    ~MixingAndRoutingProcessing() override;

    // Created -> Inited: creates the four mixers; 0, else TAV_E_WRONG_STATE.
    uint32_t Init() override;
    // Inited -> UnInited: deletes the mixers; 0, else TAV_E_WRONG_STATE.
    uint32_t UnInit() override;
    // Raises the reset-pending flag; the mixers are reset at the next Process.
    // Returns 0.
    uint32_t Reset() override;

    // main must not be null; ringtone and share may be. Returns
    // TAV_E_WRONG_STATE for a null main frame or when not Inited (nothing
    // mixed), else 0 (also when there is nothing to add: frames untouched).
    // Mode values other than 0..2 mix nothing (widening still happens).
    uint32_t Process(AudioFrame* main, AudioFrame* ringtone, AudioFrame* share, MixingRouteMode mode);

    // The mode of the last Process call (0 initially).
    MixingRouteMode RouteMode() const { return m_routeMode; }
    // For tests: main (share == false) or sharing mixer of channel 0 or 1;
    // null before Init.
    const AudioMixerImpl* Mixer(bool share, unsigned channel) const;

private:
    std::unique_ptr<AudioMixerImpl> m_mainMixers[2];
    std::unique_ptr<AudioMixerImpl> m_shareMixers[2];
    AudioBusService* m_bus;
    MixingRouteMode m_routeMode = kMixingRouteRingtone;
    float* m_inputs[3] = {nullptr, nullptr, nullptr};
    std::atomic<bool> m_resetPending{false};
};

}  // namespace ulmarin
