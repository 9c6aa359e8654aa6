#pragma once
// Bit-mask test of the jitter buffer's module feature toggles. A pure
// function: any thread.
//
//   if (IsFeatureToggleEnable(mask, feature)) ...
namespace audio_jitter_buffer {

enum ModuleFeatureToggle : int {};

inline bool IsFeatureToggleEnable(int mask, ModuleFeatureToggle feature) {
    return (static_cast<int>(feature) & mask) != 0;
}

}  // namespace audio_jitter_buffer
