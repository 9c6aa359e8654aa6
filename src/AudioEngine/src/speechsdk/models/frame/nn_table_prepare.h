#pragma once
// The weight-table preparation that the frame networks (nn_net.h) and the
// 1-D convolution networks (vad/conv1d_net.h) share; each keeps its own plan
// and says only where its table lives. Include it from portable files only.
#include <cstddef>
#include <cstring>
#include <mutex>

namespace nn_table {

// Once per network: build the plan, take `storage(bytes)` (null: the network
// stays unprepared), fill it with the network's construction and the
// descriptor in its slot behind the weights, and use the trained table over
// the constructed one when the network has one; then `finish()` (false: the
// network stays unprepared) builds what is derived from the table in use.
template <class Network, class BuildPlan, class Storage, class Finish>
bool Prepare(Network& network, BuildPlan build_plan, Storage storage, Finish finish) {
    std::call_once(network.once, [&] {
        const auto& net = *network.net;
        build_plan(net, &network.plan);
        const size_t bytes = (network.plan.table_bytes + 31) / 32 * 32;
        float* table = storage(bytes);
        if (table == nullptr) return;
        std::memset(table, 0, bytes);
        if (net.construct != nullptr) net.construct(net, network.plan, table);
        const char* descriptor = net.descriptor;
        std::memcpy(reinterpret_cast<char*>(table) + network.plan.descriptor_slot, &descriptor, sizeof descriptor);
        network.constructed = table;
        network.weights = network.trained != nullptr ? network.trained : table;
        if (!finish()) return;
        network.ready = true;
    });
    return network.ready;
}
template <class Network, class BuildPlan, class Storage>
bool Prepare(Network& network, BuildPlan build_plan, Storage storage) {
    return Prepare(network, build_plan, storage, [] { return true; });
}

// Tests: run on `table`, or with null on the trained table (else the
// construction) again. The network must be prepared.
template <class Network>
void UseWeights(Network& network, const float* table) {
    if (table == nullptr) table = network.trained != nullptr ? network.trained : network.constructed;
    network.weights = table;
}

// The descriptor stored in a table's slot.
template <class Plan>
const char* Descriptor(const Plan& plan, const float* table) {
    const char* descriptor = nullptr;
    std::memcpy(&descriptor, reinterpret_cast<const char*>(table) + plan.descriptor_slot, sizeof descriptor);
    return descriptor;
}

}  // namespace nn_table
