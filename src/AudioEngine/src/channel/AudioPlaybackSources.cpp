#include "channel/AudioPlaybackSources.h"

#include <algorithm>

#include "foundation/AeTrace.h"
#include "foundation/TavErrorCodes.h"

namespace ulmarin {

bool AudioPlaybackSources::Contains(const std::vector<uint32_t>& list, uint32_t csi) {
    return std::find(list.begin(), list.end(), csi) != list.end();
}

bool AudioPlaybackSources::StreamEntry::Selects(uint32_t csi) const {
    bool found = Contains(csis, csi);
    return including ? found : !found;
}

uint32_t AudioPlaybackSources::SetCsi4Playback(const unsigned* csis, unsigned count, bool including) {
    QIXAE_TRACE(2, "AudioPlaybackChannelImpl::SetCsi4Playback()  size =" << count << ",bIncluding:" << including);
    if (csis == nullptr && count > 0) return TAV_E_FAIL;
    std::vector<uint32_t> list(csis, csis + count);
    CMrGuardRecursive g(m_playbackLock);
    m_playbackCsis.swap(list);
    m_including = including;
    for (uint32_t c : m_playbackCsis) {
        QIXAE_TRACE(2, "AudioPlaybackChannelImpl::SetCsi4Playback() Hdmi csi =" << c << ", with total size = "
                                                                                << m_playbackCsis.size()
                                                                                << ",m_bIncludingFlag = " << m_including);
    }
    return 0;
}

uint32_t AudioPlaybackSources::ResetCsiStatus4Playback() {
    QIXAE_TRACE(2, "AudioPlaybackChannelImpl::ResetCsiStatus4Playback()");
    CMrGuardRecursive g(m_playbackLock);
    m_playbackCsis.clear();
    m_including = false;
    m_playbackFilter.store(true, std::memory_order_release);
    return 0;
}

bool AudioPlaybackSources::SelectedLocked(uint32_t csi) const {
    bool found = Contains(m_playbackCsis, csi);
    return m_including ? found : !found;
}

bool AudioPlaybackSources::IsSelectedCsi(uint32_t csi) {
    CMrGuardRecursive g(m_playbackLock);
    return SelectedLocked(csi);
}

bool AudioPlaybackSources::IsSelectedCsiRt(uint32_t slot, uint32_t csi) {
    slot %= kMaxStreams;
    if (m_playbackLock.TryLock() != 0) return m_lastSelected[slot];
    bool selected = SelectedLocked(csi);
    m_playbackLock.UnLock();
    m_lastSelected[slot] = selected;
    return selected;
}

uint32_t AudioPlaybackSources::SetCsi4Stream(const unsigned* csis, unsigned count, bool including,
                                             unsigned identifyNumber) {
    QIXAE_TRACE(2, "AudioPlaybackChannelImpl::SetCsi4Stream()  size =" << count << ",bIncluding:" << including
                                                                      << ",identifyNumber:" << identifyNumber);
    CMrGuardRecursive g(m_streamLock);
    if (csis == nullptr && count > 0) {
        QIXAE_TRACE(2, "AudioPlaybackChannelImpl::SetCsi4Stream() param are wrong");
        return TAV_E_FAIL;
    }
    std::vector<uint32_t> list(csis, csis + count);
    auto it = std::find_if(m_entries.begin(), m_entries.end(),
                           [&](const StreamEntry& e) { return e.identify_number == identifyNumber; });
    if (it == m_entries.end()) {
        m_entries.emplace_back();
        it = m_entries.end() - 1;
        it->identify_number = identifyNumber;
    }
    it->csis.swap(list);
    it->including = including;
    it->heard_count = 0;
    for (const StreamEntry& e : m_entries) {
        QIXAE_TRACE(2, "AudioPlaybackChannelImpl::SetCsi4Stream()  identifyNumber =" << e.identify_number
                                                                                    << ", including = " << e.including);
        for (uint32_t c : e.csis) QIXAE_TRACE(2, "AudioPlaybackChannelImpl::SetCsi4Stream() csi =" << c);
    }
    return 0;
}

uint32_t AudioPlaybackSources::ResetCsiStatus4Stream() {
    QIXAE_TRACE(2, "AudioPlaybackChannelImpl::ResetCsiStatus4Stream()");
    std::vector<StreamEntry> gone;
    {
        CMrGuardRecursive g(m_streamLock);
        gone.swap(m_entries);
        m_streamFilter.store(true, std::memory_order_release);
    }
    return 0;
}

bool AudioPlaybackSources::IsStreamSelectedCsi(uint32_t csi) {
    CMrGuardRecursive g(m_streamLock);
    return IsStreamSelectedCsiLocked(csi);
}

size_t AudioPlaybackSources::StreamEntryCount() {
    CMrGuardRecursive g(m_streamLock);
    return m_entries.size();
}

void AudioPlaybackSources::Clear() {
    {
        CMrGuardRecursive g(m_playbackLock);
        m_playbackFilter.store(false, std::memory_order_release);
        m_playbackCsis.clear();
        m_including = false;
    }
    std::vector<StreamEntry> gone;
    {
        CMrGuardRecursive g(m_streamLock);
        m_streamFilter.store(false, std::memory_order_release);
        gone.swap(m_entries);
    }
}

bool AudioPlaybackSources::BeginStreamStep() {
    if (m_streamLock.TryLock() != 0) return false;
    for (StreamEntry& e : m_entries) e.heard_count = 0;
    return true;
}

void AudioPlaybackSources::EndStreamStep() { m_streamLock.UnLock(); }

bool AudioPlaybackSources::IsStreamSelectedCsiLocked(uint32_t csi) const {
    for (const StreamEntry& e : m_entries) {
        if (e.Selects(csi)) return true;
    }
    return false;
}

void AudioPlaybackSources::FilterCurrentCsiLocked(uint32_t csi) {
    for (StreamEntry& e : m_entries) {
        if (e.Selects(csi) && e.heard_count < kMaxStreams) e.heard[e.heard_count++] = csi;
    }
}

void AudioPlaybackSources::UpdateAngle(int angle, uint32_t csi) {
    if (csi == 0) return;
    uint32_t slot = m_angleWrite.load(std::memory_order_relaxed) % kAngleRingSize;
    uint64_t packed = (static_cast<uint64_t>(csi) << 32) | static_cast<uint32_t>(angle);
    m_angles[slot].store(packed, std::memory_order_relaxed);
    m_angleWrite.store(slot + 1, std::memory_order_release);
}

int AudioPlaybackSources::FindAngle(uint32_t csi) const {
    uint32_t write = m_angleWrite.load(std::memory_order_acquire);
    if (csi == 0 || write > kAngleRingSize) return 0;
    uint32_t index = write;
    for (uint32_t n = 0; n < kAngleSearchDepth; ++n) {
        index = index == 0 ? kAngleRingSize - 1 : index - 1;
        uint64_t packed = m_angles[index].load(std::memory_order_relaxed);
        uint32_t entryCsi = static_cast<uint32_t>(packed >> 32);
        if ((entryCsi ^ csi) < 256u) return static_cast<int32_t>(static_cast<uint32_t>(packed));
    }
    return 0;
}

}  // namespace ulmarin
