#pragma once
// Dispatch queues and timer sources as the system-audio capture uses them.
// A serial queue is one worker thread; the global queue is a shared serial
// worker (one legal schedule of a concurrent queue). Timers run on real time
// or, for tests, on a virtual clock advanced by qixsim::dispatch::AdvanceMs.
//
// Threads:
//  1. Every call may come from any thread, a queue's own blocks included
//     (dispatch_sync onto the current queue runs the block inline).
//  2. Blocks run on their queue's worker thread (named after the label, 15
//     characters); timer handlers on their target queue.
//  3. AdvanceMs and Drain are for the test thread, outside blocks.
//
// Ownership: dispatch_queue_create and dispatch_source_create return one
// reference, given back with dispatch_release; blocks already queued still
// run after the last release. The global queue is never released. Labels are
// copied.
//
//   dispatch_queue_t q = dispatch_queue_create("tav.AudioCapturer", DISPATCH_QUEUE_SERIAL);
//   dispatch_async(q, [] { ... });
//   dispatch_release(q);
#include <cstdint>
#include <ctime>
#include <functional>

typedef struct QixDispatchObject* dispatch_object_t;
typedef struct QixDispatchObject* dispatch_queue_t;
typedef struct QixDispatchObject* dispatch_source_t;
typedef const struct QixDispatchSourceType* dispatch_source_type_t;
typedef const void* dispatch_queue_attr_t;
typedef uint64_t dispatch_time_t;
typedef std::function<void()> dispatch_block_t;

#define DISPATCH_QUEUE_SERIAL nullptr
#define DISPATCH_QUEUE_PRIORITY_DEFAULT 0
#define DISPATCH_TIME_NOW (0ull)
#define DISPATCH_TIME_FOREVER (~0ull)
#define NSEC_PER_MSEC 1000000ull
#define NSEC_PER_SEC 1000000000ull

extern const dispatch_source_type_t DISPATCH_SOURCE_TYPE_TIMER;

// A new serial queue (retained once); label is copied.
dispatch_queue_t dispatch_queue_create(const char* label, dispatch_queue_attr_t attr);
// The process-wide global queue; retain and release do nothing on it.
dispatch_queue_t dispatch_get_global_queue(intptr_t identifier, uintptr_t flags);
const char* dispatch_queue_get_label(dispatch_queue_t queue);
void dispatch_async(dispatch_queue_t queue, dispatch_block_t block);
// Runs the block on the queue and waits (inline when already on it).
void dispatch_sync(dispatch_queue_t queue, dispatch_block_t block);

dispatch_source_t dispatch_source_create(dispatch_source_type_t type, uintptr_t handle, uintptr_t mask,
                                         dispatch_queue_t queue);
// start: DISPATCH_TIME_NOW or a dispatch_walltime value; only the interval is
// used for the period, the first fire is at start.
void dispatch_source_set_timer(dispatch_source_t source, dispatch_time_t start, uint64_t interval, uint64_t leeway);
void dispatch_source_set_event_handler(dispatch_source_t source, dispatch_block_t handler);
// After cancel the handler is not started again; a handler already running finishes.
void dispatch_source_cancel(dispatch_source_t source);
long dispatch_source_testcancel(dispatch_source_t source);
dispatch_time_t dispatch_walltime(const struct timespec* when, int64_t delta);
dispatch_time_t dispatch_time(dispatch_time_t when, int64_t delta);

void dispatch_resume(dispatch_object_t object);
void dispatch_suspend(dispatch_object_t object);
void dispatch_retain(dispatch_object_t object);
void dispatch_release(dispatch_object_t object);

namespace qixsim {
namespace dispatch {

enum class TimerMode { RealTime, Virtual };
// Mode of timers resumed from now on.
void SetTimerMode(TimerMode mode);
// Virtual time: fires every due tick of every resumed virtual timer, in time
// order, and waits until their handlers have run.
void AdvanceMs(uint64_t ms);
// Waits until every queue is idle (blocks posted before the call have run) and
// joins the threads of released queues.
void Drain();
size_t LiveQueues();

}  // namespace dispatch
}  // namespace qixsim
