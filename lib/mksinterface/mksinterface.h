/*
 * A procedural view of one VM's screen state in a Tarn tree, for a client
 * that embeds it: the VM's mks/ subtree (and its guest's resolution-set
 * capability) is watched and its changes become calls of the client's
 * callbacks; getters, setters and state requests act on the same nodes,
 * beside a guest resolution-set job and a reconnect command of the remote
 * display.
 *
 * Call MKSInterface_Init once before creating interfaces and
 * MKSInterface_Exit once at the end: every interface made by
 * MKSInterface_Create lives on the database and poll object kept there.
 * Everything runs on the thread that runs the poll loop; callbacks come
 * from that loop and may destroy their interface.
 *
 * A pending state request of one kind (its new/ node not empty) blocks
 * further requests of that kind until the display side takes it; the
 * resolution-set jobs and reconnect commands remove their own entries once
 * their outcome arrives.
 */
#ifndef QARSEN_MKSINTERFACE_MKSINTERFACE_H
#define QARSEN_MKSINTERFACE_MKSINTERFACE_H

#include <stdint.h>

#include "misc/basicTypes.h"
#include "tarn/tarn.h"

/* Grab states as the callbacks and getters report them. */
enum {
   MKSIF_GRAB_UNGRABBED_HARD = 0,
   MKSIF_GRAB_UNGRABBED_SOFT = 1,
   MKSIF_GRAB_GRABBED = 2,   /* "grabbed" and "grabbedMotion" */
};

/* Window states: not set, "windowed", "fullScreen". */
enum {
   MKSIF_WINDOW_UNSET = 0,
   MKSIF_WINDOW_WINDOWED = 1,
   MKSIF_WINDOW_FULLSCREEN = 2,
};

typedef struct MKSInterface MKSInterface;

/*
 * The client's callbacks; a NULL entry is skipped.  Every callback gets the
 * interface and the user data given at creation first.
 */
typedef struct MKSInterfaceCallbacks {
   /* present/ changed: 1 for a number other than 0, 0 for 0, -1 when it cannot be read. */
   void (*presentChanged)(MKSInterface *mksif, uintptr_t userData, signed char present);
   void (*grabStateChanged)(MKSInterface *mksif, uintptr_t userData, int grabState);
   void (*releaseEventChanged)(MKSInterface *mksif, uintptr_t userData, Bool releaseEvent);
   /* Anything at or below virtualScreen/ changed. */
   void (*virtualScreenChanged)(MKSInterface *mksif, uintptr_t userData);
   void (*windowStateChanged)(MKSInterface *mksif, uintptr_t userData, int windowState);
   /* Once per combination the display side reported pressed. */
   void (*hookedKeysPressed)(MKSInterface *mksif, uintptr_t userData, const char *keys);
   /* An id/ under msg/event/#/ changed; the list holds no update records. */
   void (*msgEvent)(MKSInterface *mksif, uintptr_t userData, TarnUpdate *updates);
   /* A job of MKSInterface_SetResolution ended; success when it was "done". */
   void (*resolutionSetDone)(MKSInterface *mksif, uintptr_t userData, int jobIndex, Bool success);
   void (*resolutionCapChanged)(MKSInterface *mksif, uintptr_t userData, Bool canSet);
   void (*remoteConnected)(MKSInterface *mksif, uintptr_t userData, Bool connected);
   /* Anything at or below consoles/local/#/ changed. */
   void (*localConsolesChanged)(MKSInterface *mksif, uintptr_t userData);
} MKSInterfaceCallbacks;

/* Keeps one reference to each; FALSE for a NULL argument. */
Bool MKSInterface_Init(TarnDb *db, ITarnPoll *poll);
/* Drops what Init kept. */
Bool MKSInterface_Exit(void);

/*
 * The interface of the VM at vmPath (absolute, ending in "/") on a context
 * of its own on the kept database, or NULL with a warning.  Creating
 * without MKSInterface_Init is a consistency failure.
 */
MKSInterface *MKSInterface_Create(const char *vmPath, const MKSInterfaceCallbacks *callbacks,
                                  uintptr_t userData);
/* The same on a clone of ctx (user, callback parameters, path, poll registration). */
MKSInterface *MKSInterface_CreateFromCtx(TarnCtx *ctx, const char *vmPath,
                                         const MKSInterfaceCallbacks *callbacks,
                                         uintptr_t userData);
/* NULL: nothing. */
void MKSInterface_Destroy(MKSInterface *mksif);

/*
 * The operations below take a non-NULL interface.  Bool results report
 * whether every Tarn call succeeded, except where said otherwise.
 */
Bool MKSInterface_IsPresent(MKSInterface *mksif);
Bool MKSInterface_SendFocusEvent(MKSInterface *mksif);
Bool MKSInterface_SendCtrlAltDel(MKSInterface *mksif);
Bool MKSInterface_SetView(MKSInterface *mksif, int view);
Bool MKSInterface_SetFullscreenDesktop(MKSInterface *mksif, int desktop);
Bool MKSInterface_IsFullScreen(MKSInterface *mksif);
/* FALSE also while a window-state request is pending. */
Bool MKSInterface_RequestWindowState(MKSInterface *mksif, Bool full);
Bool MKSInterface_IsGrabbed(MKSInterface *mksif);
/*
 * TRUE at once when grabbed.  Kind 0 requests the grab only from
 * ungrabbedSoft, kinds 1 to 3 from any state, larger kinds never; FALSE
 * when no request was made.
 */
Bool MKSInterface_RequestGrab(MKSInterface *mksif, unsigned kind);
Bool MKSInterface_SetReleaseEvent(MKSInterface *mksif, Bool released);
Bool MKSInterface_SetAllowButtonDownMotionUngrab(MKSInterface *mksif, Bool allow);
Bool MKSInterface_SetAllowKeyboardUngrab(MKSInterface *mksif, Bool allow);
/* -1 until the display side wrote it, or when it cannot be read. */
int MKSInterface_GetVirtualScreenWidth(MKSInterface *mksif);
int MKSInterface_GetVirtualScreenHeight(MKSInterface *mksif);
/* All four values in one transaction, committed only when every write succeeded. */
Bool MKSInterface_SetClip(MKSInterface *mksif, int x, int y, int width, int height);
Bool MKSInterface_SetHookedKeys(MKSInterface *mksif, const char *keyList);
/* The display window of the local console showing uiWindow (0: the first); 0 for none. */
int MKSInterface_GetMksWindow(MKSInterface *mksif, int uiWindow);
/*
 * Starts a guest resolution-set job; its end calls resolutionSetDone.
 * The job's index, 0 when the guest cannot set its resolution, -1 when the
 * VM is not powered on or the job could not be made.
 */
int MKSInterface_SetResolution(MKSInterface *mksif, int width, int height);
Bool MKSInterface_SetAttemptReconnect(MKSInterface *mksif, Bool attempt);
/* Sends the reconnect command; its outcome shows in remoteConnected. */
Bool MKSInterface_Reconnect(MKSInterface *mksif, Bool sslRequired);

#endif
