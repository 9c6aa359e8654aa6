#pragma once
// Every signal-processing step of the chains is a component: an object that
// works on one frame at a time through the chain's per-frame share.
//
// Rules:
//  1. Construction, Init and destruction run on the engine thread before or
//     after the chain runs; Process and Reset run on the chain's I/O thread
//     and allocate nothing.
//  2. Settings reach a component only through the share: enable and
//     configuration fields, a changed flag the component clears once it has
//     applied them, and a reset request that makes it call its own Reset
//     before the frame.
//  3. Components with a state word use the ModuleState numbers: Created (1)
//     after construction, Inited (2) after Init; Process works only in
//     Inited and otherwise returns -1 (the analog AGC: TAV_E_WRONG_STATE).
//  4. A component owns the algorithm instances it creates and frees them in
//     its destructor.
//
//   ulmarin::AudioSAComponent sa(48000, 480);
//   sa.Init();
//   sa.Process(share);       // once per 10 ms frame
#include <cstdint>

#include "channel/AudioDataShare.h"
#include "channel/AudioModuleStateBase.h"

namespace ulmarin {

class AudioComponentBase {
public:
    virtual ~AudioComponentBase() = default;
    // Result: 0 or the component's code (-1 wrong state, ...).
    virtual uint32_t Process(AudioDataShare& share) = 0;
    virtual uint32_t Reset() = 0;
    virtual uint32_t Init() { return 0; }
};

}  // namespace ulmarin
