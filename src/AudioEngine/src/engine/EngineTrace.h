#pragma once
// Entry and exit lines of the engine's large operations, written only during
// their first 150 calls in the process (each call site counts on its own).
//
// Threads: any; the counter is atomic.
//
//   QIXAE_ENGINE_FUNC_TRACE("virtual int CQixAudioEngineImpl::Init()");
#include <atomic>

#include "foundation/AeTrace.h"
#include "moru/MrTrace.h"

#define QIXAE_ENGINE_FUNC_TRACE_JOIN2(a, b) a##b
#define QIXAE_ENGINE_FUNC_TRACE_JOIN(a, b) QIXAE_ENGINE_FUNC_TRACE_JOIN2(a, b)
#define QIXAE_ENGINE_FUNC_TRACE(text)                                                                  \
    static std::atomic<int> QIXAE_ENGINE_FUNC_TRACE_JOIN(qix_ft_count_, __LINE__){0};                  \
    CMrUtilFuncTracer QIXAE_ENGINE_FUNC_TRACE_JOIN(qix_ft_, __LINE__)(                                 \
        QIXAE_ENGINE_FUNC_TRACE_JOIN(qix_ft_count_, __LINE__).fetch_add(1, std::memory_order_relaxed) < 150, \
        2, QIXAE_TRACE_MODULE, text)
