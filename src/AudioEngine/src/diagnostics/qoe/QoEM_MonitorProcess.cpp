/*
 * Runs a background loop that wakes at least about once a second, rates the snooped streams when 2
 * s have passed, and answers report and metrics requests between ratings. RunCycle takes one set
 * of figures from m_measure and feeds two separate stores: the cycle and speaker sums, which a
 * report request averages and restarts, and m_accum, which a metrics request publishes in batches.
 * A request raises a flag and a generation number under m_reqLock, wakes the loop and sleeps until
 * the answer carries that generation. The loop works on its own copies without the lock and takes
 * it just to hand results over. Start and Stop change atomics that the loop reads on its next
 * pass.
 */
#include "diagnostics/qoe/QoEM_MonitorProcess.h"

#include <chrono>
#include <cstdio>
#include <new>

#include "diagnostics/qoe/QoEMApi.h"
#include "moru/MrSystem.h"

namespace QoEM {

namespace {
bool TraceOn() { return QoEM_Trace::Level() > 0; }
void Trace(const char* text) {
    if (TraceOn()) QoEM_Trace::trace(0, text);
}
void Corrupted(const char* op, bool capital) {
    char text[96];
    std::snprintf(text, sizeof text, "%s:%s", op, capital ? "Module Corrupted" : "Module corrupted");
    QoEM_Trace::errMsg(4, text);
}
uint32_t Tick32() { return static_cast<uint32_t>(QoEM_Measure::GetTimeTick()); }
}  // namespace

QoEM_MonitorProcess::QoEM_MonitorProcess(bool createThread) {
    ClearAccum();
    m_snapshot = QoEM_Metrics{};  // count 1, MOS 4.5 until the first publication
    m_snapshotOut = m_snapshot;
    // Allocated once at full size and reused by each report. If it fails, the pointer stays null
    // and UpdateReportQoEData delivers reports with no speaker entries.
    m_report.speakers = new (std::nothrow) QoEM_RptParams::SpkParams[kMaxSpeakers];
    m_measure.CalJitMosReset();
    m_instanceTag = kTag;
    // The flag starts raised, so a monitor that gets no thread refuses requests at once instead of
    // letting them wait 5 s.
    m_bThreadStopFlag = true;
    m_lastReportTick = Tick32();
    Trace("created");
    if (!createThread) {
        QoEM_Trace::errMsg(1, "CreateQoEMThread:QoEM_MonitorProcess::CreateQoEMThread, create QoEM thread failed.");
        return;
    }
    m_bThreadStopFlag = false;
    try {
        // Set before the thread starts: set afterwards, it could overwrite the false that a
        // quickly ending thread leaves behind, and an early request could find no live thread.
        m_threadAlive = true;
        m_thread = std::thread([this] { OnThreadRun(); });
    } catch (...) {
        m_threadAlive = false;
        m_bThreadStopFlag = true;
        QoEM_Trace::errMsg(1, "CreateQoEMThread:QoEM_MonitorProcess::CreateQoEMThread, create QoEM thread failed.");
    }
}

// The thread uses the members directly, so it has to be joined before they are destroyed. The flag
// goes up before Wake so that the loop sees it on waking and leaves without sitting out its 1 s
// wait.
QoEM_MonitorProcess::~QoEM_MonitorProcess() {
    Trace("QoEM_MonitorProcess::~QoEM_MonitorProcess, enter");
    if (!m_bThreadStopFlag || m_state == QoEM_RUNNING) {
        m_bThreadStopFlag = true;
        Wake();
        if (m_thread.joinable()) m_thread.join();
        Trace("QoEM_MonitorProcess::~QoEM_MonitorProcess, QoEM thread stopped");
    }
    if (m_thread.joinable()) m_thread.join();
    Stop(nullptr);
    Trace("QoEM_MonitorProcess::~QoEM_MonitorProcess, leave");
    // Comes after the last trace line, because it drops the shared sink and sets the level to 0.
    QoEM_Trace::Clear();
    m_instanceTag = 0;
}

void QoEM_MonitorProcess::Wake() {
    {
        // The flag is set under the lock that the sleeper holds while testing its predicate.
        // Otherwise the notification could fall between that test and the sleep and be lost.
        std::lock_guard<std::mutex> g(m_reqLock);
        m_wake = true;
    }
    m_cv.notify_all();
}

// A default QoEM_Metrics reads as one cycle rated 4.5, which suits a snapshot but would distort a
// running sum. So the count and both MOS sums go to 0, while the minima stay at 4.5 for the first
// lower rating to replace.
void QoEM_MonitorProcess::ClearAccum() {
    m_accum = QoEM_Metrics{};
    m_accum.count = 0;
    m_accum.netMosSum = m_accum.jitMosSum = 0.0f;
    m_accum.netMosMin = m_accum.jitMosMin = 4.5f;
}

int QoEM_MonitorProcess::QoECtl(QoEM_CTL_CMD cmd) {
    if (!IsTagValid()) {
        Corrupted("QoECtl", true);
        return QoEM_ERR_CORRUPTED;
    }
    // Switching on the int lets values outside the enum reach the default branch, where they are
    // logged and refused.
    switch (static_cast<int>(cmd)) {
    case QoEM_CTL_START:
        return Start();
    case QoEM_CTL_STOP:
        return Stop(nullptr);
    default: {
        char text[128];
        std::snprintf(text, sizeof text, "QoECtl: QoEM_MonitorProcess::QoECtl, unknown cmd %d", static_cast<int>(cmd));
        QoEM_Trace::errMsg(1, text);
        return QoEM_ERR_UNKNOWN_CMD;
    }
    }
}

// Starting a running monitor changes nothing and still returns 0. The thread is not woken here; it
// finds the new state when its current wait ends, within about 1 s.
int QoEM_MonitorProcess::Start() {
    if (m_state != QoEM_RUNNING) {
        m_resetPending = true;
        m_state = QoEM_RUNNING;
        Trace("QoEM_MonitorProcess::Start successful(2)");
    } else {
        Trace("QoEM_MonitorProcess::Start successful(1)");
    }
    return 0;
}

int QoEM_MonitorProcess::Stop(const void* /*timeValue*/) {
    Trace("QoEM_MonitorProcess::Stop, enter");
    // The state is written before Wake takes m_reqLock. A waiting request therefore either reads
    // it in its predicate or is already asleep and gets the notification.
    m_state = QoEM_STOPPED;
    m_resetPending = true;
    m_releaseWaiters = true;
    Wake();  // waiting requests see the stop at once
    Trace("QoEM_MonitorProcess::Stop, leave");
    return 0;
}

int QoEM_MonitorProcess::GetQoEState(QoEM_state& out) {
    if (!IsTagValid()) {
        Corrupted("GetQoEState", false);
        return QoEM_ERR_CORRUPTED;
    }
    out = static_cast<QoEM_state>(m_state.load());
    return 0;
}

// Hands the request to the thread and sleeps until it is answered. The wait releases m_reqLock, so
// a second caller can get in, finds m_bGettingReport set and returns 7 without queueing.
int QoEM_MonitorProcess::GetOoEParam(QoEM_RptParams& out) {
    if (!IsTagValid()) {
        Corrupted("GetOoEParam", false);
        return QoEM_ERR_CORRUPTED;
    }
    std::unique_lock<std::mutex> lk(m_reqLock);
    if (m_bGettingReport || m_bThreadStopFlag) {
        if (TraceOn()) {
            char text[192];
            std::snprintf(text, sizeof text,
                          "QoEM_MonitorProcess::GetOoEParam, [Report]Not running or is updating. m_bGettingReport "
                          "=%d, m_bThreadStopFlag = %d",
                          m_bGettingReport ? 1 : 0, m_bThreadStopFlag ? 1 : 0);
            QoEM_Trace::trace(0, text);
        }
        return QoEM_ERR_NOT_RUNNING;
    }
    if (m_state != QoEM_RUNNING || m_releaseWaiters || !m_threadAlive) {
        Trace("QoEM_MonitorProcess::GetOoEParam, [Report]Qoem is Not running");
        return QoEM_ERR_NOT_RUNNING;
    }
    m_bGettingReport = true;
    // The generation tells this request's answer from an earlier one. The first request raises
    // wanted from 0 to 1 while answered is still 0; the thread then sets answered to 1 and the
    // test 1 >= 1 ends the wait.
    const uint64_t gen = ++m_reportWanted;
    m_wake = true;
    m_cv.notify_all();
    const bool answered = m_cv.wait_for(lk, std::chrono::milliseconds(kRequestWaitMs), [&] {
        return m_reportAnswered >= gen || m_state != QoEM_RUNNING || !m_threadAlive;
    });
    int result = QoEM_ERR_NOT_RUNNING;
    // The wait also ends on a stop or when the thread leaves, so the generation is tested again
    // before anything is copied. On failure out keeps its former content.
    if (answered && m_reportAnswered >= gen) {
        // Copied while the lock is held, since the thread replaces m_reportOut under the same
        // lock. The assignment gives the caller a speaker array of its own.
        out = m_reportOut;
        result = 0;
    } else {
        Trace("QoEM_MonitorProcess::GetOoEParam, [Report]Qoem is Not running");
    }
    m_bGettingReport = false;
    return result;
}

// Same hand-shake as the report request but with its own flag and generations, so one request of
// each kind can be pending together. The answer is the last published snapshot, which may be
// unchanged since the previous call, or the initial one with count 1 and MOS 4.5.
int QoEM_MonitorProcess::GetOoEParam(QoEM_Metrics& out) {
    if (!IsTagValid()) {
        Corrupted("GetOoEParam", false);
        return QoEM_ERR_CORRUPTED;
    }
    std::unique_lock<std::mutex> lk(m_reqLock);
    if (m_bUpdateMetrics || m_bThreadStopFlag) {
        if (TraceOn()) {
            char text[192];
            std::snprintf(text, sizeof text,
                          "QoEM_MonitorProcess::GetOoEParam, [Metrics]Not running or is updating. m_bUpdateMetrics = "
                          "%d, m_bThreadStopFlag = %d",
                          m_bUpdateMetrics ? 1 : 0, m_bThreadStopFlag ? 1 : 0);
            QoEM_Trace::trace(0, text);
        }
        return QoEM_ERR_NOT_RUNNING;
    }
    if (m_state != QoEM_RUNNING || m_releaseWaiters || !m_threadAlive) {
        Trace("QoEM_MonitorProcess::GetOoEParam, [Metrics]Qoem is Not running");
        return QoEM_ERR_NOT_RUNNING;
    }
    m_bUpdateMetrics = true;
    const uint64_t gen = ++m_metricsWanted;
    m_wake = true;
    m_cv.notify_all();
    const bool answered = m_cv.wait_for(lk, std::chrono::milliseconds(kRequestWaitMs), [&] {
        return m_metricsAnswered >= gen || m_state != QoEM_RUNNING || !m_threadAlive;
    });
    int result = QoEM_ERR_NOT_RUNNING;
    if (answered && m_metricsAnswered >= gen) {
        out = m_snapshotOut;
        result = 0;
    } else {
        Trace("QoEM_MonitorProcess::GetOoEParam, [Metrics]Qoem is Not running");
    }
    m_bUpdateMetrics = false;
    return result;
}

int QoEM_MonitorProcess::SetTraceSink(QoEM_TraceSink* sink, unsigned level) {
    if (!IsTagValid()) {
        Corrupted("SetTraceSink", false);
        return QoEM_ERR_CORRUPTED;
    }
    return m_trace.SetTraceSink(sink, level);
}

int QoEM_MonitorProcess::SetTraceLevel(unsigned level) {
    if (!IsTagValid()) {
        Corrupted("SetTraceLevel", false);
        return QoEM_ERR_CORRUPTED;
    }
    return m_trace.SetTraceLevel(level);
}

int QoEM_MonitorProcess::SnoopFlowMedia(int channel, unsigned char payloadType, unsigned short seq,
                                        unsigned timestamp, unsigned ssrc, unsigned packetSize, unsigned payloadSize,
                                        const unsigned char* payload, QoEM_CODE_TYPE codeType, unsigned char marker,
                                        bool extraFlag, unsigned module) {
    if (m_state != QoEM_RUNNING) return QoEM_ERR_NOT_RUNNING;
    return m_measure.SnoopFlowMedia(channel, payloadType, seq, timestamp, ssrc, packetSize, payloadSize, payload,
                                    codeType, marker, extraFlag, module);
}

int QoEM_MonitorProcess::FeedPlayStatus(int id, int depth, int delayMs, float playSpeed) {
    if (m_state != QoEM_RUNNING) return QoEM_ERR_NOT_RUNNING;
    return m_measure.FeedPlayStatus(id, depth, delayMs, playSpeed);
}

int QoEM_MonitorProcess::FlushFlowMedia(unsigned hookId) {
    // Flows survive a stop and restart: the flow set is released only once
    // the thread has stopped.
    if (m_state == QoEM_RUNNING || !m_bThreadStopFlag) return QoEM_ERR_NOT_RUNNING;
    if (TraceOn()) {
        char text[96];
        std::snprintf(text, sizeof text, "QoEM_MonitorProcess::FlushFlowMedia , hookID:%u", hookId);
        QoEM_Trace::trace(0, text);
    }
    m_measure.FlushFlowMedia(0);
    return 0;
}

// The count runs from construction, so a caller wanting one more cycle passes CycleCount() + 1.
// Waking the thread makes it look at the clock early but does not shorten the 2 s between cycles.
// The count is tested again after the wait because the thread's end also finishes it.
bool QoEM_MonitorProcess::WaitForCycles(uint32_t cycles, int timeoutMs) {
    std::unique_lock<std::mutex> lk(m_reqLock);
    m_wake = true;
    m_cv.notify_all();
    return m_cv.wait_for(lk, std::chrono::milliseconds(timeoutMs),
                         [&] { return m_cycles.load(std::memory_order_acquire) >= cycles || !m_threadAlive; }) &&
           m_cycles.load(std::memory_order_acquire) >= cycles;
}

// Each pass waits, notes the pending requests, serves them and then runs a cycle if one is due. A
// request served in the same pass as a due cycle therefore does not include that cycle.
void QoEM_MonitorProcess::OnThreadRun() {
    tav_set_thread_name("QoEM");
    Trace("QoEM_MonitorProcess::OnThreadRun: Enter thread-12-22-15 ");
    m_firstPublication = true;
    m_cyclesSinceLog = 0;
    while (!m_bThreadStopFlag) {
        bool wantReport = false, wantMetrics = false;
        {
            std::unique_lock<std::mutex> lk(m_reqLock);
            m_cv.wait_for(lk, std::chrono::milliseconds(kWakeMs), [&] { return m_wake || m_bThreadStopFlag; });
            m_wake = false;
            // The caller clears its flag only after it has woken, so the flag can still be up on
            // the next pass. Comparing generations keeps an answered request from being served
            // twice, which would use up the sums gathered for the next report.
            wantReport = m_bGettingReport && m_reportAnswered != m_reportWanted;
            wantMetrics = m_bUpdateMetrics && m_metricsAnswered != m_metricsWanted;
        }
        // FlushFlowMedia refuses while the stop flag is down, so on an ordinary stop or restart
        // this just uses up the mark and the flows stay.
        if (m_resetPending.exchange(false)) FlushFlowMedia(0);
        // While stopped, no request is served and no cycle runs. m_lastReportTick stands still
        // meanwhile, so after a longer stop a cycle can be due on the first running pass.
        if (m_state != QoEM_RUNNING) {
            if (m_releaseWaiters.exchange(false)) m_cv.notify_all();
            continue;
        }
        if (wantReport) {
            // Built in the thread's own m_report without the lock; callers are held up just for
            // the copy into m_reportOut.
            UpdateReportQoEData();
            {
                std::lock_guard<std::mutex> g(m_reqLock);
                m_reportOut = m_report;
                m_reportAnswered = m_reportWanted;
            }
            m_cv.notify_all();
        }
        if (wantMetrics) {
            // Has to come before the copies below, because it writes the winning SSRCs into
            // m_accum.
            UpdateMaxLossJitterSSRC();
            // The first rated cycles are published early, so that a new reader need not wait for a
            // full batch. The sums are not cleared here, so these cycles also count in the batch
            // that follows.
            if (m_firstPublication && m_accum.netMosSum != 0.0f) {
                m_snapshot = m_accum;
                m_firstPublication = false;
            }
            // A batch closes on a metrics request and not by itself. If the first request comes
            // after 25 cycles, the batch covers all 25. Logging comes before ClearAccum because it
            // reads the same sums.
            if (m_cyclesSinceLog >= 10) {
                m_snapshot = m_accum;
                LogAvgQoEData();
                ClearAccum();
                m_measure.CalJitMosReset();
                m_cyclesSinceLog = 0;
            }
            {
                std::lock_guard<std::mutex> g(m_reqLock);
                m_snapshotOut = m_snapshot;
                m_metricsAnswered = m_metricsWanted;
            }
            m_cv.notify_all();
        }
        const uint32_t now = Tick32();
        const uint32_t created = static_cast<uint32_t>(m_measure.CreatedTick());
        // Unsigned subtraction stays right when the 32-bit tick wraps: from 0xFFFFFF00 to 100
        // gives 356 ms. As the clock is read once per pass, a pass at 1999 ms misses and the cycle
        // may run near 2999 ms; the next 2 s count from there, with no catching up.
        if (now - created >= static_cast<uint32_t>(kCycleMs) && now - m_lastReportTick >= static_cast<uint32_t>(kCycleMs)) {
            RunCycle();
            m_lastReportTick = now;
            {
                std::lock_guard<std::mutex> g(m_reqLock);
                // The counter is atomic, yet it is raised under the lock so that WaitForCycles
                // cannot miss the change between testing its predicate and going to sleep.
                m_cycles.fetch_add(1, std::memory_order_release);
            }
            m_cv.notify_all();
        }
    }
    {
        std::lock_guard<std::mutex> g(m_reqLock);
        // Releases requests and cycle waits that would otherwise sleep until their time-out, as
        // nobody is left to answer them.
        m_threadAlive = false;
    }
    m_cv.notify_all();
    Trace("QoEM_MonitorProcess::OnThreadRun: Left thread");
}

void QoEM_MonitorProcess::RunCycle() {
    QoEM_SpkDataStat stats[QoEM_Measure::kFlows];
    // Passed in as the room in stats and read afterwards as the number of speakers found.
    int n = QoEM_Measure::kFlows;
    int maxLossIndex = -1, maxJitterIndex = -1, maxLoss = 0, maxJitter = 0;
    unsigned maxLossSsrc = 0, maxJitterSsrc = 0;
    QoEM_RptParams::SpkParams overall;
    m_measure.GetOoEParam(overall, stats, n, maxLossIndex, maxLossSsrc, maxLoss, maxJitterIndex, maxJitterSsrc,
                          maxJitter);
    // Counted before the silence test, so silent cycles fill a batch without entering its
    // averages: 10 cycles of which 3 were silent are published with count 7.
    ++m_cyclesSinceLog;
    if (n == 0) {
        Trace("QoE: no report for silence or too short audio");
        return;
    }
    UpdateQoEData(overall, stats, n);
    // Neutral starting values for CalJitMos: no depth, normal speed and the network rating itself.
    int depth = 0;
    float playSpeed = 1.0f;
    float jitMos = overall.netMos;
    m_measure.CalJitMos(overall.netMos, depth, playSpeed, jitMos);
    UpdateAvgQoEData(overall, depth, playSpeed, jitMos, maxLossSsrc, maxJitterSsrc);
}

namespace {
// Words 3 to 9 and 12 to 24 of an entry.
void AddWords(QoEM_RptParams::SpkParams& s, const QoEM_RptParams::SpkParams& v) {
    // Flags, channels and SSRCs are left out because they cannot be averaged. Each field added
    // here is divided by the cycle count in UpdateReportQoEData, so the two lists have to match.
    s.word3 += v.word3;
    s.word4 += v.word4;
    s.word5 += v.word5;
    s.word6 += v.word6;
    s.word7 += v.word7;
    s.word8 += v.word8;
    s.word9 += v.word9;
    s.rNet += v.rNet;
    s.netMos += v.netMos;
    s.r += v.r;
    s.mos += v.mos;
    s.kbps += v.kbps;
    s.pps += v.pps;
    s.energy += v.energy;
    s.dropRate += v.dropRate;
    s.concealedRate += v.concealedRate;
    s.silentRate += v.silentRate;
    s.jitter += v.jitter;
    s.delay += v.delay;
    s.playSpeed += v.playSpeed;
}
// Sums the fields that a report entry is built from. The ticks, effLoss and single are not added
// and keep the values of the speaker's first cycle.
void AddSpeaker(QoEM_SpkDataStat& s, const QoEM_SpkDataStat& v) {
    s.kbps += v.kbps;
    s.pps += v.pps;
    s.loss += v.loss;
    s.plc += v.plc;
    s.silent += v.silent;
    s.energy += v.energy;
    s.jitter += v.jitter;
    s.delay += v.delay;
    s.playSpeed += v.playSpeed;
    s.mosNet += v.mosNet;
    s.mos += v.mos;
    s.rNet += v.rNet;
    s.r += v.r;
}
}  // namespace

// Speakers are matched by SSRC and each has its own count, so a speaker is averaged over the
// cycles it appeared in. One seen in 3 of 5 cycles at 40, 50 and 60 kbps reports 150 / 3 = 50,
// while the overall entry divides by 5.
void QoEM_MonitorProcess::UpdateQoEData(const QoEM_RptParams::SpkParams& overall, const QoEM_SpkDataStat* stats,
                                        int n) {
    AddWords(m_cycleSums, overall);
    ++m_cycleCount;
    for (int i = 0; i < n; ++i) {
        int k = 0;
        while (k < m_speakerCount && m_speakerSums[k].sum.ssrc != stats[i].ssrc) ++k;
        if (k < m_speakerCount) {
            // The latest channel wins if a stream has moved.
            m_speakerSums[k].sum.channel = stats[i].channel;
            AddSpeaker(m_speakerSums[k].sum, stats[i]);
            ++m_speakerSums[k].count;
        } else if (m_speakerCount < kMaxSpeakers) {
            // A new speaker overwrites the whole slot, which is why old sums need no clearing.
            // Once 20 are held, further speakers get no entry of their own but still count in the
            // overall figures.
            m_speakerSums[m_speakerCount].sum = stats[i];
            m_speakerSums[m_speakerCount].count = 1;
            ++m_speakerCount;
        }
    }
}

// Counts how often a stream was the worst of its cycle. SSRC 0 marks a free slot, so it is not
// counted itself, and slots fill from the front without gaps. With the table full, new streams are
// ignored.
void QoEM_MonitorProcess::Count(Tally* tally, unsigned ssrc) {
    if (ssrc == 0) return;
    for (int i = 0; i < kMaxSpeakers; ++i) {
        if (tally[i].ssrc == ssrc) {
            ++tally[i].count;
            return;
        }
        if (tally[i].ssrc == 0) {
            tally[i].ssrc = ssrc;
            tally[i].count = 1;
            return;
        }
    }
}

void QoEM_MonitorProcess::UpdateAvgQoEData(const QoEM_RptParams::SpkParams& overall, int depth, float playSpeed,
                                           float jitMos, unsigned maxLossSsrc, unsigned maxJitterSsrc) {
    QoEM_Metrics& a = m_accum;
    ++a.count;
    auto addU = [](uint32_t& sum, uint32_t& mx, uint32_t v) {
        sum += v;
        if (v > mx) mx = v;
    };
    const uint32_t loss = static_cast<uint32_t>(overall.dropRate);
    const uint32_t jitter = static_cast<uint32_t>(overall.jitter);
    // A figure of -1 turns into 0xFFFFFFFF in the cast above and enters the d2c fields as 0.
    addU(a.d2cLossSum, a.d2cLossMax, loss == 0xFFFFFFFFu ? 0 : loss);
    addU(a.e2eLossSum, a.e2eLossMax, loss);
    addU(a.d2cJitterSum, a.d2cJitterMax, jitter == 0xFFFFFFFFu ? 0 : jitter);
    addU(a.e2eJitterSum, a.e2eJitterMax, jitter);
    addU(a.jitterDepthSum, a.jitterDepthMax, static_cast<uint32_t>(depth));
    a.playSpeedSum += playSpeed;
    if (playSpeed > a.playSpeedMax) a.playSpeedMax = playSpeed;
    a.netMosSum += overall.netMos;
    if (overall.netMos < a.netMosMin) a.netMosMin = overall.netMos;
    a.jitMosSum += jitMos;
    if (jitMos < a.jitMosMin) a.jitMosMin = jitMos;
    Count(m_lossTally, maxLossSsrc);
    Count(m_jitterTally, maxJitterSsrc);
}

// Picks the stream that was worst in the most cycles, then empties the tallies, so they span the
// time since the last metrics request even when the sums run on.
void QoEM_MonitorProcess::UpdateMaxLossJitterSSRC() {
    auto settle = [](Tally* tally, uint32_t& out) {
        int best = -1;
        int32_t bestCount = 0;
        for (int i = 0; i < kMaxSpeakers && tally[i].ssrc != 0; ++i) {
            // The strict comparison gives a tie to the stream seen first: counts of 3, 5 and 5
            // choose the second slot.
            if (best < 0 || tally[i].count > bestCount) {
                best = i;
                bestCount = tally[i].count;
            }
        }
        // With an empty tally the SSRC already in m_accum stays.
        if (best >= 0) out = tally[best].ssrc;
        for (int i = 0; i < kMaxSpeakers; ++i) tally[i] = Tally{};
    };
    settle(m_jitterTally, m_accum.maxJitterSsrc);
    settle(m_lossTally, m_accum.maxLossSsrc);
}

// Turns the sums since the previous report into averages and starts them afresh. Integer fields
// are truncated, so a sum of 7 over 2 cycles gives 3.
void QoEM_MonitorProcess::UpdateReportQoEData() {
    QoEM_RptParams::SpkParams& o = m_report.overall;
    if (m_cycleCount == 0) {
        o = QoEM_RptParams::SpkParams{};
        // No rated cycle since the last report: the request still succeeds, and valid = -1 tells
        // the reader that there is no data.
        o.valid = -1;
        o.channel = -1;
        o.channel2 = -1;
        m_report.speakerCount = 0;
    } else {
        const int32_t c = m_cycleCount;
        const float cf = static_cast<float>(c);
        const QoEM_RptParams::SpkParams& s = m_cycleSums;
        o = QoEM_RptParams::SpkParams{};
        o.word3 = s.word3 / c;
        o.word4 = s.word4 / cf;
        o.word5 = s.word5 / c;
        o.word6 = s.word6 / cf;
        o.word7 = s.word7 / c;
        o.word8 = s.word8 / c;
        o.word9 = s.word9 / cf;
        o.rNet = s.rNet / c;
        o.netMos = s.netMos / cf;
        o.r = s.r / c;
        o.mos = s.mos / cf;
        o.kbps = s.kbps / c;
        o.pps = s.pps / c;
        o.energy = s.energy / cf;
        o.dropRate = s.dropRate / c;
        o.concealedRate = s.concealedRate / c;
        o.silentRate = s.silentRate / c;
        o.jitter = s.jitter / c;
        o.delay = s.delay / c;
        o.playSpeed = s.playSpeed / cf;
        // The overall entry covers all streams, so it names no channel.
        o.channel = -1;
        o.channel2 = -1;
        o.valid = 1;
        m_cycleSums = QoEM_RptParams::SpkParams{};
        m_cycleCount = 0;
        const int n = m_report.speakers ? m_speakerCount : 0;
        for (int k = 0; k < n; ++k) {
            QoEM_SpkDataStatSum& sum = m_speakerSums[k];
            const int32_t sc = sum.count > 0 ? sum.count : 1;
            const float scf = static_cast<float>(sc);
            QoEM_RptParams::SpkParams& e = m_report.speakers[k];
            e = QoEM_RptParams::SpkParams{};
            e.valid = 1;
            e.channel = e.channel2 = static_cast<int32_t>(sum.sum.channel);
            e.ssrc = e.ssrc2 = sum.sum.ssrc;
            e.rNet = sum.sum.rNet / sc;
            e.netMos = sum.sum.mosNet / scf;
            e.r = sum.sum.r / sc;
            e.mos = sum.sum.mos / scf;
            e.kbps = sum.sum.kbps / sc;
            e.pps = sum.sum.pps / sc;
            e.energy = sum.sum.energy / scf;
            e.dropRate = sum.sum.loss / sc;
            e.concealedRate = sum.sum.plc / sc;
            e.silentRate = sum.sum.silent / sc;
            e.jitter = sum.sum.jitter / sc;
            e.delay = sum.sum.delay / sc;
            e.playSpeed = sum.sum.playSpeed / scf;
            sum.count = 0;
        }
        m_report.speakerCount = n;
    }
    // Frees the slots for the next period. It must follow the loop above, which still needs the
    // number of speakers.
    m_speakerCount = 0;
}

void QoEM_MonitorProcess::LogAvgQoEData() {
    if (!TraceOn()) return;
    const QoEM_Metrics& a = m_accum;
    // Avoids a division by zero when the whole batch was silent; the line still prints the true
    // count.
    const uint32_t c = a.count ? a.count : 1;
    const float cf = static_cast<float>(c);
    char text[768];
    std::snprintf(text, sizeof text,
                  "QOEM_VERSION_NUMBER1.01rep_cnt%u maxJitSSRC=%u,maxLossSSRC=%u,d2cLossAvg=%u,d2cLossMax=%u,"
                  "e2eJitterAvg=%u,e2eJitterMax=%u,d2cJitterAvg=%u,d2cJitterMax=%u,e2eLossAvg=%u,e2eLossMax=%u,"
                  "jitDepthAvg=%u,jitDepthMax=%u,playSpeedAvg=%g,playSpeedMax=%g,netMosAvg=%g,netMosMin=%g,"
                  "jitMosAvg=%g,jitMosMin=%g",
                  a.count, a.maxJitterSsrc, a.maxLossSsrc, a.d2cLossSum / c, a.d2cLossMax, a.e2eJitterSum / c,
                  a.e2eJitterMax, a.d2cJitterSum / c, a.d2cJitterMax, a.e2eLossSum / c, a.e2eLossMax,
                  a.jitterDepthSum / c, a.jitterDepthMax, static_cast<double>(a.playSpeedSum / cf),
                  static_cast<double>(a.playSpeedMax), static_cast<double>(a.netMosSum / cf),
                  static_cast<double>(a.netMosMin), static_cast<double>(a.jitMosSum / cf),
                  static_cast<double>(a.jitMosMin));
    QoEM_Trace::trace(0, text);
}

}  // namespace QoEM

// Succeeds even if the thread could not be started; requests to such a monitor answer 7. On
// failure *out is not written.
int CreateQoEMInst(void** out) {
    if (!out) return QoEM::QoEM_ERR_UNKNOWN_CMD;
    auto* m = new (std::nothrow) QoEM::QoEM_MonitorProcess();
    if (!m) return QoEM::QoEM_ERR_NOT_RUNNING;
    *out = static_cast<QoEM::IQoE_Measure*>(m);
    return 0;
}

// The pointer must be cast back to IQoE_Measure first, the type it had when it became a void*, and
// then down to the monitor. Null is accepted, and the handle is cleared after the delete, so a
// second call with it does nothing. A wrong tag leaves object and handle as they are.
int DeleteQoEMInst(void** inout) {
    if (!inout || !*inout) return 0;
    auto* m = static_cast<QoEM::QoEM_MonitorProcess*>(static_cast<QoEM::IQoE_Measure*>(*inout));
    if (!m->IsTagValid()) return QoEM::QoEM_ERR_UNKNOWN_CMD;
    delete m;
    *inout = nullptr;
    return 0;
}
