// The neural codec's glue against a fake entry-point table (this test program
// links no speech codec): what reaches the entry points (rates, flags,
// levels, indices), the packets it writes, what Decode gives back, model
// loading, errors, creation through the library and the real-time rules.
#include "qixaecodec/QixAEOrbianCodec.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "qixaecodec/QixAECodecTable.h"
#include "qixaecodec/QixAEFecRecove.h"
#include "qixaecodec/QixAENeuralCodecApi.h"
#include "qixaecodec/QixAEOrbianPacket.h"
#include "qixaecodec/QixAEOrbianRepacketizer.h"
#include "support/AudioThreadHarness.h"

namespace {

// The fake speech codec. Encoder block n of a handle gives indices
// (8n + s) & 1023 for stage s, so a frame's indices tell which frame it is;
// a decoder block is filled with 1000 * level + its first index & 255, or
// -7 for a missing frame (level 0).
struct Handle {
    // Samples per second; the process functions below take rate / 100 of them per call, one 10 ms
    // block.
    uint32_t rate;
    uint32_t flags;
    // Process calls made on this handle so far. For an encoder it is the n in the index formula
    // above, so it shows whether a refused Encode still ran the codec.
    int blocks = 0;
    // Mean of the last block given to the encoder. It lets a test check the signal level after a
    // rate conversion without comparing samples.
    double lastMean = 0;
};

// One global record of what the codec under test passed to its entry points, plus switches that
// steer the answers. The table holds plain functions with no context argument, so the state has to
// be global, and each test starts with Reset. The flags and the load counter are atomic because
// one test reaches them from eight threads.
struct Fake {
    // The codec owns the handles and frees them through EncDestroy, so an entry may be
    // dereferenced only while the codec that created it is alive.
    std::vector<Handle*> encoders;  // as created (not owned)
    std::vector<std::pair<uint32_t, uint32_t>> encInits, decInits;  // (rate, flags)
    // Levels the decoder was called with (a fixed array: the real-time test
    // runs the fake inside the harness).
    uint32_t decLevelBuf[4096];
    // Number of valid entries in decLevelBuf. DecProcess stops recording at 4096, and a test sets
    // this to 0 to start a fresh recording.
    size_t decLevelCount = 0;
    // Builds a vector and so allocates; call it outside the audio thread scope.
    std::vector<uint32_t> DecLevels() const { return {decLevelBuf, decLevelBuf + decLevelCount}; }
    std::vector<std::string> loads;
    std::atomic<int> loadCount{0};
    std::atomic<bool> encComplete{true}, decComplete{true};
    bool failCreate = false;
    bool avx2 = true;
    // Back to the state in which everything succeeds: models complete, creation works, AVX2
    // allowed. Clearing encoders drops the pointers without deleting the handles, and decLevelBuf
    // may keep old values since decLevelCount bounds what is read.
    void Reset() {
        encoders.clear();
        encInits.clear();
        decInits.clear();
        decLevelCount = 0;
        loads.clear();
        loadCount = 0;
        encComplete = decComplete = true;
        failCreate = false;
        avx2 = true;
    }
};
Fake g_fake;

void* EncInit(uint32_t rate, uint32_t, uint32_t, uint32_t flags) {
    // Recorded before the failure switch is looked at, so an empty encInits means that the codec
    // refused the configuration without calling this entry point.
    g_fake.encInits.push_back({rate, flags});
    if (g_fake.failCreate) return nullptr;
    g_fake.encoders.push_back(new Handle{rate, flags});
    return g_fake.encoders.back();
}
void EncDestroy(void* h) { delete static_cast<Handle*>(h); }
// Takes one 10 ms block, 480 samples at 48 kHz, so a 20 ms frame needs two calls and frame n
// starts at index 16n. Six stages are written whatever level the packet will use; the codec keeps
// as many as the level needs. The mask makes the numbers repeat after 128 blocks, or 64 frames, so
// tests that compare indices must stay below that.
void EncProcess(void* hv, const int16_t* in, float*, int16_t* idx) {
    auto* h = static_cast<Handle*>(hv);
    double sum = 0;
    for (uint32_t i = 0; i < h->rate / 100; ++i) sum += in[i];
    h->lastMean = sum / (h->rate / 100);
    for (int s = 0; s < 6; ++s) idx[s] = static_cast<int16_t>((8 * h->blocks + s) & 1023);
    ++h->blocks;
}
const char* EncVersion(void*, int32_t) { return "fake encoder"; }
void* DecInit(uint32_t rate, uint32_t, uint32_t, uint32_t flags) {
    g_fake.decInits.push_back({rate, flags});
    return g_fake.failCreate ? nullptr : new Handle{rate, flags};
}
void DecDestroy(void* h) { delete static_cast<Handle*>(h); }
void DecProcess(void* hv, const int16_t* idx, int16_t* out, uint32_t level) {
    auto* h = static_cast<Handle*>(hv);
    // A full buffer drops further levels instead of writing past the end.
    if (g_fake.decLevelCount < 4096) g_fake.decLevelBuf[g_fake.decLevelCount++] = level;
    // The output sample names its source: level 3 with first index 17 gives 3017, and index 300 at
    // level 5 gives 5000 + (300 & 255) = 5044. The largest value, 6255 at level 6, fits an
    // int16_t.
    const int16_t v = level ? static_cast<int16_t>(1000 * level + (idx[0] & 255)) : -7;
    for (uint32_t i = 0; i < h->rate / 100; ++i) out[i] = v;
    ++h->blocks;
}
const char* DecVersion(void*, int32_t) { return "fake decoder"; }
const char* CodecVersion() { return "fake codec"; }
// Any path counts as a file holding both sides' models, so one call completes encoder and decoder.
// The push into loads has no lock of its own: the threaded test depends on the codec letting one
// load run at a time.
int Load(const char* path, uint32_t, uint32_t, uint32_t force) {
    g_fake.loads.push_back(std::string(path) + (force ? " forced" : ""));
    ++g_fake.loadCount;
    g_fake.encComplete = g_fake.decComplete = true;
    return 0;
}
int Complete(uint32_t sides) {
    // A side that was not asked about passes, so an encoder query succeeds while the decoder's
    // models are missing.
    return (!(sides & kQixAENeuralEncoderModels) || g_fake.encComplete) &&
           (!(sides & kQixAENeuralDecoderModels) || g_fake.decComplete);
}
bool UseAvx2() { return g_fake.avx2; }

// Filled by position: the order must follow the member order of tagQixAENeuralCodecApi. EncInit
// and DecInit have the same signature, so swapping them would still compile.
const tagQixAENeuralCodecApi kApi = {EncInit, EncDestroy, EncProcess, EncVersion, DecInit, DecDestroy, DecProcess,
                                     DecVersion, CodecVersion, Load, Complete, UseAvx2};

// Gives the codec table's row for a payload type: entry 10 for 105, entry 11 for anything else,
// which the tests use for 106.
tagQixAECodecInst Row(int pltype) {
    tagQixAECodecInst c;
    QixAECodecTableFill(pltype == 105 ? 10 : 11, &c);
    return c;
}

// A 20 ms mono 16-bit configuration with AVX2 asked for. The memset leaves every field not named
// here at zero, and a bit rate of 0 makes the codec use level 6, as the size table below expects.
tagQixAEEncodePara EncPara(uint32_t rate, uint32_t bitRate = 0, uint8_t fec = 0) {
    tagQixAEEncodePara p;
    std::memset(&p, 0, sizeof p);
    p.nChannels = 1;
    p.nBitsPerSample = 16;
    p.nSampleRate = rate;
    p.nBitRate = bitRate;
    p.nFrameMs = 20;
    p.bInbandFEC = fec;
    p.bAVX2 = 1;
    return p;
}

tagQixAEDecodePara DecPara(uint32_t rate) { return {1, 16, rate, 20, 1, 1, 0, 0}; }

class OrbianCodecTest : public ::testing::Test {
protected:
    void SetUp() override { g_fake.Reset(); }

    // Encodes `frames` 20 ms frames of silence at 48 kHz, one packet each.
    std::vector<std::vector<uint8_t>> EncodeRun(CQixAEOrbianCodec& c, int packets, int framesPerPacket = 1) {
        // 960 samples are 20 ms at 48 kHz, so the codec passed in must have been initialised at
        // that rate.
        std::vector<int16_t> pcm(960 * framesPerPacket, 0);
        std::vector<std::vector<uint8_t>> out;
        for (int i = 0; i < packets; ++i) {
            std::vector<uint8_t> p(200);
            // The 9 is a marker: the check for 0 below passes only if Encode really writes the
            // type.
            uint32_t n = 0, type = 9;
            float level = 0.25f;
            EXPECT_EQ(0, c.Encode(reinterpret_cast<const uint8_t*>(pcm.data()), static_cast<uint32_t>(pcm.size() * 2),
                                  p.data(), static_cast<uint32_t>(p.size()), &n, &level, &type));
            EXPECT_EQ(0u, type);
            EXPECT_EQ(0.25f, level);  // no level predictor: the caller's level stays
            p.resize(n);
            out.push_back(p);
        }
        return out;
    }
};

// Each size is 1 header byte plus the copies plus the primary. At 25 % loss and level 6 the fourth
// packet is 1 + 7 + 9 + 12 + 16 = 45 bytes. A packet can't carry more copies than frames came
// before it, so the sizes grow until the depth for that loss is reached.
TEST_F(OrbianCodecTest, PacketsCarryCopiesAsThePayloadTypeAndLossSay) {
    struct Case {
        const char* name;
        int pltype;
        uint32_t bitRate;  // configuration
        uint8_t fec;
        uint32_t loss;  // reported through id 5
        // Expected bytes of packet 0, 1, 2 and so on; the length of the list also sets how many
        // packets are encoded.
        std::vector<size_t> sizes;
    } cases[] = {
        // level 6: 16-byte primaries; copies 12, 9, 7 bytes.
        {"HP: copies from the second frame", 105, 0, 0, 0, {17, 29, 29, 29}},
        {"HP at 10 % loss: depth 2", 105, 0, 0, 10, {17, 29, 38, 38}},
        {"HP at 25 % loss: depth 3", 105, 0, 0, 25, {17, 29, 38, 45, 45}},
        {"HP at 9 % loss: depth 1", 105, 0, 0, 9, {17, 29, 29}},
        {"ULP without in-band FEC: none", 106, 0, 0, 30, {17, 17, 17}},
        {"ULP with in-band FEC", 106, 0, 1, 30, {17, 29, 38, 45}},
        // level 3: 13-byte primaries; copies at levels 3, 3, 2: 9, 9, 7 bytes.
        {"HP at 3 kbit/s", 105, 3000, 0, 25, {14, 23, 32, 39}},
        {"HP at 1.5 kbit/s: level 1, copies 7 bytes", 105, 1500, 0, 25, {14, 21, 28, 35}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CQixAEOrbianCodec codec(Row(c.pltype), kApi);
        tagQixAEEncodePara p = EncPara(48000, c.bitRate, c.fec);
        ASSERT_EQ(0, codec.InitEncoder(&p));
        ASSERT_EQ(0, codec.SetParameter({QIXAE_PARAM_NETWORK, c.loss, 0, 0}));
        const auto packets = EncodeRun(codec, static_cast<int>(c.sizes.size()));
        std::vector<size_t> sizes;
        for (const auto& pk : packets) sizes.push_back(pk.size());
        EXPECT_EQ(c.sizes, sizes);
        // Copy j of packet n carries frame n - j's indices, at min(L, 5 - j).
        const int level = c.bitRate ? CQixAEOrbianCodec::LevelForBitRate(c.bitRate) : 6;
        for (size_t n = 0; n < packets.size(); ++n) {
            QixAEOrbianFrame copies[3], primaries[6];
            int d = 0, k = 0;
            ASSERT_EQ(0, qixae_orbian_parse(packets[n].data(), static_cast<uint32_t>(packets[n].size()), copies, &d,
                                            primaries, &k));
            ASSERT_EQ(1, k);
            EXPECT_EQ(level, primaries[0].levels[0]);
            EXPECT_EQ(level, primaries[0].levels[1]);
            // Each frame used two encoder blocks of 8 numbers, so packet n's primary starts at
            // 16n.
            EXPECT_EQ(16 * n, primaries[0].indices[0][0]);
            // The last stage of the second block, which shows that all stages of the level
            // survived the packing. For packet 2 at level 6 it is 32 + 8 + 5 = 45.
            EXPECT_EQ(16 * n + 8 + level - 1, primaries[0].indices[1][level - 1]);
            for (int r = 0; r < d; ++r) {
                // Copies are stored oldest first: with d = 3, record 0 is the frame three back and
                // record 2 the frame just before this one.
                const int j = d - r;
                // The older the copy, the lower its level. From level 6, ages 1, 2 and 3 give
                // levels 4, 3 and 2, which are the 12, 9 and 7 byte records; from level 3 they
                // give 3, 3 and 2.
                EXPECT_EQ(std::min(level, 5 - j), copies[r].levels[0]);
                EXPECT_EQ(16 * (n - j), copies[r].indices[0][0]);
                const int cl = copies[r].levels[1];
                EXPECT_EQ(16 * (n - j) + 8 + cl - 1, copies[r].indices[1][cl - 1]);
            }
        }
    }
}

// One encoder is kept throughout and not initialised again, so every change has to act on the next
// packet, and each step builds on the settings left by the one before.
TEST_F(OrbianCodecTest, SettingsChangeLevelAndCopies) {
    CQixAEOrbianCodec ulp(Row(106), kApi);
    tagQixAEEncodePara p = EncPara(48000, 6000);
    ASSERT_EQ(0, ulp.InitEncoder(&p));
    EXPECT_EQ(AUDIOCODEC_ERROR_INVALIDARG, ulp.SetParameter({QIXAE_PARAM_BITRATE, 0, 0, 0}));
    EXPECT_EQ(AUDIOCODEC_ERROR_INVALIDARG, ulp.SetParameter({QIXAE_PARAM_NETWORK, 101, 0, 0}));
    EXPECT_EQ(AUDIOCODEC_ERROR_NOTIMPL, ulp.SetParameter({8, 1, 0, 0}));
    for (uint32_t id : {0u, 1u, 3u, 6u, 7u}) EXPECT_EQ(0, ulp.SetParameter({id, 5, 0, 0})) << id;  // inert
    // Puts a frame into the history first. The sizes below still show no copy, so that is due to
    // in-band FEC being off and not to a missing earlier frame.
    EncodeRun(ulp, 1);
    // Bit rate -> level: floor(bps / 1000) in 1..6.
    const std::pair<uint32_t, size_t> rates[] = {{999, 14}, {2500, 14}, {4999, 14}, {5000, 15}, {6000, 17}, {512000, 17}};
    for (const auto& r : rates) {
        ASSERT_EQ(0, ulp.SetParameter({QIXAE_PARAM_BITRATE, r.first, 0, 0}));
        EXPECT_EQ(r.second, EncodeRun(ulp, 1)[0].size()) << r.first;
    }
    bool fec = true;
    EXPECT_EQ(0, ulp.GetInbandFECStatus(&fec));
    EXPECT_FALSE(fec);
    ASSERT_EQ(0, ulp.SetParameter({QIXAE_PARAM_INBAND_FEC, 1, 20, 0}));
    // 1 + 12 + 16: a single copy, so the 20 passed along with the FEC switch did not deepen the
    // redundancy.
    EXPECT_EQ(29u, EncodeRun(ulp, 1)[0].size());  // a copy of the frame before
    ASSERT_EQ(0, ulp.SetParameter({QIXAE_PARAM_NETWORK, 12, 3000, 0}));  // value2: a bit rate
    // 12 % loss gives depth 2 and 3000 bit/s gives level 3. The earlier frames were encoded at
    // level 6, yet their copies take 9 bytes each: a copy's level follows the setting at the time
    // the packet is written, not the one when its frame was encoded.
    EXPECT_EQ(1u + 9 + 9 + 13, EncodeRun(ulp, 1)[0].size());
    tagQixAEEncodePara st;
    ASSERT_EQ(0, ulp.GetStatistics(&st));
    // The statistics report the settings now in force, not those given to InitEncoder, which were
    // 6000 bit/s with in-band FEC off.
    EXPECT_EQ(3000u, st.nBitRate);
    EXPECT_EQ(1, st.bInbandFEC);
    EXPECT_EQ(48000u, st.nSampleRate);
    tagQixAEEncoderParams ep;
    ASSERT_EQ(0, ulp.GetEncoderParams(&ep));
    EXPECT_EQ(3000u, ep.nBitRate);
    EXPECT_EQ(3000u, ep.para.nBitRate);
}

TEST_F(OrbianCodecTest, EncodeRefusesBadInputAndWritesNothing) {
    CQixAEOrbianCodec codec(Row(105), kApi);
    // Seven frames, so that the 140 ms case still reads inside the buffer.
    std::vector<int16_t> pcm(960 * 7, 100);
    const uint8_t* in = reinterpret_cast<const uint8_t*>(pcm.data());
    uint8_t out[200];
    // The fill pattern reveals any byte written by a refused call.
    std::memset(out, 0xEE, sizeof out);
    uint32_t n = 77, type = 0;
    float level = 0;
    EXPECT_EQ(AUDIOCODEC_ERROR_NOT_INITIALIZED, codec.Encode(in, 1920, out, sizeof out, &n, &level, &type));
    tagQixAEEncodePara p = EncPara(48000);
    ASSERT_EQ(0, codec.InitEncoder(&p));
    EXPECT_EQ(AUDIOCODEC_ERROR_INVALIDARG, codec.Encode(in, 960, out, sizeof out, &n, &level, &type));       // 10 ms
    EXPECT_EQ(AUDIOCODEC_ERROR_INVALIDARG, codec.Encode(in, 1922, out, sizeof out, &n, &level, &type));      // not whole
    EXPECT_EQ(AUDIOCODEC_ERROR_INVALIDARG, codec.Encode(in, 7 * 1920, out, sizeof out, &n, &level, &type));  // 140 ms
    EXPECT_EQ(AUDIOCODEC_ERROR_INVALIDARG, codec.Encode(in, 0, out, sizeof out, &n, &level, &type));
    int state = 0;
    EXPECT_EQ(0, codec.GetLastEncodeState(&state));
    // A failed Encode leaves state 1; the successful one further down sets it back to 0.
    EXPECT_EQ(1, state);
    // The first packet needs 1 + 16 = 17 bytes, so 16 is one too few.
    EXPECT_EQ(AUDIOCODEC_ERROR_BUFFER_TOO_SMALL, codec.Encode(in, 1920, out, 16, &n, &level, &type));
    EXPECT_EQ(0u, n);
    for (uint8_t b : out) ASSERT_EQ(0xEE, b);
    // Nothing was encoded either: the next packet is still the first (no copy).
    ASSERT_EQ(0, codec.Encode(in, 3 * 1920, out, sizeof out, &n, &level, &type));
    EXPECT_EQ(1u + 3 * 16, n);
    EXPECT_EQ(0x23, out[0]);  // version 1, no copy, K = 3
    uint32_t ms = 0;
    EXPECT_EQ(0, codec.GetPacketDuration(out, n, 48000, &ms));
    EXPECT_EQ(60u, ms);
    // The duration query takes a whole packet or a bare record. 16 bytes after the header are a
    // level 6 record, 20 ms; one byte less fits neither form and is refused.
    EXPECT_EQ(0, codec.GetPacketDuration(out + 1, 16, 48000, &ms));  // one record
    EXPECT_EQ(20u, ms);
    EXPECT_EQ(AUDIOCODEC_ERROR_BAD_PACKET, codec.GetPacketDuration(out, n - 1, 48000, &ms));
    EXPECT_EQ(AUDIOCODEC_ERROR_BAD_PACKET, codec.GetPacketDuration(out + 1, 15, 48000, &ms));
    EXPECT_EQ(0, codec.GetLastEncodeState(&state));
    EXPECT_EQ(0, state);
    // The next packet has copies of the last frames (K = 3, so depth 1 is frame 2 of 3).
    ASSERT_EQ(0, codec.Encode(in, 1920, out, sizeof out, &n, &level, &type));
    QixAEOrbianFrame copies[3], primaries[6];
    int d = 0, k = 0;
    ASSERT_EQ(0, qixae_orbian_parse(out, n, copies, &d, primaries, &k));
    ASSERT_EQ(1, d);
    // The three frames of the packet before began at 0, 16 and 32, and the new one begins at 48.
    // Had a refused call run the encoder, all of these would be shifted.
    EXPECT_EQ(32, copies[0].indices[0][0]);  // frame 2
    EXPECT_EQ(48, primaries[0].indices[0][0]);
}

// Decode takes a single record, as the repacketizer hands it out, and not a packet. The two 10 ms
// blocks of the record have different levels here, so the output shows which block each sample
// came from.
TEST_F(OrbianCodecTest, DecodeGivesTwentyMillisecondsPerRecordAndConceals) {
    CQixAEOrbianCodec codec(Row(105), kApi);
    // 0x5555 marks samples that Decode has not touched; the vector holds the 4000 bytes passed as
    // capacity.
    std::vector<int16_t> out(2000, 0x5555);
    uint8_t* o = reinterpret_cast<uint8_t*>(out.data());
    uint32_t bytes = 0;
    int value = 0;
    uint8_t rec[16];
    QixAEOrbianFrame f{{3, 5}, {{17, 1, 2}, {300, 1, 2, 3, 4}}};
    ASSERT_EQ(13, qixae_orbian_write_record(f, false, rec, sizeof rec));
    EXPECT_EQ(AUDIOCODEC_ERROR_NOT_INITIALIZED, codec.Decode(rec, 13, o, 4000, &bytes, &value, 0, nullptr, 0, 0, {}));
    ASSERT_EQ(0, codec.InitDecoder(DecPara(48000)));

    ASSERT_EQ(0, codec.Decode(rec, 13, o, 4000, &bytes, &value, 0, nullptr, 0, 0, {}));
    EXPECT_EQ(1920u, bytes);
    // The value counts samples while bytes counts bytes: 960 and 1920 for 20 ms at 48 kHz.
    EXPECT_EQ(960, value);
    EXPECT_EQ((std::vector<uint32_t>{3, 5}), g_fake.DecLevels());
    EXPECT_EQ(3000 + 17, out[0]);
    // Sample 479 is the last of the first 10 ms block and 480 the first of the second, which pins
    // down the seam between them.
    EXPECT_EQ(3000 + 17, out[479]);
    EXPECT_EQ(5000 + (300 & 255), out[480]);
    // The first sample after the 20 ms must keep its marker although the buffer has room for it.
    EXPECT_EQ(0x5555, out[960]);

    // A copy record decodes at its own level.
    uint8_t copy[12];
    QixAEOrbianFrame c{{4, 4}, {{9}, {10}}};
    ASSERT_EQ(12, qixae_orbian_write_record(c, true, copy, sizeof copy));
    ASSERT_EQ(0, codec.Decode(copy, 12, o, 4000, &bytes, &value, 0, nullptr, 0, 0, {}));
    EXPECT_EQ(4009, out[0]);

    // A null payload conceals 20 ms (level 0 twice); an FEC record is ignored.
    g_fake.decLevelCount = 0;
    // A perfectly good record, so if it were decoded, levels 3 and 5 would show up in the list
    // below instead of zeros.
    tagQixAEFecRecoveStruct fec{0, 0, 13, rec};
    ASSERT_EQ(0, codec.Decode(nullptr, 0, o, 4000, &bytes, &value, 1, &fec, 1, 0, {}));
    ASSERT_EQ(0, codec.Decode(nullptr, 0, o, 4000, &bytes, &value, 1, nullptr, 0, 0, {}));
    EXPECT_EQ(960, value);
    // Two calls of two blocks each.
    EXPECT_EQ((std::vector<uint32_t>{0, 0, 0, 0}), g_fake.DecLevels());
    EXPECT_EQ(-7, out[0]);

    // Bad input: nothing written, the decoder not run.
    g_fake.decLevelCount = 0;
    std::fill(out.begin(), out.end(), 0x5555);
    // Header for version 1, no copies and one primary. In front of the valid record it makes a
    // valid packet, which Decode must still refuse.
    uint8_t packet[14] = {0x21};
    std::memcpy(packet + 1, rec, 13);
    const struct {
        const char* name;
        const uint8_t* p;
        uint32_t len;
        uint32_t cap;
        int result;
    } bad[] = {
        {"record one byte short", rec, 12, 4000, AUDIOCODEC_ERROR_BAD_PACKET},
        {"a whole packet", packet, 14, 4000, AUDIOCODEC_ERROR_BAD_PACKET},
        {"level 7", reinterpret_cast<const uint8_t*>("\xBF\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"), 16, 4000, AUDIOCODEC_ERROR_BAD_PACKET},
        {"output too small", rec, 13, 1918, AUDIOCODEC_ERROR_BUFFER_TOO_SMALL},
        {"no room to conceal", nullptr, 0, 1918, AUDIOCODEC_ERROR_BUFFER_TOO_SMALL},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.name);
        // The marker shows that a refused call sets the byte count to 0 itself.
        bytes = 99;
        EXPECT_EQ(b.result, codec.Decode(b.p, b.len, o, b.cap, &bytes, &value, 0, nullptr, 0, 0, {}));
        EXPECT_EQ(0u, bytes);
    }
    // The refusals come before the decoder runs. A block run by mistake would advance its state
    // and disturb the frames that follow.
    EXPECT_EQ(0u, g_fake.decLevelCount);
    for (int16_t s : out) ASSERT_EQ(0x5555, s);
    EXPECT_EQ(1, codec.GetPacketChannels(rec));
    uint8_t v = 0;
    EXPECT_EQ(0, codec.GetVersion(&v));
    EXPECT_EQ(1, v);
}

// The encoder and decoder are opened at the media rate where the codec takes it, and otherwise at
// 48 kHz with conversion on both sides. A refused rate must fail before any entry point is called.
TEST_F(OrbianCodecTest, MediaRatesReachTheCodecOrGoThroughTheConverter) {
    const struct {
        uint32_t media;
        uint32_t codec;  // 0: refused
    } cases[] = {{8000, 8000},   {16000, 16000}, {32000, 32000}, {44100, 44100}, {48000, 48000}, {12000, 48000},
                 {24000, 48000}, {22050, 48000}, {96000, 48000}, {11025, 0},     {7999, 0},      {192000, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.media);
        // Each case needs empty records, since the checks below read entry 0 as the current case's
        // call.
        g_fake.Reset();
        CQixAEOrbianCodec enc(Row(105), kApi), dec(Row(105), kApi);
        tagQixAEEncodePara p = EncPara(c.media);
        if (!c.codec) {
            EXPECT_EQ(AUDIOCODEC_ERROR_INVALIDARG, enc.InitEncoder(&p));
            EXPECT_EQ(AUDIOCODEC_ERROR_INVALIDARG, dec.InitDecoder(DecPara(c.media)));
            EXPECT_TRUE(g_fake.encInits.empty() && g_fake.decInits.empty());
            continue;
        }
        ASSERT_EQ(0, enc.InitEncoder(&p));
        ASSERT_EQ(0, dec.InitDecoder(DecPara(c.media)));
        EXPECT_EQ(c.codec, g_fake.encInits.at(0).first);
        EXPECT_EQ(c.codec, g_fake.decInits.at(0).first);
        // A constant input reaches the encoder unchanged (past the filter's start).
        const uint32_t frame = c.media / 50;
        std::vector<int16_t> pcm(frame, 1000);
        uint8_t pk[64];
        uint32_t n = 0, type = 0;
        float level = 0;
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(0, enc.Encode(reinterpret_cast<const uint8_t*>(pcm.data()), frame * 2, pk, sizeof pk, &n, &level, &type));
        // Looks at the last block of the third packet, when the converter's filter has filled; the
        // margin of 20 covers its ripple.
        EXPECT_NEAR(1000.0, g_fake.encoders.back()->lastMean, 20.0);
        tagQixAEEncodePara st;
        ASSERT_EQ(0, enc.GetStatistics(&st));
        EXPECT_EQ(c.codec, st.nEncoderSampleRate);
        // 20 ms at the media rate come out of every decode (one more or less
        // where the ratio does not divide).
        std::vector<int16_t> out(4000);
        uint32_t bytes = 0;
        int value = 0;
        for (int i = 0; i < 5; ++i) {
            // Byte 13 follows the header and one 12-byte copy, where the 16-byte primary starts.
            // The same record is decoded each time, so the output settles before it is checked.
            ASSERT_EQ(0, dec.Decode(pk + 13, 16, reinterpret_cast<uint8_t*>(out.data()), 8000, &bytes, &value, 0, nullptr,
                                    0, 0, {}));
            EXPECT_NEAR(static_cast<double>(frame), value, 1.0);
        }
        // The third packet's primary (after its 12-byte copy): frame 2, level 6, first index 32.
        EXPECT_NEAR(6032.0, out[value / 4], 40.0);
    }
}

// AVX2 kernels need three agreements: the configuration's flag, a useAvx2Kernels entry in the
// table, and true from it. If one is lacking, both sides must ask for the portable kernels.
TEST_F(OrbianCodecTest, KernelFlagsFollowTheConfigurationAndTheCpuModule) {
    const struct {
        uint8_t avx2Flag;
        bool cpuAllows;
        bool tableAnswers;
        bool portable;
    } cases[] = {{1, true, true, false}, {0, true, true, true}, {1, false, true, true}, {1, true, false, true}};
    for (const auto& c : cases) {
        g_fake.Reset();
        g_fake.avx2 = c.cpuAllows;
        // A private copy of the table, declared before the codecs so that it outlives them.
        tagQixAENeuralCodecApi api = kApi;
        if (!c.tableAnswers) api.useAvx2Kernels = nullptr;
        CQixAEOrbianCodec enc(Row(105), api), dec(Row(106), api);
        tagQixAEEncodePara p = EncPara(16000);
        p.bAVX2 = c.avx2Flag;
        tagQixAEDecodePara dp = DecPara(16000);
        dp.bAVX2 = c.avx2Flag;
        ASSERT_EQ(0, enc.InitEncoder(&p));
        ASSERT_EQ(0, dec.InitDecoder(dp));
        const uint32_t portable = c.portable ? kQixAENeuralFlagPortable : 0;
        EXPECT_EQ(portable, g_fake.encInits.at(0).second);  // never the level predictor
        // The decoder asks for concealment in all four cases, since a null payload has to produce
        // sound.
        EXPECT_EQ(portable | kQixAENeuralFlagConceal, g_fake.decInits.at(0).second);
    }
}

TEST_F(OrbianCodecTest, MissingModelsFailInitialisationAndLoadsRunOnceUnderTheLock) {
    CQixAEOrbianCodec codec(Row(105), kApi);
    g_fake.encComplete = false;
    tagQixAEEncodePara p = EncPara(48000);
    EXPECT_EQ(AUDIOCODEC_ERROR_NOT_INITIALIZED, codec.InitEncoder(&p));
    EXPECT_EQ(0, codec.InitDecoder(DecPara(48000)));  // its own models are there
    g_fake.decComplete = false;
    EXPECT_EQ(AUDIOCODEC_ERROR_NOT_INITIALIZED, codec.InitDecoder(DecPara(48000)));
    g_fake.encComplete = g_fake.decComplete = true;
    // Here the models are complete but creation returns null; callers see the same error as for
    // missing models.
    g_fake.failCreate = true;
    EXPECT_EQ(AUDIOCODEC_ERROR_NOT_INITIALIZED, codec.InitEncoder(&p));
    EXPECT_EQ(AUDIOCODEC_ERROR_NOT_INITIALIZED, codec.InitDecoder(DecPara(48000)));
    tagQixAEEncodePara st;
    EXPECT_EQ(AUDIOCODEC_ERROR_NOT_INITIALIZED, codec.GetStatistics(&st));

    // Loaded and complete: no file is touched.
    tagQixAECodecModelPathInfo info{"/models", {"a.bin", "b.bin"}};
    EXPECT_EQ(0, codec.SetModelPathInfo(&info));
    EXPECT_EQ(0, codec.SetModelPathInfo(nullptr));
    EXPECT_TRUE(g_fake.loads.empty());
    // Not loaded: the first file completes them, so the second is not read.
    g_fake.decComplete = false;
    EXPECT_EQ(0, codec.SetModelPathInfo(&info));
    // The join adds the slash that the directory lacks; "/m/" below already ends in one and must
    // not get a second.
    EXPECT_EQ((std::vector<std::string>{"/models/a.bin"}), g_fake.loads);

    // Many instances on many threads: one load.
    g_fake.Reset();
    g_fake.encComplete = false;
    // Each thread has its own codec instance, so a lock held per instance would not be enough: the
    // check and the load must be guarded across all of them.
    std::vector<std::thread> threads;
    std::atomic<int> go{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            CQixAEOrbianCodec c(Row(106), kApi);
            tagQixAECodecModelPathInfo one{"/m/", {"codec.bin"}};
            // A start gate: nobody goes on until all eight have built their codec, so the calls
            // overlap as much as possible.
            ++go;
            while (go.load() < 8) std::this_thread::yield();
            c.SetModelPathInfo(&one);
        });
    for (auto& t : threads) t.join();
    // Read after the joins, so all the calls have finished. The seven others must have found the
    // models complete.
    EXPECT_EQ(1, g_fake.loadCount.load());
    EXPECT_EQ("/m/codec.bin", g_fake.loads.at(0));
}

// Registration is global to the process. The test begins by expecting no table and ends by
// removing both the factory and the table, and other tests that register one must clean up
// likewise.
TEST_F(OrbianCodecTest, TheLibraryCreatesItOnceTheTableIsRegistered) {
    tagQixAENeuralCodecApi incomplete = kApi;
    incomplete.loadModelFile = nullptr;
    EXPECT_FALSE(QixAERegisterNeuralCodecApi(&incomplete));
    EXPECT_EQ(nullptr, QixAEGetNeuralCodecApi());
    tagQixAECodecModelPathInfo info{"/models", {"codec.bin"}};
    EXPECT_EQ(AUDIOCODEC_ERROR_NOT_INITIALIZED, QixAEPreloadNeuralModels(&info));
    ASSERT_TRUE(QixAERegisterNeuralCodecApi(&kApi));
    // The engine's preload: the same load rule as every instance's.
    g_fake.decComplete = false;
    EXPECT_EQ(0, QixAEPreloadNeuralModels(&info));
    EXPECT_EQ(0, QixAEPreloadNeuralModels(&info));
    EXPECT_EQ((std::vector<std::string>{"/models/codec.bin"}), g_fake.loads);
    g_fake.decComplete = false;
    // With no path there is nothing to load, so the missing decoder models stay missing and the
    // call fails.
    EXPECT_EQ(AUDIOCODEC_ERROR_NOT_INITIALIZED, QixAEPreloadNeuralModels(nullptr));
    ASSERT_TRUE(QixAERegisterNeuralCodecApi(&kApi));  // idempotent
    for (int pt : {105, 106}) {
        IQixAECodec* codec = nullptr;
        ASSERT_EQ(0, CreateQixAECodecInstanceWithCID(&codec, Row(pt), 1, 0));
        EXPECT_NE(nullptr, dynamic_cast<CQixAEOrbianCodec*>(codec)) << pt;
        DestroyQixAECodecInstance(codec);
        IQixAERepacketizer* r = nullptr;
        ASSERT_EQ(0, CreateQixAERepacketizerInstance(&r, pt, 1));
        ASSERT_NE(nullptr, r) << pt;
        int got = 0;
        EXPECT_EQ(0, r->GetPayloadType(&got));
        EXPECT_EQ(pt, got);
        DestroyQixAERepacketizerInstance(r);
    }
    // The factory seam wins while set, even with a null repacketizer factory.
    QixAERegisterNeuralCodec([](IQixAECodec** out, const tagQixAECodecInst&, uint32_t, uint8_t) {
        *out = nullptr;
        return 0;
    }, nullptr);
    // Non-null markers, so the null checks below prove that the create calls wrote their results.
    // The pointers must not be dereferenced.
    IQixAECodec* codec = reinterpret_cast<IQixAECodec*>(1);
    IQixAERepacketizer* r = reinterpret_cast<IQixAERepacketizer*>(1);
    EXPECT_EQ(0, CreateQixAECodecInstanceWithCID(&codec, Row(105), 1, 0));
    EXPECT_EQ(0, CreateQixAERepacketizerInstance(&r, 105, 1));
    EXPECT_EQ(nullptr, codec);
    EXPECT_EQ(nullptr, r);
    QixAERegisterNeuralCodec(nullptr, nullptr);
    ASSERT_TRUE(QixAERegisterNeuralCodecApi(nullptr));
    // With nothing registered, creation still returns 0 but gives a null codec, so callers have to
    // test the pointer as well as the result.
    EXPECT_EQ(0, CreateQixAECodecInstanceWithCID(&codec, Row(106), 1, 0));
    EXPECT_EQ(nullptr, codec);
}

// Runs a sender and receiver loop inside the audio thread scope, once at a rate the codec takes
// directly and once through the converter. Set-up and tear-down stay outside, where the fake's
// init functions may grow their vectors.
TEST_F(OrbianCodecTest, PerFrameCallsAreRealTimeSafe) {
    for (uint32_t rate : {48000u, 24000u}) {
        SCOPED_TRACE(rate);
        CQixAEOrbianCodec enc(Row(105), kApi), dec(Row(105), kApi);
        tagQixAEEncodePara p = EncPara(rate);
        ASSERT_EQ(0, enc.InitEncoder(&p));
        // 30 % loss brings the deepest redundancy, so the frames measured write and parse three
        // copies.
        ASSERT_EQ(0, enc.SetParameter({QIXAE_PARAM_NETWORK, 30, 0, 0}));
        ASSERT_EQ(0, dec.InitDecoder(DecPara(rate)));
        CQixAEOrbianRepacketizer* rp = nullptr;
        IQixAERepacketizer* r = nullptr;
        ASSERT_TRUE(QixAERegisterNeuralCodecApi(&kApi));
        ASSERT_EQ(0, CreateQixAERepacketizerInstance(&r, 105, 1));
        // The table was needed just to create the repacketizer; it is removed again so that later
        // tests find none registered.
        ASSERT_TRUE(QixAERegisterNeuralCodecApi(nullptr));
        rp = dynamic_cast<CQixAEOrbianRepacketizer*>(r);
        ASSERT_NE(nullptr, rp);
        std::vector<int16_t> pcm(rate / 50, 500), out(2000);
        uint8_t pk[kQixAEOrbianMaxPacketBytes];
        struct Sink {
            CQixAEOrbianCodec* dec;
            int16_t* out;
            int frames = 0;
        } sink{&dec, out.data()};
        Sink* s = &sink;
        // Captures a single pointer instead of several locals. The closure stays small, and a
        // callable wrapper may allocate when it copies a larger one, which would then happen
        // inside the scope.
        QixAERepacketizeCallback cb = [s](const uint8_t* f, uint32_t n, uint16_t, uint32_t, uint8_t, void*) {
            uint32_t bytes = 0;
            int value = 0;
            if (s->dec->Decode(f, n, reinterpret_cast<uint8_t*>(s->out), 4000, &bytes, &value, 0, nullptr, 0, 0, {}) == 0)
                ++s->frames;
        };
        // One 20 ms step: encode, inspect, repacketize into the sink's decoder, then conceal. The
        // lambda returns void as the ASSERT macros require, and a failed one leaves just this
        // step, not the test.
        auto frame = [&](uint16_t seq) {
            uint32_t n = 0, type = 0, ms = 0;
            float level = 0;
            ASSERT_EQ(0, enc.Encode(reinterpret_cast<const uint8_t*>(pcm.data()), static_cast<uint32_t>(pcm.size() * 2), pk,
                                    sizeof pk, &n, &level, &type));
            ASSERT_EQ(0, dec.GetPacketDuration(pk, n, 48000, &ms));
            ASSERT_GE(rp->ClassifyPayload(pk, n), 0);
            // Every fifth packet is dropped, so the repacketizer meets gaps in the sequence and
            // its recovery path runs under the same rules.
            if (seq % 5 != 0) {
                ASSERT_EQ(0, rp->Repacketize(0, 1, seq, seq * 960u, n, pk, 0, cb));
            }
            uint32_t bytes = 0;
            int value = 0;
            // Concealment runs in every step, not just after a loss, so that its path is measured
            // as well.
            ASSERT_EQ(0, dec.Decode(nullptr, 0, reinterpret_cast<uint8_t*>(out.data()), 4000, &bytes, &value, 1, nullptr, 0,
                                    0, {}));
        };
        // The first step runs outside the scope, so one-time set-up work is not counted against
        // the per-frame path.
        frame(1);  // warm-up
        {
            qix_test::AudioThreadScope rt("neural codec frame");
            for (uint16_t seq = 2; seq < 40; ++seq) frame(seq);
        }
        // Of the 39 steps, 7 are dropped (5, 10, up to 35), leaving 32 packets. Their primaries
        // alone exceed 30, so the check fails if the callback is hardly reached.
        EXPECT_GT(sink.frames, 30);
        DestroyQixAERepacketizerInstance(r);
    }
}

}  // namespace
