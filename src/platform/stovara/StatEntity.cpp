/*
 * Stores the latest statistics reported for a channel and counts the reports of each kind. Every
 * update overwrites its own fields of one Snapshot and raises the matching counter under the
 * entity's mutex, so a reader never sees half an update. The create and release functions wrap new
 * and delete and keep a process-wide count of live entities.
 */
#include "stovara/StatEntity.h"

#include <atomic>
#include <new>

namespace tavStore {
namespace {
std::atomic<std::size_t> g_liveEntities{0};

std::vector<uint8_t> Bytes(const void* record, std::size_t size) {
    // Returns before the pointer arithmetic below, so a null record with a non-zero size is stored
    // as empty.
    if (!record || size == 0) return {};
    const auto* p = static_cast<const uint8_t*>(record);
    return std::vector<uint8_t>(p, p + size);
}
}  // namespace

int StovaraEntity::updateSendCodecInfo(const void* record, std::size_t size) {
    std::lock_guard<std::mutex> g(m_lock);
    m_s.sendCodecInfo = Bytes(record, size);
    // Counts calls, not changes: an identical or empty record raises it too.
    ++m_s.sendCodecUpdates;
    return 0;
}

int StovaraEntity::updatePayloadType(int channelId, int payloadType) {
    std::lock_guard<std::mutex> g(m_lock);
    m_s.payloadChannel = channelId;
    m_s.payloadType = payloadType;
    ++m_s.payloadUpdates;
    return 0;
}

int StovaraEntity::updateFecFlag(bool enabled) {
    std::lock_guard<std::mutex> g(m_lock);
    m_s.fec = enabled;
    ++m_s.fecUpdates;
    return 0;
}

int StovaraEntity::updateDecodeInfo(int channelId, uint8_t flags, int value) {
    std::lock_guard<std::mutex> g(m_lock);
    m_s.decodeChannel = channelId;
    m_s.decodeFlags = flags;
    m_s.decodeValue = value;
    ++m_s.decodeUpdates;
    return 0;
}

int StovaraEntity::updateJitterStatistics(int channelId, const void* record, std::size_t size, int a, int b) {
    std::lock_guard<std::mutex> g(m_lock);
    m_s.jitterChannel = channelId;
    m_s.jitterRecord = Bytes(record, size);
    m_s.jitterA = a;
    m_s.jitterB = b;
    ++m_s.jitterUpdates;
    return 0;
}

int StovaraEntity::updateE2EDelay(int channelId, int minimum, int maximum, int average) {
    std::lock_guard<std::mutex> g(m_lock);
    m_s.e2eChannel = channelId;
    m_s.e2eMin = minimum;
    m_s.e2eMax = maximum;
    m_s.e2eAvg = average;
    ++m_s.e2eUpdates;
    return 0;
}

StovaraEntity::Snapshot StovaraEntity::GetSnapshot() const {
    std::lock_guard<std::mutex> g(m_lock);
    // The copy is complete before the guard unlocks, so all fields belong to the same moment.
    return m_s;
}

std::size_t StovaraEntityCount() { return g_liveEntities.load(); }

}  // namespace tavStore

namespace {
constexpr int kPointerError = 0x46004006;
constexpr int kOutOfMemory = 0x46004121;
}  // namespace

int createStovaraEntity(int entityType, uint32_t identityId, tavStore::StovaraEntity** entity) {
    if (!entity) return kPointerError;
    *entity = new (std::nothrow) tavStore::StovaraEntity(entityType, identityId);
    if (!*entity) return kOutOfMemory;
    // Counted only once the allocation has succeeded, so a failed create leaves the total
    // unchanged.
    tavStore::g_liveEntities.fetch_add(1);
    return 0;
}

// Only the pointer decides what is released; the type and call id are ignored. The entity's mutex
// is destroyed with it, so no update may still be running.
int releaseStovaraEntity(int /*entityType*/, uint32_t /*callId*/, tavStore::StovaraEntity* entity) {
    if (!entity) return kPointerError;
    delete entity;
    tavStore::g_liveEntities.fetch_sub(1);
    return 0;
}
