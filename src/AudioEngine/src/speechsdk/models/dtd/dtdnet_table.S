/* The double-talk network's trained table (dtdnet.qxnw). */
#include "speechsdk/models/frame/nn_embed_table.inc"
#include "speechsdk/models/dtd/dtd_tables.h"

    QIX_EMBED_TABLE qix_dtdnet_trained_table, QIX_DTDNET_TABLE_FILE, QIX_DTDNET_TABLE_FLOATS, qix_dtdnet_descriptor

    .section .note.GNU-stack,"",@progbits
