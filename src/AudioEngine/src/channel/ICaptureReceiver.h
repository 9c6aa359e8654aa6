#pragma once
// The capture-side receiver that the record, stream-encode and share channels
// implement. The capture engine calls slots 1 and 2 on its I/O thread:
// OnCaptureData must not allocate beyond pooled blocks, block or wait on a
// lock another thread holds. The pcm chunk stays the caller's.
class CQixAeMediaBlock;

class ICaptureReceiver {
public:
    // A media block in place of PCM: accepted and ignored (0).
    virtual int OnCaptureData(CQixAeMediaBlock* block) = 0;
    // samples: 16-bit samples in pcm (all channels); rate in Hz.
    virtual int OnCaptureData(short* pcm, int samples, unsigned rate) = 0;
    virtual void OnCaptureRestarted() = 0;
    virtual bool GetLastAecFlag() = 0;
    virtual float GetLastVadAverage() = 0;

protected:
    ~ICaptureReceiver() = default;
};
