#pragma once
// Remembers, per microphone, the gains at which the analog and digital AGCs
// settled, so that the next call with the same microphone starts there. The
// memory is one saved text of at most 1023 characters that the application
// keeps between calls; it arrives in the share (agc_optimal_property) and an
// updated text goes back out through the record channel's event once the
// learnt values have been stable for 1000 frames (10 s).
//
// Saved text: entries one after the other, oldest first, each
//   KEY ",%.4f,%.4f,%.4f;"   (digital gain, analog target dB, AGC level)
// where KEY is 36 characters, upper-case hexadecimal in groups 8-4-4-4-12,
// derived from SHA-1 of the first 55 bytes of the microphone identifier.
// The shortest entry is 58 characters. The text is outside input: it is read
// only within its stored length and its terminator, and an entry that does not
// parse as three finite numbers is unreadable.
//
// Per frame (Process): notice a microphone change and derive its key; look the
// key up and publish the three saved values; learn from the running AGCs;
// rewrite the microphone's entry after 1000 stable frames.
//
// Threads:
//  1. Construction and destruction: the engine thread.
//  2. Process, Reset and the step operations: the record chain's I/O thread
//     only, one frame at a time; no allocation, no lock. Trace lines (on a
//     microphone change, a look-up and a save) never carry the identifier or
//     the saved text in the clear: the identifier appears as its length, the
//     text as its length and entry count, the key (a digest) as it is.
//
// Share fields: agc_optimal_property (mic_device_id, mic_device_changed,
// mic_wait_frames, optimal_param_text / optimal_param_length,
// optimal_use_state: 2 look-up pending, 3 found, 5 not found or unreadable;
// optimal_save_state: 6 learning, 7 text ready; optimal_analog_db,
// dagc_optimal_gain, optimal_min_out_level), vad_result[0],
// aec_property.aec_state, dagc_v2_flag_2, dagc_adaption_flag,
// dagc_property.applied_gain and bnr_agc_enable, aagc_property (enable,
// target_volume_db, adaptive_level, max_volume_db, volume_step_db).
//
// Ownership: the component keeps only the current key and its averages.
//
//   ulmarin::AudioAgcOptimalParamComponent opt;
//   if (share.agc_optimal_property.enable) opt.Process(share);   // per frame
#include <cstddef>
#include <cstdint>

#include "processing/AudioComponentBase.h"

namespace ulmarin {

class AudioAgcOptimalParamComponent : public AudioComponentBase {
public:
    static constexpr std::size_t kKeyLength = 36;
    static constexpr std::size_t kKeyHashedBytes = 55;   // identifier bytes hashed
    static constexpr std::size_t kTextCapacity = 1023;   // characters of the saved text
    static constexpr std::size_t kMinEntryLength = 58;
    static constexpr std::size_t kEvictLength = 959;     // text length that drops the oldest entry
    static constexpr int kStableFrames = 1000;

    enum UseState : uint32_t { kUsePending = 2, kUseFound = 3, kUseApplied = 4, kUseNotFound = 5 };
    enum SaveState : uint32_t { kSaveLearning = 6, kSaveReady = 7, kSaveHandedOver = 8 };

    // The three values of a microphone's entry.
    struct OptimalValues {
        float dagc_gain;        // digital gain in use
        float analog_db;        // analog target, dB
        float min_out_level;    // analog AGC level
    };

    // Zeroes the key, then Reset.
    AudioAgcOptimalParamComponent();
    ~AudioAgcOptimalParamComponent() override = default;

    // CheckMicDeviceStatus, GetAGCOptimalParamToUse (its result is the
    // result), CalculateAGCOptimalParam, GetAGCOptimalParamToSave.
    uint32_t Process(AudioDataShare& share) override;
    // Averages to 1.0, last saved values and the stable counter to 0; the key
    // is kept. Returns 0.
    uint32_t Reset() override;

    // The steps of Process. Results: 0 or TAV_E_OPERATION_FAILED.
    // Only while mic_device_changed is set: waits up to mic_wait_frames frames
    // for a saved text, then Reset, derives the key, requests the look-up
    // (text of 58 or more characters) and learning.
    uint32_t CheckMicDeviceStatus(AudioDataShare& share);
    // Only in use state 2: finds the key and reads its three values.
    uint32_t GetAGCOptimalParamToUse(AudioDataShare& share);
    // Only in save state 6: updates the averages and the stable counter.
    void CalculateAGCOptimalParam(AudioDataShare& share);
    // Only once the counter reached 1000: rewrites the microphone's entry.
    void GetAGCOptimalParamToSave(AudioDataShare& share);
    // The key of the identifier (text up to its terminator or the field's
    // 1024 bytes); TAV_E_OPERATION_FAILED for a null text or an empty key.
    uint32_t GetMicrophoneDeviceUUID(const char* id);
    // The key of the first min(length, 55) bytes of text (fewer when a
    // terminator comes first) into the key member.
    uint32_t ConvertStringToUUID(const char* text, std::size_t length);

    // The values published by the last look-up (the share's fields).
    OptimalValues Published(const AudioDataShare& share) const;
    // Current key: 36 characters and a terminator, empty before the first.
    const char* Key() const { return m_key; }
    int StableFrames() const { return m_stableFrames; }
    float SlowDigital() const { return m_slowDigital; }
    float FastDigital() const { return m_fastDigital; }
    float SlowAnalog() const { return m_slowAnalog; }
    float FastAnalog() const { return m_fastAnalog; }
    float Level() const { return m_level; }

    // Key of an identifier without touching a component (for tools and
    // tests); out gets 36 characters and a terminator.
    static void MakeKey(const char* text, std::size_t length, char out[kKeyLength + 1]);

private:
    float& DagcOptimalGain(AudioDataShare& share);
    float& OptimalMinOutLevel(AudioDataShare& share);

    char m_key[kKeyLength + 1];
    float m_fastDigital = 1.0f;
    float m_slowDigital = 1.0f;
    float m_fastAnalog = 1.0f;
    float m_slowAnalog = 1.0f;
    float m_level = 1.0f;
    float m_savedDigital = 0.0f;
    float m_savedAnalog = 0.0f;
    float m_savedLevel = 0.0f;
    int m_stableFrames = 0;
};

}  // namespace ulmarin
