/* The music classifier's trained table (musicnet.qxnw). */
#include "speechsdk/models/frame/nn_embed_table.inc"
#include "speechsdk/models/musicnet/musicnet_tables.h"

    QIX_EMBED_TABLE qix_musicnet_trained_table, QIX_MUSICNET_TABLE_FILE, QIX_MUSICNET_TABLE_FLOATS, qix_musicnet_descriptor

    .section .note.GNU-stack,"",@progbits
