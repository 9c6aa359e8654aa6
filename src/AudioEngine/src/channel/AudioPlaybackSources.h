#pragma once
// The selection state the playback channel consults while it gathers the
// remote streams of one 10 ms step: the playback CSI filter (which streams
// are heard), the stream CSI entries (which streams go into each per-stream
// local mix) with the CSIs heard per entry in the current step, and the ring
// of per-CSI binaural angles the engine feeds.
//
// Threads:
//  1. SetCsi4Playback, ResetCsiStatus4Playback, SetCsi4Stream,
//     ResetCsiStatus4Stream, UpdateAngle, Clear: the engine's control thread.
//     They take the list's lock (and allocate).
//  2. The *Rt operations and FindAngle: the playback I/O thread. They only
//     try the lock (never wait) and allocate nothing: when the control thread
//     holds it, the playback filter repeats the slot's previous answer and
//     the stream entries sit out that step. The angle ring and the filter
//     marks are atomics.
//
// Ownership: plain values; the lists are copied in.
//
//   ulmarin::AudioPlaybackSources sel;
//   sel.SetCsi4Playback(csis, 2, true); sel.ResetCsiStatus4Playback();
//   bool heard = sel.IsSelectedCsiRt(slot, csi);     // I/O thread
#include <atomic>
#include <cstdint>
#include <vector>

#include "moru/MrMutex.h"

namespace ulmarin {

class AudioPlaybackSources {
public:
    static constexpr uint32_t kMaxStreams = 20;
    static constexpr uint32_t kAngleRingSize = 255;
    // Entries walked back from the newest by an angle search.
    static constexpr uint32_t kAngleSearchDepth = 100;

    // A stream CSI entry with the CSIs heard for it in the current step.
    struct StreamEntry {
        uint32_t identify_number = 0;
        std::vector<uint32_t> csis;
        bool including = false;
        uint32_t heard[kMaxStreams] = {};
        uint32_t heard_count = 0;
        bool Selects(uint32_t csi) const;
    };

    // count CSIs from csis (null with count > 0: TAV_E_FAIL, nothing changed).
    // Does not switch filtering on. 0.
    uint32_t SetCsi4Playback(const unsigned* csis, unsigned count, bool including);
    // Empties the list, clears including, switches the playback filter on; 0.
    uint32_t ResetCsiStatus4Playback();
    // Under the lock: found when including, not found otherwise.
    bool IsSelectedCsi(uint32_t csi);
    bool PlaybackFilterOn() const { return m_playbackFilter.load(std::memory_order_acquire); }

    // Replaces the entry of identifyNumber or appends one; TAV_E_FAIL for a
    // null list with count > 0. Does not switch filtering on.
    uint32_t SetCsi4Stream(const unsigned* csis, unsigned count, bool including, unsigned identifyNumber);
    // Removes every entry and switches the stream filter on; 0.
    uint32_t ResetCsiStatus4Stream();
    // True when some entry selects csi.
    bool IsStreamSelectedCsi(uint32_t csi);
    bool StreamFilterOn() const { return m_streamFilter.load(std::memory_order_acquire); }
    size_t StreamEntryCount();

    // Both filters off, both lists empty (UnInit).
    void Clear();

    // I/O thread, per step.
    // Playback filter for the stream of `slot` (0..19).
    bool IsSelectedCsiRt(uint32_t slot, uint32_t csi);
    // Starts a step: takes the stream lock when it is free (true) and empties
    // the heard lists; EndStreamStep releases it. Between the two the
    // entries may be read through Entries().
    bool BeginStreamStep();
    void EndStreamStep();
    bool IsStreamSelectedCsiLocked(uint32_t csi) const;
    // Adds csi to the heard list of every entry that selects it.
    void FilterCurrentCsiLocked(uint32_t csi);
    const std::vector<StreamEntry>& EntriesLocked() const { return m_entries; }

    // Angle ring: csi 0 is ignored.
    void UpdateAngle(int angle, uint32_t csi);
    // The angle of the newest of the last 100 entries whose CSI differs from
    // csi in the low 8 bits only; 0 for csi 0 or when none matches.
    int FindAngle(uint32_t csi) const;
    uint32_t AngleWriteIndex() const { return m_angleWrite.load(std::memory_order_acquire); }

private:
    static bool Contains(const std::vector<uint32_t>& list, uint32_t csi);
    bool SelectedLocked(uint32_t csi) const;

    CMrMutexThreadRecursive m_playbackLock;
    std::vector<uint32_t> m_playbackCsis;
    bool m_including = false;
    std::atomic<bool> m_playbackFilter{false};
    bool m_lastSelected[kMaxStreams] = {true, true, true, true, true, true, true, true, true, true,
                                        true, true, true, true, true, true, true, true, true, true};

    CMrMutexThreadRecursive m_streamLock;
    std::vector<StreamEntry> m_entries;
    std::atomic<bool> m_streamFilter{false};

    // {csi, angle} packed: csi in the high 32 bits.
    std::atomic<uint64_t> m_angles[kAngleRingSize] = {};
    std::atomic<uint32_t> m_angleWrite{0};
};

}  // namespace ulmarin
