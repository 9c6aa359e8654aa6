// The speech codec behind the codec library's payload types 105 and 106:
// registration (at load and idempotent), model loading through the
// instances, the kernel set each handle gets, and encode, repacketize,
// decode and conceal through the library on a tnmodel file (the "vq" fill:
// untrained weights, so these tests check the road, not speech quality).
#include "speechcodec/api/codec_registration.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "foundation/CpuFeatures.h"
#include "moru/MrTrace.h"
#include "qixaecodec/QixAECodec.h"
#include "qixaecodec/QixAECodecTable.h"
#include "qixaecodec/QixAENeuralCodecApi.h"
#include "qixaecodec/QixAEOrbianPacket.h"
#include "speechcodec/api/codec_decoder_api.h"
#include "speechcodec/api/codec_encoder_api.h"
#include "speechcodec/decoder/codec_decoder.h"
#include "speechcodec/encoder/codec_encoder.h"
#include "speechcodec/modelfile/codec_tensor_table.h"
#include "speechcodec/modelfile/codec_weights.h"
#include "support/AudioThreadHarness.h"
#include "tn_model_writer.h"

namespace {

// A model's image, filled once for the program (the fill is the slow part
// under the sanitizers).
const std::vector<unsigned char>& Image(codec_model_index m) {
    // An empty vector marks a model not filled yet. The array is static, so the returned reference
    // stays good for the whole run.
    static std::vector<unsigned char> images[CODEC_MODEL_COUNT];
    if (images[m].empty()) {
        images[m].resize(codec_tensor_table.models[m].size);
        tnmodel::FillModel(m, {tnmodel::Fill::kConsistentVq, 0.0f, 3}, images[m].data());
    }
    return images[m];
}

// Process id and counter keep paths apart, both between test processes running side by side and
// between files of one run. A failed write is reported, but the path is still returned.
std::string WriteModel(const std::vector<codec_model_index>& models) {
    static int n = 0;
    const std::string path = "/tmp/codec_registration_test_" + std::to_string(::getpid()) + "_" + std::to_string(n++) + ".bin";
    tnmodel::FileBuilder file;
    for (codec_model_index m : models) tnmodel::AddModelChunk(file, m, Image(m).data());
    EXPECT_TRUE(tnmodel::WriteBytes(path, file.Bytes()));
    return path;
}

// Model() compares lists element by element, so the same models in another order would be written
// as a separate file.
const std::vector<codec_model_index> kAll = {CODEC_MODEL_ENCODER, CODEC_MODEL_VQC, CODEC_MODEL_DECODER, CODEC_MODEL_VQD,
                                             CODEC_MODEL_DENOISER};

// Splits at the last slash: "/tmp/a.bin" becomes directory "/tmp" and file list {"a.bin"}. The
// path must contain a slash, as those from WriteModel do.
tagQixAECodecModelPathInfo PathInfo(const std::string& path) {
    const size_t slash = path.rfind('/');
    return {path.substr(0, slash), {path.substr(slash + 1)}};
}

// Payload type 105 takes table row 10, and any other value takes row 11, so callers pass 105 or
// 106. The caller owns the instance and ends it with DestroyQixAECodecInstance.
IQixAECodec* Make(int pltype) {
    tagQixAECodecInst row;
    QixAECodecTableFill(pltype == 105 ? 10 : 11, &row);
    IQixAECodec* c = nullptr;
    EXPECT_EQ(0, CreateQixAECodecInstanceWithCID(&c, row, 1, 0));
    return c;
}

// Value-initialisation zeroes the fields not set here. The frame is always 20 ms, so a caller's
// PCM buffer must hold rate / 50 samples.
tagQixAEEncodePara EncPara(uint32_t rate, uint8_t avx2 = 1) {
    tagQixAEEncodePara p{};
    p.nChannels = 1;
    p.nBitsPerSample = 16;
    p.nSampleRate = rate;
    p.nFrameMs = 20;
    p.bAVX2 = avx2;
    return p;
}

class CodecRegistrationTest : public ::testing::Test {
protected:
    // Starts every test with no models loaded, which the NOT_INITIALIZED checks and the load
    // counts depend on. It also registers the table, which is why the at-load test above the
    // fixture's tests is a plain TEST: this set-up would hide a missing static registration.
    void SetUp() override {
        codec_weights_reset_for_test();
        ASSERT_TRUE(codec_register_with_codec_library());
    }
    // Runs even when an ASSERT ends the test body early, so a forced kernel set does not leak into
    // the next test.
    void TearDown() override { QixAeSetKernelOverrideForTest(QixAeKernelOverride::kNone); }
    // Files are written once for the program (24 MB each: slow under the
    // sanitizers) and removed at its end.
    static std::string Model(const std::vector<codec_model_index>& models = kAll) {
        static std::vector<std::pair<std::vector<codec_model_index>, std::string>> files;
        for (const auto& f : files)
            if (f.first == models) return f.second;
        // Remembers the path under its model list, so a later call with an equal list gets the
        // same file back. The lists have no lock: tests call Model() before they start threads.
        files.emplace_back(models, WriteModel(models));
        Files().push_back(files.back().second);
        return files.back().second;
    }

public:
    // Public because the environment below, which is not part of the fixture, walks this list to
    // delete the files.
    static std::vector<std::string>& Files() {
        static std::vector<std::string> v;
        return v;
    }
};

class RemoveModelFiles : public ::testing::Environment {
public:
    void TearDown() override {
        for (const auto& p : CodecRegistrationTest::Files()) std::remove(p.c_str());
    }
};
// Initialising this variable registers the environment before main runs the tests. GoogleTest
// takes ownership of the object, so nothing here deletes it.
const auto* const g_removeFiles = ::testing::AddGlobalTestEnvironment(new RemoveModelFiles);

// First in the program: nothing has called the registration yet, the
// static constructor of its unit has.
TEST(CodecRegistrationAtLoadTest, TheTableIsRegisteredBeforeAnyCall) { EXPECT_NE(nullptr, QixAEGetNeuralCodecApi()); }

TEST_F(CodecRegistrationTest, RegisteredIdempotently) {
    const tagQixAENeuralCodecApi* api = QixAEGetNeuralCodecApi();
    ASSERT_NE(nullptr, api);
    EXPECT_TRUE(codec_register_with_codec_library());
    // Registering again must leave the same table address in place, not just an equal table.
    EXPECT_EQ(api, QixAEGetNeuralCodecApi());
    EXPECT_STREQ(Tessarine_Codec_Version(), api->codecVersion());
    for (int pt : {105, 106}) {
        IQixAECodec* c = Make(pt);
        EXPECT_NE(nullptr, c) << pt;
        DestroyQixAECodecInstance(c);
        IQixAERepacketizer* r = nullptr;
        ASSERT_EQ(0, CreateQixAERepacketizerInstance(&r, pt, 1));
        EXPECT_NE(nullptr, r) << pt;
        DestroyQixAERepacketizerInstance(r);
    }
}

// One shared set of weights goes from empty, to lacking one model, to complete, and each stage is
// checked through the Init results.
TEST_F(CodecRegistrationTest, ModelsLoadThroughTheInstancesOnceAndOnlyWhenComplete) {
    IQixAECodec* enc = Make(105);
    IQixAECodec* dec = Make(105);
    tagQixAEEncodePara p = EncPara(48000);
    EXPECT_EQ(AUDIOCODEC_ERROR_NOT_INITIALIZED, enc->InitEncoder(&p)) << "nothing loaded";
    // A file without the pre-denoiser: the decoder side works, the encoder not.
    tagQixAECodecModelPathInfo part = PathInfo(Model({CODEC_MODEL_ENCODER, CODEC_MODEL_VQC, CODEC_MODEL_DECODER,
                                                      CODEC_MODEL_VQD}));
    ASSERT_EQ(0, enc->SetModelPathInfo(&part));
    EXPECT_EQ(AUDIOCODEC_ERROR_NOT_INITIALIZED, enc->InitEncoder(&p));
    // This instance was never given a path. It works because the weights loaded through the
    // encoder's instance are shared by all instances.
    EXPECT_EQ(0, dec->InitDecoder({1, 16, 48000, 20, 1, 1, 0, 0}));
    // The whole file: loads what is missing, never with force.
    tagQixAECodecModelPathInfo all = PathInfo(Model());
    // The instance that failed twice is used again: a refused InitEncoder must not keep it from
    // succeeding once the models are complete.
    ASSERT_EQ(0, enc->SetModelPathInfo(&all));
    EXPECT_EQ(0, enc->InitEncoder(&p));
    // Loaded and complete: no file is touched, even one that does not exist.
    CMrScopedTraceCapture capture(4);
    tagQixAECodecModelPathInfo missing{"/nonexistent", {"none.bin"}};
    IQixAECodec* more = Make(106);
    EXPECT_EQ(0, more->SetModelPathInfo(&missing));
    // The capture began after the real loads, so a trace line found here could come only from the
    // calls with the missing file.
    EXPECT_FALSE(capture.Sink().Contains("QixAELoadNeuralModels, load"));
    EXPECT_EQ(0, QixAEPreloadNeuralModels(&missing));
    DestroyQixAECodecInstance(more);
    DestroyQixAECodecInstance(enc);
    DestroyQixAECodecInstance(dec);
}

TEST_F(CodecRegistrationTest, InstancesOnManyThreadsLoadOnce) {
    // The file is written and its path built on this thread. The workers just read the shared path
    // info, which outlives them because they are joined below.
    tagQixAECodecModelPathInfo all = PathInfo(Model());
    CMrScopedTraceCapture capture(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&all, t] {
            // Odd threads make encoders on 105 and even ones decoders on 106, three of each, so
            // both sides compete for the same load.
            IQixAECodec* c = Make(t % 2 ? 105 : 106);
            c->SetModelPathInfo(&all);
            // Init follows at once and must succeed, so a thread that did not do the load itself
            // must still find the models complete.
            if (t % 2) {
                tagQixAEEncodePara p = EncPara(16000);
                EXPECT_EQ(0, c->InitEncoder(&p));
            } else {
                EXPECT_EQ(0, c->InitDecoder({1, 16, 16000, 20, 1, 1, 0, 0}));
            }
            DestroyQixAECodecInstance(c);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(1, capture.Sink().Count("QixAELoadNeuralModels, load"));
}

// Wraps the registered table to see the handles the library creates.
const tagQixAENeuralCodecApi* g_real = nullptr;
// The table holds plain function pointers, which cannot carry captured state, so the wrappers
// leave the newest handles in globals. They call through g_real because asking the library for its
// table would lead back to the wrappers.
void* g_lastEnc = nullptr;
void* g_lastDec = nullptr;
void* WrapEncInit(uint32_t r, uint32_t a, uint32_t b, uint32_t f) { return g_lastEnc = g_real->encoderInitialize(r, a, b, f); }
void* WrapDecInit(uint32_t r, uint32_t a, uint32_t b, uint32_t f) { return g_lastDec = g_real->decoderInitialize(r, a, b, f); }

TEST_F(CodecRegistrationTest, TheAvx2FlagAndTheCpuOverrideReachBothHandles) {
    tagQixAECodecModelPathInfo all = PathInfo(Model());
    // Preloading means that the instances below need no model path of their own.
    ASSERT_EQ(0, QixAEPreloadNeuralModels(&all));
    // Must be read while the codec's own table is still the registered one. The copy then differs
    // from it in just the two initialisers.
    g_real = QixAEGetNeuralCodecApi();
    tagQixAENeuralCodecApi wrapped = *g_real;
    wrapped.encoderInitialize = WrapEncInit;
    wrapped.decoderInitialize = WrapDecInit;
    ASSERT_TRUE(QixAERegisterNeuralCodecApi(&wrapped));
    const bool cpu = QixAeCpuHasAvx2Fma();
    // AVX2 is expected only when flag, override and CPU all allow it. On a CPU without AVX2 and
    // FMA all four rows expect the portable functions, even the one that forces AVX2.
    const struct {
        uint8_t flag;
        QixAeKernelOverride override;
        bool avx2;
    } cases[] = {{1, QixAeKernelOverride::kNone, cpu},
                 {0, QixAeKernelOverride::kNone, false},
                 {1, QixAeKernelOverride::kForcePortable, false},
                 {1, QixAeKernelOverride::kForceAvx2IfAvailable, cpu}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "flag " << int(c.flag) << " override " << int(c.override));
        // Set before the Init calls, which create the handles whose kernels are checked.
        QixAeSetKernelOverrideForTest(c.override);
        IQixAECodec* enc = Make(105);
        IQixAECodec* dec = Make(105);
        tagQixAEEncodePara p = EncPara(48000, c.flag);
        ASSERT_EQ(0, enc->InitEncoder(&p));
        ASSERT_EQ(0, dec->InitDecoder({1, 16, 48000, 20, c.flag, 1, 0, 0}));
        // The library sees the handles as void pointers; the casts give back the codec's own
        // types. They are read while the instances are still alive.
        auto* e = static_cast<codec_encoder_handle*>(g_lastEnc);
        auto* d = static_cast<codec_decoder_handle*>(g_lastDec);
        EXPECT_EQ(e->model->forward, c.avx2 ? codec_encoder_forward_avx2 : codec_encoder_forward);
        EXPECT_EQ(d->model->forward, c.avx2 ? codec_decoder_forward_avx2 : codec_decoder_forward);
        EXPECT_NE(nullptr, d->plc) << "the decoder always conceals";
        DestroyQixAECodecInstance(enc);
        DestroyQixAECodecInstance(dec);
    }
    // Puts the codec's own table back before the local copy goes out of scope.
    ASSERT_TRUE(codec_register_with_codec_library());
}

// Sums in double, so squares of 16-bit samples cannot overflow. n must not be zero: 0 / 0 would
// give NaN.
double Rms(const int16_t* x, size_t n) {
    double s = 0;
    for (size_t i = 0; i < n; ++i) s += static_cast<double>(x[i]) * x[i];
    return std::sqrt(s / n);
}

TEST_F(CodecRegistrationTest, EncodeRepacketizeDecodeAndConcealThroughTheLibrary) {
    tagQixAECodecModelPathInfo all = PathInfo(Model());
    for (uint32_t rate : {48000u, 24000u}) {  // at the codec's rate and converted
        SCOPED_TRACE(rate);
        IQixAECodec* enc = Make(105);
        IQixAECodec* dec = Make(105);
        ASSERT_EQ(0, enc->SetModelPathInfo(&all));
        tagQixAEEncodePara p = EncPara(rate);
        ASSERT_EQ(0, enc->InitEncoder(&p));
        // Has to come before the first Encode: the reported loss makes the encoder add copies of
        // earlier frames, and the packet sizes checked below depend on it.
        ASSERT_EQ(0, enc->SetParameter({QIXAE_PARAM_NETWORK, 30, 0, 0}));
        ASSERT_EQ(0, dec->InitDecoder({1, 16, rate, 20, 1, 1, 0, 0}));
        IQixAERepacketizer* rp = nullptr;
        ASSERT_EQ(0, CreateQixAERepacketizerInstance(&rp, 105, 1));
        ASSERT_EQ(0, rp->Initialize({5000, 48000, 20, 120, 1}));

        // 960 samples at 48 kHz, 480 at 24 kHz. The output has two spare samples because the
        // decoded count may differ from this by one.
        const uint32_t frame = rate / 50;
        std::vector<int16_t> pcm(frame), out(frame + 2);
        std::vector<size_t> sizes;
        // Room for all twelve sizes, so push_back does not allocate inside the audio thread scope.
        sizes.reserve(12);
        int decoded = 0, copies = 0;
        double energy = 0;
        IQixAECodec* d = dec;
        int16_t* o = out.data();
        // Called for each frame the repacketizer gives out, which can be more than one per packet
        // when a copy fills a gap. A failed ASSERT leaves just this callback, and the frame then
        // goes uncounted.
        QixAERepacketizeCallback cb = [&](const uint8_t* f, uint32_t n, uint16_t, uint32_t, uint8_t, void*) {
            uint32_t bytes = 0;
            int value = 0;
            ASSERT_EQ(0, d->Decode(f, n, reinterpret_cast<uint8_t*>(o), static_cast<uint32_t>(out.size() * 2), &bytes, &value,
                                   0, nullptr, 0, 0, {}));
            EXPECT_NEAR(static_cast<double>(frame), value, 1.0);
            energy += Rms(o, static_cast<size_t>(value));
            ++decoded;
            // The first copy makes a packet grow from 17 to 29 bytes, so a frame of at most 12
            // bytes is counted as a copy.
            copies += n <= 12;
        };
        {
            qix_test::AudioThreadScope rt("codec road");
            // The sine's phase comes from the absolute sample position, so the tone runs on
            // without a jump between packets.
            for (uint16_t seq = 0; seq < 12; ++seq) {
                for (uint32_t i = 0; i < frame; ++i)
                    pcm[i] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 300.0 * (seq * frame + i) / rate));
                uint8_t pk[kQixAEOrbianMaxPacketBytes];
                // Start values chosen to show what Encode writes: type must change from 9 to 0,
                // while level must still be 0.5 afterwards.
                uint32_t n = 0, type = 9;
                float level = 0.5f;
                ASSERT_EQ(0, enc->Encode(reinterpret_cast<const uint8_t*>(pcm.data()), frame * 2, pk, sizeof pk, &n, &level,
                                         &type));
                EXPECT_EQ(0u, type);
                EXPECT_EQ(0.5f, level);
                // Recorded before the loss is applied, so lost packets have their sizes listed
                // too.
                sizes.push_back(n);
                // Drops packets 3 and 10. Each has a successor, 4 and 11, that carries its copy;
                // without packet 11 the second gap would stay open.
                if (seq % 7 == 3) continue;  // lost: the next packet's copy fills it
                // Timestamps advance by 960 at both rates, matching the 48000 given to Initialize
                // rather than the PCM rate.
                ASSERT_EQ(0, rp->Repacketize(0, 9, seq, seq * 960u, n, pk, 0, cb));
                if (seq % 11 == 10) {
                    uint32_t bytes = 0;
                    int value = 0;
                    ASSERT_EQ(0, dec->Decode(nullptr, 0, reinterpret_cast<uint8_t*>(o), static_cast<uint32_t>(out.size() * 2),
                                             &bytes, &value, 1, nullptr, 0, 0, {}));
                    EXPECT_NEAR(static_cast<double>(frame), value, 1.0);
                }
            }
        }
        // 17 bytes, then a copy (29), two (38), three (45) from 30 % loss.
        EXPECT_EQ((std::vector<size_t>{17, 29, 38, 45, 45}), std::vector<size_t>(sizes.begin(), sizes.begin() + 5));
        // Ten packets arrive and two frames are recovered from copies: 10 + 2 = 12.
        EXPECT_EQ(12, decoded) << "every lost packet's frame came from a copy";
        EXPECT_EQ(2, copies);
        // Untrained weights allow no comparison with the input tone, so this asks only that the
        // summed RMS is not zero.
        EXPECT_GT(energy, 0.0) << "the decoder gives sound";
        DestroyQixAERepacketizerInstance(rp);
        DestroyQixAECodecInstance(enc);
        DestroyQixAECodecInstance(dec);
    }
}

}  // namespace
