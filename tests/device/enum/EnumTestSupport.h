#pragma once
// Test doubles for the device enumerator: a stepped dispatcher (posted jobs
// wait until RunPending, sent jobs run inline) and a sink that logs calls.
#include <mutex>
#include <string>
#include <vector>

#include "device/IQIXDeviceEnumerator.h"
#include "foundation/IQixAeDispatch.h"
#include "foundation/TavErrorCodes.h"
#include "moru/MrEvent.h"

namespace devenum_test {

class SteppedDispatch : public IQixAeDispatch {
public:
    // Jobs may post further jobs: run until none is left.
    ~SteppedDispatch() override {
        while (RunPending() > 0) {
        }
    }
    int Invoke(ICmEvent* job, bool async, int target) override {
        if (job == nullptr) return static_cast<int>(TAV_E_POINTER);
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_targets.push_back(target);
            if (refuse) {
                job->OnDestorySelf();
                return static_cast<int>(TAV_E_FAIL);
            }
            if (async) {
                m_queue.push_back(job);
                return 0;
            }
        }
        int r = job->OnEventFire();
        job->OnDestorySelf();
        return r;
    }
    int SendToMainDispatcher(ICmEvent*, ICmEvent*) override { return static_cast<int>(TAV_E_NOTIMPL); }
    bool IsTerminated() override { return false; }
    bool IsInMainThread() override { return true; }

    // Runs the jobs posted so far, in posting order; the number run.
    int RunPending() {
        std::vector<ICmEvent*> jobs;
        {
            std::lock_guard<std::mutex> g(m_lock);
            jobs.swap(m_queue);
        }
        for (ICmEvent* j : jobs) {
            j->OnEventFire();
            j->OnDestorySelf();
        }
        return static_cast<int>(jobs.size());
    }
    size_t Pending() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_queue.size();
    }
    std::vector<int> Targets() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_targets;
    }

    bool refuse = false;

private:
    std::mutex m_lock;
    std::vector<ICmEvent*> m_queue;
    std::vector<int> m_targets;
};

// Appends "<name>:<event>" to a shared log.
class LogSink : public IQIXDeviceEnumeratorInternalSink {
public:
    LogSink(std::string name, std::vector<std::string>* log) : m_name(std::move(name)), m_log(log) {}
    void OnDefaultDeviceChange() override { m_log->push_back(m_name + ":default"); }
    void OnMacIOSEvent(int event, MACIOS_RouteType route) override {
        m_log->push_back(m_name + ":route:" + std::to_string(event) + ":" + std::to_string(static_cast<int>(route)));
    }
    void OnDeviceChange(const QixAEdeviceID* id, QIXAEDeviceChangeType type, bool flag) override {
        m_log->push_back(m_name + ":" + (type == kQixAEDeviceAdded ? "added:" : "removed:") + id->sFriendlyName +
                         (flag ? ":1" : ":0"));
        lastRecord = id;
    }
    const QixAEdeviceID* lastRecord = nullptr;

private:
    std::string m_name;
    std::vector<std::string>* m_log;
};

}  // namespace devenum_test
