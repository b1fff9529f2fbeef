/* The file filters of every file chooser. */
#ifndef QARSEN_LUI_FILEFILTER_H
#define QARSEN_LUI_FILEFILTER_H

#include <gtk/gtk.h>

typedef enum LuiFileKind {
   LUI_FILE_ALL = 0,
   LUI_FILE_DIRECTORY = 1,
   LUI_FILE_RYX = 2,
   LUI_FILE_CFG = 3,
   LUI_FILE_TEAM = 4,
   LUI_FILE_DISK = 5,
   LUI_FILE_DSK = 6,
   LUI_FILE_ISO = 7,
   LUI_FILE_FLOPPY = 8,
   LUI_FILE_OUTPUT = 9,
} LuiFileKind;

/* A new (floating) filter of the kind, or NULL for a kind not in the table. */
GtkFileFilter *Lui_NewFileFilter(int kind);

#endif
