/*
 * An AIO manager named "FaultInject" for the CD-ROM tests: plain positioned
 * I/O on the file, with failures injected at open, size and read, and
 * completions that can be held back until FaultAio_Flush (or Wait) runs
 * them.  Register it after AIOMgr_Init with FaultAio_Register.
 */
#ifndef QARSEN_CDROMLIB_TESTS_FAULTAIO_H
#define QARSEN_CDROMLIB_TESTS_FAULTAIO_H

#include <deque>
#include <functional>

#include "aiomgr/aioMgr.h"

struct FaultAioState {
   AIOMgrError openError = 0;   /* non-zero: every open fails with it */
   AIOMgrError sizeError = 0;   /* non-zero: GetSize fails with it */
   AIOMgrError readError = 0;   /* non-zero: reads fail with it ... */
   int goodReads = 0;           /* ... after this many more succeed */
   bool defer = false;          /* completions wait for a flush */
   int opens = 0;
   int closes = 0;
   int reads = 0;
   std::deque<std::function<void()>> pending;
};

FaultAioState &FaultAio();
/* Resets the state and registers the manager. */
bool FaultAio_Register();
/* Runs the held completions; returns how many ran. */
int FaultAio_Flush();

#endif
