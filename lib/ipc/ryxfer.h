/*
 * RYXfer: typed remote procedure calls over IPC messages.  Every message
 * type has a row of 1024 (name, format, who may send it, which module
 * handles it, class); a sender marshals its arguments by the row's format,
 * a receiver decodes them and calls the registered handler with typed
 * parameters in format order, then sends the outputs back as the reply.
 *
 * Handlers are plain functions whose parameters follow the format: `d` and
 * `a` an int32_t (a Bool arrives as 0 or 1), `l` an int64_t, `f` a double,
 * `s` a const char *, `b` a const void * and an int32_t length, an input
 * array its element pointer and int32_t count, and one pointer per output
 * value (an output `b` or array is two: data pointer and int32_t *count).
 * A return handler's result is stored through the last output.
 */
#ifndef QARSEN_IPC_RYXFER_H
#define QARSEN_IPC_RYXFER_H

#include <stdarg.h>
#include <stdint.h>

#include "ipc/ipc.h"

#define RYXFER_NUM_MSGS 1024
#define RYXFER_FIRST_TRANSLATED 128
/* Argument words a handler may receive. */
#define RYXFER_MAX_ARG_WORDS 16

typedef enum IPCMsgClass {
   IPC_CLASS_SEND = 4753,
   IPC_CLASS_UNSAFE_CALL = 4754,
   IPC_CLASS_SAFE_CALL = 4755,
} IPCMsgClass;

/* Generic handler pointers; the real parameter list follows the format. */
typedef void (*RYXferHandler)(void);
typedef int32_t (*RYXferReturnHandler)(void);
typedef double (*RYXferDoubleReturnHandler)(void);
typedef int64_t (*RYXferInt64ReturnHandler)(void);

#define RYXFER_HANDLER(f) (reinterpret_cast<RYXferHandler>(f))
#define RYXFER_RETURN_HANDLER(f) (reinterpret_cast<RYXferReturnHandler>(f))
#define RYXFER_DOUBLE_HANDLER(f) (reinterpret_cast<RYXferDoubleReturnHandler>(f))
#define RYXFER_INT64_HANDLER(f) (reinterpret_cast<RYXferInt64ReturnHandler>(f))

typedef struct RYXferInfo {
   const char *msgTypeName;
   uint32_t sourceRoleSet;        /* -1 = anyone */
   uint32_t destModuleSet;        /* 0 = the IPC core of every process */
   const char *origFmt;           /* non-NULL marks the row defined */
   char *inFmt;                   /* owned */
   char *outFmt;                  /* owned, NULL: no reply */
   int32_t numOutArgs;
   RYXferHandler handler;
   RYXferReturnHandler returnHandler;
   RYXferDoubleReturnHandler doubleReturnHandler;
   RYXferInt64ReturnHandler int64ReturnHandler;
   IPCThread *thread;             /* implicit destination last chosen */
   IPCMsgClass ipcClass;
   Bool explicitThread;
   uint32_t generation;           /* thread's generation when chosen */
} RYXferInfo;

typedef struct RYXferThreadState {
   int32_t safeCallHandling;      /* type of the running safe call, 0 none */
   int32_t unsafe;                /* nested waits: only safe calls handled */
   int32_t noReceive;             /* sections where the loop must not run */
   IPCMessage *head, *tail;       /* receive queue, oldest first */
   IPCThread **channelThreads;    /* owned */
   uint8_t channelNumThreads;     /* 0 = no channel */
} RYXferThreadState;

typedef struct RYXFER {
   RYXferInfo msgTable[RYXFER_NUM_MSGS];
   RYXferThreadState threadState;
} RYXFER;

typedef struct RYXferModuleClass {
   const char *name;
   const char *fromModule;
   int32_t priority;
} RYXferModuleClass;

extern const RYXferModuleClass ryxferModuleClassTable[];

/* State (created by IPC_Init). */
RYXFER *RYXfer_GetState(void);
void RYXfer_CreateState(void);

/* Table. */
void RYXfer_DefineMsg(int msgType, const char *msgTypeName, IPCMsgClass ipcClass,
                      uint32_t sourceRoleSet, const char *fmt, IPCModule ipcModule,
                      Bool explicitThread);
void RYXfer_RegisterHandler(int msgType, IPCModule destModuleSet, RYXferHandler handler);
void RYXfer_RegisterReturnHandler(int msgType, IPCModule destModuleSet,
                                  RYXferReturnHandler handler);
void RYXfer_RegisterDoubleReturnHandler(int msgType, IPCModule destModuleSet,
                                        RYXferDoubleReturnHandler handler);
void RYXfer_RegisterInt64ReturnHandler(int msgType, IPCModule destModuleSet,
                                       RYXferInt64ReturnHandler handler);
void RYXfer_ReRegisterHandler(int msgType, IPCModule destModuleSet, RYXferHandler handler);
void RYXfer_ReRegisterReturnHandler(int msgType, IPCModule destModuleSet,
                                    RYXferReturnHandler handler);
int32_t RYXfer_ModulePriority(const char *name);
Bool RYXfer_IDLInit(void);

/* Sending. */
void RYXfer_SendMsg(int msgType, IPCThread *thread, ...);
void RYXfer_vSendMsg(int msgType, IPCThread **pThread, va_list args, Bool impersonate);

/* Event loop. */
Bool RYXfer_Init(void);
void RYXfer_Exit(void);
void RYXfer_Reset(void);
void RYXfer_DrainQueue(void);
void RYXfer_DoOneEvent(Bool safe);
void RYXfer_DoOneEventTimeout(Bool safe, Bool wait);
void RYXfer_DoOneEventChannel(Bool safe, int nThreads, IPCThread **threads);
Bool RYXfer_IsThreadInChannelList(IPCThread *thread);
void RYXfer_Unsafe(Bool start);
void RYXfer_NoReceive(Bool start);

/* Receiving (from the connection layer): msg->thread set. */
void RYXfer_ReceiveMessage(IPCMessage *msg);

/* Diagnostics. */
void RYXfer_DumpMsg(IPCMessage *ipcMsg, char *buffer, size_t bufferLen);
void RYXferDumpMessage(const char *string, IPCMessage *msg);

/* Built-in handlers. */
void RYXferPrintIPCStats(int32_t epoch);
void RYXfer_NOP(void);

/*
 * Payload encoding.  The argument vector of the sender side is a va_list
 * read per format letter with its real type; the receiver side decodes into
 * typed slots (RYXferArg).
 */
typedef enum RYXferArgKind {
   RYXFER_ARG_INT32,
   RYXFER_ARG_INT64,
   RYXFER_ARG_DOUBLE,
   RYXFER_ARG_PTR,
} RYXferArgKind;

typedef struct RYXferArg {
   RYXferArgKind kind;
   union {
      int32_t i32;
      int64_t i64;
      double f;
      void *p;
   } u;
} RYXferArg;

/* Appends fmt's values taken from *args; nArgs counts the words consumed. */
IPCMessage *RYXferMarshall(const char *fmt, IPCMessage *msg, va_list *args, int *nArgs);
IPCMessage *RYXferMarshallArg(const char *fmt, IPCMessage *msg, va_list *args, int *nArgs);

/*
 * Decodes len bytes at bufarea by the input format fmt into at most maxArgs
 * typed arguments (pointers point into bufarea, which must stay writable:
 * a string array's pointer table is built in its reserved bytes).  *nWords
 * receives the argument words in the 32-bit counting.  FALSE when the
 * payload does not decode exactly.
 */
Bool RYXferUnmarshallIn(const char *fmt, uint8_t *bufarea, uint32_t len, RYXferArg *args,
                        int maxArgs, int *nArgs, int *nWords);
/* Decodes a reply by an output format through the sender's output pointers. */
Bool RYXferUnmarshallOut(const char *fmt, const uint8_t *bufarea, uint32_t len, va_list *outs);
/* Decodes a reply by an output format into caller storage (see RYXferUnmarshallOut). */
Bool RYXferUnmarshallOutPtrs(const char *fmt, const uint8_t *bufarea, uint32_t len,
                             void **outs, int nOuts);
/* Releases what RYXferUnmarshallOutPtrs allocated (strings, blobs, arrays). */
void RYXferFreeOutPtrs(const char *fmt, void **outs, int nOuts);

#endif
