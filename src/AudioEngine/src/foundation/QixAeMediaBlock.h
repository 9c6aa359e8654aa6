#pragma once
// Pooled, reference-counted media buffer that carries one piece of audio
// between capture, the channels, the codec and playback. The last release
// returns the block object to the object pool and its buffer to the memory
// pool, so the steady state never reaches the general allocator.
#include <cstddef>
#include <cstdint>

#include "foundation/ObjectPool.h"
#include "foundation/QixAeExport.h"
#include "foundation/QixMemPool.h"
#include "foundation/QixWaveFormat.h"
#include "moru/MrMutex.h"
#include "moru/MrReference.h"
#include "moru/MrSingleton.h"

constexpr unsigned int QIXAE_MEDIA_BLOCK_SIZE = 12000;

// Per-frame values the producers set (60 bytes).
struct tagQixAeMediaBlockProperty {
    float dwEnerge;                 // frame energy in dB x 100
    uint32_t dwCaptureSampleRate;   // rate the device delivered before resampling; 0 = not set
    uint32_t dwInputSampleRate;
    uint32_t dwOutputSampleRate;
    uint32_t dwTimestamp;
    uint8_t bNoiseRemovalMode;
    uint8_t reserved[39];
};
static_assert(sizeof(tagQixAeMediaBlockProperty) == 60, "side record is 60 bytes");

// Side information of multi-microphone processing.
struct tagQixAeMultiMicInfo {
    uint8_t bValid;
    uint8_t bLeader;
    uint32_t uProximityGroup;
    uint8_t uSecondValue;
    uint64_t uTokenTimeMs;
    uint8_t uTokenTag;
    uint64_t uEnqueueTime;  // steady clock, stamped by the encoder queue's monitor
};

class CQixAeMediaBlock : public CMrReferenceControlT<CMrMutexThread> {
public:
    explicit CQixAeMediaBlock(unsigned int capacity = QIXAE_MEDIA_BLOCK_SIZE);
    ~CQixAeMediaBlock() override;
    CQixAeMediaBlock(const CQixAeMediaBlock&) = delete;
    CQixAeMediaBlock& operator=(const CQixAeMediaBlock&) = delete;

    // A pooled block of at least `capacity` bytes holding one reference for
    // the caller; null when no node or buffer can be had.
    static CQixAeMediaBlock* Acquire(unsigned int capacity = QIXAE_MEDIA_BLOCK_SIZE);

    QixWaveFormat& GetFormat() { return m_format; }
    const QixWaveFormat& GetFormat() const { return m_format; }
    tagQixAeMediaBlockProperty* GetProperty() { return &m_property; }
    tagQixAeMultiMicInfo& GetMultiMicInfo() { return m_multiMic; }

    unsigned char* GetStartPtr() const { return m_pStart; }
    unsigned char* GetReadPtr() const { return m_pRead; }
    unsigned char* GetWritePtr() const { return m_pWrite; }
    unsigned char* GetEndPtr() const { return m_pEnd; }
    // Unread bytes (read to write), 0 when write lies before read.
    uint32_t GetLength() const { return m_pWrite > m_pRead ? static_cast<uint32_t>(m_pWrite - m_pRead) : 0; }
    uint32_t GetCapacity() const { return static_cast<uint32_t>(m_pEnd - m_pStart); }
    uint32_t GetSpace() const { return m_pEnd > m_pWrite ? static_cast<uint32_t>(m_pEnd - m_pWrite) : 0; }
    // Unread length in list units: bytes per channel for mono and stereo,
    // bytes for any other channel count.
    uint32_t GetUnits() const;
    // Bytes that one unit takes in this block.
    uint32_t BytesPerUnit() const;

    // Both refuse (TAV_E_INVALIDARG) to move past the write or the end.
    int AdvanceRead(uint32_t bytes);
    int AdvanceWrite(uint32_t bytes);
    // Appends at the write position, bounded by the room left.
    int Append(const void* data, uint32_t bytes);
    void SetFormatChannels(uint16_t channels) { m_format.nChannels = channels; }

    void SetDagcParameters(const float* params, int count);
    void SetDagcV2Parameters(const float* params, int count, float gain, const float* paramsV2);
    const float* GetDagcParameters() const { return m_fDagcParams; }
    int GetDagcParameterCount() const { return m_nDagcParamCount; }
    float GetDagcGain() const { return m_fDagcGain; }
    const float* GetDagcParametersV2() const { return m_fDagcParamsV2; }

    uint32_t m_dwWord = 0;

    static CQixMemPool m_MemPool;
    static ObjectPool<CQixAeMediaBlock, DefaultMemoryAllocator> m_ObjPool;

protected:
    void OnReferenceDestory() override;

private:
    friend class CQixAeMediaBlockList;

    QixWaveFormat m_format{};
    tagQixAeMediaBlockProperty m_property{};
    unsigned char* m_pStart = nullptr;
    unsigned char* m_pRead = nullptr;
    unsigned char* m_pWrite = nullptr;
    unsigned char* m_pEnd = nullptr;
    float m_fDagcParams[5] = {0, 0, 0, 0, 0};
    int m_nDagcParamCount = 0;
    float m_fDagcGain = 1.0f;
    float m_fDagcParamsV2[5] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    tagQixAeMultiMicInfo m_multiMic{};
};

// A second, process-wide pair of pools, released with the utility library's
// singletons. Blocks never take from it.
class CQixAeMediaBlockPoolFactory {
public:
    QIXAE_API static CQixAeMediaBlockPoolFactory* Instance();

    CQixMemPool& MemPool() { return m_memPool; }
    ObjectPool<CQixAeMediaBlock, DefaultMemoryAllocator>& ObjPool() { return m_objPool; }

private:
    friend class CMrSingletonT<CQixAeMediaBlockPoolFactory>;
    CQixAeMediaBlockPoolFactory();
    CQixMemPool m_memPool;
    ObjectPool<CQixAeMediaBlock, DefaultMemoryAllocator> m_objPool;
};
