// Microphone audio from a stepped simulated input device through the input
// unit, the macOS capture platform and the capture engine to a receiver,
// checked sample for sample against what the device source produced.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "capture/CaptureTestSupport.h"
#include "capture/QixAeAudioCapture.h"
#include "capture/mac/AudioCapturePlatformMac.h"
#include "capture/mac/AudioUnitRecordChannel.h"
#include "coreaudio/SimHal.h"
#include "coreaudio/SimWavFile.h"
#include "foundation/AudioDefaultSettings.h"
#include "foundation/TavErrorCodes.h"
#include "foundation/Varod.h"
#include "moru/MrTime.h"
#include "support/AudioThreadHarness.h"
#include "support/TestSignals.h"
#include "vintrel/Vintrel.h"

using namespace capture_test;
using ulmarin::CQixAeAudioCapture;

namespace {

// Deterministic per-channel tones, kept as produced (interleaved).
class ToneSource {
public:
    // Each channel has its own generator with different parameters, so a channel that is dropped
    // or counted twice changes the mean that Mono() works out.
    explicit ToneSource(uint32_t channels, double rate) : m_channels(channels) {
        for (uint32_t c = 0; c < channels; ++c) m_gen.emplace_back(300.0 + 200.0 * c, rate, 0.4 / (c + 1));
        // The callback appends while there is room here, so recording does not allocate during a
        // cycle. 1 << 22 is 4194304 samples, nearly 44 s of 48 kHz stereo; samples past that still
        // go to the device but are left out of the record, and Mono() would come out short.
        m_produced.reserve(1 << 22);
    }
    // The returned source holds a raw this, so the ToneSource has to outlive every cycle the
    // device is stepped with.
    qixsim::SourcePtr Make() {
        return qixsim::MakeCallbackSource([this](float* out, uint32_t frames, uint32_t channels, double) {
            for (uint32_t i = 0; i < frames; ++i) {
                for (uint32_t c = 0; c < channels; ++c) {
                    // A device with more channels than tones repeats the last generator, which
                    // then advances more than once per frame. Mono() splits the record by
                    // m_channels, so its result holds when the device has exactly that many
                    // channels, as it does in the tests here.
                    const float v = static_cast<float>(m_gen[c < m_channels ? c : m_channels - 1].Next());
                    out[i * channels + c] = v;
                    if (m_produced.size() < m_produced.capacity()) m_produced.push_back(v);
                }
            }
        });
    }
    // The mono signal the engine must hand out: the channel mean in float.
    std::vector<float> Mono() const {
        // The sum adds the channels in order and divides last. The tests compare floats with ==,
        // so another order of operations, or a sum kept in double, could differ in the last bit.
        // Stereo samples 0.4 and 0.2 give 0.3; an incomplete last frame is skipped.
        std::vector<float> m;
        for (size_t i = 0; i + m_channels <= m_produced.size(); i += m_channels) {
            float sum = 0.0f;
            for (uint32_t c = 0; c < m_channels; ++c) sum += m_produced[i + c];
            m.push_back(sum / static_cast<float>(m_channels));
        }
        return m;
    }

private:
    uint32_t m_channels;
    std::vector<qix_test::ToneGenerator> m_gen;
    std::vector<float> m_produced;
};

// Fixture that owns one engine at a time on simulated devices. A test adds a device with AddMic(),
// may give it a source, calls StartEngine() and then moves audio with StepDevice(). In stepped
// mode no cycle runs by itself, so callback and chunk counts are exact. Tests that loop over cases
// take the engine down themselves before the next StartEngine().
class CaptureMacPlatformTest : public ::testing::Test {
protected:
    void SetUp() override {
        qixsim::Reset();
        qixsim::SetDefaultClockMode(qixsim::ClockMode::Stepped);
        qixsim::vintrel::SetMicrophoneAccess(true);
    }
    // The engine goes before the simulator is reset, so that it closes its device while the
    // simulator still knows it. cap may already be empty, because some tests finish the engine
    // themselves. Resetting it here also ends the engine before receiver is destroyed, which it
    // was given as a raw pointer.
    void TearDown() override {
        if (cap) {
            cap->Close(ulmarin::kAudioDeviceCloseForce);
            cap->UnInit();
            cap.reset();
        }
        qixsim::Reset();
    }
    AudioDeviceID AddMic(uint32_t channels, double rate, uint32_t frames, const std::string& uid = "sim-mic") {
        qixsim::DeviceConfig cfg = qixsim::InputDeviceConfig("Desk Mic", channels, rate);
        cfg.uid = uid;
        cfg.bufferFrameSize = frames;
        return qixsim::AddDevice(cfg);
    }
    // Names the device both by its numeric id and by its UID. The strings are copied without a
    // terminator and measured by their length fields; 8 is the length of "Desk Mic". uid has to
    // fit into sCoreID, as its full length is copied.
    static QixAEdeviceID DeviceRecord(AudioDeviceID dev, const std::string& uid) {
        QixAEdeviceID id;
        id.dwWaveID = dev;
        std::memcpy(id.sCoreID, uid.data(), uid.size());
        id.nCoreIDLen = static_cast<uint32_t>(uid.size());
        std::memcpy(id.sFriendlyName, "Desk Mic", 8);
        id.nFriendlyNameLen = 8;
        return id;
    }
    // Brings up a capturing engine: init, sinks, device, receiver, open. The receiver is attached
    // before Open() so that the first callback already reaches it. cap must be empty on entry,
    // since assigning varod destroys the object the previous engine was given. On success the
    // device is running but has not been stepped yet.
    void StartEngine(AudioDeviceID dev, const std::string& uid = "sim-mic") {
        varod = std::make_unique<ulmarin::Varod>(5u);
        cap = std::make_unique<CQixAeAudioCapture>(varod.get());
        ASSERT_EQ(cap->Init(), 0);
        ASSERT_EQ(cap->InitParam(), 0);
        cap->SetMetricsSink(&metrics);
        ASSERT_EQ(cap->SetErrorMessageSink(&errors), 0);
        QixAEdeviceID id = DeviceRecord(dev, uid);
        // No device in these tests runs at 16 kHz, so a format read back later shows whether it
        // came from the device or from the wish.
        QixWaveFormat wish = MakeQixWaveFormat(16000, 1, 16);
        ASSERT_EQ(cap->SetDevice(&id, &wish), 0);
        receiver = std::make_unique<RecordingReceiver>(true);
        ASSERT_EQ(cap->AddCaptureReceiver(receiver.get()), 0);
        ASSERT_EQ(cap->Open(ulmarin::kAudioDeviceOpenEngine), 0);
        ASSERT_TRUE(qixsim::DeviceRunning(dev));
    }
    // Null when the platform in use is of another class or holds no channel. Stopping the capture
    // deletes the channel, so look it up again after a restart instead of keeping the pointer.
    CAudioUnitRecordChannel* Channel() const {
        auto* p = dynamic_cast<QixAeAudioCapturePlatformMac*>(cap->PlatformInUse());
        return p != nullptr ? p->RecordChannel() : nullptr;
    }

    FullMetricsSink metrics;
    RecordingErrorSink errors;
    std::unique_ptr<ulmarin::Varod> varod;
    std::unique_ptr<CQixAeAudioCapture> cap;
    std::unique_ptr<RecordingReceiver> receiver;
};

TEST_F(CaptureMacPlatformTest, MicrophoneAudioReachesTheReceiverSampleForSample) {
    struct Case {
        const char* name;
        uint32_t channels;
        double rate;
        uint32_t frames;
        // The chunk sizes one device callback is cut into. A full chunk is 10 ms, 480 frames at 48
        // kHz or 441 at 44.1 kHz. A 512-frame cycle gives 441 and then the remaining 71 as a short
        // chunk of its own; the rest is not held back for the next callback, so 50 cycles make 100
        // chunks.
        std::vector<int> chunksPerCallback;
    } const cases[] = {
        {"mono 48 kHz, 10 ms cycles", 1, 48000, 480, {480}},
        {"stereo 48 kHz down-mixed", 2, 48000, 480, {480}},
        {"mono 44.1 kHz, 512-frame cycles", 1, 44100, 512, {441, 71}},
        {"stereo 44.1 kHz, 441-frame cycles", 2, 44100, 441, {441}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ToneSource tone(c.channels, c.rate);
        const AudioDeviceID mic = AddMic(c.channels, c.rate, c.frames);
        qixsim::SetInputSource(mic, tone.Make());
        StartEngine(mic);
        QixWaveFormat f{};
        cap->GetWaveFormat(f);
        EXPECT_EQ(f.nSamplesPerSec, static_cast<uint32_t>(c.rate));  // the device's rate, not the wish
        EXPECT_EQ(f.nChannels, c.channels);
        EXPECT_EQ(f.wBitsPerSample, 32);
        EXPECT_EQ(qixsim::StepDevice(mic, 50), 50u);
        const std::vector<float> mono = tone.Mono();
        // Fifty cycles must have asked the source for exactly 50 times the cycle length, 25600
        // frames in the 512-frame case. The comparison that follows has no tolerance, so one lost,
        // repeated or rescaled sample fails it.
        ASSERT_EQ(mono.size(), 50u * c.frames);
        EXPECT_EQ(receiver->Floats(), mono);
        EXPECT_EQ(receiver->Rate(), static_cast<unsigned>(c.rate));
        std::vector<int> expected;
        for (int i = 0; i < 50; ++i) expected.insert(expected.end(), c.chunksPerCallback.begin(), c.chunksPerCallback.end());
        EXPECT_EQ(receiver->Chunks(), expected);
        cap->Close(ulmarin::kAudioDeviceCloseForce);
        EXPECT_FALSE(qixsim::DeviceRunning(mic));
        cap->UnInit();
        cap.reset();
        // The device has to go before the next case, which adds another one under the same UID,
        // and before tone leaves its scope, because the device's source points into it.
        qixsim::RemoveDevice(mic);
    }
}

// A 16-bit WAV file played by the simulated microphone: every sample the file
// holds reaches the receiver in 10 ms chunks, the channels averaged in float
// (the down-mix of the capture path), read back from the file independently.
TEST_F(CaptureMacPlatformTest, WavFileSourceArrivesInTenMillisecondChunksSampleExact) {
    struct Case {
        const char* name;
        uint16_t channels;
        uint32_t rate;
    } const cases[] = {
        {"mono 48 kHz", 1, 48000},
        {"stereo 48 kHz", 2, 48000},
        {"mono 44.1 kHz", 1, 44100},
        {"stereo 44.1 kHz", 2, 44100},
    };
    constexpr uint32_t kCycles = 30;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 10 ms of audio, 480 or 441 frames. It also serves as the device's cycle length, so each
        // callback is exactly one chunk and 30 cycles use up the whole file: 14400 frames at 48
        // kHz, 13230 at 44.1 kHz.
        const uint32_t chunk = c.rate / 100;
        const uint32_t frames = chunk * kCycles;
        // Channel count and rate are part of the name, as in capture_wav_2_44100.wav, so the cases
        // do not share a file.
        const std::string path = ::testing::TempDir() + "capture_wav_" + std::to_string(c.channels) + "_" +
                                 std::to_string(c.rate) + ".wav";
        {
            std::vector<float> pcm(static_cast<size_t>(frames) * c.channels);
            for (uint16_t ch = 0; ch < c.channels; ++ch) {
                qix_test::ToneGenerator g(440.0 + 330.0 * ch, c.rate, 0.6 / (ch + 1), 0.3 * ch);
                for (uint32_t i = 0; i < frames; ++i) pcm[static_cast<size_t>(i) * c.channels + ch] = static_cast<float>(g.Next());
            }
            qixsim::WavFileWriter w;
            ASSERT_TRUE(w.Open(path, c.rate, c.channels, qixsim::WavSampleFormat::Pcm16));
            ASSERT_TRUE(w.Write(pcm.data(), frames));
            w.Close();
        }
        qixsim::WavData wav;
        std::string why;
        ASSERT_TRUE(qixsim::ReadWavFile(path, wav, &why)) << why;
        ASSERT_EQ(wav.samples.size(), static_cast<size_t>(frames) * c.channels);
        // Expected values come from the samples read back, not from pcm. Storing the tones as
        // 16-bit rounds them, so the floats that went into the writer would not match exactly what
        // the microphone plays.
        std::vector<float> expected(frames);
        for (uint32_t i = 0; i < frames; ++i) {
            float sum = 0.0f;
            for (uint16_t ch = 0; ch < c.channels; ++ch) sum += wav.samples[static_cast<size_t>(i) * c.channels + ch];
            expected[i] = sum / static_cast<float>(c.channels);
        }
        auto source = qixsim::MakeWavFileSource(path, false, &why);
        ASSERT_NE(source, nullptr) << why;
        const AudioDeviceID mic = AddMic(c.channels, c.rate, chunk);
        qixsim::SetInputSource(mic, source);
        StartEngine(mic);
        ASSERT_EQ(qixsim::StepDevice(mic, kCycles), kCycles);
        EXPECT_EQ(receiver->Floats(), expected);
        EXPECT_EQ(receiver->Chunks(), std::vector<int>(kCycles, static_cast<int>(chunk)));
        EXPECT_EQ(receiver->Rate(), c.rate);
        cap->Close(ulmarin::kAudioDeviceCloseForce);
        cap->UnInit();
        cap.reset();
        qixsim::RemoveDevice(mic);
        std::remove(path.c_str());
    }
}

TEST_F(CaptureMacPlatformTest, SteadyStateCallbacksAllocateNothingAndTakeNoMutex) {
    ToneSource tone(2, 48000);
    const AudioDeviceID mic = AddMic(2, 48000, 480);
    qixsim::SetInputSource(mic, tone.Make());
    StartEngine(mic);
    // Callbacks 1 to 20 run outside the measured scope, so buffers and state set up on first use
    // are not counted. The 700 that follow are numbers 21 to 720 and take in the 600th.
    qixsim::StepDevice(mic, 20);  // warm-up
    qix_test::RtCounts counts;
    {
        qix_test::AudioThreadScope scope("stepped capture cycles");
        EXPECT_EQ(qixsim::StepDevice(mic, 700), 700u);  // spans a 600-callback statistics line
        // Taken while the scope is still open and checked after it has closed, so that the checks
        // on the counts are not measured themselves.
        counts = scope.Counts();
        scope.Dismiss();
    }
    EXPECT_EQ(counts.allocs, 0u);
    EXPECT_EQ(counts.frees, 0u);
    // The simulated device's own lookup and cycle lock, taken once per run.
    EXPECT_LE(counts.locks, 2u);
    // One chunk for each of the 20 + 700 callbacks. Without this, a stream that had gone quiet
    // would also pass the allocation and lock checks.
    EXPECT_EQ(receiver->Chunks().size(), 720u);
}

TEST_F(CaptureMacPlatformTest, PhysicalFormatChangeAsksForReinitAndTheRestartRecovers) {
    ToneSource tone(1, 48000);
    const AudioDeviceID mic = AddMic(1, 48000, 480);
    qixsim::SetInputSource(mic, tone.Make());
    StartEngine(mic);
    qixsim::StepDevice(mic, 5);
    // Mono 32-bit float at 44.1 kHz: 4 bytes per frame and one frame per packet. The device was
    // started at 48 kHz, so the rate is what the running unit no longer agrees with.
    AudioStreamBasicDescription fmt{44100, kAudioFormatLinearPCM, kAudioFormatFlagIsFloat, 4, 1, 4, 1, 32, 0};
    ASSERT_EQ(qixsim::SetStreamFormat(mic, true, fmt), 0);
    // Lets the pending listener calls finish; reading the error counter before that could miss the
    // report.
    qixsim::FlushNotifications();
    EXPECT_GE(errors.count.load(), 1);
    EXPECT_EQ(errors.last.load(), static_cast<int>(QIXAE_CAPTURE_ENGINE_REINIT));
    // What the engine facade's job does with the report, off the listener thread.
    ASSERT_EQ(cap->Restart(false), 0);
    ASSERT_TRUE(cap->IsStarted());
    ASSERT_TRUE(qixsim::DeviceRunning(mic));
    // Growth is all that is asked for here. At the new rate 10 ms is 441 frames, so a 480-frame
    // cycle can be cut into more than one chunk and the count need not rise by exactly five.
    const size_t before = receiver->Chunks().size();
    qixsim::StepDevice(mic, 5);
    EXPECT_GT(receiver->Chunks().size(), before);
}

// The microphone in use disappears mid-stream. The input unit has no listener
// for that: its callbacks end, the engine stays started and its capture count
// stops growing (what the engine's one-second watchdog reads as a device
// error). The restart that follows no longer finds the device by its UID,
// binds the input unit to the default input the system chose instead and
// captures at that device's rate and channel count.
TEST_F(CaptureMacPlatformTest, RemovedMicrophoneStopsDeliveringAndTheRestartMovesToTheDefaultInput) {
    ToneSource tone(1, 48000);
    const AudioDeviceID mic = AddMic(1, 48000, 480);
    ToneSource spareTone(2, 44100);
    // The spare differs from the first microphone in rate, channel count and cycle length, so each
    // check after the restart can tell which of the two is being captured.
    const AudioDeviceID spare = AddMic(2, 44100, 441, "spare-mic");
    qixsim::SetInputSource(mic, tone.Make());
    qixsim::SetInputSource(spare, spareTone.Make());
    StartEngine(mic);
    ASSERT_EQ(qixsim::StepDevice(mic, 5), 5u);
    int count = 0;
    ASSERT_EQ(cap->GetCaptureCount(count), 0);
    EXPECT_EQ(count, 5);

    ASSERT_EQ(qixsim::RemoveDevice(mic), 0);
    qixsim::FlushNotifications();
    ASSERT_EQ(qixsim::DefaultInputDevice(), spare);
    EXPECT_EQ(qixsim::StepDevice(spare, 3), 0u);  // nothing runs the spare yet
    // Starts at -1 so that a call that leaves the output untouched cannot pass for an unchanged
    // count of 5.
    int after = -1;
    cap->GetCaptureCount(after);
    EXPECT_EQ(after, count);
    EXPECT_EQ(receiver->Chunks().size(), 5u);
    EXPECT_TRUE(cap->IsStarted());
    EXPECT_EQ(errors.count.load(), 0);  // no listener of the unit hears of it

    ASSERT_EQ(cap->Restart(false), 0);
    EXPECT_TRUE(cap->IsStarted());
    ASSERT_NE(Channel(), nullptr);
    EXPECT_EQ(Channel()->InputDeviceID(), spare);
    QixWaveFormat f{};
    cap->GetWaveFormat(f);
    EXPECT_EQ(f.nSamplesPerSec, 44100u);
    EXPECT_EQ(f.nChannels, 2);
    ASSERT_EQ(qixsim::StepDevice(spare, 4), 4u);
    // The same receiver stays attached across the restart, so its list holds both devices in
    // order: five chunks of 480 from the removed microphone, then four of 441 from the spare. A
    // chunk from the wrong device or a lost one breaks the sequence.
    const std::vector<int> want{480, 480, 480, 480, 480, 441, 441, 441, 441};
    EXPECT_EQ(receiver->Chunks(), want);
    EXPECT_EQ(receiver->Rate(), 44100u);
    // The restart's open succeeded on the replacement device.
    auto opens = metrics.CaptureKind(kCaptureMetricsOpen);
    // The first open belongs to StartEngine() and the last to the restart, so back() is the one
    // that tells how the replacement device was opened.
    ASSERT_GE(opens.size(), 2u);
    EXPECT_EQ(opens.back().result, 0);
}

// Turns the input unit's starvation check on ("AudioCaptureRestartInterval")
// and drives the steady clock by hand for the scope's life.
class StarvationCheckScope {
public:
    // Build this before StartEngine(), so that the engine starts with the setting and the mock
    // clock in place. Both are process-wide, not tied to a channel.
    StarvationCheckScope() {
        CAudioDefaultSettings::getInstance()->LoadFromText(
            "{\"AudioEngineSettings\": {\"MACOS\": {\"DaemonSetting\": {\"AudioCaptureRestartInterval\": 30}}}}");
        // The mock clock counts microseconds, so it starts at 1 s and stands still until
        // advance_mock_time() is called.
        set_mock_time(1000000);
    }
    // Puts back the real clock and the built-in settings; tests that run later in the same process
    // would otherwise inherit a frozen clock and an active check.
    ~StarvationCheckScope() {
        clear_mock_time();
        CAudioDefaultSettings::getInstance()->LoadFromText(kQixAeBuiltinSettings);
    }
};

// The check compares the audio of 1000 callbacks with the clock: a device
// with short buffers that keeps up is left alone, one whose audio falls a
// second or more behind the clock is reported once per statistics line.
TEST_F(CaptureMacPlatformTest, StarvationCheckGoesByTheClockNotByTheCallbackCount) {
    // 1000 callbacks of 480 frames hold 10 s of audio. At 12 ms each the clock has moved 12 s, so
    // the audio is 2 s behind and both lines report. At 10.5 ms it is 0.5 s behind; two lines add
    // up to 1 s, yet no report is due, so the lag must not carry over from line to line. 1000
    // callbacks of 32 frames hold 0.667 s, and at 2 ms each they fall 1.33 s behind.
    struct Case {
        const char* name;
        uint32_t frames;       // per callback, 48 kHz mono
        uint64_t usPerCallback;  // mock clock advance per callback
        int reports;           // REINIT reports after 2000 callbacks
    } const cases[] = {
        {"32-frame buffers in real time", 32, 667, 0},
        {"10 ms buffers in real time", 480, 10000, 0},
        {"10 ms buffers, audio 0.5 s behind per line", 480, 10500, 0},
        {"10 ms buffers arriving every 12 ms", 480, 12000, 2},
        {"32-frame buffers arriving every 2 ms", 32, 2000, 2},
    };
    StarvationCheckScope check;
    // Without this the three cases that expect no report would also pass with the check switched
    // off.
    ASSERT_NE(CAudioDefaultSettings::getInstance()->GetAudioCaptureRestartInterval(), -1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No source is attached: the check goes by frame counts and time, whatever the samples
        // hold.
        const AudioDeviceID mic = AddMic(1, 48000, c.frames);
        StartEngine(mic);
        // The sink is shared by all cases, so the count starts over here, after the start and
        // before the first callback.
        errors.count = 0;
        for (int i = 0; i < 2000; ++i) {
            // The clock moves before each single step. Stepping 2000 cycles in one call would run
            // them all at the same mock time and no lag could build up.
            advance_mock_time(c.usPerCallback);
            ASSERT_EQ(qixsim::StepDevice(mic, 1), 1u);
        }
        qixsim::FlushNotifications();
        EXPECT_EQ(errors.count.load(), c.reports);
        // errors.last keeps its value from an earlier case, so it says something about this case
        // only when this case reported.
        if (c.reports > 0) {
            EXPECT_EQ(errors.last.load(), static_cast<int>(QIXAE_CAPTURE_ENGINE_REINIT));
        }
        cap->Close(ulmarin::kAudioDeviceCloseForce);
        cap->UnInit();
        cap.reset();
        qixsim::RemoveDevice(mic);
    }
}

// Time spent paused is not missing audio.
TEST_F(CaptureMacPlatformTest, StarvationCheckIgnoresAPause) {
    StarvationCheckScope check;
    const AudioDeviceID mic = AddMic(1, 48000, 480);
    StartEngine(mic);
    ASSERT_NE(Channel(), nullptr);
    for (int i = 0; i < 500; ++i) {
        advance_mock_time(10000);
        qixsim::StepDevice(mic, 1);
    }
    ASSERT_EQ(Channel()->PauseRecordChannel(true), 0);
    advance_mock_time(30000000);  // 30 s paused
    ASSERT_EQ(Channel()->PauseRecordChannel(false), 0);
    // 1000 callbacks after the pause are enough to complete a line, whether the count goes on from
    // 500 or starts again. If the 30 s were counted as missing audio, that line would be far
    // beyond the one-second limit and would report.
    for (int i = 0; i < 1000; ++i) {
        advance_mock_time(10000);
        qixsim::StepDevice(mic, 1);
    }
    qixsim::FlushNotifications();
    EXPECT_EQ(errors.count.load(), 0);
}

// Render buffers that cannot be allocated fail the open: the engine does not
// report a started microphone that never delivers.
TEST_F(CaptureMacPlatformTest, FailedBufferListAllocationFailsTheOpen) {
    const AudioDeviceID mic = AddMic(1, 48000, 480);
    {
        // The inner block destroys this channel before the engine opens the same microphone
        // further down.
        CAudioUnitRecordChannel ch;
        CFStringRef uid = CFStringCreateWithCString(kCFAllocatorDefault, "sim-mic", kCFStringEncodingUTF8);
        UInt32 rate = 48000;
        QixAEdeviceID rec;
        // Arms one failure for the whole class, not for this object. The first Init uses it up,
        // which is why the second can succeed without disarming it.
        CAudioUnitRecordChannel::FailBufferListAllocations(1);
        EXPECT_EQ(ch.Init(rate, 10, 0, uid, nullptr, nullptr, &rec, nullptr), static_cast<OSStatus>(TAV_E_OUTOFMEMORY));
        EXPECT_FALSE(ch.IsInited());
        // A later Init runs the whole set-up again.
        EXPECT_EQ(ch.Init(rate, 10, 0, uid, nullptr, nullptr, &rec, nullptr), 0);
        EXPECT_TRUE(ch.IsInited());
        CFRelease(uid);
    }
    CAudioUnitRecordChannel::FailBufferListAllocations(1);
    varod = std::make_unique<ulmarin::Varod>(5u);
    cap = std::make_unique<CQixAeAudioCapture>(varod.get());
    ASSERT_EQ(cap->Init(), 0);
    cap->SetMetricsSink(&metrics);
    QixAEdeviceID id = DeviceRecord(mic, "sim-mic");
    QixWaveFormat wish = MakeQixWaveFormat(48000, 1, 32);
    ASSERT_EQ(cap->SetDevice(&id, &wish), 0);
    // The caller gets the general open failure, while the cause, out of memory, travels in the
    // value field of the metrics record checked below.
    EXPECT_EQ(cap->Open(ulmarin::kAudioDeviceOpenEngine), static_cast<int>(TAV_E_OPEN_DEVICE_FAILED));
    EXPECT_FALSE(cap->IsStarted());
    EXPECT_FALSE(qixsim::DeviceRunning(mic));
    auto opens = metrics.CaptureKind(kCaptureMetricsOpen);
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].result, static_cast<int32_t>(TAV_E_OPEN_DEVICE_FAILED));
    // The code is narrowed to 32 bits signed first and then widened, so the sign is kept. Widening
    // an unsigned code directly would give a different 64-bit number whenever its top bit is set.
    EXPECT_EQ(opens[0].value, static_cast<int64_t>(static_cast<int32_t>(TAV_E_OUTOFMEMORY)));
    CAudioUnitRecordChannel::FailBufferListAllocations(0);
    // The same engine opens again without a new Init() or SetDevice(), so a failed open must leave
    // its state and chosen device usable.
    EXPECT_EQ(cap->Open(ulmarin::kAudioDeviceOpenEngine), 0);
    EXPECT_TRUE(qixsim::DeviceRunning(mic));
}

TEST_F(CaptureMacPlatformTest, RenderFailuresAreReportedOncePerStart) {
    ToneSource tone(1, 48000);
    const AudioDeviceID mic = AddMic(1, 48000, 480);
    qixsim::SetInputSource(mic, tone.Make());
    StartEngine(mic);
    // Drops the records of the open, so that what is read below comes from the render callbacks.
    metrics.Clear();
    qixsim::UnitFault fault;
    fault.calls = qixsim::kUnitRender;
    fault.status = -50;
    // The first two of the four renders fail and the last two succeed. That separates one report
    // per start from one per failure, which would give two, and leaves two chunks for the
    // receiver.
    fault.count = 2;
    qixsim::InjectUnitFault(fault);
    qixsim::StepDevice(mic, 4);
    int reports = 0;
    for (const auto& i : metrics.All()) {
        if (i.type != kQixAeMetricsDeviceStatus) continue;
        auto r = i.As<tagQIXAEDeviceStatusNotification>();
        EXPECT_EQ(r.errorKind, TAV_E_CAPTURE_RENDER_FAILED);
        EXPECT_EQ(r.code, -50);
        ++reports;
    }
    EXPECT_EQ(reports, 1);
    auto starts = metrics.CaptureKind(kCaptureMetricsStart);
    ASSERT_GE(starts.size(), 1u);
    EXPECT_EQ(starts[0].result, static_cast<int32_t>(TAV_E_CAPTURE_RENDER_FAILED));
    EXPECT_TRUE(starts[0].failed);
    EXPECT_EQ(starts[0].value, -50);
    EXPECT_EQ(receiver->Chunks().size(), 2u);  // the two good callbacks
}

TEST_F(CaptureMacPlatformTest, RenderBuffersGrowButNeverPastTheirCap) {
    ToneSource tone(1, 48000);
    const AudioDeviceID mic = AddMic(1, 48000, 441);
    qixsim::SetInputSource(mic, tone.Make());
    StartEngine(mic);
    ASSERT_NE(Channel(), nullptr);
    EXPECT_EQ(Channel()->BufferFrameSize(), 441u);
    // Cycles longer than the 441 frames the buffers were opened with. 512 is below the cap, so the
    // list grows to fit; 8192 is above it, so growth stops at the cap.
    qixsim::SetCyclePattern(mic, {512});
    qixsim::StepDevice(mic, 1);
    EXPECT_EQ(Channel()->BufferFrameSize(), 512u);
    qixsim::SetCyclePattern(mic, {8192});
    qixsim::StepDevice(mic, 1);
    EXPECT_EQ(Channel()->BufferFrameSize(), CAudioUnitRecordChannel::kMaxBufferFrames);
    // A cycle longer than the list is served with the frames that fit.
    const size_t total = receiver->Floats().size();
    // No 441-frame cycle was stepped, so the total is the 512 frames of the first cycle plus the
    // 6144 that fit of the second; the other 2048 of its 8192 frames are not delivered.
    EXPECT_EQ(total, 512u + 6144u);
}

TEST_F(CaptureMacPlatformTest, PlatformFormatAndPermission) {
    const AudioDeviceID mic = AddMic(2, 44100, 512);
    QixAeAudioCapturePlatformMac p(nullptr);
    QixAEdeviceID id = DeviceRecord(mic, "sim-mic");
    ASSERT_EQ(p.SetDevice(&id), 0);
    EXPECT_EQ(p.SetDevice(&id), 0);  // same device
    EXPECT_TRUE(p.IsDeviceSet(&id));
    QixWaveFormat f{};
    ASSERT_EQ(p.GetDefaultFormat(&f), 0);
    EXPECT_EQ(f.nChannels, 1);  // before an open
    EXPECT_EQ(f.nSamplesPerSec, 44100u);
    // 44100 frames of one channel at 4 bytes each. Before an open the format already has the
    // device's rate but not yet its two channels.
    EXPECT_EQ(f.nAvgBytesPerSec, 176400u);
    // The format is both input and output: the 16 kHz mono wish goes in, and OpenDevice()
    // overwrites it with what the device really delivers.
    f = MakeQixWaveFormat(16000, 1, 32);
    ASSERT_EQ(p.OpenDevice(&f), 0);
    EXPECT_EQ(f.nSamplesPerSec, 44100u);
    EXPECT_EQ(f.nChannels, 2);
    // Two channels of 4 bytes. The block covers all channels even though the data is
    // non-interleaved, unlike Core Audio's own stream description, which then counts the bytes of
    // a single channel.
    EXPECT_EQ(f.nBlockAlign, 8);
    EXPECT_EQ(f.bNonInterleaved, 1);
    FullMetricsSink m;
    p.SetMetricsDataSink(&m);
    // Access is withdrawn after the open, so the refusal is met in StartCapture().
    qixsim::vintrel::SetMicrophoneAccess(false);
    EXPECT_EQ(p.StartCapture(), 0);  // denied access is reported, capture goes on
    bool denied = false;
    for (const auto& i : m.All()) {
        if (i.type == kQixAeMetricsDeviceStatus && i.As<tagQIXAEDeviceStatusNotification>().errorKind == TAV_E_MIC_ACCESS_DENIED) {
            denied = true;
        }
    }
    EXPECT_TRUE(denied);
    EXPECT_EQ(p.StopCapture(), 0);
    EXPECT_EQ(p.StartCapture(), static_cast<int>(TAV_E_CAPTURE_UNIT_START_FAILED));  // stop deleted the channel
    QixAeAudioCapturePlatformMac none(nullptr);
    QixWaveFormat g{};
    EXPECT_EQ(none.OpenDevice(&g), static_cast<int>(TAV_E_POINTER));
    EXPECT_EQ(none.StartCapture(), static_cast<int>(TAV_E_CAPTURE_UNIT_START_FAILED));
}

TEST_F(CaptureMacPlatformTest, RefusedDeviceFallsBackToTheDefaultInputOnce) {
    // Added first, so it is the system's default input and the device the fallback should end up
    // on.
    const AudioDeviceID first = AddMic(1, 48000, 480, "first");
    const AudioDeviceID wanted = AddMic(1, 48000, 480, "wanted");
    qixsim::UnitFault fault;
    fault.calls = qixsim::kUnitSetProperty;
    fault.property = kAudioOutputUnitProperty_CurrentDevice;
    // The fault matches just the call that binds the unit to this device, and just once. Binding
    // the default device afterwards goes through, as does every other property the set-up writes.
    fault.deviceValue = wanted;
    fault.count = 1;
    qixsim::InjectUnitFault(fault);
    CAudioUnitRecordChannel ch;
    CFStringRef uid = CFStringCreateWithCString(kCFAllocatorDefault, "wanted", kCFStringEncodingUTF8);
    // Also an output: 16000 is the wish, and Init() replaces it with the rate of the device it
    // finally bound.
    UInt32 rate = 16000;
    QixAEdeviceID rec;
    ASSERT_EQ(ch.Init(rate, 10, 0, uid, nullptr, nullptr, &rec, nullptr), 0);
    CFRelease(uid);  // the channel keeps its own reference
    EXPECT_EQ(rate, 48000u);
    EXPECT_EQ(ch.InputDeviceID(), first);
    EXPECT_EQ(ch.GetDeviceChnNum(), 1u);
    EXPECT_FALSE(ch.GetDeviceDataNonInterleavedFlag());
}

}  // namespace
