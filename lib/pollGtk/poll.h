/*
 * The process-wide poll interface: the lower libraries register callbacks to
 * run after a delay (once or periodically), when a descriptor is readable or
 * writable, or on the next turn of the main loop.  They never run a loop of
 * their own.
 *
 * Two implementations exist behind this one header: the console's, on the
 * GLib/GTK main loop (lib/pollGtk, Poll_InitGtk), and the web module's own
 * poll loop (lib/poll, Poll_Init).  Callers written against the
 * common part run unchanged on either.
 */
#ifndef QARSEN_POLLGTK_POLL_H
#define QARSEN_POLLGTK_POLL_H

#include <stdint.h>

#include "misc/basicTypes.h"

typedef enum PollClass {
   POLL_LOOP_MAIN = 0,
   POLL_LOOP_IPC = 1,
   POLL_LOOP_RPC = 2,
   POLL_LOOP_TARN = 3,
   POLL_LOOP_MKS = 4,
   POLL_FIXED_CLASSES = 5,
} PollClass;

/* Bit 31 marks a valid set; bit n stands for class n. */
typedef uint32_t PollClassSet;
#define POLL_CS_BIT 0x80000000u
#define POLL_CLASS_SET(c) (POLL_CS_BIT | (1u << (c)))
#define POLL_CS_MAIN 0x80000001u

typedef enum PollEventType {
   POLL_VIRTUALREALTIME = -1,
   POLL_VTIME = 0,
   POLL_REALTIME = 1,    /* info: delay in microseconds */
   POLL_DEVICE = 2,      /* info: descriptor */
   POLL_MAIN_LOOP = 3,   /* info: 0; runs on the next turn of the loop */
   POLL_NUM_QUEUES = 4,
} PollEventType;

/* Registration flags.  Other bits (0x2, 0x10) are kept and take part in removal. */
#define POLL_FLAG_PERIODIC 0x1
#define POLL_FLAG_STANDARD 0x2
#define POLL_FLAG_READ 0x4
#define POLL_FLAG_WRITE 0x8
#define POLL_FLAG_SOCKET 0x10

typedef enum PollBehavior {
   POLL_BEHAVIOR_DEFAULT = 0,
   POLL_BEHAVIOR_TRACK_POWER_STATE = 1,
   POLL_BEHAVIOR_MULTITHREADED = 2,
} PollBehavior;

typedef void (*PollerFunction)(void *clientData);

/* Opaque device lock; neither implementation accepts one (pass NULL). */
typedef struct PollDevLock PollDevLock;

#ifndef QARSEN_STATUS_DEFINED
#define QARSEN_STATUS_DEFINED
typedef enum QarsenStatus {
   QARSEN_STATUS_SUCCESS = 0,
   QARSEN_STATUS_ERROR = 1,
   QARSEN_STATUS_NO_MEMORY = 2,
   QARSEN_STATUS_INSUFFICIENT_RESOURCES = 3,
   QARSEN_STATUS_INVALID_ARGS = 4,
} QarsenStatus;
#endif

/*
 * Registers f(clientData).  Without POLL_FLAG_PERIODIC the registration is
 * gone before its callback runs, so the callback may register again.  Misuse
 * (NULL f, a lock, read and write together, a bad class set or type) ends the
 * process; the only result is QARSEN_STATUS_SUCCESS.
 */
QarsenStatus Poll_Callback(PollClassSet classSet, uint32_t flags, PollerFunction f,
                           void *clientData, PollEventType type, int64_t info,
                           PollDevLock *lock);

/*
 * Removes the first registration of the type equal in all five (the newest;
 * for timers the one due first); FALSE when none matched.
 */
Bool Poll_CallbackRemove(PollClassSet classSet, uint32_t flags, PollerFunction f,
                         void *clientData, PollEventType type);

/* Real-time timer in the main class: flags 0x3 when periodic, else 0x2. */
QarsenStatus Poll_CB_RTime(PollerFunction f, void *clientData, int64_t delayUs,
                           Bool periodic, PollDevLock *lock);
Bool Poll_CB_RTimeRemove(PollerFunction f, void *clientData, Bool periodic);

/* Readable-descriptor watch in the main class: flags 0x7 when periodic, else 0x6. */
QarsenStatus Poll_CB_Device(PollerFunction f, void *clientData, int fd, Bool periodic);
Bool Poll_CB_DeviceRemove(PollerFunction f, void *clientData, Bool periodic);

/*
 * Runs the loop of one class, waiting at most timeoutUs per iteration
 * (0: do not wait); loop FALSE runs one iteration; *exit (may be NULL) set by
 * a callback stops it.  The GTK implementation has no loop of its own: both
 * end the process with the not-implemented failure.
 */
void Poll_LoopTimeout(Bool loop, Bool *exit, PollClass loopClass, int64_t timeoutUs);
void Poll_Loop(Bool loop, Bool *exit, PollClass loopClass);

/*
 * Console only: one bounded pass of the default GLib main context on the
 * calling thread, for threads that must drive the loop themselves.  Waits at
 * most timeoutUs for another thread to release the context, then runs one
 * iteration that blocks at most timeoutUs.  FALSE when the context stayed
 * owned elsewhere (nothing ran).
 */
Bool Poll_PassGtk(int64_t timeoutUs);

/* Console (GTK main loop): arg must be NULL.  Poll_ExitGtk drops every registration. */
void Poll_InitGtk(void *arg);
void Poll_ExitGtk(void);

/* Web module (its own loop). */
void Poll_Init(PollBehavior behavior);
void Poll_Reset(void);
void Poll_Exit(void);

#endif
