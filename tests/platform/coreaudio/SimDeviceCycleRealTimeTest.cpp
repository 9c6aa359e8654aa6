// The engine's device callbacks run inside the simulated device cycle, so the
// layer's own work in that cycle must be real-time safe too: nothing the
// callbacks reach (AudioUnitRender) and nothing the cycle does around them
// may allocate, free or take a lock beyond the device's own, or the engine's
// real-time checks would pick up the layer's faults.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "coreaudio/AudioUnit.h"
#include "coreaudio/SimAudioPorts.h"
#include "coreaudio/SimHal.h"
#include "support/AudioThreadHarness.h"

namespace {

AudioComponent Hal() {
    AudioComponentDescription d{kAudioUnitType_Output, kAudioUnitSubType_HALOutput, kAudioUnitManufacturer_Apple, 0, 0};
    return AudioComponentFindNext(nullptr, &d);
}

AudioStreamBasicDescription FloatPlanar(Float64 rate, UInt32 ch) {
    return {rate, kAudioFormatLinearPCM, kAudioFormatFlagIsFloat | kAudioFormatFlagIsNonInterleaved, 4, 1, 4, ch, 32, 0};
}
AudioStreamBasicDescription Int16Interleaved(Float64 rate, UInt32 ch) {
    return {rate, kAudioFormatLinearPCM, kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked, 2 * ch, 1, 2 * ch,
            ch, 16, 0};
}

// Callbacks mark their thread as an audio thread once armed (after the
// warm-up cycles, which may size the layer's scratch buffers).
std::atomic<bool> g_armed{false};
std::atomic<int> g_calls{0};

struct ArmedMark {
    std::optional<qix_test::AudioThreadMark> mark;
    ArmedMark() {
        if (g_armed.load()) mark.emplace();
    }
    ~ArmedMark() { g_calls.fetch_add(1); }
};

// Renders into storage sized once, as the capture channel does.
struct Capture {
    AudioUnit unit = nullptr;
    std::vector<float> plane = std::vector<float>(16384);
    AudioBufferList list{1, {{1, 0, nullptr}}};
    static OSStatus Proc(void* ref, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts, UInt32 bus,
                         UInt32 frames, AudioBufferList*) {
        ArmedMark mark;
        auto* self = static_cast<Capture*>(ref);
        self->list.mBuffers[0] = {1, UInt32(self->plane.size() * 4), self->plane.data()};
        return AudioUnitRender(self->unit, flags, ts, bus, frames, &self->list);
    }
};

OSStatus Fill(void*, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32 frames, AudioBufferList* data) {
    ArmedMark mark;
    (void)frames;
    for (UInt32 b = 0; b < data->mNumberBuffers; ++b) std::memset(data->mBuffers[b].mData, 0x3C, data->mBuffers[b].mDataByteSize);
    return noErr;
}

OSStatus Proc(AudioObjectID, const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*,
              AudioBufferList* out, const AudioTimeStamp*, void*) {
    ArmedMark mark;
    if (out) out->mBuffers[0].mDataByteSize /= 2;
    return noErr;
}

OSStatus OpenOutput(AudioDeviceID dev, AudioUnit& unit, const AudioStreamBasicDescription& client) {
    OSStatus st = AudioComponentInstanceNew(Hal(), &unit);
    if (st) return st;
    if ((st = AudioUnitSetProperty(unit, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, &dev, 4))) return st;
    if ((st = AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &client, sizeof client))) return st;
    AURenderCallbackStruct cb{Fill, nullptr};
    if ((st = AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &cb, sizeof cb))) return st;
    if ((st = AudioUnitInitialize(unit))) return st;
    return AudioOutputUnitStart(unit);
}

OSStatus OpenInput(AudioDeviceID dev, Capture& cap, Float64 clientRate) {
    OSStatus st = AudioComponentInstanceNew(Hal(), &cap.unit);
    if (st) return st;
    UInt32 one = 1, zero = 0;
    if ((st = AudioUnitSetProperty(cap.unit, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input, 1, &one, 4))) return st;
    if ((st = AudioUnitSetProperty(cap.unit, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Output, 0, &zero, 4))) return st;
    if ((st = AudioUnitSetProperty(cap.unit, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, &dev, 4))) return st;
    AudioStreamBasicDescription client = FloatPlanar(clientRate, 1);
    if ((st = AudioUnitSetProperty(cap.unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 1, &client, sizeof client))) return st;
    AURenderCallbackStruct cb{Capture::Proc, &cap};
    if ((st = AudioUnitSetProperty(cap.unit, kAudioOutputUnitProperty_SetInputCallback, kAudioUnitScope_Global, 0, &cb, sizeof cb))) return st;
    if ((st = AudioUnitInitialize(cap.unit))) return st;
    return AudioOutputUnitStart(cap.unit);
}

// A duplex device with every kind of client: input units at the device's
// rate and converted, output units float planar, 16-bit interleaved and
// converted, and an IOProc.
class SimDeviceCycleRealTimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        qixsim::Reset();
        qixsim::SetDefaultClockMode(qixsim::ClockMode::Stepped);
        g_armed = false;
        g_calls = 0;
    }
    void TearDown() override {
        g_armed = false;
        if (m_proc) {
            AudioDeviceStop(m_dev, m_proc);
            AudioDeviceDestroyIOProcID(m_dev, m_proc);
        }
        for (AudioUnit u : m_units) AudioComponentInstanceDispose(u);
        qixsim::Reset();
    }
    void Open(AudioDeviceID dev) {
        m_dev = dev;
        for (Float64 rate : {48000.0, 16000.0}) {
            m_caps.emplace_back(new Capture);
            ASSERT_EQ(OpenInput(dev, *m_caps.back(), rate), noErr);
            m_units.push_back(m_caps.back()->unit);
        }
        for (const auto& client : {FloatPlanar(48000, 2), Int16Interleaved(48000, 2), FloatPlanar(44100, 2)}) {
            AudioUnit u = nullptr;
            ASSERT_EQ(OpenOutput(dev, u, client), noErr);
            m_units.push_back(u);
        }
        ASSERT_EQ(AudioDeviceCreateIOProcID(dev, Proc, nullptr, &m_proc), noErr);
        ASSERT_EQ(AudioDeviceStart(dev, m_proc), noErr);
    }

    AudioDeviceID m_dev = 0;
    std::vector<std::unique_ptr<Capture>> m_caps;
    std::vector<AudioUnit> m_units;
    AudioDeviceIOProcID m_proc = nullptr;
};

TEST_F(SimDeviceCycleRealTimeTest, SteppedCyclesAreRealTimeSafe) {
    AudioDeviceID dev = qixsim::AddDevice(qixsim::DuplexDeviceConfig("Duplex", 1, 2, 48000));
    ASSERT_EQ(qixsim::SetInputSource(dev, qixsim::MakeToneSource(440, 0.5f)), noErr);
    ASSERT_EQ(qixsim::SetCyclePattern(dev, {441, 512, 8192, 480}), noErr);
    Open(dev);
    ASSERT_EQ(qixsim::StepDevice(dev, 40), 40u);  // scratch buffers reach their size

    g_armed = true;
    const int before = g_calls.load();
    UInt32 ran = 0;
    {
        qix_test::AudioThreadWatch callbacks("device callbacks");
        ran = qixsim::StepDevice(dev, 300);
    }
    EXPECT_EQ(ran, 300u);
    EXPECT_EQ(g_calls.load() - before, 300 * 6);  // two input units, three output units, one IOProc
    qix_test::RtCounts cycle;
    {
        // The whole cycle on the stepping thread: the device lookup and the
        // device's lock, taken once for the run, are all it may take.
        qix_test::AudioThreadScope steps("stepped device cycle");
        ran = qixsim::StepDevice(dev, 300);
        cycle = steps.Counts();
        steps.Dismiss();
    }
    EXPECT_EQ(ran, 300u);
    EXPECT_EQ(cycle.allocs, 0u);
    EXPECT_EQ(cycle.frees, 0u);
    EXPECT_LE(cycle.locks, 2u) << "per-cycle locks in the device cycle";
}

// The client-call scope brackets exactly the calls into the clients: the
// device's own work around them (here a recording sink that grows and locks
// a cycle, and a buffer source) stays outside, so a test that marks through
// the scope counts only what the clients do.
std::optional<qix_test::AudioThreadMark> g_clientMark;
int g_clientDepth = 0;
int g_clientBegins = 0;
bool g_clientNested = false;
void MarkClientCall(void*, bool begin) {
    if (begin) {
        if (g_clientDepth++ != 0) g_clientNested = true;
        ++g_clientBegins;
        g_clientMark.emplace();
    } else {
        --g_clientDepth;
        g_clientMark.reset();
    }
}

TEST_F(SimDeviceCycleRealTimeTest, ClientCallScopeLeavesTheDevicesOwnWorkOutside) {
    AudioDeviceID dev = qixsim::AddDevice(qixsim::DuplexDeviceConfig("Duplex", 1, 2, 48000));
    ASSERT_EQ(qixsim::SetInputSource(
                  dev, std::make_shared<qixsim::BufferSource>(std::vector<float>(48000, 0.25f), 1, 48000, true)),
              noErr);
    auto sink = std::make_shared<qixsim::BufferSink>();
    ASSERT_EQ(qixsim::SetOutputSink(dev, sink), noErr);
    Open(dev);
    ASSERT_EQ(qixsim::StepDevice(dev, 40), 40u);  // scratch buffers reach their size

    qixsim::SetClientCallScope(&MarkClientCall, nullptr);
    g_clientBegins = 0;
    qix_test::RtCounts clients;
    {
        qix_test::AudioThreadWatch watch("client calls of the device cycles");
        EXPECT_EQ(qixsim::StepDevice(dev, 300), 300u);
        clients = watch.Counts();
    }
    qixsim::SetClientCallScope(nullptr, nullptr);
    EXPECT_EQ(g_clientBegins, 300 * 6);  // two input units, three output units, one IOProc
    EXPECT_EQ(g_clientDepth, 0);
    EXPECT_FALSE(g_clientNested);
    EXPECT_TRUE(clients.Clean());
    EXPECT_GT(sink->Frames(), 0u);

    // The same cycles marked whole do count the device's side, where the
    // harness sees it: the sink's lock at least.
    if (qix_test::LocksCounted()) {
        qix_test::AudioThreadScope whole("whole device cycles");
        EXPECT_EQ(qixsim::StepDevice(dev, 30), 30u);
        EXPECT_GE(whole.Counts().locks, 30u);
        whole.Dismiss();
    }
    // Removed, the scope is not called.
    EXPECT_EQ(qixsim::StepDevice(dev, 5), 5u);
    EXPECT_EQ(g_clientBegins, 300 * 6);
}

TEST_F(SimDeviceCycleRealTimeTest, ClockThreadCyclesAreRealTimeSafe) {
    qixsim::DeviceConfig cfg = qixsim::DuplexDeviceConfig("Duplex", 1, 2, 48000);
    cfg.bufferFrameSize = 64;  // 1.3 ms cycles keep the test short
    AudioDeviceID dev = qixsim::AddDevice(cfg);
    ASSERT_EQ(qixsim::SetInputSource(dev, qixsim::MakeNoiseSource(0.1f)), noErr);
    Open(dev);
    ASSERT_EQ(qixsim::SetDeviceClockMode(dev, qixsim::ClockMode::RealTime), noErr);
    auto waitCalls = [](int n) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (g_calls.load() < n && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        return g_calls.load() >= n;
    };
    ASSERT_TRUE(waitCalls(6 * 20));  // warm-up on the clock thread
    {
        qix_test::AudioThreadWatch callbacks("device callbacks on the clock thread");
        g_armed = true;
        ASSERT_TRUE(waitCalls(g_calls.load() + 6 * 100));
        g_armed = false;
        ASSERT_EQ(qixsim::SetDeviceClockMode(dev, qixsim::ClockMode::Stepped), noErr);  // joins the clock thread
    }
}

}  // namespace
