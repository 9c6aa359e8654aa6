/*
 * Creates components by their numeric type and checks the class that comes back, then tries types
 * without a component. What CreateAudioComponent returns belongs to the caller and goes back
 * through DestoryAudioComponent, which also accepts null.
 */
#include "processing/AudioComponentFactory.h"

#include <gtest/gtest.h>

#include "processing/AudioAagcComponent.h"
#include "processing/AudioDagcComponent.h"
#include "processing/AudioMixerComponent.h"
#include "processing/AudioResampleComponent.h"
#include "processing/AudioSAComponent.h"
#include "processing/AudioVariableDelayCtr.h"
#include "support/AllocationCounter.h"

namespace {

using ulmarin::AudioComponentBase;

TEST(AudioComponentFactory, TypesMakeTheirComponents) {
    // The dynamic_cast in each entry accepts the named class or one derived from it, so a type
    // number wired to another component fails here.
    struct Case {
        uint32_t type;
        bool (*is)(AudioComponentBase*);
    } cases[] = {
        {0, [](AudioComponentBase* c) { return dynamic_cast<ulmarin::AudioAagcComponent*>(c) != nullptr; }},
        {3, [](AudioComponentBase* c) { return dynamic_cast<ulmarin::AudioDagcComponent*>(c) != nullptr; }},
        {4, [](AudioComponentBase* c) { return dynamic_cast<ulmarin::AudioMixerComponent*>(c) != nullptr; }},
        {5, [](AudioComponentBase* c) { return dynamic_cast<ulmarin::AudioResampleComponent*>(c) != nullptr; }},
        {6, [](AudioComponentBase* c) { return dynamic_cast<ulmarin::AudioSAComponent*>(c) != nullptr; }},
        {7, [](AudioComponentBase* c) { return dynamic_cast<ulmarin::AudioVariableDelayCtr*>(c) != nullptr; }},
    };
    for (const Case& c : cases) {
        for (int32_t rate : {48000, 44100, 16000}) {
            AudioComponentBase* comp = CreateAudioComponent(c.type, rate, 20);
            // Asserted, because the checks below are meaningless without a component.
            ASSERT_NE(comp, nullptr) << c.type;
            EXPECT_TRUE(c.is(comp)) << c.type;
            DestoryAudioComponent(comp);
        }
    }
}

TEST(AudioComponentFactory, UnknownTypesAndAbsentCancellersGiveNull) {
    {
        // The block ends the allocation count before the echo-canceller components are made, which
        // may allocate.
        qix_test::AllocationScope scope;
        EXPECT_EQ(CreateAudioComponent(8, 48000, 0), nullptr);
        // The largest type value, which would slip past a range check done on a signed number.
        EXPECT_EQ(CreateAudioComponent(0xFFFFFFFFu, 48000, 0), nullptr);
        EXPECT_EQ(scope.Count(), 0u) << "an unknown type allocates nothing";
    }
    // Types 1 and 2 are the two echo-canceller components.
    for (unsigned type : {1u, 2u}) {
        ulmarin::AudioComponentBase* c = CreateAudioComponent(type, 48000, 0);
        EXPECT_NE(c, nullptr) << type;
        DestoryAudioComponent(c);
    }
    DestoryAudioComponent(nullptr);
}

}  // namespace
