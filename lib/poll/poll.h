/*
 * The web module's poll loop: the process-wide poll interface
 * (pollGtk/poll.h) on a poll(2) loop of its own, with Poll_Init, Poll_Reset
 * and Poll_Exit.  The process is single-threaded: nothing is locked.
 */
#ifndef QARSEN_POLL_POLL_H
#define QARSEN_POLL_POLL_H

#include <stdint.h>

#include "pollGtk/poll.h"

/* Test seam: the loop's clock in microseconds (NULL: Hostinfo_MonotonicUs). */
typedef int64_t (*PollClockFunc)(void);
void Poll_SetClock(PollClockFunc clock);

#endif
