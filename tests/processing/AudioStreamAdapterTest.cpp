/*
 * Tests AudioStreamAdapter, which sits between device chunks of 16-bit or float samples at the
 * device rate and fixed float frames at an internal rate. Going up, a chunk enters the input area,
 * is resampled into the output area and is cut into frames by Fregment; going down, DeFregment
 * takes frames into the input area and UpdatePlaybackBuffer converts the resampled output. Both
 * areas hold 4800 samples, and the output area starts with 5 ms of silence. RunUp and RunDown push
 * long signals through in random chunk sizes and count samples, and the other tests fix life
 * cycle, errors, overflow, format choice, publishing to the bus and allocation. Init must come
 * first, and the caller has to empty the frame array.
 */
#include "processing/AudioStreamAdapter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <random>
#include <vector>

#include "channel/AudioBusNotifier.h"
#include "channel/AudioBusService.h"
#include "channel/UnLockBigBuffer.h"
#include "foundation/TavErrorCodes.h"
#include "foundation/Varod.h"
#include "moru/MrTrace.h"
#include "support/AudioThreadHarness.h"
#include "support/SignalMetrics.h"
#include "support/TestSignals.h"

using ulmarin::AudioFrameArray;
using ulmarin::AudioStreamAdapter;

namespace {

// Returned as -2 when a chunk does not fit. The adapter has then dropped what it held and is back
// at its start silence.
constexpr uint32_t kOverflow = 0xFFFFFFFEu;

// The 16-bit to float rule of the up direction.
float FromPcm(short s) { return static_cast<float>(s) * (1.0f / 32767.0f); }
// The float to 16-bit rule of the down direction: x 32767, clamped to
// +-32767, truncated.
short ToPcm(float x) {
    // The range is symmetric, so one value does not survive the way up and down: -32768 becomes
    // about -1.00003 as a float and returns as -32767.
    const float v = x * 32767.0f;
    if (v > 32767.0f) return 32767;
    if (v < -32767.0f) return -32767;
    return static_cast<short>(v);
}

// A device chunk size: single samples, sizes around a frame, sizes that do
// not divide 10 ms, and chunks of several frames (up to maxChunk).
int ChunkSize(std::mt19937& rng, int frame, int maxChunk) {
    // Of ten draws, on average one gives a single sample, two give 2 to 100, two land within 3 of
    // a frame and five spread over the full range. maxChunk must be at least 1, or the last
    // distribution has no valid range.
    std::uniform_int_distribution<int> kind(0, 9);
    switch (kind(rng)) {
        case 0:
            return 1;
        case 1:
        case 2:
            return std::uniform_int_distribution<int>(2, 100)(rng);
        case 3:
        case 4:
            return std::max(1, frame + std::uniform_int_distribution<int>(-3, 3)(rng));
        default:
            return std::uniform_int_distribution<int>(1, maxChunk)(rng);
    }
}

struct UpRun {
    std::vector<float> frames;  // every frame cut, in order
    // Counts noted once the stream has run for 100 ms. Comparing differences from here keeps the
    // filter's start-up delay out of the rate check.
    uint64_t consumed_at_base = 0, produced_at_base = 0;
    uint64_t consumed = 0, produced = 0;  // input taken by the resampler, samples at the internal rate
};

// Pushes `input` through an up-stream adapter in random chunks; drains the
// frame array after each chunk. consumed/produced exclude what the adapter
// still holds (its 5 ms start silence counted out).
UpRun RunUp(AudioStreamAdapter& up, const std::vector<short>& input, unsigned deviceRate, uint32_t seed) {
    const int F = static_cast<int>(up.GetFrameLength());
    const uint32_t R = up.GetInternalRate();
    // Limits a chunk to about 9 frames at the internal rate, so that together with the part frame
    // already waiting it fits the array of 10. For 48000 internal and a 44100 device, min(4000,
    // 4320) x 44100 / 48000 gives 3675 samples.
    const int maxChunk = static_cast<int>(static_cast<uint64_t>(std::min(4000, 9 * F)) * deviceRate / R);
    std::mt19937 rng(seed);
    AudioFrameArray frames(10);
    UpRun run;
    size_t pos = 0;
    bool based = false;
    while (pos < input.size()) {
        int n = std::min<int>(ChunkSize(rng, static_cast<int>(deviceRate / 100), maxChunk),
                              static_cast<int>(input.size() - pos));
        EXPECT_EQ(up.ProcessUpStream(const_cast<short*>(input.data() + pos), n, deviceRate, &frames), 0u)
            << "chunk " << n << " at " << pos;
        pos += static_cast<size_t>(n);
        for (uint32_t i = 0; i < frames.current_size; ++i) {
            run.frames.insert(run.frames.end(), frames.frames[i].samples, frames.frames[i].samples + F);
            EXPECT_EQ(frames.frames[i].samples_per_channel, static_cast<uint32_t>(F));
            EXPECT_EQ(frames.frames[i].sample_rate, R);
        }
        // The adapter appends behind current_size, so the array is emptied here after its frames
        // have been copied out.
        frames.current_size = 0;
        unsigned inFill = 0, outFill = 0;
        up.GetWritePosition(inFill, outFill);
        run.consumed = pos - inFill;
        // Adds the samples still waiting in the output area and takes off the silence that never
        // came from the input. After one 480-sample chunk at equal rates that is 480 + 240 - 240 =
        // 480.
        run.produced = run.frames.size() + outFill - up.StartSilence();
        if (!based && pos >= deviceRate / 10) {  // after 100 ms: past the filter's start-up
            based = true;
            run.consumed_at_base = run.consumed;
            run.produced_at_base = run.produced;
        }
    }
    return run;
}

// The same counts for the playback direction: consumed is in samples at the internal rate and
// produced in samples at the device rate.
struct DownRun {
    std::vector<short> out;
    uint64_t consumed_at_base = 0, produced_at_base = 0;
    uint64_t consumed = 0, produced = 0;
};

// Hands `frames` (frame length F each, internal rate) to a down-stream
// adapter that the device asks for random counts; the frame array is kept
// topped up as a playback channel does.
DownRun RunDown(AudioStreamAdapter& down, const std::vector<float>& frames, unsigned deviceRate, uint32_t seed) {
    const uint32_t F = down.GetFrameLength();
    const uint32_t R = down.GetInternalRate();
    // Keeps one request within 7 frames of input, one less than the 8 the loop insists on near the
    // end. An 8000 Hz device on 48000 gives 7 x 480 / 6 = 560.
    const int maxReq = static_cast<int>(std::min<uint64_t>(1500, 7ull * F * deviceRate / R));
    std::mt19937 rng(seed);
    AudioFrameArray array(10);
    size_t next = 0;  // next frame of `frames` to hand over
    const size_t total = frames.size() / F;
    DownRun run;
    std::vector<short> chunk(4800);
    bool based = false;
    uint64_t handed = 0;
    while (true) {
        // Refills to the brim before each request, so a shortage of frames cannot be the reason
        // for a short answer until the signal runs out.
        while (array.current_size < array.max_size && next < total) {
            ulmarin::UpdateFrame(array.frames[array.current_size++], 0, 0, frames.data() + next * F, F, R, 0, 2, 1,
                                 -1);
            ++next;
            ++handed;
        }
        if (array.current_size < 8 && next >= total) break;  // not enough left for a full request
        int count = std::uniform_int_distribution<int>(1, maxReq)(rng);
        if (std::uniform_int_distribution<int>(0, 9)(rng) == 0) count = 1;
        const int asked = count;
        EXPECT_EQ(down.ProcessDownStream(&array, deviceRate, chunk.data(), &count), 0u);
        EXPECT_EQ(count, asked) << "the device gets what it asked for";
        // The checks above do not end the function, so without this an adapter that delivers
        // nothing would keep the loop running for good.
        if (count == 0) break;  // no progress: stop instead of spinning
        run.out.insert(run.out.end(), chunk.begin(), chunk.begin() + count);
        unsigned inFill = 0, outFill = 0;
        down.GetWritePosition(inFill, outFill);
        // Frames still in the array and samples still in the input area are not consumed yet. With
        // 12 handed over, 9 waiting, F = 480 and 20 in the input area, the result is 3 x 480 - 20
        // = 1420.
        run.consumed = (handed - array.current_size) * F - inFill;
        run.produced = run.out.size() + outFill - down.StartSilence();
        if (!based && run.out.size() >= deviceRate / 10) {
            based = true;
            run.consumed_at_base = run.consumed;
            run.produced_at_base = run.produced;
        }
    }
    return run;
}

// A pair for the cross-rate test; the same two rates serve both directions, with the device side
// as source going up and as target going down.
struct RateCase {
    uint32_t internal;
    uint32_t device;
};

}  // namespace

// Equal rates: every captured sample comes out of the frames, in order, after
// the 5 ms start silence; the frames played back give the same samples again
// after the down adapter's own 5 ms.
TEST(AudioStreamAdapter, EqualRatesRoundTripIsSampleExact) {
    for (uint32_t rate : {48000u, 16000u, 44100u}) {
        SCOPED_TRACE(rate);
        const uint32_t F = rate / 100;
        const uint32_t silence = rate * 5 / 1000;
        std::vector<short> input(rate * 3);
        std::mt19937 noise(rate);
        // Noise over the whole 16-bit range makes a lost, repeated or swapped sample show up as a
        // mismatch, and it includes -32768, which the way down clamps. The seed is the rate, so a
        // failure repeats.
        for (short& s : input) s = static_cast<short>(std::uniform_int_distribution<int>(-32768, 32767)(noise));

        AudioStreamAdapter up(rate, 32767, F, nullptr, ulmarin::kAudioStreamAdapterUp);
        ASSERT_EQ(up.Init(), 0u);
        const UpRun u = RunUp(up, input, rate, rate + 1);
        // Starts at 9 so that the 0 checked next must have been written by the call.
        unsigned inFill = 9, outFill = 0;
        up.GetWritePosition(inFill, outFill);
        EXPECT_EQ(inFill, 0u);
        // At 48 kHz three seconds are 144000 samples and the silence 240: together 300 whole
        // frames and 240 samples still waiting.
        ASSERT_EQ(u.frames.size() + outFill, silence + input.size()) << "no sample lost or repeated";
        for (size_t i = 0; i < u.frames.size(); ++i) {
            // Exact float equality holds because FromPcm multiplies by the reciprocal as the
            // adapter does; dividing by 32767 could round differently.
            const float want = i < silence ? 0.0f : FromPcm(input[i - silence]);
            ASSERT_EQ(u.frames[i], want) << "sample " << i;
        }

        AudioStreamAdapter down(rate, 32767, F, nullptr, ulmarin::kAudioStreamAdapterDown);
        ASSERT_EQ(down.Init(), 0u);
        const DownRun d = RunDown(down, u.frames, rate, rate + 2);
        // Guards the loop below, which would pass without checking anything on an empty output.
        ASSERT_GT(d.out.size(), static_cast<size_t>(rate));
        for (size_t i = 0; i < d.out.size(); ++i) {
            // The shift is the down adapter's own silence. The frames already begin with the up
            // adapter's, so the device hears 10 ms of zeros before the first captured sample.
            const short want = i < silence ? 0 : ToPcm(u.frames[i - silence]);
            ASSERT_EQ(d.out[i], want) << "sample " << i;
        }
        down.UnInit();
        up.UnInit();
    }
}

// Across rates: the sample count follows the rate ratio (nothing lost or
// repeated at chunk or frame boundaries) and a tone stays clean against the
// best-fitting sine, an independent reference.
TEST(AudioStreamAdapter, AcrossRatesKeepsCountAndTone) {
    const RateCase cases[] = {{48000, 44100}, {48000, 16000}, {16000, 48000}, {16000, 44100}, {48000, 8000}};
    for (const RateCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "internal " << c.internal << " device " << c.device);
        const uint32_t F = c.internal / 100;
        // The lower tone goes to the pairs with a 16000 internal rate and to the 8000 Hz device,
        // and the higher one to the other two pairs.
        const double hz = c.device < 16000 || c.internal < 44100 ? 697.0 : 1997.0;

        std::vector<short> input(c.device * 4);
        qix_test::ToneGenerator g(hz, c.device, 8000.0);
        g.Fill(input.data(), input.size());
        AudioStreamAdapter up(c.internal, 32767, F, nullptr, ulmarin::kAudioStreamAdapterUp);
        ASSERT_EQ(up.Init(), 0u);
        const UpRun u = RunUp(up, input, c.device, c.device ^ c.internal);
        // Only the growth since the 100 ms mark is compared. From a 16000 device to 48000
        // internal, for example, 16000 samples taken must have become 48000, give or take 2.
        const double wantUp =
            static_cast<double>(u.consumed - u.consumed_at_base) * c.internal / c.device;
        EXPECT_NEAR(static_cast<double>(u.produced - u.produced_at_base), wantUp, 2.0) << "up-stream count";
        // Skips the first quarter, which holds the start silence and the filter's onset; neither
        // would fit a steady sine.
        EXPECT_GT(qix_test::SineSnrDb(u.frames, u.frames.size() / 4, u.frames.size(), hz, c.internal), 60.0);

        // 400 frames are four seconds, the same length as the captured signal above.
        std::vector<float> tone(static_cast<size_t>(F) * 400);
        qix_test::ToneGenerator t(hz, c.internal, 0.25);
        t.Fill(tone.data(), tone.size());
        AudioStreamAdapter down(c.internal, 32767, F, nullptr, ulmarin::kAudioStreamAdapterDown);
        ASSERT_EQ(down.Init(), 0u);
        const DownRun d = RunDown(down, tone, c.device, c.device + c.internal);
        const double wantDown =
            static_cast<double>(d.consumed - d.consumed_at_base) * c.device / c.internal;
        EXPECT_NEAR(static_cast<double>(d.produced - d.produced_at_base), wantDown, 2.0) << "down-stream count";
        // Stays on the 16-bit scale. The measure fits a sine to the data, so the amplitude needs
        // no correction.
        std::vector<float> played(d.out.begin(), d.out.end());
        EXPECT_GT(qix_test::SineSnrDb(played, played.size() / 4, played.size(), hz, c.device), 60.0);
    }
}

TEST(AudioStreamAdapter, FirstFrameHoldsFiveMillisecondsOfSilence) {
    AudioStreamAdapter up(48000, 32767, 480, nullptr, ulmarin::kAudioStreamAdapterUp);
    ASSERT_EQ(up.Init(), 0u);
    std::vector<short> chunk(480, 1000);
    AudioFrameArray frames(10);
    ASSERT_EQ(up.ProcessUpStream(chunk.data(), 480, 48000, &frames), 0u);
    ASSERT_EQ(frames.current_size, 1u);
    for (int i = 0; i < 240; ++i) ASSERT_EQ(frames.frames[0].samples[i], 0.0f) << i;
    for (int i = 240; i < 480; ++i) ASSERT_EQ(frames.frames[0].samples[i], FromPcm(1000)) << i;
    unsigned inFill = 0, outFill = 0;
    up.GetWritePosition(inFill, outFill);
    EXPECT_EQ(outFill, 240u) << "the other half waits";

    // Drops the 240 real samples that were waiting and lays down fresh silence, so the next chunk
    // gives a frame built like the very first one.
    ASSERT_EQ(up.Reset(), 0u);
    up.GetWritePosition(inFill, outFill);
    EXPECT_EQ(inFill, 0u);
    EXPECT_EQ(outFill, 240u) << "back to 5 ms of silence";
    // Without this the new frame would go to slot 1 and the checks on slot 0 would read the
    // earlier one.
    frames.current_size = 0;
    ASSERT_EQ(up.ProcessUpStream(chunk.data(), 480, 48000, &frames), 0u);
    EXPECT_EQ(frames.frames[0].samples[239], 0.0f);
    EXPECT_EQ(frames.frames[0].samples[240], FromPcm(1000));
}

TEST(AudioStreamAdapter, LifeCycleRefusals) {
    CMrScopedTraceCapture cap(4);
    AudioStreamAdapter a(48000, 32767, 480, nullptr, ulmarin::kAudioStreamAdapterUp);
    std::vector<short> chunk(480, 0);
    std::vector<float> buf(4801, 0.0f);
    AudioFrameArray frames(10);
    // A new adapter refuses everything but Init. The same answer must come back after UnInit, when
    // the buffers have been given up.
    EXPECT_EQ(a.Reset(), TAV_E_WRONG_STATE) << "never initialised";
    EXPECT_EQ(a.ProcessUpStream(chunk.data(), 480, 48000, &frames), TAV_E_WRONG_STATE);
    EXPECT_EQ(a.GetResampleOutBufferData(buf.data(), 10), TAV_E_WRONG_STATE);
    EXPECT_EQ(a.UnInit(), TAV_E_WRONG_STATE);
    ASSERT_EQ(a.Init(), 0u);
    EXPECT_TRUE(cap.Sink().Contains("[StreamAdapter] create resample pointer = "));
    EXPECT_TRUE(cap.Sink().Contains("[StreamAdapter] Init success."));
    // A second Init is refused and not repeated, and the Reset that follows shows that the adapter
    // stays usable.
    EXPECT_EQ(a.Init(), TAV_E_WRONG_STATE);
    EXPECT_EQ(a.Reset(), 0u);
    EXPECT_TRUE(cap.Sink().Contains("[StreamAdapter] Reset success."));
    ASSERT_EQ(a.UnInit(), 0u);
    EXPECT_TRUE(cap.Sink().Contains("[StreamAdapter] Uninit success."));
    EXPECT_EQ(a.ProcessUpStream(chunk.data(), 480, 48000, &frames), TAV_E_WRONG_STATE);
    int count = 480;
    // The adapter was built for the other direction, yet the answer is the state error.
    EXPECT_EQ(a.ProcessDownStream(&frames, 48000, chunk.data(), &count), TAV_E_WRONG_STATE);
    EXPECT_EQ(a.Reset(), TAV_E_WRONG_STATE);
}

TEST(AudioStreamAdapter, ArgumentErrors) {
    AudioStreamAdapter a(48000, 32767, 480, nullptr, ulmarin::kAudioStreamAdapterUp);
    ASSERT_EQ(a.Init(), 0u);
    std::vector<short> chunk(480, 0);
    // One longer than an area, so the calls with 4801 below pass a pointer with that many samples
    // behind it.
    std::vector<float> buf(4801, 0.0f);
    AudioFrameArray frames(10);
    // Init made the stream buffer: nothing in yet gives no frame.
    EXPECT_EQ(a.Fregment(&frames), 0u);
    EXPECT_EQ(frames.current_size, 0u);
    EXPECT_EQ(a.DeFregment(&frames), 0u);
    EXPECT_EQ(a.ProcessUpStream(nullptr, 480, 48000, &frames), TAV_E_POINTER);
    EXPECT_EQ(a.ProcessUpStream(chunk.data(), 480, 48000, nullptr), TAV_E_POINTER);
    // A zero device rate is answered with the pointer code, not with the invalid-argument code
    // that a negative count gets.
    EXPECT_EQ(a.ProcessUpStream(chunk.data(), 480, 0, &frames), TAV_E_POINTER);
    EXPECT_EQ(a.ProcessUpStream(chunk.data(), -1, 48000, &frames), TAV_E_INVALIDARG);
    // 24 is neither of the two widths the adapter takes, 16-bit integers and 32-bit floats.
    EXPECT_EQ(a.ProcessUpStreamFormat(chunk.data(), 480, 48000, 24, &frames), TAV_E_INVALIDARG);
    int count = 10;
    EXPECT_EQ(a.ProcessDownStream(nullptr, 48000, chunk.data(), &count), TAV_E_POINTER);
    EXPECT_EQ(a.ProcessDownStream(&frames, 48000, nullptr, &count), TAV_E_POINTER);
    EXPECT_EQ(a.ProcessDownStream(&frames, 48000, chunk.data(), nullptr), TAV_E_POINTER);
    // The two counts lie just outside the accepted range: 0 is refused and so is 4801, while 4800,
    // the whole area, is accepted.
    for (unsigned n : {0u, 4801u}) {
        EXPECT_EQ(a.GetResampleOutBufferData(buf.data(), n), 0x46004122u) << n;
        EXPECT_EQ(a.SetResampleOutBufferData(buf.data(), n), 0x46004122u) << n;
    }
    EXPECT_EQ(a.GetResampleOutBufferData(nullptr, 10), TAV_E_POINTER);
    EXPECT_EQ(a.SetResampleOutBufferData(nullptr, 10), TAV_E_POINTER);
    EXPECT_EQ(a.UpdatePlaybackBuffer(nullptr, &count), TAV_E_POINTER);
}

TEST(AudioStreamAdapter, OverflowsResetAndReturnMinusTwo) {
    CMrScopedTraceCapture cap(4);
    AudioStreamAdapter a(48000, 32767, 480, nullptr, ulmarin::kAudioStreamAdapterUp);
    ASSERT_EQ(a.Init(), 0u);
    std::vector<short> chunk(4801, 100);
    AudioFrameArray frames(10);
    unsigned inFill = 0, outFill = 0;

    // One sample more than the input area holds, so the chunk is refused as a whole and not cut to
    // 4800.
    EXPECT_EQ(a.ProcessUpStream(chunk.data(), 4801, 48000, &frames), kOverflow);
    EXPECT_TRUE(cap.Sink().Contains("input data is too much!"));
    a.GetWritePosition(inFill, outFill);
    EXPECT_EQ(inFill, 0u);
    EXPECT_EQ(outFill, 240u);
    // 240 samples of silence plus 4800 new ones make 5040, more than the 4800 places of the output
    // area.
    EXPECT_EQ(a.ProcessUpStream(chunk.data(), 4800, 48000, &frames), kOverflow)
        << "4800 samples fit the input area but not the output area behind 5 ms of silence";
    EXPECT_TRUE(cap.Sink().Contains("resample output buffer  is  overload!"));

    // 8 kHz up to 48 kHz: 800 input samples would need 4801 output places.
    frames.current_size = 0;
    // Accepted: 700 x 6 + 1 = 4201 places, which fit behind the 240 samples of silence.
    EXPECT_EQ(a.ProcessUpStream(chunk.data(), 700, 8000, &frames), 0u);
    frames.current_size = 0;
    a.GetWritePosition(inFill, outFill);
    // Whole frames have been cut off, so less than one is left. The refusal that follows is
    // therefore due to the chunk's size and not to a backlog.
    ASSERT_LT(outFill, 480u);
    EXPECT_EQ(a.ProcessUpStream(chunk.data(), 800, 8000, &frames), kOverflow);
    a.GetWritePosition(inFill, outFill);
    EXPECT_EQ(inFill, 0u);
    EXPECT_EQ(outFill, 240u);
    EXPECT_EQ(frames.current_size, 0u) << "the chunk is lost";
}

// The resampler also reads the input kept from the last chunk (blocks below
// 64 samples wait whole), so a chunk that passes the nominal room rule can
// still produce more than the output and further areas hold: refused, not
// written past the buffer.
TEST(AudioStreamAdapter, KeptInputCannotOverrunTheOutputArea) {
    AudioStreamAdapter a(48000, 32767, 480, nullptr, ulmarin::kAudioStreamAdapterUp);
    ASSERT_EQ(a.Init(), 0u);
    std::vector<short> chunk(4800, 3000);
    AudioFrameArray frames(10);
    for (int i = 0; i < 10; ++i) {  // 4 kHz device, past the filter's start-up
        frames.current_size = 0;
        ASSERT_EQ(a.ProcessUpStream(chunk.data(), 100, 4000, &frames), 0u);
    }
    frames.current_size = 0;
    // One below the resampler's minimum of 64, so the samples stay in the input area and add to
    // the next chunk's output.
    ASSERT_EQ(a.ProcessUpStream(chunk.data(), 63, 4000, &frames), 0u);
    unsigned inFill = 0, outFill = 0;
    a.GetWritePosition(inFill, outFill);
    ASSERT_EQ(inFill, 63u) << "too short for the resampler: kept";
    // The largest chunk the nominal rule lets through (n x 12 + 1 places);
    // with the 63 kept samples it would give ~750 samples more.
    const int n = static_cast<int>((4800 - outFill - 1) / 12);
    // If 240 samples were waiting, n would be 4559 / 12 = 379. By itself that needs 4549 places of
    // the 4560 free, but with the 63 kept samples 442 x 12 = 5304 would be written. The room check
    // has to count kept and new input together.
    EXPECT_EQ(a.ProcessUpStream(chunk.data(), n, 4000, &frames), kOverflow);
    a.GetWritePosition(inFill, outFill);
    EXPECT_EQ(inFill, 0u);
    EXPECT_EQ(outFill, 240u);
}

TEST(AudioStreamAdapter, FullFrameArrayKeepsTheSamples) {
    CMrScopedTraceCapture cap(4);
    AudioStreamAdapter a(48000, 32767, 480, nullptr, ulmarin::kAudioStreamAdapterUp);
    ASSERT_EQ(a.Init(), 0u);
    AudioFrameArray frames(10);
    // Marks the array as full without filling it, as when nobody has collected the frames.
    frames.current_size = 10;
    std::vector<short> chunk(960, 5);
    ASSERT_EQ(a.ProcessUpStream(chunk.data(), 960, 48000, &frames), 0u) << "not an error of the chunk";
    // Called directly, the cutter does report the full array; ProcessUpStream above hides that,
    // because the samples are kept and can be cut later.
    EXPECT_EQ(a.Fregment(&frames), 0xFFFFFFFFu);
    EXPECT_TRUE(cap.Sink().Contains(" AudioStreamAdapter::Fregment() frame array is full! current_size_ = 10, max_size = 10"));
    unsigned inFill = 0, outFill = 0;
    a.GetWritePosition(inFill, outFill);
    // 1200 samples, or two and a half frames, wait until the array has room again.
    EXPECT_EQ(outFill, 240u + 960u);
    frames.current_size = 8;
    EXPECT_EQ(a.Fregment(&frames), 0u);
    EXPECT_EQ(frames.current_size, 10u) << "two whole frames fit";
    a.GetWritePosition(inFill, outFill);
    EXPECT_EQ(outFill, 240u);
    // The first frame took the 240 zeros and 240 samples of the chunk; this one lies wholly within
    // the chunk, and the last 240 samples wait in the output area.
    EXPECT_EQ(frames.frames[9].samples[239], FromPcm(5));
}

TEST(AudioStreamAdapter, DownStreamCapsTheRequestAndConvertsWithSymmetricClamp) {
    CMrScopedTraceCapture cap(4);
    AudioStreamAdapter a(48000, 32767, 480, nullptr, ulmarin::kAudioStreamAdapterDown);
    ASSERT_EQ(a.Init(), 0u);
    // Filled with 1 so that the zero found at the front must have been written as start silence.
    std::vector<short> out(5000, 1);
    AudioFrameArray frames(10);
    std::vector<float> tone(480, 0.5f);
    for (int i = 0; i < 10; ++i) ulmarin::UpdateFrame(frames.frames[i], 0, 0, tone.data(), 480, 48000, 0, 2, 1, -1);
    frames.current_size = 10;
    int count = 5000;
    EXPECT_EQ(a.ProcessDownStream(&frames, 48000, out.data(), &count), 0u);
    EXPECT_TRUE(cap.Sink().Contains("play data requested is too much! Asked out_samples =5000, real out =4800"));
    // count goes in as the wish and comes back as the number delivered, which a caller must use in
    // place of its own request.
    EXPECT_LE(count, 4800);
    EXPECT_GT(count, 0);
    EXPECT_EQ(out[0], 0) << "start silence";
    EXPECT_EQ(out[count - 1], ToPcm(0.5f));

    // The expected values show truncation toward zero: 0.99999 x 32767 = 32766.67 gives 32766, and
    // -0.5 gives -16383 from -16383.5. NaN becomes 0.
    const float values[] = {-1.5f, 1.5f, 1.0f, -1.0f, 0.99999f, -0.5f, 0.0f, std::nanf("")};
    const short want[] = {-32767, 32767, 32767, -32767, static_cast<short>(0.99999f * 32767.0f), -16383, 0, 0};
    ASSERT_EQ(a.SetResampleOutBufferData(values, 8), 0u);
    // Storing samples does not change the fill, so it is set separately; otherwise
    // UpdatePlaybackBuffer would go by the fill left from the playback above.
    ASSERT_EQ(a.SetWritePosition(0, 8), 0u);
    short conv[8] = {};
    count = 8;
    ASSERT_EQ(a.UpdatePlaybackBuffer(conv, &count), 0u);
    EXPECT_EQ(count, 8);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(conv[i], want[i]) << values[i];
    count = 20;
    // conv has 8 places, so the cut to the fill of 8 is also what keeps this call within the
    // array.
    ASSERT_EQ(a.UpdatePlaybackBuffer(conv, &count), 0u);
    EXPECT_EQ(count, 8) << "at most the output fill";
    count = 0;
    ASSERT_EQ(a.UpdatePlaybackBuffer(conv, &count), 0u);
    EXPECT_EQ(count, 0);
    unsigned inFill = 0, outFill = 0;
    a.GetWritePosition(inFill, outFill);
    // Converting leaves the samples where they are, which is why three calls in a row could start
    // from the same data.
    EXPECT_EQ(outFill, 8u) << "not consumed";
    {
        // The same rule over a run long enough for the conversion's vector
        // body, special values at every lane position.
        const float special[] = {std::nanf(""), INFINITY, -INFINITY, 1.0000001f, -1.0000001f, -0.0f,
                                 -1e-7f, 0.7f, -0.7f, 1e30f, -1e30f, 0.25f, -3.0e-5f};
        std::vector<float> run(101);
        // 5 and 13 share no factor, so any 13 samples in a row hold all the special values, and
        // the odd period moves them to other lanes from one vector to the next. The length 101 is
        // odd too, leaving a remainder after the last full vector.
        for (size_t i = 0; i < run.size(); ++i) run[i] = special[(i * 5) % 13];
        ASSERT_EQ(a.SetResampleOutBufferData(run.data(), 101), 0u);
        ASSERT_EQ(a.SetWritePosition(0, 101), 0u);
        std::vector<short> got(101, 7);
        int n = 101;
        ASSERT_EQ(a.UpdatePlaybackBuffer(got.data(), &n), 0u);
        ASSERT_EQ(n, 101);
        // NaN is handled apart because ToPcm has no rule for it: both of its comparisons are false
        // and the cast to short would be undefined.
        for (size_t i = 0; i < run.size(); ++i)
            EXPECT_EQ(got[i], std::isnan(run[i]) ? 0 : ToPcm(run[i])) << i << " " << run[i];
    }
}

TEST(AudioStreamAdapter, ResampleBufferAccessorsAndWritePosition) {
    AudioStreamAdapter a(16000, 32767, 160, nullptr, ulmarin::kAudioStreamAdapterUp);
    ASSERT_EQ(a.Init(), 0u);
    std::vector<float> src(4800), dst(4800, -1.0f);
    // A rising ramp gives each position its own value, so the checks below can tell which sample
    // ended up where.
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<float>(i) * 1e-4f;
    ASSERT_EQ(a.SetResampleOutBufferData(src.data(), 4800), 0u);
    ASSERT_EQ(a.GetResampleOutBufferData(dst.data(), 4800), 0u);
    EXPECT_EQ(dst, src);
    unsigned inFill = 0, outFill = 0;
    a.GetWritePosition(inFill, outFill);
    // Still the 80 samples of start silence, 16000 x 5 / 1000, although 4800 samples were just
    // stored: the data accessors leave the write positions alone.
    EXPECT_EQ(outFill, 80u) << "16 kHz: 5 ms";
    a.SetWritePosition(12, 4000);
    a.GetWritePosition(inFill, outFill);
    EXPECT_EQ(inFill, 12u);
    EXPECT_EQ(outFill, 4000u);
    a.SetWritePosition(99999, 99999);
    a.GetWritePosition(inFill, outFill);
    EXPECT_EQ(inFill, 4800u) << "clamped to the areas";
    EXPECT_EQ(outFill, 4800u);

    // Whole frames go from the output area into the array.
    a.SetWritePosition(0, 330);
    // The fill of 330 makes two frames of 160 and a rest of 10, so src[160] opens the second frame
    // and src[320] the rest.
    AudioFrameArray frames(10);
    frames.frames[0].timestamp = 1000;
    frames.frames[1].timestamp = 1000;
    ASSERT_EQ(a.Fregment(&frames), 0u);
    ASSERT_EQ(frames.current_size, 2u);
    EXPECT_EQ(frames.frames[0].samples[0], src[0]);
    EXPECT_EQ(frames.frames[1].samples[0], src[160]);
    // Both slots held 1000 beforehand. One frame of 160 samples at 16 kHz lasts 10 ms, and that is
    // added for the second.
    EXPECT_EQ(frames.frames[1].timestamp, 1010u) << "offset of the frame within the batch";
    EXPECT_EQ(frames.frames[1].rx_status, 2u);
    EXPECT_EQ(frames.frames[1].level, -1);
    dst.assign(10, 0.0f);
    a.GetResampleOutBufferData(dst.data(), 10);
    EXPECT_EQ(dst[0], src[320]) << "remainder moved to the front";

    // DeFregment moves whole frames into the input area.
    a.SetWritePosition(4700, 0);
    // 4700 + 160 = 4860 is past the 4800 of the input area, so no frame is taken. That is not an
    // error; the frames stay in the array for a later call.
    ASSERT_EQ(a.DeFregment(&frames), 0u);
    EXPECT_EQ(frames.current_size, 2u) << "room for no whole frame";
    a.SetWritePosition(4500, 0);
    // From 4500 the first frame fits, ending at 4660, and the second would end at 4820. It stays
    // and moves down to slot 0, which keeps the playing order.
    ASSERT_EQ(a.DeFregment(&frames), 0u);
    EXPECT_EQ(frames.current_size, 1u);
    EXPECT_EQ(frames.frames[0].samples[0], src[160]) << "rest moved to the front";
    a.GetWritePosition(inFill, outFill);
    EXPECT_EQ(inFill, 4660u);
}

TEST(AudioStreamAdapter, InputFormatIsLatchedNotReadPerChunk) {
    ulmarin::Varod v(7);
    // Stored before Init, which is when the adapter takes the width over from the settings record
    // that it reaches through the service.
    v.m_captureFormat.Store(MakeQixWaveFormat(48000, 1, 32));
    ulmarin::AudioBusService service{nullptr, &v};
    AudioStreamAdapter a(48000, 32767, 480, &service, ulmarin::kAudioStreamAdapterUp);
    ASSERT_EQ(a.Init(), 0u);
    EXPECT_EQ(a.GetInputBits(), 32) << "latched at Init";
    std::vector<float> f(240, 0.25f);
    AudioFrameArray frames(10);
    // The pointer type is fixed to short, but the count is in samples: 240 floats fill the half
    // frame behind the 240 samples of silence.
    ASSERT_EQ(a.ProcessUpStream(reinterpret_cast<short*>(f.data()), 240, 48000, &frames), 0u);
    ASSERT_EQ(frames.current_size, 1u);
    EXPECT_EQ(frames.frames[0].samples[479], 0.25f) << "float samples taken as they are";

    // The setting flips while the device still delivers its float chunks:
    // nothing changes until the channel latches again.
    v.m_captureFormat.Store(MakeQixWaveFormat(48000, 1, 16));
    EXPECT_EQ(a.GetInputBits(), 32);
    // The explicit latch is the point where a new width takes effect. Reading the setting per
    // chunk would interpret float data as 16-bit as soon as the setting changed.
    a.LatchInputFormat();
    EXPECT_EQ(a.GetInputBits(), 16);
    std::vector<short> s(480, 16384);
    frames.current_size = 0;
    ASSERT_EQ(a.ProcessUpStream(s.data(), 480, 48000, &frames), 0u);
    // The first frame used up the silence and left nothing waiting, so this one starts directly
    // with the new chunk.
    EXPECT_EQ(frames.frames[0].samples[0], FromPcm(16384));
    // The caller may also pass the format with the data.
    frames.current_size = 0;
    // The width given here overrides the latched 16 for the call. Two halves of 240 are needed to
    // complete the frame checked below.
    ASSERT_EQ(a.ProcessUpStreamFormat(f.data(), 240, 48000, 32, &frames), 0u);
    ASSERT_EQ(a.ProcessUpStreamFormat(f.data(), 240, 48000, 32, &frames), 0u);
    EXPECT_EQ(frames.frames[0].samples[0], 0.25f);

    ulmarin::AudioBusService playback{nullptr, &v};
    AudioStreamAdapter d(48000, 32767, 480, &playback, ulmarin::kAudioStreamAdapterDown);
    // The capture setting asks for 32 bits again before Init, to show that the down direction does
    // not follow it.
    v.m_captureFormat.Store(MakeQixWaveFormat(48000, 1, 32));
    ASSERT_EQ(d.Init(), 0u);
    EXPECT_EQ(d.GetInputBits(), 16) << "the playback adapter always takes 16 bits";
}

TEST(AudioStreamAdapter, PublishesItsShareToItsRing) {
    using Bus = ulmarin::AudioBusNotifier;
    ulmarin::Varod v(3);
    Bus bus(&v);
    ASSERT_EQ(bus.Initialize(20), 0u);
    ulmarin::AudioDataShare probe;
    ulmarin::ZeroShare(probe);
    // The rings take blocks of the size of a whole share, so the size is computed from one before
    // they are set up.
    const uint32_t size = ulmarin::AudioBusBlockSize(probe);
    bus.InitStreamAdapterUpStream(size);
    bus.InitStreamAdapterDownStream(size);
    bus.InitStreamAdapterAudioContentStream(size);
    ulmarin::AudioBusService service{&bus, &v};
    // A ring's rear position moves when a block is put in, so comparing it before and after a call
    // tells whether the adapter published.
    auto rear = [&](Bus::Ring r) { return bus.GetRing(r)->Rear(); };

    AudioStreamAdapter up(48000, 32767, 480, &service, ulmarin::kAudioStreamAdapterUp);
    AudioStreamAdapter down(48000, 32767, 480, &service, ulmarin::kAudioStreamAdapterDown);
    AudioStreamAdapter content(48000, 32767, 480, &service, ulmarin::kAudioStreamAdapterContent);
    AudioStreamAdapter process(48000, 32767, 480, &service, ulmarin::kAudioStreamAdapterProcessContent);
    for (AudioStreamAdapter* a : {&up, &down, &content, &process}) ASSERT_EQ(a->Init(), 0u);
    std::vector<short> pcm(480, 0);
    AudioFrameArray frames(10);
    // Empties the array first, so a full array cannot get in the way of the chunk. A chunk of 480
    // completes one frame and leaves 240 samples waiting.
    auto feed = [&](AudioStreamAdapter& a) {
        frames.current_size = 0;
        a.ProcessUpStream(pcm.data(), 480, 48000, &frames);
    };

    const uint32_t up0 = rear(Bus::kUpStream), c0 = rear(Bus::kContentStream);
    feed(up);
    EXPECT_NE(rear(Bus::kUpStream), up0);
    feed(content);  // not process-based: the content adapter publishes
    const uint32_t c1 = rear(Bus::kContentStream);
    EXPECT_NE(c1, c0);
    feed(process);
    EXPECT_EQ(rear(Bus::kContentStream), c1) << "process-based adapter silent while sharing is not process-based";
    // Swaps the roles: from here the process-based adapter publishes to the content ring and the
    // plain content adapter is silent. The two share one ring, so just one of them may write at a
    // time.
    v.m_bProcessSharing = 1;
    feed(content);
    EXPECT_EQ(rear(Bus::kContentStream), c1);
    feed(process);
    const uint32_t c2 = rear(Bus::kContentStream);
    EXPECT_NE(c2, c1);
    // Set in the adapter's own share, so it silences this adapter although the sharing mode would
    // let it publish.
    process.GetShare().channel_property.no_bus = 1;
    feed(process);
    EXPECT_EQ(rear(Bus::kContentStream), c2) << "no-bus flag";

    const uint32_t d0 = rear(Bus::kDownStream);
    int count = 240;
    ASSERT_EQ(down.ProcessDownStream(&frames, 48000, pcm.data(), &count), 0u);
    EXPECT_EQ(rear(Bus::kDownStream), d0) << "served from the start silence: no resampling, no publishing";
    // The last feed filled only slot 0, so the length is set by hand before three frames are
    // declared present.
    for (uint32_t i = 0; i < 3; ++i) frames.frames[i].samples_per_channel = 480;
    frames.current_size = 3;
    // The silence is used up, so this request has to pull frames through the resampler, and that
    // is the path that publishes.
    count = 480;
    ASSERT_EQ(down.ProcessDownStream(&frames, 48000, pcm.data(), &count), 0u);
    EXPECT_NE(rear(Bus::kDownStream), d0);
    bus.ShutDown();
}

TEST(AudioStreamAdapter, SteadyStateIsRealTimeSafe) {
    ulmarin::Varod v(5);
    ulmarin::AudioBusNotifier bus(&v);
    ASSERT_EQ(bus.Initialize(20), 0u);
    ulmarin::AudioDataShare probe;
    ulmarin::ZeroShare(probe);
    bus.InitStreamAdapterUpStream(ulmarin::AudioBusBlockSize(probe));
    bus.InitStreamAdapterDownStream(ulmarin::AudioBusBlockSize(probe));
    ulmarin::AudioBusService service{&bus, &v};
    AudioStreamAdapter up(48000, 32767, 480, &service, ulmarin::kAudioStreamAdapterUp);
    AudioStreamAdapter down(48000, 32767, 480, &service, ulmarin::kAudioStreamAdapterDown);
    ASSERT_EQ(up.Init(), 0u);
    ASSERT_EQ(down.Init(), 0u);
    // 10 ms at 44.1 kHz against 48000 internal, so both directions really resample and do not just
    // copy.
    std::vector<short> pcm(441);
    qix_test::ToneGenerator g(1000.0, 44100.0, 8000.0);
    std::vector<short> out(441);
    AudioFrameArray frames(10);
    // Up fills the frame array and down drains the same one, so it neither runs full nor dry over
    // the steps. A failed ASSERT leaves only the lambda; the loop outside goes on.
    auto step = [&]() {
        g.Fill(pcm.data(), pcm.size());
        ASSERT_EQ(up.ProcessUpStream(pcm.data(), 441, 44100, &frames), 0u);
        int count = 441;
        ASSERT_EQ(down.ProcessDownStream(&frames, 44100, out.data(), &count), 0u);
        // Full delivery is checked in the first step too, where the start silence of the two
        // adapters bridges the resamplers' delay.
        ASSERT_EQ(count, 441);
    };
    for (int i = 0; i < 5; ++i) step();  // buffers made, resamplers designed
    {
        qix_test::AudioThreadScope scope("stream adapter");
        for (int i = 0; i < 200; ++i) step();
    }
    bus.ShutDown();
}

namespace {
// Init makes the stream buffer: the first frames on the audio thread, down
// and up, allocate nothing.
TEST(AudioStreamAdapter, FirstFramesAfterInitAllocateNothing) {
    AudioStreamAdapter down(48000, 32767, 480, nullptr, ulmarin::kAudioStreamAdapterDown);
    AudioStreamAdapter up(48000, 32767, 480, nullptr, ulmarin::kAudioStreamAdapterUp);
    // Unlike the steady-state test there is no warm-up, so a buffer first created during
    // processing would fall inside the scope.
    ASSERT_EQ(down.Init(), 0u);
    ASSERT_EQ(up.Init(), 0u);
    AudioFrameArray frames(10), upFrames(10);
    std::vector<float> tone(480, 0.25f);
    // The request for 480 samples takes 240 from the start silence and the rest from this frame,
    // so the first call also goes through the frame and resampling path.
    ulmarin::UpdateFrame(frames.frames[0], 0, 0, tone.data(), 480, 48000, 0, 2, 1, -1);
    frames.current_size = 1;
    std::vector<short> out(480), pcm(480, 1000);
    int count = 480;
    {
        qix_test::AudioThreadScope rt("stream adapters' first frames");
        EXPECT_EQ(down.ProcessDownStream(&frames, 48000, out.data(), &count), 0u);
        EXPECT_EQ(up.ProcessUpStream(pcm.data(), 480, 48000, &upFrames), 0u);
    }
    EXPECT_EQ(count, 480);
}
}  // namespace
