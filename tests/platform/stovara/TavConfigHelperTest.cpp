/*
 * Tests configuration shared through a process-wide store, which helpers read, publish to and
 * subscribe to on behalf of one call. InitTavConfig ties a helper to a call id; a value set for
 * that id takes precedence over a global one, and a global publish reaches helpers of different
 * calls. Callbacks run inside the publishing call, and a helper's subscriptions and bound
 * providers end with the helper. Much of the file is about that last rule, including destruction
 * from inside a callback and during a publish on another thread.
 */
#include "stovara/TavConfigHelper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using tavStore::TavConfigEvent;
using tavStore::TavConfigHelper;
using tavStore::TavConfigStore;

namespace {

class TavConfigTest : public ::testing::Test {
protected:
    // The store is static, so toggles and keys left by one test would otherwise be seen by the
    // next.
    void SetUp() override { TavConfigStore::Reset(); }
    void TearDown() override { TavConfigStore::Reset(); }
};

TEST_F(TavConfigTest, TogglesAbsentReadFalseAndCallScopedValuesOverrideGlobal) {
    TavConfigHelper h(0xFFFFFFFF);
    h.InitTavConfig(77, 0);
    EXPECT_FALSE(h.HaveFeatureToggle(229));
    EXPECT_FALSE(h.GetFeatureToggle(229).ToBool());
    EXPECT_EQ(h.GetFeatureToggle(216).ToInt(), 0);

    TavConfigStore::SetFeatureToggle(216, ConfigData(36));
    TavConfigStore::SetFeatureToggle(229, ConfigData(true));
    // Call 77 now has its own false on top of the global true. Toggle 216 has no such value, so
    // the same helper reads the global 36.
    TavConfigStore::SetFeatureToggle(229, ConfigData(false), 77);
    EXPECT_EQ(h.GetFeatureToggle(216).ToInt(), 36);
    EXPECT_TRUE(h.HaveFeatureToggle(229));
    EXPECT_FALSE(h.GetFeatureToggle(229).ToBool());

    TavConfigHelper other(-1);
    other.InitTavConfig(78, 3);
    EXPECT_TRUE(other.GetFeatureToggle(229).ToBool());

    // Removing the call's own value uncovers the global one; the toggle is absent only once that
    // is cleared too.
    TavConfigStore::ClearFeatureToggle(229, 77);
    EXPECT_TRUE(h.GetFeatureToggle(229).ToBool());
    TavConfigStore::ClearFeatureToggle(229);
    EXPECT_FALSE(h.HaveFeatureToggle(229));
}

TEST_F(TavConfigTest, PublishedKeyReachesSubscribersOfOtherHelpersOfTheSameCall) {
    TavConfigHelper recordHelper(-1), playbackHelper(-1), otherCall(-1);
    recordHelper.InitTavConfig(5, 0);
    playbackHelper.InitTavConfig(5, 0);
    otherCall.InitTavConfig(6, 0);
    std::vector<bool> seen;
    int otherSeen = 0;
    playbackHelper.SubscribeConfig("RecordChannelCreated", [&](const TavConfigEvent& ev) {
        EXPECT_EQ(ev.GetKey(), "RecordChannelCreated");
        seen.push_back(ev.GetConfigData().ToBool());
    }, 0xFFFFFFFF, nullptr, true);
    otherCall.SubscribeConfig("RecordChannelCreated", [&](const TavConfigEvent&) { ++otherSeen; }, -1, nullptr, true);

    // Published by one helper of call 5 and received by another helper of the same call. The
    // helper of call 6 neither gets the callback nor sees the value.
    EXPECT_EQ(recordHelper.SetTavConfig("RecordChannelCreated", ConfigData(1), -1, false, false), 0);
    ASSERT_EQ(seen.size(), 1u);  // synchronous, before SetTavConfig returned
    EXPECT_TRUE(seen[0]);
    EXPECT_EQ(otherSeen, 0);
    EXPECT_EQ(playbackHelper.GetTavConfig("RecordChannelCreated").ToInt(), 1);
    EXPECT_EQ(otherCall.GetTavConfig("RecordChannelCreated").ToInt(), 0);

    // A global publish (tests, command line) reaches every call.
    TavConfigStore::Publish("RecordChannelCreated", ConfigData(false));
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(otherSeen, 1);
}

TEST_F(TavConfigTest, LateSubscriberGetsTheCurrentValueOnlyWhenAsked) {
    TavConfigStore::Publish("orbian_model_path", ConfigData("/opt/models"));
    TavConfigHelper h(0);
    std::string got;
    int quiet = 0;
    // With the trailing arguments left at their defaults, the value published earlier is replayed.
    // The next subscription passes false and stays quiet until something new is published.
    h.SubscribeConfig("orbian_model_path", [&](const TavConfigEvent& ev) { got = ev.GetConfigData().ToString(); });
    h.SubscribeConfig("orbian_model_path", [&](const TavConfigEvent&) { ++quiet; }, -1, nullptr, false);
    EXPECT_EQ(got, "/opt/models");
    EXPECT_EQ(quiet, 0);
    // An empty key or a null callback gives token 0, and neither is registered. The key list below
    // therefore has two entries, one for each valid subscription, even though they share a key.
    EXPECT_EQ(h.SubscribeConfig("", [](const TavConfigEvent&) {}), 0);
    EXPECT_EQ(h.SubscribeConfig("k", nullptr), 0);
    auto keys = TavConfigStore::SubscribedKeys();
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0], "orbian_model_path");
}

TEST_F(TavConfigTest, ToggleSubscriptionAndUnsubscribe) {
    TavConfigHelper h(-1);
    h.InitTavConfig(9, 3);
    std::vector<bool> seen;
    int token = h.SubscribeFeatureToggle(229, [&](const TavConfigEvent& ev) {
        EXPECT_EQ(ev.GetToggleId(), 229);
        seen.push_back(ev.GetConfigData().ToBool());
    }, nullptr, true);
    ASSERT_GT(token, 0);
    // This is the one change that matches both the toggle and call 9, so a single true is
    // recorded.
    TavConfigStore::SetFeatureToggle(229, ConfigData(true), 9);
    TavConfigStore::SetFeatureToggle(229, ConfigData(true), 10);  // another call
    TavConfigStore::SetFeatureToggle(230, ConfigData(true));      // another toggle
    EXPECT_EQ(seen, std::vector<bool>{true});
    h.Unsubscribe(token);
    // A global change would reach call 9 as well, so the unchanged count comes from Unsubscribe.
    TavConfigStore::SetFeatureToggle(229, ConfigData(false));
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(TavConfigTest, DestroyedHelperGetsNoMoreCallbacks) {
    int calls = 0;
    {
        TavConfigHelper h(-1);
        h.SubscribeConfig("JointNlpV3Perf", [&](const TavConfigEvent&) { ++calls; });
        TavConfigStore::Publish("JointNlpV3Perf", ConfigData(true));
        EXPECT_EQ(TavConfigStore::SubscriberCount("JointNlpV3Perf"), 1u);
    }
    EXPECT_EQ(TavConfigStore::SubscriberCount("JointNlpV3Perf"), 0u);
    TavConfigStore::Publish("JointNlpV3Perf", ConfigData(false));
    EXPECT_EQ(calls, 1);
}

TEST_F(TavConfigTest, CallbackMayEndItsOwnSubscriptionAndThrowingCallbackIsContained) {
    auto h = std::make_unique<TavConfigHelper>(-1);
    int calls = 0;
    h->SubscribeConfig("k", [&](const TavConfigEvent&) {
        ++calls;
        // The store must keep the running callback alive until it returns, although its
        // subscription is already gone. The second publish finds no subscriber here, hence one
        // call in total.
        h.reset();  // destroys the helper from inside its own callback
    });
    TavConfigHelper thrower(-1);
    // The exception must not escape from Publish, which would end the test at the first of the two
    // calls below.
    thrower.SubscribeConfig("k", [](const TavConfigEvent&) { throw std::runtime_error("x"); });
    TavConfigStore::Publish("k", ConfigData(1));
    TavConfigStore::Publish("k", ConfigData(2));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(h, nullptr);
}

TEST_F(TavConfigTest, DestructionWhileAnotherThreadPublishesIsSafe) {
    std::atomic<bool> stop{false};
    std::atomic<long> delivered{0};
    std::thread publisher([&] {
        int i = 0;
        while (!stop.load()) TavConfigStore::Publish("DREDDecPerf", ConfigData(++i % 2 == 0));
    });
    // At least 300 rounds, and on until the publisher got through at least once
    // (it may not be scheduled early on a loaded machine).
    for (int round = 0; round < 300 || (delivered.load() == 0 && round < 1000000); ++round) {
        // Shared with the callback by value, so the flag can still be read if a callback were to
        // run after the helper is gone.
        auto alive = std::make_shared<std::atomic<bool>>(true);
        {
            TavConfigHelper h(-1);
            h.SubscribeConfig("DREDDecPerf", [alive, &delivered](const TavConfigEvent&) {
                EXPECT_TRUE(alive->load());  // never after the helper is gone
                delivered.fetch_add(1);
            });
            // Gives the publisher a chance to be in the middle of a callback when the helper is
            // destroyed at the end of this block.
            std::this_thread::yield();
        }
        // From here a callback would see false and fail. The helper's destructor must therefore
        // wait for a callback in progress on the publisher's thread before it returns.
        alive->store(false);
    }
    stop.store(true);
    publisher.join();
    EXPECT_GT(delivered.load(), 0);
}

TEST_F(TavConfigTest, BoundProviderAnswersReadsWhileItsHelperLives) {
    {
        TavConfigHelper h(-1);
        h.InitTavConfig(3, 0);
        const unsigned char blob[] = {1, 0, 0, 0};
        // The provider is asked at read time and belongs to call 3. Reads for that call and reads
        // that name no call reach it, while call 4 gets an empty value.
        h.BindConfig("indicator_audio_choppy", [&](const TavConfigEvent&) { return ConfigData(blob, sizeof blob); }, 0);
        EXPECT_EQ(TavConfigStore::ReadConfig("indicator_audio_choppy", 3).Size(), 4u);
        EXPECT_EQ(TavConfigStore::ReadConfig("indicator_audio_choppy").Size(), 4u);
        EXPECT_TRUE(TavConfigStore::ReadConfig("indicator_audio_choppy", 4).IsEmpty());
    }
    EXPECT_TRUE(TavConfigStore::ReadConfig("indicator_audio_choppy", 3).IsEmpty());
}

TEST_F(TavConfigTest, SettingsTextSetsTogglesAndKeys) {
    // A numeric name sets a toggle and any other name sets a key, with spaces around both sides
    // dropped. The result counts accepted entries: "junk" has no equals sign and "=x" has no name,
    // so 3 of the 5 remain.
    EXPECT_EQ(TavConfigStore::ApplySettingsText("223=true; 216 = 40,quom_model_path=/m/q, junk ,=x"), 3);
    TavConfigHelper h(-1);
    EXPECT_TRUE(h.GetFeatureToggle(223).ToBool());
    EXPECT_EQ(h.GetFeatureToggle(216).ToInt(), 40);
    EXPECT_EQ(h.GetTavConfig("quom_model_path").ToString(), "/m/q");
    EXPECT_EQ(TavConfigStore::ApplySettingsText(""), 0);
}

}  // namespace
