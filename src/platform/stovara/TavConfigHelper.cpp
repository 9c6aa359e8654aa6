/*
 * Holds configuration values for the whole process and tells subscribers when one is published.
 * Helpers are thin handles: each passes its call id to the single Store, which keeps global and
 * per-call values, subscriptions and bound providers. A publication stores the value and picks its
 * targets under the store lock, then runs the callbacks after releasing it. A read asks a matching
 * provider first and falls back to the stored value. Run locks are never taken while the store
 * lock is held, so callbacks may call back into the store.
 */
#include "stovara/TavConfigHelper.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

namespace tavStore {

// Shared by a helper and its entries, so a delivery already under way can still read the call id
// after the helper is destroyed. The fields are atomic because publishers read them without any
// lock of the helper.
struct TavConfigHelper::State {
    std::atomic<uint32_t> callId{0};
    std::atomic<int> sessionType{0};
};

namespace {

// One subscription or bound provider. The run lock is held while its callback
// runs, so ending the subscription waits for a running callback; it is
// recursive so a callback may end its own subscription.
struct Entry {
    int token = 0;
    std::string key;    // empty for a toggle
    int toggleId = -1;  // -1 for a key
    TavConfigGroup group = kTavConfigGroupAll;
    // Used only to compare identity. ownerState keeps the object alive, so the address cannot be
    // reused by another helper while this entry exists.
    const TavConfigHelper::State* owner = nullptr;
    std::shared_ptr<TavConfigHelper::State> ownerState;  // scope (call id) at delivery time
    TavConfigCallback callback;
    TavConfigProvider provider;
    std::recursive_mutex runLock;
    // Guarded by runLock. A publisher may still hold this entry in its target list after the
    // subscription ended; the flag makes it skip the callback.
    bool alive = true;
};

using EntryPtr = std::shared_ptr<Entry>;

class Store {
public:
    static Store& Instance() {
        static Store* s = new Store();  // lives to the end: helpers in statics may outlive exit order
        return *s;
    }

    std::mutex lock;
    std::map<int, ConfigData> globalToggles;
    // The pair is call id, then toggle id. Call id 0 is never stored here, because it means the
    // global scope.
    std::map<std::pair<uint32_t, int>, ConfigData> callToggles;
    std::map<std::string, ConfigData> globalKeys;
    std::map<std::pair<uint32_t, std::string>, ConfigData> callKeys;
    std::vector<EntryPtr> subscriptions;
    std::vector<EntryPtr> providers;
    // A log of subscribed keys: one item per key subscription, duplicates included. Ending a
    // subscription does not remove its item; only Reset empties the list.
    std::vector<std::string> subscribedKeys;
    int nextToken = 1;

    // Caller holds the lock. A value set for the call wins over the global one.
    template <class K, class CallMap, class GlobalMap>
    static bool FindIn(const CallMap& perCall, const GlobalMap& global, uint32_t callId, const K& k,
                       ConfigData* out) {
        // If toggle 216 is 1 globally and 0 for call 7, call 7 reads 0 while call 8 and call 0
        // read 1.
        if (callId != 0) {
            auto it = perCall.find({callId, k});
            if (it != perCall.end()) {
                if (out) *out = it->second;
                return true;
            }
        }
        auto it = global.find(k);
        if (it == global.end()) return false;
        if (out) *out = it->second;
        return true;
    }
    bool FindToggle(uint32_t callId, int id, ConfigData* out) const {
        return FindIn(callToggles, globalToggles, callId, id, out);
    }
    bool FindKey(uint32_t callId, const std::string& key, ConfigData* out) const {
        return FindIn(callKeys, globalKeys, callId, key, out);
    }

    // Subscribers a publication for callId reaches: every one for a global
    // value, those whose helper has that call id otherwise.
    std::vector<EntryPtr> Matching(const std::string& key, int toggleId, uint32_t callId) {
        // The caller holds the store lock. The shared pointers keep the entries alive once it is
        // released.
        std::vector<EntryPtr> out;
        for (const auto& e : subscriptions) {
            if (e->key != key || e->toggleId != toggleId) continue;
            // The call id is read at each publication, so a helper that changes calls takes its
            // existing subscriptions along. A helper with id 0 is not reached by a value for one
            // call.
            if (callId != 0 && e->ownerState->callId.load() != callId) continue;
            out.push_back(e);
        }
        return out;
    }

    static void Deliver(const std::vector<EntryPtr>& targets, const TavConfigEvent& ev) {
        for (const auto& e : targets) RunOne(e, ev);
    }

    static void RunOne(const EntryPtr& e, const TavConfigEvent& ev) {
        std::lock_guard<std::recursive_mutex> g(e->runLock);
        // Checked under the run lock: End may have finished between the choice of targets and this
        // point.
        if (!e->alive || !e->callback) return;
        try {
            e->callback(ev);
        } catch (...) {
            // A subscriber's failure must not reach the publisher.
        }
    }

    // Removes entries matching pred from the lists and ends them; waits for
    // a callback of theirs running on another thread.
    template <class Pred>
    void End(Pred pred) {
        // Holds the last references until both kinds of lock are released, since destroying a
        // callback can run destructors of whatever it captured.
        std::vector<EntryPtr> ended;
        {
            std::lock_guard<std::mutex> g(lock);
            for (auto* list : {&subscriptions, &providers}) {
                for (auto it = list->begin(); it != list->end();) {
                    if (pred(**it)) {
                        ended.push_back(*it);
                        it = list->erase(it);
                    } else {
                        ++it;
                    }
                }
            }
        }
        for (const auto& e : ended) {
            // The store lock is already free here. Waiting with it held would deadlock with a
            // running callback that reads or publishes a value.
            std::lock_guard<std::recursive_mutex> g(e->runLock);
            e->alive = false;
        }
        // Callbacks and providers are freed here, outside every lock.
    }

    // Stores a key (toggleId -1) or a toggle and runs the subscribers it reaches.
    void Publish(const std::string& key, int toggleId, const ConfigData& value, TavConfigGroup group,
                 uint32_t callId) {
        std::vector<EntryPtr> targets;
        {
            std::lock_guard<std::mutex> g(lock);
            // -1 is the mark for a key, so it cannot serve as a toggle id.
            if (toggleId == -1) {
                if (callId != 0) callKeys[{callId, key}] = value;
                else globalKeys[key] = value;
            } else {
                if (callId != 0) callToggles[{callId, toggleId}] = value;
                else globalToggles[toggleId] = value;
            }
            // Storing and matching share one critical section. A subscriber that arrives later
            // finds the new value as its current one; an earlier one is in targets. Neither misses
            // the value.
            targets = Matching(key, toggleId, callId);
        }
        Deliver(targets, TavConfigEvent(key, toggleId, value, group, callId));
    }

    // Adds a subscription to a key or toggle and returns its token. With
    // notifyCurrent, the value already held reaches the callback before any
    // publication racing this call does: the entry's run lock is held from
    // before the entry becomes visible until that first delivery is done.
    int Subscribe(const EntryPtr& e, bool notifyCurrent) {
        const uint32_t callId = e->ownerState->callId.load();
        // Taken before the store lock, the only place where both are held together. A publisher
        // that finds the new entry blocks in RunOne until the current value has been delivered.
        std::lock_guard<std::recursive_mutex> run(e->runLock);
        ConfigData current;
        bool haveCurrent = false;
        {
            std::lock_guard<std::mutex> g(lock);
            e->token = nextToken++;
            subscriptions.push_back(e);
            if (e->toggleId == -1) subscribedKeys.push_back(e->key);
            // Looked up in the same critical section as the insertion, so no publication can slip
            // in between the two.
            haveCurrent = notifyCurrent && (e->toggleId == -1 ? FindKey(callId, e->key, &current)
                                                              : FindToggle(callId, e->toggleId, &current));
        }
        // RunOne locks the run lock again, which works because it is recursive.
        if (haveCurrent) RunOne(e, TavConfigEvent(e->key, e->toggleId, current, e->group, callId));
        return e->token;
    }

    int Bind(const EntryPtr& e) {
        std::lock_guard<std::mutex> g(lock);
        // Providers and subscriptions draw tokens from one counter starting at 1, so a token names
        // one entry and 0 is free to mean a refusal.
        e->token = nextToken++;
        providers.push_back(e);
        return e->token;
    }

    // A provider bound in the call's scope (any provider for callId 0).
    bool ReadProvided(const std::string& key, uint32_t callId, ConfigData* out) {
        EntryPtr chosen;
        {
            std::lock_guard<std::mutex> g(lock);
            for (const auto& e : providers) {
                // The first match in binding order wins; later providers for the same key are used
                // only once it has been ended.
                if (e->key != key) continue;
                if (callId != 0 && e->ownerState->callId.load() != callId) continue;
                chosen = e;
                break;
            }
        }
        if (!chosen) return false;
        // The provider runs without the store lock, so it may read other values. End waits on this
        // same lock before the entry counts as ended.
        std::lock_guard<std::recursive_mutex> g(chosen->runLock);
        if (!chosen->alive || !chosen->provider) return false;
        try {
            *out = chosen->provider(TavConfigEvent(key, -1, ConfigData(), chosen->group, callId));
        } catch (...) {
            // A provider that throws is treated as absent, and Read goes on to the stored value.
            return false;
        }
        return true;
    }

    // Gives an empty value when neither a provider nor the store has the key.
    ConfigData Read(const std::string& key, uint32_t callId) {
        ConfigData v;
        if (ReadProvided(key, callId, &v)) return v;
        std::lock_guard<std::mutex> g(lock);
        FindKey(callId, key, &v);
        return v;
    }

private:
    Store() = default;
};

// An entry of the helper whose state is owner: a key (toggleId -1) or a toggle.
EntryPtr MakeEntry(const std::shared_ptr<TavConfigHelper::State>& owner, const std::string& key, int toggleId,
                   TavConfigGroup group) {
    auto e = std::make_shared<Entry>();
    e->key = key;
    e->toggleId = toggleId;
    e->group = group;
    e->owner = owner.get();
    e->ownerState = owner;
    return e;
}

// Only text that is a whole number within 32 bits becomes an integer: "42" does, while "12ms" and
// "3000000000" stay text. The words true and false must be lower case to become bools.
ConfigData ParseSettingValue(const std::string& text) {
    if (text == "true") return ConfigData(true);
    if (text == "false") return ConfigData(false);
    if (!text.empty()) {
        char* end = nullptr;
        long long v = std::strtoll(text.c_str(), &end, 10);
        if (end && *end == '\0' && v >= INT32_MIN && v <= INT32_MAX) return ConfigData(static_cast<int>(v));
    }
    return ConfigData(text);
}

// Text of white space only gives an empty string, because the first loop moves b up to e.
std::string Trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

}  // namespace

// ---- helper ----

TavConfigHelper::TavConfigHelper(int id) : m_id(id), m_state(std::make_shared<State>()) {}

// Waits for callbacks and providers of this helper that are running on other threads, so none of
// them is still in progress there afterwards.
TavConfigHelper::~TavConfigHelper() { UnsubscribeAll(); }

int TavConfigHelper::InitTavConfig(uint32_t callId, int sessionType) {
    // Later reads, publications and matching use the new id. Values stored under the old id stay
    // there.
    m_state->callId.store(callId);
    m_state->sessionType.store(sessionType);
    return 0;
}

int TavConfigHelper::SetTavSessionType(int sessionType) {
    m_state->sessionType.store(sessionType);
    return 0;
}

uint32_t TavConfigHelper::GetCallId() const { return m_state->callId.load(); }
int TavConfigHelper::GetSessionType() const { return m_state->sessionType.load(); }

bool TavConfigHelper::HaveFeatureToggle(int id) const {
    Store& s = Store::Instance();
    std::lock_guard<std::mutex> g(s.lock);
    // Asks only whether a value is stored, so a toggle set to false still counts as present.
    return s.FindToggle(m_state->callId.load(), id, nullptr);
}

ConfigData TavConfigHelper::GetFeatureToggle(int id) const {
    Store& s = Store::Instance();
    ConfigData v;
    std::lock_guard<std::mutex> g(s.lock);
    s.FindToggle(m_state->callId.load(), id, &v);
    return v;
}

int TavConfigHelper::SubscribeConfig(const std::string& key, TavConfigCallback callback, TavConfigGroup group,
                                     ACmThread* /*thread*/, bool notifyCurrent) {
    // 0 is never a valid token, so it tells the caller that nothing was subscribed.
    if (key.empty() || !callback) return 0;
    EntryPtr e = MakeEntry(m_state, key, -1, group);
    e->callback = std::move(callback);
    // Callbacks run on the publishing thread, and the notifyCurrent delivery runs on this one
    // before the call returns; the thread argument is not used.
    return Store::Instance().Subscribe(e, notifyCurrent);
}

int TavConfigHelper::SubscribeFeatureToggle(int id, TavConfigCallback callback, ACmThread* /*thread*/,
                                            bool notifyCurrent) {
    if (!callback) return 0;
    EntryPtr e = MakeEntry(m_state, std::string(), id, kTavConfigGroupAll);
    e->callback = std::move(callback);
    return Store::Instance().Subscribe(e, notifyCurrent);
}

void TavConfigHelper::Unsubscribe(int token) {
    const State* owner = m_state.get();
    // Both owner and token must match, so a token from another helper does nothing. A token from
    // BindConfig ends that provider in the same way.
    Store::Instance().End([&](const Entry& e) { return e.owner == owner && e.token == token; });
}

void TavConfigHelper::UnsubscribeAll() {
    const State* owner = m_state.get();
    Store::Instance().End([&](const Entry& e) { return e.owner == owner; });
}

int TavConfigHelper::SetTavConfig(const std::string& key, const ConfigData& value, TavConfigGroup group,
                                  bool /*persist*/, bool /*sync*/) {
    if (key.empty()) return -1;
    // The helper's call id selects the scope: with id 0 the value is global and reaches every
    // subscriber of the key. The group only travels in the event and does not filter subscribers.
    Store::Instance().Publish(key, -1, value, group, m_state->callId.load());
    return 0;
}

ConfigData TavConfigHelper::GetTavConfig(const std::string& key) const {
    return Store::Instance().Read(key, m_state->callId.load());
}

bool TavConfigHelper::HaveTavConfig(const std::string& key) const {
    Store& s = Store::Instance();
    std::lock_guard<std::mutex> g(s.lock);
    // Looks at stored values only; a bound provider does not make a key present.
    return s.FindKey(m_state->callId.load(), key, nullptr);
}

int TavConfigHelper::BindConfig(const std::string& key, TavConfigProvider provider, TavConfigGroup group) {
    if (key.empty() || !provider) return 0;
    EntryPtr e = MakeEntry(m_state, key, -1, group);
    e->provider = std::move(provider);
    return Store::Instance().Bind(e);
}

// ---- store API ----

void TavConfigStore::SetFeatureToggle(int id, const ConfigData& value, uint32_t callId) {
    Store::Instance().Publish(std::string(), id, value, kTavConfigGroupAll, callId);
}

// Removes the value without running any callback. Once a call's own value is gone, its reads fall
// back to the global one.
void TavConfigStore::ClearFeatureToggle(int id, uint32_t callId) {
    Store& s = Store::Instance();
    std::lock_guard<std::mutex> g(s.lock);
    if (callId != 0) s.callToggles.erase({callId, id});
    else s.globalToggles.erase(id);
}

void TavConfigStore::Publish(const std::string& key, const ConfigData& value, uint32_t callId) {
    if (key.empty()) return;
    Store::Instance().Publish(key, -1, value, kTavConfigGroupAll, callId);
}

void TavConfigStore::ClearConfig(const std::string& key, uint32_t callId) {
    Store& s = Store::Instance();
    std::lock_guard<std::mutex> g(s.lock);
    if (callId != 0) s.callKeys.erase({callId, key});
    else s.globalKeys.erase(key);
}

ConfigData TavConfigStore::ReadConfig(const std::string& key, uint32_t callId) {
    return Store::Instance().Read(key, callId);
}

std::vector<std::string> TavConfigStore::SubscribedKeys() {
    Store& s = Store::Instance();
    std::lock_guard<std::mutex> g(s.lock);
    return s.subscribedKeys;
}

std::size_t TavConfigStore::SubscriberCount(const std::string& key) {
    Store& s = Store::Instance();
    std::lock_guard<std::mutex> g(s.lock);
    std::size_t n = 0;
    for (const auto& e : s.subscriptions)
        if (e->toggleId == -1 && e->key == key) ++n;
    return n;
}

// Reads name=value items separated by commas or semicolons. "216=1; mode = fast,bad" sets toggle
// 216 to 1 and key mode to "fast", skips "bad" for lack of an equals sign, and returns 2.
int TavConfigStore::ApplySettingsText(const std::string& text) {
    int applied = 0;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find_first_of(",;", pos);
        if (end == std::string::npos) end = text.size();
        std::string item = text.substr(pos, end - pos);
        // For the last item end is the text size, so pos becomes size + 1 and the loop stops.
        pos = end + 1;
        // Splits at the first equals sign, so "a=b=c" gives the name "a" and the value "b=c".
        std::size_t eq = item.find('=');
        if (eq == std::string::npos) continue;
        std::string name = Trim(item.substr(0, eq));
        std::string value = Trim(item.substr(eq + 1));
        if (name.empty()) continue;
        // Nine digits reach at most 999999999, which fits an int; a longer run of digits is
        // published as a key.
        bool numeric = name.find_first_not_of("0123456789") == std::string::npos && name.size() <= 9;
        if (numeric) SetFeatureToggle(std::atoi(name.c_str()), ParseSettingValue(value));
        else Publish(name, ParseSettingValue(value));
        ++applied;
    }
    return applied;
}

void TavConfigStore::Reset() {
    Store& s = Store::Instance();
    // End takes the store lock itself, so it must run before the guard below; that mutex is not
    // recursive. The token counter is not restarted, so a token from before the reset does not
    // match a later entry.
    s.End([](const Entry&) { return true; });
    std::lock_guard<std::mutex> g(s.lock);
    s.globalToggles.clear();
    s.callToggles.clear();
    s.globalKeys.clear();
    s.callKeys.clear();
    s.subscribedKeys.clear();
}

}  // namespace tavStore
