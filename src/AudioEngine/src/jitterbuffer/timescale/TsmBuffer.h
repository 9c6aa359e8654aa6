#pragma once
// Fixed-capacity FIFO of 16-bit frames (one or two interleaved channels),
// compacted on each put.
//
// Threads: construction allocates (capacity frames x 2 channels); every other
// call on one thread at a time (the tempo changer's), no lock, no allocation.
//
// Ownership: PtrBegin/PtrEnd point into the FIFO's own array, valid until the
// next put, get or Clear.
//
//   TsmBuffer b(2);                               // channels, capacity frames
//   b.PutSamples(pcm, 480);                       // frames
//   int n = b.GetSamples(out, 480);               // frames, at least the minimum read
#include <cstdint>
#include <memory>

// The FIFO interface: frames of one or two interleaved 16-bit channels.
class TsmBufferBase {
public:
    virtual ~TsmBufferBase() = default;
    virtual short* PtrBegin() = 0;
    virtual int PutSamples(const short* data, int frames) = 0;
    virtual int GetSamples(short* out, int frames) = 0;
    virtual int GetSamples(float* out, int frames) = 0;
    virtual int GetNumSamples(int frames) = 0;
    virtual int numSamplesInBuffer() const = 0;
    virtual void Clear() = 0;
    virtual void PutNumSamples(int frames) = 0;
};

class TsmBuffer : public TsmBufferBase {
public:
    static constexpr int kCapacityFrames = 7200;

    explicit TsmBuffer(int channels = 2, int capacityFrames = kCapacityFrames);
    ~TsmBuffer() override;
    TsmBuffer(const TsmBuffer&) = delete;
    TsmBuffer& operator=(const TsmBuffer&) = delete;

    short* PtrBegin() override;
    // Returns the frames now buffered.
    int PutSamples(const short* data, int frames) override;
    // Frames delivered; 0 for a null out or a read below the minimum read size.
    int GetSamples(short* out, int frames) override;
    int GetSamples(float* out, int frames) override;
    int GetNumSamples(int frames) override;
    int numSamplesInBuffer() const override;
    void Clear() override;
    void PutNumSamples(int frames) override;

    // Room for frames more (applying the overflow rule); the write pointer.
    short* PtrEnd(int frames);
    void SetChannels(int channels);
    int GetChannels() const { return m_nChannels; }
    void SetMinSamples(int frames) { m_nMinRead = frames; }
    // Frames refused because a single put exceeded the capacity.
    uint64_t GetDroppedFrames() const { return m_ullDropped; }

private:
    void Compact();
    void MakeRoom(int frames);

    std::unique_ptr<short[]> m_pSamples;
    int m_nFrames = 0;
    int m_nChannels;
    int m_nMinRead = 480;
    int m_nBegin = 0;
    int m_nCapacity;
    uint64_t m_ullDropped = 0;
};
