// The Core Audio enumerator's device list, records, rebuild diff and lookups,
// driven through the simulated HAL.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "EnumTestSupport.h"
#include "coreaudio/SimHal.h"
#include "device/mac/QIXDeviceChangeListenerMac.h"
#include "device/mac/QIXDeviceEnumeratorMac.h"

using devenum_test::SteppedDispatch;

namespace {

// The tests set up or alter the simulated HAL, let the enumerator read it through Init or
// GetAllHALdevs, and compare the resulting records, counts and queued changes. The HAL state is
// shared by the whole process, so the fixture resets it before and after each test. The test
// bodies call GetAllHALdevs themselves instead of running the notification jobs, so a HAL change
// reaches the list at a known point. Text or numbers put into a record beforehand show whether a
// failing call wrote to it.
constexpr UInt32 kIspk = QIX_FOURCC('i', 's', 'p', 'k');
constexpr UInt32 kHdpn = QIX_FOURCC('h', 'd', 'p', 'n');
// The methods under test return int, so the error code is cast once here and the comparisons stay
// between equal types.
constexpr int kAudioFail = static_cast<int>(TAV_E_AUDIO_FAIL);

// The enumerator is created but not initialised here, so a test can add devices first or check
// what happens before Init.
struct DeviceListTest : ::testing::Test {
    void SetUp() override {
        qixsim::Reset();
        e = new QIXDeviceEnumeratorMac(nullptr);
        // The fixture holds one reference through a raw pointer; the Release in TearDown gives it
        // back.
        e->AddRef();
        // Init fails without a dispatcher, so one is registered before any test body runs.
        e->AddDispatcher(&d);
    }
    void TearDown() override {
        // News queued for the stepped dispatcher holds enumerator references.
        qixsim::FlushNotifications();
        // RunPending takes just the jobs posted so far, and a job may post another, so it is
        // repeated until a pass runs none.
        while (d.RunPending() > 0) {
        }
        e->Release();
        // The listener is a process-wide singleton. An observer left here would mean that an
        // enumerator is still registered and could receive the next test's news.
        EXPECT_EQ(QIXDeviceChangeListenerMac::Instance().ObserverCount(), 0u);
        qixsim::Reset();
    }
    // The device starts on the first source listed, kIspk, and an output-only device is named
    // after its current source. Its record therefore reads "Internal Speakers", not "Built-in
    // Output".
    AudioDeviceID AddBuiltInSpeaker() {
        qixsim::DeviceConfig c = qixsim::OutputDeviceConfig("Built-in Output", 2, 44100);
        c.uid = "BuiltInSpeakerUID";
        c.outputSources = {{kIspk, "Internal Speakers"}, {kHdpn, "Headphones"}};
        return qixsim::AddDevice(c);
    }
    // One input and two output channels make this a duplex device: one AudioDeviceID that yields a
    // microphone record and a speaker record.
    AudioDeviceID AddUsbHeadset() {
        qixsim::DeviceConfig c = qixsim::DuplexDeviceConfig("USB Headset", 1, 2, 48000);
        c.uid = "UsbHeadsetUID";
        c.transportType = kAudioDeviceTransportTypeUSB;
        return qixsim::AddDevice(c);
    }
    QIXDeviceEnumeratorMac* e = nullptr;
    SteppedDispatch d;
};

}  // namespace

TEST_F(DeviceListTest, RecordsFromHalList) {
    AudioDeviceID spk = AddBuiltInSpeaker();
    AudioDeviceID usb = AddUsbHeadset();
    AudioObjectID plug = qixsim::AddPlugIn(QIXDeviceEnumeratorMac::kVirtualPluginBundleId, QIX_FOURCC('h', 'i', 'd', 'e'));
    qixsim::AddVirtualDriverDevice(plug, std::string(QIXDeviceEnumeratorMac::kVirtualUidPrefix) + "dev1");

    ASSERT_EQ(e->Init(), 0);
    // The built-in output and the headset's output side make two; the virtual device would have
    // been a third.
    EXPECT_EQ(e->GetNumOfSpeakers(), 2);     // virtual device left out
    EXPECT_EQ(e->GetNumOfMicrophones(), 1);
    EXPECT_TRUE(e->TakeDeviceChanges().empty());  // the first list reports nothing
    // This counts devices, not records: built-in, headset and virtual. The headset counts once
    // here although it has two records.
    EXPECT_EQ(e->CoreAudioDevices().size(), 3u);  // ...but it is in the HAL list

    QixAEdeviceID r;
    ASSERT_EQ(e->GetSpeakerByIndex(0, r), 0);
    EXPECT_EQ(r.flow, 1u);
    EXPECT_EQ(r.dwWaveID, spk);
    EXPECT_STREQ(r.sFriendlyName, "Internal Speakers");  // output-only: the data source's name
    EXPECT_STREQ(r.sCoreID, "BuiltInSpeakerUID");
    EXPECT_EQ(r.nDeviceType, 1);
    EXPECT_EQ(r.nSampleRate, 44100u);
    // The length fields of listed records do not follow the text: "Internal Speakers" has 17
    // characters, yet the field holds 1023.
    EXPECT_EQ(r.nFriendlyNameLen, 1023u);
    EXPECT_EQ(r.nCoreIDLen, 1023u);

    // Records keep the order in which the devices were added, so the headset comes second.
    ASSERT_EQ(e->GetSpeakerByIndex(1, r), 0);
    EXPECT_EQ(r.dwWaveID, usb);
    EXPECT_EQ(r.nDeviceType, 5);
    EXPECT_STREQ(r.sInterfaceID, "s");
    QixAEdeviceID m;
    ASSERT_EQ(e->GetMicrophoneByIndex(0, m), 0);
    EXPECT_EQ(m.flow, 0u);
    EXPECT_EQ(m.dwWaveID, usb);
    EXPECT_STREQ(m.sFriendlyName, "USB Headset");
    EXPECT_STREQ(m.sInterfaceID, "s");  // duplex: the output side names it
    EXPECT_EQ(m.nSampleRate, 48000u);
    // With true the search covers the input side: the duplex headset is found there, the
    // output-only speaker is not.
    EXPECT_TRUE(e->FindDevice(usb, true));
    EXPECT_FALSE(e->FindDevice(spk, true));
}

TEST_F(DeviceListTest, BadIndexAndNotInitialised) {
    AddBuiltInSpeaker();
    QixAEdeviceID r;
    // A failed lookup must leave the caller's record alone, and this text would reveal a write.
    std::strcpy(r.sFriendlyName, "keep");
    EXPECT_EQ(e->GetMicrophoneByIndex(0, r), kAudioFail);  // before Init
    // Before Init the status check returns 0 without writing its result, so a return of 0 alone
    // does not prove that status was filled in; the 9 survives.
    int status = 9;
    EXPECT_EQ(e->CheckDeviceSamplateStatus(r, status), 0);
    EXPECT_EQ(status, 9);

    ASSERT_EQ(e->Init(), 0);
    // With one speaker only index 0 is valid. The cases are one below the range, exactly the
    // count, and far beyond it.
    for (int index : {-1, 1, 1000}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(e->GetSpeakerByIndex(index, r), kAudioFail);
        EXPECT_STREQ(r.sFriendlyName, "keep");
    }
    EXPECT_EQ(e->GetMicrophoneByIndex(0, r), kAudioFail);  // no microphone

    // Index 0 is valid now, so the failure that follows comes from the missing dispatcher alone.
    e->RemoveDispatcher(&d);
    EXPECT_EQ(e->GetSpeakerByIndex(0, r), kAudioFail);  // no dispatcher
}

TEST_F(DeviceListTest, SampleRateStatusAndUidLookup) {
    AudioDeviceID usb = AddUsbHeadset();
    ASSERT_EQ(e->Init(), 0);
    QixAEdeviceID r;
    ASSERT_EQ(e->GetSpeakerByIndex(0, r), 0);
    // Starting from -1 shows that the check really writes the 0.
    int status = -1;
    ASSERT_EQ(e->CheckDeviceSamplateStatus(r, status), 0);
    EXPECT_EQ(status, 0);
    // The record r is a snapshot and still says 48000. The check reads the device's current rate,
    // finds 44100, and reports 1 for "differs".
    qixsim::SetNominalSampleRate(usb, 44100);
    ASSERT_EQ(e->CheckDeviceSamplateStatus(r, status), 0);
    EXPECT_EQ(status, 1);

    // A UID the HAL does not know counts as 48000 Hz.
    QixAEdeviceID gone;
    // Just the UID and the rate are filled in, so the lookup has to go by UID.
    std::strcpy(gone.sCoreID, "NoSuchDevice");
    for (unsigned rate : {48000u, 44100u}) {
        gone.nSampleRate = rate;
        ASSERT_EQ(e->CheckDeviceSamplateStatus(gone, status), 0);
        // The assumed 48000 matches the first record, giving 0, and differs from 44100, giving 1.
        EXPECT_EQ(status, rate == 48000u ? 0 : 1);
    }

    QixAEdeviceID byId;
    ASSERT_EQ(e->GetQIXAEDeviceIDByDeviceID(byId, usb), 0);
    EXPECT_STREQ(byId.sCoreID, "UsbHeadsetUID");
    // Unlike GetSpeakerByIndex, this lookup does not preserve the record when it fails, so callers
    // must not count on the old contents.
    std::strcpy(byId.sCoreID, "old");
    EXPECT_EQ(e->GetQIXAEDeviceIDByDeviceID(byId, 9999), kAudioFail);
    EXPECT_STREQ(byId.sCoreID, "");  // cleared before the read
}

TEST_F(DeviceListTest, RebuildReportsAddedAndRemoved) {
    AudioDeviceID spk = AddBuiltInSpeaker();
    ASSERT_EQ(e->Init(), 0);

    AudioDeviceID usb = AddUsbHeadset();
    ASSERT_EQ(e->GetAllHALdevs(), 0);
    // Taking the changes also empties the queue, so each count below covers a single rebuild.
    auto added = e->TakeDeviceChanges();
    ASSERT_EQ(added.size(), 2u);  // duplex: input first
    EXPECT_EQ(added[0].device.flow, 0u);
    EXPECT_EQ(added[1].device.flow, 1u);
    for (const auto& c : added) {
        EXPECT_EQ(c.change, kQixAEDeviceAdded);
        EXPECT_EQ(c.device.dwWaveID, usb);
    }
    EXPECT_EQ(e->GetNumOfMicrophones(), 1);

    // Headphones plugged in: the nick name changes, so added then removed.
    qixsim::SetDataSource(spk, false, kHdpn);
    // The ID and UID are the same as before, yet the rebuild treats the renamed output as a
    // different record. A listener sees a new device arrive and the old one leave.
    ASSERT_EQ(e->GetAllHALdevs(), 0);
    auto swapped = e->TakeDeviceChanges();
    ASSERT_EQ(swapped.size(), 2u);
    // Additions are queued ahead of removals within one rebuild.
    EXPECT_EQ(swapped[0].change, kQixAEDeviceAdded);
    EXPECT_STREQ(swapped[0].device.sFriendlyName, "Headphones");
    EXPECT_EQ(swapped[1].change, kQixAEDeviceRemoved);
    EXPECT_STREQ(swapped[1].device.sFriendlyName, "Internal Speakers");
    QixAEdeviceID r;
    ASSERT_EQ(e->GetSpeakerByIndex(0, r), 0);
    // The type follows the data source as well: 1 while kIspk was active, 100 with kHdpn.
    EXPECT_EQ(r.nDeviceType, 100);

    // Removing one duplex device takes away two records, reported in the same order as when they
    // were added: input, then output.
    qixsim::RemoveDevice(usb);
    ASSERT_EQ(e->GetAllHALdevs(), 0);
    auto removed = e->TakeDeviceChanges();
    ASSERT_EQ(removed.size(), 2u);
    EXPECT_EQ(removed[0].device.flow, 0u);
    EXPECT_EQ(removed[1].device.flow, 1u);
    EXPECT_EQ(removed[0].change, kQixAEDeviceRemoved);
    EXPECT_EQ(removed[0].device.nSampleRate, 48000u);  // gone: the fallback rate
    EXPECT_EQ(e->GetNumOfMicrophones(), 0);
    EXPECT_EQ(e->GetNumOfSpeakers(), 1);
}

TEST_F(DeviceListTest, UnreadableDevicesAndListFailures) {
    AudioDeviceID spk = AddBuiltInSpeaker();
    ASSERT_EQ(e->Init(), 0);
    ASSERT_EQ(e->GetNumOfSpeakers(), 1);

    // The only device loses its name: -2, the records stay as they were.
    qixsim::PropertyFault f;
    f.object = spk;
    f.selector = kAudioObjectPropertyName;
    int id = qixsim::InjectPropertyFault(f);
    // When no device at all can be read, the rebuild fails as a whole and does not replace the
    // list with an empty one.
    EXPECT_EQ(e->GetAllHALdevs(), -2);
    EXPECT_EQ(e->GetNumOfSpeakers(), 1);
    qixsim::ClearFault(id);

    // A second device with an unreadable UID is left out.
    AudioDeviceID usb = AddUsbHeadset();
    f.object = usb;
    f.selector = kAudioDevicePropertyDeviceUID;
    // The same fault record is reused with a new object and selector; the earlier fault was
    // cleared, so the speaker is readable again.
    id = qixsim::InjectPropertyFault(f);
    // One readable device is enough for success. The headset is skipped on both sides, so the
    // counts stay at 1 speaker and 0 microphones.
    EXPECT_EQ(e->GetAllHALdevs(), 0);
    EXPECT_EQ(e->GetNumOfSpeakers(), 1);
    EXPECT_EQ(e->GetNumOfMicrophones(), 0);
    qixsim::ClearFault(id);

    // The list size cannot be read: the HAL's error, records kept.
    qixsim::PropertyFault sz;
    sz.object = kAudioObjectSystemObject;
    sz.selector = kAudioHardwarePropertyDevices;
    // The fault hits the size query, which comes before any device is looked at.
    sz.ops = qixsim::kFaultSize;
    sz.status = kAudioHardwareUnspecifiedError;
    id = qixsim::InjectPropertyFault(sz);
    // The HAL's own status is passed through, unlike the -2 for a list without readable devices.
    EXPECT_EQ(e->GetAllHALdevs(), static_cast<int>(kAudioHardwareUnspecifiedError));
    EXPECT_EQ(e->GetNumOfSpeakers(), 1);
    qixsim::ClearFault(id);
}

TEST(DeviceTypeTable, TransportTypes) {
    // The conversion is static and needs no enumerator, hence no fixture. Both Bluetooth kinds
    // share type 7, while zero and an unlisted code give 0.
    struct Case {
        UInt32 transport;
        int type;
    } cases[] = {{kAudioDeviceTransportTypeAggregate, 2},  {kAudioDeviceTransportTypeVirtual, 3},
                 {kAudioDeviceTransportTypePCI, 4},        {kAudioDeviceTransportTypeUSB, 5},
                 {kAudioDeviceTransportTypeFireWire, 6},   {kAudioDeviceTransportTypeBluetooth, 7},
                 {kAudioDeviceTransportTypeBluetoothLE, 7}, {kAudioDeviceTransportTypeHDMI, 8},
                 {kAudioDeviceTransportTypeDisplayPort, 9}, {kAudioDeviceTransportTypeAirPlay, 10},
                 {kAudioDeviceTransportTypeAVB, 11},       {kAudioDeviceTransportTypeThunderbolt, 12},
                 {kAudioDeviceTransportTypeContinuityCaptureWired, 15},
                 {kAudioDeviceTransportTypeContinuityCaptureWireless, 16},
                 {0, 0},
                 {QIX_FOURCC('x', 'x', 'x', 'x'), 0},
                 // Built-in with no readable data source (device 0 is unknown).
                 {kAudioDeviceTransportTypeBuiltIn, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.transport);
        EXPECT_EQ(QIXDeviceEnumeratorMac::ConvTransTypeToDeviceType(c.transport, 0, false), c.type);
    }
    // The flag selects the input codes (true) or the output codes (false). An output code that is
    // not listed, 'zzzz', falls back to 1, the same result as kIspk.
    EXPECT_EQ(QIXDeviceEnumeratorMac::IndetifyDeviceTypeBySourceID(true, QIX_FOURCC('e', 'm', 'i', 'c')), 100);
    EXPECT_EQ(QIXDeviceEnumeratorMac::IndetifyDeviceTypeBySourceID(true, QIX_FOURCC('i', 'm', 'i', 'c')), 1);
    EXPECT_EQ(QIXDeviceEnumeratorMac::IndetifyDeviceTypeBySourceID(false, kHdpn), 100);
    EXPECT_EQ(QIXDeviceEnumeratorMac::IndetifyDeviceTypeBySourceID(false, kIspk), 1);
    EXPECT_EQ(QIXDeviceEnumeratorMac::IndetifyDeviceTypeBySourceID(false, QIX_FOURCC('z', 'z', 'z', 'z')), 1);
}

TEST_F(DeviceListTest, DefaultDevicesBeforeInit) {
    AddBuiltInSpeaker();
    QixAEdeviceID r;
    std::strcpy(r.sFriendlyName, "keep");
    // The three reads fail with different codes before Init: -1 for both output reads, kAudioFail
    // for the microphone. None of them touches the record.
    EXPECT_EQ(e->GetSysDefaultSpeaker(r, 1), -1);
    EXPECT_EQ(e->GetSysDefaultMicrophone(r, 1), kAudioFail);
    EXPECT_EQ(e->GetSystemDefaultOutputDevice(r), -1);
    EXPECT_STREQ(r.sFriendlyName, "keep");

    QIXDeviceEnumeratorMac* lone = new QIXDeviceEnumeratorMac(nullptr);
    lone->AddRef();
    EXPECT_EQ(lone->Init(), kAudioFail);  // no dispatcher
    // TearDown releases just the fixture's enumerator, so this one must be released here.
    lone->Release();
}

TEST_F(DeviceListTest, DefaultDevicesReadFromHal) {
    AudioDeviceID spk = AddBuiltInSpeaker();
    // This device has no data sources, so its record has to take the device name, unlike the
    // speaker's.
    qixsim::DeviceConfig micCfg = qixsim::InputDeviceConfig("Desk Mic", 1, 16000);
    micCfg.uid = "DeskMicUID";
    micCfg.transportType = kAudioDeviceTransportTypeUSB;
    AudioDeviceID mic = qixsim::AddDevice(micCfg);
    qixsim::SetDefaultOutputDevice(spk);
    qixsim::SetDefaultInputDevice(mic);
    ASSERT_EQ(e->Init(), 0);
    ASSERT_EQ(e->Init(), 0);  // second Init changes nothing

    QixAEdeviceID s;
    ASSERT_EQ(e->GetSysDefaultSpeaker(s, 1), 0);
    EXPECT_EQ(s.flow, 1u);
    EXPECT_EQ(s.dwWaveID, spk);
    EXPECT_STREQ(s.sFriendlyName, "Internal Speakers");
    EXPECT_STREQ(s.sCoreID, "BuiltInSpeakerUID");
    EXPECT_STREQ(s.sInterfaceID, "s");
    EXPECT_EQ(s.nFriendlyNameLen, 1023u);
    EXPECT_EQ(s.nDeviceType, 1);
    // Reading the default speaker also stores it as the remembered playback device, which can
    // later stand in for a virtual default.
    EXPECT_EQ(e->RememberedPlayback().dwWaveID, spk);

    QixAEdeviceID m;
    ASSERT_EQ(e->GetSysDefaultMicrophone(m, 1), 0);
    EXPECT_EQ(m.flow, 0u);
    EXPECT_EQ(m.dwWaveID, mic);
    EXPECT_STREQ(m.sFriendlyName, "Desk Mic");
    EXPECT_STREQ(m.sInterfaceID, "s");  // no data source: the device name, and "s"
    EXPECT_EQ(m.nSampleRate, 16000u);
    EXPECT_EQ(m.nDeviceType, 5);
}

TEST_F(DeviceListTest, VirtualDefaultOutputIsReplacedForTheSpeaker) {
    AudioDeviceID spk = AddBuiltInSpeaker();
    AudioDeviceID usb = AddUsbHeadset();
    AudioObjectID plug = qixsim::AddPlugIn(QIXDeviceEnumeratorMac::kVirtualPluginBundleId, QIX_FOURCC('h', 'i', 'd', 'e'));
    AudioDeviceID virt =
        qixsim::AddVirtualDriverDevice(plug, std::string(QIXDeviceEnumeratorMac::kVirtualUidPrefix) + "dev1");
    qixsim::SetDefaultOutputDevice(usb);
    ASSERT_EQ(e->Init(), 0);
    QixAEdeviceID s;
    // This read, made while a real device is the default, is what fills the memory. Without it
    // there would be no headset to fall back on below.
    ASSERT_EQ(e->GetSysDefaultSpeaker(s, 1), 0);
    ASSERT_EQ(e->RememberedPlayback().dwWaveID, usb);

    qixsim::SetDefaultOutputDevice(virt);
    ASSERT_EQ(e->GetSysDefaultSpeaker(s, 1), 0);
    EXPECT_EQ(s.dwWaveID, usb);  // the remembered device stands in
    EXPECT_STREQ(s.sCoreID, "UsbHeadsetUID");
    QixAEdeviceID sys;
    ASSERT_EQ(e->GetSystemDefaultOutputDevice(sys), 0);
    EXPECT_EQ(sys.dwWaveID, virt);  // the system read reports the virtual device itself
    // The system read leaves the memory alone, so the virtual device does not become the
    // remembered one.
    EXPECT_EQ(e->RememberedPlayback().dwWaveID, usb);

    // The remembered device goes: the first speaker replaces it.
    qixsim::RemoveDevice(usb);
    // The default is set again after the removal, so the next read certainly meets the virtual
    // device.
    qixsim::SetDefaultOutputDevice(virt);
    // The rebuild drops the headset from the list; the fallback then takes the first remaining
    // speaker and remembers it.
    ASSERT_EQ(e->GetAllHALdevs(), 0);
    ASSERT_EQ(e->GetSysDefaultSpeaker(s, 1), 0);
    EXPECT_EQ(s.dwWaveID, spk);
    EXPECT_EQ(e->RememberedPlayback().dwWaveID, spk);
}
