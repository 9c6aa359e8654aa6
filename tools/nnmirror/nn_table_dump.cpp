// Writes the layer table of every registered network as JSON, for the
// PyTorch mirror (nnmirror.py): regions, layers with every field and their
// kernel geometry, split, input shape, block order, and the plan (region
// offsets, each layer's blocks, the block manifest with each block's
// parity fan-in); the 1-D networks of models/vad/conv1d_net.h as a second
// kind ("kind": "c1": regions, layers, tensors in stored order), and the
// residual-echo network's weight layout ("kind": "nlp").
//
//   nn_table_dump [--list] [<network> ...] [-o <dir>]
//
// With no network names every registered one is written, as <dir>/<name>.json
// and its weight construction as <dir>/<name>.construction.f32 (default dir:
// the current one). A network joins with one line in kNetworks.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "speechsdk/kernels/nn_kernels.h"
#include "speechsdk/models/bwecls/bwecls.h"
#include "speechsdk/models/dtd/dtd.h"
#include "speechsdk/models/frame/nn_net.h"
#include "speechsdk/models/musicnet/musicnet.h"
#include "speechsdk/models/nlp/nlpnet.h"
#include "speechsdk/models/renderbwe/renderbwe.h"
#include "speechsdk/models/se100/se100.h"
#include "speechsdk/models/se1300/se1300.h"
#include "speechsdk/models/se1300tmr/se1300tmr.h"
#include "speechsdk/models/se200/se200.h"
#include "speechsdk/models/se200tmr/se200tmr.h"
#include "speechsdk/models/se50hf/se50hf.h"
#include "speechsdk/models/txbwe/txbwe_net2.h"
#include "speechsdk/models/vad/vad.h"
#include "speechsdk/models/ParityWeights.h"
#include "speechsdk/models/ParityZoo.h"
#include "nn_json.h"

namespace {

void DumpGeometry(Json& j, const nn_geometry& g) {
    j.Key("geometry");
    j.Open('{');
    j.KInt("out_len", g.out_len);
    j.KInt("out_frame", g.out_frame);
    j.KInt("in_len", g.in_len);
    j.KInt("in_frame", g.in_frame);
    j.KInt("in2_len", g.in2_len);
    j.KInt("in2_frame", g.in2_frame);
    j.KInt("w", g.w);
    j.KInt("w2", g.w2);
    j.KInt("b", g.b);
    j.KInt("scratch", g.scratch);
    j.KInt("shares_output", g.shares_output ? 1 : 0);
    j.Close('}');
}

void DumpLayer(Json& j, const nn_net& net, const nn_plan& plan, int32_t i) {
    const nn_layer& l = net.layers[i];
    const nn_kernel_row& row = nn_kernel_row_of(l.kernel);
    j.Open('{');
    j.KInt("index", i);
    j.KStr("kernel", row.name);
    j.KInt("kernel_id", static_cast<int>(l.kernel));
    j.KInt("in", l.in);
    j.KInt("out", l.out);
    j.KInt("in2", l.in2);
    j.KInt("F", l.F);
    j.KInt("Cin", l.Cin);
    j.KInt("Cout", l.Cout);
    j.KInt("T", l.T);
    j.KInt("steps", l.steps);
    j.KInt("out_off", l.out_off);
    j.KInt("in_off", l.in_off);
    j.KInt("dil", l.dil);
    j.KInt("K", l.K);
    j.KInt("in2_off", l.in2_off);
    j.KInt("extra", l.extra);
    j.KInt("param", l.param);
    j.Key("slope");
    j.Float(l.slope);
    j.KInt("weights_of", l.weights_of);
    j.KInt("st", l.st);
    j.KInt("sf", l.sf);
    DumpGeometry(j, row.geometry(l));
    const nn_layer_blocks& lb = plan.layer_blocks[static_cast<size_t>(i)];
    j.Key("blocks");
    j.Open('{');
    j.KInt("w", lb.w);
    j.KInt("w2", lb.w2);
    j.KInt("b", lb.b);
    j.Close('}');
    j.KInt("fan_in", parity::FanIn(l));
    j.Close('}');
}

// Writes the float32 table (host order, little-endian here) without the
// descriptor slot.
bool WriteTable(const std::string& path, const float* table, int32_t floats) {
    FILE* t = std::fopen(path.c_str(), "wb");
    bool ok = t != nullptr && table != nullptr &&
              std::fwrite(table, sizeof(float), static_cast<size_t>(floats), t) == static_cast<size_t>(floats);
    if (t != nullptr) ok = std::fclose(t) == 0 && ok;
    if (ok) std::printf("%s\n", path.c_str());
    return ok;
}

// Opens a dump file, saying why not.
FILE* OpenDump(const char* name, const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) std::fprintf(stderr, "%s: cannot write %s\n", name, path.c_str());
    return f;
}

bool Unprepared(const char* name) {
    std::fprintf(stderr, "%s: the network could not be prepared\n", name);
    return false;
}

// Closes the dump's object and file, then writes the construction beside it
// (<name>.construction.f32).
bool FinishDump(Json& j, FILE* f, const std::string& path, const float* construction, int32_t floats) {
    j.Close('}');
    std::fputc('\n', f);
    bool ok = std::fclose(f) == 0;
    if (ok) std::printf("%s\n", path.c_str());
    return WriteTable(path.substr(0, path.size() - 5) + ".construction.f32", construction, floats) && ok;
}

// Opens the dump's object: its kind (null: a layer table), name and
// descriptor.
void Header(Json& j, const char* kind, const char* name, const char* descriptor) {
    j.Open('{');
    if (kind != nullptr) j.KStr("kind", kind);
    j.KStr("name", name);
    j.KStr("descriptor", descriptor);
}

// Opens a region's object: index, name, frames, the frame's size under
// `width_key`, offset in the state.
void Region(Json& j, int32_t index, const char* name, int32_t frames, const char* width_key, int32_t width,
            int32_t offset) {
    j.Open('{');
    j.KInt("index", index);
    j.KStr("name", name);
    j.KInt("frames", frames);
    j.KInt(width_key, width);
    j.KInt("offset", offset);
}

bool Dump(nn_network& network, const std::string& path) {
    if (!nn_network_prepare(network)) return Unprepared(network.net->name);
    const nn_net& net = *network.net;
    const nn_plan& plan = network.plan;
    FILE* f = OpenDump(net.name, path);
    if (f == nullptr) return false;
    Json j(f);
    Header(j, nullptr, net.name, net.descriptor);
    j.KInt("split", net.split);
    j.KInt("input_frames", net.input_frames);
    j.KInt("input_frame_floats", net.input_frame_floats);
    j.KInt("scratch_region", net.scratch_region);
    j.KStr("order", net.order == nn_block_order::kBiasFirst ? "bias_first" : "weights_first");
    j.KInt("state_floats", plan.state_floats);
    j.KInt("weight_floats", plan.weight_floats);
    j.KInt("descriptor_slot", plan.descriptor_slot);
    j.KInt("table_bytes", static_cast<long long>(plan.table_bytes));
    j.Key("regions");
    j.Open('[');
    for (int32_t r = 0; r < net.region_count; ++r) {
        Region(j, r, net.regions[r].name, net.regions[r].frames, "frame_floats", net.regions[r].frame_floats,
               plan.region_offsets[static_cast<size_t>(r)]);
        j.KInt("floats", nn_region_floats(net.regions[r]));
        j.Close('}');
    }
    j.Close(']');
    j.Key("layers");
    j.Open('[');
    for (int32_t i = 0; i < net.layer_count; ++i) DumpLayer(j, net, plan, i);
    j.Close(']');
    j.Key("blocks");
    j.Open('[');
    for (const nn_block& b : plan.blocks) {
        const nn_layer_blocks& lb = plan.layer_blocks[static_cast<size_t>(b.layer)];
        j.Open('{');
        j.KInt("layer", b.layer);
        j.KInt("offset", b.offset);
        j.KInt("floats", b.floats);
        j.KStr("kind", b.offset == lb.b ? "b" : (b.offset == lb.w2 ? "w2" : "w"));
        j.KInt("fan_in", parity::FanIn(net.layers[b.layer]));
        j.Close('}');
    }
    j.Close(']');
    // The construction in the plan's layout, without the descriptor slot.
    return FinishDump(j, f, path, nn_network_construction(network), plan.weight_floats);
}

// A 1-D network: "kind": "c1", its regions, layers (op conv or block, the
// runner's fields, the plan's tensor offsets) and the tensors in stored
// order with their parity fan-in.
bool DumpC1(c1_network& network, const std::string& path) {
    if (!c1_network_prepare(network)) return Unprepared(network.net->name);
    const c1_net& net = *network.net;
    const c1_plan& plan = network.plan;
    FILE* f = OpenDump(net.name, path);
    if (f == nullptr) return false;
    Json j(f);
    Header(j, "c1", net.name, net.descriptor);
    j.KInt("input_frames", net.input_frames);
    j.KInt("input_channels", net.input_channels);
    j.KInt("state_bytes", net.state_bytes);
    j.KInt("weight_floats", plan.weight_floats);
    j.KInt("descriptor_slot", plan.descriptor_slot);
    j.Key("regions");
    j.Open('[');
    for (int32_t r = 0; r < net.region_count; ++r) {
        Region(j, r, net.regions[r].name, net.regions[r].frames, "channels", net.regions[r].channels,
               plan.region_offsets[r]);
        j.Close('}');
    }
    j.Close(']');
    j.Key("layers");
    j.Open('[');
    for (int32_t i = 0; i < net.layer_count; ++i) {
        const c1_layer& l = net.layers[i];
        j.Open('{');
        j.KInt("index", i);
        j.KStr("name", l.name);
        j.KStr("op", l.op == c1_op::kConv ? "conv" : "block");
        j.KInt("in", l.in);
        j.KInt("out", l.out);
        j.KInt("Cin", l.Cin);
        j.KInt("Cout", l.Cout);
        j.KInt("K", l.K);
        j.KInt("S", l.S);
        j.KInt("steps", l.steps);
        j.KInt("T", l.T);
        j.KInt("out_off", l.out_off);
        j.KInt("in_off", l.in_off);
        j.KInt("shortcut_of", l.shortcut_of);
        j.KInt("w", plan.w[i]);
        j.KInt("b", plan.b[i]);
        j.KInt("sc", l.op == c1_op::kBlock ? plan.sc[l.shortcut_of] : -1);
        j.Close('}');
    }
    j.Close(']');
    j.Key("tensors");
    j.Open('[');
    for (int32_t t = 0; t < net.tensor_count; ++t) {
        const c1_tensor& tensor = net.tensors[t];
        const c1_layer& l = net.layers[tensor.layer];
        const int32_t* where = tensor.role == c1_role::kWeights ? plan.w : tensor.role == c1_role::kBias ? plan.b : plan.sc;
        j.Open('{');
        j.KInt("layer", tensor.layer);
        j.KStr("role", tensor.role == c1_role::kWeights ? "w" : tensor.role == c1_role::kBias ? "b" : "sc");
        j.KInt("offset", where[tensor.layer]);
        j.KInt("floats", c1_tensor_floats(l, tensor.role));
        j.KInt("fan_in", parity::C1FanIn(l, tensor.role));
        j.Close('}');
    }
    j.Close(']');
    return FinishDump(j, f, path, c1_network_construction(network), plan.weight_floats);
}

// The residual-echo network (its pass is code, not a table): "kind":
// "nlp", its weighted layers in stored order with shapes and offsets, and
// the tensors with their parity fan-in (the nn_table_dump name "nlpnet").
bool DumpNlp(const std::string& path) {
    static const char* const kNames[] = {"G4",  "G3",  "G2",  "G1",  "E1",  "E2",  "E3",  "E4",  "E5",  "E6",
                                         "E7",  "E8",  "B1",  "B2",  "B3",  "B4",  "B5",  "B6",  "B7",  "B8",
                                         "D1f", "D1t", "D1r", "D2f", "D2t", "D2r", "D3f", "D3t", "D3r", "out"};
    static_assert(sizeof kNames / sizeof kNames[0] == static_cast<size_t>(nlpnet_layer::kCount), "one name a layer");
    FILE* f = OpenDump("nlpnet", path);
    if (f == nullptr) return false;
    Json j(f);
    Header(j, "nlp", "nlpnet", nlpnet_descriptor());
    j.KInt("weight_floats", kNlpWeightFloats);
    j.KInt("state_bytes", nlpnet_state_size());
    j.Key("scalar_biases");
    j.Open('[');
    for (float v : nn_fconv_scalar_bias_values) j.Float(v);
    j.Close(']');
    j.Key("layers");
    j.Open('[');
    for (int32_t i = 0; i < static_cast<int32_t>(nlpnet_layer::kCount); ++i) {
        const nlpnet_layer_shape l = nlpnet_layer_of(static_cast<nlpnet_layer>(i));
        j.Open('{');
        j.KStr("name", kNames[i]);
        j.KInt("Cout", l.cout);
        j.KInt("Cin", l.cin);
        j.KInt("w", l.w);
        j.KInt("b", l.b);
        j.Close('}');
    }
    j.Close(']');
    j.Key("tensors");
    j.Open('[');
    for (int32_t i = 0; i < static_cast<int32_t>(nlpnet_layer::kCount); ++i) {
        const nlpnet_layer_shape l = nlpnet_layer_of(static_cast<nlpnet_layer>(i));
        for (int32_t part = 0; part < (l.b >= 0 ? 2 : 1); ++part) {
            j.Open('{');
            j.KInt("layer", i);
            j.KStr("role", part == 0 ? "w" : "b");
            j.KInt("offset", part == 0 ? l.w : l.b);
            j.KInt("floats", part == 0 ? l.cout * 3 * l.cin : l.cout);
            j.KInt("fan_in", parity::NlpFanIn(l));
            j.Close('}');
        }
    }
    j.Close(']');
    return FinishDump(j, f, path, nlpnet_construction(), kNlpWeightFloats);
}

template <nn_network& (*kNetwork)()>
bool DumpTable(const std::string& path) {
    return Dump(kNetwork(), path);
}
template <c1_network& (*kNetwork)()>
bool DumpRunner(const std::string& path) {
    return DumpC1(kNetwork(), path);
}

struct Entry {
    const char* name;
    bool (*dump)(const std::string& path);
};

// The registered networks: the layer tables, the 1-D networks on their own
// pass runner (models/vad/conv1d_net.h), the residual-echo network.
const Entry kNetworks[] = {
    {"se200", DumpTable<se200_network>},
    {"se1300", DumpTable<se1300_network>},
    {"se100", DumpTable<se100_network>},
    {"se50hf", DumpTable<se50hf_network>},
    {"se200tmr", DumpTable<se200tmr_network>},
    {"se1300tmr", DumpTable<se1300tmr_network>},
    {"txbwe_net2", DumpTable<txbwe_net2_network>},
    {"musicnet", DumpTable<musicnet_network>},
    {"bwecls_tx", DumpTable<bwecls_tx_network>},
    {"bwecls_render", DumpTable<bwecls_render_network>},
    {"bwe200cls_mask", DumpTable<bwe200cls_mask_network>},
    {"parcls_mask", DumpTable<parcls_mask_network>},
    {"parity_zoo", DumpTable<parity_zoo::Network>},
    {"parity_zoo1d", DumpTable<parity_zoo1d::Network>},
    {"vad24m", DumpRunner<vad24m_network>},
    {"vad2m", DumpRunner<vad2m_network>},
    {"dtdnet", DumpRunner<dtdnet_network>},
    {"nlpnet", DumpNlp},
};

}  // namespace

int main(int argc, char** argv) {
    std::string dir = ".";
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--list") == 0) {
            for (const Entry& e : kNetworks) std::printf("%s\n", e.name);
            return 0;
        }
        if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
            dir = argv[++i];
        } else {
            names.emplace_back(argv[i]);
        }
    }
    int failed = 0;
    for (const Entry& e : kNetworks) {
        bool wanted = names.empty();
        for (const std::string& n : names) wanted = wanted || n == e.name;
        if (wanted && !e.dump(dir + "/" + e.name + ".json")) ++failed;
    }
    for (const std::string& n : names) {
        bool known = false;
        for (const Entry& e : kNetworks) known = known || n == e.name;
        if (!known) {
            std::fprintf(stderr, "unknown network %s (--list names them)\n", n.c_str());
            ++failed;
        }
    }
    return failed == 0 ? 0 : 1;
}
