// HAL news reaching the enumerator's sinks: device list, data source,
// defaults and stream formats, through the simulated HAL's listeners.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "EnumTestSupport.h"
#include "coreaudio/SimHal.h"
#include "device/mac/QIXDeviceChangeListenerMac.h"
#include "device/mac/QIXDeviceEnumeratorMac.h"

using devenum_test::LogSink;
using devenum_test::SteppedDispatch;

namespace {

constexpr UInt32 kIspk = QIX_FOURCC('i', 's', 'p', 'k');
constexpr UInt32 kHdpn = QIX_FOURCC('h', 'd', 'p', 'n');

struct DisconnectSink : LogSink {
    using LogSink::LogSink;
    void OnAudioSessionDisconnected(int reason, QixAEdeviceID* device) override {
        disconnects.push_back(std::to_string(reason) + ":" + std::to_string(device->dwWaveID));
        delete device;
    }
    std::vector<std::string> disconnects;
};

struct DeviceChangeTest : ::testing::Test {
    void SetUp() override {
        qixsim::Reset();
        spk = AddSpeaker();
        qixsim::SetDefaultOutputDevice(spk);
        e = new QIXDeviceEnumeratorMac(nullptr);
        e->AddRef();
        e->AddDispatcher(&d);
        ASSERT_EQ(e->Init(), 0);
        e->RegisterNotification(&sink);
        Drain();
    }
    void TearDown() override {
        e->UnregisterNotification(&sink, false);
        Drain();
        e->Release();
        EXPECT_EQ(QIXDeviceChangeListenerMac::Instance().ObserverCount(), 0u);
        qixsim::Reset();
    }
    static AudioDeviceID AddSpeaker() {
        qixsim::DeviceConfig c = qixsim::OutputDeviceConfig("Built-in Output", 2, 48000);
        c.uid = "SpkUID";
        c.outputSources = {{kIspk, "Internal Speakers"}, {kHdpn, "Headphones"}};
        return qixsim::AddDevice(c);
    }
    // Delivers the HAL's news and runs every job it leads to.
    // Delivers the HAL's news and runs every job it leads to, until both
    // are quiet (a job may cause further news).
    void Drain() {
        do {
            qixsim::FlushNotifications();
        } while (d.RunPending() > 0);
    }
    AudioDeviceID spk = 0;
    QIXDeviceEnumeratorMac* e = nullptr;
    SteppedDispatch d;
    std::vector<std::string> log;
    DisconnectSink sink{"S", &log};
};

}  // namespace

TEST_F(DeviceChangeTest, DeviceAddedAndRemovedReachSinksOnce) {
    qixsim::DeviceConfig c = qixsim::DuplexDeviceConfig("USB Headset", 1, 2, 48000);
    c.uid = "UsbUID";
    AudioDeviceID usb = qixsim::AddDevice(c);
    Drain();
    // The first input device also became the default input.
    EXPECT_EQ(log, (std::vector<std::string>{"S:added:USB Headset:0", "S:added:USB Headset:0", "S:default"}));
    EXPECT_EQ(e->GetNumOfMicrophones(), 1);
    log.clear();
    qixsim::RemoveDevice(usb);
    Drain();
    EXPECT_EQ(log, (std::vector<std::string>{"S:removed:USB Headset:0", "S:removed:USB Headset:0", "S:default"}));
    EXPECT_EQ(e->GetNumOfMicrophones(), 0);

    // The same news with nothing changed: no rebuild, no notification.
    log.clear();
    qixsim::NotifyProperties(kAudioObjectSystemObject,
                             {{kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal, 0}});
    Drain();
    EXPECT_TRUE(log.empty());
}

TEST_F(DeviceChangeTest, DataSourceChangeReReportsTheSpeaker) {
    qixsim::SetDataSource(spk, false, kHdpn);
    Drain();
    // Added under the new name, removed under the old, both re-reports
    // flagged; the output default is not re-read.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "S:removed:Headphones:1");  // type 3 reads as "not added"
    EXPECT_EQ(log[1], "S:removed:Internal Speakers:1");
    QixAEdeviceID r;
    ASSERT_EQ(e->GetSpeakerByIndex(0, r), 0);
    EXPECT_STREQ(r.sFriendlyName, "Headphones");
    EXPECT_EQ(r.nDeviceType, 100);
}

TEST_F(DeviceChangeTest, DefaultChangesStoreAndNotify) {
    qixsim::DeviceConfig c = qixsim::InputDeviceConfig("Desk Mic", 1, 16000);
    c.uid = "MicUID";
    qixsim::AddDevice(qixsim::InputDeviceConfig("First Mic", 1, 48000));  // becomes the default input
    AudioDeviceID mic = qixsim::AddDevice(c);
    AudioDeviceID spk2 = qixsim::AddDevice(qixsim::OutputDeviceConfig("Monitor", 2, 48000));
    Drain();
    log.clear();
    qixsim::SetDefaultInputDevice(mic);
    Drain();
    EXPECT_EQ(log, std::vector<std::string>{"S:default"});
    EXPECT_EQ(e->StoredDefaultInput(), mic);
    log.clear();
    qixsim::SetDefaultOutputDevice(spk2);
    Drain();
    EXPECT_EQ(log, std::vector<std::string>{"S:default"});
    EXPECT_EQ(e->StoredDefaultOutput(), spk2);
    EXPECT_EQ(e->RememberedPlayback().dwWaveID, spk2);
}

TEST_F(DeviceChangeTest, VirtualDefaultsAreNotStored) {
    AudioObjectID plug = qixsim::AddPlugIn(QIXDeviceEnumeratorMac::kVirtualPluginBundleId, QIX_FOURCC('h', 'i', 'd', 'e'));
    AudioDeviceID virt =
        qixsim::AddVirtualDriverDevice(plug, std::string(QIXDeviceEnumeratorMac::kVirtualUidPrefix) + "dev1");
    Drain();
    EXPECT_TRUE(log.empty());  // the virtual device is never reported
    QixAEdeviceID s;
    ASSERT_EQ(e->GetSysDefaultSpeaker(s, 1), 0);  // remembers the real speaker

    qixsim::SetDefaultInputDevice(virt);
    Drain();
    EXPECT_TRUE(log.empty());  // input: ignored
    qixsim::SetDefaultOutputDevice(virt);
    Drain();
    EXPECT_EQ(log, std::vector<std::string>{"S:default"});  // output: still told
    EXPECT_EQ(e->RememberedPlayback().dwWaveID, spk);     // the real speaker stands in
    EXPECT_NE(e->StoredDefaultOutput(), virt);
}

TEST_F(DeviceChangeTest, StreamFormatChangeDisconnectsEveryRealDevice) {
    AudioObjectID plug = qixsim::AddPlugIn(QIXDeviceEnumeratorMac::kVirtualPluginBundleId, QIX_FOURCC('h', 'i', 'd', 'e'));
    qixsim::AddVirtualDriverDevice(plug, std::string(QIXDeviceEnumeratorMac::kVirtualUidPrefix) + "dev1");
    AudioDeviceID mic = qixsim::AddDevice(qixsim::InputDeviceConfig("Desk Mic", 1, 48000));
    Drain();
    AudioStreamBasicDescription f{};
    f.mSampleRate = 44100;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
    f.mChannelsPerFrame = 1;
    f.mBitsPerChannel = 32;
    f.mBytesPerFrame = 4;
    f.mFramesPerPacket = 1;
    f.mBytesPerPacket = 4;
    ASSERT_EQ(qixsim::SetStreamFormat(mic, true, f), 0);
    Drain();
    EXPECT_EQ(sink.disconnects,
              (std::vector<std::string>{"0:" + std::to_string(spk), "0:" + std::to_string(mic)}));
}

TEST_F(DeviceChangeTest, NewsAfterUnInitIsIgnored) {
    EXPECT_EQ(e->UnInit(), 0);
    EXPECT_EQ(QIXDeviceChangeListenerMac::Instance().ObserverCount(), 0u);
    qixsim::AddDevice(qixsim::InputDeviceConfig("Late Mic", 1, 48000));
    Drain();
    EXPECT_TRUE(log.empty());
    // News posted before UnInit but run after it does nothing either.
    ASSERT_EQ(e->Init(), 0);
    e->OnAudioSystemCallbackProc(Device_DefaultInputDeviceChange, false);
    e->UnInit();
    Drain();
    EXPECT_TRUE(log.empty());
}

TEST(DeviceChangeListener, ObserverRules) {
    auto& l = QIXDeviceChangeListenerMac::Instance();
    EXPECT_EQ(l.AddDeviceEnumeratorObserver(nullptr), -1);
    EXPECT_EQ(l.RemoveDeviceEnumeratorObserver(nullptr), -1);
    auto* e = new QIXDeviceEnumeratorMac(nullptr);
    e->AddRef();
    size_t before = l.ObserverCount();
    EXPECT_EQ(l.AddDeviceEnumeratorObserver(e), 0);
    EXPECT_EQ(l.AddDeviceEnumeratorObserver(e), 0);
    EXPECT_EQ(l.ObserverCount(), before + 1);
    EXPECT_EQ(l.RemoveDeviceEnumeratorObserver(e), 0);
    EXPECT_EQ(l.RemoveDeviceEnumeratorObserver(e), 0);
    EXPECT_EQ(l.ObserverCount(), before);
    e->Release();
}

TEST(DeviceChangeOwnThread, NewsReachSinksOnTheEnumeratorThread) {
    qixsim::Reset();
    // A rebuild reports changes against a previous, non-empty list.
    qixsim::AddDevice(qixsim::OutputDeviceConfig("Built-in Output", 2, 48000));
    auto* e = new QIXDeviceEnumeratorMac(nullptr);
    e->AddRef();
    e->EnableOwnThread(true);
    ASSERT_EQ(e->Init(), 0);
    struct ThreadSink : IQIXDeviceEnumeratorInternalSink {
        std::mutex m;
        std::condition_variable cv;
        std::vector<std::string> seen;
        std::thread::id where;
        void OnDeviceChange(const QixAEdeviceID* id, QIXAEDeviceChangeType type, bool) override {
            std::lock_guard<std::mutex> g(m);
            where = std::this_thread::get_id();
            seen.push_back(std::string(type == kQixAEDeviceAdded ? "added:" : "removed:") + id->sFriendlyName);
            cv.notify_all();
        }
    } sink;
    e->RegisterNotification(&sink);
    qixsim::AddDevice(qixsim::OutputDeviceConfig("USB Speaker", 2, 48000));
    qixsim::FlushNotifications();
    {
        std::unique_lock<std::mutex> g(sink.m);
        EXPECT_TRUE(sink.cv.wait_for(g, std::chrono::seconds(10), [&] { return !sink.seen.empty(); }));
        EXPECT_EQ(sink.seen, std::vector<std::string>{"added:USB Speaker"});
        EXPECT_NE(sink.where, std::this_thread::get_id());
    }
    e->UnregisterNotification(&sink, false);
    e->Release();
    qixsim::Reset();
}

// The last enumerator leaves while the HAL delivers device news: removing the
// HAL listeners waits for that delivery, so it must not hold the lock the
// delivery takes. A storm of device changes runs beside add/remove pairs of
// the only observer; a deadlock cannot be undone, so the program ends with a
// failure instead of hanging.
TEST(DeviceChangeListener, LastObserverLeavesWhileNewsIsDelivered) {
    qixsim::Reset();
    auto* e = new QIXDeviceEnumeratorMac(nullptr);
    e->AddRef();
    std::atomic<bool> stop{false};
    std::thread storm([&] {
        while (!stop.load()) {
            AudioDeviceID d = qixsim::AddDevice(qixsim::InputDeviceConfig("storm", 1, 48000));
            if (d != 0) qixsim::RemoveDevice(d);
        }
    });
    std::atomic<long> pairs{0};
    std::promise<void> done;
    std::thread toggler([&] {
        auto& l = QIXDeviceChangeListenerMac::Instance();
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
        while (std::chrono::steady_clock::now() < end) {
            l.AddDeviceEnumeratorObserver(e);
            l.RemoveDeviceEnumeratorObserver(e);
            pairs.fetch_add(1);
        }
        done.set_value();
    });
    const bool finished = done.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (!finished) {
        std::fprintf(stderr, "deadlock: observer removal and a HAL delivery wait for each other after %ld pairs\n",
                     pairs.load());
        std::fflush(stderr);
        std::_Exit(1);
    }
    stop = true;
    storm.join();
    toggler.join();
    EXPECT_GT(pairs.load(), 0);
    EXPECT_EQ(QIXDeviceChangeListenerMac::Instance().ObserverCount(), 0u);
    e->Release();
    qixsim::Reset();
}
