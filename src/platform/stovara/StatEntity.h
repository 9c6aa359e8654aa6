#pragma once
// Per-channel statistics entity of the configuration library. It records
// what the codec channels report so tests and tools can read it back.
//
// Threads:
//  1. The update calls and GetSnapshot: any thread; each takes the entity's
//     mutex for a copy, and a record update allocates, so channels call them
//     from their statistics or control paths, not per frame.
//  2. createStovaraEntity / releaseStovaraEntity: control threads, with no
//     other thread using the entity at release.
//
// Ownership: the entity belongs to its creator until releaseStovaraEntity;
// update calls copy the records they are given; GetSnapshot returns a copy.
//
//   tavStore::StovaraEntity* e = nullptr;
//   if (createStovaraEntity(1, callId, &e) == 0) { e->updateFecFlag(true); ...
//                                                releaseStovaraEntity(1, callId, e); }
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace tavStore {

class StovaraEntity {
public:
    StovaraEntity(int entityType, uint32_t callId) : m_type(entityType), m_callId(callId) {}

    uint32_t GetCallId() const { return m_callId; }
    uint32_t getCallId() const { return m_callId; }
    int GetEntityType() const { return m_type; }

    // Each update returns 0; a record is stored as bytes (null or 0 bytes: cleared).
    int updateSendCodecInfo(const void* record, std::size_t size);
    int updatePayloadType(int channelId, int payloadType);
    int updateFecFlag(bool enabled);
    int updateDecodeInfo(int channelId, uint8_t flags, int value);
    int updateJitterStatistics(int channelId, const void* record, std::size_t size, int a, int b);
    int updateE2EDelay(int channelId, int minimum, int maximum, int average);

    struct Snapshot {
        std::vector<uint8_t> sendCodecInfo;
        int sendCodecUpdates = 0;
        int payloadChannel = -1;
        int payloadType = -1;
        int payloadUpdates = 0;
        bool fec = false;
        int fecUpdates = 0;
        int decodeChannel = -1;
        uint8_t decodeFlags = 0;
        int decodeValue = 0;
        int decodeUpdates = 0;
        int jitterChannel = -1;
        std::vector<uint8_t> jitterRecord;
        int jitterA = 0;
        int jitterB = 0;
        int jitterUpdates = 0;
        int e2eChannel = -1;
        int e2eMin = 0, e2eMax = 0, e2eAvg = 0;
        int e2eUpdates = 0;
    };
    Snapshot GetSnapshot() const;

private:
    int m_type;
    uint32_t m_callId;
    mutable std::mutex m_lock;
    Snapshot m_s;
};

// Live entities (tests).
std::size_t StovaraEntityCount();

}  // namespace tavStore

// 0 on success; 0x46004006 for a null out pointer, 0x46004121 when out of
// memory (bits 12-15 set mark a
// failure). The entity lives until releaseStovaraEntity.
int createStovaraEntity(int entityType, uint32_t identityId, tavStore::StovaraEntity** entity);
// 0 on success; 0x46004006 for a null entity.
int releaseStovaraEntity(int entityType, uint32_t callId, tavStore::StovaraEntity* entity);
