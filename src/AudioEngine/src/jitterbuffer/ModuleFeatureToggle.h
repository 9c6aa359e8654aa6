#pragma once
// Bit-mask test of the buffer's module feature toggles.
namespace audio_jitter_buffer {

enum ModuleFeatureToggle : int {};

inline bool IsFeatureToggleEnable(int mask, ModuleFeatureToggle feature) {
    return (static_cast<int>(feature) & mask) != 0;
}

}  // namespace audio_jitter_buffer
