/*
 * Keeps the tap pointers of each direction in a list and calls them one after another, on the
 * broadcasting thread, for each block of samples. The four public add and remove calls check the
 * pointer and pass the matching list to Add or Remove; the two broadcast calls check the block and
 * pass it to FanOut. Remove and FanOut cooperate through the list's walking count and holes flag,
 * so that entries keep their index while a walk is running.
 */
#include "channel/AudioDataBroadcast.h"

#include <algorithm>

#include "foundation/AeTrace.h"
#include "foundation/TavErrorCodes.h"

namespace ulmarin {

AudioDataBroadcast::~AudioDataBroadcast() {
    m_RecordTransports.taps.clear();
    m_PlaybackTransports.taps.clear();
}

// Only the pointers are dropped; the taps themselves are not deleted. The lock is not taken, so no
// add, remove or count may run on another thread meanwhile.
void AudioDataBroadcast::Init() {
    m_RecordTransports.taps.clear();
    m_PlaybackTransports.taps.clear();
}

void AudioDataBroadcast::Add(TapList& list, IQixAeAudioDataExternalTransport* t) {
    CMrGuardRecursive g(m_Lock);
    list.taps.push_back(t);
}

void AudioDataBroadcast::Remove(TapList& list, IQixAeAudioDataExternalTransport* t) {
    CMrGuardRecursive g(m_Lock);
    // The lock is recursive and FanOut holds it throughout, so a non-zero count seen here means
    // this very thread is inside a callback. Erasing now would shift later taps down one index,
    // and the walk would miss one.
    if (list.walking > 0) {
        // Inside a tap's callback: leave holes so the walk stays in place.
        for (auto& e : list.taps) {
            if (e == t) {
                e = nullptr;
                list.holes = true;
            }
        }
        return;
    }
    list.taps.erase(std::remove(list.taps.begin(), list.taps.end(), t), list.taps.end());
}

void AudioDataBroadcast::FanOut(TapList& list, short* data, int length, unsigned sampleRate) {
    QixWaveFormat f{};
    f.dwSize = 0;
    f.formattag = 0;
    f.nChannels = 1;
    f.nSamplesPerSec = sampleRate;
    // Mono 16-bit samples take 2 bytes each, so 48000 Hz gives 96000 bytes per second.
    f.nAvgBytesPerSec = sampleRate * 2;
    f.nBlockAlign = 2;
    f.wBitsPerSample = 16;
    f.dwAudioCsi = 0xFFFFFFFFu;
    f.bNonInterleaved = 1;
    CMrGuardRecursive g(m_Lock);
    // A count rather than a flag, because a tap may broadcast again from its callback: the inner
    // walk takes it from 2 to 1 and must leave the holes for the outer one.
    ++list.walking;
    // Taps added during the walk wait for the next broadcast.
    size_t n = list.taps.size();
    // Indexing survives the reallocation that an added tap can cause, where an iterator would
    // dangle. The second bound ends the walk if the list was emptied by Init from a callback.
    for (size_t i = 0; i < n && i < list.taps.size(); ++i) {
        IQixAeAudioDataExternalTransport* t = list.taps[i];
        if (t != nullptr) t->OnAudioData(reinterpret_cast<const unsigned char*>(data), static_cast<unsigned>(length), &f, 0);
    }
    // Only the outermost walk compacts: a list of A, null, B becomes A, B, in the same order.
    if (--list.walking == 0 && list.holes) {
        list.taps.erase(std::remove(list.taps.begin(), list.taps.end(), nullptr), list.taps.end());
        list.holes = false;
    }
}

size_t AudioDataBroadcast::Count(const TapList& list) {
    // Holes are left out, so a count taken inside a callback already reflects a removal made
    // there.
    return static_cast<size_t>(std::count_if(list.taps.begin(), list.taps.end(), [](auto* t) { return t != nullptr; }));
}

size_t AudioDataBroadcast::RecordTapCount() {
    CMrGuardRecursive g(m_Lock);
    return Count(m_RecordTransports);
}

size_t AudioDataBroadcast::PlaybackTapCount() {
    CMrGuardRecursive g(m_Lock);
    return Count(m_PlaybackTransports);
}

uint32_t AudioDataBroadcast::AddLocalRecordDataTransport(IQixAeAudioDataExternalTransport* t, int reserve) {
    QIXAE_TRACE(2, "AudioDataBroadcast::AddLocalRecordDataTransport," << static_cast<const void*>(t) << ",lReserve:"
                                                                      << reserve);
    // A null entry would be indistinguishable from a hole, so it never enters the list. The
    // reserve argument is only traced.
    if (t == nullptr) return TAV_E_LOCAL_DATA_INVALID;
    Add(m_RecordTransports, t);
    return 0;
}

uint32_t AudioDataBroadcast::RemoveLocalRecordDataTransport(IQixAeAudioDataExternalTransport* t, int reserve) {
    QIXAE_TRACE(2, "AudioDataBroadcast::RemoveLocalRecordDataTransport," << static_cast<const void*>(t)
                                                                         << ",lReserve:" << reserve);
    if (t == nullptr) return TAV_E_LOCAL_DATA_INVALID;
    // Removing a tap that is not in the list changes nothing and still returns 0.
    Remove(m_RecordTransports, t);
    return 0;
}

uint32_t AudioDataBroadcast::AddLocalPlaybackDataTransport(IQixAeAudioDataExternalTransport* t, int reserve) {
    QIXAE_TRACE(2, "AudioDataBroadcast::AddLocalPlaybackDataTransport," << static_cast<const void*>(t)
                                                                        << ",lReserve:" << reserve);
    if (t == nullptr) return TAV_E_LOCAL_DATA_INVALID;
    Add(m_PlaybackTransports, t);
    return 0;
}

uint32_t AudioDataBroadcast::RemoveLocalPlaybackDataTransport(IQixAeAudioDataExternalTransport* t, int reserve) {
    QIXAE_TRACE(2, "AudioDataBroadcast::RemoveLocalPlaybackDataTransport," << static_cast<const void*>(t)
                                                                           << ",lReserve:" << reserve);
    if (t == nullptr) return TAV_E_LOCAL_DATA_INVALID;
    Remove(m_PlaybackTransports, t);
    return 0;
}

uint32_t AudioDataBroadcast::BroadcastLocalRecordData(short* data, int length, unsigned sampleRate) {
    // FanOut casts the length to unsigned, so a negative value has to be stopped here. With no
    // taps registered the call still returns 0.
    if (data == nullptr || length < 1) {
        QIXAE_TRACE(3, "AudioDataBroadcast::BroadcastLocalRecordData() Zero data");
        return TAV_E_CAPTURE_DATA_INVALID;
    }
    FanOut(m_RecordTransports, data, length, sampleRate);
    return 0;
}

uint32_t AudioDataBroadcast::BroadcastLocalPlaybackData(short* data, int length, unsigned sampleRate) {
    if (data == nullptr || length < 1) {
        QIXAE_TRACE(3, "AudioDataBroadcast::BroadcastLocalPlaybackData() Zero data");
        return TAV_E_PLAYBACK_DATA_INVALID;
    }
    FanOut(m_PlaybackTransports, data, length, sampleRate);
    return 0;
}

}  // namespace ulmarin
