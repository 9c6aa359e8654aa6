/* The small voice-activity network's trained table (vad2m.qxnw). */
#include "speechsdk/models/frame/nn_embed_table.inc"
#include "speechsdk/models/vad/vad_tables.h"

    QIX_EMBED_TABLE qix_vad2m_trained_table, QIX_VAD2M_TABLE_FILE, QIX_VAD2M_TABLE_FLOATS, qix_vad2m_descriptor

    .section .note.GNU-stack,"",@progbits
