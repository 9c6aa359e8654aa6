/*
 * Exercises the way one frame's AudioDataShare is sized, flattened into a single block of bytes
 * and handed from a writer to readers through a ring. A block starts with a copy of the struct and
 * the arrays it carries follow, so pointers in the copy must lead into the same block or be null.
 * The ring has to be initialized before Write stores anything; Snapshot then names the unread
 * frames, ForEach visits those that still stand, and Flush marks them as read. Frames are told
 * apart by their time_domain timestamp. The last test covers the guard value behind a block's
 * payload.
 */
#include "channel/UnLockBigBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "channel/AudioModuleStateBase.h"
#include "foundation/TavErrorCodes.h"
#include "moru/MrTrace.h"

using namespace ulmarin;

namespace {

// The lower bound lies past the struct, so a pointer into the header part fails as well as one
// outside the block. Only the start of an array is checked; its end needs a check of its own.
bool InBlock(const void* p, const uint8_t* payload, uint32_t size) {
    auto* b = static_cast<const uint8_t*>(p);
    return b >= payload + sizeof(AudioDataShare) && b < payload + size;
}

// Counts and dump flags start at 0, so a test sets just the fields it is about and all the others
// add nothing to the block size.
std::unique_ptr<AudioDataShare> ZeroedShare() {
    auto s = std::make_unique<AudioDataShare>();
    ZeroShare(*s);
    return s;
}

// Returns ForEach's count of visited frames and appends to out without clearing it, so a caller
// that reuses the vector must clear it first.
uint32_t ReadTimestamps(const AudioDataBlockAccessor& a, std::vector<uint32_t>* out) {
    return a.ForEach([&](const AudioDataShare& s) { out->push_back(s.time_domain.timestamp); });
}

}  // namespace

TEST(AudioBusBlock, SizeCountsTheCarriedArrays) {
    auto s = ZeroedShare();
    EXPECT_EQ(AudioBusBlockSize(*s), sizeof(AudioDataShare));
    // Taken whole, this count would be 3221225952, and four bytes for each sample would not fit in
    // 32 bits.
    s->dagc_property.output_samples = 0xC0000000u | 480;  // only the low 30 bits count
    s->aec_property.near_samples = 480;
    s->aec_property.last_samples = 10;
    s->aec_property.far_samples = 480;
    s->aec_property.out_samples = 480;
    s->mixer_property.output_samples = 960;
    s->quality_model_property.out_samples = 480;
    // The far count stands for pairs of floats and the AEC out count covers both out and linear
    // out, hence 8 bytes each. That makes 4 * 2410 + 8 * 960 = 17320 bytes on top of the struct.
    // No dump flag is set here: the size follows the counts alone.
    const uint32_t chain = sizeof(AudioDataShare) + 4 * (480 + 480 + 10 + 960 + 480) + 8 * (480 + 480);
    EXPECT_EQ(AudioBusBlockSize(*s), chain);
    s->resample_property.input_samples = 441;
    s->resample_property.output_samples = 480;
    EXPECT_EQ(AudioBusBlockSize(*s), chain + 4 * (441 + 480));
    // An adapter's ring holds its largest chunk whatever the counts at Init.
    EXPECT_EQ(AudioBusStreamAdapterBlockSize(*s),
              chain + 4 * (kAudioBusResampleInputFloats + kAudioBusResampleOutputFloats));
    // The larger of count and constant is taken for each array separately: the input count now
    // exceeds its constant and wins, while the output still gets its constant in place of 480.
    s->resample_property.input_samples = kAudioBusResampleInputFloats + 7;
    EXPECT_EQ(AudioBusStreamAdapterBlockSize(*s),
              chain + 4 * (kAudioBusResampleInputFloats + 7 + kAudioBusResampleOutputFloats));
}

TEST(AudioBusBlock, PackingCarriesDumpedArraysOnly) {
    // The values 1 to 25 are each used once, so an array copied from the wrong source or to the
    // wrong place shows up by its content.
    std::vector<float> dagcOut = {1, 2, 3, 4}, near = {5, 6}, far = {7, 8}, out = {9, 10, 11}, lin = {12, 13, 14},
                       last = {15}, mix = {16, 17}, qm = {18, 19, 20}, sa = {21}, rs = {22}, rec = {23},
                       rsOut = {24, 25};
    auto s = ZeroedShare();
    // These pointers are set so that the nulls expected in the copy prove they were cleared, not
    // merely never filled.
    s->time_domain.record_data = rec.data();
    s->time_domain.out_data = rec.data();
    s->sa_property.near_data = sa.data();
    s->sa_property.near_samples = 1;
    s->sa_property.dump_enable = 1;
    s->resample_property.input_data = rs.data();
    s->resample_property.input_samples = 1;
    s->resample_property.input_rate = 44100;
    s->resample_property.output_data = rsOut.data();
    s->resample_property.output_samples = 2;
    s->resample_property.dump_enable = 1;
    s->aagc_property.input_buffer = sa.data();
    s->dagc_property.input_buffer = sa.data();
    s->dagc_property.input_samples = 1;
    s->dagc_property.output_buffer = dagcOut.data();
    s->dagc_property.output_samples = 4;
    s->dagc_property.dump_enable = 1;
    AudioAECProperty& a = s->aec_property;
    a.dump_enable = 1;
    a.near_data = near.data();
    a.near_samples = 2;
    a.far_data = far.data();
    a.far_samples = 1;  // one pair
    a.out_data = out.data();
    a.linear_out_data = lin.data();
    // One count serves both out and lin, so the two vectors must have the same length.
    a.out_samples = 3;
    a.last_data = last.data();
    a.last_samples = 1;
    s->mixer_property.inputs = mix.data();
    s->mixer_property.output = mix.data();
    s->mixer_property.output_samples = 2;
    s->mixer_property.dump_enable = 0;  // not dumped
    s->quality_model_property.enable = 1;
    s->quality_model_property.out_data = qm.data();
    s->quality_model_property.out_samples = 3;

    // The arrays packed below take 21 floats, or 84 bytes. The mixer's two floats are counted in
    // the size as well, although its clear dump flag keeps them out of the block.
    uint32_t size = AudioBusBlockSize(*s);
    std::vector<uint8_t> block(size);
    PackShareIntoBlock(*s, block.data(), size);
    // A view into the block, not a copy: the second packing further down is seen through the same
    // reference, which holds as long as the vector is not resized.
    const AudioDataShare& c = *reinterpret_cast<const AudioDataShare*>(block.data());

    // Arrays that are not carried must leave no pointer to the writer's memory in the copy. Their
    // counts and the SA dump flag drop to 0 too, so a reader going by those finds nothing to read.
    EXPECT_EQ(c.time_domain.record_data, nullptr);
    EXPECT_EQ(c.time_domain.out_data, nullptr);
    EXPECT_EQ(c.sa_property.near_data, nullptr);
    EXPECT_EQ(c.sa_property.near_samples, 0u);
    EXPECT_EQ(c.sa_property.dump_enable, 0);
    EXPECT_EQ(c.aagc_property.input_buffer, nullptr);
    EXPECT_EQ(c.dagc_property.input_buffer, nullptr);
    EXPECT_EQ(c.dagc_property.input_samples, 0u);

    ASSERT_TRUE(InBlock(c.dagc_property.output_buffer, block.data(), size));
    EXPECT_EQ(std::vector<float>(c.dagc_property.output_buffer, c.dagc_property.output_buffer + 4), dagcOut);
    // The AEC arrays follow the DAGC output, in order near, far, out, linear out, last.
    ASSERT_TRUE(InBlock(c.aec_property.near_data, block.data(), size));
    // 16 bytes are the four DAGC floats; the arrays lie back to back without padding.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(c.aec_property.near_data),
              reinterpret_cast<const uint8_t*>(c.dagc_property.output_buffer) + 16);
    EXPECT_EQ(c.aec_property.far_data, c.aec_property.near_data + 2);
    // The far count is 1 but the array takes two floats, so out starts two further on.
    EXPECT_EQ(c.aec_property.out_data, c.aec_property.far_data + 2);
    EXPECT_EQ(c.aec_property.linear_out_data, c.aec_property.out_data + 3);
    EXPECT_EQ(c.aec_property.last_data, c.aec_property.linear_out_data + 3);
    EXPECT_EQ(c.aec_property.far_data[1], 8.0f);
    EXPECT_EQ(c.aec_property.linear_out_data[2], 14.0f);
    EXPECT_EQ(c.aec_property.last_data[0], 15.0f);
    // The source left this pointer null; packing aims it at the block's own far array, so both
    // names share one copy.
    EXPECT_EQ(c.time_domain.far_data, c.aec_property.far_data);
    // Nothing above sets the record count or rate in time_domain: both come from the resampler's
    // input, 1 sample at 44100.
    EXPECT_EQ(c.time_domain.record_samples, 1u);
    EXPECT_EQ(c.time_domain.record_rate, 44100u);

    EXPECT_EQ(c.mixer_property.inputs, nullptr);
    EXPECT_EQ(c.mixer_property.output, nullptr) << "mixer not dumped";
    EXPECT_EQ(c.mixer_property.output_samples, 0u);
    ASSERT_TRUE(InBlock(c.quality_model_property.out_data, block.data(), size));
    EXPECT_EQ(c.quality_model_property.out_data[2], 20.0f);
    // The dumped resampler arrays come last: input, then output.
    EXPECT_EQ(c.resample_property.dump_enable, 1);
    EXPECT_EQ(c.resample_property.input_data, c.quality_model_property.out_data + 3);
    EXPECT_EQ(c.resample_property.output_data, c.resample_property.input_data + 1);
    EXPECT_EQ(c.resample_property.input_samples, 1u);
    EXPECT_EQ(c.resample_property.output_samples, 2u);
    EXPECT_EQ(c.resample_property.input_data[0], 22.0f);
    EXPECT_EQ(c.resample_property.output_data[1], 25.0f);
    // Checks the end of the last array, which InBlock does not cover.
    EXPECT_LE(reinterpret_cast<const uint8_t*>(c.resample_property.output_data + 2), block.data() + size);

    // Dump flags clear: no array, count 0, flag 0.
    s->dagc_property.dump_enable = 0;
    s->resample_property.dump_enable = 0;
    PackShareIntoBlock(*s, block.data(), size);
    // The block still held the first packing's pointers and counts, so these checks also show that
    // packing rewrites them on a reused block.
    EXPECT_EQ(c.dagc_property.output_buffer, nullptr);
    EXPECT_EQ(c.dagc_property.output_samples, 0u);
    EXPECT_EQ(c.resample_property.input_data, nullptr);
    EXPECT_EQ(c.resample_property.output_data, nullptr);
    EXPECT_EQ(c.resample_property.input_samples, 0u);
    EXPECT_EQ(c.resample_property.output_samples, 0u);
    EXPECT_EQ(c.resample_property.input_rate, 44100u);  // the rates still travel
}

TEST(AudioBusBlock, ShareWithoutArraysArrivesByteForByte) {
    // Every byte holds its own pattern value, except the fields the packing
    // rewrites, which already hold what it writes (no arrays, no dump): the
    // copy must then equal the source to its last byte.
    auto s = std::make_unique<AudioDataShare>();
    auto* bytes = reinterpret_cast<uint8_t*>(s.get());
    // As 131 is odd, the pattern runs through all 256 byte values before it repeats (7, 138, 13
    // and so on), so a shift by a few bytes cannot go unnoticed. Any padding in the struct gets
    // the pattern too, and so must be copied as well.
    for (size_t i = 0; i < sizeof(AudioDataShare); ++i) bytes[i] = static_cast<uint8_t>(i * 131u + 7u);
    AudioTimeDomain& td = s->time_domain;
    // The record count and rate keep their pattern on purpose: with the resampler's arrays, counts
    // and flag at zero, packing must leave them alone.
    td.record_data = td.out_data = td.far_data = nullptr;
    AudioSAProperty& sa = s->sa_property;
    sa.near_data = sa.processed_data = nullptr;
    sa.near_samples = sa.processed_samples = 0;
    sa.dump_enable = 0;
    s->aagc_property.input_buffer = nullptr;
    AudioDAGCProperty& d = s->dagc_property;
    d.input_buffer = d.output_buffer = nullptr;
    d.input_samples = d.output_samples = 0;
    d.dump_enable = 0;
    AudioAECProperty& a = s->aec_property;
    a.near_data = a.far_data = a.out_data = a.linear_out_data = a.last_data = nullptr;
    a.near_samples = a.far_samples = a.out_samples = a.last_samples = 0;
    a.dump_enable = 0;
    AudioMixerProperty& m = s->mixer_property;
    m.inputs = nullptr;
    m.output = nullptr;
    m.output_samples = 0;
    m.dump_enable = 0;
    AudioQualityModelProperty& q = s->quality_model_property;
    q.enable = 0;
    q.out_data = nullptr;
    q.out_samples = 0;
    AudioResampleProperty& r = s->resample_property;
    r.input_data = r.output_data = nullptr;
    r.input_samples = r.output_samples = 0;
    r.dump_enable = 0;

    // The 64 spare bytes must stay 0, since with no arrays nothing may be written behind the
    // struct.
    std::vector<uint8_t> block(sizeof(AudioDataShare) + 64, 0);
    PackShareIntoBlock(*s, block.data(), static_cast<uint32_t>(block.size()));
    for (size_t i = 0; i < sizeof(AudioDataShare); ++i) ASSERT_EQ(block[i], bytes[i]) << "byte " << i;
    for (size_t i = sizeof(AudioDataShare); i < block.size(); ++i) ASSERT_EQ(block[i], 0) << "byte " << i;
}

TEST(AudioBusBlock, ArrayThatDoesNotFitIsLeftOut) {
    std::vector<float> big(100, 1.0f);
    auto s = ZeroedShare();
    s->dagc_property.output_buffer = big.data();
    s->dagc_property.output_samples = 100;
    s->dagc_property.dump_enable = 1;
    // The ring was sized for a share without arrays: the array must not run
    // past the payload, nor may the copy point at a partial array.
    std::vector<uint8_t> block(sizeof(AudioDataShare) + 40);
    // The array needs 400 bytes and only 40 are left after the struct.
    PackShareIntoBlock(*s, block.data(), static_cast<uint32_t>(block.size()));
    const AudioDataShare& c = *reinterpret_cast<const AudioDataShare*>(block.data());
    EXPECT_EQ(c.dagc_property.output_buffer, nullptr);
    EXPECT_EQ(c.dagc_property.output_samples, 0u);

    // A chain-sized block has no room for a dumped resampler chunk: left out,
    // never written past the payload.
    auto r = ZeroedShare();
    r->resample_property.dump_enable = 1;
    r->resample_property.input_data = big.data();
    r->resample_property.input_samples = 100;
    r->resample_property.output_data = big.data();
    r->resample_property.output_samples = 5;
    // Packing is told of 40 bytes after the struct, while the vector really has 8 more. Those hold
    // 0xEE, so an overrun would change them and be caught by the loop at the end.
    std::vector<uint8_t> small(sizeof(AudioDataShare) + 40 + 8, 0xEE);
    PackShareIntoBlock(*r, small.data(), sizeof(AudioDataShare) + 40);
    const AudioDataShare& rc = *reinterpret_cast<const AudioDataShare*>(small.data());
    // Each array is judged by itself: the input's 400 bytes are refused, yet the output after it
    // still gets its place.
    EXPECT_EQ(rc.resample_property.input_data, nullptr);
    EXPECT_EQ(rc.resample_property.input_samples, 0u);
    ASSERT_NE(rc.resample_property.output_data, nullptr);  // 20 bytes fit
    EXPECT_EQ(rc.resample_property.output_samples, 5u);
    for (size_t i = sizeof(AudioDataShare) + 40; i < small.size(); ++i) EXPECT_EQ(small[i], 0xEE) << i;
}

TEST(UnLockBigBuffer, LifeCycleAndRefusals) {
    UnLockBigBuffer r(40);
    // 40 requested blocks are cut to 32, while the 20 of the later tests are granted in full.
    EXPECT_EQ(r.Capacity(), 32u);
    EXPECT_EQ(r.Status(), kAudioModuleStateUnInited);
    EXPECT_EQ(r.UnInit(), TAV_E_WRONG_STATE);
    EXPECT_EQ(r.Snapshot().blocks, nullptr);
    EXPECT_EQ(r.Initialize(sizeof(AudioDataShare)), 0u);
    EXPECT_EQ(r.Status(), kAudioModuleStateInited);
    EXPECT_EQ(r.Initialize(sizeof(AudioDataShare)), TAV_E_WRONG_STATE);
    EXPECT_EQ(r.UnInit(), 0u);
    auto s = ZeroedShare();
    r.Write(*s);  // status 5: nothing
    EXPECT_EQ(r.Rear(), 0u);
}

TEST(UnLockBigBuffer, ZeroCapacityTracesAndChangesNothing) {
    // Created before the ring, so it captures from the constructor on and outlives the ring.
    CMrScopedTraceCapture cap(4);
    UnLockBigBuffer r(0);
    // Initialize reports success even without blocks, so its return value does not tell a caller
    // that every Write will be dropped.
    EXPECT_EQ(r.Initialize(100), 0u);
    EXPECT_EQ(r.Status(), kAudioModuleStateInited);
    auto s = ZeroedShare();
    for (int i = 0; i < 50; ++i) r.Write(*s);
    EXPECT_EQ(r.Rear(), 0u);
    EXPECT_EQ(r.Snapshot().Size(), 0u);
    size_t lines = cap.Sink().Count("capacity is 0");
    EXPECT_GE(lines, 1u);
    EXPECT_LE(lines, 5u) << "rate-limited, not one line per frame";
}

TEST(UnLockBigBuffer, WriterOverwritesOldestAndSnapshotsKeepOrder) {
    UnLockBigBuffer r(20);
    ASSERT_EQ(r.Initialize(sizeof(AudioDataShare)), 0u);
    auto s = ZeroedShare();
    for (uint32_t t = 1; t <= 5; ++t) {
        s->time_domain.timestamp = t;
        r.Write(*s);
    }
    AudioDataBlockAccessor a = r.Snapshot();
    std::vector<uint32_t> ts;
    EXPECT_EQ(ReadTimestamps(a, &ts), 5u);
    EXPECT_EQ(ts, (std::vector<uint32_t>{1, 2, 3, 4, 5}));
    // Flush takes the snapshot it should mark as read, so the next Snapshot starts behind frame 5.
    r.Flush(a);
    EXPECT_EQ(r.Snapshot().Size(), 0u);

    // 25 more frames into 20 blocks: the snapshot holds the newest 19.
    for (uint32_t t = 6; t <= 30; ++t) {
        s->time_domain.timestamp = t;
        r.Write(*s);
    }
    ts.clear();
    EXPECT_EQ(ReadTimestamps(r.Snapshot(), &ts), 19u);
    // The ring now holds frames 11 to 30, but 11 sits in the block the next Write will overwrite
    // and is not offered. That leaves 12 to 30, which is 19 frames.
    EXPECT_EQ(ts.front(), 12u);
    EXPECT_EQ(ts.back(), 30u);

    // A snapshot whose blocks were overwritten since yields nothing stale.
    AudioDataBlockAccessor old = r.Snapshot();
    // 30 writes into 20 blocks go round more than once, so no block of the old snapshot keeps its
    // frame.
    for (uint32_t t = 31; t <= 60; ++t) {
        s->time_domain.timestamp = t;
        r.Write(*s);
    }
    ts.clear();
    uint32_t skipped = 0;
    // The snapshot refers to the ring's blocks and holds no copies, so ForEach must notice that
    // they changed. It returns the frames visited, and the third argument receives those passed
    // over: 0 and 19.
    EXPECT_EQ(old.ForEach([&](const AudioDataShare& x) { ts.push_back(x.time_domain.timestamp); }, &skipped), 0u);
    EXPECT_EQ(skipped, 19u);
}

// What a processor reads is the whole share as it stood at its write (the
// pointer-free parts byte for byte, the long text records included), and a
// snapshot keeps it while the writer fills the blocks after it.
TEST(UnLockBigBuffer, SnapshotHoldsEachWrittenShareWholeUntilLapped) {
    UnLockBigBuffer r(20);
    ASSERT_EQ(r.Initialize(sizeof(AudioDataShare)), 0u);
    auto s = ZeroedShare();
    // The seed shifts the pattern, so the same record differs from frame to frame; a block mixed
    // from two frames would fail the comparison.
    const auto fill = [](void* p, size_t n, uint32_t seed) {
        auto* b = static_cast<uint8_t*>(p);
        for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 131u + seed * 29u) >> 1);
    };
    // The one share is refilled for every frame, so what each Write was given has to be kept apart
    // for the later comparison.
    struct Written {
        AudioAgcOptimaParamProperty optimal;
        AudioWatermarkProperty watermark;
        float vad[5];
        uint32_t timestamp;
    };
    std::vector<Written> written;
    for (uint32_t t = 1; t <= 4; ++t) {
        fill(&s->agc_optimal_property, sizeof s->agc_optimal_property, t);
        // The offset of 7 gives the watermark another pattern than the AGC record of the same
        // frame.
        fill(&s->watermark_property, sizeof s->watermark_property, t + 7);
        for (int k = 0; k < 5; ++k) s->vad_result[k] = 0.1f * static_cast<float>(t + k);
        s->time_domain.timestamp = t;
        r.Write(*s);
        Written w;
        // Copied as raw bytes because the check below compares raw bytes with memcmp.
        std::memcpy(&w.optimal, &s->agc_optimal_property, sizeof w.optimal);
        std::memcpy(&w.watermark, &s->watermark_property, sizeof w.watermark);
        std::memcpy(w.vad, s->vad_result, sizeof w.vad);
        w.timestamp = t;
        written.push_back(w);
    }
    const AudioDataBlockAccessor snap = r.Snapshot();
    // Flushing moves the read position only: the snapshot taken before it can still be read below.
    r.Flush(snap);
    for (uint32_t t = 5; t <= 19; ++t) {  // the writer moves on, short of the snapshot's blocks
        fill(&s->agc_optimal_property, sizeof s->agc_optimal_property, t);
        s->time_domain.timestamp = t;
        // These 15 writes make 19 in all, one short of the 20 blocks, so none of the snapshot's
        // four is reused.
        r.Write(*s);
    }
    size_t i = 0;
    EXPECT_EQ(snap.ForEach([&](const AudioDataShare& x) {
        // Inside the lambda a failed ASSERT leaves only this call, not the test; it keeps the
        // index within the vector if too many frames arrive.
        ASSERT_LT(i, written.size());
        const Written& w = written[i++];
        EXPECT_EQ(x.time_domain.timestamp, w.timestamp);
        EXPECT_EQ(std::memcmp(&x.agc_optimal_property, &w.optimal, sizeof w.optimal), 0) << "frame " << w.timestamp;
        EXPECT_EQ(std::memcmp(&x.watermark_property, &w.watermark, sizeof w.watermark), 0) << "frame " << w.timestamp;
        EXPECT_EQ(std::memcmp(x.vad_result, w.vad, sizeof w.vad), 0) << "frame " << w.timestamp;
    }),
              4u);
    EXPECT_EQ(i, written.size());
}

TEST(AudioDataBlock, CookieGuardsThePayloadEnd) {
    CMrScopedTraceCapture cap(4);
    AudioDataBlock b(64);
    EXPECT_TRUE(b.CheckCookie());
    for (uint32_t i = 0; i < 64; ++i) EXPECT_EQ(b.data[i], 0) << i;
    // Index 64 is the first byte behind the payload, where the cookie lies. XOR with 0xFF changes
    // that byte whatever it held.
    b.data[64] ^= 0xFF;  // an overrun past the payload
    EXPECT_FALSE(b.CheckCookie());
    // The message is matched literally, punctuation included, so rewording the trace breaks this
    // test.
    EXPECT_TRUE(cap.Sink().Contains("AudioDataBlock::CheckCookie(), check cookie error, data overflow. , this="));

    // A size of 0 is reported by the constructor, but the block is still built.
    AudioDataBlock tiny(0);
    EXPECT_TRUE(cap.Sink().Contains("AudioDataBlock::AudioDataBlock() Attention! Block size = 0"));
}
