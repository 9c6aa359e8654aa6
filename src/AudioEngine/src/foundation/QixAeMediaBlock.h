#pragma once
// Pooled, reference-counted media buffer that carries one stretch of audio
// between capture, the channels, the codec and playback. The last release
// returns the block, with its buffer, to a small cache of the releasing
// thread (up to kThreadCacheBlocks blocks), from which the next Acquire on
// that thread takes it; past that bound, and when the thread ends, the
// block object goes back to the object pool and its buffer to the memory
// pool. The steady state never reaches the general allocator.
//
// Threads:
//  1. Acquire, AddReference and ReleaseReference: any thread, at once. With
//     a block in the thread's cache an Acquire or a last release touches no
//     shared state; otherwise it takes the pools' lock-free paths.
//  2. Bounded exceptions on a real-time thread: a pool that runs dry grows
//     under its lock (ReservePools, at engine start and from the engine's
//     idle thread, keeps a reserve so that it does not); a capacity above
//     12000 bytes is a separate allocation.
//     (The first last-release on a thread registers the cache's flush at
//     thread exit in a thread-specific key: no allocation.)
//  3. The data and side records of one block are written by its producer
//     before it hands the block on and only read afterwards; the block has
//     no lock of its own.
//  4. FlushThreadCache returns the calling thread's cached blocks to the
//     pools (for threads that go idle); a thread that ends does it itself.
//     Blocks must not be released after the process's static destruction.
//
// Ownership: Acquire gives the caller one reference; whoever holds a
// reference may read the block, and the last release gives it back. The
// buffer belongs to the block (GetStartPtr..GetEndPtr); pointers into it are
// valid while a reference is held.
//
//   CQixAeMediaBlock* b = CQixAeMediaBlock::Acquire();     // 12000 bytes, one reference
//   b->GetFormat() = MakeQixWaveFormat(48000, 1, 16);
//   b->Append(pcm, 960);                                     // bytes, bounded by the room
//   list.PushBack(b);                                        // the list takes its own reference
//   b->ReleaseReference();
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

// Cache-line aligned and 256 bytes long: the pool's neighbouring blocks are
// often held by other threads, and a block is written on every acquire and
// release.
class alignas(64) CQixAeMediaBlock : public CMrReferenceControlT<CMrMutexThread> {
public:
    explicit CQixAeMediaBlock(unsigned int capacity = QIXAE_MEDIA_BLOCK_SIZE);
    ~CQixAeMediaBlock() override;
    CQixAeMediaBlock(const CQixAeMediaBlock&) = delete;
    CQixAeMediaBlock& operator=(const CQixAeMediaBlock&) = delete;

    // A pooled block of at least `capacity` bytes (bytes, 1..4294967295;
    // up to 12000 gives a 12000-byte pooled buffer) holding one reference for
    // the caller; null when no node or buffer can be had.
    static CQixAeMediaBlock* Acquire(unsigned int capacity = QIXAE_MEDIA_BLOCK_SIZE);
    // Returns the calling thread's cached blocks to the two pools. A thread
    // that ends does this by itself.
    static void FlushThreadCache();
    // Blocks the calling thread holds in its cache.
    static unsigned int ThreadCacheCount();
    static constexpr unsigned int kThreadCacheBlocks = 8;
    // Grows both pools, when they hold fewer, until `blocks` pooled blocks
    // (node and buffer) can be acquired without growth. Control or idle
    // thread (it locks and allocates); true when the reserve is there. Run
    // at set-up and then every so often, it keeps real-time threads from
    // growing a pool themselves.
    static bool ReservePools(unsigned int blocks = kPoolReserveBlocks);
    static constexpr unsigned int kPoolReserveBlocks = 128;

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

    // The pools every block takes from; built before first use.
    static CQixMemPool m_MemPool;
    static ObjectPool<CQixAeMediaBlock, DefaultMemoryAllocator> m_ObjPool;

protected:
    void OnReferenceDestory() override;

private:
    friend class CQixAeMediaBlockList;
    struct AdoptBuffer {};
    // A fresh block over a pooled buffer the caller already holds.
    CQixAeMediaBlock(unsigned char* buffer, AdoptBuffer);
    void AttachBuffer(unsigned char* buffer, unsigned int capacity);
    bool Cacheable() const { return m_bFromAcquire && m_pStart != nullptr && GetCapacity() == QIXAE_MEDIA_BLOCK_SIZE; }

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
    bool m_bFromAcquire = false;  // made by Acquire: its last release may keep it in the thread's cache
};

// A second, process-wide pair of pools, released with the utility library's
// singletons. Blocks never take from it.
static_assert(sizeof(CQixAeMediaBlock) % 128 == 0, "blocks share no cache-line pair in the pool");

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
