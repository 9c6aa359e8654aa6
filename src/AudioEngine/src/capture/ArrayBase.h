#pragma once
// Turns one block of interleaved multi-channel capture samples into mono, in
// place: ReduceChannelPlus averages the channels of each frame;
// StereoToMonoByForce keeps one channel, chosen for two-channel input by
// watching over blocks which channel carries the signal (15 qualifying
// blocks in a row fix the choice until ResetChannelSelect). The mono result
// is the first samples/channels samples of the block, in its sample type.
//
// Threads: not thread-safe; one data thread (the capture I/O thread or the
// share channel's capture path) with resets from its start and stop. No
// allocation, no lock.
//
// Ownership: the data pointer stays the caller's.
//
//   ArrayBase mix;
//   mix.SetType(ArrayBase::kTypeFloat);
//   mix.SetData(buf, bytes);
//   mix.ReduceChannelPlus(2);      // buf now holds bytes / 2 of mono floats
#include <cstdint>

class ArrayBase {
public:
    // 1: 32-bit float (full scale 1.0); any other: signed 16-bit (32768).
    enum eDataType : int32_t { kTypeFloat = 1, kTypeShort = 2 };

    ArrayBase();
    void ResetChannelSelect();
    // length: bytes of the block.
    void SetData(void* data, int length);
    void SetType(eDataType type);
    void StereoToMonoByForce(int channels);
    void ReduceChannelPlus(int channels);
    // Updates the channel vote; false for more than two channels.
    bool FindCorrectChannel(int channels);

    uint32_t SelectedChannel() const { return m_selected; }
    eDataType Type() const { return m_type; }

private:
    template <class T>
    void Reduce(T* d, int n);
    template <class T>
    void Force(T* d, int n);
    template <class T>
    void Measure(const T* d, float& peak0, float& peak1, double& energy0, double& energy1) const;

    void* m_data = nullptr;
    eDataType m_type = kTypeShort;
    uint32_t m_length = 0;
    uint32_t m_count = 0;
    uint32_t m_selected = 0;
    int32_t m_votes0 = 0;
    int32_t m_votes1 = 0;
    float m_fullScale = 32768.0f;
};
