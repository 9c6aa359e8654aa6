// The 200 ms statistics tick of the jitter buffer and its reports: the
// numbers are taken under the lock; trace lines and sink calls follow after
// it is released.
#include "foundation/AeTrace.h"
#include "foundation/TavErrorCodes.h"
#include "jitterbuffer/AudioJitterBuffer.h"
#include "jitterbuffer/AudioJitterBufferIntake.h"
#include "jitterbuffer/policy/GetCurrentMs.h"

using namespace audio_jitter_buffer;

namespace {
// The level EmitFiveSecondReport traces at. If the two differ, reports are gathered for nothing or
// missing from the trace.
constexpr int kReportLinesLevel = 2;
}

void CAudioJitterBuffer::OnTimer(JitterBufferTimer* timer) {
    if (m_intake) {
        // The render thread runs the tick at its next frame; this delivers
        // the one it ran last.
        if (timer && m_bStarted.load() && timer == &m_timer) OnTimerQueued();
        return;
    }
    TickReports reports;
    IQixAudioJitterBufferStatisticsSink* sink = nullptr;
    {
        ControlEntry g(*this);
        if (!timer || !m_bStarted.load() || timer != &m_timer) return;
        TickLocked(reports);
        // Only the pointer is copied under the lock, so the sink must stay alive until Deliver
        // returns.
        sink = m_pStatisticsSink;
    }
    Deliver(reports, sink);
}

void CAudioJitterBuffer::TickLocked(TickReports& out) {
    // Counted first, because the due checks below test the new count. The one-second step comes
    // before CloseSecondIfDue, so a record collected in it is filled before this tick closes the
    // delay and size windows.
    m_statistics.CountTick();
    ++m_ulReduceDelayTicks;
    PerSecondStepLocked(out);
    if (m_ulReduceDelayTicks != 0 && m_ulReduceDelayTicks % (kTicksPerSecond * m_ulReduceDelayWindowSeconds) == 0) {
        m_ulReduceDelayTicks = 0;
        m_reduceDelayMetrics.windowElapsed = true;
    }
    m_statistics.CloseSecondIfDue();
    if (m_statistics.FiveSecondDue(m_activeSession.Running())) FiveSecondStepLocked(out);
}

void CAudioJitterBuffer::PerSecondStepLocked(TickReports& out) {
    const uint32_t now = GetCurrentMs();
    bool inputBurst = false;
    // Also false on the first call, which merely sets the start time.
    if (!m_statistics.PerSecondStep(now, m_ulFrameInterVal, inputBurst)) return;
    if (inputBurst) m_ulLastInputBurstTC = now;
    CollectStatisticsLocked(out);
}

void CAudioJitterBuffer::CollectStatisticsLocked(TickReports& out) {
    // The early return matters: GetStatisticsLocked moves the last-query snapshot, so with a sink
    // the one-second collection and callers of GetStatistics share the same intervals.
    if (!m_pStatisticsSink) return;
    QixAEAJBStatistics rec;
    PrepareQixAEAJBStatistics(rec);
    if (GetStatisticsLocked(rec) != 0) return;
    out.statistics = true;
    out.record = rec;
    out.mosLQx10 = getMOSLQ();
    out.mosCQx10 = getMOSCQ();
}

void CAudioJitterBuffer::FiveSecondStepLocked(TickReports& out) {
    // Scores come first, because the report and the metric record below read what this step
    // stores. The report is taken even without a sink, since the trace lines do not need one.
    m_statistics.FiveSecondStep(m_ulAverageDelay);
    TakeReportLocked(out);
    if (!m_pStatisticsSink) return;
    QixAEJitterBufMetricsInfoEx rec{};
    rec.nType = -1;
    m_statistics.Metric().ReportJitterBufferMetric(rec);
    out.metrics = true;
    out.metricsRecord = rec;
}

void CAudioJitterBuffer::TakeReportLocked(TickReports& out) {
    // The I/O counters restart with every report, whether its lines are written or not.
    if (get_external_trace_mask() < kReportLinesLevel) {
        m_statistics.ClearIoStat();
        return;
    }
    const ReportContext context{m_activeSession.csi, m_activeSession.ssrc, m_bHasPlayed,    m_ulAverageDelay,
                                m_nPayloadType,      CallId(),             static_cast<const void*>(this)};
    m_statistics.TakeFiveSecondReport(context, out.report);
    out.lines = true;
}

void CAudioJitterBuffer::Deliver(const TickReports& reports, IQixAudioJitterBufferStatisticsSink* sink) {
    // The flags tell which parts a step filled; a tick that was not due leaves them unset and
    // nothing is sent.
    if (reports.lines) EmitFiveSecondReport(reports.report);
    if (!sink) return;
    if (reports.statistics) sink->onJitterBufferStatisticsDataChanged(reports.record, reports.mosLQx10, reports.mosCQx10);
    if (reports.metrics) sink->ReportJitterBufferMetrics(reports.metricsRecord);
}

// Gives the public calls the same lock-then-deliver order as the tick. The step runs inside
// ControlEntry, so pass one of the Locked methods, which do not enter it themselves.
void CAudioJitterBuffer::StepThenDeliver(void (CAudioJitterBuffer::*step)(TickReports&), bool withSink) {
    TickReports reports;
    IQixAudioJitterBufferStatisticsSink* sink = nullptr;
    {
        ControlEntry g(*this);
        (this->*step)(reports);
        if (withSink) sink = m_pStatisticsSink;
    }
    Deliver(reports, sink);
}

// Also clears the I/O counters, so the next five-second line covers a shorter span.
void CAudioJitterBuffer::PrintJitterBufferStatistic() { StepThenDeliver(&CAudioJitterBuffer::TakeReportLocked, false); }

void CAudioJitterBuffer::UpdateMetricForIOPerSecond() {
    // Shares the one-second clock with the tick: a call too soon after the last step delivers
    // nothing, and a later one takes the step in the tick's place.
    StepThenDeliver(&CAudioJitterBuffer::PerSecondStepLocked, true);
}

void CAudioJitterBuffer::updateStatistics() { StepThenDeliver(&CAudioJitterBuffer::CollectStatisticsLocked, true); }

void CAudioJitterBuffer::UpdateMetricForJitterBufferInfo() {
    ControlEntry g(*this);
    m_statistics.UpdateMetricForJitterBufferInfo();
}

int CAudioJitterBuffer::GetStatistics(QixAEAJBStatistics& out) {
    int r = 0;
    Exclusive([&] { r = GetStatisticsLocked(out); });
    return r;
}

int CAudioJitterBuffer::GetStatisticsLocked(QixAEAJBStatistics& out) {
    // Without a policy, out is left as it came in and the last-query snapshot does not move.
    if (!m_pActivePolicy) return static_cast<int>(TAV_E_AJB_NO_POLICY);
    QixAEAJBStatistics p;
    PrepareQixAEAJBStatistics(p);
    m_pActivePolicy->GetJitterInformation(p);
    m_statistics.FillStatistics(p, m_ulFrameInterVal, out);
    return 0;
}

int CAudioJitterBuffer::GetAJBEMOS(QIXAEEmos& out) {
    ReaderView v;
    // Outside the render section a loaded view answers without ControlEntry; otherwise the values
    // are read from the statistics under it.
    if (!InRenderSection() && LoadView(v)) {
        out = v.emos;
        return 0;
    }
    ControlEntry g(*this);
    m_statistics.GetEmos(out);
    return 0;
}
