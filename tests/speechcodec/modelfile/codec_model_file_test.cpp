// The model-file reader: one table of byte edits of a small written file
// with the result and the models loaded afterwards, then the behaviours a
// single edit does not show (force, resolvers, zeroing, counters, seeks).
#include "speechcodec/modelfile/codec_model_file.h"

#include <gtest/gtest.h>

#include <functional>

#include "ModelFileFixtures.h"
#include "speechcodec/modelfile/codec_tensor_table.h"
#include "speechcodec/modelfile/codec_weights.h"

namespace {

using codecfile_test::MakeSmallFile;
using codecfile_test::Pattern;
using codecfile_test::Put16;
using codecfile_test::Put32;
using codecfile_test::ReadMemory;
using codecfile_test::SmallFile;
using Bytes = std::vector<unsigned char>;

// Bits of the mask that Loaded() builds, named for the three models MakeSmallFile() writes. The
// other three models appear there as 8, 16 and 32, so a mask of 0 means nothing is marked loaded
// and 63 means all six are.
constexpr unsigned kLvl = 1, kDn = 2, kDec = 4;

unsigned Loaded() {
    return (codec_level_weights_loaded() ? kLvl : 0) | (codec_denoiser_weights_loaded() ? kDn : 0) |
           (codec_decoder_weights_loaded() ? kDec : 0) | (codec_encoder_weights_loaded() ? 8 : 0) |
           (codec_vqc_weights_loaded() ? 16 : 0) | (codec_vqd_weights_loaded() ? 32 : 0);
}

// The weight buffers and their loaded flags outlive a test, so they are cleared on both sides:
// before, because a model left loaded would turn an expected 0 into 0x100, and after, so that
// later tests in the process don't see these small patterns as weights.
class ModelFileReader : public ::testing::Test {
protected:
    void SetUp() override { codec_weights_reset_for_test(); }
    void TearDown() override { codec_weights_reset_for_test(); }
};

// One row: an edit applied to a fresh copy of the small file, the exact result of reading it, and
// the exact Loaded() mask afterwards. The mask shows how far the reader got, since chunks finished
// before an error stay loaded.
struct EditCase {
    const char* what;
    std::function<void(Bytes&)> edit;
    int result;
    unsigned loaded;
};

// Results with bit 0x8000 stop the read at that point. 0x200 only reports a chunk that was passed
// over: with id 0 in the first chunk, the denoiser and decoder chunks behind it still load.
TEST_F(ModelFileReader, EditsOfASmallFileGiveTheirResultAndLoadedModels) {
    // With the fixture's sizes these are R1 = 104, R2 = 180, C1 = 16, C2 = 224 and C3 = 356, in a
    // file of 488 bytes. Edits add a field's place to them: +12 payload size and +16 model id in a
    // chunk header, +0 index, +2 type, +8 offset and +12 first data byte in a record.
    const size_t R1 = SmallFile::kRec1, R2 = SmallFile::kRec2, C1 = SmallFile::kChunk1, C2 = SmallFile::kChunk2,
                 C3 = SmallFile::kChunk3;
    // The second record carries 32 bytes, so offset lvl - 32 ends exactly at the buffer's end and
    // loads, while lvl - 31 ends one byte beyond and is refused.
    const uint32_t lvl = kCodecLevelWeightsSize;
    // The total at byte 12 counts what follows the 16-byte file header. C2 - 16 = 208 is the first
    // chunk alone (88 of header, 120 of payload), so the read ends well after it. The whole size,
    // 488, is 16 more than the real 472: the reader looks for a fourth chunk and gives 0x8004 with
    // all three models already loaded.
    const EditCase cases[] = {
        {"unedited", [](Bytes&) {}, 0, kLvl | kDn | kDec},
        {"header alone, total 0", [](Bytes& b) { b.resize(16); Put32(b, 12, 0); }, 0, 0},
        {"total 0 before chunks", [](Bytes& b) { Put32(b, 12, 0); }, 0, 0},
        {"magic byte 0 differs", [](Bytes& b) { b[0] = 't'; }, 0x8001, 0},
        {"magic's space differs", [](Bytes& b) { b[7] = '_'; }, 0x8001, 0},
        {"header of 15 bytes", [](Bytes& b) { b.resize(15); }, 0x8001, 0},
        {"empty file", [](Bytes& b) { b.clear(); }, 0x8001, 0},
        {"file marker", [](Bytes& b) { b[8] ^= 1; }, 0x8002, 0},
        {"chunk marker", [=](Bytes& b) { b[C1 + 9] ^= 1; }, 0x8002, 0},
        {"chunk magic of the second chunk", [=](Bytes& b) { b[C2 + 3] = 'x'; }, 0x8004, kLvl},
        {"chunk header short", [=](Bytes& b) { b.resize(C3 + 40); }, 0x8004, kLvl | kDn},
        {"first record index 1", [=](Bytes& b) { Put16(b, R1, 1); }, 0x8008, 0},
        {"second record index 0", [=](Bytes& b) { Put16(b, R2, 0); }, 0x8008, 0},
        {"record header short", [=](Bytes& b) { b.resize(C3 + 88 + 6); }, 0x8008, kLvl | kDn},
        {"type 1", [=](Bytes& b) { Put16(b, R1 + 2, 1); }, 0, kLvl | kDn | kDec},
        {"type 3", [=](Bytes& b) { Put16(b, R1 + 2, 3); }, 0, kLvl | kDn | kDec},
        {"type 4", [=](Bytes& b) { Put16(b, R1 + 2, 4); }, 0, kLvl | kDn | kDec},
        {"type 2", [=](Bytes& b) { Put16(b, R1 + 2, 2); }, 0x8020, 0},
        {"type 5", [=](Bytes& b) { Put16(b, R1 + 2, 5); }, 0x8010, 0},
        {"type 0xffff", [=](Bytes& b) { Put16(b, R1 + 2, 0xffff); }, 0x8010, 0},
        {"data short in the third chunk", [](Bytes& b) { b.resize(b.size() - 1); }, 0x8040, kLvl | kDn},
        {"model id 0 in the first chunk", [=](Bytes& b) { Put32(b, C1 + 16, 0); }, 0x200, kDn | kDec},
        {"total beyond the chunks", [](Bytes& b) { Put32(b, 12, static_cast<uint32_t>(b.size())); }, 0x8004,
         kLvl | kDn | kDec},
        {"total ends after the first chunk", [=](Bytes& b) { Put32(b, 12, static_cast<uint32_t>(C2 - 16)); }, 0,
         kLvl},
        // The first chunk's payload says 4 bytes less: its last record overruns,
        // the reader takes the next chunk's magic as a record and stops there.
        {"payload short of its records", [=](Bytes& b) { Put32(b, C1 + 12, 64 + 32 + 24 - 4); }, 0x8008, 0},
        {"payload beyond its records",
         [=](Bytes& b) { Put32(b, C1 + 12, 64 + 32 + 24 + 88 + 12 + 32); },
         0x8008, 0},
        // Bounds, in 64 bits: a naive 32-bit sum would wrap to 0x10 and pass.
        {"offset wrapping past 2^32", [=](Bytes& b) { Put32(b, R2 + 8, 0xfffffff0u); }, 0x8080, 0},
        {"last bytes of the buffer", [=](Bytes& b) { Put32(b, R2 + 8, lvl - 32); }, 0, kLvl | kDn | kDec},
        {"one byte past the buffer", [=](Bytes& b) { Put32(b, R2 + 8, lvl - 31); }, 0x8080, 0},
        {"offset at the buffer's end", [=](Bytes& b) { Put32(b, R2 + 8, lvl); }, 0x8080, 0},
        // Non-finite float weights refuse their model (the chunks before stay).
        {"NaN in the first chunk's bias", [=](Bytes& b) { Put32(b, R1 + 12 + 20, 0x7fc00000u); }, 0x8100, 0},
        {"negative NaN", [=](Bytes& b) { Put32(b, R2 + 12, 0xffffffffu); }, 0x8100, 0},
        {"infinity in the third chunk", [=](Bytes& b) { Put32(b, C3 + 88 + 12 + 4, 0x7f800000u); }, 0x8100,
         kLvl | kDn},
        {"largest finite value", [=](Bytes& b) { Put32(b, R1 + 12, 0x7f7fffffu); }, 0, kLvl | kDn | kDec},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.what);
        // SetUp runs once for the whole table, so each row needs its own reset. These reads are
        // not forced, and a model left from the row before would be skipped with 0x100.
        codec_weights_reset_for_test();
        Bytes b = MakeSmallFile().bytes;
        c.edit(b);
        EXPECT_EQ(ReadMemory(b), c.result);
        EXPECT_EQ(Loaded(), c.loaded);
    }
}

// The 24 bytes at offset 8 fill 8 to 31, so bytes 7 and 32 are the neighbours that must stay zero.
// The second record has no data and sits at offset == buffer size: its end equals the size, which
// is inside, whereas the table above refuses 32 bytes at that same offset.
TEST_F(ModelFileReader, RecordsLandAtTheirOffsetsAndZeroCountsAtTheEndAreInside) {
    tnmodel::FileBuilder f;
    f.AddChunk(kCodecLevelModelId, {{0, 0, 8, Pattern(24, 9)}, {1, 4, kCodecLevelWeightsSize, {}}});
    ASSERT_EQ(ReadMemory(f.Bytes()), 0);
    EXPECT_EQ(codec_level_weights_loaded(), 1);
    const Bytes want = Pattern(24, 9);
    EXPECT_EQ(Bytes(codec_level_weights + 8, codec_level_weights + 32), want);
    EXPECT_EQ(codec_level_weights[7], 0);
    EXPECT_EQ(codec_level_weights[32], 0);
}

// The loaded flag says only that a chunk was read to its end without error; completeness is judged
// separately, by which tensors were covered. Code that needs usable weights must ask
// codec_weights_complete(), as a chunk with no records sets the flag too. The 75 follows the
// denoiser's tensor list and changes with it.
TEST_F(ModelFileReader, EmptyChunkMarksItsModelLoadedButIncomplete) {
    tnmodel::FileBuilder f;
    f.AddChunk(kCodecDenoiserModelId, {});
    ASSERT_EQ(ReadMemory(f.Bytes()), 0);
    EXPECT_EQ(codec_denoiser_weights_loaded(), 1);
    EXPECT_FALSE(codec_weights_complete(CODEC_MODEL_DENOISER));
    EXPECT_EQ(codec_weights_missing(CODEC_MODEL_DENOISER, nullptr, 0), 75u);
}

// Both reads return 0x100, because the second chunk finds its model loaded either way. The result
// does not tell whether the weights were replaced; only the bytes do: the first byte is 1 after
// the skip and 50 after the forced reload.
TEST_F(ModelFileReader, SameModelTwiceIsSkippedWithoutForceAndReloadedWithIt) {
    tnmodel::FileBuilder f;
    f.AddChunk(kCodecLevelModelId, {{0, 0, 0, Pattern(32, 1)}});
    f.AddChunk(kCodecLevelModelId, {{0, 0, 0, Pattern(32, 50)}});
    const Bytes b = f.Bytes();
    EXPECT_EQ(ReadMemory(b), 0x100);
    EXPECT_EQ(codec_level_weights[0], Pattern(1, 1)[0]);
    codec_weights_reset_for_test();
    EXPECT_EQ(ReadMemory(b, 1), 0x100);
    EXPECT_EQ(codec_level_weights[0], Pattern(1, 50)[0]);
    EXPECT_EQ(codec_level_weights_loaded(), 1);
}

TEST_F(ModelFileReader, EntryPointsCountOnlyTheLowEightBitsOfForce) {
    tnmodel::FileBuilder f;
    f.AddChunk(kCodecLevelModelId, {{0, 0, 0, Pattern(32, 1)}});
    Bytes first = f.Bytes();
    tnmodel::FileBuilder g;
    g.AddChunk(kCodecLevelModelId, {{0, 0, 0, Pattern(32, 60)}});
    Bytes second = g.Bytes();
    // The loader leaves the stream open, so the caller closes it.
    auto load = [](Bytes& b, uint32_t force) {
        std::FILE* s = fmemopen(b.data(), b.size(), "rb");
        const int r = Tessarine_Load_Model(s, 0, 0, force);
        std::fclose(s);
        return r;
    };
    // No reset from here on: each later call must find the level model loaded, so each returns
    // 0x100 and byte 0 tells which file is in the buffer, 1 for the first and 60 for the second.
    ASSERT_EQ(load(first, 0), 0);
    EXPECT_EQ(load(second, 0), 0x100);
    EXPECT_EQ(codec_level_weights[0], Pattern(1, 1)[0]);
    EXPECT_EQ(load(second, 0x100), 0x100);   // bit 8 alone is not force
    EXPECT_EQ(codec_level_weights[0], Pattern(1, 1)[0]);
    // 0x101 has 1 in its low eight bits, so it forces; 0x100 has 0 there and does not.
    EXPECT_EQ(load(second, 0x101), 0x100);
    EXPECT_EQ(codec_level_weights[0], Pattern(1, 60)[0]);
    EXPECT_EQ(load(first, 1), 0x100);
    EXPECT_EQ(codec_level_weights[0], Pattern(1, 1)[0]);
}

// The first file fills 0..63 and 640..703, the second only 640..671. Whatever the second does not
// write, 0..63 and 672..703, must read zero, which holds only if a forced reload clears the old
// contents before copying records.
TEST_F(ModelFileReader, ForcedReloadLeavesNothingOfTheEarlierFile) {
    tnmodel::FileBuilder f;
    f.AddChunk(kCodecLevelModelId, {{0, 0, 0, Pattern(64, 1)}, {1, 0, 640, Pattern(64, 2)}});
    ASSERT_EQ(ReadMemory(f.Bytes()), 0);
    tnmodel::FileBuilder g;
    g.AddChunk(kCodecLevelModelId, {{0, 0, 640, Pattern(32, 3)}});
    ASSERT_EQ(ReadMemory(g.Bytes(), 1), 0x100);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(codec_level_weights[i], 0) << i;
    EXPECT_EQ(Bytes(codec_level_weights + 640, codec_level_weights + 672), Pattern(32, 3));
    for (int i = 672; i < 704; ++i) ASSERT_EQ(codec_level_weights[i], 0) << i;

    // A reload that fails part way leaves the earlier file's bytes zeroed too.
    ASSERT_EQ(ReadMemory(f.Bytes(), 1), 0x100);
    // Record 0 is valid and record 1 has the refused type 2, so the failure comes after the reload
    // has begun. Bytes 640..647 are left unchecked because record 0 covers them; all others the
    // earlier file had written must be zero, and the model no longer counts as loaded.
    tnmodel::FileBuilder h;
    h.AddChunk(kCodecLevelModelId, {{0, 0, 640, Pattern(8, 4)}, {1, 2, 0, Pattern(8, 5)}});
    ASSERT_EQ(ReadMemory(h.Bytes(), 1), 0x8020);
    EXPECT_EQ(codec_level_weights_loaded(), 0);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(codec_level_weights[i], 0) << i;
    for (int i = 648; i < 704; ++i) ASSERT_EQ(codec_level_weights[i], 0) << i;
}

// Only the float tensors of the registry are scanned: the int16 search
// codebooks hold any bit pattern, and so do the bytes no tensor reads. A
// refused model keeps nothing of its file, also after a forced reload over
// a good one.
TEST_F(ModelFileReader, NonFiniteFloatWeightsRefuseTheirModelAndLeaveItZero) {
    // Little-endian floats: 0x7fc00000, then 0xff800000.
    const Bytes nan_bytes = {0x00, 0x00, 0xc0, 0x7f, 0x00, 0x00, 0x80, 0xff};   // NaN, -inf
    const codec_tensor_entry& search = codec_tensor_table.tensors[CODEC_T_VQC_S0_SEARCH];
    const codec_tensor_entry& floats = codec_tensor_table.tensors[CODEC_T_VQD_S0_FLOAT];
    struct Row { const char* what; uint32_t id; uint32_t offset; int result; };
    // The same eight bytes go to each place. At search.offset + 64 they are four int16 values and
    // load; at floats.offset + 4 * 1023 they are floats 1023 and 1024 of the codebook and refuse
    // the model, which a scan of only the first few values would not notice.
    const Row rows[] = {
        {"int16 search codebook", kCodecVqcModelId, search.offset + 64, 0},
        {"unread bytes at 0xa00000", kCodecVqcModelId, 0xa00000u, 0},
        {"float codebook", kCodecVqdModelId, floats.offset + 4 * 1023, 0x8100},
        {"level dense row", kCodecLevelModelId, 225952u + 636u - 4u, 0x8100},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        codec_weights_reset_for_test();
        tnmodel::FileBuilder f;
        f.AddChunk(r.id, {{0, 0, r.offset, nan_bytes}});
        EXPECT_EQ(ReadMemory(f.Bytes()), r.result);
        // The registry gives the buffer for the row's id, so the check looks at the memory the
        // reader wrote to.
        const codec_model_entry* m = nullptr;
        for (const codec_model_entry& e : codec_tensor_table.models)
            if (e.id == r.id) m = &e;
        ASSERT_NE(m, nullptr);
        const bool refused = r.result != 0;
        // One comparison serves both outcomes: an accepted row must hold the bytes as written, a
        // refused one must not.
        EXPECT_EQ(Bytes(m->buffer + r.offset, m->buffer + r.offset + 8) == nan_bytes, !refused);
    }

    codec_weights_reset_for_test();
    // The bad file's first record is finite and lands at 640; only its second, at 0, holds the
    // NaN. Checking 0..703 for zero therefore covers the good file's bytes and the refused file's
    // own acceptable ones.
    tnmodel::FileBuilder good, bad;
    good.AddChunk(kCodecLevelModelId, {{0, 0, 0, Pattern(64, 1)}});
    bad.AddChunk(kCodecLevelModelId, {{0, 0, 640, Pattern(64, 2)}, {1, 0, 0, nan_bytes}});
    ASSERT_EQ(ReadMemory(good.Bytes()), 0);
    EXPECT_EQ(ReadMemory(bad.Bytes(), 1), 0x8100);
    EXPECT_EQ(codec_level_weights_loaded(), 0);
    EXPECT_FALSE(codec_weights_complete(CODEC_MODEL_LEVEL));
    for (uint32_t i = 0; i < 704; ++i) ASSERT_EQ(codec_level_weights[i], 0) << i;
    EXPECT_TRUE(codec_weights_finite(CODEC_MODEL_LEVEL));
}

// +88 skips the chunk header and +2 reaches the type of the third chunk's only record.
TEST_F(ModelFileReader, ErrorInTheThirdChunkKeepsTheFirstTwo) {
    Bytes b = MakeSmallFile().bytes;
    Put16(b, SmallFile::kChunk3 + 88 + 2, 2);
    EXPECT_EQ(ReadMemory(b), 0x8020);
    EXPECT_EQ(Loaded(), kLvl | kDn);
    EXPECT_EQ(codec_level_weights[0], Pattern(1, 1)[0]);
}

// The index field has 16 bits, so record 65536 is written with index 0. The reader must count in a
// wider type: a 16-bit counter would wrap to 0 as well and accept it. The records are empty, which
// keeps the file to 12 bytes for each.
TEST_F(ModelFileReader, MoreThan65535RecordsCannotRestartTheSequence) {
    std::vector<tnmodel::Record> recs;
    for (uint32_t i = 0; i <= 65536; ++i) recs.push_back({static_cast<uint16_t>(i), 0, 0, {}});
    tnmodel::FileBuilder f;
    f.AddChunk(kCodecLevelModelId, std::move(recs));
    EXPECT_EQ(ReadMemory(f.Bytes()), 0x8008);
    EXPECT_EQ(codec_level_weights_loaded(), 0);
}

// A skipped chunk whose payload runs past the end: a memory stream refuses
// the seek, and the reader must not read the skipped bytes as a chunk.
TEST_F(ModelFileReader, SkipPastTheEndEndsTheReadOnEveryStream) {
    tnmodel::FileBuilder inner;
    inner.AddChunk(kCodecLevelModelId, {{0, 0, 0, Pattern(32, 1)}});
    const Bytes in = inner.Bytes();
    tnmodel::FileBuilder f;
    // Id 0 resolves to no model, so the reader has to skip this chunk by its payload size.
    f.AddChunk(0, {});
    Bytes b = f.Bytes();
    b.insert(b.end(), in.begin() + 16, in.end());   // a level chunk right after the unknown one's header
    Put32(b, 16 + 12, 0x7fffff00u);                 // the unknown chunk's payload runs far past the end
    // The total agrees with the huge payload: 0x7fffff00 + 88 + 132 = 0x7fffffdc. The read is thus
    // not ended by the total, and it is the skip itself that must stop it.
    Put32(b, 12, static_cast<uint32_t>(0x7fffff00u + 88 + (in.size() - 16)));
    EXPECT_EQ(ReadMemory(b), 0x8004);
    EXPECT_EQ(codec_level_weights_loaded(), 0);

    // The same bytes from disk, where a seek beyond the end of a regular file succeeds and only
    // the next read comes up short. Both kinds of stream must give the same result.
    codecfile_test::TempDir dir;
    ASSERT_TRUE(tnmodel::WriteBytes(dir.File("skip.tnm"), b));
    EXPECT_EQ(Tessarine_Load_Model_File(dir.File("skip.tnm").c_str(), 0, 0, 0), 0x8004);
    EXPECT_EQ(codec_level_weights_loaded(), 0);
}

// Resolver answers as the reader takes them: 1 load here, 2 already loaded, 0 unknown id, negative
// an error.
int32_t ErrorResolver(uint32_t, uint32_t, uint32_t, unsigned char**, uint8_t**, uint32_t*) { return -1; }
uint8_t g_flag;
// Answers "already loaded" but leaves the flag pointer unset.
int32_t NoFlagResolver(uint32_t, uint32_t, uint32_t, unsigned char** buffer, uint8_t**, uint32_t* size) {
    *buffer = codec_level_weights;
    *size = kCodecLevelWeightsSize;
    return 2;
}
// The resolver's signature has no context argument, so what it saw is passed to the test through
// globals.
int32_t SeenA = 0, SeenB = 0;
int32_t RecordingResolver(uint32_t id, uint32_t a, uint32_t b, unsigned char** buffer, uint8_t** flag,
                          uint32_t* size) {
    SeenA = static_cast<int32_t>(a);
    SeenB = static_cast<int32_t>(b);
    if (id != 7) return 0;
    *buffer = codec_level_weights;
    *flag = &g_flag;
    *size = 64;   // a resolver may offer less than the codec's buffer
    // It answers 1 even when g_flag is set, so the test's second read is not skipped as already
    // loaded and reaches the bounds check.
    return 1;
}

TEST_F(ModelFileReader, ResolverAnswersSetTheirFlags) {
    const Bytes b = MakeSmallFile().bytes;
    // An error sets 0x400 on top of the 0x200 for a chunk passed over, and neither stops the read.
    EXPECT_EQ(ReadMemory(b, 0, ErrorResolver), 0x600);
    // Even with force, a model without a flag cannot be loaded: 0x100 for the answer 2 and 0x200
    // for passing the chunk over.
    EXPECT_EQ(ReadMemory(b, 1, NoFlagResolver), 0x300);
    EXPECT_EQ(Loaded(), 0u);

    tnmodel::FileBuilder f;
    // 32 bytes at offset 32 end exactly at the 64 offered; offset 33 below ends at 65 and is
    // refused, although the level buffer behind it is far larger.
    f.AddChunk(7, {{0, 0, 32, Pattern(32, 5)}});
    Bytes ok = f.Bytes();
    std::FILE* s = fmemopen(ok.data(), ok.size(), "rb");
    EXPECT_EQ(codec_model_file_read(s, RecordingResolver, 11, 22, 0), 0);
    std::fclose(s);
    EXPECT_EQ(SeenA, 11);
    EXPECT_EQ(SeenB, 22);
    EXPECT_EQ(g_flag, 1);
    tnmodel::FileBuilder g;
    g.AddChunk(7, {{0, 0, 33, Pattern(32, 5)}});   // bounded by the size the resolver gave
    EXPECT_EQ(ReadMemory(g.Bytes(), 0, RecordingResolver), 0x8080);
}

// A null stream, a null path and a file that cannot be opened share the result of a wrong magic,
// so callers have one code for "not a model file".
TEST_F(ModelFileReader, NullOrMissingInputIsABadFile) {
    EXPECT_EQ(Tessarine_Load_Model(nullptr, 0, 0, 0), 0x8001);
    EXPECT_EQ(Tessarine_Load_Model_File(nullptr, 0, 0, 0), 0x8001);
    EXPECT_EQ(Tessarine_Load_Model_File("/nonexistent/codec.tnm", 0, 0, 0), 0x8001);
}

// Setting the flag through the returned pointer must turn the next answer from 1 to 2, which shows
// that the resolver reads the flag it hands out. The 63 then ties those six flags to the six
// loaded() functions. An unknown id must leave the outputs untouched.
TEST_F(ModelFileReader, ChainResolvesEverySixIdsAndNothingElse) {
    for (const codec_model_entry& m : codec_tensor_table.models) {
        unsigned char* buf = nullptr;
        uint8_t* flag = nullptr;
        uint32_t size = 0;
        EXPECT_EQ(codec_model_resolve(m.id, 0, 0, &buf, &flag, &size), 1);
        EXPECT_EQ(buf, m.buffer);
        EXPECT_EQ(size, m.size);
        ASSERT_NE(flag, nullptr);
        *flag = 1;
        EXPECT_EQ(codec_model_resolve(m.id, 0, 0, &buf, &flag, &size), 2);
    }
    EXPECT_EQ(Loaded(), 63u);
    unsigned char* buf = nullptr;
    uint8_t* flag = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(codec_model_resolve(0, 0, 0, &buf, &flag, &size), 0);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(flag, nullptr);
}

}  // namespace
