// Volume and mute at four levels: device volume of the microphone (linear
// and dB) and of the speaker through their volume controls, digital volume
// inside the engine, the volume of one receive channel, and the engine-level
// digital mute; beside them a few small device-engine queries and switches.
#include <cmath>
#include <cstring>
#include <functional>

#include "channel/AudioStreamEncodeChannelImpl.h"
#include "channel/AudioRecordChannelImpl.h"
#include "codecchannel/QixAePlaybackChannel.h"
#include "codecchannel/QixAeRecordChannel.h"
#include "device/IQIXVolumeControl.h"
#include "diagnostics/metrics/AudioMetrics.h"
#include "engine/QixAudioEngineImpl.h"
#include "foundation/AeTrace.h"
#include "foundation/AudioDefaultSettings.h"
#include "foundation/TavErrorCodes.h"
#include "moru/MrEvent.h"

namespace {

// Held as int because the int-returning methods hand these codes back directly; _getSpeakerVolume
// returns uint32_t and uses TAV_E_POINTER as it is.
constexpr int kPointer = static_cast<int>(TAV_E_POINTER);
constexpr int kInvalidArg = static_cast<int>(TAV_E_INVALIDARG);
// Starting value for the decibel outputs of the range queries, so that an output a query does not
// write is still initialised when the arithmetic reads it.
constexpr float kNoDb = -127.0f;

// Wraps a lambda in a heap event for Invoke. The callers below capture references to their own
// parameters or locals and use the job's result, so they depend on the job having finished by the
// time Invoke returns; posting it without waiting would leave those references dangling.
ICmEvent* MakeJob(std::function<int()> body) { return new CMrInvokeEvent<>(std::move(body)); }

// The decibel and boost face of a volume control, through its interface; a
// missing control answers as one without those stages.
struct MicDbControl {
    // Borrowed and may be null; the struct is a temporary view that does not delete it.
    IQIXVolumeControl* control;
    // With no control the answer is false and min, max and increment keep whatever the caller put
    // in them.
    bool Range(float* min, float* max, float* increment) {
        return control != nullptr && control->GetDeviceVolumeRangeDB(min, max, increment);
    }
    // The 0.0 for a missing control looks the same as a real level of 0 dB, so a caller that must
    // tell them apart has to test the pointer first.
    float Level() { return control != nullptr ? control->GetVolumeInDB() : 0.0f; }
    int SetLevel(float db) { return control != nullptr ? control->SetVolumeInDB(db) : kPointer; }
    // The maximum comes before the minimum here, the reverse of Range(). All four arguments are
    // float pointers, so swapping them compiles silently.
    int BoostRange(float* maxBoost, float* minBoost, float* increment, float* current) {
        return control != nullptr ? control->GetBoostRangeDB(maxBoost, minBoost, increment, current) : -1;
    }
    // Takes a pointer but reads the value through it; a null pointer is answered with -1, the same
    // as a missing control.
    int SetBoost(float* db) { return control != nullptr && db != nullptr ? control->SetBoostInDB(*db) : -1; }
    int Boost(float* db) { return control != nullptr ? control->GetBoostInDB(db) : -1; }
};

MicDbControl DbFace(IQIXVolumeControl* control) { return MicDbControl{control}; }

}  // namespace

// ---- Microphone volume (IInfoCollector): jobs on "a-engine" ---------------

uint32_t CQixAudioEngineImpl::AdjustMicVolume(unsigned volume) {
    int slot = 0;
    int r = Invoke(MakeJob([this, volume, &slot] { return slot = static_cast<int>(_adjustMicVolume(volume)); }), false, -1);
    // The internal methods return uint32_t codes while jobs return int. The cast inside the lambda
    // and this one back keep the bit pattern, so a code with its top bit set reaches the caller
    // unchanged.
    return static_cast<uint32_t>(r);
}

// The reference is written by the job, not by this method, so after a failure the caller's
// variable may still hold its old value.
uint32_t CQixAudioEngineImpl::GetMicVolume(unsigned& volume) {
    return static_cast<uint32_t>(
        Invoke(MakeJob([this, &volume] { return static_cast<int>(_getMicVolume(volume)); }), false, -1));
}

// Both inputs are captured by value; there is no output beyond the code that comes back from the
// job.
uint32_t CQixAudioEngineImpl::AdjustMicVolumeInDB(float db, bool boost) {
    return static_cast<uint32_t>(
        Invoke(MakeJob([this, db, boost] { return static_cast<int>(_adjustMicVolumeInDB(db, boost)); }), false, -1));
}

uint32_t CQixAudioEngineImpl::GetMicVolumeInDB(float& db, bool boost) {
    return static_cast<uint32_t>(
        Invoke(MakeJob([this, &db, boost] { return static_cast<int>(_getMicVolumeInDB(db, boost)); }), false, -1));
}

// Captures all outputs by reference, so one job fills the four values together and no other job on
// "a-engine" can change the control between reading the base range and the boost range.
uint32_t CQixAudioEngineImpl::GetMicVolumeRangeDB(float& min, float& baseMax, float& max, float& step, bool boost) {
    return static_cast<uint32_t>(Invoke(MakeJob([&, this] {
                                            return static_cast<int>(_getMicVolumeRangeDB(min, baseMax, max, step, boost));
                                        }),
                                        false, -1));
}

uint32_t CQixAudioEngineImpl::_adjustMicVolume(unsigned volume) {
    // A missing control counts as success: nothing is set and 0 is returned, so callers cannot
    // conclude from 0 that a device took the volume.
    if (m_pMicVolumeCtrl == nullptr) return 0;
    return static_cast<uint32_t>(m_pMicVolumeCtrl->SetVolume(volume, kQixAEVolumeCtrlType1));
}

// Shared read for both directions; the caller supplies the log text and failure code of its own
// side. A negative reading means failure and leaves volume untouched, so the cast to unsigned is
// reached with 0 or more.
uint32_t CQixAudioEngineImpl::ReadDeviceVolume(IQIXVolumeControl& control, unsigned& volume, const char* failText,
                                               uint32_t failCode) {
    const int v = control.GetVolume(kQixAEVolumeCtrlType1);
    if (v < 0) {
        QIXAE_TRACE_CID(1, m_uCallID, failText);
        return failCode;
    }
    volume = static_cast<unsigned>(v);
    return 0;
}

// Without a control the microphone reads nothing and succeeds; the speaker fails.
uint32_t CQixAudioEngineImpl::_getMicVolume(unsigned& volume) {
    if (m_pMicVolumeCtrl == nullptr) return 0;
    return ReadDeviceVolume(*m_pMicVolumeCtrl, volume, "CQixAudioEngineImpl::_getMicVolume() Fail!",
                            TAV_E_GET_MIC_VOLUME_FAILED);
}

// Same read as for the microphone, but a missing control is an error here.
uint32_t CQixAudioEngineImpl::_getSpeakerVolume(unsigned& volume) {
    if (m_pSpeakerVolumeCtrl == nullptr) return TAV_E_POINTER;
    return ReadDeviceVolume(*m_pSpeakerVolumeCtrl, volume, "CQixAudioEngineImpl::_getSpeakerVolume() Fail!",
                            TAV_E_GET_SPEAKER_VOLUME_FAILED);
}

// With boost the result is the sum of both stages: a level of -10 dB and a boost of 20 dB give 10
// dB. Without boost the boost stage is not queried at all.
uint32_t CQixAudioEngineImpl::_getMicVolumeInDB(float& db, bool boost) {
    if (m_pMicVolumeCtrl == nullptr) return 0;
    MicDbControl c = DbFace(m_pMicVolumeCtrl);
    const float level = c.Level();
    if (!boost) {
        db = level;
        return 0;
    }
    // Starts at 0, so if the boost query fails without writing it, db is still the plain level
    // while the failure code is returned.
    float b = 0.0f;
    const int r = c.Boost(&b);
    db = level + b;
    return static_cast<uint32_t>(r);
}

// Reports the reach of the level control, widened by the boost stage when asked for. A level range
// of -34 to 12 with a boost of 0 to 30 gives min -34, baseMax 12 and max 42.
uint32_t CQixAudioEngineImpl::_getMicVolumeRangeDB(float& min, float& baseMax, float& max, float& step, bool boost) {
    if (m_pMicVolumeCtrl == nullptr) return 0;
    MicDbControl c = DbFace(m_pMicVolumeCtrl);
    uint32_t r = c.Range(&min, &max, &step) ? 0u : TAV_E_AUDIO_FAIL;
    // Has to be copied before the boost is added to max; it tells the caller where the level
    // control alone ends.
    baseMax = max;
    if (boost) {
        float maxBoost = kNoDb, minBoost = kNoDb, boostStep = kNoDb, current = kNoDb;
        const int b = c.BoostRange(&maxBoost, &minBoost, &boostStep, &current);
        min += minBoost;
        max += maxBoost;
        r = static_cast<uint32_t>(b);
    }
    return r;
}

// Turns a wanted level into one the control can take: clamp to the range, round up to a multiple
// of increment, clamp again. Multiples count from 0 dB, not from min. With increment 1.5, a target
// of -10 is -6.67 steps and becomes -9, while 4 is 2.67 steps and becomes 4.5. A NaN target ends
// at min, because fmax returns its other argument.
float CQixAudioEngineImpl::MicLevelForTarget(float target, float min, float max, float increment) {
    float v = std::fmin(std::fmax(target, min), max);
    // A zero increment would divide by zero and an infinite or NaN one would spoil the result, so
    // in those cases the clamped value is kept unrounded.
    if (increment != 0.0f && std::isfinite(increment)) {
        const float steps = v / increment;
        const float whole = std::trunc(steps);
        // Up to the next step: toward zero at or below 0, one more step above.
        if (steps != whole) v = (v > 0.0f ? whole + 1.0f : whole) * increment;
    }
    // Rounding up can pass the top of the range: with max 11 and increment 1.5, a target of 10.9
    // becomes 12 and is brought back to 11.
    return std::fmin(std::fmax(v, min), max);
}

// Splits a total target between the boost stage and the level control: first a boost is chosen
// that leaves a remainder within the level range, then the level takes the remainder. Without
// boost, the whole target goes to the level and the boost stage is left as it is.
uint32_t CQixAudioEngineImpl::_adjustMicVolumeInDB(float target, bool boost) {
    if (m_pMicVolumeCtrl == nullptr) return 0;
    MicDbControl c = DbFace(m_pMicVolumeCtrl);
    float min = kNoDb, max = kNoDb, increment = kNoDb;
    c.Range(&min, &max, &increment);
    // MicLevelForTarget rounds upward on the assumption of a positive increment, so the sign is
    // dropped first.
    increment = std::fabs(increment);
    if (boost) {
        float maxBoost = kNoDb, minBoost = kNoDb, boostStep = kNoDb, current = kNoDb;
        c.BoostRange(&maxBoost, &minBoost, &boostStep, &current);
        boostStep = std::fabs(boostStep);
        // A step of 0 offers no positions to choose from and would divide by zero below; the level
        // then carries the whole target.
        if (boostStep > 0.0f) {
            // The search starts from the boost in force, so a boost that already suits the target
            // is kept. Index, hi and lo count whole boost steps.
            int index = static_cast<int>(std::trunc(current / boostStep));
            const int hi = static_cast<int>(std::trunc(maxBoost / boostStep));
            const int lo = static_cast<int>(std::trunc(minBoost / boostStep));
            // Moves one step per round, for at most hi - lo + 1 rounds. With level range -34 to
            // 12, boost 0 to 30 in steps of 10, current boost 0 and target 25, the remainders are
            // 25, 15 and 5; 5 fits, so index stops at 2.
            for (int n = 0; hi >= lo && n <= hi - lo; ++n) {
                const float rest = target - static_cast<float>(index) * boostStep;
                // Both comparisons are strict, so a remainder exactly on min or max moves the
                // boost one more step.
                if (min < rest && rest < max) break;
                if (index < lo || index > hi) break;
                // A remainder above min that did not fit is too high and needs more boost; one at
                // or below min needs less.
                index += rest > min ? 1 : -1;
            }
            // The last move can leave index one past the end. A target of 60 in the same example
            // runs to index 4, or 40 dB, which is cut to 30 here.
            float b = std::fmax(std::fmin(maxBoost, static_cast<float>(index) * boostStep), minBoost);
            c.SetBoost(&b);
            // The boost is read back after being set, so if the device settled on a different
            // value the level makes up the difference from the real one.
            c.Boost(&b);
            target -= b;
        }
    }
    // In the example the remainder of 5 with a level increment of 1.5 is set as 6. The returned
    // code is that of the level; the boost calls do not affect it.
    return static_cast<uint32_t>(c.SetLevel(MicLevelForTarget(target, min, max, increment)));
}

// A negative scale turns into a very large unsigned value, so -1 fails the upper limit of 300 and
// is refused.
int CQixAudioEngineImpl::AdjustDSpeakerVolume(int scale) { return SetSpeakerDVolumeScale(static_cast<unsigned>(scale)); }

bool CQixAudioEngineImpl::GetNewAgcEnable() { return m_bNewAgcEnable; }

bool CQixAudioEngineImpl::GetBoostEnable() { return false; }

// Without a record channel there are no switches to read, and the answer is false.
bool CQixAudioEngineImpl::GetAAGCEnable() {
    return m_pRecordChannel != nullptr && m_pRecordChannel->Switches().aagc_enable != 0;
}

// Copies the id whole or not at all: when it does not fit with its terminator, the buffer is left
// untouched. An id of 8 characters needs a size of at least 9.
void CQixAudioEngineImpl::GetMicDeviceID(char* buffer, unsigned size) {
    if (buffer == nullptr || size == 0) return;
    // The engine thread rewrites the selected device under this lock.
    CMrGuardRecursive g(m_deviceIdMutex);
    // The length is bounded by the field, which need not be terminated. The subtraction below
    // cannot wrap, since a size of 0 has already returned.
    const size_t len = strnlen(m_CaptureDeviceID.sCoreID, sizeof m_CaptureDeviceID.sCoreID);
    if (len > size - 1) return;
    std::memcpy(buffer, m_CaptureDeviceID.sCoreID, len);
    buffer[len] = '\0';
}

int CQixAudioEngineImpl::SetSpeakerDVolumeScale(unsigned int scale) {
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::SetSpeakerVolumeScale,volume = " << scale);
    // The limit is inclusive: 300 passes, 301 is reported through SetErrorMessage and returned as
    // kInvalidArg.
    if (scale <= 300) return 0;
    SetErrorMessage(kInvalidArg, "", -1, nullptr, -1, 0);
    return kInvalidArg;
}

int CQixAudioEngineImpl::GetSpeakerDVolumeScale(unsigned int& scale) {
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::GetSpeakerDVolumeScale, volumeScale=" << scale);
    return 0;
}

// ---- Engine-level mute ------------------------------------------------------

int CQixAudioEngineImpl::SetCaptureEngineMuteStatus(bool muted) {
    // Recorded before the channel is looked at, so the getter reports the requested state even
    // when no codec record channel exists.
    m_bCaptureEngineMute = muted;
    if (m_pCodecRecordChannel != nullptr) m_pCodecRecordChannel->SetDataMutingInDigtial(muted);
    // This copy does not belong to one engine object: with several engines in the process it holds
    // the last value any of them set.
    ulmarin::Varod::m_bCaptureEngineMute = static_cast<uint8_t>(muted ? 1 : 0);
    QIXAE_TRACE_CID(2, m_uCallID, "[CheckPoint]" << "[Capture]" << "Set Digital Mute," << ", bMuted = " << (muted ? 1 : 0)
                                                 << ", result = 0");
    return 0;
}

int CQixAudioEngineImpl::GetCaptureEngineMuteStatus(bool& muted) {
    muted = m_bCaptureEngineMute;
    return 0;
}

int CQixAudioEngineImpl::SetPlaybackEngineMuteStatus(bool muted) {
    m_bPlaybackEngineMute = muted;
    // Held while the table is walked, so that channels cannot be swapped or removed between the
    // null test and the call by code that takes the same lock.
    CMrGuardT<CMrMutexThreadRecursive> table(m_PlaybackTableLock);
    for (int i = 0; i < kPlaybackChannelCount; ++i)
        if (m_pPlaybackChannels[i] != nullptr) m_pPlaybackChannels[i]->SetDataMutingInDigtial(muted);
    ulmarin::Varod::m_bPlaybackEngineMute = static_cast<uint8_t>(muted ? 1 : 0);
    QIXAE_TRACE_CID(2, m_uCallID, "[CheckPoint]" << "[Playback]" << "Set Digital Mute," << ", bMuted = "
                                                 << (muted ? 1 : 0) << ", result = 0");
    return 0;
}

int CQixAudioEngineImpl::GetPlaybackEngineMuteStatus(bool& muted) {
    muted = m_bPlaybackEngineMute;
    return 0;
}

// ---- Digital volume: 0..65535, a linear gain of volume / 65535 --------------

int CQixAudioEngineImpl::SetDigitalVolume(unsigned int volume, QixAEDeviceType type) {
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::SetDigitalVolume() Volume = " << volume << " ,Type = "
                                                                                      << static_cast<int>(type));
    // Switches on the number, not the enumerator: 0 is the codec record channel, 1 the playback
    // device, 2 the sharing device or devices, 4 the stream encode channel. Other values end in
    // the default case.
    switch (static_cast<int>(type)) {
        case 0: {
            if (m_pCodecRecordChannel == nullptr) return kPointer;
            // 65535 gives 1.0 and 0 gives silence. Nothing here caps the volume, so 131070 would
            // ask for a gain of 2.0.
            const float gain = static_cast<float>(volume / 65535.0);
            m_pCodecRecordChannel->SetLinearGain(gain);
            return 0;
        }
        case 1:
            return setDigitalVolume(&m_PlaybackDeviceID, volume);
        case 2: {
            QixAEdeviceID sharing;
            // The null test must come first, as the lookup goes through the same pointer; the
            // process-based lookup further down relies on it too.
            if (m_pDeviceEnum == nullptr || m_pDeviceEnum->GetSharingDevice(sharing, m_bSharingStarted) != 0)
                return kInvalidArg;
            int r = setDigitalVolume(&sharing, volume);
            if (m_bProcessSharing != 0) {
                QixAEdeviceID second;
                // By now the first sharing device already has the new volume; a failed lookup
                // returns without undoing that.
                if (m_pDeviceEnum->GetProcessBasedSharingDevice(second, m_bSharingStarted) != 0) return kInvalidArg;
                r = setDigitalVolume(&second, volume);
            }
            return r;
        }
        case 4:
            if (m_pStreamEncodeChannel == nullptr) return kPointer;
            return static_cast<int>(m_pStreamEncodeChannel->SetVolume(volume));
        default:
            QIXAE_TRACE_CID(1, m_uCallID, "CQixAudioEngineImpl::SetDigitalVolume(). Unknown type");
            return kInvalidArg;
    }
}

// Mirrors the setter except for type 2: a sharing volume can be set but not read here, and asking
// for it returns kInvalidArg.
int CQixAudioEngineImpl::GetDigitalVolume(unsigned int& volume, QixAEDeviceType type) {
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::GetDigitalVolume() Type = " << static_cast<int>(type));
    switch (static_cast<int>(type)) {
        case 4:
            if (m_pStreamEncodeChannel == nullptr) return kPointer;
            return static_cast<int>(m_pStreamEncodeChannel->GetVolume(volume));
        case 1:
            return getDigitalVolume(&m_PlaybackDeviceID, volume);
        case 0:
            if (m_pCodecRecordChannel == nullptr) return kPointer;
            // Truncation can lose one unit. The float nearest to 32768 / 65535 lies slightly below
            // it, so reading that gain back gives 32767.99999 and thus 32767.
            volume = static_cast<unsigned>(std::trunc(static_cast<double>(m_pCodecRecordChannel->GetLinearGain()) * 65535.0));
            return 0;
        default:
            QIXAE_TRACE_CID(1, m_uCallID, "CQixAudioEngineImpl::GetDigitalVolume(). Unknown type");
            return kInvalidArg;
    }
}

// ---- Receive-channel volume -------------------------------------------------

int CQixAudioEngineImpl::CheckPlaybackChannelTraced(int channelId, CQixAePlaybackChannel*& channel, const char* where) {
    // Logs a failed lookup under the name of the calling method. The callers below take
    // m_PlaybackTableLock first and keep it for as long as they use the channel pointer.
    const int code = CheckPlaybackChannel(channelId, channel);
    if (code != 0) PrintPlaybackChannelError(channelId, code, where);
    return code;
}

int CQixAudioEngineImpl::SetChannelVolume(unsigned int volume, QixAEDeviceType type, int channelId) {
    CMrGuardT<CMrMutexThreadRecursive> table(m_PlaybackTableLock);
    CQixAePlaybackChannel* channel = nullptr;
    const int code = CheckPlaybackChannelTraced(channelId, channel, "CQixAudioEngineImpl::SetChannelVolume()");
    if (code != 0) return code;
    // Tested after the channel, so a bad channel id combined with a wrong type returns the
    // channel's error code.
    if (type != kQixAEDeviceTypePlayback) return kInvalidArg;
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::SetChannelVolume().Channel = " << channelId << ", Volume = "
                                                                                       << volume);
    const float gain = static_cast<float>(volume) / 65535.0f;
    // The gain is kept here as well as passed on, because GetChannelVolume reads this array. The
    // index relies on the channel check above having succeeded.
    m_fReceiveChannelVolume[channelId] = gain;
    channel->SetChannelVolume(gain);
    return 0;
}

int CQixAudioEngineImpl::GetChannelVolume(unsigned int& volume, QixAEDeviceType type, int channelId) {
    CMrGuardT<CMrMutexThreadRecursive> table(m_PlaybackTableLock);
    CQixAePlaybackChannel* channel = nullptr;
    const int code = CheckPlaybackChannelTraced(channelId, channel, "CQixAudioEngineImpl::GetChannelVolume()");
    if (code != 0) return code;
    if (type != kQixAEDeviceTypePlayback) return kInvalidArg;
    // Answers from the gain that SetChannelVolume stored, without asking the channel, and cuts off
    // the fraction.
    volume = static_cast<unsigned>(std::trunc(m_fReceiveChannelVolume[channelId] * 65535.0f));
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::GetChannelVolume().Channel = " << channelId << ", Volume = "
                                                                                       << volume);
    return 0;
}

// ---- Small device-engine operations -----------------------------------------

int CQixAudioEngineImpl::EnableDropSeconds(int channelId, int ms, bool enable) {
    CQixAeRecordChannel* channel = SendChannelById(channelId);
    // As an int this value is -1, the answer for an id with no send channel.
    if (channel == nullptr) return static_cast<int>(0xFFFFFFFFu);
    return channel->EnableDropSeconds(ms, enable);
}

int CQixAudioEngineImpl::GetDropSeconds(int channelId, int& ms, bool& enabled) {
    // Cleared before the lookup, so an unknown channel reads as disabled; ms is not written in
    // that case.
    enabled = false;
    CQixAeRecordChannel* channel = SendChannelById(channelId);
    if (channel == nullptr) return static_cast<int>(0xFFFFFFFFu);
    return channel->GetDropSeconds(ms, enabled);
}

int CQixAudioEngineImpl::GetPlayBackEngineDelay() {
    int delay = 0;
    // A failed query is reported as 0, so callers cannot tell it from a real delay of 0.
    return getPlaybackDelay(&m_PlaybackDeviceID, delay) == 0 ? delay : 0;
}

int CQixAudioEngineImpl::GetCaptureEngineDelay() {
    int delay = 0;
    return getCaptureDelay(&m_CaptureDeviceID, delay) == 0 ? delay : 0;
}

int CQixAudioEngineImpl::SetIOSVPIOEnable(bool) {
    // The argument has no name and no effect: the state is set to false for either value.
    CAudioDefaultSettings::getInstance(m_uCallID)->SetVPIOState(false);
    return 0;
}

int CQixAudioEngineImpl::SetSeperateSessionCtrlEnable(bool) {
    // Does nothing but log; success is returned so that callers shared between platforms can go
    // on.
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::SetSeperateSessionCtrlEnable, no implement on other OS!");
    return 0;
}

bool CQixAudioEngineImpl::GetSeperateSessionCtrlEnable() {
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::GetSeperateSessionCtrlEnable, no implement on other OS!");
    return false;
}

int CQixAudioEngineImpl::SetEncoderBufferStatus(unsigned int packets) {
    // Without a metrics object the count is dropped and the call still succeeds.
    if (m_pAudioMetrics != nullptr) m_pAudioMetrics->SetAudioTXEncoderBufferPacketMetrics(packets);
    return 0;
}

int CQixAudioEngineImpl::EnableAcousticProcessingForExternalCapture(bool enable) {
    // Logged before the assignment, because the line shows the old value next to the new one.
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::EnableAcousticProcessingForExternalInput(), set enable = "
                                      << (enable ? 1 : 0) << ", old:" << (m_bAcousticProcessingForExternalCapture ? 1 : 0));
    m_bAcousticProcessingForExternalCapture = enable;
    return 0;
}

int CQixAudioEngineImpl::IsEnabledAcousticProcessingForExternalCapture(bool& enabled) {
    enabled = m_bAcousticProcessingForExternalCapture;
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::IsEnabledAcousticProcessingForExternalInput(), enable = "
                                      << (enabled ? 1 : 0));
    return 0;
}

int CQixAudioEngineImpl::SetCommunicationDeviceAsDefault(bool enable) {
    m_bCommunicationDeviceAsDefault = enable;
    return 0;
}

int CQixAudioEngineImpl::IsCommunicationDeviceAsDefault(bool& enabled) {
    enabled = m_bCommunicationDeviceAsDefault;
    return 0;
}

// ---- QoE report lines ---------------------------------------------------------

void CQixAudioEngineImpl::PrintQoEReport(const QoEM::QoEM_RptParams* params) {
    // The overall entry is printed first, then one line per speaker. The signed count is tested
    // together with the pointer, so a null list or a count of 0 or less prints just the overall
    // entry.
    if (params == nullptr) return;
    PrintReport(&params->overall);
    if (params->speakers != nullptr && params->speakerCount >= 1)
        for (int32_t i = 0; i < params->speakerCount; ++i) PrintReport(&params->speakers[i]);
}

void CQixAudioEngineImpl::PrintReport(const QoEM::QoEM_RptParams::SpkParams* e) {
    // An entry with -1 in either field is skipped without a line; valid equal to 0 still prints,
    // marked as silent.
    if (e == nullptr || e->valid == -1 || e->channel == -1) return;
    QIXAE_TRACE(2, "QoEM:" << "[R" << e->channel2 << "-" << e->ssrc2 << "]" << (e->valid == 0 ? "[SILENT]" : "")
                           << " R_net:" << e->rNet << ",MOS_net:" << e->netMos << ",R:" << e->r << ",MOS:" << e->mos
                           << ",bitrate:" << e->kbps << "kbps" << ",pktRate:" << e->pps << ",jitter:" << e->jitter
                           << "ms" << ",delay:" << e->delay << "ms" << ",pktDrop:" << e->dropRate << "%"
                           << ",plcPktRate:" << e->concealedRate << "%" << ",silentRate:" << e->silentRate << "%"
                           << ", ssrc:" << e->ssrc2 << ", chanelID:" << e->channel2);
}
