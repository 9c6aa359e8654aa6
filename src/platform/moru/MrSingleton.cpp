#include "moru/MrSingleton.h"

namespace {

CMrCleanUpBase* g_head = nullptr;  // guarded by the singleton mutex

// Runs the clean-up when the process exits. Constructed on the first
// registration, so it is destroyed before earlier statics.
struct ExitCleanup {
    ~ExitCleanup() { CMrCleanUpBase::CleanupAll(); }
};

}  // namespace

CMrMutexThreadRecursive* MrGetSingletonMutex() {
    static auto* s = new CMrMutexThreadRecursive();  // never destroyed: used during exit
    return s;
}

CMrCleanUpBase::CMrCleanUpBase() {
    static ExitCleanup s_exit;
    CMrGuardT<CMrMutexThreadRecursive> g(*MrGetSingletonMutex());
    m_pNext = g_head;
    g_head = this;
}

CMrCleanUpBase::~CMrCleanUpBase() {
    CMrGuardT<CMrMutexThreadRecursive> g(*MrGetSingletonMutex());
    for (CMrCleanUpBase** p = &g_head; *p; p = &(*p)->m_pNext) {
        if (*p == this) {
            *p = m_pNext;
            break;
        }
    }
}

void CMrCleanUpBase::CleanupAll() {
    for (;;) {
        CMrCleanUpBase* top;
        {
            CMrGuardT<CMrMutexThreadRecursive> g(*MrGetSingletonMutex());
            top = g_head;
            if (!top) return;
            g_head = top->m_pNext;
            top->m_pNext = nullptr;
        }
        top->CleanUp();
    }
}
