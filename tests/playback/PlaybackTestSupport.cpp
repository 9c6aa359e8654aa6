/*
 * Routes platform creation to ScriptedPlatform objects and records them on the owning
 * ScriptedPlatformHook. The installed lambda and its Hook keep a plain pointer to that owner, so
 * it must outlive their use; its destructor puts the default hook back.
 */
#include "PlaybackTestSupport.h"

namespace pbtest {

ScriptedPlatformHook::ScriptedPlatformHook() {
    struct Hook : IQixHookAudioPlaybackPlatformInterface {
        ScriptedPlatformHook* owner;
        explicit Hook(ScriptedPlatformHook* o) : owner(o) {}
        int32_t Create(IQixAeAudioPlayPlatform** out, ulmarin::Varod* v, long) override {
            if (owner->createResult != 0) return owner->createResult;
            auto* p = new ScriptedPlatform();
            p->varod = v;
            owner->created.push_back(p);
            *out = p;
            return 0;
        }
        int32_t Destroy(IQixAeAudioPlayPlatform* p, long) override {
            ++owner->destroyed;
            // The entry in created stays behind and must not be dereferenced after this.
            delete p;
            return 0;
        }
    };
    PlaybackPlatformHookFactory::setInjectHook([this](IQixHookAudioPlaybackPlatformInterface*& out) {
        out = new Hook(this);
        return 0;
    });
}

ScriptedPlatformHook::~ScriptedPlatformHook() { PlaybackPlatformHookFactory::setInjectHook(nullptr); }

}  // namespace pbtest
