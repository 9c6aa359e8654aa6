#include "foundation/QixAeMediaBlock.h"

#include <cstring>
#include <new>
#include <pthread.h>

#include "foundation/TavErrorCodes.h"

// Built in this order before first use; the object pool goes first at exit.
CQixMemPool CQixAeMediaBlock::m_MemPool(QIXAE_MEDIA_BLOCK_SIZE, 50);
ObjectPool<CQixAeMediaBlock, DefaultMemoryAllocator> CQixAeMediaBlock::m_ObjPool(32, 1000000);

namespace {

// Blocks whose last release happened on this thread, kept whole (node and
// pooled buffer) so the next Acquire on the thread takes one without a
// single atomic exchange on a pool. Constant-initialised and trivially
// destructible, so reaching it costs no guard; the thread-exit flush is
// registered on first use (OpenBlockCache).
struct BlockCache {
    CQixAeMediaBlock* blocks[CQixAeMediaBlock::kThreadCacheBlocks];
    unsigned int count;
    unsigned char state;  // kCacheFresh, kCacheOpen, kCacheClosed
};
enum : unsigned char { kCacheFresh = 0, kCacheOpen = 1, kCacheClosed = 2 };
thread_local BlockCache t_blockCache{};

void FlushBlocks(BlockCache& c) {
    while (c.count != 0) CQixAeMediaBlock::m_ObjPool.Delete(c.blocks[--c.count]);
}

// Flushes a thread's cache when the thread ends. The key's value sits in the
// thread's own descriptor, so opening the cache allocates nothing (a
// thread_local with a destructor would make the runtime allocate its exit
// record, on the audio thread's first block release).
void CloseBlockCache(void*) {
    t_blockCache.state = kCacheClosed;  // releases after this go to the pools
    FlushBlocks(t_blockCache);
}

struct BlockCacheKey {
    pthread_key_t key{};
    bool ok;
    BlockCacheKey() : ok(pthread_key_create(&key, &CloseBlockCache) == 0) {}
    // Key destructors do not run for the thread that exits the process:
    // flush its cache here, before the pools (defined earlier) go.
    ~BlockCacheKey() { CloseBlockCache(nullptr); }
};
BlockCacheKey g_blockCacheKey;

void OpenBlockCache() {
    const bool registered = g_blockCacheKey.ok && pthread_setspecific(g_blockCacheKey.key, &t_blockCache) == 0;
    t_blockCache.state = registered ? kCacheOpen : kCacheClosed;
}

}  // namespace

CQixAeMediaBlock::CQixAeMediaBlock(unsigned int capacity) {
    m_format.nChannels = 1;
    unsigned char* buffer = nullptr;
    try {
        buffer = m_MemPool.Alloc(capacity);
    } catch (const std::bad_alloc&) {
        buffer = nullptr;
    }
    if (buffer != nullptr) AttachBuffer(buffer, capacity);
}

CQixAeMediaBlock::CQixAeMediaBlock(unsigned char* buffer, AdoptBuffer) {
    m_format.nChannels = 1;
    m_bFromAcquire = true;
    AttachBuffer(buffer, QIXAE_MEDIA_BLOCK_SIZE);
}

void CQixAeMediaBlock::AttachBuffer(unsigned char* buffer, unsigned int capacity) {
    m_pStart = m_pRead = m_pWrite = buffer;
    m_pEnd = buffer + (capacity > QIXAE_MEDIA_BLOCK_SIZE ? capacity : QIXAE_MEDIA_BLOCK_SIZE);
}

CQixAeMediaBlock::~CQixAeMediaBlock() {
    if (m_pStart != nullptr && m_pEnd > m_pStart) {
        m_MemPool.Free(m_pStart, static_cast<unsigned int>(m_pEnd - m_pStart));
    }
    m_pStart = m_pRead = m_pWrite = m_pEnd = nullptr;
}

CQixAeMediaBlock* CQixAeMediaBlock::Acquire(unsigned int capacity) {
    BlockCache& cache = t_blockCache;
    if (capacity <= QIXAE_MEDIA_BLOCK_SIZE && cache.count != 0) {
        CQixAeMediaBlock* cached = cache.blocks[--cache.count];
        unsigned char* buffer = cached->m_pStart;
        // Every field back to its initial value over the buffer the block
        // keeps; the members are trivially destructible, so building over
        // the idle object ends nothing that needs ending.
        CQixAeMediaBlock* block = new (cached) CQixAeMediaBlock(buffer, AdoptBuffer{});
        block->AddReference();
        return block;
    }
    CQixAeMediaBlock* node = m_ObjPool.Get();
    if (node == nullptr) return nullptr;
    CQixAeMediaBlock* block = new (node) CQixAeMediaBlock(capacity);
    if (block->m_pStart == nullptr) {
        m_ObjPool.Delete(block);
        return nullptr;
    }
    block->m_bFromAcquire = true;
    block->AddReference();
    return block;
}

void CQixAeMediaBlock::OnReferenceDestory() {
    if (Cacheable()) {
        BlockCache& cache = t_blockCache;
        if (cache.state != kCacheClosed && cache.count < kThreadCacheBlocks) {
            if (cache.state == kCacheFresh) OpenBlockCache();
            cache.blocks[cache.count++] = this;
            return;
        }
    }
    m_ObjPool.Delete(this);
}

void CQixAeMediaBlock::FlushThreadCache() { FlushBlocks(t_blockCache); }

bool CQixAeMediaBlock::ReservePools(unsigned int blocks) {
    const bool nodes = m_ObjPool.Reserve(blocks);
    const std::size_t free = m_MemPool.GetFreeCount();
    const bool buffers = free >= blocks || m_MemPool.AddMemPoolItem(static_cast<int>(blocks - free)) == 0;
    return nodes && buffers;
}

unsigned int CQixAeMediaBlock::ThreadCacheCount() { return t_blockCache.count; }

uint32_t CQixAeMediaBlock::BytesPerUnit() const {
    return (m_format.nChannels == 1 || m_format.nChannels == 2) ? m_format.nChannels : 1;
}

uint32_t CQixAeMediaBlock::GetUnits() const { return GetLength() / BytesPerUnit(); }

int CQixAeMediaBlock::AdvanceRead(uint32_t bytes) {
    if (bytes > GetLength()) return static_cast<int>(TAV_E_INVALIDARG);
    m_pRead += bytes;
    return 0;
}

int CQixAeMediaBlock::AdvanceWrite(uint32_t bytes) {
    if (bytes > GetSpace()) return static_cast<int>(TAV_E_INVALIDARG);
    m_pWrite += bytes;
    return 0;
}

int CQixAeMediaBlock::Append(const void* data, uint32_t bytes) {
    if (data == nullptr && bytes != 0) return static_cast<int>(TAV_E_POINTER);
    if (bytes > GetSpace()) return static_cast<int>(TAV_E_INVALIDARG);
    if (bytes) std::memcpy(m_pWrite, data, bytes);
    m_pWrite += bytes;
    return 0;
}

void CQixAeMediaBlock::SetDagcParameters(const float* params, int count) {
    if (params) std::memcpy(m_fDagcParams, params, sizeof m_fDagcParams);
    m_nDagcParamCount = count;
}

void CQixAeMediaBlock::SetDagcV2Parameters(const float* params, int count, float gain, const float* paramsV2) {
    SetDagcParameters(params, count);
    m_fDagcGain = gain;
    if (paramsV2) std::memcpy(m_fDagcParamsV2, paramsV2, sizeof m_fDagcParamsV2);
}

CQixAeMediaBlockPoolFactory::CQixAeMediaBlockPoolFactory()
    : m_memPool(QIXAE_MEDIA_BLOCK_SIZE, 50), m_objPool(32, 1000000) {}

CQixAeMediaBlockPoolFactory* CQixAeMediaBlockPoolFactory::Instance() {
    return CMrSingletonT<CQixAeMediaBlockPoolFactory>::Instance();
}
