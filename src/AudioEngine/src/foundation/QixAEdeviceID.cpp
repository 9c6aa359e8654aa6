#include "foundation/QixAEdeviceID.h"

#include <cstring>

void QixAEdeviceID::Reset() {
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    nBTMode = -1;
    nFormFactor = -1;
    nSampleRate = 44100;
}

namespace {

// Zero-terminated comparison over at most `len` bytes of each text.
bool SameText(const char* a, uint32_t aLen, const char* b, uint32_t bLen, uint32_t cap) {
    if (aLen == 0 || aLen != bLen) return false;
    uint32_t n = aLen < cap ? aLen : cap;
    return std::strncmp(a, b, n) == 0;
}

void CopyText(char* dst, uint32_t& dstLen, const char* src, uint32_t srcLen, uint32_t cap) {
    uint32_t n = srcLen < cap ? srcLen : cap;
    dstLen = n;
    std::memcpy(dst, src, n);
}

}  // namespace

bool CompareDeviceId(const QixAEdeviceID& a, const QixAEdeviceID& b) {
    if (a.flow != b.flow) return false;
    if (a.nFormFactor != b.nFormFactor) return false;
    if (!SameText(a.sCoreID, a.nCoreIDLen, b.sCoreID, b.nCoreIDLen, QIXAE_DEVICE_TEXT_LEN)) return false;
    return SameText(a.sFriendlyName, a.nFriendlyNameLen, b.sFriendlyName, b.nFriendlyNameLen,
                    QIXAE_DEVICE_TEXT_LEN);
}

void CopyDeviceId(QixAEdeviceID* d, const QixAEdeviceID* s) {
    if (d == nullptr || s == nullptr || d == s) return;
    d->flow = s->flow;
    d->dwWaveID = s->dwWaveID;
    d->nDeviceType = s->nDeviceType;
    CopyText(d->sFriendlyName, d->nFriendlyNameLen, s->sFriendlyName, s->nFriendlyNameLen, QIXAE_DEVICE_TEXT_LEN);
    CopyText(d->sCoreID, d->nCoreIDLen, s->sCoreID, s->nCoreIDLen, QIXAE_DEVICE_TEXT_LEN);
    CopyText(d->sGUID, d->nGUIDLen, s->sGUID, s->nGUIDLen, QIXAE_DEVICE_TEXT_LEN);
    CopyText(d->sInterfaceID, d->nInterfaceIDLen, s->sInterfaceID, s->nInterfaceIDLen, QIXAE_DEVICE_TEXT_LEN);
    CopyText(d->sReserved, d->nReservedLen, s->sReserved, s->nReservedLen, QIXAE_DEVICE_TEXT_LEN);
    CopyText(d->sUSBSerialNum, d->nUSBSerialNumLen, s->sUSBSerialNum, s->nUSBSerialNumLen,
             QIXAE_DEVICE_SHORT_TEXT_LEN);
    CopyText(d->sBTAdapterID, d->nBTAdapterIDLen, s->sBTAdapterID, s->nBTAdapterIDLen,
             QIXAE_DEVICE_SHORT_TEXT_LEN);
    d->nBTMode = s->nBTMode;
    d->nFormFactor = s->nFormFactor;
    d->nSampleRate = s->nSampleRate;
}

std::string MaskNameForLog(std::string name) {
    if (name.size() < 2) return name;
    std::string::size_type p = name.find("'s");
    if (p != std::string::npos) {
        return std::string("******") + name.substr(p);
    }
    for (std::string::size_type i = 0; i + 1 < name.size(); i += 3) name[i] = '*';
    return name;
}
