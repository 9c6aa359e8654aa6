// Writes the neural codec's networks as JSON for the PyTorch mirror
// (codecmirror.py): the encoder's and decoder's call tables and rings, the
// level predictor's three calls, the pre-denoiser's layer table, rings and
// mask head, and the tensor registry (name, model, kind, byte offset, bytes,
// dims) the weights are read from.
//
//   codec_table_dump [-o <file>]          (default: codec_tables.json)
#include <cstdio>
#include <cstring>
#include <string>

#include "speechcodec/decoder/codec_decoder.h"
#include "speechcodec/denoiser/codec_denoiser_net.h"
#include "speechcodec/encoder/codec_encoder.h"
#include "speechcodec/level/codec_level.h"
#include "speechcodec/modelfile/codec_tensor_table.h"
#include "nn_json.h"

namespace {

// Chained fields of one JSON object.
class Obj {
public:
    // Writes straight through to the shared Json and opens or closes no brace itself, so an Obj
    // can add fields to whatever object is open at that moment. The Json must outlive it.
    explicit Obj(Json& j) : j_(j) {}
    Obj& I(const char* k, long long v) {
        j_.KInt(k, v);
        return *this;
    }
    Obj& S(const char* k, const char* v) {
        j_.KStr(k, v);
        return *this;
    }
    // Json has no keyed call for doubles, so key and value go out separately; nothing may be
    // written between the two.
    Obj& D(const char* k, double v) {
        j_.Key(k);
        j_.Double(v);
        return *this;
    }

private:
    Json& j_;
};

// These three lists are indexed directly by the kind or op value of a table row, with no range
// check. Their order must match the enums, and a new kind needs its name added at the same
// position.
const char* kEncKinds[] = {"conv_elu", "conv_linear", "add_elu", "dilated_elu", "strided_elu"};
const char* kDecOps[] = {"tconv", "elu", "conv_elu", "linear", "add_elu", "dilated_elu", "conv", "tanh"};
const char* kDnKinds[] = {"fconv_relu", "fconv_tanh", "tconv", "unet_f", "unet_tf", "pool_f", "pool_tf", "pointwise"};

// Writes an array of n objects under key. The braces are placed here, so item only adds the fields
// of element i; n = 0 gives an empty array.
template <class F>
void List(Json& j, const char* key, int n, F item) {
    j.Key(key);
    j.Open('[');
    for (int i = 0; i < n; ++i) {
        j.Open('{');
        Obj o(j);
        item(o, i);
        j.Close('}');
    }
    j.Close(']');
}

// The registry's tensor of a model at a byte offset (null: none there).
const codec_tensor_entry* TensorAt(codec_model_index model, long long offset) {
    // The scan stays within the model's own run of tensors, so an equal offset in another model
    // cannot match. Only a tensor's exact start counts; an offset inside one gives null.
    const codec_model_entry& m = codec_tensor_table.models[model];
    for (int i = m.first_tensor; i < m.first_tensor + m.tensor_count; ++i)
        if (codec_tensor_table.tensors[i].offset == offset) return &codec_tensor_table.tensors[i];
    return nullptr;
}

// A call's tensor offset with the registry's name and size for it ("" and
// 0 when the registry has no tensor there).
void TensorFields(Obj& o, const char* key, const char* name_key, const char* bytes_key, codec_model_index model,
                  long long offset) {
    // A negative offset marks a call without this tensor and skips the lookup. The three keys are
    // still written, as -1, "" and 0, so rows keep the same set of fields.
    const codec_tensor_entry* t = offset >= 0 ? TensorAt(model, offset) : nullptr;
    o.I(key, offset).S(name_key, t ? t->name : "").I(bytes_key, t ? t->bytes : 0);
}

// The fields the encoder's and decoder's call rows share.
template <class Call>
void CallFields(Obj& o, const char* kind, const Call& c, codec_model_index model, long long w, long long b) {
    // Any row type with these member names fits. The kind's text and the two tensor offsets come
    // as arguments because the encoder's and decoder's rows name those members differently.
    o.S("kind", kind).I("out", c.out).I("in", c.in).I("in2", c.in2).I("T", c.T).I("K", c.K);
    o.I("Cin", c.Cin).I("Cout", c.Cout).I("SD", c.SD).I("steps", c.steps).I("out_off", c.out_off);
    o.I("in_off", c.in_off).I("L_out", c.L_out).I("L_in", c.L_in).I("L_in2", c.L_in2).I("lag", c.lag);
    TensorFields(o, "w", "w_tensor", "w_bytes", model, w);
    TensorFields(o, "b", "b_tensor", "b_bytes", model, b);
}

void Dump(FILE* f) {
    Json j(f);
    j.Open('{');
    List(j, "tensors", CODEC_TENSOR_COUNT, [](Obj& o, int i) {
        const codec_tensor_entry& t = codec_tensor_table.tensors[i];
        o.S("name", t.name).I("model", t.model).I("kind", t.kind).I("offset", t.offset).I("bytes", t.bytes);
        o.I("d0", t.dims[0]).I("d1", t.dims[1]).I("d2", t.dims[2]);
    });
    // first_tensor counts into the "tensors" array above, so that list has to keep the registry's
    // order and leave nothing out.
    List(j, "models", CODEC_MODEL_COUNT, [](Obj& o, int i) {
        const codec_model_entry& m = codec_tensor_table.models[i];
        o.I("id", m.id).I("size", m.size).I("first_tensor", m.first_tensor).I("tensor_count", m.tensor_count);
    });
    j.Key("encoder");
    j.Open('{');
    List(j, "rings", ENC_RING_COUNT, [](Obj& o, int i) {
        const codec_encoder_ring_entry& r = codec_encoder_rings[i];
        o.S("name", r.name).I("L", r.L).I("W", r.W).I("at", r.at).I("floats", r.floats);
    });
    List(j, "calls", kCodecEncoderCalls, [](Obj& o, int i) {
        const codec_encoder_call& c = codec_encoder_calls[i];
        const bool add = c.kind == ENC_ADD_ELU;  // no tensors
        // An add row passes -1 for both offsets, so its stored values are never looked up. The
        // casts make both arms signed 64-bit, so -1 survives even if the member is unsigned.
        CallFields(o, kEncKinds[c.kind], c, CODEC_MODEL_ENCODER, add ? -1 : static_cast<long long>(c.weights_at),
                   add ? -1 : static_cast<long long>(c.bias_at));
    });
    // This temporary adds its fields to the encoder object, which is still open after the two
    // lists; it has to come before the Close.
    Obj(j).I("input_ring", kCodecEncoderInputRing).I("line", kCodecEncoderLine).I("embedding", kCodecEmbedding);
    j.Close('}');
    j.Key("decoder");
    j.Open('{');
    List(j, "rings", kDecRingCount, [](Obj& o, int i) {
        const codec_decoder_ring_slot& r = kCodecDecoderRings[i];
        o.I("offset", r.offset).I("L", r.frames).I("W", r.channels).I("capacity", r.capacity);
    });
    List(j, "calls", kCodecDecoderCalls, [](Obj& o, int i) {
        const codec_decoder_call& c = kCodecDecoderCallTable[i];
        // No op is singled out here: the row's own offsets are passed on, and a negative one is
        // what marks a missing tensor.
        CallFields(o, kDecOps[c.op], c, CODEC_MODEL_DECODER, c.w_off, c.b_off);
    });
    j.Close('}');
    // The level predictor is code over three kernels, not a table: its calls
    // as codec_level.cpp makes them, the tensors from the registry.
    j.Key("level");
    j.Open('{');
    const codec_tensor_entry* t = codec_tensor_table.tensors;
    // One branch fires per index, so the count of 3 must match the branches; a larger count would
    // add an empty object. Weight offsets are read from the registry by tensor index.
    List(j, "calls", 3, [&](Obj& o, int i) {
        if (i == 0) o.S("kind", "div_const").I("T", kCodecLevelFrames).I("W", 320).I("steps", 1).D("divisor", 50.0);
        if (i == 1)
            o.S("kind", "gconv_elu").I("T", kCodecLevelFrames).I("K", 11).I("Cin", 320).I("G", 10).I("Cout", 160)
                .I("steps", 1).I("w", t[CODEC_T_LVL_GCONV_W].offset).I("b", t[CODEC_T_LVL_GCONV_B].offset);
        if (i == 2) o.S("kind", "dense_nobias").I("n", 160).I("m", 1).I("w", t[CODEC_T_LVL_DENSE_W].offset);
    });
    // The bias is a literal, not a registry value, so a change to the predictor's constant has to
    // be repeated here by hand.
    Obj(j).D("output_bias", -0.183799).I("warmup", kCodecLevelWarmup);
    j.Close('}');
    namespace dn = codec_denoiser_net;
    j.Key("denoiser");
    j.Open('{');
    // kT is itself an index into the ring table, hence the count of kT + 1. The same index goes
    // out as "temp" below.
    List(j, "rings", dn::kT + 1, [](Obj& o, int i) {
        o.I("L", dn::kRingTable[i].L).I("W", dn::kRingTable[i].W).I("offset", dn::kRingOffset[i]);
    });
    List(j, "layers", dn::kLayers, [](Obj& o, int i) {
        const dn::Layer& l = dn::kLayerTable[i];
        o.S("kind", kDnKinds[l.kind]).I("in", l.in).I("in2", l.in2).I("out", l.out).I("F", l.F).I("Cin", l.Cin);
        o.I("Cin2", l.Cin2).I("Cout", l.Cout).I("D", l.D).I("T", l.T).I("steps", l.steps).I("out_off", l.out_off);
        o.I("in_off", l.in_off).I("in_off2", l.in_off2);
        const bool pool = l.kind == dn::kPoolF || l.kind == dn::kPoolTf;  // no tensors
        // Only the two unet kinds carry second weights. For the others w2 is written as -1 with an
        // empty name, whatever the layer row holds.
        const bool two = l.kind == dn::kUnetF || l.kind == dn::kUnetTf;
        TensorFields(o, "b", "b_tensor", "b_bytes", CODEC_MODEL_DENOISER, pool ? -1 : static_cast<long long>(l.bias));
        TensorFields(o, "w", "w_tensor", "w_bytes", CODEC_MODEL_DENOISER, pool ? -1 : static_cast<long long>(l.w));
        TensorFields(o, "w2", "w2_tensor", "w2_bytes", CODEC_MODEL_DENOISER, two ? static_cast<long long>(l.w2) : -1);
    });
    // The 19 is a literal and does not follow a change to the layer table.
    Obj(j).I("smooth_w", dn::kSmoothWeights).I("temp", dn::kT).I("first_half", 19);
    j.Close('}');
    j.Close('}');
    std::fputc('\n', f);
}

}  // namespace

int main(int argc, char** argv) {
    std::string path = "codec_tables.json";
    for (int i = 1; i < argc; ++i) {
        // A trailing -o without a file name falls through to the usage text and exit code 2.
        // Arguments are checked before the file is opened, so a bad call leaves an existing dump
        // untouched.
        if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
            path = argv[++i];
        } else {
            std::fprintf(stderr, "usage: codec_table_dump [-o <file>]\n");
            return 2;
        }
    }
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
    }
    Dump(f);
    // Closing flushes the last buffered output, so a failure there has to count as a failed dump.
    return std::fclose(f) == 0 ? 0 : 1;
}
