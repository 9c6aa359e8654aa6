// Registry, life cycle, open/close and the fan-out of the device manager.
#include "DeviceManagerFixture.h"

#include "support/AudioThreadHarness.h"

using namespace dmtest;

// A repeated Init for a known device is a success and must not build a second engine, whereas a
// flow without an engine kind fails and leaves the list alone.
TEST_F(DeviceManagerTest, InitCreatesOneEnginePerDeviceByFlow) {
    EXPECT_EQ(dm.CallId(), 77);
    EXPECT_EQ(dm.Init(&mic, &fmt), 0);
    EXPECT_EQ(dm.Init(&mic, &fmt), 0);  // already exists
    EXPECT_EQ(dm.Engines().size(), 1u);
    // The count of one also rules out that the second Init built an engine and threw it away.
    EXPECT_EQ(dm.log.Count(":Init"), 1);  // logged before the device is bound
    for (uint32_t flow : {3u, 7u}) {
        QixAEdeviceID none = MakeId(flow, "Nothing");
        EXPECT_EQ(dm.Init(&none, &fmt), kAudioFail) << flow;
    }
    EXPECT_EQ(dm.Engines().size(), 1u);
    EXPECT_EQ(dm.Init(nullptr, &fmt), kPointer);
    EXPECT_EQ(dm.Init(&mic, nullptr), kPointer);
    dm.refuseJobs = true;
    EXPECT_EQ(dm.Init(&spk, &fmt), kAudioFail);  // the slot default when the job cannot run
}

// kNotImpl from any of the three creation steps is tolerated, while other nonzero codes end the
// creation and the engine is deleted.
TEST_F(DeviceManagerTest, CreationAcceptsNotImplButFailsOtherCodes) {
    struct Case { int init, initParam, setDevice; bool listed; };
    const Case cases[] = {{kNotImpl, 0, 0, true}, {0, kNotImpl, kNotImpl, true}, {kPointer, 0, 0, false},
                          {0, kAudioFail, 0, false}, {0, 0, -1, false}};
    int n = 0;
    for (const Case& c : cases) {
        // Each round needs a new name. An id that is already listed would answer 0 without
        // creating anything, and the script would go unused.
        QixAEdeviceID id = MakeId(0, ("Mic-" + std::to_string(n++)).c_str());
        dm.scripts[0] = EngineScript{c.init, c.initParam, c.setDevice};
        size_t before = dm.Engines().size();
        // The caller does not see the engine's own code: the row with kPointer also ends as
        // kAudioFail.
        EXPECT_EQ(dm.Init(&id, &fmt), c.listed ? 0 : kAudioFail);
        EXPECT_EQ(dm.Engines().size(), before + (c.listed ? 1 : 0));
    }
    // Five engines were made, and the two rows marked as listed are the ones that remain.
    EXPECT_EQ(dm.live, 2);  // failed engines were deleted
}

TEST_F(DeviceManagerTest, DeleteResetsSelectedSlotEvenWithoutEngine) {
    dm.m_CaptureDeviceID = mic;
    // The selected slot is cleared although the call fails for want of an engine, so the error
    // does not mean that nothing changed.
    EXPECT_EQ(dm.DeleteDevice(&mic, false), kInvalidArg);
    EXPECT_EQ(dm.m_CaptureDeviceID.sCoreID[0], '\0');
    EXPECT_EQ(dm.DeleteDevice(nullptr, false), kAudioFail);
    // The inner method reports a null id as kPointer, where the public call above gives
    // kAudioFail.
    EXPECT_EQ(dm.OnEngine([&] { return dm._deleteDevice(nullptr); }), kPointer);

    ASSERT_EQ(dm.Init(&spk, &fmt), 0);
    dm.m_PlaybackDeviceID = spk;
    EXPECT_EQ(dm.DeleteDevice(&spk, false), 0);
    EXPECT_EQ(dm.live, 0);
    EXPECT_EQ(dm.m_PlaybackDeviceID.sCoreID[0], '\0');
    EXPECT_EQ(dm.log.Count("BuiltInSpk-1:UnInit"), 1);
}

TEST_F(DeviceManagerTest, RemovalNotificationDeletesLaterOnEngineThread) {
    ASSERT_EQ(dm.Init(&spk, &fmt), 0);
    dm.m_PlaybackDeviceID = spk;
    // Neither of these two notifications may delete: the first is a removal with the last argument
    // true, the second an addition.
    dm.OnDeviceChange(&spk, kQixAEDeviceRemoved, true);
    dm.OnDeviceChange(&spk, kQixAEDeviceAdded, false);
    // The deletion would run later as a queued job, so the queue has to be emptied before the
    // engine count means anything.
    dm.Drain();
    EXPECT_EQ(dm.live, 1);
    {
        QixAEdeviceID transient = spk;  // the notification's id may vanish right after
        dm.OnDeviceChange(&transient, kQixAEDeviceRemoved, false);
        // The id is wiped while the deletion may still be waiting, so the queued job must work
        // from its own copy.
        transient.Reset();
    }
    dm.Drain();
    EXPECT_EQ(dm.live, 0);
    EXPECT_EQ(dm.m_PlaybackDeviceID.sCoreID[0], '\0');
}

TEST_F(DeviceManagerTest, RestartAndUninitDeviceTearDown) {
    EXPECT_EQ(dm.Restart(&mic), kPointer);
    ASSERT_EQ(dm.Init(&mic, &fmt), 0);
    ASSERT_EQ(dm.Init(&spk, &fmt), 0);
    EXPECT_EQ(dm.Restart(&mic), 0);
    EXPECT_EQ(dm.log.Count("BuiltInMic-1:Restart0"), 1);
    dm.OnEngine([&] { return dm._uninitDevice(), 0; });
    EXPECT_EQ(dm.live, 0);
    // Every engine is force-closed before any is deleted.
    std::vector<std::string> order;
    for (const auto& c : dm.log.calls)
        if (c.find("Close4") != std::string::npos || c.find("UnInit") != std::string::npos) order.push_back(c);
    // The expected order is Close4, Close4, UnInit, UnInit. Ending the engines one after the other
    // would put an UnInit in second place.
    ASSERT_EQ(order.size(), 4u);
    EXPECT_NE(order[0].find("Close4"), std::string::npos);
    EXPECT_NE(order[1].find("Close4"), std::string::npos);
}

// The number in an Open or Close log entry is the open type. The public calls use type 2 and
// attach the caller's handler, while the engine type attaches the manager's own proxy.
TEST_F(DeviceManagerTest, OpenByTypeAttachesHandlersAndProxies) {
    RecordingTransport tap;
    QixWaveFormat other = MakeQixWaveFormat(16000, 1, 16);
    CMrScopedTraceCapture cap(2);
    // The public open creates the engine with the handler's format, then type 2.
    ASSERT_EQ(dm.Open(&mic, &fmt, &tap), 0);
    EXPECT_EQ(dm.log.Count("BuiltInMic-1:AddExternalDataTransport"), 1);
    EXPECT_EQ(dm.log.Count("BuiltInMic-1:Open2"), 1);
    // The public open must not attach the proxy, so the two entries expected later belong to the
    // two engine opens.
    EXPECT_EQ(dm.log.Count("BuiltInMic-1:AddLocalDataTransport"), 0);
    // The engine's own open attaches the proxy (again on every open).
    dm.OnEngine([&] { return dm._open(&mic, &fmt, nullptr, ulmarin::kAudioDeviceOpenEngine); });
    dm.OnEngine([&] { return dm._open(&mic, &fmt, nullptr, ulmarin::kAudioDeviceOpenEngine); });
    // The manager does not check whether the proxy is already attached. Two opens give two adds.
    EXPECT_EQ(dm.log.Count("BuiltInMic-1:AddLocalDataTransport"), 2);
    // A rate mismatch is traced and the open goes on.
    EXPECT_EQ(dm.Open(&mic, &other, &tap), 0);
    EXPECT_TRUE(cap.Sink().Contains("check sample rate, not match,"));
    EXPECT_EQ(dm.Close(&mic, &tap), 0);
    EXPECT_EQ(dm.log.Count("BuiltInMic-1:RemoveExternalDataTransport"), 1);
    EXPECT_EQ(dm.log.Count("BuiltInMic-1:Close2"), 1);
    EXPECT_EQ(dm.live, 1);  // close never deletes

    Provider provider;
    ASSERT_EQ(dm.Open(&spk, &fmt, &provider), 0);
    EXPECT_EQ(dm.log.Count("BuiltInSpk-1:AddLocalProvider"), 1);
    // A close of the engine type with a provider takes off both the provider and the proxy.
    dm.OnEngine([&] { return dm._close(&spk, &provider, ulmarin::kAudioDeviceOpenEngine); });
    EXPECT_EQ(dm.log.Count("BuiltInSpk-1:RemoveLocalProvider"), 1);
    EXPECT_EQ(dm.log.Count("BuiltInSpk-1:RemoveLocalDataTransport"), 1);

    // A handler of the wrong kind is not attached.
    EXPECT_EQ(dm.Open(&spk, &fmt, &tap), 0);
    // tap is a transport and not a provider, so on a playback device the open succeeds and the
    // count stays at the 1 of the earlier open.
    EXPECT_EQ(dm.log.Count("BuiltInSpk-1:AddLocalProvider"), 1);
}

TEST_F(DeviceManagerTest, OpenCloseFailuresAndUnknownDevices) {
    CMrScopedTraceCapture cap(2);
    QixAEdeviceID none = MakeId(3, "SecretCore");
    EXPECT_EQ(dm.Open(&none, &fmt, nullptr), kAudioFail);
    EXPECT_TRUE(cap.Sink().Contains("_open(),  device create fail, pDeviceID->sCoreID = "));
    EXPECT_FALSE(cap.Sink().Contains("SecretCore"));  // identifiers are masked
    EXPECT_EQ(dm.Open(nullptr, &fmt, nullptr), kAudioFail);
    EXPECT_EQ(dm.Close(nullptr, nullptr), kAudioFail);
    // Closing a device without an engine counts as done, while opening or setting a format in the
    // same state is a failure.
    EXPECT_EQ(dm.Close(&mic, nullptr), 0);  // unknown device
    EXPECT_EQ(dm.SetFormat(&mic, &fmt), kAudioFail);
    ASSERT_EQ(dm.Init(&mic, &fmt), 0);
    EXPECT_EQ(dm.SetFormat(&mic, &fmt), 0);
    // Entry 1 is the playback flow. Creation succeeds here and only the open fails, so its -9
    // reaches the caller instead of the general kAudioFail.
    dm.scripts[1].open = -9;
    EXPECT_EQ(dm.Open(&spk, &fmt, nullptr), -9);
}

TEST_F(DeviceManagerTest, FanOutDeliversToEveryListedTransport) {
    RecordingTransport a, b;
    EXPECT_EQ(dm.AddCaptureLocalDataTransport(&a), 0);
    EXPECT_EQ(dm.AddCaptureLocalDataTransport(&a), 0);  // duplicates allowed
    EXPECT_EQ(dm.AddPlaybackLocalDataTransport(&b), 0);
    EXPECT_EQ(dm.AddCaptureLocalDataTransport(nullptr), kPointer);
    const unsigned char pcm[320] = {};
    dm.OnEngine([&] { return dm._open(&mic, &fmt, nullptr, ulmarin::kAudioDeviceOpenEngine); });
    // The proxy sits in the engine's transport list, so calling it below follows the path of real
    // capture data: engine, proxy, manager, listed transports.
    auto* engine = dynamic_cast<CaptureDouble*>(dm.Engines()[0]);
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(engine->transports.size(), 1u);
    engine->transports[0]->OnAudioData(pcm, 320, &fmt, 0);  // through the proxy
    // a was added twice and gets the same 320 bytes twice.
    EXPECT_EQ(a.bytes, (std::vector<unsigned>{320, 320}));
    // An empty buffer is refused with the same code as a null one.
    EXPECT_EQ(dm.CaptureSendData(pcm, 0, &fmt, 0), kPointer);
    EXPECT_EQ(dm.PlaybackSendData(nullptr, 10, &fmt, 0), kPointer);
    EXPECT_EQ(dm.PlaybackSendData(pcm, 160, &fmt, 0), 0);
    // b holds just the 160 bytes of playback data, so the capture data sent before did not cross
    // over.
    EXPECT_EQ(b.bytes, (std::vector<unsigned>{160}));
    EXPECT_EQ(dm.RemoveCaptureLocalDataTransport(&a), 0);  // one remove takes both
    dm.CaptureSendData(pcm, 320, &fmt, 0);
    // Still the two deliveries from before the removal. Had one entry been left, the size would be
    // 3.
    EXPECT_EQ(a.bytes.size(), 2u);
}

TEST_F(DeviceManagerTest, FanOutIsRealTimeSafe) {
    RecordingTransport a;
    // Room for 64 entries is made ahead, so recording the 33 deliveries does not make the vector
    // allocate inside the guarded scope.
    a.bytes.reserve(64);
    dm.AddCaptureLocalDataTransport(&a);
    const unsigned char pcm[320] = {};
    // The first send runs outside the guarded scope, so one-time costs are not charged to the
    // audio thread.
    dm.CaptureSendData(pcm, 320, &fmt, 0);  // warm-up
    {
        qix_test::AudioThreadScope rt("capture fan-out");
        for (int i = 0; i < 32; ++i) dm.CaptureSendData(pcm, 320, &fmt, 0);
    }
    // One warm-up send and 32 guarded ones.
    EXPECT_EQ(a.bytes.size(), 33u);
}

TEST(LocalDataTransportProxyTest, PassesThroughAndAlwaysAnswersZero) {
    ulmarin::LocalDataTransportProxy proxy;
    const unsigned char pcm[4] = {1, 2, 3, 4};
    EXPECT_EQ(proxy.OnAudioData(pcm, 4, nullptr, 0), 0);  // empty callable
    unsigned seen = 0;
    proxy.m_fn = [&](const unsigned char*, unsigned n, const QixWaveFormat*, unsigned r) {
        seen = n + r;
        // The callable's -5 is dropped, and the proxy still answers 0.
        return -5;
    };
    EXPECT_EQ(proxy.OnAudioData(pcm, 4, nullptr, 10), 0);
    // 4 bytes plus the last argument 10 make 14, which shows that both numbers were passed on.
    EXPECT_EQ(seen, 14u);
}

TEST(DeviceManagerLifetimeTest, DestructorKeepsTransportsAndEndsLeftoverEngines) {
    ulmarin::Varod v;
    CallLog log;
    int live = 0;
    // tap and hook are declared outside the manager's block and outlive it, because the manager
    // lists them without owning them.
    RecordingTransport tap;
    Hook hook;
    QixWaveFormat f = MakeQixWaveFormat(48000, 1, 16);
    QixAEdeviceID mic = MakeId(0, "Mic");
    {
        TestManager dm(&v, &log, &live);
        dm.AddCaptureLocalDataTransport(&tap);
        dm.AddCaptureDataExternalProcessing(&hook);  // its holder is the manager's
        ASSERT_EQ(dm.Init(&mic, &f), 0);
        EXPECT_EQ(live, 1);
    }
    // The destructor does the full teardown for an engine that is still listed: a forced close,
    // UnInit and the delete.
    EXPECT_EQ(live, 0);  // never terminated: the destructor ended the engine
    EXPECT_EQ(log.Count("Mic:Close4"), 1);
    EXPECT_EQ(log.Count("Mic:UnInit"), 1);
    const unsigned char pcm[2] = {};
    EXPECT_EQ(tap.OnAudioData(pcm, 2, &f, 0), 0);  // the transport itself is untouched
}

TEST_F(DeviceManagerTest, RefusedDeleteJobLosesNothing) {
    ASSERT_EQ(dm.Init(&mic, &fmt), 0);
    dm.refuseJobs = true;
    EXPECT_EQ(dm.DeleteDevice(&mic, true), kPointer);  // the id copy goes with the refused job
    dm.refuseJobs = false;
    // The refused job leaves the engine in place, so the same delete could be asked for again.
    EXPECT_EQ(dm.live, 1);
}
