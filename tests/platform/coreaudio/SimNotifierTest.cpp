/*
 * Checks when, how often and on which thread property listeners are called. A test registers a
 * Recorder as the client pointer, causes a change, and calls FlushNotifications so that pending
 * calls have arrived before it looks at the record. Listeners run on a separate notification
 * thread, which is why the flush has to come between the change and the checks. The number of
 * calls follows the registrations, not the changed addresses.
 */
#include <atomic>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <vector>

#include "SimHalTestSupport.h"

using namespace qixsim;

namespace {
// Shared by the test thread and the notification thread. The mutex guards the vector, while the
// atomics can be polled or set without it. The tests read calls without locking, which relies on a
// flush beforehand and no further changes in between.
struct Recorder {
    std::mutex m;
    struct Call {
        AudioObjectID object;
        std::vector<AudioObjectPropertyAddress> addresses;
        unsigned long thread;
    };
    std::vector<Call> calls;
    std::atomic<int> count{0};
    std::atomic<bool> removed{false};
    std::atomic<int> afterRemoval{0};

    static OSStatus Proc(AudioObjectID obj, UInt32 n, const AudioObjectPropertyAddress* a, void* client) {
        auto* self = static_cast<Recorder*>(client);
        // Tested before the lock is taken, so a late call is counted as soon as it comes in.
        if (self->removed) self->afterRemoval++;
        std::lock_guard<std::mutex> lock(self->m);
        // Copies the n addresses, since the array belongs to the caller and is not kept beyond
        // this call.
        self->calls.push_back({obj, std::vector<AudioObjectPropertyAddress>(a, a + n),
                               static_cast<unsigned long>(pthread_self())});
        // Raised after the call is stored, so a thread that sees the new count knows the entry was
        // added.
        self->count++;
        return noErr;
    }
};
bool Same(const AudioObjectPropertyAddress& a, const AudioObjectPropertyAddress& b) {
    return a.mSelector == b.mSelector && a.mScope == b.mScope && a.mElement == b.mElement;
}
}  // namespace

class SimNotifierTest : public SimHalTest {};

TEST_F(SimNotifierTest, ListenerGetsAllChangedAddressesOnTheNotificationThread) {
    DeviceConfig s = OutputDeviceConfig("Spk", 2);
    s.outputControls.channelVolume = true;
    AudioDeviceID dev = AddDevice(s);
    Recorder rec;
    const auto outp = kAudioObjectPropertyScopeOutput;
    for (UInt32 el : {1u, 2u}) {
        auto a = Addr(kAudioDevicePropertyVolumeScalar, outp, el);
        ASSERT_EQ(AudioObjectAddPropertyListener(dev, &a, Recorder::Proc, &rec), noErr);
    }
    // One change of two channels: one call per registration, each with its address.
    ASSERT_EQ(SetVolumeScalar(dev, false, {1, 2}, 0.25f), noErr);
    FlushNotifications();
    ASSERT_EQ(rec.calls.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(rec.calls[i].object, dev);
        ASSERT_EQ(rec.calls[i].addresses.size(), 1u);
        // Calls arrive in the order of registration: index 0 belongs to element 1, index 1 to
        // element 2.
        EXPECT_TRUE(Same(rec.calls[i].addresses[0], Addr(kAudioDevicePropertyVolumeScalar, outp, UInt32(i + 1))));
        EXPECT_EQ(rec.calls[i].thread, NotificationThreadId());
        EXPECT_NE(rec.calls[i].thread, static_cast<unsigned long>(pthread_self()));
    }

    // A wildcard-element registration collects several addresses in one call.
    Recorder all;
    // The wildcard matches both channel elements but is still one registration, so one change of
    // two channels gives one call with two addresses.
    auto wild = Addr(kAudioDevicePropertyVolumeScalar, outp, kAudioObjectPropertyElementWildcard);
    ASSERT_EQ(AudioObjectAddPropertyListener(dev, &wild, Recorder::Proc, &all), noErr);
    ASSERT_EQ(SetVolumeScalar(dev, false, {1, 2}, 0.5f), noErr);
    FlushNotifications();
    ASSERT_EQ(all.calls.size(), 1u);
    EXPECT_EQ(all.calls[0].addresses.size(), 2u);
}

TEST_F(SimNotifierTest, SystemListenersSeeDeviceListAndDefaultChanges) {
    Recorder rec;
    // One Recorder serves three registrations, so its calls show both which selectors fired and in
    // what order. An output device must not trigger the default input one.
    for (auto sel : {kAudioHardwarePropertyDevices, kAudioHardwarePropertyDefaultOutputDevice,
                     kAudioHardwarePropertyDefaultInputDevice}) {
        auto a = Addr(sel);
        ASSERT_EQ(AudioObjectAddPropertyListener(kAudioObjectSystemObject, &a, Recorder::Proc, &rec), noErr);
    }
    AudioDeviceID spk = AddDevice(OutputDeviceConfig("Spk"));
    FlushNotifications();
    // The first output device becomes the default: list and default output change.
    ASSERT_EQ(rec.calls.size(), 2u);
    EXPECT_EQ(rec.calls[0].addresses[0].mSelector, kAudioHardwarePropertyDevices);
    EXPECT_EQ(rec.calls[1].addresses[0].mSelector, kAudioHardwarePropertyDefaultOutputDevice);
    // Nothing is pending after the flush, so clearing here cannot lose or mix in a call from the
    // first device.
    rec.calls.clear();
    AudioDeviceID spk2 = AddDevice(OutputDeviceConfig("Spk2"));
    ASSERT_EQ(SetDefaultOutputDevice(spk2), noErr);
    ASSERT_EQ(SetDefaultOutputDevice(spk2), noErr);  // no change, no call
    FlushNotifications();
    // Adding the second device changes the list but leaves the default alone; the first set then
    // changes the default. That makes two calls, and the repeated set adds none.
    ASSERT_EQ(rec.calls.size(), 2u);
    EXPECT_EQ(rec.calls[1].addresses[0].mSelector, kAudioHardwarePropertyDefaultOutputDevice);
    (void)spk;

    // Removal with the wildcard element drops the element-0 registrations.
    for (auto sel : {kAudioHardwarePropertyDevices, kAudioHardwarePropertyDefaultOutputDevice,
                     kAudioHardwarePropertyDefaultInputDevice}) {
        auto a = Addr(sel, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementWildcard);
        ASSERT_EQ(AudioObjectRemovePropertyListener(kAudioObjectSystemObject, &a, Recorder::Proc, &rec), noErr);
    }
    EXPECT_EQ(ListenerCountTotal(), 0u);
}

TEST_F(SimNotifierTest, IdenticalRegistrationIsKeptOnce) {
    AudioDeviceID dev = AddDevice(OutputDeviceConfig("Spk"));
    Recorder rec;
    auto a = Addr(kAudioDeviceProcessorOverload);
    ASSERT_EQ(AudioObjectAddPropertyListener(dev, &a, Recorder::Proc, &rec), noErr);
    ASSERT_EQ(AudioObjectAddPropertyListener(dev, &a, Recorder::Proc, &rec), noErr);
    // Object, address, procedure and client are all the same, so the second add succeeds without
    // creating another entry. One overload then gives one call, and one removal is enough to get
    // back to 0.
    EXPECT_EQ(ListenerCount(dev, a), 1u);
    RaiseProcessorOverload(dev);
    FlushNotifications();
    EXPECT_EQ(rec.count.load(), 1);
    ASSERT_EQ(AudioObjectRemovePropertyListener(dev, &a, Recorder::Proc, &rec), noErr);
    EXPECT_EQ(ListenerCount(dev, a), 0u);
    auto bad = Addr(kAudioDeviceProcessorOverload);
    EXPECT_EQ(AudioObjectAddPropertyListener(9999, &bad, Recorder::Proc, &rec), kAudioHardwareBadObjectError);
}

// Checks the promise that lets a client free its data once removal has returned. It is a race, so
// it is run 20 times with a fresh Recorder while another thread keeps raising notifications.
TEST_F(SimNotifierTest, NoCallAfterRemovalReturns) {
    AudioDeviceID dev = AddDevice(OutputDeviceConfig("Spk"));
    auto a = Addr(kAudioDeviceProcessorOverload);
    for (int round = 0; round < 20; ++round) {
        Recorder rec;
        ASSERT_EQ(AudioObjectAddPropertyListener(dev, &a, Recorder::Proc, &rec), noErr);
        std::atomic<bool> stop{false};
        std::thread storm([&] {
            while (!stop) RaiseProcessorOverload(dev);
        });
        while (rec.count.load() < 3) std::this_thread::yield();
        ASSERT_EQ(AudioObjectRemovePropertyListener(dev, &a, Recorder::Proc, &rec), noErr);
        // Set after the removal returns, because a call that overlaps the removal itself is
        // allowed. The thread is then joined and the queue flushed, so a late call would show up
        // before the count is checked and before rec goes away.
        rec.removed = true;
        stop = true;
        storm.join();
        FlushNotifications();
        EXPECT_EQ(rec.afterRemoval.load(), 0);
    }
}

TEST_F(SimNotifierTest, RemovingADeviceDropsItsListeners) {
    AudioDeviceID dev = AddDevice(InputDeviceConfig("Mic"));
    Recorder rec;
    // Despite its name, this holds the address of the input stream format.
    auto ssrc = Addr(kAudioDevicePropertyStreamFormat, kAudioObjectPropertyScopeInput);
    ASSERT_EQ(AudioObjectAddPropertyListener(dev, &ssrc, Recorder::Proc, &rec), noErr);
    AudioStreamID stream = StreamOf(dev, true);
    auto pft = Addr(kAudioStreamPropertyPhysicalFormat);
    ASSERT_EQ(AudioObjectAddPropertyListener(stream, &pft, Recorder::Proc, &rec), noErr);
    AudioStreamBasicDescription f{};
    f.mSampleRate = 48000;
    f.mChannelsPerFrame = 2;
    ASSERT_EQ(SetStreamFormat(dev, true, f), noErr);
    FlushNotifications();
    // One format change is announced twice, on the device and on its stream, with the stream's
    // call last.
    ASSERT_EQ(rec.calls.size(), 2u);
    EXPECT_EQ(rec.calls[1].object, stream);
    ASSERT_EQ(RemoveDevice(dev), noErr);
    // Both registrations are gone, including the one on the stream, although just the device was
    // removed.
    EXPECT_EQ(ListenerCountTotal(), 0u);
}
