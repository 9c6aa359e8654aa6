/*
 * Counts loss, level and jitter per received stream and turns the counters into rated speaker
 * statistics on request. SnoopFlowMedia() finds or claims a flow, fills a packet record and hands
 * it to UpdateData(), which adds up what leaves the flow's window. GetOoEParam() walks the active
 * flows, lets CheckNCopy() decide which have enough signal, and rates the copies through
 * UpdateStatistics() and the E-model. The two sides meet in the flow state: a report marks a flow
 * REPORTED or STALE, and its next packet resets the counters. Play-status figures bypass the flows
 * and live in atomics.
 */
#include "diagnostics/qoe/QoEM_Measure.h"

#include <cstdio>
#include <cstring>

#include "diagnostics/qoe/QoEM_Trace.h"
#include "moru/MrTime.h"

namespace QoEM {

namespace {
// Texts are built only when tracing is on, on the stack.
bool TraceOn() { return QoEM_Trace::Level() > 0; }
}  // namespace

// The links sit inside the flow itself, so a flow can be on one list at a time; it must be
// unlinked before it is pushed, since its old links are overwritten here.
void QoEM_Measure::FlowList::PushBack(QoEM_Data* d) {
    d->nextFlow = nullptr;
    d->prevFlow = tail;
    if (tail) {
        tail->nextFlow = d;
    } else {
        head = d;
    }
    tail = d;
    ++size;
}

QoEM_Data* QoEM_Measure::FlowList::PopFront() {
    QoEM_Data* d = head;
    if (d) Unlink(d);
    return d;
}

void QoEM_Measure::FlowList::Unlink(QoEM_Data* d) {
    if (d->prevFlow) {
        d->prevFlow->nextFlow = d->nextFlow;
    } else {
        head = d->nextFlow;
    }
    if (d->nextFlow) {
        d->nextFlow->prevFlow = d->prevFlow;
    } else {
        tail = d->prevFlow;
    }
    // With the links cleared, a loop that unlinks its current flow cannot step on from it, so such
    // loops leave at once.
    d->nextFlow = d->prevFlow = nullptr;
    --size;
}

uint64_t QoEM_Measure::GetTimeTick() { return get_tick_count(); }

QoEM_Measure::QoEM_Measure() {
    for (auto& h : m_delayHistogram) h.store(0, std::memory_order_relaxed);
    const uint32_t now = static_cast<uint32_t>(GetTimeTick());
    for (auto& f : m_flows) {
        f.Reset(1, now);
        m_free.PushBack(&f);
    }
    m_createdTick = GetTimeTick();
    if (TraceOn()) {
        char text[96];
        std::snprintf(text, sizeof text, "QoEM_Measure:Total initial QoE Data Blocks:%d", kFlows);
        QoEM_Trace::trace(0, text);
    }
}

QoEM_Measure::~QoEM_Measure() {
    if (TraceOn()) QoEM_Trace::trace(0, "~QoEM_Measure");
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_free = FlowList{};
    m_active = FlowList{};
    if (TraceOn()) QoEM_Trace::trace(0, "QoEM_Measure::~QoEM_Measure, m_QoEDataActiveList.clear");
    for (auto& f : m_flows) {
        f.Reset(1, 0);
        if (TraceOn()) QoEM_Trace::trace(0, "~QoEM_Data");
    }
}

int QoEM_Measure::ActiveFlowCount() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_active.size;
}

// A negative size leaves the size out of the text.
void QoEM_Measure::TraceFlow(const char* what, const QoEM_Data& d, int size) {
    if (!TraceOn()) return;
    char text[192];
    if (size >= 0) {
        std::snprintf(text, sizeof text, "%s, ssrc:%u,chann:%u,module:%u,size:%d", what, d.ssrc, d.channel, d.module,
                      size);
    } else {
        std::snprintf(text, sizeof text, "%s, ssrc:%u,chann:%u,module:%u", what, d.ssrc, d.channel, d.module);
    }
    QoEM_Trace::trace(0, text);
}

// A match needs ssrc and module; the channel is ignored. A hit also stamps lastActive, which
// UpdateData() later uses as the packet's arrival time and CheckNCopy() as the start of the idle
// time. The lock is recursive because SnoopFlowMedia() already holds it.
QoEM_Data* QoEM_Measure::FindList(unsigned /*channel*/, unsigned ssrc, unsigned module, uint32_t now) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    for (QoEM_Data* d = m_active.head; d; d = d->nextFlow) {
        if (d->module == module && d->ssrc == ssrc) {
            d->lastActive = now;
            return d;
        }
    }
    return nullptr;
}

// Picks an active flow to give up when the free list is empty. Only flows of module 1 qualify; the
// first FRESH or STALE one wins outright, otherwise the one idle longest. If every candidate was
// active in this very tick, nothing is picked and the new stream is refused with 4.
QoEM_Data* QoEM_Measure::GetLowActiveDataBlock(uint32_t now) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    QoEM_Data* pick = nullptr;
    for (QoEM_Data* d = m_active.head; d; d = d->nextFlow) {
        if (d->module != 1) continue;
        if (d->state == QOE_DATA_FRESH || d->state == QOE_DATA_STALE) {
            pick = d;
            break;
        }
        const uint32_t ref = pick ? pick->lastActive : now;
        // The signed difference keeps the order right across the 32-bit tick wrap: 0xFFFFFFF0
        // against 0x10 gives -32 and so counts as older.
        if (static_cast<int32_t>(d->lastActive - ref) < 0) pick = d;
    }
    if (!pick) return nullptr;
    m_active.Unlink(pick);
    TraceFlow("QoEM_Measure::GetLowActiveDataBlock", *pick, -1);
    return pick;
}

// The flow returned is on neither list. The caller has to set its channel, module and ssrc and
// then pass it to AddList(), or it is lost to both lists.
QoEM_Data* QoEM_Measure::GetFreeDataBlock(uint32_t now) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    QoEM_Data* d = m_free.PopFront();
    if (!d) d = GetLowActiveDataBlock(now);
    if (d) d->Reset(1, now);
    return d;
}

void QoEM_Measure::AddList(QoEM_Data* d, uint32_t now) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_active.PushBack(d);
    d->periodStart = d->lastActive = now;
    TraceFlow("QoEM_Measure::AddList", *d, m_active.size);
}

// Takes no lock itself: the caller must hold it and must have unlinked the flow from the active
// list.
void QoEM_Measure::ReturnDataBlock(QoEM_Data* d, uint32_t now) {
    d->Reset(1, now);
    m_free.PushBack(d);
}

int QoEM_Measure::RemoveList(unsigned module) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    for (QoEM_Data* d = m_active.head; d; d = d->nextFlow) {
        if (d->module == module) {
            m_active.Unlink(d);
            TraceFlow("QoEM_Measure::RemoveList", *d, -1);
            ReturnDataBlock(d, static_cast<uint32_t>(GetTimeTick()));
            return 0;
        }
    }
    return 5;
}

// Releases just the first flow that matches, so several streams on one channel and module take
// several calls.
int QoEM_Measure::RemoveList(unsigned channel, unsigned module) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    for (QoEM_Data* d = m_active.head; d; d = d->nextFlow) {
        if (d->module == module && d->channel == channel) {
            m_active.Unlink(d);
            TraceFlow("QoEM_Measure::RemoveList", *d, -1);
            ReturnDataBlock(d, static_cast<uint32_t>(GetTimeTick()));
            return 0;
        }
    }
    return 5;
}

// Returns 1 when the flow did not take the packet; the record then still belongs to the caller,
// which must give it back. Counters grow only by what Update() reports as having left the window,
// so packets still inside are missing from d->c until CheckNCopy() collects them for an idle flow.
int QoEM_Measure::UpdateData(QoEM_Data* d, QoEM_RTPPacket* p) {
    if (!d || !p) return 1;
    if (d->Insert(p) != 0) return 1;
    QoEM_LossCounts out;
    const unsigned departed = d->Update(out);
    // A packet repeating the last sequence number gives no jitter sample.
    if (p->seq != d->lastSeq) {
        d->UpdateJitter(p->timestamp, d->lastActive);
        d->lastSeq = p->seq;
    }
    if (departed) {
        QoEM_Data::Counters& c = d->c;
        c.level += out.level;
        c.flagged += out.flagged;
        c.singleSmall += out.singleSmall;
        c.double_ += out.double_;
        c.doubleSmall += out.doubleSmall;
        c.burst += out.burst;
        c.burstSmall += out.burstSmall;
        c.packets += departed;
        c.bytes += out.bytes;
        c.single += out.single;
        // The Small counts are parts of their classes, as the weights in UpdateStatistics() show,
        // so adding them here would count those losses twice.
        c.lost += static_cast<uint32_t>(out.single + out.flagged + out.double_ + out.burst);
    }
    d->c.lastFlags[0] = p->marker;
    d->c.lastFlags[1] = p->extraFlag ? 1 : 0;
    return 0;
}

int QoEM_Measure::SnoopFlowMedia(int channel, unsigned char payloadType, unsigned short seq, unsigned timestamp,
                                 unsigned ssrc, unsigned packetSize, unsigned payloadSize,
                                 const unsigned char* payload, QoEM_CODE_TYPE codeType, unsigned char marker,
                                 bool extraFlag, unsigned module) {
    // 12 bytes is the fixed RTP header, the least a packet can have. Refused input returns before
    // the lock and touches no flow.
    if (packetSize < 12 || packetSize < payloadSize || codeType != QoEM_CODE_MEASURED) return 3;
    const uint32_t now = static_cast<uint32_t>(GetTimeTick());
    // One lock for the whole packet: the report walk reads the same counters.
    std::lock_guard<std::recursive_mutex> g(m_lock);
    QoEM_Data* d = FindList(static_cast<unsigned>(channel), ssrc, module, now);
    if (!d) {
        d = GetFreeDataBlock(now);
        if (!d) return 4;
        d->channel = static_cast<uint32_t>(channel);
        d->module = module;
        d->ssrc = ssrc;
        AddList(d, now);
    }
    // STALE means the stream had gone quiet and its window was given up, so everything restarts
    // and the identity is written again. REPORTED means the stream runs on, so the lighter
    // Reset(0) starts the next period.
    if (d->state == QOE_DATA_STALE) {
        d->Reset(1, now);
        d->channel = static_cast<uint32_t>(channel);
        d->module = module;
        d->ssrc = ssrc;
    } else if (d->state == QOE_DATA_REPORTED) {
        d->Reset(0, now);
    }
    // The report walk skips flows in other states, so this line makes the flow eligible again.
    d->state = QOE_DATA_RECEIVING;

    if (d->FreePacketCount() == 0) {
        if (TraceOn()) {
            char text[256];
            std::snprintf(text, sizeof text,
                          "QoEM_Measure::SnoopFlowMedia No free RTP Packet (wrong in timestamp) ssrc:%u seq:%u ts:%u "
                          "pkt size:%u plt size:%u pool free:0 pool used:%d",
                          ssrc, static_cast<unsigned>(seq), timestamp, packetSize, payloadSize, QoEM_Data::kPackets);
            QoEM_Trace::trace(0, text);
        }
        // With all records taken the window can no longer move, so the flow is emptied and starts
        // over with this packet. The counters gathered so far are given up with it.
        d->Reset(1, now);
        d->channel = static_cast<uint32_t>(channel);
        d->module = module;
        d->ssrc = ssrc;
        d->state = QOE_DATA_RECEIVING;
        const int freeNow = d->FreePacketCount();
        if (freeNow <= 0) {
            if (TraceOn()) QoEM_Trace::trace(0, "QoEM_Measure::SnoopFlowMedia, reset RTP Pool error");
            return 6;
        }
        if (TraceOn()) {
            char text[64];
            std::snprintf(text, sizeof text, "SnoopFlowMedia: size %d", freeNow);
            QoEM_Trace::trace(0, text);
        }
    }

    QoEM_RTPPacket* p = d->TakePacket();
    if (!p) return 0;
    p->payloadType = payloadType;
    p->seq = seq;
    p->timestamp = timestamp;
    p->ssrc = ssrc;
    p->marker = marker;
    p->extraFlag = extraFlag;
    p->packetSize = packetSize;
    p->payloadSize = payloadSize;
    // Records are reused, so old bytes are wiped first. The head is copied in pairs: a payload of
    // 3 bytes fills only the first two places, and a null payload leaves zeros.
    std::memset(p->payloadHead, 0, sizeof p->payloadHead);
    if (payload && payloadSize >= 2) {
        p->payloadHead[0] = payload[0];
        p->payloadHead[1] = payload[1];
        if (payloadSize >= 4) {
            p->payloadHead[2] = payload[2];
            p->payloadHead[3] = payload[3];
        }
    }
    p->duplicates = 0;
    p->gap = 0;
    // A refused record goes back to the pool here; otherwise each refusal would shrink the pool.
    // The caller still sees 0.
    if (UpdateData(d, p) != 0) d->ReturnPacket(p);
    return 0;
}

// Keeps the highest depth and speed, and the id that last raised either of them. Each maximum is
// loaded and stored in separate steps, which relies on a single feeding thread.
int QoEM_Measure::FeedPlayStatus(int id, int depth, int delayMs, float playSpeed) {
    m_feedCount.fetch_add(1, std::memory_order_relaxed);
    if (depth > m_maxDepth.load(std::memory_order_relaxed)) {
        m_maxDepth.store(depth, std::memory_order_relaxed);
        m_worstPlayId.store(static_cast<uint32_t>(id), std::memory_order_relaxed);
    }
    if (playSpeed > m_maxPlaySpeed.load(std::memory_order_relaxed)) {
        m_maxPlaySpeed.store(playSpeed, std::memory_order_relaxed);
        m_worstPlayId.store(static_cast<uint32_t>(id), std::memory_order_relaxed);
    }
    int cls = delayMs / 100;
    if (cls > 30) cls = 30;
    // Classes are 100 ms wide and start at 500 ms: 730 ms gives 7 and k = 2, while 3000 ms and
    // above share k = 25. Shorter delays get no class but still raise the feed count, which lowers
    // the average penalty.
    const int k = cls - 5;
    if (k >= 0 && k < kDelayClasses) m_delayHistogram[k].fetch_add(1, std::memory_order_relaxed);
    return 0;
}

unsigned QoEM_Measure::CalJitMos(float netMos, int& depth, float& playSpeed, float& jitMos) {
    const int32_t feeds = m_feedCount.load(std::memory_order_relaxed);
    if (feeds < 1) {
        jitMos = netMos;
        return 0;
    }
    double weighted = 0.0;
    for (int k = 0; k < kDelayClasses; ++k) {
        weighted += m_delayHistogram[k].load(std::memory_order_relaxed) * 0.1 * (k + 1);
    }
    const double penalty = weighted / feeds;
    depth = m_maxDepth.load(std::memory_order_relaxed);
    playSpeed = m_maxPlaySpeed.load(std::memory_order_relaxed);
    const double j = netMos - penalty - 3.0 * (playSpeed - 1.0);
    jitMos = static_cast<float>(j < 1.0 ? 1.0 : j);
    if (QoEM_Trace::Level() >= 31) {
        char text[192];
        std::snprintf(text, sizeof text,
                      "QoE postprocess: netMos=%g jitMos=%g jitBufAvgMax=%d maxPlaySpeed=%g feedBackCount=%d",
                      static_cast<double>(netMos), static_cast<double>(jitMos), depth, static_cast<double>(playSpeed),
                      feeds);
        QoEM_Trace::trace(30, text);
    }
    return m_worstPlayId.load(std::memory_order_relaxed);
}

unsigned QoEM_Measure::CalJitMosReset() {
    m_maxDepth.store(0, std::memory_order_relaxed);
    for (auto& h : m_delayHistogram) h.store(0, std::memory_order_relaxed);
    m_worstPlayId.store(0xFFFFFFFFu, std::memory_order_relaxed);
    // 1.0 is the speed with no penalty; as only higher values replace it, slow playout never
    // raises the MOS.
    m_maxPlaySpeed.store(1.0f, std::memory_order_relaxed);
    return 0xFFFFFFFFu;
}

static void CopyCounters(const QoEM_Data& d, QoEM_SpkDataCount& out) {
    out.channel = d.channel;
    out.ssrc = d.ssrc;
    out.periodStart = d.periodStart;
    out.lastActive = d.lastActive;
    out.packets = d.c.packets;
    out.bytes = d.c.bytes;
    out.lost = d.c.lost;
    out.single = d.c.single;
    out.flagged = d.c.flagged;
    out.singleSmall = d.c.singleSmall;
    out.double_ = d.c.double_;
    out.doubleSmall = d.c.doubleSmall;
    out.burst = d.c.burst;
    out.burstSmall = d.c.burstSmall;
    out.level = d.c.level;
    // A flow whose only packets never gave a jitter sample reports 0 ms.
    const double j = d.c.jitter;
    // The range test comes before the integer cast, and NaN fails it too. The cast drops the
    // fraction: 12.7 becomes 12.
    out.jitter = (j >= 0.0 && j < 2147483647.0) ? static_cast<double>(static_cast<int64_t>(j)) : 0.0;
}

// Decides whether a flow has enough signal to report: at least 21 packets with a mean level above
// 120. True means out is filled. It also moves the flow's state on, so one call consumes the
// period.
bool QoEM_Measure::CheckNCopy(QoEM_Data& d, QoEM_SpkDataCount& out, uint32_t now) {
    const uint32_t released = d.c.packets;
    // Idle for more than 1000 ms, measured by signed difference so that a tick wrap does no harm.
    // No further packet is pushing the window on, so its content is counted now.
    if (static_cast<int32_t>(now - (d.lastActive + 1000u)) > 0) {
        const uint64_t n = static_cast<uint64_t>(released) + d.WindowPacketCount();
        bool copied = false;
        // The window's level is not summed yet, so 10 per byte is taken for it. With 10 released
        // and 15 waiting packets the total must exceed 120 * 25 = 3000.
        if (n >= 21 && 10.0 * d.windowBytes + d.c.level > 120.0 * static_cast<double>(n)) {
            CopyCounters(d, out);
            QoEM_LossCounts rest;
            const unsigned inWindow = d.Retrieve(rest);
            out.packets += inWindow;
            out.bytes += rest.bytes;
            out.level += rest.level;
            out.single += rest.single;
            out.flagged += rest.flagged;
            out.singleSmall += rest.singleSmall;
            out.double_ += rest.double_;
            out.doubleSmall += rest.doubleSmall;
            out.burst += rest.burst;
            out.burstSmall += rest.burstSmall;
            out.lost += static_cast<uint32_t>(rest.single + rest.flagged + rest.double_ + rest.burst);
            copied = true;
        }
        d.state = QOE_DATA_STALE;
        return copied;
    }
    if (released >= 21) {
        if (d.c.level > 120.0f * static_cast<float>(released)) {
            CopyCounters(d, out);
            d.state = QOE_DATA_REPORTED;
            // Set after the copy, which needs the old start to work out its rates.
            d.periodStart = now;
            return true;
        }
        // A quiet flow keeps collecting up to 40 packets; beyond that the period is dropped
        // unreported, so old silence does not hold down the mean once speech begins.
        if (released > 40) {
            d.state = QOE_DATA_REPORTED;
            d.periodStart = now;
        }
    }
    return false;
}

void QoEM_Measure::UpdateStatistics(QoEM_SpkDataStat& stat, const QoEM_SpkDataCount& k, uint32_t now) {
    // Counted in steps of 100 ms and at least 1, to avoid dividing by zero. 20000 bytes and 100
    // packets in 2000 ms give 20 steps, 80 kbps and 50 packets per second.
    uint32_t period = (now - k.periodStart) / 100u;
    if (period < 2) period = 1;
    stat.kbps = static_cast<int32_t>(static_cast<double>(k.bytes) * 8.0 * 10.0 / period / 1000.0);
    stat.pps = static_cast<int32_t>(static_cast<double>(k.packets) * 10.0 / period);
    uint64_t d = static_cast<uint64_t>(k.packets) + k.lost;
    if (d < 2) d = 1;
    // Each loss keeps the part concealment does not cover: flagged 0.1, single 0.3 (small 0.1),
    // double 0.5 (small 0.3), burst 1.0 (small 0.3). With 90 packets, 6 single and 4 burst losses,
    // none small, this is 580; over d = 100 effLoss becomes 5, while loss is 10, plc 6 and silent
    // 4.
    const float weighted =
        100.0f * (static_cast<float>(k.lost) - 0.9f * static_cast<float>(k.flagged) -
                  0.7f * (static_cast<float>(k.single) - static_cast<float>(k.singleSmall)) -
                  0.9f * static_cast<float>(k.singleSmall) -
                  0.5f * (static_cast<float>(k.double_) - static_cast<float>(k.doubleSmall)) -
                  0.7f * static_cast<float>(k.doubleSmall) -
                  0.0f * (static_cast<float>(k.burst) - static_cast<float>(k.burstSmall)) -
                  0.7f * static_cast<float>(k.burstSmall));
    stat.effLoss = static_cast<int32_t>(static_cast<int64_t>(weighted) / static_cast<int64_t>(d));
    stat.loss = static_cast<int32_t>(static_cast<uint64_t>(k.lost) * 100 / d);
    stat.plc = static_cast<int32_t>((static_cast<uint64_t>(k.flagged) + k.single) * 100 / d);
    stat.single = static_cast<int32_t>(static_cast<uint64_t>(k.single) * 100 / d);
    // The comparison guards the unsigned subtraction against wrapping.
    const uint64_t multi = k.lost >= k.flagged + k.single ? k.lost - k.flagged - k.single : 0;
    stat.silent = static_cast<int32_t>(multi * 100 / d);
    // The floor of 1 keeps the energy sum in GetOoEParam() above zero, which it divides by.
    stat.energy = k.level > 1.0f ? k.level : 1.0f;
    stat.jitter = static_cast<int32_t>(k.jitter);
    stat.delay = 300;
    // At 1.0 the speed penalty in Calculate() is zero; playout effects enter through CalJitMos()
    // instead.
    stat.playSpeed = 1.0f;
}

// Reports the flows that pass CheckNCopy() and blends them by energy share. With no speaker only
// count and overall.valid (-1) are written, so the caller must check these before using the other
// outputs.
int QoEM_Measure::GetOoEParam(QoEM_RptParams::SpkParams& overall, QoEM_SpkDataStat* stats, int& count,
                              int& maxLossIndex, unsigned& maxLossSsrc, int& maxLoss, int& maxJitterIndex,
                              unsigned& maxJitterSsrc, int& maxJitter) {
    const uint32_t now = static_cast<uint32_t>(GetTimeTick());
    int wanted = count < kFlows ? count : kFlows;
    if (wanted < 0 || !stats) wanted = 0;
    // Counters are copied under the lock and rated after it is released, which keeps the receive
    // path's wait short.
    QoEM_SpkDataCount records[kFlows];
    count = 0;
    {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        for (QoEM_Data* d = m_active.head; d && count < wanted; d = d->nextFlow) {
            if (d->state != QOE_DATA_RECEIVING) continue;
            if (CheckNCopy(*d, records[count], now)) ++count;
        }
    }
    if (count == 0) {
        overall.valid = -1;
        return 0;
    }
    for (int i = 0; i < count; ++i) {
        QoEM_SpkDataStat& s = stats[i];
        s.channel = records[i].channel;
        s.ssrc = records[i].ssrc;
        s.periodStart = records[i].periodStart;
        s.lastActive = records[i].lastActive;
        UpdateStatistics(s, records[i], now);
        m_model.Calculate(s);
    }
    overall = QoEM_RptParams::SpkParams{};
    maxLossIndex = -1;
    maxLossSsrc = 0;
    maxLoss = -100;
    maxJitter = -1;
    float E = 0.0f;
    for (int i = 0; i < count; ++i) E += stats[i].energy;
    for (int i = 0; i < count; ++i) {
        const QoEM_SpkDataStat& s = stats[i];
        const float w = s.energy / E;
        // Integer fields are summed with percent weights and divided by 100 after the loop, so
        // small shares are not cut to zero. Ratings 80 and 60 with energies 300 and 100 give 6000
        // + 1500, hence 75.
        const float W = 100.0f * w;
        overall.r += static_cast<int32_t>(static_cast<float>(s.r) * W);
        overall.rNet += static_cast<int32_t>(static_cast<float>(s.rNet) * W);
        const int32_t lossW = static_cast<int32_t>(static_cast<float>(s.loss) * W);
        overall.dropRate += lossW;
        overall.concealedRate += static_cast<int32_t>(static_cast<float>(s.plc) * W);
        overall.silentRate += static_cast<int32_t>(static_cast<float>(s.silent) * W);
        const int32_t jitW = static_cast<int32_t>(static_cast<float>(s.jitter) * W);
        overall.jitter += jitW;
        overall.delay += static_cast<int32_t>(static_cast<float>(s.delay) * W);
        overall.netMos += w * s.mosNet;
        overall.mos += w * s.mos;
        overall.energy += w * s.energy;
        overall.playSpeed += w * s.playSpeed;
        // Rates are plain sums over the speakers, so they are not divided afterwards.
        overall.kbps += s.kbps;
        overall.pps += s.pps;
        // Compares weighted loss: 10 % at a share of 75 (750) beats 20 % at a share of 25 (500),
        // and the caller gets 7, not 10. On a tie the earlier speaker stays.
        if (lossW > maxLoss) {
            maxLoss = lossW;
            maxLossIndex = i;
            maxLossSsrc = s.ssrc;
        }
        // Jitter is never negative, so starting from -1 the first speaker always sets the index
        // and ssrc.
        if (jitW > maxJitter) {
            maxJitter = jitW;
            maxJitterIndex = i;
            maxJitterSsrc = s.ssrc;
        }
    }
    overall.valid = 1;
    overall.channel = -1;
    overall.channel2 = -1;
    overall.word4 = 4.1f;
    overall.word6 = 3.59f;
    overall.word7 = 0;
    overall.word8 = 0;
    overall.jitter /= 100;
    overall.delay /= 100;
    overall.r /= 100;
    overall.rNet /= 100;
    overall.dropRate /= 100;
    overall.concealedRate /= 100;
    overall.silentRate /= 100;
    maxLoss /= 100;
    maxJitter /= 100;
    return 0;
}

}  // namespace QoEM
