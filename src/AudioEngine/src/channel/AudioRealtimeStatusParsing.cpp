/*
 * Copies engine status and echo-canceller figures from the bus into the metrics store. Each OnCall
 * first forwards the microphone histogram and any pending playback quality value, then walks the
 * three rings, each with its own statistics. The newest block of a ring is held back in its
 * statistics and entered at the next call that finds data, so each entry of m_stats must stay
 * paired with one ring.
 */
#include "channel/AudioRealtimeStatusParsing.h"

#include <algorithm>
#include <cstring>

#include "channel/AudioBusService.h"
#include "channel/AudioDataShare.h"
#include "diagnostics/metrics/AudioMetrics.h"
#include "foundation/AeTrace.h"
#include "foundation/TavErrorCodes.h"
#include "foundation/Varod.h"

namespace ulmarin {

namespace {

// Settings-record fields this processor reads and consumes.
void ReadMicHistogram(const Varod& v, unsigned (&out)[16]) {
    for (int i = 0; i < 16; ++i) out[i] = v.m_micLevelMetrics[i].Load();
}
// True once per published quality value.
bool TakePlaybackQuality(Varod& v, float& score, unsigned short& count) {
    // The exchange takes the flag and clears it in one step, so one raise leads to one report;
    // score and count are loaded after it.
    if (v.m_bPlaybackQualityPending.Exchange(0) == 0) return false;
    score = v.m_fPlaybackQualityScore.Load();
    count = v.m_usPlaybackQualityExtra.Load();
    return true;
}

constexpr size_t kAlphaSummaryBytes = sizeof(tagQIXAEAecLocationMetrics::alpha);
// Guards the memcpy in CheckRing, which reads this many bytes from the start of the canceller's
// record.
static_assert(sizeof(AudioAlphaMetrics) >= kAlphaSummaryBytes, "the alpha summary leads the canceller's record");

}  // namespace

AudioRealtimeStatusParsing::AudioRealtimeStatusParsing(CAudioMetrics* metrics) : m_metrics(metrics) {
    ResetStatistics();
    QIXAE_TRACE_THIS(2, "AudioRealtimeStatusParsing::AudioRealtimeStatusParsing() success, metrics inst ="
                            << static_cast<const void*>(metrics));
}

void AudioRealtimeStatusParsing::ResetStatistics() {
    for (NoiseStatistics& s : m_stats) s = NoiseStatistics();
}

uint32_t AudioRealtimeStatusParsing::OnStart(AudioBusService* service) {
    if (m_state != kAudioModuleStateCreated) return TAV_E_AUDIO_FAIL;
    m_service = service;
    // Without a store the state stays Created, so OnCall and OnShutDown both refuse although this
    // returns 0.
    if (m_metrics != nullptr) {
        ResetStatistics();
        m_state = kAudioModuleStateInited;
    }
    QIXAE_TRACE_THIS(2, "AudioRealtimeStatusParsing::OnStart() success.");
    return 0;
}

uint32_t AudioRealtimeStatusParsing::OnShutDown() {
    if (m_state != kAudioModuleStateInited) return TAV_E_AUDIO_FAIL;
    m_metrics = nullptr;
    m_state = kAudioModuleStateStopped;
    QIXAE_TRACE_THIS(2, "AudioRealtimeStatusParsing::OnShutDown() success.");
    return 0;
}

uint32_t AudioRealtimeStatusParsing::OnCall(AudioDataBlockAccessorArray blocks) {
    // This test also protects CheckRing, which uses m_metrics unchecked: the store is set whenever
    // the state is Inited, and OnShutDown drops both together.
    if (m_state != kAudioModuleStateInited) return TAV_E_AUDIO_FAIL;
    CheckEngineStatus();
    CheckRing(blocks.record, m_stats[0], kLocationRecord);
    CheckRing(blocks.playback, m_stats[1], kLocationPlayback);
    CheckRing(blocks.audio_content, m_stats[2], kLocationAudioContent);
    return 0;
}

void AudioRealtimeStatusParsing::CheckEngineStatus() {
    if (m_metrics == nullptr || m_service == nullptr || m_service->varod == nullptr) return;
    Varod& v = *m_service->varod;
    unsigned histogram[16];
    ReadMicHistogram(v, histogram);
    m_metrics->SetMicLevelMetrics(histogram, v.GetMicAAGCEnable());
    float score = 0.0f;
    unsigned short count = 0;
    if (TakePlaybackQuality(v, score, count)) m_metrics->SetAudioPlaybackQuomMetrics(score, count);
}

void AudioRealtimeStatusParsing::Enter(NoiseStatistics& s, float noiseDb) {
    // The first block after a restart only counts; out-of-range levels (no
    // canceller, silence floor, clipping) count without entering.
    if (s.frames >= 1 && noiseDb > kLowestNoiseDb && noiseDb < kHighestNoiseDb) {
        const float magnitude = -noiseDb;
        // The first magnitude sets all three figures; starting from the zeroed minimum would keep
        // it at 0 for good.
        if (s.entered == 0) {
            s.mean = s.minimum = s.maximum = magnitude;
        } else {
            s.minimum = std::min(s.minimum, magnitude);
            s.maximum = std::max(s.maximum, magnitude);
            // Running mean without a history: after two entries with mean 40, a magnitude of 46
            // gives (2 * 40 + 46) / 3 = 42.
            s.mean = (static_cast<float>(s.entered) * s.mean + magnitude) / static_cast<float>(s.entered + 1);
        }
        ++s.entered;
    }
    ++s.frames;
}

void AudioRealtimeStatusParsing::FillFigures(const NoiseStatistics& s, tagQIXAEAecLocationMetrics& out) {
    // The record's last three integers: mean, minimum, maximum (dB magnitudes).
    if (s.entered == 0) {
        out.figures[3] = out.trailing[0] = out.trailing[1] = kNoFigure;
        return;
    }
    // The casts drop the fraction, so a mean of 42.7 dB is reported as 42.
    out.figures[3] = static_cast<uint32_t>(s.mean);
    out.trailing[0] = static_cast<uint32_t>(s.minimum);
    out.trailing[1] = static_cast<uint32_t>(s.maximum);
}

void AudioRealtimeStatusParsing::CheckRing(const AudioDataBlockAccessor& ring, NoiseStatistics& stats,
                                           Location location) {
    // Returns before the pending block is touched, so an empty ring leaves it waiting for a later
    // call.
    if (ring.blocks == nullptr || ring.Size() == 0) return;
    // The newest block of the last call enters now that it is no longer the newest.
    if (stats.has_pending) {
        Enter(stats, stats.pending_db);
        stats.has_pending = false;
    }
    tagQIXAEAecLocationMetrics record;
    bool first = true, held = false;
    float heldDb = 0.0f;
    ring.ForEach([&](const AudioDataShare& s) {
        // The alpha record is reported once per call, from the first block visited, and for the
        // record ring alone.
        if (first && location == kLocationRecord) m_metrics->SetAecMetrics(&s.aec_property.alpha_metrics);
        first = false;
        // Each block enters when its successor shows up. For blocks A, B, C this call enters A and
        // B and holds C, and the next call with data enters C first.
        if (held) Enter(stats, heldDb);
        heldDb = s.aec_property.noise_power_db;
        held = true;
        record.lead = static_cast<int32_t>(s.aec_property.aec_type);
        // Overwritten on each visit, so after the walk the record describes the last block, the
        // same one whose level is held.
        std::memcpy(record.alpha, &s.aec_property.alpha_metrics, kAlphaSummaryBytes);
    });
    if (!held) return;  // every block was overwritten since the snapshot
    stats.has_pending = true;
    stats.pending_db = heldDb;
    // The figures leave out the block whose summary they travel with, because that block is still
    // pending.
    FillFigures(stats, record);
    m_metrics->SetAecMetrics(record, location);
}

}  // namespace ulmarin
