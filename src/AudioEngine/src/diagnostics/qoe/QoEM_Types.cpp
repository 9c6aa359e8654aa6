/*
 * Deep-copies a report so that each copy owns its speaker array.
 */
#include "diagnostics/qoe/QoEM_Types.h"

#include <new>

namespace QoEM {

QoEM_RptParams& QoEM_RptParams::operator=(const QoEM_RptParams& o) {
    if (this == &o) return *this;
    delete[] speakers;
    speakers = nullptr;
    overall = o.overall;
    speakerCount = 0;
    if (o.speakerCount > 0 && o.speakers) {
        // If this fails, the copy keeps the overall entry and reports zero speakers, so count and
        // array still agree.
        speakers = new (std::nothrow) SpkParams[o.speakerCount];
        if (speakers) {
            for (int i = 0; i < o.speakerCount; ++i) speakers[i] = o.speakers[i];
            speakerCount = o.speakerCount;
        }
    }
    return *this;
}

}  // namespace QoEM
