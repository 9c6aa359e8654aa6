// Device volume and mute through the simulated HAL's scalar, dB and mute
// properties; the volume-control registry; change notifications to sinks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "EnumTestSupport.h"
#include "coreaudio/SimHal.h"
#include "device/mac/QIXDeviceEnumeratorMac.h"
#include "device/mac/QIXVolumeControlMac.h"
#include "moru/MrTrace.h"

using devenum_test::SteppedDispatch;

namespace {

// Each test gets a control from the enumerator by record, drives it or the simulated HAL, and
// compares the two sides. HAL changes come back as jobs on the stepped dispatcher, so Drain has to
// run before the log is compared. The sink turns each change callback into one line of a log that
// several sinks can share, which makes the order between them visible. It also counts its lock
// calls, which shows whether a control has given back the references it took. Sinks live on the
// test's stack and must be unregistered, or their control erased, before the test ends.
class VolSink : public IQIXVolumeControlSink {
public:
    // The log is borrowed and must outlive the sink; the tests pass the fixture's.
    explicit VolSink(std::string name, std::vector<std::string>* log) : m_name(std::move(name)), m_log(log) {}
    // Nothing is freed through this count. A value of 0 means that the references taken and
    // returned balance.
    void LockSink() override { ++locks; }
    void UnLockSink() override { --locks; }
    // A typical line is "A:vol:32767:0:flow1:SpkUID": sink, volume, control type, flow and UID.
    void OnVolumeChange(const QixAEdeviceID& id, unsigned volume, QixAEVolumeCtrlType type) override {
        m_log->push_back(m_name + ":vol:" + std::to_string(volume) + ":" + std::to_string(type) + ":flow" +
                         std::to_string(id.flow) + ":" + id.sCoreID);
    }
    void OnMuteChange(const QixAEdeviceID& id, bool mute, QixAEVolumeCtrlType type) override {
        m_log->push_back(m_name + ":mute:" + std::to_string(mute) + ":" + std::to_string(type) + ":flow" +
                         std::to_string(id.flow));
    }
    // The lock count is part of the line, so the log proves whether the control still held its
    // reference when it made this call.
    void OnControlDestroyed(const QixAEdeviceID& id, int reserved) override {
        m_log->push_back(m_name + ":destroyed:" + std::to_string(reserved) + ":" + id.sCoreID + ":locks" +
                         std::to_string(locks));
    }
    int locks = 0;

private:
    std::string m_name;
    std::vector<std::string>* m_log;
};

// Builds a lookup record by hand, with lengths that match the text: "SpkUID" gives 6. The wave ID
// may stay 0 because the control finds its HAL device by UID.
QixAEdeviceID Record(const char* uid, uint32_t flow, uint32_t wave = 0, const char* name = "") {
    QixAEdeviceID r;
    std::snprintf(r.sCoreID, sizeof r.sCoreID, "%s", uid);
    r.nCoreIDLen = static_cast<uint32_t>(std::strlen(uid));
    std::snprintf(r.sFriendlyName, sizeof r.sFriendlyName, "%s", name);
    r.nFriendlyNameLen = static_cast<uint32_t>(std::strlen(name));
    r.flow = flow;
    r.dwWaveID = wave;
    return r;
}

// The range of -64 to 0 dB puts scalar 0.5 at -32 dB, which the dB test relies on.
qixsim::ControlConfig MainControls() {
    qixsim::ControlConfig c;
    c.mainVolume = true;
    c.mainMute = true;
    c.minDb = -64.0f;
    c.maxDb = 0.0f;
    return c;
}

// The speaker has its controls on the main element, the microphone on its channels, so both paths
// are covered. No test here calls Init: getting a control needs a dispatcher but no device list.
struct VolumeTest : ::testing::Test {
    void SetUp() override {
        qixsim::Reset();
        qixsim::DeviceConfig out = qixsim::OutputDeviceConfig("Speakers", 2, 48000);
        out.uid = "SpkUID";
        out.outputControls = MainControls();
        spk = qixsim::AddDevice(out);
        qixsim::DeviceConfig in = qixsim::InputDeviceConfig("Mic", 2, 48000);
        in.uid = "MicUID";
        in.inputControls.channelVolume = true;  // volume per channel only
        in.inputControls.channelMute = true;
        mic = qixsim::AddDevice(in);
        e = new QIXDeviceEnumeratorMac(nullptr);
        e->AddRef();
        e->AddDispatcher(&d);
    }
    void TearDown() override {
        e->PrepareForShutdown();
        e->Release();
        qixsim::Reset();
    }
    // The enumerator's registry keeps the control, so tests do not release the pointer and must
    // not use it after erasing it. EXPECT is used because ASSERT cannot stand in a function that
    // returns a value; callers check for null where it matters.
    QIXVolumeControlMac* Control(const QixAEdeviceID& r) {
        IQIXVolumeControl* c = nullptr;
        EXPECT_EQ(e->GetVolumeControl(r, c, true), 0);
        return static_cast<QIXVolumeControlMac*>(c);
    }
    // Delivers the HAL's news and runs every job it leads to, until both
    // are quiet (a job may cause further news).
    void Drain() {
        // The flush comes first in each round because it creates the jobs. The loop ends after a
        // round in which no job ran.
        do {
            qixsim::FlushNotifications();
        } while (d.RunPending() > 0);
    }
    AudioDeviceID spk = 0, mic = 0;
    QIXDeviceEnumeratorMac* e = nullptr;
    SteppedDispatch d;
    std::vector<std::string> log;
};

}  // namespace

TEST(VolumeConversion, ScalarAndVolume) {
    EXPECT_EQ(QIXVolumeControlMac::VolumeToScalar(65535), 1.0f);
    // The division is done in double and narrowed to float afterwards; the expected value is
    // formed the same way, so exact equality holds.
    EXPECT_EQ(QIXVolumeControlMac::VolumeToScalar(32768), static_cast<float>(32768 / 65535.0));
    EXPECT_NEAR(QIXVolumeControlMac::VolumeToScalar(32768), 0.50000763f, 1e-8f);
    // 0.5 x 65535 is 32767.5, and the fraction is cut off, not rounded up.
    EXPECT_EQ(QIXVolumeControlMac::ScalarToVolume(0.5f), 32767u);
    EXPECT_EQ(QIXVolumeControlMac::ScalarToVolume(1.0f), 65535u);
    EXPECT_GT(QIXVolumeControlMac::VolumeToScalar(70000), 1.0f);  // not clamped
    // Because fractions are cut off, a scalar that float rounding left slightly low could read
    // back as v - 1. Every value is tried for that reason.
    for (unsigned v = 0; v <= 65535; ++v) {
        if (QIXVolumeControlMac::ScalarToVolume(QIXVolumeControlMac::VolumeToScalar(v)) != v) {
            ADD_FAILURE() << "volume " << v << " does not read back";
            // One failure is enough; a systematic error would otherwise print thousands of lines.
            break;
        }
    }
}

TEST_F(VolumeTest, MainElementRoundTripsThroughHal) {
    QIXVolumeControlMac* c = Control(Record("SpkUID", 1));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->SetVolume(32768, kQixAEVolumeCtrlType1), 0);
    EXPECT_EQ(qixsim::GetVolumeScalar(spk, false, 0), static_cast<float>(32768 / 65535.0));
    EXPECT_EQ(c->GetVolume(kQixAEVolumeCtrlType1), 32768);
    // The value is changed behind the control's back, so the reads that follow must ask the HAL
    // and not return the 32768 set earlier.
    qixsim::SetVolumeScalar(spk, false, {0}, 0.5f);
    EXPECT_EQ(c->GetVolume(kQixAEVolumeCtrlType1), 32767);
    EXPECT_EQ(c->GetSpeakerVolume(kQixAEVolumeCtrlType1), 32767);
    EXPECT_EQ(c->SetSpeakerVolume(65535, kQixAEVolumeCtrlType1), 0);
    EXPECT_EQ(qixsim::GetVolumeScalar(spk, false, 0), 1.0f);

    // The starting values differ from all expected results, so the 0 dB maximum must really have
    // been written.
    float lo = 1, hi = 1, step = 1;
    ASSERT_TRUE(c->GetDeviceVolumeRangeDB(&lo, &hi, &step));
    EXPECT_EQ(lo, -64.0f);
    EXPECT_EQ(hi, 0.0f);
    EXPECT_EQ(step, 0.5f);
    // On the device's linear map this is (-32 + 64) / 64 = 0.5, checked on the HAL side below.
    EXPECT_EQ(c->SetVolumeInDB(-32.0f), 0);
    EXPECT_NEAR(c->GetVolumeInDB(), -32.0f, 1e-3f);
    EXPECT_NEAR(qixsim::GetVolumeScalar(spk, false, 0), 0.5f, 1e-5f);  // linear dB map of the device

    EXPECT_EQ(c->Mute(kQixAEVolumeCtrlType1), 0);
    EXPECT_TRUE(qixsim::GetMute(spk, false, 0));
    EXPECT_TRUE(c->IsMute(kQixAEVolumeCtrlType1));
    EXPECT_EQ(c->UnMute(kQixAEVolumeCtrlType1), 0);
    EXPECT_FALSE(qixsim::GetMute(spk, false, 0));
    EXPECT_FALSE(c->IsMute(kQixAEVolumeCtrlType1));
    EXPECT_TRUE(c->IsVolSettable(kQixAEVolumeCtrlType1));
    // Wrong direction for the microphone twins.
    EXPECT_EQ(c->GetMicVolume(kQixAEVolumeCtrlType1), QIXVolumeControlMac::kVolumeFail);
    // The microphone setter on an output control reports success but writes nothing, as the
    // unchanged 0.5 shows. The getter, in contrast, answers kVolumeFail.
    EXPECT_EQ(c->SetMicVolume(0, kQixAEVolumeCtrlType1), 0);
    EXPECT_EQ(qixsim::GetVolumeScalar(spk, false, 0), 0.5f);
}

TEST_F(VolumeTest, ChannelOnlyDeviceUsesChannels) {
    QIXVolumeControlMac* c = Control(Record("MicUID", 0));
    ASSERT_NE(c, nullptr);
    // With no main volume the setter falls back to the channels, writes both, and returns 0.
    EXPECT_EQ(c->SetVolume(65535, kQixAEVolumeCtrlType1), 0);
    EXPECT_EQ(qixsim::GetVolumeScalar(mic, true, 1), 1.0f);
    EXPECT_EQ(qixsim::GetVolumeScalar(mic, true, 2), 1.0f);
    // Channel 2 stays at 1.0, so 32767 can only come from channel 1, not from channel 2 or an
    // average.
    qixsim::SetVolumeScalar(mic, true, {1}, 0.5f);
    EXPECT_EQ(c->GetVolume(kQixAEVolumeCtrlType1), 32767);  // channel 1 answers
    // The result is the main element's: it has no volume.
    EXPECT_EQ(c->SetMicVolume(0, kQixAEVolumeCtrlType1), static_cast<int>(kAudioHardwareUnknownPropertyError));
    EXPECT_EQ(qixsim::GetVolumeScalar(mic, true, 1), 0.0f);
    EXPECT_EQ(qixsim::GetVolumeScalar(mic, true, 2), 1.0f);  // the microphone setter stops at channel 1
    EXPECT_TRUE(c->IsVolSettable(kQixAEVolumeCtrlType1));
    // Unlike the microphone volume setter, muting covers both channels.
    c->Mute(kQixAEVolumeCtrlType1);
    EXPECT_TRUE(qixsim::GetMute(mic, true, 1));
    EXPECT_TRUE(qixsim::GetMute(mic, true, 2));
    EXPECT_TRUE(c->IsMute(kQixAEVolumeCtrlType1));
    // The speaker getter answers 0 on an input control, which a caller cannot tell from a real
    // volume of 0.
    EXPECT_EQ(c->GetSpeakerVolume(kQixAEVolumeCtrlType1), 0);  // wrong direction
}

TEST_F(VolumeTest, NoDeviceAndInjectedFailures) {
    // A record whose UID matches no device still gets a control. Its setters then report success
    // without a device, while the getters answer with a failure value or a neutral one.
    QIXVolumeControlMac* none = Control(Record("NoSuchUID", 1));
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->SetVolume(100, kQixAEVolumeCtrlType1), 0);
    EXPECT_EQ(none->GetVolume(kQixAEVolumeCtrlType1), QIXVolumeControlMac::kVolumeFail);
    EXPECT_EQ(none->GetSpeakerVolume(kQixAEVolumeCtrlType1), 0);
    EXPECT_EQ(none->GetVolumeInDB(), 0.0f);
    EXPECT_FALSE(none->IsMute(kQixAEVolumeCtrlType1));
    EXPECT_TRUE(none->IsVolSettable(kQixAEVolumeCtrlType0));
    EXPECT_FALSE(none->IsVolSettable(kQixAEVolumeCtrlType1));
    EXPECT_FALSE(none->GetDeviceVolumeRangeDB(nullptr, nullptr, nullptr));
    EXPECT_EQ(none->Mute(kQixAEVolumeCtrlType1), 0);

    QIXVolumeControlMac* c = Control(Record("SpkUID", 1));
    qixsim::PropertyFault f;
    f.object = spk;
    f.selector = kAudioDevicePropertyVolumeScalar;
    // Only writes fail here, so the setter's error cannot come from a read.
    f.ops = qixsim::kFaultWrite;
    f.status = kAudioHardwareIllegalOperationError;
    int id = qixsim::InjectPropertyFault(f);
    EXPECT_EQ(c->SetVolume(1000, kQixAEVolumeCtrlType1), static_cast<int>(kAudioHardwareIllegalOperationError));
    qixsim::ClearFault(id);
    // The record is reused for reads of the same property; the write fault has already been
    // cleared.
    f.ops = qixsim::kFaultRead;
    id = qixsim::InjectPropertyFault(f);
    EXPECT_EQ(c->GetVolume(kQixAEVolumeCtrlType1), QIXVolumeControlMac::kVolumeFail);
    // A failed read gives -2 here, while GetVolume gives kVolumeFail; a missing device gave 0
    // above.
    EXPECT_EQ(c->GetSpeakerVolume(kQixAEVolumeCtrlType1), -2);
    qixsim::ClearFault(id);
    f.selector = kAudioDevicePropertyVolumeRangeDecibels;
    id = qixsim::InjectPropertyFault(f);
    // The 7 must survive the failed query: the output is written on success only. Null outputs are
    // accepted for values the caller does not want.
    float lo = 7;
    EXPECT_FALSE(c->GetDeviceVolumeRangeDB(&lo, nullptr, nullptr));
    EXPECT_EQ(lo, 7.0f);
    qixsim::ClearFault(id);
    EXPECT_TRUE(c->GetDeviceVolumeRangeDB(&lo, nullptr, nullptr));  // asked again after the failure
}

TEST_F(VolumeTest, RegistryKeepsOneControlPerKey) {
    // a0 and a1 differ only in flow, a1 and b1 only in friendly name, so each comparison below
    // tests one part of the key.
    QixAEdeviceID a0 = Record("SpkUID", 0, 4, "A"), a1 = Record("SpkUID", 1, 4, "A"), b1 = Record("SpkUID", 1, 4, "B");
    QIXVolumeControlMac* c0 = Control(a0);
    QIXVolumeControlMac* c1 = Control(a1);
    EXPECT_NE(c0, c1);             // flow is part of the key
    EXPECT_EQ(Control(b1), c1);    // the friendly name is not
    EXPECT_EQ(Control(a1), c1);
    EXPECT_EQ(e->VolumeControlCount(), 2u);
    EXPECT_EQ(e->EraseVolumeControl(a1), 0);
    EXPECT_EQ(e->VolumeControlCount(), 1u);
    EXPECT_EQ(e->EraseVolumeControl(a1), 0);  // none left for it: nothing changes
    // After an erase the same record can be looked up again, and the registry makes a new entry
    // for it.
    Control(a1);
    EXPECT_EQ(e->VolumeControlCount(), 2u);
    e->ClearVolumeControl();
    EXPECT_EQ(e->VolumeControlCount(), 0u);
    // Clearing an empty registry is allowed.
    e->ClearVolumeControl();

    // Key order: a proper prefix first; equal texts by wave id x 10 + flow.
    using K = ulmarin::DeviceEnumeratorBase;
    // The text decides first: "Spk" sorts before "SpkUID" although its flow is the higher one.
    EXPECT_LT(K::MakeVolumeControlKey(Record("Spk", 1)), K::MakeVolumeControlKey(Record("SpkUID", 0)));
    // The texts are equal, so 2 x 10 + 5 = 25 is compared with 3 x 10 + 0 = 30.
    EXPECT_LT(K::MakeVolumeControlKey(Record("X", 5, 2)), K::MakeVolumeControlKey(Record("X", 0, 3)));

    // Without a dispatcher: no lookup, but erase and clear still work.
    Control(a0);
    e->RemoveDispatcher(&d);
    // A non-null start value, so the null expected further down must have been written by a
    // lookup.
    IQIXVolumeControl* out = reinterpret_cast<IQIXVolumeControl*>(0x1);
    EXPECT_EQ(e->GetVolumeControl(a1, out, true), static_cast<int>(TAV_E_FAIL));
    EXPECT_EQ(e->EraseVolumeControl(a0), 0);
    EXPECT_EQ(e->VolumeControlCount(), 0u);
    // A refused lookup gives a null control.
    e->AddDispatcher(&d);
    // The dispatcher now destroys each job unrun and returns TAV_E_FAIL, so the lookup body never
    // executes.
    d.refuse = true;
    EXPECT_EQ(e->GetVolumeControl(a1, out, true), static_cast<int>(TAV_E_FAIL));
    EXPECT_EQ(out, nullptr);
    // Teardown still works through this dispatcher, so it has to accept jobs again.
    d.refuse = false;
}

TEST_F(VolumeTest, HalChangesReachEverySinkInOrder) {
    QIXVolumeControlMac* c = Control(Record("SpkUID", 1));
    VolSink a("A", &log), b("B", &log);
    EXPECT_EQ(c->RegisterNotification(&a), 0);
    EXPECT_EQ(c->RegisterNotification(&b), 0);
    EXPECT_EQ(c->RegisterNotification(&a), 0);  // duplicate: kept once, one LockSink
    EXPECT_EQ(a.locks, 1);
    EXPECT_EQ(c->RegisterNotification(nullptr), static_cast<int>(TAV_E_INVALIDARG));

    qixsim::SetVolumeScalar(spk, false, {0}, 0.5f);
    Drain();
    // Mute goes to both sinks before any volume, then each sink gets the volume for types 0 and 1.
    // The first volume news also brings a mute report although mute was not touched; later news
    // does not repeat it.
    EXPECT_EQ(log, (std::vector<std::string>{"A:mute:0:1:flow1", "B:mute:0:1:flow1", "A:vol:32767:0:flow1:SpkUID",
                                             "A:vol:32767:1:flow1:SpkUID", "B:vol:32767:0:flow1:SpkUID",
                                             "B:vol:32767:1:flow1:SpkUID"}));
    log.clear();
    qixsim::SetVolumeScalar(spk, false, {0}, 0.5f);  // the last known volume: nothing
    // The property is announced explicitly even though its value is the same, so the empty log
    // shows that the control compares with the last volume it knew.
    qixsim::NotifyProperties(spk, {{kAudioDevicePropertyVolumeScalar, kAudioObjectPropertyScopeOutput, 0}});
    Drain();
    EXPECT_TRUE(log.empty());

    qixsim::SetMute(spk, false, {0}, true);
    Drain();
    EXPECT_EQ(log, (std::vector<std::string>{"A:mute:1:1:flow1", "B:mute:1:1:flow1"}));

    // Removing one sink keeps the other notified.
    log.clear();
    EXPECT_EQ(c->UnregisterNotification(&a), 0);
    EXPECT_EQ(a.locks, 0);
    EXPECT_EQ(c->UnregisterNotification(&a), 0);  // unknown: nothing
    qixsim::SetMute(spk, false, {0}, false);
    Drain();
    EXPECT_EQ(log, std::vector<std::string>{"B:mute:0:1:flow1"});

    // Destroy gives back the remaining sink's reference.
    e->EraseVolumeControl(Record("SpkUID", 1));
    EXPECT_EQ(b.locks, 0);
    log.clear();
    // The control is gone, and a HAL change on its device must no longer reach the old sink.
    qixsim::SetMute(spk, false, {0}, true);
    Drain();
    EXPECT_TRUE(log.empty());
}

TEST_F(VolumeTest, PerChannelVolumeDispatchesEachChannel) {
    QIXVolumeControlMac* c = Control(Record("MicUID", 0));
    VolSink a("A", &log);
    c->RegisterNotification(&a);
    // Both channels change in one step, but the second brings the volume the control already
    // knows, so one report per type is expected instead of two.
    qixsim::SetVolumeScalar(mic, true, {1, 2}, 0.5f);
    Drain();
    // Channel 1 changes the volume; channel 2 carries the same value.
    EXPECT_EQ(log, (std::vector<std::string>{"A:mute:0:1:flow0", "A:vol:32767:0:flow0:MicUID",
                                             "A:vol:32767:1:flow0:MicUID"}));
    // The sink is a local variable; left registered, the control would call a dead object when
    // teardown shuts the enumerator down.
    c->UnregisterNotification(&a);
}

// A control erased with sinks still registered tells each, in registration
// order, that it goes (with its own record and 0) and then gives back the
// sink reference it took at registration; an unregistered sink hears nothing.
TEST_F(VolumeTest, ErasedControlTellsItsSinksAndGivesTheirReferencesBack) {
    const QixAEdeviceID rec = Record("SpkUID", 1, 0, "Speakers");
    QIXVolumeControlMac* c = Control(rec);
    VolSink a("A", &log), b("B", &log), gone("G", &log);
    ASSERT_EQ(c->RegisterNotification(&a), 0);
    ASSERT_EQ(c->RegisterNotification(&b), 0);
    ASSERT_EQ(c->RegisterNotification(&a), 0);  // kept once: one reference
    ASSERT_EQ(c->RegisterNotification(&gone), 0);
    ASSERT_EQ(c->UnregisterNotification(&gone), 0);
    EXPECT_EQ(a.locks, 1);
    EXPECT_EQ(b.locks, 1);
    EXPECT_EQ(gone.locks, 0);
    {
        // The capture covers just the erase, so the trace must come from it. The size is 2 because
        // A was kept once and G had left.
        CMrScopedTraceCapture traces(0);
        ASSERT_EQ(e->EraseVolumeControl(rec), 0);
        EXPECT_TRUE(traces.Sink().Contains("m_vecVolChangeSink not empty, size=2"));
    }
    // "locks1" shows that each sink is told while its reference is still held; the release
    // follows, giving the zeros below.
    const std::vector<std::string> want{"A:destroyed:0:SpkUID:locks1", "B:destroyed:0:SpkUID:locks1"};
    EXPECT_EQ(log, want);
    EXPECT_EQ(a.locks, 0);
    EXPECT_EQ(b.locks, 0);
    EXPECT_EQ(e->VolumeControlCount(), 0u);
}

// No mixer lines and no boost stage: nothing is written, the boost
// operations answer -1, through the control face as the engine calls it.
TEST_F(VolumeTest, LineInfoAndBoostAreNotOffered) {
    // The control is held by its interface type, so the calls below take the same virtual path as
    // the engine's.
    IQIXVolumeControl* c = Control(Record("MicUID", 0, 0, "Mic"));
    ASSERT_NE(c, nullptr);
    QixAEMixerInfo info;
    // The 7 is a marker: GetLineInfo must leave the caller's structure as it was.
    info.nLines = 7;
    c->GetLineInfo(info);
    EXPECT_EQ(info.nLines, 7u);
    // Four different values, so a write to any output, or a swap between them, would show.
    float v[4] = {1.5f, 2.5f, 3.5f, 4.5f};
    EXPECT_EQ(c->GetBoostRangeDB(&v[0], &v[1], &v[2], &v[3]), -1);
    EXPECT_EQ(c->GetBoostInDB(&v[0]), -1);
    EXPECT_EQ(c->SetBoostInDB(6.0f), -1);
    EXPECT_EQ(v[0], 1.5f);
    EXPECT_EQ(v[1], 2.5f);
    EXPECT_EQ(v[2], 3.5f);
    EXPECT_EQ(v[3], 4.5f);
}
