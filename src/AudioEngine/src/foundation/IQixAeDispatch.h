#pragma once
// The engine facade's dispatchers as the device manager and its helpers use
// them: run a job on the main dispatcher "a-engine" (or the idle dispatcher).
//
// Rules:
//  1. Invoke and SendToMainDispatcher: any thread. A synchronous job runs
//     inline when the caller is already on the target thread, otherwise the
//     caller waits until it ran; Invoke then returns the job's own result.
//     A non-zero result may also mean the job did not run.
//  2. An asynchronous job is posted with priority 128; Invoke returns the
//     posting result.
//  3. IsTerminated, IsInMainThread: any thread.
//
// Ownership: Invoke and SendToMainDispatcher take every job handed to them
// (also when refused) and end it through OnDestorySelf.
//
//   int slot = TAV_E_AUDIO_FAIL;
//   Invoke(new CMrInvokeEvent<>([&] { return slot = Work(); }), false, -1);
class ICmEvent;

class IQixAeDispatch {
public:
    virtual ~IQixAeDispatch() = default;
    // target: 0 the idle dispatcher, any other value the main one. Null job:
    // TAV_E_POINTER.
    virtual int Invoke(ICmEvent* job, bool async, int target) = 0;
    // Invoke(job, false, -1); on failure runs the fallback's body. The
    // fallback is ended in both cases.
    virtual int SendToMainDispatcher(ICmEvent* job, ICmEvent* fallback) = 0;
    virtual bool IsTerminated() = 0;
    virtual bool IsInMainThread() = 0;
};
