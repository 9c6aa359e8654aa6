#pragma once
// The playback-side receiver the playback channel implements. The playback
// engine pulls slot 2 on its I/O thread for every device buffer and hands the
// application's ringtone provider to slot 4 (null on removal). Slots 0 and 3
// answer 0 and do nothing; slot 1 is the mono push form.
//
// Threads: slots 1 and 2 on the playback I/O thread (no allocation, no
// waiting on a lock another thread holds); slot 4 on the control thread.
// Ownership: the buffers and the provider stay the caller's.
class CQixAeMediaBlock;
class IPlaybackProviderInterface;

class IPlaybackReceiver {
public:
    virtual int OnPlaybackData(CQixAeMediaBlock* block) = 0;
    // out: `samples` 16-bit samples at `rate` Hz. Returns samples delivered.
    virtual int OnPlaybackData(short* out, int samples, unsigned rate) = 0;
    // out: room for `samples` samples of each of `channels` planar channels;
    // *out_channels: channels delivered (1 or 2). Returns samples per channel.
    virtual int OnPlaybackData(short* out, int samples, unsigned rate, unsigned short channels,
                               short* out_channels) = 0;
    virtual int ReceiverSlot3() = 0;
    virtual int SetRingtoneDataProvider(IPlaybackProviderInterface* provider) = 0;

protected:
    ~IPlaybackReceiver() = default;
};
