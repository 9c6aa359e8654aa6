/* The render bandwidth extension's trained tables; each slot points at its
 * network's descriptor. */
#include "speechsdk/models/frame/nn_embed_table.inc"
#include "speechsdk/models/renderbwe/renderbwe_tables.h"

    QIX_EMBED_TABLE qix_bwe200cls_mask_trained_table, QIX_BWE200CLS_MASK_TABLE_FILE, QIX_BWE200CLS_MASK_TABLE_FLOATS, qix_bwe200cls_mask_descriptor
    QIX_EMBED_TABLE qix_parcls_mask_trained_table, QIX_PARCLS_MASK_TABLE_FILE, QIX_PARCLS_MASK_TABLE_FLOATS, qix_parcls_mask_descriptor
    QIX_EMBED_TABLE qix_bwecls_render_trained_table, QIX_BWECLS_RENDER_TABLE_FILE, QIX_BWECLS_RENDER_TABLE_FLOATS, qix_bwecls_render_descriptor

    .section .note.GNU-stack,"",@progbits
