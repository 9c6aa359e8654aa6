#pragma once
// Hands local 16-bit PCM to any number of caller-supplied taps: one list for
// recorded audio, one for playback audio. Every tap of a direction receives
// each block, with a wave-format record built for the call.
//
// Threads:
//  1. Add/Remove and Broadcast may come from different threads; one
//     recursive lock guards both lists and is held across a fan-out, so a
//     tap is never removed while it is being called.
//  2. A tap may add or remove taps of the same broadcaster from inside its
//     callback: removed entries are never visited again in that walk, added
//     ones are visited from the next broadcast on.
//  3. Init empties both lists and must not race a broadcast.
//
// Ownership: taps stay the caller's; a tap must stay alive until removed.
//
//   ulmarin::AudioDataBroadcast b;
//   b.AddLocalRecordDataTransport(&tap, 0);
//   b.BroadcastLocalRecordData(pcm, 480, 48000);
#include <cstdint>
#include <vector>

#include "channel/IQixAeAudioDataExternalTransport.h"
#include "moru/MrMutex.h"

namespace ulmarin {

class AudioDataBroadcast {
public:
    AudioDataBroadcast() = default;
    ~AudioDataBroadcast();
    AudioDataBroadcast(const AudioDataBroadcast&) = delete;
    AudioDataBroadcast& operator=(const AudioDataBroadcast&) = delete;

    void Init();
    // Null transport: TAV_E_LOCAL_DATA_INVALID. The same tap may be added
    // twice (it then receives each block twice); Remove takes every entry.
    uint32_t AddLocalRecordDataTransport(IQixAeAudioDataExternalTransport* transport, int reserve);
    uint32_t RemoveLocalRecordDataTransport(IQixAeAudioDataExternalTransport* transport, int reserve);
    uint32_t AddLocalPlaybackDataTransport(IQixAeAudioDataExternalTransport* transport, int reserve);
    uint32_t RemoveLocalPlaybackDataTransport(IQixAeAudioDataExternalTransport* transport, int reserve);
    // length: handed to the taps unchanged (> 0); sampleRate in Hz. Null data
    // or length < 1: TAV_E_CAPTURE_DATA_INVALID (record) or
    // TAV_E_PLAYBACK_DATA_INVALID (playback), no tap called.
    uint32_t BroadcastLocalRecordData(short* data, int length, unsigned sampleRate);
    uint32_t BroadcastLocalPlaybackData(short* data, int length, unsigned sampleRate);

    size_t RecordTapCount();
    size_t PlaybackTapCount();

private:
    struct TapList {
        std::vector<IQixAeAudioDataExternalTransport*> taps;
        int walking = 0;      // fan-outs in progress on the lock's thread
        bool holes = false;  // entries removed during a walk, compacted after it
    };
    void Add(TapList& list, IQixAeAudioDataExternalTransport* t);
    void Remove(TapList& list, IQixAeAudioDataExternalTransport* t);
    void FanOut(TapList& list, short* data, int length, unsigned sampleRate);
    static size_t Count(const TapList& list);

    TapList m_RecordTransports;
    TapList m_PlaybackTransports;
    CMrMutexThreadRecursive m_Lock;
};

}  // namespace ulmarin
