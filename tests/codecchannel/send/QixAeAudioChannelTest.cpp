// The codec channel base: status machine, encoder configuration from a
// descriptor, level measurement, planar conversion, taps and processors,
// statistics entity and codec versions.
#include "codecchannel/QixAeAudioChannel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "foundation/TavErrorCodes.h"
#include "moru/MrTrace.h"
#include "codecchannel/send/SendTestSupport.h"

namespace {

// The taps in this file are registered under this one value, written as a number cast to the enum
// type.
const ulmarin::DataExternalTransportType kAfterChain = static_cast<ulmarin::DataExternalTransportType>(0);

// A base channel reporting the kind given (0 base, 2 send, 3 loopback).
class KindChannel : public CQixAeAudioChannel {
public:
    // The base constructor runs before m_kind is set, and a virtual call made inside it would not
    // reach this override, so the kind takes effect only once construction is over.
    KindChannel(uint32_t kind, const QixWaveFormat& f) : CQixAeAudioChannel(0, f, 7), m_kind(kind) {}
    // The kind steers SetCodecInst: 0 is refused a codec, while 2 and 3 get different encoder
    // parameters for the same codec and media rate.
    uint32_t GetType() override { return m_kind; }
    // Hands out a reference, so a test sees the flags the channel changes later. The index is not
    // checked; the dump test uses 0 to 2.
    Channel_DumpAttr& Attr(int i) { return m_DumpAttr[i]; }

private:
    uint32_t m_kind;
};


TEST(QixAeAudioChannel, StatusMachineRefusesWrongTransitions) {
    KindChannel ch(2, MakeQixWaveFormat(48000, 1, 16));
    // Pause needs a started channel, and UnPause below needs a paused one; a refused call must
    // leave the state alone, or the valid steps after it would fail.
    EXPECT_EQ(ch.Pause(), static_cast<int>(TAV_E_CHANNEL_STATE_MISTAKE));
    EXPECT_EQ(ch.Start(), 0);
    EXPECT_EQ(ch.UnPause(), static_cast<int>(TAV_E_CHANNEL_STATE_MISTAKE));
    // Started: the format is kept.
    EXPECT_EQ(ch.SetMediaType(MakeQixWaveFormat(16000, 1, 16)), static_cast<int>(TAV_E_CHANNEL_STARTED));
    // The error code alone would not show that the refused 16000 Hz format was left unstored.
    EXPECT_EQ(ch.GetMediaType().nSamplesPerSec, 48000u);
    EXPECT_EQ(ch.Pause(), 0);
    // Status 2 is the paused state; 0, read after Stop, is the stopped one.
    EXPECT_EQ(ch.GetStatus(), 2);
    EXPECT_EQ(ch.UnPause(), 0);
    EXPECT_EQ(ch.Stop(), 0);
    EXPECT_EQ(ch.GetStatus(), 0);
}

TEST(QixAeAudioChannel, BaseKindRefusesCodecAndKeepsDescriptor) {
    KindChannel ch(0, MakeQixWaveFormat(48000, 1, 16));
    EXPECT_EQ(ch.SetCodecInst(send_test::CodecRow(101)), static_cast<int>(TAV_E_CODEC_SETUP_REFUSED));
    // A payload type of -1 marks a descriptor that no codec has filled, so the refused record must
    // not have been copied in before the kind was checked.
    EXPECT_EQ(ch.GetCodecType()->pltype, -1);
    EXPECT_EQ(ch.GetCodecInstance(), nullptr);
}

// A packet size whose frame is negative or longer than a channel takes (one
// near 2^31 would overflow pacsize x 1000) is refused before the current
// codec is touched; 120 ms is the longest frame taken.
TEST(QixAeAudioChannel, CodecRecordBeyondTheLongestFrameIsRefused) {
    // The frame length is pacsize x 1000 / plfreq: 5760 at 48000 gives 120 ms, 5808 gives 121 ms
    // and -960 gives -20 ms. In the refused rows frameMs is 20, the frame of the codec installed
    // beforehand.
    struct Case {
        int32_t pacsize, plfreq;
        int result;
        uint32_t frameMs;
    } cases[] = {
        {0x7ffffff0, 8000, static_cast<int>(TAV_E_CODEC_SETUP_REFUSED), 20},
        {2147483647, 48000, static_cast<int>(TAV_E_CODEC_SETUP_REFUSED), 20},
        {-960, 48000, static_cast<int>(TAV_E_CODEC_SETUP_REFUSED), 20},
        {5808, 48000, static_cast<int>(TAV_E_CODEC_SETUP_REFUSED), 20},  // 121 ms
        {5760, 48000, 0, 120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "pacsize " << c.pacsize << " plfreq " << c.plfreq);
        KindChannel ch(2, MakeQixWaveFormat(48000, 1, 16));
        // A valid codec goes in first, so that a refusal has something to preserve; on an empty
        // channel "kept" and "never set" would look alike.
        ASSERT_EQ(ch.SetCodecInst(send_test::CodecRow(101)), 0);
        IQixAECodec* const before = ch.GetCodecInstance();
        tagQixAECodecInst odd = send_test::CodecRow(101);
        odd.pacsize = c.pacsize;
        odd.plfreq = c.plfreq;
        EXPECT_EQ(ch.SetCodecInst(odd), c.result);
        EXPECT_EQ(ch.GetFrameDurationMs(), c.frameMs);
        if (c.result != 0) {
            // The same pointer shows that the codec was not torn down and built again. The
            // accepted row skips this block, as its record replaces the 960-sample one.
            EXPECT_EQ(ch.GetCodecInstance(), before);
            EXPECT_EQ(ch.GetCodecType()->pacsize, 960);
        }
    }
}

// Encoder configuration by codec, media rate and switches.
TEST(QixAeAudioChannel, EncoderConfigurationFollowsCodecAndRate) {
    // For payload type 101 on kind 2 the bandwidth follows the encoder rate: 8000 gives 1101,
    // 16000 gives 1103, 24000 gives 1104 and 48000 gives 1105. Types 9 and 0 keep 1104 at either
    // rate. Kind 3 gets 1105 although its encoder rate is 24000, so there the kind decides and not
    // the rate.
    struct Case {
        int pt;
        uint32_t kind;
        uint32_t mediaRate;
        bool fullBand;
        uint32_t encoderRate, bandwidth, complexity, encodeMode;
        uint8_t fec;
    } cases[] = {
        {101, 2, 48000, false, 24000, 1104, 5, 2048, 1},
        {101, 2, 48000, true, 48000, 1105, 5, 2048, 1},
        {101, 2, 16000, false, 16000, 1103, 5, 2048, 1},
        {101, 2, 8000, false, 8000, 1101, 5, 2048, 1},
        {9, 2, 16000, false, 16000, 1104, 5, 2048, 0},     // G.722: plfreq 8000 doubled
        {0, 2, 8000, false, 8000, 1104, 5, 2048, 0},
        {101, 3, 48000, false, 24000, 1105, 10, 2049, 0},  // loopback music mode
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "pt " << c.pt << " kind " << c.kind << " rate " << c.mediaRate
                                        << " fullband " << c.fullBand);
        KindChannel ch(c.kind, MakeQixWaveFormat(c.mediaRate, 1, 16));
        // Set ahead of SetCodecInst, since the parameters checked below are those of the encoder
        // setup made there. At 48000 Hz the switch moves the encoder rate from 24000 to 48000.
        ch.SetFullBand(c.fullBand);
        ASSERT_EQ(ch.SetCodecInst(send_test::CodecRow(c.pt)), 0);
        ASSERT_NE(ch.GetCodecInstance(), nullptr);
        const tagQixAEEncodePara& p = ch.GetLastEncodePara();
        EXPECT_EQ(p.nEncoderSampleRate, c.encoderRate);
        EXPECT_EQ(p.nBandwidth, c.bandwidth);
        EXPECT_EQ(p.nComplexity, c.complexity);
        EXPECT_EQ(p.nEncodeMode, c.encodeMode);
        EXPECT_EQ(p.bInbandFEC, c.fec);
        // The media rate is kept apart from the encoder rate: the first row has 48000 here and
        // 24000 there.
        EXPECT_EQ(p.nSampleRate, c.mediaRate);
        EXPECT_EQ(p.nFrameMs, 20u);
        EXPECT_EQ(p.nParam32, 100u);
        EXPECT_EQ(p.nParam40, 2u);
        EXPECT_EQ(p.byParam63, 1u);
        EXPECT_EQ(ch.GetFrameDurationMs(), 20u);
    }
}

TEST(QixAeAudioChannel, AudioLevelOfSilenceAndFullScale) {
    std::vector<int16_t> zero(480, 0);
    // Starts at a value no mean square can have, so the 0 checked below must have been written by
    // the call.
    float power = -1;
    EXPECT_EQ(CQixAeAudioChannel::GetAudioLevel(zero.data(), 480, 32768, &power), 127);
    EXPECT_EQ(power, 0.0f);
    std::vector<int16_t> square(480);
    // The sign flips every 24 samples, which gives ten full periods in 480. With 32767 on the
    // positive side the mean square is about 0.99997, hence the tolerance of 1e-4.
    for (size_t i = 0; i < square.size(); ++i) square[i] = (i / 24) % 2 ? int16_t(-32768) : int16_t(32767);
    EXPECT_EQ(CQixAeAudioChannel::GetAudioLevel(square.data(), 480, 32768, &power), 0);
    EXPECT_NEAR(power, 1.0f, 1e-4);
    // -20 dBFS sine: mean square 0.005 -> 23 dB.
    std::vector<int16_t> sine(480);
    // The peak is a tenth of full scale: 0.1 squared, halved for a sine, is 0.005, and -10
    // log10(0.005) is 23.01.
    for (size_t i = 0; i < sine.size(); ++i) sine[i] = int16_t(3276.8 * std::sin(2 * M_PI * 1000 * i / 48000.0));
    EXPECT_EQ(CQixAeAudioChannel::GetAudioLevel(sine.data(), 480, 32768, &power), 23);
    // No samples count as silence. The power must be overwritten with 0, as it still holds the
    // sine's value from the call before.
    EXPECT_EQ(CQixAeAudioChannel::GetAudioLevel(sine.data(), 0, 32768, &power), 127);
    EXPECT_EQ(power, 0.0f);
}

TEST(QixAeAudioChannel, PlanarToInterleavedAndItsRefusals) {
    QixWaveFormat planar = MakeQixWaveFormat(48000, 2, 16);
    planar.bNonInterleaved = 1;
    const int16_t in[6] = {1, 2, 3, -1, -2, -3};  // L L L R R R
    // The converter allocates the output with new[] and the caller owns it, which is why the test
    // ends with delete[].
    unsigned char* buf = nullptr;
    int size = 0;
    ASSERT_EQ(CQixAeAudioChannel::ConvertPlanarToInterleaved(reinterpret_cast<const unsigned char*>(in), 12,
                                                             &planar, &buf, &size),
              0);
    const int16_t* out = reinterpret_cast<const int16_t*>(buf);
    // Frame k takes sample k of the left half and sample k of the right half: 1 and -1, then 2 and
    // -2, then 3 and -3.
    const int16_t expect[6] = {1, -1, 2, -2, 3, -3};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], expect[i]);
    EXPECT_EQ(size, 12);
    QixWaveFormat mono = MakeQixWaveFormat(48000, 1, 16);
    mono.bNonInterleaved = 1;
    EXPECT_EQ(CQixAeAudioChannel::ConvertPlanarToInterleaved(reinterpret_cast<const unsigned char*>(in), 12, &mono,
                                                             &buf, &size),
              static_cast<int>(TAV_E_UNSUPPORTED_VALUE));
    // A copy of the accepted stereo format with one field changed, so the sample width alone
    // causes the refusal.
    QixWaveFormat bits24 = planar;
    bits24.wBitsPerSample = 24;
    EXPECT_EQ(CQixAeAudioChannel::ConvertPlanarToInterleaved(reinterpret_cast<const unsigned char*>(in), 12, &bits24,
                                                             &buf, &size),
              static_cast<int>(TAV_E_UNSUPPORTED_VALUE));
    EXPECT_EQ(CQixAeAudioChannel::ConvertPlanarToInterleaved(nullptr, 12, &planar, &buf, &size),
              static_cast<int>(TAV_E_POINTER));
    delete[] buf;
}

struct Tap : IQixAeAudioDataExternalTransport {
    int OnAudioData(const unsigned char* d, unsigned n, const QixWaveFormat* f, unsigned) override {
        // Copies the bytes and the format, so the test can inspect them after the callback has
        // returned; a later call overwrites both.
        data.assign(d, d + n);
        format = *f;
        ++calls;
        return 0;
    }
    std::vector<unsigned char> data;
    QixWaveFormat format{};
    int calls = 0;
};

struct Doubler : IQixAeMediaExternalProcessing {
    int ProcessAudioData(unsigned char* d, unsigned n, const QixWaveFormat*, void*, int) override {
        int16_t* s = reinterpret_cast<int16_t*>(d);
        // n counts bytes, hence n / 2 samples. The doubling is done in place and does not
        // saturate, so inputs should stay within -16384 to 16383.
        for (unsigned i = 0; i < n / 2; ++i) s[i] = static_cast<int16_t>(s[i] * 2);
        ++calls;
        return 0;
    }
    int calls = 0;
};

TEST(QixAeAudioChannel, BroadcastInterleavesPlanarOnlyAndProcessorsRunOnce) {
    QixWaveFormat planar = MakeQixWaveFormat(16000, 2, 16);
    planar.bNonInterleaved = 1;
    KindChannel ch(2, planar);
    Tap tap;
    EXPECT_EQ(ch.AddLocalDataTransport(nullptr, kAfterChain), static_cast<int>(TAV_E_LOCAL_DATA_INVALID));
    ASSERT_EQ(ch.AddLocalDataTransport(&tap, kAfterChain), 0);
    // Read as planar stereo this is left 10, 20 and right 30, 40, so the tap should get 10, 30,
    // 20, 40. The mono channel further down gets the same bytes and must pass them on as 10, 20,
    // 30, 40.
    int16_t pcm[4] = {10, 20, 30, 40};
    ASSERT_EQ(ch.BroadcastLocalData(reinterpret_cast<unsigned char*>(pcm), 8), 0);
    const int16_t* got = reinterpret_cast<const int16_t*>(tap.data.data());
    EXPECT_EQ(got[0], 10);
    EXPECT_EQ(got[1], 30);
    // The format handed to the tap has to describe the converted data and not the channel's own
    // planar layout; two channels of two bytes make a block of 4.
    EXPECT_EQ(tap.format.bNonInterleaved, 0);
    EXPECT_EQ(tap.format.nBlockAlign, 4);
    EXPECT_EQ(tap.format.dwAudioCsi, 0xFFFFFFFFu);
    EXPECT_EQ(ch.BroadcastLocalData(nullptr, 8), static_cast<int>(TAV_E_DATA_TRANSPORT_UNAVAILABLE));

    KindChannel monoCh(2, MakeQixWaveFormat(16000, 1, 16));
    Tap monoTap;
    monoCh.AddLocalDataTransport(&monoTap, kAfterChain);
    monoCh.BroadcastLocalData(reinterpret_cast<unsigned char*>(pcm), 8);
    EXPECT_EQ(reinterpret_cast<const int16_t*>(monoTap.data.data())[1], 20);  // unchanged order

    Doubler twice;
    EXPECT_EQ(monoCh.AddCaptureDataExternalProcessing(&twice), 0);
    EXPECT_EQ(monoCh.AddCaptureDataExternalProcessing(&twice), 0);  // kept once
    EXPECT_EQ(monoCh.AddCaptureDataExternalProcessing(nullptr), static_cast<int>(TAV_E_POINTER));
    EXPECT_EQ(monoCh.SendDataToExternalProcessing(reinterpret_cast<unsigned char*>(pcm), 8), 0);
    EXPECT_EQ(twice.calls, 1);
    // The processor's result lands in the caller's buffer. A processor stored twice would have
    // turned 10 into 40 here.
    EXPECT_EQ(pcm[0], 20);
    // One removal is enough, because the second add stored nothing.
    EXPECT_EQ(monoCh.RemoveCaptureDataExternalProcessing(&twice), 0);
    monoCh.SendDataToExternalProcessing(reinterpret_cast<unsigned char*>(pcm), 8);
    EXPECT_EQ(twice.calls, 1);
    EXPECT_EQ(monoCh.SendDataToExternalProcessing(nullptr, 0), static_cast<int>(TAV_E_INVALIDARG));
}

TEST(QixAeAudioChannel, SecondIdentityWithSameIdKeepsEntityAndReportsCodec) {
    KindChannel ch(2, MakeQixWaveFormat(48000, 1, 16));
    // The codec is set before the identity, so there is a codec to report to the statistics
    // entity.
    ASSERT_EQ(ch.SetCodecInst(send_test::CodecRow(101)), 0);
    const uint64_t identity = (uint64_t(3) << 32) | 4242u;
    ASSERT_EQ(ch.setIdentityInChannel(identity), 0);
    tavStore::StovaraEntity* e = ch.GetStatEntity();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->GetEntityType(), 3);
    // Taken after the first identity call, so whatever that call reported is not counted in the
    // difference below.
    const int before = e->GetSnapshot().sendCodecUpdates;
    // The repeat returns a failure and yet still sends the codec to the entity once more; a caller
    // must not read this code as "nothing happened".
    EXPECT_EQ(ch.setIdentityInChannel(identity), static_cast<int>(TAV_E_FAIL));
    EXPECT_EQ(ch.GetStatEntity(), e);
    const auto snap = e->GetSnapshot();
    EXPECT_EQ(snap.sendCodecUpdates, before + 1);
    // Must hold before the copy below, which reads bytes 8 to 11 of the record.
    ASSERT_EQ(snap.sendCodecInfo.size(), 28u);
    int32_t pt = 0;
    std::memcpy(&pt, snap.sendCodecInfo.data() + 8, 4);
    EXPECT_EQ(pt, 101);
}

TEST(QixAeAudioChannel, CodecVersionsFillOnlyAnEmptyVector) {
    KindChannel ch(2, MakeQixWaveFormat(48000, 1, 16));
    std::vector<uint8_t> v;
    ASSERT_EQ(ch.GetCodecVersions(QIXAE_CODEC_VERSION_LIBRARY, v, nullptr), 0);
    EXPECT_FALSE(v.empty());
    std::vector<uint8_t> kept = {9, 9};
    // A vector with content counts as already filled: the call succeeds and leaves it alone, so a
    // caller who wants fresh data has to clear it first.
    EXPECT_EQ(ch.GetCodecVersions(QIXAE_CODEC_VERSION_LIBRARY, kept, nullptr), 0);
    EXPECT_EQ(kept, (std::vector<uint8_t>{9, 9}));
    // v is already filled by now, so an unknown option is refused even when there would be nothing
    // to write.
    EXPECT_NE(ch.GetCodecVersions(static_cast<QixAECodecVersionOption>(9), v, nullptr), 0);
}

// A dump that cannot be opened is tried once until it is stopped.
TEST(QixAeAudioChannel, FailedDumpOpenIsRememberedUntilStop) {
    KindChannel ch(2, MakeQixWaveFormat(48000, 1, 16));
    EXPECT_EQ(ch.Attr(1).m_strDumpName, "denoisedata");
    EXPECT_EQ(ch.Attr(2).m_strDumpName, "rvndagcdata");
    // The header is filled in from the channel's format at construction, before any dump is
    // opened.
    EXPECT_EQ(ch.Attr(1).m_header.format, "short16");
    EXPECT_EQ(ch.Attr(1).m_header.sampleRate, 48000u);
    Channel_DumpAttr& unnamed = ch.Attr(0);  // no name: the dump manager refuses it
    const char pcm[4] = {1, 2, 3, 4};
    ch.Dumpdata(pcm, 4, unnamed);
    EXPECT_EQ(unnamed.m_bOpenFailed, 1);
    EXPECT_EQ(unnamed.m_pDumpfile, nullptr);
    // With the failure remembered, a further call, even one without data, must do no harm.
    ch.Dumpdata(nullptr, 4, unnamed);
    ch.StopDumpdata(unnamed);
    // Stopping clears the mark, so that a later dump may try to open its file again.
    EXPECT_EQ(unnamed.m_bOpenFailed, 0);
}

}  // namespace
