/* Manifest of the music classifier's embedded weight file (musicnet.qxnw),
 * read by musicnet.cpp and by musicnet_table.S: plain defines, so the
 * assembler reads them too. */
#ifndef QIX_SPEECHSDK_MUSICNET_TABLES_H
#define QIX_SPEECHSDK_MUSICNET_TABLES_H

#include "speechsdk/models/frame/nn_weight_file.h"

/* Floats of the plan's table: the 94 blocks with their alignment gaps. */
#define QIX_MUSICNET_TABLE_FLOATS 251744

#endif
