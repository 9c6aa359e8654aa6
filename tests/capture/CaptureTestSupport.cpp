/*
 * Connects the scripted platforms to the factory: the installed hook makes a Hook per request,
 * which creates or deletes platforms and notes both in its ScriptedPlatformHook.
 */
#include "capture/CaptureTestSupport.h"

namespace capture_test {

namespace {
class Hook : public IQixHookAudioCapturePlatformInterface {
public:
    explicit Hook(ScriptedPlatformHook* owner) : m_owner(owner) {}
    int32_t Create(IQixAeAudioCapturePlatform** out, long, ulmarin::Varod*) override {
        // A scripted failure returns before anything is built, so created lists just the platforms
        // handed out.
        if (m_owner->createResult != 0) return m_owner->createResult;
        auto* p = new ScriptedPlatform();
        m_owner->created.push_back(p);
        *out = p;
        return 0;
    }
    int32_t Destroy(IQixAeAudioCapturePlatform* p, long) override {
        ++m_owner->destroyed;
        delete p;
        return 0;
    }

private:
    ScriptedPlatformHook* m_owner;
};
}  // namespace

ScriptedPlatformHook::ScriptedPlatformHook() {
    m_previous = setInjectHook([this](IQixHookAudioCapturePlatformInterface*& out) {
        // Both the lambda and the Hook keep a raw pointer to this object, which must stay alive
        // and in place while installed.
        out = new Hook(this);
        return 0;
    });
}

ScriptedPlatformHook::~ScriptedPlatformHook() { setInjectHook(m_previous); }

}  // namespace capture_test
