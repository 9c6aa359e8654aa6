/*
 * Checks that AudioDataBroadcast hands a block of PCM to the taps registered for its direction,
 * together with a format record worked out from the sample rate. A Tap counts its calls and keeps
 * the arguments of the latest one, so a test registers taps, broadcasts a block and then reads the
 * tap's fields. Record and playback have separate tap lists. The tests also cover refused input
 * and a tap list that changes from inside a callback.
 */
#include "channel/AudioDataBroadcast.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "foundation/TavErrorCodes.h"

using namespace ulmarin;

namespace {
class Tap : public IQixAeAudioDataExternalTransport {
public:
    int OnAudioData(const unsigned char* data, unsigned length, const QixWaveFormat* f, unsigned reserved) override {
        ++calls;
        lastData = data;
        lastLength = length;
        // Copied by value, so the format can still be checked after the broadcast has returned.
        // lastData keeps just the pointer.
        format = *f;
        lastReserved = reserved;
        if (onCall) onCall();
        return -1;  // ignored
    }
    int calls = 0;
    const unsigned char* lastData = nullptr;
    unsigned lastLength = 0;
    // Starts nonzero, so that reading 0 after a broadcast proves the argument arrived.
    unsigned lastReserved = 9;
    QixWaveFormat format{};
    std::function<void()> onCall;
};
}  // namespace

TEST(AudioDataBroadcast, FanOutWithFormatRecord) {
    AudioDataBroadcast b;
    Tap a, c;
    short pcm[480] = {};
    EXPECT_EQ(b.BroadcastLocalRecordData(pcm, 480, 48000), 0u) << "no taps is no error";
    EXPECT_EQ(b.AddLocalRecordDataTransport(&a, 0), 0u);
    // A different second argument does not replace the first entry: the tap now has two. The 7
    // does not come back either, as the last call carries reserved 0.
    EXPECT_EQ(b.AddLocalRecordDataTransport(&a, 7), 0u);
    EXPECT_EQ(b.AddLocalPlaybackDataTransport(&c, 0), 0u);
    EXPECT_EQ(b.BroadcastLocalRecordData(pcm, 480, 48000), 0u);
    EXPECT_EQ(a.calls, 2) << "added twice: called twice";
    EXPECT_EQ(c.calls, 0) << "the other direction is not called";
    EXPECT_EQ(a.lastData, reinterpret_cast<const unsigned char*>(pcm)) << "the caller's buffer, not a copy";
    // The length counts samples, not bytes: 480 shorts take 960 bytes.
    EXPECT_EQ(a.lastLength, 480u);
    EXPECT_EQ(a.lastReserved, 0u);
    EXPECT_EQ(a.format.dwSize, 0u);
    EXPECT_EQ(a.format.formattag, 0);
    EXPECT_EQ(a.format.nChannels, 1);
    EXPECT_EQ(a.format.nSamplesPerSec, 48000u);
    // 48000 samples/s x 1 channel x 2 bytes = 96000; the 16000 Hz block further down gives 32000
    // the same way.
    EXPECT_EQ(a.format.nAvgBytesPerSec, 96000u);
    EXPECT_EQ(a.format.nBlockAlign, 2);
    EXPECT_EQ(a.format.wBitsPerSample, 16);
    EXPECT_EQ(a.format.dwAudioCsi, 0xFFFFFFFFu);
    EXPECT_EQ(a.format.bNonInterleaved, 1);

    // Passing 0 also removes the entry that was added with 7.
    EXPECT_EQ(b.RemoveLocalRecordDataTransport(&a, 0), 0u);
    EXPECT_EQ(b.RecordTapCount(), 0u) << "one remove takes every entry";
    EXPECT_EQ(b.RemoveLocalRecordDataTransport(&c, 0), 0u) << "never added: no error";
    EXPECT_EQ(b.BroadcastLocalPlaybackData(pcm, 160, 16000), 0u);
    EXPECT_EQ(c.calls, 1);
    EXPECT_EQ(c.format.nAvgBytesPerSec, 32000u);

    b.Init();
    EXPECT_EQ(b.BroadcastLocalPlaybackData(pcm, 160, 16000), 0u);
    EXPECT_EQ(c.calls, 1) << "Init forgets all taps";
}

TEST(AudioDataBroadcast, RefusalsReachNoTap) {
    AudioDataBroadcast b;
    Tap a;
    short pcm[4] = {};
    EXPECT_EQ(b.AddLocalRecordDataTransport(nullptr, 0), TAV_E_LOCAL_DATA_INVALID);
    EXPECT_EQ(b.RemoveLocalPlaybackDataTransport(nullptr, 0), TAV_E_LOCAL_DATA_INVALID);
    b.AddLocalRecordDataTransport(&a, 0);
    b.AddLocalPlaybackDataTransport(&a, 0);
    struct Case {
        short* data;
        int length;
    } cases[] = {{nullptr, 4}, {pcm, 0}, {pcm, -3}};
    for (const Case& c : cases) {
        EXPECT_EQ(b.BroadcastLocalRecordData(c.data, c.length, 48000), TAV_E_CAPTURE_DATA_INVALID);
        EXPECT_EQ(b.BroadcastLocalPlaybackData(c.data, c.length, 48000), TAV_E_PLAYBACK_DATA_INVALID);
    }
    // The tap sits in both lists, so this one counter covers all six refused broadcasts.
    EXPECT_EQ(a.calls, 0);
}

TEST(AudioDataBroadcast, TapChangingTheListDuringItsCall) {
    AudioDataBroadcast b;
    Tap first, second, late;
    short pcm[4] = {};
    // The first tap removes the second and adds a third from its callback.
    first.onCall = [&] {
        b.RemoveLocalRecordDataTransport(&second, 0);
        b.AddLocalRecordDataTransport(&late, 0);
        first.onCall = nullptr;
    };
    b.AddLocalRecordDataTransport(&first, 0);
    b.AddLocalRecordDataTransport(&second, 0);
    EXPECT_EQ(b.BroadcastLocalRecordData(pcm, 4, 8000), 0u);
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(second.calls, 0) << "a removed entry is never visited again";
    EXPECT_EQ(late.calls, 0) << "an added tap waits for the next block";
    // The first tap and the late one remain.
    EXPECT_EQ(b.RecordTapCount(), 2u);
    EXPECT_EQ(b.BroadcastLocalRecordData(pcm, 4, 8000), 0u);
    EXPECT_EQ(first.calls, 2);
    EXPECT_EQ(late.calls, 1);
}
