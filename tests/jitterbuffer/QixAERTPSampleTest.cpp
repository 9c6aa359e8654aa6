/*
 * Checks how one pooled audio sample takes in payload, keeps its times and flags, and goes back to
 * the pool. A sample is taken with New(), filled by InitializeData() and ended by Release(), after
 * which its pointer must not be used. The payload is copied into fixed storage, so the length is
 * checked first. Releasing also drops the shared deep redundancy data, and the next user gets a
 * cleared sample.
 */
#include "jitterbuffer/QixAERTPSample.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using audio_jitter_buffer::CQixAERTPSample;

TEST(QixAERTPSample, PayloadUpTo511BytesIsStoredLargerIsRefused) {
    std::vector<uint8_t> data(600, 0xA5);
    CQixAERTPSample* s = CQixAERTPSample::New();
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->InitializeData(data.data(), 511, 1, 2, 3, 101, false, 10, 20, 5, true, 1));
    EXPECT_EQ(s->GetDataLen(), 511u);
    EXPECT_EQ(s->GetDataPtr()[510], 0xA5);
    EXPECT_EQ(s->GetRTPSequence(), 2);
    EXPECT_EQ(s->GetEstimatedPlaybackTime(), 20u);
    EXPECT_EQ(s->GetMarker(), 1);

    EXPECT_FALSE(s->InitializeData(data.data(), 512, 1, 2, 3, 101, false, 10, 20, 5, true, 0));
    // A refused call also clears the earlier 511 bytes, so no old payload is left to read.
    EXPECT_EQ(s->GetDataLen(), 0u);
    // The largest 32-bit length catches a size check that adds to the length, since adding 1 wraps
    // to 0.
    EXPECT_FALSE(s->InitializeData(data.data(), 0xFFFFFFFFu, 1, 2, 3, 101, false, 10, 20, 5, true, 0));
    EXPECT_EQ(s->GetDataLen(), 0u);
    CQixAERTPSample::Release(s);
}

TEST(QixAERTPSample, NullPayloadWithLengthIsKeptEmpty) {
    CQixAERTPSample* s = CQixAERTPSample::New();
    EXPECT_TRUE(s->InitializeData(nullptr, 40, 1, 2, 3, 101, false, 10, 20, 5, true, 0));
    // The call succeeds, but the length becomes 0 and not 40, so nobody reads bytes that were
    // never given.
    EXPECT_EQ(s->GetDataLen(), 0u);
    CQixAERTPSample::Release(s);
}

TEST(QixAERTPSample, ReceivedTimeKeepsFirstArrival) {
    CQixAERTPSample* s = CQixAERTPSample::New();
    uint8_t b = 1;
    s->InitializeData(&b, 1, 1, 2, 3, 101, false, 100, 150, 5, true, 0);
    s->SetReceivedTime(400);
    EXPECT_EQ(s->GetReceivedTime(), 400u);
    // A later SetReceivedTime() moves only the current time.
    EXPECT_EQ(s->GetFirstReceivedTime(), 100u);
    CQixAERTPSample::Release(s);
}

TEST(QixAERTPSample, DeepRedundancyFlags) {
    CQixAERTPSample* s = CQixAERTPSample::New();
    EXPECT_FALSE(s->IsOpusDeepRedData());
    s->SetOpusDredConfig(nullptr, false, 1);
    EXPECT_TRUE(s->IsOpusDeepRedData());
    s->SetOpusDredConfig(nullptr, false, 0);
    EXPECT_FALSE(s->IsOpusDeepRedData());
    // Either the flag or a non-zero number is enough.
    s->SetOpusDredConfig(nullptr, true, 0);
    EXPECT_TRUE(s->IsOpusDeepRedData());
    CQixAERTPSample::Release(s);
}

TEST(QixAERTPSample, PooledSampleComesBackClearedAndReleasesDred) {
    auto dred = std::make_shared<int>(7);
    CQixAERTPSample* s = CQixAERTPSample::New();
    uint8_t b = 9;
    s->InitializeData(&b, 1, 1, 2, 3, 101, false, 100, 150, 5, true, 1);
    s->SetCNGFlag(true);
    s->m_bOpusDTX = true;
    s->SetOpusDredConfig(dred, true, 3);
    // One reference is held by the test and one by the sample.
    EXPECT_EQ(dred.use_count(), 2);
    EXPECT_EQ(s->GetDRED().get(), dred.get());
    CQixAERTPSample::Release(s);
    // The reference is dropped on release and not when the pooled node is reused.
    EXPECT_EQ(dred.use_count(), 1);

    // The pool hands nodes back LIFO: the next sample reuses the node.
    CQixAERTPSample* t = CQixAERTPSample::New();
    EXPECT_EQ(t->GetDataLen(), 0u);
    EXPECT_FALSE(t->GetCNGFlag());
    EXPECT_FALSE(t->m_bOpusDTX);
    EXPECT_EQ(t->GetDRED(), nullptr);
    EXPECT_EQ(t->GetDredoffset(), 0);
    // The old payload byte was 9, so the storage itself is cleared along with the length.
    EXPECT_EQ(t->GetDataPtr()[0], 0);
    CQixAERTPSample::Release(t);

    // Callers that name the pool member reach the same pool.
    ASSERT_EQ(&CQixAERTPSample::m_AudioSampleObjPool, &CQixAERTPSample::Pool());
    CQixAERTPSample* u = CQixAERTPSample::m_AudioSampleObjPool.New();
    ASSERT_NE(u, nullptr);
    CQixAERTPSample::m_AudioSampleObjPool.Delete(u);
}
