/*
 * Pieces of the debug dumps shared by the record-level and context-level
 * halves.
 */
#ifndef QARSEN_TARN_TARNDEBUGINT_H
#define QARSEN_TARN_TARNDEBUGINT_H

#include <stdio.h>

#include "tarn/tarnInt.h"

/* "(" ")" for flags & 7 == 1, "[" "]" for 7, "<" ">" otherwise. */
void TarnGetGroupDelimiters(uint32_t flags, char *open, char *close);
/* The value part of a node line, by data type. */
void TarnPrintValue(FILE *fout, const TarnSchemaInfo *si, Bool isSchema, const char *value);
/* absPath in schema form equals expectedPath (which must end with "/"). */
Bool TarnCheckSchemaForm(const char *absPath, const char *expectedPath);
/* One node line of a subtree dump. */
void TarnPrintTuple(FILE *fout, TarnCtx *ctx, const char *path, Bool isSchema);

#endif
