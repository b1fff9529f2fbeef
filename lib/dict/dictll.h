/*
 * One line of a configuration file: name = "value" with optional comment.
 * Values are unescaped from "|XX" on reading; on writing every value is
 * quoted and control bytes, '"', '#', '|' and 0x7F are escaped as "|XX".
 */
#ifndef QARSEN_DICT_DICTLL_H
#define QARSEN_DICT_DICTLL_H

#include <stddef.h>
#include <stdio.h>

#include "misc/basicTypes.h"

struct DynBuf;

/*
 * Parses the first line of buffer (at most length bytes).  line gets a copy
 * without the newline; name/value get new strings for an assignment, else
 * NULL.  Returns the position after the line, or NULL (all outputs NULL)
 * when length is 0.
 */
const char *DictLL_ParseLine(const char *buffer, size_t length, char **line,
                             char **name, char **value);

/* 0 read error, 1 end of file, 2 a line was read. */
int DictLL_ReadLine(FILE *stream, char **line, char **name, char **value);

/* Appends name = "escaped value"\n, or value verbatim when name is NULL. */
Bool DictLL_WriteLine(struct DynBuf *buffer, const char *name, const char *value);
Bool DictLL_WriteLineToFile(FILE *stream, const char *name, const char *value);

/* Escapes value as the writer does; new string. */
char *DictLL_EscapeValue(const char *value);
/* Undoes "|XX" escapes of length bytes; new string (sizeOut optional). */
char *DictLL_UnescapeValue(const char *value, size_t length, size_t *sizeOut);

#endif
