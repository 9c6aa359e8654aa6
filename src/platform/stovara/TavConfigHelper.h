#pragma once
// The configuration helper: feature toggles by id and configuration keys
// with subscriptions, over one process-wide in-memory store.
//
// Scoping: a helper belongs to the call id given to InitTavConfig (0 until
// then). Values set through the store API without a call id are global; a
// value set with a call id (or published by a helper) overrides the global one
// for helpers of that call id only. Subscription callbacks reach subscribers
// held by any helper in scope.
//
// Threads:
//  1. Every call, of the helper and of TavConfigStore: control threads. They
//     take the store's mutex and allocate, so audio threads never call them;
//     components read their toggles at InitTavConfig time and keep copies.
//  2. A callback runs synchronously on the publishing thread (for the
//     current value at subscription: on the subscribing thread), outside the
//     store's lock; callbacks of one subscription never overlap, and the
//     current value reaches a callback before any publication racing the
//     subscription does. A callback may call the helper and the store.
//  3. A provider runs on the thread that reads the key.
//  4. Unsubscribe and the destructor wait for a callback of that helper
//     running on another thread (from inside the callback they just end it);
//     so do not end a helper while holding a lock its callback takes.
//
// Ownership: values are returned as copies. The helper keeps the callbacks
// and providers it was given until they are unsubscribed or it is destroyed;
// they are freed outside every lock.
//
//   tavStore::TavConfigHelper cfg(-1);
//   cfg.InitTavConfig(callId, tav::TavSessionType_Audio);
//   int delayMs = cfg.GetFeatureToggle(216).ToInt();
//   cfg.SubscribeConfig("RecordChannelCreated", [this](const tavStore::TavConfigEvent& ev) { ... });
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "stovara/ConfigData.h"
#include "stovara/TavTypes.h"

class ACmThread;

namespace tavStore {

using TavConfigGroup = int32_t;
constexpr TavConfigGroup kTavConfigGroupAll = -1;

// What a subscriber receives: the key (empty for a toggle), the toggle id (-1
// for a key), the new value, the group and the call id it was published for
// (0 for a global value).
class TavConfigEvent {
public:
    TavConfigEvent() = default;
    TavConfigEvent(std::string key, int toggleId, ConfigData value, TavConfigGroup group, uint32_t callId)
        : m_key(std::move(key)), m_toggleId(toggleId), m_value(std::move(value)), m_group(group), m_callId(callId) {}

    const std::string& GetKey() const { return m_key; }
    int GetToggleId() const { return m_toggleId; }
    const ConfigData& GetConfigData() const { return m_value; }
    const ConfigData& GetValue() const { return m_value; }
    TavConfigGroup GetGroup() const { return m_group; }
    uint32_t GetCallId() const { return m_callId; }

    std::string m_key;
    int m_toggleId = -1;
    ConfigData m_value;
    TavConfigGroup m_group = kTavConfigGroupAll;
    uint32_t m_callId = 0;
};

using TavConfigCallback = std::function<void(const TavConfigEvent&)>;
using TavConfigProvider = std::function<ConfigData(const TavConfigEvent&)>;

class TavConfigHelper {
public:
    explicit TavConfigHelper(int id = -1);
    // Callers pass the id both as -1 and as 0xFFFFFFFF; the same id.
    explicit TavConfigHelper(unsigned int id) : TavConfigHelper(static_cast<int>(id)) {}
    ~TavConfigHelper();
    TavConfigHelper(const TavConfigHelper&) = delete;
    TavConfigHelper& operator=(const TavConfigHelper&) = delete;

    // Binds the helper to a call (any id; 0 is "no call") and session type
    // (tav::TavSessionType, stored only); 0 on success.
    int InitTavConfig(uint32_t callId, int sessionType);
    int SetTavSessionType(int sessionType);
    int GetId() const { return m_id; }
    uint32_t GetCallId() const;
    int GetSessionType() const;

    bool HaveFeatureToggle(int id) const;
    // An empty value (false, 0, "") when the toggle is absent.
    ConfigData GetFeatureToggle(int id) const;

    // Callbacks get every new value published for the key (or toggle) in this
    // helper's scope. When notifyCurrent is true and the key already holds a
    // value, the callback also receives it at once, on the calling thread.
    // The thread argument is accepted and not used. Returns a token (> 0) for
    // Unsubscribe, or 0 for an empty key or callback.
    int SubscribeConfig(const std::string& key, TavConfigCallback callback,
                        TavConfigGroup group = kTavConfigGroupAll, ACmThread* thread = nullptr,
                        bool notifyCurrent = true);
    int SubscribeFeatureToggle(int id, TavConfigCallback callback, ACmThread* thread = nullptr,
                               bool notifyCurrent = true);
    void Unsubscribe(int token);
    void UnsubscribeAll();

    // Publishes a key in this helper's call scope; subscribers run before it
    // returns. 0 on success, -1 for an empty key.
    int SetTavConfig(const std::string& key, const ConfigData& value,
                     TavConfigGroup group = kTavConfigGroupAll, bool persist = false, bool sync = false);
    // The key's value in this helper's scope; empty when never set.
    ConfigData GetTavConfig(const std::string& key) const;
    bool HaveTavConfig(const std::string& key) const;

    // A provider answers reads of the key (TavConfigStore::ReadConfig and
    // GetTavConfig) while the helper lives.
    int BindConfig(const std::string& key, TavConfigProvider provider,
                   TavConfigGroup group = kTavConfigGroupAll);

    struct State;

private:
    int m_id;
    std::shared_ptr<State> m_state;
};

// Process-wide store behind every helper: the test and command-line API.
class TavConfigStore {
public:
    // callId 0 sets the global value; another call id sets that call's value.
    static void SetFeatureToggle(int id, const ConfigData& value, uint32_t callId = 0);
    static void ClearFeatureToggle(int id, uint32_t callId = 0);
    // Publishes a key and runs the subscribers in scope before returning.
    static void Publish(const std::string& key, const ConfigData& value, uint32_t callId = 0);
    static void ClearConfig(const std::string& key, uint32_t callId = 0);
    // Reads a key: a bound provider first, then the stored value.
    static ConfigData ReadConfig(const std::string& key, uint32_t callId = 0);
    // Keys subscribed so far, in order of subscription (repeats kept).
    static std::vector<std::string> SubscribedKeys();
    static std::size_t SubscriberCount(const std::string& key);
    // Parses "id=value" toggles and "key=value" settings separated by ',' or
    // ';' (a command-line option). Values "true"/"false" become bools,
    // integers become ints, anything else text. Returns the pairs applied.
    static int ApplySettingsText(const std::string& text);
    // Drops every toggle, key, subscription record and provider (tests).
    static void Reset();
};

}  // namespace tavStore
