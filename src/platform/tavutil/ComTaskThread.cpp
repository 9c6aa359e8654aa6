#include "tavutil/ComTaskThread.h"

#include <atomic>

namespace KROUTIL {
namespace {
std::atomic<int> g_failCreates{0};
}

// Safe when never started, already joined, or run on the thread itself
// (Destory from one of its jobs deletes the object as the thread ends).
ComTaskThread::~ComTaskThread() { StopAndJoin(); }

int ComTaskThread::Create(const char* name, int flag1, int flag2) {
    int left = g_failCreates.load();
    while (left > 0 && !g_failCreates.compare_exchange_weak(left, left - 1)) {
    }
    if (left > 0) return MR_ERROR_FAILURE;
    if (!name) return MR_ERROR_NULL_POINTER;
    return ACmThread::Create(name, flag1, flag2);
}

CMrEventQueue* ComTaskThread::GetEventQueue() {
    if (!IsRunning()) return nullptr;
    CMrEventQueue* q = ACmThread::GetEventQueue();
    return q->IsStopped() ? nullptr : q;
}

void ComTaskThread::FailNextCreates(int count) { g_failCreates.store(count < 0 ? 0 : count); }

}  // namespace KROUTIL
