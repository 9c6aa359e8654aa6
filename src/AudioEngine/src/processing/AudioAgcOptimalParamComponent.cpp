/*
 * Keeps the digital gain, analog target and level learnt for each microphone as entries in one
 * text held in the share. A microphone change clears the averages and the published values and
 * derives a new key; the look-up then searches the text for that key and publishes the entry's
 * numbers. Learning goes on from there, comparing its averages with both the published and the
 * last saved values, and a long enough stable run triggers one rewrite of the entry. The steps are
 * tied together by the key, the stable counter and the use and save states in the share, so they
 * have to run in the order Process gives them.
 */
#include "processing/AudioAgcOptimalParamComponent.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/AeTrace.h"
#include "foundation/TavErrorCodes.h"
#include "processing/Sha1.h"

namespace ulmarin {
namespace {

using Self = AudioAgcOptimalParamComponent;

// The largest size_t, which cannot be mistaken for a position in a text of at most 1023
// characters.
constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

// Characters of the saved text in use: never past the stored length, the
// terminator or the 1023 characters of room.
std::size_t TextLength(const AudioAgcOptimaParamProperty& p) {
    std::size_t n = p.optimal_param_length;
    if (n > Self::kTextCapacity) n = Self::kTextCapacity;
    const void* nul = std::memchr(p.optimal_param_text, '\0', n);
    return nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - p.optimal_param_text) : n;
}

// First bytewise match at or after from. An empty pattern is refused, since it would otherwise
// match at once.
std::size_t Find(const char* text, std::size_t length, const char* what, std::size_t whatLength, std::size_t from) {
    if (whatLength == 0 || length < whatLength) return kNotFound;
    for (std::size_t i = from; i + whatLength <= length; ++i)
        if (std::memcmp(text + i, what, whatLength) == 0) return i;
    return kNotFound;
}

std::size_t FindChar(const char* text, std::size_t length, char c, std::size_t from) {
    // Without this check length - from would wrap round to a huge unsigned count and memchr would
    // read past the text.
    if (from >= length) return kNotFound;
    const void* hit = std::memchr(text + from, c, length - from);
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text) : kNotFound;
}

std::size_t CountEntries(const char* text, std::size_t length) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < length; ++i) n += text[i] == ';';
    return n;
}

// One "%f" number starting at text[at], read from a terminated copy so the
// parser never runs past the text. Only finite values count.
bool ParseNumber(const char* text, std::size_t length, std::size_t at, float& out) {
    if (at >= length) return false;
    char token[64];
    std::size_t n = length - at;
    // 63 characters are enough because strtof stops at the "," or ";" after the number; the rest
    // of the copy is ignored.
    if (n > sizeof token - 1) n = sizeof token - 1;
    std::memcpy(token, text + at, n);
    token[n] = '\0';
    char* end = nullptr;
    const float v = std::strtof(token, &end);
    // An overflowing number comes back from strtof as infinity, so it is refused together with
    // "inf" and "nan"; out is written only on success.
    if (end == token || !std::isfinite(v)) return false;
    out = v;
    return true;
}

// The position just after the "," that follows text[from], when it comes
// before the next ";".
bool NextField(const char* text, std::size_t length, std::size_t from, std::size_t& next) {
    const std::size_t comma = FindChar(text, length, ',', from);
    if (comma == kNotFound) return false;
    const std::size_t semi = FindChar(text, length, ';', from);
    if (semi != kNotFound && semi < comma) return false;
    // May equal length when the comma is the last character; ParseNumber then refuses the
    // position.
    next = comma + 1;
    return true;
}

// Removes text[from, to) and closes the gap.
void Cut(char* text, std::size_t& length, std::size_t from, std::size_t to) {
    // Needs from <= to <= length and room for a terminator at the new length. The ranges can
    // overlap, hence memmove.
    std::memmove(text + from, text + to, length - to);
    length -= to - from;
    text[length] = '\0';
}

}  // namespace

AudioAgcOptimalParamComponent::AudioAgcOptimalParamComponent() {
    // An empty key is not 36 characters long, so until a microphone is identified neither the
    // look-up nor a save can touch an entry.
    std::memset(m_key, 0, sizeof m_key);
    Reset();
}

uint32_t AudioAgcOptimalParamComponent::Reset() {
    m_fastDigital = m_slowDigital = 1.0f;
    // The averages start exactly 1.0 away from zeroed saved and published values. The novelty
    // tests ask for more than 1.0, so averages that have learnt nothing do not count as new.
    m_fastAnalog = m_slowAnalog = 1.0f;
    m_level = 1.0f;
    m_savedDigital = m_savedAnalog = m_savedLevel = 0.0f;
    m_stableFrames = 0;
    return 0;
}

float& AudioAgcOptimalParamComponent::DagcOptimalGain(AudioDataShare& share) {
    return share.agc_optimal_property.dagc_optimal_gain;
}

float& AudioAgcOptimalParamComponent::OptimalMinOutLevel(AudioDataShare& share) {
    return share.agc_optimal_property.optimal_min_out_level;
}

AudioAgcOptimalParamComponent::OptimalValues AudioAgcOptimalParamComponent::Published(
    const AudioDataShare& share) const {
    const AudioAgcOptimaParamProperty& p = share.agc_optimal_property;
    return OptimalValues{p.dagc_optimal_gain, p.optimal_analog_db, p.optimal_min_out_level};
}

uint32_t AudioAgcOptimalParamComponent::Process(AudioDataShare& share) {
    CheckMicDeviceStatus(share);
    // Runs after the microphone check, so a new key is looked up in the same frame, and before
    // learning, which compares its averages with the values published here. The result of the
    // microphone check is not passed on.
    const uint32_t result = GetAGCOptimalParamToUse(share);
    CalculateAGCOptimalParam(share);
    GetAGCOptimalParamToSave(share);
    return result;
}

void AudioAgcOptimalParamComponent::MakeKey(const char* text, std::size_t length, char out[kKeyLength + 1]) {
    const Sha1Digest d = Sha1::Of(text, length);
    // 128 of the digest's 160 bits are used. The last group joins the low half of h[2] (4 digits)
    // with h[3] (8 digits), giving 8+4+4+4+12 digits and 4 hyphens, 36 characters. Any change to
    // this format or to the bytes hashed stops saved entries from being found.
    std::snprintf(out, kKeyLength + 1, "%08X-%04X-%04X-%04X-%04X%08X", static_cast<unsigned>(d.h[0]),
                  static_cast<unsigned>(d.h[1] >> 16), static_cast<unsigned>(d.h[1] & 0xFFFFu),
                  static_cast<unsigned>(d.h[2] >> 16), static_cast<unsigned>(d.h[2] & 0xFFFFu),
                  static_cast<unsigned>(d.h[3]));
}

uint32_t AudioAgcOptimalParamComponent::ConvertStringToUUID(const char* text, std::size_t length) {
    if (text == nullptr) return TAV_E_OPERATION_FAILED;
    const std::size_t n = strnlen(text, length < kKeyHashedBytes ? length : kKeyHashedBytes);
    char key[kKeyLength + 1];
    MakeKey(text, n, key);
    if (std::strlen(key) != kKeyLength) return TAV_E_OPERATION_FAILED;
    std::memcpy(m_key, key, sizeof m_key);
    return 0;
}

uint32_t AudioAgcOptimalParamComponent::GetMicrophoneDeviceUUID(const char* id) {
    if (id == nullptr) return TAV_E_OPERATION_FAILED;
    const std::size_t length = strnlen(id, sizeof(AudioAgcOptimaParamProperty::mic_device_id));
    // The identifier itself never reaches a trace; its key is a digest.
    QIXAE_TRACE_THIS(2, "[AudioAgcOptimalParam component] GetMicrophoneDeviceID = <" << static_cast<unsigned>(length)
                                                                                       << " bytes>");
    // An empty identifier would still hash to a full key, so it is CheckMicDeviceStatus that turns
    // it away.
    const uint32_t r = ConvertStringToUUID(id, length);
    QIXAE_TRACE_THIS(2, "[AudioAgcOptimalParam component] GetMicrophoneDeviceUUID = " << m_key);
    if (r != 0) return r;
    return m_key[0] == '\0' ? TAV_E_OPERATION_FAILED : 0;
}

uint32_t AudioAgcOptimalParamComponent::CheckMicDeviceStatus(AudioDataShare& share) {
    AudioAgcOptimaParamProperty& p = share.agc_optimal_property;
    if (!p.mic_device_changed) return 0;
    if (p.mic_device_id[0] == '\0') {
        p.mic_device_changed = 0;
        return TAV_E_OPERATION_FAILED;
    }
    // The changed flag stays set while waiting, so the next frame comes back here. With
    // mic_wait_frames at 3 and no text, three frames wait and the fourth goes on; a text that
    // arrives earlier ends the wait at once.
    if (p.mic_wait_frames != 0 && p.optimal_param_length == 0) {
        --p.mic_wait_frames;
        return 0;
    }
    // Drops the previous microphone's averages before the key changes, so they cannot be saved
    // under the new key.
    Reset();
    const uint32_t r = GetMicrophoneDeviceUUID(p.mic_device_id);
    // The minimum length is 36 key characters, three times a comma and a number such as "0.0000"
    // (21), and the ";", 58 in all.
    if (r == 0) {
        // A text too short to hold an entry is not searched; the new
        // microphone must not inherit the previous one's "found".
        p.optimal_use_state = TextLength(p) >= kMinEntryLength ? kUsePending : kUseNotFound;
        p.optimal_save_state = kSaveLearning;
    }
    p.mic_device_changed = 0;
    p.mic_wait_frames = 0;
    DagcOptimalGain(share) = 0.0f;
    p.optimal_analog_db = 0.0f;
    OptimalMinOutLevel(share) = 0.0f;
    return r;
}

uint32_t AudioAgcOptimalParamComponent::GetAGCOptimalParamToUse(AudioDataShare& share) {
    AudioAgcOptimaParamProperty& p = share.agc_optimal_property;
    // Each outcome below leaves the pending state, so one microphone change causes one search.
    if (p.optimal_use_state != kUsePending) return 0;
    const char* text = p.optimal_param_text;
    const std::size_t length = TextLength(p);
    QIXAE_TRACE_THIS(2, "[AudioAgcOptimalParam component] GetAGCOptimalParamToUse: data = <"
                            << static_cast<unsigned>(CountEntries(text, length)) << " entries>"
                            << ", dataLen = " << static_cast<unsigned>(length));

    const std::size_t keyLength = strnlen(m_key, sizeof m_key);
    const std::size_t at = keyLength == kKeyLength ? Find(text, length, m_key, keyLength, 0) : kNotFound;
    if (at == kNotFound) {
        p.optimal_use_state = kUseNotFound;
        return TAV_E_OPERATION_FAILED;
    }
    // For an entry at position 0 reading KEY,6.0000,-3.0000,40.0000; the numbers are read at 37,
    // 44 and 52.
    std::size_t pos = at + keyLength;
    bool ok = pos < length && text[pos] == ',';
    pos += 1;
    float value = 0.0f;
    // Values are published as they parse. An entry that breaks at its second number has already
    // set the gain, so it is optimal_use_state that tells whether the whole entry was readable.
    if (ok && (ok = ParseNumber(text, length, pos, value))) DagcOptimalGain(share) = value;
    if (ok && (ok = NextField(text, length, pos, pos)) && (ok = ParseNumber(text, length, pos, value)))
        p.optimal_analog_db = value;
    if (ok && (ok = NextField(text, length, pos, pos)) && (ok = ParseNumber(text, length, pos, value)))
        OptimalMinOutLevel(share) = value;
    if (!ok) {
        p.optimal_use_state = kUseNotFound;
        return TAV_E_OPERATION_FAILED;
    }
    p.optimal_use_state = kUseFound;
    return 0;
}

void AudioAgcOptimalParamComponent::CalculateAGCOptimalParam(AudioDataShare& share) {
    if (share.agc_optimal_property.optimal_save_state != kSaveLearning) return;
    // The averages are held while this is on, but the stable run has to start again.
    if (share.dagc_property.bnr_agc_enable) {
        m_stableFrames = 0;
        return;
    }
    const AudioAAGCProperty& aagc = share.aagc_property;
    const float v = share.vad_result[0];
    if (v > 0.7f && share.aec_property.aec_state == 0 && share.dagc_v2_flag_2 == 0) {
        // The more the voice figure exceeds 0.7, the faster the averages follow. At 1.0 w is 0.3,
        // so f is 0.06 and s is 0.02; the fast average always has three times the slow one's
        // weight. In frames that miss the condition the averages hold, yet the stability test
        // below still runs and counts them.
        const float w = v - 0.7f;
        const float f = 0.2f * w;
        const float s = w / 15.0f;
        const float gain = share.dagc_property.applied_gain;
        m_fastDigital = (1.0f - f) * m_fastDigital + f * gain;
        m_slowDigital = (1.0f - s) * m_slowDigital + s * gain;
        m_fastAnalog = (1.0f - f) * m_fastAnalog + f * aagc.target_volume_db;
        m_slowAnalog = (1.0f - s) * m_slowAnalog + s * aagc.target_volume_db;
        m_level = (1.0f - s) * m_level + s * aagc.adaptive_level;
    }

    // Fast and slow averages lying close together mean that the gains have stopped drifting.
    const bool settled = std::fabs(m_slowDigital - m_fastDigital) < 0.5f &&
                         std::fabs(m_slowAnalog - m_fastAnalog) < 0.5f && share.dagc_adaption_flag != 0;
    // One value more than 1.0 away from what is already in use is enough; otherwise a rewrite
    // would store nearly the same entry.
    const bool newToUse = std::fabs(m_slowDigital - DagcOptimalGain(share)) > 1.0f ||
                          std::fabs(m_slowAnalog - share.agc_optimal_property.optimal_analog_db) > 1.0f ||
                          std::fabs(m_level - OptimalMinOutLevel(share)) > 1.0f;
    const bool newToSaved = std::fabs(m_slowDigital - m_savedDigital) > 1.0f ||
                            std::fabs(m_slowAnalog - m_savedAnalog) > 1.0f || std::fabs(m_level - m_savedLevel) > 1.0f;
    bool consistent = true;
    if (aagc.enable) {
        const float step = aagc.volume_step_db;
        // With the analog AGC on, a digital average above 12 counts only if the analog target has
        // reached its maximum within one step, and one below 0 only if it is at the adaptive level
        // within one step. With a maximum of 0 and a step of 2, a digital average of 14 with an
        // analog average of -5 is refused.
        const bool atTop = m_slowDigital > 12.0f && std::fabs(m_slowAnalog - aagc.max_volume_db) <= step;
        const bool atLevel = m_slowDigital < 0.0f && std::fabs(m_slowAnalog - aagc.adaptive_level) <= step;
        const bool between = m_slowDigital >= 0.0f && m_slowDigital <= 12.0f;
        consistent = atTop || atLevel || between;
    }
    if (settled && newToUse && newToSaved && consistent) {
        // Stops at the threshold; a single failing frame returns it to 0.
        if (m_stableFrames < kStableFrames) ++m_stableFrames;
    } else {
        m_stableFrames = 0;
    }
}

void AudioAgcOptimalParamComponent::GetAGCOptimalParamToSave(AudioDataShare& share) {
    if (m_stableFrames < kStableFrames) return;
    AudioAgcOptimaParamProperty& p = share.agc_optimal_property;
    // Taken before the text is edited, so after a save that fails below the values no longer count
    // as new until one moves by more than 1.0 or the microphone changes.
    m_savedDigital = m_slowDigital;
    m_savedAnalog = m_slowAnalog;
    m_savedLevel = m_level;

    const std::size_t keyLength = strnlen(m_key, sizeof m_key);
    if (keyLength != kKeyLength) {
        m_stableFrames = 0;
        return;
    }
    // Edited in a copy: a failed save leaves the saved text as it was.
    char text[kTextCapacity + 1];
    std::size_t length = TextLength(p);
    std::memcpy(text, p.optimal_param_text, length);
    text[length] = '\0';

    // The microphone's old entry is removed and the new one appended, which keeps the text ordered
    // by last save and one entry per key.
    const std::size_t at = Find(text, length, m_key, keyLength, 0);
    if (at != kNotFound) {
        const std::size_t semi = FindChar(text, length, ';', at + keyLength);
        Cut(text, length, at, semi == kNotFound ? length : semi + 1);
    }
    // A text of at most 958 characters leaves 65 for the new entry, and the example entry above
    // takes 60. One entry at most is dropped; if the new one still does not fit, the length check
    // below gives up the save.
    if (length >= kEvictLength) {
        const std::size_t semi = FindChar(text, length, ';', 0);
        Cut(text, length, 0, semi == kNotFound ? length : semi + 1);
    }
    char entry[128];
    const int n = std::snprintf(entry, sizeof entry, "%s,%.4f,%.4f,%.4f;", m_key, static_cast<double>(m_savedDigital),
                                static_cast<double>(m_savedAnalog), static_cast<double>(m_savedLevel));
    // snprintf returns the length it wanted to write, so a value of sizeof entry or more means a
    // truncated entry.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof entry || length + static_cast<std::size_t>(n) > kTextCapacity) {
        m_stableFrames = 0;
        return;
    }
    std::memcpy(text + length, entry, static_cast<std::size_t>(n));
    length += static_cast<std::size_t>(n);
    text[length] = '\0';

    std::memcpy(p.optimal_param_text, text, length + 1);
    p.optimal_param_length = static_cast<uint32_t>(length);
    // Ends learning, as CalculateAGCOptimalParam works only in the learning state. It would then
    // leave the counter at 1000, so the counter is cleared here to keep the next frame from saving
    // again.
    p.optimal_save_state = kSaveReady;
    m_stableFrames = 0;
    QIXAE_TRACE_THIS(2, "[AudioAgcOptimalParam component] GetAGCOptimalParamToSave data = <"
                            << static_cast<unsigned>(CountEntries(text, length)) << " entries, last " << m_key << ">"
                            << ", dataLen = " << static_cast<unsigned>(length));
}

}  // namespace ulmarin
