// A trained weight file (tools/sdk_train/export.py) as a network's table, for
// the tools that run candidate tables: the file's floats at the start of a
// 32-byte-aligned table of the plan's size, the descriptor slot and what
// follows it copied from `descriptor` (a table of the same network). Null when
// the file does not fit the plan. Little-endian hosts only, as the embedding.
#ifndef QIX_TOOLS_WEIGHT_TABLE_FILE_H
#define QIX_TOOLS_WEIGHT_TABLE_FILE_H

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "speechsdk/models/frame/nn_net.h"
#include "speechsdk/models/frame/nn_weight_file.h"

inline float* LoadWeightTable(const std::vector<unsigned char>& file, const nn_plan& plan, const float* descriptor) {
    const size_t floats = static_cast<size_t>(plan.weight_floats);
    uint32_t count = 0;
    if (file.size() != QIX_WEIGHT_FILE_HEADER_BYTES + floats * sizeof(float) || std::memcmp(file.data(), "QXNW", 4) != 0)
        return nullptr;
    std::memcpy(&count, file.data() + 8, sizeof count);
    if (count != floats) return nullptr;
    const size_t bytes = (plan.table_bytes + 31) / 32 * 32;
    auto* table = static_cast<float*>(std::aligned_alloc(32, bytes));
    if (table == nullptr) return nullptr;
    std::memset(table, 0, bytes);
    std::memcpy(table, file.data() + QIX_WEIGHT_FILE_HEADER_BYTES, floats * sizeof(float));
    std::memcpy(reinterpret_cast<unsigned char*>(table) + plan.descriptor_slot,
                reinterpret_cast<const unsigned char*>(descriptor) + plan.descriptor_slot,
                plan.table_bytes - static_cast<size_t>(plan.descriptor_slot));
    return table;
}

#endif
