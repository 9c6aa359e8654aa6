/* The residual-echo network's trained table (nlpnet.qxnw). */
#include "speechsdk/models/frame/nn_embed_table.inc"
#include "speechsdk/models/nlp/nlpnet_tables.h"

    QIX_EMBED_TABLE qix_nlpnet_trained_table, QIX_NLPNET_TABLE_FILE, QIX_NLPNET_TABLE_FLOATS, qix_nlpnet_descriptor

    .section .note.GNU-stack,"",@progbits
