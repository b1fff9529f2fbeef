/*
 * The database every console run starts with: a fresh private database with
 * the host services' schema declared for a single-user console.  The build
 * keeps an image of it in the program (image/), which a run opens instead
 * of declaring the schema again; a run without the image declares it.
 */
#ifndef QARSEN_ZELILINUX_STARTDB_H
#define QARSEN_ZELILINUX_STARTDB_H

#include "tarn/tarn.h"

namespace ui {

/* A new start database in *db (null on failure, with the error returned). */
TarnRet DeclareStartDb(TarnDb **db);

/*
 * The start database from the image in the console program (only the
 * console program has it), as the process heap's first use; null when
 * there is none or it does not open (logged), so that the run declares.
 */
TarnDb *OpenStartDbImage();

} // namespace ui

#endif
