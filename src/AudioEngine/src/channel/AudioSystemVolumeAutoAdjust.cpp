/*
 * Steers the microphone's system volume toward the targets in the record channel's newest snapshot
 * and copies volumes into the Varod settings. OnStart picks the regime and InitVolume seeds the
 * state; OnCall then works in dB when m_newAgc is set and in 0..65535 steps otherwise.
 * OnVolumeChange stores changes reported to it, and OnCall notices them by comparing with the
 * value it recorded last pass, then holds back its own adjustment. Seeding needs a collector, so
 * SetInfoCollector belongs before OnStart; after OnShutDown the object refuses further work.
 */
#include "channel/AudioSystemVolumeAutoAdjust.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "channel/AudioBusService.h"
#include "channel/VarodAccess.h"
#include "foundation/AeTrace.h"
#include "foundation/QixAEdeviceID.h"
#include "foundation/TavErrorCodes.h"

namespace ulmarin {

namespace {
// Neighbouring floats of magnitude 1 or more are at least this far apart, so for such dB values a
// difference below it means they are equal.
constexpr float kEpsilon = std::numeric_limits<float>::epsilon();  // 1.1920929e-7
constexpr uint32_t kFlowCapture = 0;
constexpr uint32_t kFlowRender = 1;
constexpr uint32_t kLowVolume = 13106;  // below 20 % of the scale
// 20 % of 65535 is 13107, so the raise lands one step above kLowVolume and the raised volume no
// longer counts as low.
constexpr uint32_t kLowVolumeRaise = 13107;
constexpr uint32_t kOptimalApplied = 4;
constexpr uint32_t kOptimalUseReady = 3;
}  // namespace

AudioSystemVolumeAutoAdjust::AudioSystemVolumeAutoAdjust() {
    QIXAE_TRACE(3, "AudioSystemVolumeAutoAdjust::AudioSystemVolumeAutoAdjust().");
}

// Null before OnStart and after OnShutDown, so callers check the result before using it. The
// acquire load pairs with the release stores made there.
Varod* AudioSystemVolumeAutoAdjust::Settings() const {
    AudioBusService* service = m_service.load(std::memory_order_acquire);
    return service != nullptr ? service->varod : nullptr;
}

uint32_t AudioSystemVolumeAutoAdjust::SetInfoCollector(IInfoCollector* collector) {
    if (m_state != kAudioModuleStateInited) return TAV_E_WRONG_STATE;
    if (collector == nullptr) {
        QIXAE_TRACE(0, "AudioSystemVolumeAutoAdjust::SetInfoCollector(), collector == null.");
        return TAV_E_POINTER;
    }
    m_collector.store(collector, std::memory_order_release);
    return 0;
}

uint32_t AudioSystemVolumeAutoAdjust::OnStart(AudioBusService* service) {
    if (m_state != kAudioModuleStateInited) return TAV_E_AUDIO_FAIL;
    // Stored before InitVolume runs, because the seeded volume is published through this service.
    m_service.store(service, std::memory_order_release);
    if (IInfoCollector* collector = Collector()) {
        m_newAgc.store(collector->GetNewAgcEnable(), std::memory_order_relaxed);
    }
    return InitVolume();
}

uint32_t AudioSystemVolumeAutoAdjust::OnShutDown() {
    if (m_state == kAudioModuleStateDead) return TAV_E_AUDIO_FAIL;
    m_collector.store(nullptr, std::memory_order_release);
    m_service.store(nullptr, std::memory_order_release);
    m_state = kAudioModuleStateDead;
    QIXAE_TRACE(3, "AudioSystemVolumeAutoAdjust::OnShutDown() success.");
    return 0;
}

uint32_t AudioSystemVolumeAutoAdjust::OnReset() {
    IInfoCollector* const collector = Collector();
    if (collector != nullptr) {
        m_newAgc = collector->GetNewAgcEnable();
        collector->GetMicDeviceID(m_micId, sizeof m_micId);
        // Keeps the id terminated even if the collector filled the whole buffer.
        m_micId[sizeof m_micId - 1] = '\0';
    }
    InitVolume();
    if (m_newAgc) {
        if (Varod* v = Settings()) VarodSetMicDeviceReset(*v, m_micId);
    }
    return 0;
}

void AudioSystemVolumeAutoAdjust::CountVolume(uint32_t volume) {
    // Each bin spans 4096 steps: 13107 falls in bin 3 and 65535 in bin 15, while 65536 would give
    // 16 and is clamped.
    uint32_t bin = volume >> 12;
    if (bin > 15) bin = 15;  // volumes above 65535 from a faulty reading
    ++m_histogram[bin];
}

void AudioSystemVolumeAutoAdjust::PublishVolume(uint32_t volume, bool withDB) {
    Varod* v = Settings();
    if (v == nullptr) return;
    if (withDB) VarodSetMicVolumeDB(*v, CurrentDB());
    VarodSetMicVolume(*v, volume);
    VarodSetMicVolumeHistogram(*v, m_histogram);
}

// Makes the present device level the current, last and target value alike, so the next pass does
// not mistake it for an outside change. 65535 stands in for a volume that cannot be read.
uint32_t AudioSystemVolumeAutoAdjust::InitVolume() {
    IInfoCollector* const collector = Collector();
    if (collector == nullptr) return TAV_E_POINTER;
    unsigned volume = 65535;
    if (collector->GetMicVolume(volume) != 0) volume = 65535;
    if (!m_newAgc) {
        m_callCounter = 0;
        m_lastVolume = m_targetVolume = volume;
        m_currentVolume.store(volume, std::memory_order_relaxed);
        CountVolume(volume);
        PublishVolume(volume, false);
        QIXAE_TRACE(3, "AudioSystemVolumeAutoAdjust::OnStart() success.");
        return 0;
    }
    m_boost = collector->GetBoostEnable();
    float db = 0.0f;
    if (collector->GetMicVolumeInDB(db, m_boost) == 0) m_currentDB.store(db, std::memory_order_relaxed);
    float range[4] = {0, 0, 0, 0};
    if (collector->GetMicVolumeRangeDB(range[0], range[1], range[2], range[3], m_boost) != 0) {
        range[0] = range[1] = range[2] = range[3] = 0.0f;
    }
    // A low start volume is raised so the AGC has room; a volume that could
    // not be read is left alone rather than taken for silence.
    unsigned now = 0;
    if (collector->GetMicVolume(now) == 0 && now <= kLowVolume && collector->GetAAGCEnable()) {
        collector->AdjustMicVolume(kLowVolumeRaise);
        // Read back because the device may settle on another level than the one asked for, and the
        // values seeded below must match what it reports.
        if (collector->GetMicVolumeInDB(db, m_boost) == 0) m_currentDB.store(db, std::memory_order_relaxed);
    }
    m_targetDB = m_lastDB = CurrentDB();
    volume = 65535;
    if (collector->GetMicVolume(volume) != 0) volume = 65535;
    m_currentVolume.store(volume, std::memory_order_relaxed);
    CountVolume(volume);
    if (Varod* v = Settings()) VarodSetMicVolumeRangeDB(*v, range);
    PublishVolume(volume, true);
    QIXAE_TRACE(3, "AudioSystemVolumeAutoAdjust::OnStart() success.");
    return 0;
}

uint32_t AudioSystemVolumeAutoAdjust::OnCall(AudioDataBlockAccessorArray blocks) {
    if (m_state != kAudioModuleStateInited) return TAV_E_AUDIO_FAIL;
    IInfoCollector* const collector = Collector();
    if (collector == nullptr) {
        QIXAE_TRACE_HOT(m_noCollectorTrace, 0, "[N]" << "AudioSystemVolumeAutoAdjust::OnCall(), collector_ == null");
        return TAV_E_POINTER;
    }
    struct Snapshot {
        bool aagc;
        uint32_t currentVolume, targetVolume;
        float currentDB, targetDB;
        bool optimal;
        uint32_t optimalUse;
        float optimalDB;
    } s{};
    // Copies the fields out in the callback, so the rest of the pass works on one set of values
    // even if the record channel publishes a newer one.
    bool found = blocks.record.ReadNewest([&](const AudioDataShare& d) {
        s.aagc = d.aagc_property.enable != 0;
        s.currentVolume = d.aagc_property.current_volume;
        s.targetVolume = d.aagc_property.target_volume;
        s.currentDB = d.aagc_property.current_volume_db;
        s.targetDB = d.aagc_property.target_volume_db;
        s.optimal = d.agc_optimal_property.enable != 0;
        s.optimalUse = d.agc_optimal_property.optimal_use_state;
        s.optimalDB = d.agc_optimal_property.optimal_analog_db;
    });
    if (!found) {
        QIXAE_TRACE_HOT(m_noSnapshotTrace, 2,
                        "[N]" << "AudioSystemVolumeAutoAdjust::OnCall(), can not find last AudioDataShare in record "
                                 "channel");
        return TAV_E_POINTER;
    }
    bool newAgc = collector->GetNewAgcEnable();
    if (newAgc != m_newAgc) {
        m_newAgc = newAgc;
        InitVolume();
        QIXAE_TRACE(2, "AudioSystemVolumeAutoAdjust::OnCall, agc mode changed, reset!");
    }
    if (collector->GetAAGCEnable() && !m_started) {
        InitVolume();
        m_started = true;
        QIXAE_TRACE(2, "AudioSystemVolumeAutoAdjust::OnCall, initVolume once at start meeting!");
    }

    if (m_newAgc) {
        float current = CurrentDB();
        // A level that moved since last pass was changed from outside, and one adjustment is
        // skipped for it. Say m_lastDB is -10, the user sets -6 and the target is -12: this pass
        // just counts m_holdOff from 1 to 0 and records -6. A later pass may adjust once a
        // snapshot reports -6.
        if (m_lastDB != current) m_holdOff = 1;
        // A snapshot taken at any other level carries a target that does not fit the recorded one,
        // so it is ignored.
        if (s.aagc && std::fabs(s.currentDB - m_lastDB) < kEpsilon) {
            m_targetDB = s.targetDB;
            Varod* v = Settings();
            // The optimal level replaces the ordinary target once: writing kOptimalApplied makes
            // the state check fail on later passes until the state is 0 again.
            if (s.optimal && v != nullptr && VarodAgcOptimalState(*v) == 0 && s.optimalUse == kOptimalUseReady) {
                m_targetDB = s.optimalDB;
                VarodSetAgcOptimalState(*v, kOptimalApplied);
            }
            if (std::fabs(m_targetDB - current) >= kEpsilon) {
                if (m_holdOff-- == 0) {
                    if (collector->AdjustMicVolumeInDB(m_targetDB, m_boost) == 0) {
                        float db = current;
                        if (collector->GetMicVolumeInDB(db, m_boost) == 0) m_currentDB.store(db);
                    }
                    m_holdOff = 0;
                }
            }
        }
        // Records the level after any adjustment made above, so the next pass does not take this
        // object's own change for an outside one.
        m_lastDB = CurrentDB();
        unsigned volume = 65535;
        if (collector->GetMicVolume(volume) != 0) volume = 65535;
        m_currentVolume.store(volume, std::memory_order_relaxed);
        CountVolume(volume);
        PublishVolume(volume, true);
        return 0;
    }

    // The step regime acts on every kOldRegimePeriod-th call; the collector, snapshot and regime
    // checks above still run on each one.
    if (++m_callCounter < kOldRegimePeriod) return 0;
    m_callCounter = 0;
    uint32_t current = CurrentVolume();
    if (m_lastVolume != current) m_holdOff = 1;
    if (s.aagc && s.currentVolume == m_lastVolume) {
        m_targetVolume = s.targetVolume;
        if (m_targetVolume != current) {
            if (m_holdOff-- == 0) {
                unsigned volume = current;
                if (collector->AdjustMicVolume(m_targetVolume) != 0 || collector->GetMicVolume(volume) != 0) {
                    volume = 65535;
                }
                m_currentVolume.store(volume, std::memory_order_relaxed);
                current = volume;
            }
            m_holdOff = 0;
        }
    }
    m_lastVolume = current;
    CountVolume(current);
    PublishVolume(current, false);
    return 0;
}

void AudioSystemVolumeAutoAdjust::OnVolumeChange(const QixAEdeviceID& device, unsigned volume, uint32_t type) {
    if (type != kVolumeControlTypeMic) return;
    Varod* v = Settings();
    if (device.flow == kFlowRender) {
        if (v != nullptr) VarodSetSpeakerVolume(*v, volume);
    } else if (device.flow == kFlowCapture) {
        // OnCall compares this value, or m_currentDB in the dB regime, with its last record, which
        // is how a change reported here leads to the hold-off.
        m_currentVolume.store(volume, std::memory_order_relaxed);
        IInfoCollector* const collector = Collector();
        if (NewAgc() && collector != nullptr) {
            float db = 0.0f;
            if (collector->GetMicVolumeInDB(db, m_boost.load(std::memory_order_relaxed)) == 0) {
                m_currentDB.store(db, std::memory_order_relaxed);
            }
        }
        if (v != nullptr) VarodSetMicVolume(*v, volume);
    }
}

void AudioSystemVolumeAutoAdjust::LockSink() {
    uint32_t n = m_refCount.fetch_add(1, std::memory_order_acq_rel) + 1;
    QIXAE_TRACE(2, "AudioSystemVolumeAutoAdjust::LockSink, m_nRefCount:" << n);
}

void AudioSystemVolumeAutoAdjust::UnLockSink() {
    // The count is kept in a local because another thread may delete the object right after the
    // decrement. Whoever reaches 0 deletes it, so the object must come from new, and a caller must
    // not touch it after giving up its reference.
    uint32_t n = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (n == 0) {
        QIXAE_TRACE(2, "AudioSystemVolumeAutoAdjust::UnLockSink, m_nRefCount:0, deleting");
        delete this;
        return;
    }
    QIXAE_TRACE(2, "AudioSystemVolumeAutoAdjust::UnLockSink, m_nRefCount:" << n);
}

}  // namespace ulmarin
