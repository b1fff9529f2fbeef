/*
 * Searching a directory tree of the local host for VM configuration files
 * (".ryx"), optionally only those of one guest operating system or of
 * guest families.  The search runs as an asynchronous operation on an
 * open-ended job: one result {0, 0, 63006 = path} per file found, then a
 * last result {0, outcome}.
 */
#ifndef QARSEN_KILNOR_KILNORFIND_H
#define QARSEN_KILNOR_KILNORFIND_H

#include "kilnor/kilnor.h"

#define KILNOR_ASYNCOP_FIND_VM_FILES 20

/* Guest-OS ids of the filter; any other id names one guest ("win95" 0x5003, ...). */
#define KILNOR_GUEST_ANY 0x5000

/* Family bits of the mask. */
#define KILNOR_GUESTFAMILY_LINUX      0x1
#define KILNOR_GUESTFAMILY_WINDOWS    0x2
#define KILNOR_GUESTFAMILY_WIN9X      0x4
#define KILNOR_GUESTFAMILY_WINNT      0x8
#define KILNOR_GUESTFAMILY_WIN2000    0x10
#define KILNOR_GUESTFAMILY_WINXP      0x20
#define KILNOR_GUESTFAMILY_WINNET     0x40
#define KILNOR_GUESTFAMILY_NETWARE    0x80

/*
 * hostHandle must be the started library's host handle, directory and job
 * given and flags 0, else 3 (and, with a job, the job finishes with {0, 3}).
 * The reserved arguments and text are not used by the search.
 */
KilnorError Kilnor_FindVMFiles(KilnorHandle hostHandle, int flags, const char *directory,
                               int guestId, int familyMask, int reserved, const char *text,
                               int reserved2, KilnorHandle job);

#endif
