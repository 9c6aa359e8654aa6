/* Manifest of the render bandwidth extension's embedded weight files
 * (bwe200cls_mask.qxnw: the extension's mask network; parcls_mask.qxnw: the
 * music variant's; bwecls_render.qxnw: the frame classifier's render
 * instance, which both models run), read by renderbwe.cpp, bwecls.cpp and
 * renderbwe_table.S: plain defines, so the assembler reads them too. */
#ifndef QIX_SPEECHSDK_RENDERBWE_TABLES_H
#define QIX_SPEECHSDK_RENDERBWE_TABLES_H

#include "speechsdk/models/frame/nn_weight_file.h"

/* Floats of each plan's table (the blocks with their alignment gaps). */
#define QIX_BWE200CLS_MASK_TABLE_FLOATS 167460
#define QIX_PARCLS_MASK_TABLE_FLOATS 167458
#define QIX_BWECLS_RENDER_TABLE_FLOATS 96288

/* 1: the trained table is the network's default weights (it beat its
 * construction on the measure in README.md); 0: the construction. The
 * classifier and the extension's mask were trained together and switch
 * together. */
#define QIX_RENDERBWE_TRAINED_IS_DEFAULT 1
#define QIX_PARCLS_TRAINED_IS_DEFAULT 1

/* 0: automatic choices (the session's load rule, the render analysis) never
 * pick either render model although it runs trained: the step rebuilds the
 * band above 3.8 kHz whatever the input holds, so already wideband audio
 * does not come through unchanged (README.md). An explicit request still
 * runs them. */
#define QIX_RENDERBWE_AUTOMATIC 0

#endif
