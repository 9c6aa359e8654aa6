// AudioPlaybackChannelImpl: local data taps and external processing hooks,
// before mixing (per stream) and after the playback chain (per frame).
#include <algorithm>
#include <cstring>

#include "channel/AudioPlaybackChannelImpl.h"
#include "foundation/TavErrorCodes.h"
#include "moru/MrTime.h"

namespace ulmarin {

namespace {

// One trace goes out for this many calls of SendBeforeMixingDataToExternalProcessing, which can
// run once per stream and frame.
constexpr uint32_t kBeforeMixingTracePeriod = 1000;

// The jitter buffer's millisecond clock (mock time when a test sets one).
uint32_t TapClockMs() {
    // UINT64_MAX stands for "no mock time set". The microsecond count is cut to 32 bits of
    // milliseconds, so 5,000,000 us gives 5000 and the result wraps after about 49.7 days; compare
    // two values by unsigned difference.
    uint64_t us = get_mock_time();
    if (us == UINT64_MAX) us = tick_policy::now();
    return static_cast<uint32_t>(us / 1000);
}

// A try-lock held for one tap point; the render thread never waits for the
// control thread that edits a list.
class TryGuard {
public:
    // TryLock returns 0 when it got the lock. The caller must test Locked() before touching the
    // list, because construction succeeds either way.
    explicit TryGuard(CMrMutexThreadRecursive& m) : m_m(m), m_locked(m.TryLock() == 0) {}
    ~TryGuard() {
        // Unlocking a mutex this guard did not get would release the control thread's hold in the
        // middle of an edit.
        if (m_locked) m_m.UnLock();
    }
    bool Locked() const { return m_locked; }

private:
    CMrMutexThreadRecursive& m_m;
    bool m_locked;
};

// Erases every occurrence of p, so one removal undoes repeated adds of the same pointer; a pointer
// that is not in the list changes nothing.
template <class T>
void RemoveAll(std::vector<T*>& v, T* p) {
    v.erase(std::remove(v.begin(), v.end(), p), v.end());
}

}  // namespace

uint32_t AudioPlaybackChannelImpl::AddLocalDataTransport(IQixAeAudioDataExternalTransport* t,
                                                         DataExternalTransportType type) {
    QIXAE_TRACE_THIS(2, "AudioPlaybackChannelImpl::AddLocalDataTransport," << static_cast<const void*>(t)
                                                                           << ",type:" << static_cast<int>(type));
    if (t == nullptr) return TAV_E_LOCAL_DATA_INVALID;
    // The one lock covers both transport lists, and both broadcasters try this same lock.
    // Duplicates are not filtered: a transport added twice gets each frame twice until it is
    // removed.
    CMrGuardRecursive g(m_transports.lock);
    (type == kDataTransportBeforeMixing ? m_streamTransports : m_transports.items).push_back(t);
    return 0;
}

uint32_t AudioPlaybackChannelImpl::RemoveLocalDataTransport(IQixAeAudioDataExternalTransport* t,
                                                            DataExternalTransportType type) {
    QIXAE_TRACE_THIS(2, "AudioPlaybackChannelImpl::RemoveLocalDataTransport," << static_cast<const void*>(t)
                                                                              << ",type:" << static_cast<int>(type));
    if (t == nullptr) return TAV_E_LOCAL_DATA_INVALID;
    CMrGuardRecursive g(m_transports.lock);
    // Broadcasts call their transports with this lock held, so once a control thread returns from
    // here the render thread is no longer inside t and will not call it again from this list.
    RemoveAll(type == kDataTransportBeforeMixing ? m_streamTransports : m_transports.items, t);
    return 0;
}

// The hook list of a location; null for a location the playback side has none.
AudioPlaybackChannelImpl::GuardedList<IQixAeMediaExternalProcessing>* AudioPlaybackChannelImpl::HooksAt(
    MediaExternalProcessingLocation where) {
    // Each location has its own list and lock, so editing one set of hooks does not make the other
    // skip a frame.
    if (where == kMediaProcessingPlaybackBeforeMixing) return &m_hooksBeforeMixing;
    if (where == kMediaProcessingPlaybackBeforeAec) return &m_hooksBeforeAec;
    return nullptr;
}

uint32_t AudioPlaybackChannelImpl::AddDataExternalProcessing(IQixAeMediaExternalProcessing* p,
                                                             MediaExternalProcessingLocation where, int reserve) {
    QIXAE_TRACE_THIS(2, "AudioPlaybackChannelImpl::AddDataExternalProcessing," << static_cast<const void*>(p)
                                                                               << ",lReserve:" << reserve);
    if (p == nullptr) return TAV_E_POINTER;
    GuardedList<IQixAeMediaExternalProcessing>* list = HooksAt(where);
    // A location without a playback list is answered with 0, the same as a real registration,
    // although nothing was stored.
    if (list == nullptr) return 0;
    CMrGuardRecursive g(list->lock);
    list->items.push_back(p);
    return 0;
}

uint32_t AudioPlaybackChannelImpl::RemoveDataExternalProcessing(IQixAeMediaExternalProcessing* p,
                                                                MediaExternalProcessingLocation where, int reserve) {
    QIXAE_TRACE_THIS(2, "AudioPlaybackChannelImpl::RemoveDataExternalProcessing," << static_cast<const void*>(p)
                                                                                  << ",lReserve:" << reserve);
    if (p == nullptr) return TAV_E_POINTER;
    GuardedList<IQixAeMediaExternalProcessing>* list = HooksAt(where);
    if (list == nullptr) return 0;
    CMrGuardRecursive g(list->lock);
    RemoveAll(list->items, p);
    return 0;
}

uint32_t AudioPlaybackChannelImpl::SetCsi4Playback(unsigned* csis, unsigned count, bool including) {
    return m_sources.SetCsi4Playback(csis, count, including);
}

uint32_t AudioPlaybackChannelImpl::SetCsi4Stream(unsigned* csis, unsigned count, bool including,
                                                 unsigned identifyNumber) {
    return m_sources.SetCsi4Stream(csis, count, including, identifyNumber);
}

// Turns planar samples into interleaved ones for the transports. The result is either the input
// pointer itself or the member scratch, so the caller must use it before the next call overwrites
// the scratch.
const uint8_t* AudioPlaybackChannelImpl::Interleave(const uint8_t* data, int bytes, const QixWaveFormat& f,
                                                    uint32_t* outBytes) {
    *outBytes = static_cast<uint32_t>(bytes);
    const uint32_t width = f.wBitsPerSample == 16 ? 2u : f.wBitsPerSample == 32 ? 4u : 0u;
    const uint32_t ch = f.nChannels;
    // Data that is already interleaved, has fewer than two channels, or is neither 16 nor 32 bits
    // wide goes out as it came, with outBytes equal to bytes.
    if (f.bNonInterleaved == 0 || ch < 2 || width == 0) return data;
    // The scratch is sized in Init for the largest frame; nothing grows here.
    if (static_cast<uint32_t>(bytes) > m_interleave.size()) return data;
    // Samples per channel: 1920 bytes of 16-bit stereo give 1920 / (2 * 2) = 480. Bytes that do
    // not fill a whole sample for every channel are dropped from the output length.
    const uint32_t perChannel = static_cast<uint32_t>(bytes) / (width * ch);
    uint8_t* dst = m_interleave.data();
    for (uint32_t i = 0; i < perChannel; ++i) {
        for (uint32_t c = 0; c < ch; ++c) {
            // Channel c starts at sample c * perChannel in the source. With 480 stereo samples per
            // channel, the second channel's first sample moves from index 480 to index 1.
            std::memcpy(dst + (i * ch + c) * width, data + (c * perChannel + i) * width, width);
        }
    }
    *outBytes = perChannel * ch * width;
    return dst;
}

// Runs the hooks in the order they were added on one writable buffer, so a change made by one hook
// is what the next hook and the caller see.
uint32_t AudioPlaybackChannelImpl::SendDataToExternalProcessing(uint8_t* data, int bytes) {
    if (data == nullptr || bytes < 1) {
        QIXAE_TRACE_HOT(m_zeroTrace, 1, "AudioPlaybackChannelImpl::SendDataToExternalProcessing() Zero data");
        return TAV_E_LOCAL_DATA_INVALID;
    }
    TryGuard g(m_hooksBeforeAec.lock);
    // While a control thread edits the list the frame passes unprocessed, and 0 is returned
    // because this is not treated as an error.
    if (!g.Locked()) return 0;
    // No null test is needed here: AddDataExternalProcessing refuses null pointers.
    for (IQixAeMediaExternalProcessing* p : m_hooksBeforeAec.items) {
        p->ProcessAudioData(data, static_cast<unsigned>(bytes), &data_format, nullptr, 0);
    }
    return 0;
}

uint32_t AudioPlaybackChannelImpl::BroadcastLocalData(uint8_t* data, int bytes) {
    if (data == nullptr || bytes < 1) {
        QIXAE_TRACE_HOT(m_zeroTrace, 3, "AudioPlaybackChannelImpl::BroadcastLocalData() Zero data");
        return TAV_E_DATA_TRANSPORT_UNAVAILABLE;
    }
    TryGuard g(m_transports.lock);
    // With nobody listening the format and the interleaving copy are skipped as well.
    if (!g.Locked() || m_transports.items.empty()) return 0;
    // A fresh format is built instead of passing data_format on: its zeroed bNonInterleaved
    // matches the order Interleave produces, and its CSI can differ from the member's.
    QixWaveFormat f{};
    f.nChannels = data_format.nChannels;
    f.nSamplesPerSec = data_format.nSamplesPerSec;
    f.wBitsPerSample = data_format.wBitsPerSample;
    // 16 bits with 2 channels give 16 * 2 / 8 = 4 bytes per sample group, and at 48000 Hz 192000
    // bytes per second.
    f.nBlockAlign = static_cast<uint16_t>(uint32_t{f.wBitsPerSample} * f.nChannels / 8);
    f.nAvgBytesPerSec = f.nBlockAlign * f.nSamplesPerSec;
    // This frame belongs to no single stream, so all bits are set in place of a CSI; the
    // per-stream broadcast puts the real one here.
    f.dwAudioCsi = 0xFFFFFFFFu;
    uint32_t length = 0;
    const uint8_t* payload = Interleave(data, bytes, data_format, &length);
    for (IQixAeAudioDataExternalTransport* t : m_transports.items) {
        if (t != nullptr) t->OnAudioData(payload, length, &f, 0);
    }
    return 0;
}

uint32_t AudioPlaybackChannelImpl::SendBeforeMixingDataToExternalProcessing(uint8_t* data, int bytes, int csi) {
    if (data == nullptr || bytes < 1) {
        QIXAE_TRACE_HOT(m_zeroTrace, 1,
                        "AudioPlaybackChannelImpl::SendBeforeMixingDataToExternalProcessing() Zero data");
        return TAV_E_LOCAL_DATA_INVALID;
    }
    // The counter runs from 1 to 1000 and starts over at 1, where the trace is written. It counts
    // before the lock is tried, so skipped calls count too.
    m_beforeMixingCalls = m_beforeMixingCalls >= kBeforeMixingTracePeriod ? 1 : m_beforeMixingCalls + 1;
    if (m_beforeMixingCalls == 1) {
        QIXAE_TRACE_THIS(2, "AudioPlaybackChannelImpl::SendBeforeMixingDataToExternalProcessing, dwAudioCsi:" << csi);
    }
    TryGuard g(m_hooksBeforeMixing.lock);
    if (!g.Locked()) return 0;
    // Hooks learn which stream they are given from the format, so the CSI must be in place before
    // the first call; it is written once the lock is held and the hooks will run.
    data_format.dwAudioCsi = static_cast<uint32_t>(csi);
    for (IQixAeMediaExternalProcessing* p : m_hooksBeforeMixing.items) {
        p->ProcessAudioData(data, static_cast<unsigned>(bytes), &data_format, nullptr, 0);
    }
    return 0;
}

uint32_t AudioPlaybackChannelImpl::BroadcastLocalDataBeforeMixing(uint8_t* data, int bytes, unsigned csi) {
    if (data == nullptr || bytes < 1) {
        QIXAE_TRACE_HOT(m_zeroTrace, 3, "AudioPlaybackChannelImpl::BroadcastLocalDataBeforeMixing() Zero data");
        return TAV_E_DATA_TRANSPORT_UNAVAILABLE;
    }
    TryGuard g(m_transports.lock);
    if (!g.Locked()) return 0;
    // An empty list is reported as TAV_E_FAIL here, whereas BroadcastLocalData answers 0, so a
    // caller must not read this result as a broken frame.
    if (m_streamTransports.empty()) {
        QIXAE_TRACE_HOT(m_noStreamTapTrace, 3,
                        "AudioPlaybackChannelImpl::BroadcastLocalDataBeforeMixing() m_StreamDataTransportList no size!");
        return TAV_E_FAIL;
    }
    QixWaveFormat f{};
    f.nChannels = data_format.nChannels;
    f.nSamplesPerSec = data_format.nSamplesPerSec;
    f.wBitsPerSample = data_format.wBitsPerSample;
    f.nBlockAlign = static_cast<uint16_t>(uint32_t{f.wBitsPerSample} * f.nChannels / 8);
    f.nAvgBytesPerSec = f.nBlockAlign * f.nSamplesPerSec;
    f.dwAudioCsi = csi;
    uint32_t length = 0;
    const uint8_t* payload = Interleave(data, bytes, data_format, &length);
    // Read once before the loop so that every transport gets the same time for this block; the
    // mixed broadcast passes 0 instead.
    const uint32_t now = TapClockMs();
    for (IQixAeAudioDataExternalTransport* t : m_streamTransports) {
        if (t != nullptr) t->OnAudioData(payload, length, &f, now);
    }
    return 0;
}

}  // namespace ulmarin
