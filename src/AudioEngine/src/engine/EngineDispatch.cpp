// The engine's dispatcher threads "a-engine" and "a-engine-onidle" and the
// Invoke rule that decides whether a job is posted, sent or run inline.
#include "engine/EngineTrace.h"
#include "engine/QixAudioEngineImpl.h"
#include "foundation/TavErrorCodes.h"
#include "moru/MrEvent.h"
#include "moru/TaskThread.h"

namespace {

constexpr int kPostPriority = 128;

bool IsThread(ACmThread* thread) { return thread != nullptr && IsEqualCurrentThread(thread->GetThreadId()); }

}  // namespace

int CQixAudioEngineImpl::Invoke(ICmEvent* job, bool async, int target) {
    if (job == nullptr) return static_cast<int>(TAV_E_POINTER);
    const bool idle = target == 0;
    ACmThread* thread = idle ? onIdledispatcher_ : dispatcher_;
    if (idle && IsTerminated()) {
        QIXAE_TRACE_THIS(2, "CQixAudioEngineImpl::Invoke(), onIdledispatcher_ exit because IsTerminated() == true");
        job->OnDestorySelf();
        return static_cast<int>(TAV_E_AUDIO_FAIL);
    }
    if (thread == nullptr) {
        QIXAE_TRACE_THIS(2, "CQixAudioEngineImpl::Invoke() fail, dispatcher_ is nullptr");
        job->OnDestorySelf();
        return static_cast<int>(TAV_E_POINTER);
    }
    if (async) return thread->GetEventQueue()->PostEvent(job, kPostPriority, 0);
    if (!idle && IsThread(onIdledispatcher_))
        QIXAE_TRACE_THIS(1, "CQixAudioEngineImpl::Invoke(); Attention! Send event from OnIdle thread to Main Thread!");
    if (IsThread(thread)) {
        const int result = job->OnEventFire();
        job->OnDestorySelf();
        return result;
    }
    return thread->GetEventQueue()->SendEvent(job, 0);
}

int CQixAudioEngineImpl::SendToMainDispatcher(ICmEvent* job, ICmEvent* fallback) {
    const int result = Invoke(job, false, -1);
    if (fallback != nullptr) {
        if (result != 0) fallback->OnEventFire();
        fallback->OnDestorySelf();
    }
    return result;
}

bool CQixAudioEngineImpl::IsInMainThread() { return IsThread(dispatcher_); }

bool CQixAudioEngineImpl::IsInIdleThread() { return IsThread(onIdledispatcher_); }

bool CQixAudioEngineImpl::IsTerminated() { return m_bTerminated; }

void CQixAudioEngineImpl::CreateDispatcher() {
    QIXAE_ENGINE_FUNC_TRACE("void CQixAudioEngineImpl::CreateDispatcher()");
    CMrGuardT<CMrMutexThreadRecursive> g(m_DispatcherLock);
    SetTerminatedFlag(false);
    if (dispatcher_ != nullptr) {
        QIXAE_TRACE_THIS(2, "CQixAudioEngineImpl::CreateDispatcher(), already exist, dispatcher_ = "
                                << static_cast<const void*>(dispatcher_));
    } else if (CreateUserTaskThread("a-engine", &dispatcher_, 1, 1, -1, -1) == 0 && dispatcher_ != nullptr) {
        QIXAE_TRACE_THIS(2, "CQixAudioEngineImpl::CreateDispatcher(), CreateUserTaskThread() success, dispatcher_ = "
                                << static_cast<const void*>(dispatcher_));
    } else {
        dispatcher_ = nullptr;
        QIXAE_TRACE_THIS(0, "CQixAudioEngineImpl::CreateDispatcher(), CreateUserTaskThread() fail");
    }
    if (onIdledispatcher_ != nullptr) {
        QIXAE_TRACE_THIS(2, "CQixAudioEngineImpl::CreateDispatcher(), OnIdle already exist, OnIdle = "
                                << static_cast<const void*>(onIdledispatcher_));
    } else if (CreateUserTaskThread("a-engine-onidle", &onIdledispatcher_, 1, 1, -1, -1) == 0 &&
               onIdledispatcher_ != nullptr) {
        QIXAE_TRACE_THIS(2, "CQixAudioEngineImpl::CreateDispatcher(), CreateUserTaskThread() success, OnIdle = "
                                << static_cast<const void*>(onIdledispatcher_));
    } else {
        onIdledispatcher_ = nullptr;
        QIXAE_TRACE_THIS(0, "CQixAudioEngineImpl::CreateDispatcher(), CreateUserTaskThread() OnIdle fail");
    }
}

void CQixAudioEngineImpl::DestroyDispatcher() {
    QIXAE_ENGINE_FUNC_TRACE("void CQixAudioEngineImpl::DestroyDispatcher()");
    if (dispatcher_ != nullptr) {
        dispatcher_->Stop(nullptr);
        if (dispatcher_->Join() != 0) {
            QIXAE_TRACE_THIS(0, "CQixAudioEngineImpl::DestroyDispatcher(), dispatcher_("
                                    << static_cast<const void*>(dispatcher_) << ")->Join() fail");
            return;
        }
        QIXAE_TRACE_THIS(2, "CQixAudioEngineImpl::DestroyDispatcher(), dispatcher_("
                                << static_cast<const void*>(dispatcher_) << ")->Join() success");
        ACmThread* thread = dispatcher_;
        dispatcher_ = nullptr;
        thread->Destory(0);
    } else {
        QIXAE_TRACE_THIS(2, "CQixAudioEngineImpl::DestroyDispatcher(), dispatcher_ == nullptr");
    }
    if (onIdledispatcher_ != nullptr) {
        onIdledispatcher_->Stop(nullptr);
        if (onIdledispatcher_->Join() != 0) {
            QIXAE_TRACE_THIS(0, "CQixAudioEngineImpl::DestroyDispatcher(), onIdle->Join() fail");
            return;
        }
        QIXAE_TRACE_THIS(2, "CQixAudioEngineImpl::DestroyDispatcher(), onIdledispatcher_("
                                << static_cast<const void*>(onIdledispatcher_) << ")->Join() success");
        ACmThread* thread = onIdledispatcher_;
        onIdledispatcher_ = nullptr;
        thread->Destory(0);
    } else {
        QIXAE_TRACE_THIS(2, "CQixAudioEngineImpl::DestroyDispatcher(), onIdle == nullptr");
    }
}
