#pragma once
// For the tests that rely on the networks' documented constructions (exact
// pass-through, level detectors) where a trained table is the default: while
// a ConstructionWeights lives, every network with a committed trained table
// runs its construction; the defaults come back when it goes. Between frames
// only, like the *_use_weights_for_test calls it makes.
#include "speechsdk/models/bwecls/bwecls.h"
#include "speechsdk/models/dtd/dtd.h"
#include "speechsdk/models/frame/nn_net.h"
#include "speechsdk/models/musicnet/musicnet.h"
#include "speechsdk/models/nlp/nlpnet.h"
#include "speechsdk/models/renderbwe/renderbwe.h"
#include "speechsdk/models/se100/se100.h"
#include "speechsdk/models/se200/se200.h"
#include "speechsdk/models/se50hf/se50hf.h"
#include "speechsdk/models/txbwe/txbwe_net2.h"
#include "speechsdk/models/vad/conv1d_net.h"
#include "speechsdk/models/vad/vad.h"

namespace model_test {

class ConstructionWeights {
public:
    ConstructionWeights() {
        for (nn_network* n : Trained()) nn_network_use_weights_for_test(*n, nn_network_construction(*n));
        for (c1_network* n : {&vad24m_network(), &vad2m_network(), &dtdnet_network()})
            c1_network_use_weights_for_test(*n, c1_network_construction(*n));
        nlpnet_use_weights_for_test(nlpnet_construction());
    }
    ~ConstructionWeights() {
        for (nn_network* n : Trained()) nn_network_use_weights_for_test(*n, nullptr);
        for (c1_network* n : {&vad24m_network(), &vad2m_network(), &dtdnet_network()}) c1_network_use_weights_for_test(*n, nullptr);
        nlpnet_use_weights_for_test(nullptr);
    }
    ConstructionWeights(const ConstructionWeights&) = delete;
    ConstructionWeights& operator=(const ConstructionWeights&) = delete;

private:
    using Nets = nn_network* [9];
    static const Nets& Trained() {
        static nn_network* const kNets[9] = {&se200_network(),         &se100_network(),        &musicnet_network(),
                                             &txbwe_net2_network(),    &bwecls_tx_network(),    &bwecls_render_network(),
                                             &bwe200cls_mask_network(), &parcls_mask_network(),  &se50hf_network()};
        return kNets;
    }
};

}  // namespace model_test
