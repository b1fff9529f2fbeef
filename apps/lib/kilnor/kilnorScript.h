/*
 * Scripts and script lists.  A script handle (type 7) is either a script
 * object file whose object element is "VMScript", or a plain script: a text
 * file holding only the code, whose other values live in an object file
 * held in memory.  Every VM and team owns the scripts found in the
 * directory "scripts" beside its object file.  Handles handed out carry one
 * reference for the caller.
 */
#ifndef QARSEN_KILNOR_KILNORSCRIPT_H
#define QARSEN_KILNOR_KILNORSCRIPT_H

#include "kilnor/kilnor.h"

/* String properties, kept in the "VMScript" element under the names shown. */
#define KILNOR_PROPERTY_SCRIPT_LANGUAGE       51000   /* "Language" */
#define KILNOR_PROPERTY_SCRIPT_INTERPRETER    51001   /* "Interpreter" */
#define KILNOR_PROPERTY_SCRIPT_CODE           51002   /* "Code" */
#define KILNOR_PROPERTY_SCRIPT_ERROR_RESPONSE 51003   /* "ErrorResponse" */
#define KILNOR_PROPERTY_SCRIPT_DESCRIPTION    51004   /* "Description" */

/* Create option: a plain script over an existing text file. */
#define KILNOR_SCRIPT_PLAIN 0x1

/* path may be null for an object script held in memory; 16 when the object file exists. */
KilnorError KilnorScript_Create(KilnorHandle host, const char *path, int options,
                                KilnorHandle *outScript);
/* A script object file, or a plain script when path is not an object file. */
KilnorError KilnorScript_Open(KilnorHandle host, const char *path, KilnorHandle *outScript);
/* Removes the script's files and marks the handle deleted; 7 while a commit runs. */
KilnorError KilnorScript_Delete(KilnorHandle script);

/*
 * The owner is a VM or a team handle; outScript and outCount may be null.
 * A script's name is a plain entry of the scripts directory: 3 for one
 * holding '/', or empty, "." or "..".
 */
KilnorError Kilnor_AddScript(KilnorHandle owner, const char *name, int options,
                             KilnorHandle *outScript);
KilnorError Kilnor_RemoveScript(KilnorHandle owner, KilnorHandle script);
KilnorError Kilnor_GetNumScripts(KilnorHandle owner, int *outCount);
KilnorError Kilnor_GetScript(KilnorHandle owner, int index, KilnorHandle *outScript);

/* Registers the script handle type; idempotent. */
void KilnorScript_Setup(void);

#endif
