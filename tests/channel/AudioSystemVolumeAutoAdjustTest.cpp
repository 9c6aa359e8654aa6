/*
 * Tests the processor that moves the microphone volume towards the targets found in record
 * snapshots, using a fake microphone and a settings record that both outlive it. Snapshots go
 * through a ring buffer into OnCall, while volume notifications come in through OnVolumeChange.
 * With the new AGC off, steps work on integer volumes every tenth call; with it on, they work in
 * dB on a single call. The remaining cases cover state checks, start volumes, reset and shutdown
 * against a concurrent notifier.
 */
#include "channel/AudioSystemVolumeAutoAdjust.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include "channel/AudioBusService.h"
#include "channel/UnLockBigBuffer.h"
#include "foundation/QixAEdeviceID.h"
#include "foundation/TavErrorCodes.h"
#include "foundation/Varod.h"

using namespace ulmarin;

namespace {

// A microphone whose dB reading is volume / 1000.
class FakeMic : public IInfoCollector {
public:
    uint32_t AdjustMicVolume(unsigned v) override {
        ++adjusts;
        volume = v;
        return 0;
    }
    uint32_t GetMicVolume(unsigned& v) override {
        // Only the integer read can fail; the dB read and the range still answer, which the
        // unreadable-volume case relies on.
        if (failReads) return TAV_E_GET_MIC_VOLUME_FAILED;
        v = volume;
        return 0;
    }
    uint32_t AdjustMicVolumeInDB(float db, bool) override {
        ++dbAdjusts;
        lastDbAsked = db;
        // Adding 0.5 rounds to the nearest unit instead of truncating, so 25 dB is stored as 25000
        // and reads back as 25 dB.
        volume = static_cast<unsigned>(db * 1000.0f + 0.5f);
        return 0;
    }
    uint32_t GetMicVolumeInDB(float& db, bool) override {
        db = static_cast<float>(volume) / 1000.0f;
        return 0;
    }
    uint32_t GetMicVolumeRangeDB(float& mn, float& bm, float& mx, float& st, bool) override {
        mn = 0;
        bm = 60;
        mx = 65;
        st = 0.5f;
        return 0;
    }
    bool GetNewAgcEnable() override { return newAgc; }
    bool GetBoostEnable() override { return false; }
    bool GetAAGCEnable() override { return aagc; }
    void GetMicDeviceID(char* buffer, unsigned size) override {
        // The strict comparison leaves room for the terminator: five characters need a size of at
        // least six, and a smaller buffer is left untouched.
        if (std::strlen("mic-7") < size) std::strcpy(buffer, "mic-7");
    }
    unsigned volume = 30000;
    bool newAgc = false;
    bool aagc = true;
    bool failReads = false;
    int adjusts = 0, dbAdjusts = 0;
    float lastDbAsked = 0;
};

// Holds one reference to the processor, taken by LockSink and given back in the destructor. The
// destructor body runs before the members are destroyed, so the microphone, settings record and
// service still exist when the processor goes.
struct SysVolFixture {
    explicit SysVolFixture(bool newAgc) {
        mic.newAgc = newAgc;
        proc = new AudioSystemVolumeAutoAdjust();
        proc->LockSink();
        // SetInfoCollector is refused in the Created state, so the state has to be raised first.
        proc->SetState(kAudioModuleStateInited);
        EXPECT_EQ(proc->SetInfoCollector(&mic), 0u);
        EXPECT_EQ(ring.Initialize(sizeof(AudioDataShare)), 0u);
        ZeroShare(*share);
        share->aagc_property.enable = 1;
    }
    ~SysVolFixture() { proc->UnLockSink(); }

    // One bus call with a fresh record snapshot.
    uint32_t Call() {
        ring.Write(*share);
        AudioDataBlockAccessorArray a;
        a.record = ring.Snapshot();
        // The result is kept in a local so that the snapshot can be flushed before returning,
        // leaving the ring ready for the next call's write.
        uint32_t r = proc->OnCall(a);
        ring.Flush(a.record);
        return r;
    }
    FakeMic mic;
    Varod varod{1};
    AudioBusService service{nullptr, &varod};
    AudioSystemVolumeAutoAdjust* proc;
    UnLockBigBuffer ring{20};
    std::unique_ptr<AudioDataShare> share = std::make_unique<AudioDataShare>();
};

QixAEdeviceID Device(uint32_t flow) {
    QixAEdeviceID id{};
    id.flow = flow;
    return id;
}

}  // namespace

TEST(AudioSystemVolumeAutoAdjust, StateChecks) {
    auto* p = new AudioSystemVolumeAutoAdjust();
    p->LockSink();
    FakeMic mic;
    AudioBusService svc{nullptr, nullptr};
    EXPECT_EQ(p->SetInfoCollector(&mic), TAV_E_WRONG_STATE) << "Created";
    EXPECT_EQ(p->OnStart(&svc), TAV_E_AUDIO_FAIL);
    p->SetState(kAudioModuleStateInited);
    EXPECT_EQ(p->SetInfoCollector(nullptr), TAV_E_POINTER);
    EXPECT_EQ(p->OnStart(&svc), TAV_E_POINTER) << "no collector: initVolume refuses";
    EXPECT_EQ(p->OnCall(AudioDataBlockAccessorArray{}), TAV_E_POINTER);
    EXPECT_EQ(p->SetInfoCollector(&mic), 0u);
    EXPECT_EQ(p->OnCall(AudioDataBlockAccessorArray{}), TAV_E_POINTER) << "no record snapshot";
    // Shutdown works once; after it, a repeat and any OnCall give TAV_E_AUDIO_FAIL instead of the
    // pointer error seen while Inited.
    EXPECT_EQ(p->OnShutDown(), 0u);
    EXPECT_EQ(p->OnShutDown(), TAV_E_AUDIO_FAIL);
    EXPECT_EQ(p->OnCall(AudioDataBlockAccessorArray{}), TAV_E_AUDIO_FAIL);
    p->UnLockSink();  // the last reference deletes it
}

TEST(AudioSystemVolumeAutoAdjust, OldRegimeActsEveryTenthCallWithHoldOff) {
    SysVolFixture f(false);
    ASSERT_EQ(f.proc->OnStart(&f.service), 0u);
    EXPECT_EQ(static_cast<uint32_t>(f.varod.m_uMicVolume), 30000u);
    // 30000 >> 12 is 7, so each bucket spans 4096 volume units and OnStart has counted the start
    // volume once in bucket 7.
    EXPECT_EQ(static_cast<uint32_t>(f.varod.m_micLevelMetrics[30000 >> 12]), 1u);

    f.share->aagc_property.current_volume = 30000;
    f.share->aagc_property.target_volume = 40000;
    for (int i = 0; i < 9; ++i) EXPECT_EQ(f.Call(), 0u);
    EXPECT_EQ(f.mic.adjusts, 0) << "nine calls do nothing";
    EXPECT_EQ(f.Call(), 0u);
    EXPECT_EQ(f.mic.adjusts, 1);
    EXPECT_EQ(f.mic.volume, 40000u);
    EXPECT_EQ(static_cast<uint32_t>(f.varod.m_uMicVolume), 40000u);

    // The user moves the volume: the next step only notes it.
    f.proc->OnVolumeChange(Device(0), 20000, AudioSystemVolumeAutoAdjust::kVolumeControlTypeMic);
    // A notification does not touch the fake, so its volume is set by hand to agree with what was
    // reported.
    f.mic.volume = 20000;
    f.share->aagc_property.current_volume = 40000;  // made before the change
    f.share->aagc_property.target_volume = 45000;
    for (int i = 0; i < 10; ++i) f.Call();
    EXPECT_EQ(f.mic.adjusts, 1) << "a stale snapshot is not used, and the move holds the step off";
    // The snapshot now agrees with the microphone's 20000, so the next ten calls end in a real
    // step to 45000.
    f.share->aagc_property.current_volume = 20000;
    for (int i = 0; i < 10; ++i) f.Call();
    EXPECT_EQ(f.mic.adjusts, 2);
    EXPECT_EQ(f.mic.volume, 45000u);

    // Other control types and playback devices.
    f.proc->OnVolumeChange(Device(1), 777, AudioSystemVolumeAutoAdjust::kVolumeControlTypeMic);
    EXPECT_EQ(static_cast<uint32_t>(f.varod.m_uSpeakerVolume), 777u);
    f.proc->OnVolumeChange(Device(0), 5, 2);
    EXPECT_EQ(f.proc->CurrentVolume(), 45000u) << "type 2 is ignored";
}

TEST(AudioSystemVolumeAutoAdjust, NewRegimeLowStartVolumeAndUnreadableVolume) {
    // 13106 is raised to the floor of 13107, while 13107 itself stays. With the AAGC off, 5000 is
    // left alone, and a volume that can't be read is not changed.
    struct Case {
        unsigned start;
        bool aagc;
        bool failReads;
        unsigned after;
    } cases[] = {{13106, true, false, 13107}, {13107, true, false, 13107}, {5000, false, false, 5000},
                 {40000, true, true, 40000}};
    for (const Case& c : cases) {
        SysVolFixture f(true);
        // OnStart acts on the start volume, so the fake has to be set up before it is called.
        f.mic.volume = c.start;
        f.mic.aagc = c.aagc;
        f.mic.failReads = c.failReads;
        ASSERT_EQ(f.proc->OnStart(&f.service), 0u);
        EXPECT_EQ(f.mic.volume, c.after) << c.start << (c.failReads ? " unreadable" : "");
        EXPECT_FLOAT_EQ(static_cast<float>(f.varod.m_fMicVolumeRangeDB[2]), 65.0f);
    }
}

TEST(AudioSystemVolumeAutoAdjust, NewRegimeFollowsTargetAndOptimalOnce) {
    SysVolFixture f(true);
    f.mic.volume = 20000;  // 20 dB
    ASSERT_EQ(f.proc->OnStart(&f.service), 0u);
    f.Call();  // first call with the mic AGC on runs initVolume once more
    f.share->aagc_property.current_volume_db = 20.0f;
    f.share->aagc_property.target_volume_db = 25.0f;
    // One call is enough here, unlike the ten of the old regime; the snapshot's 20 dB matches the
    // fake's 20000.
    EXPECT_EQ(f.Call(), 0u);
    EXPECT_EQ(f.mic.dbAdjusts, 1);
    EXPECT_FLOAT_EQ(f.proc->CurrentDB(), 25.0f);
    EXPECT_FLOAT_EQ(static_cast<float>(f.varod.m_fMicVolumeDB), 25.0f);

    // A saved optimal value wins once per microphone.
    f.share->aagc_property.current_volume_db = 25.0f;
    f.share->agc_optimal_property.enable = 1;
    f.share->agc_optimal_property.optimal_use_state = 3;
    f.share->agc_optimal_property.optimal_analog_db = 31.0f;
    f.Call();
    EXPECT_FLOAT_EQ(f.mic.lastDbAsked, 31.0f);
    EXPECT_EQ(static_cast<uint32_t>(f.varod.m_nAgcOptimalState), 4u);
    // The optimal fields stay enabled at 31 dB, so asking for 28 dB shows they are not applied a
    // second time.
    f.share->aagc_property.current_volume_db = 31.0f;
    f.share->aagc_property.target_volume_db = 28.0f;
    f.Call();
    EXPECT_FLOAT_EQ(f.mic.lastDbAsked, 28.0f) << "the AGC target again once the optimal value was applied";

    // A bus reset re-reads the microphone and tells the record chain.
    EXPECT_EQ(f.proc->OnReset(), 0u);
    EXPECT_EQ(static_cast<uint8_t>(f.varod.m_bMicDeviceChanged), 1);
    EXPECT_STREQ(f.varod.m_szMicDeviceText.Load().text, "mic-7");
}

// Volume notifications keep coming on the volume control's thread while the
// bus shuts the processor down; once down they reach neither the settings
// record nor the microphone.
TEST(AudioSystemVolumeAutoAdjust, VolumeNotificationsDuringShutDown) {
    SysVolFixture f(true);
    ASSERT_EQ(f.proc->OnStart(&f.service), 0u);
    constexpr uint32_t kMic = AudioSystemVolumeAutoAdjust::kVolumeControlTypeMic;
    std::atomic<bool> stop{false};
    std::thread notifier([&f, &stop] {
        // The value wraps from 60000 to 1, so the notifier never sends the 61000 used after
        // shutdown.
        for (unsigned v = 1000; !stop.load(std::memory_order_relaxed); v = v % 60000 + 1) {
            f.proc->OnVolumeChange(Device(0), v, kMic);
        }
    });
    while (f.proc->CurrentVolume() == 30000u) std::this_thread::yield();
    // The wait above ends only once a notification has replaced the start volume of 30000, so
    // shutdown overlaps a notifier already at work.
    EXPECT_EQ(f.proc->OnShutDown(), 0u);
    stop.store(true, std::memory_order_relaxed);
    // The lambda holds the fixture by reference, so the thread must end before the fixture does;
    // joining here also means no late notification can alter the value read next.
    notifier.join();

    const uint32_t published = f.varod.m_uMicVolume;
    f.proc->OnVolumeChange(Device(0), 61000, kMic);
    // The processor still notes the volume for itself after shutdown, but the published value
    // stays as it was.
    EXPECT_EQ(f.proc->CurrentVolume(), 61000u);
    EXPECT_EQ(static_cast<uint32_t>(f.varod.m_uMicVolume), published);
}
