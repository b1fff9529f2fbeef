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

/*
 * Generic handler pointers: the real parameter list follows the format and
 * the result type follows the registration (none, 32-bit or a pointer for a
 * last output `s`, double, 64-bit).
 */
typedef void (*RYXferHandler)(void);
typedef void (*RYXferReturnHandler)(void);
typedef void (*RYXferDoubleReturnHandler)(void);
typedef void (*RYXferInt64ReturnHandler)(void);

#define RYXFER_HANDLER(f) (reinterpret_cast<void (*)(void)>(f))
#define RYXFER_RETURN_HANDLER(f) RYXFER_HANDLER(f)
#define RYXFER_DOUBLE_HANDLER(f) RYXFER_HANDLER(f)
#define RYXFER_INT64_HANDLER(f) RYXFER_HANDLER(f)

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
/* One pass that waits at most waitUs microseconds for the descriptors (0: none). */
void RYXfer_DoOneEventWait(Bool safe, int64_t waitUs);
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
 * Payload encoding.  Senders' arguments are read per format letter with
 * their real types; receivers decode into typed slots (RYXferArg) that
 * drive the handler call.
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
      const void *p;
   } u;
} RYXferArg;

/* Blocks a decode had to allocate (pointer tables, realigned arrays). */
#define RYXFER_MAX_SCRATCH 16
typedef struct RYXferScratch {
   void *blocks[RYXFER_MAX_SCRATCH];
   int n;
} RYXferScratch;

void RYXferScratchFree(RYXferScratch *scratch);

/* Output storage of a handler: one 8-byte slot per output value. */
typedef union RYXferSlot {
   int32_t i32;
   Bool b;
   int64_t i64;
   double f;
   void *p;
} RYXferSlot;

/* Appends fmt's values read from *args; *nArgs counts the words consumed. */
IPCMessage *RYXferMarshall(const char *fmt, IPCMessage *msg, va_list *args, int *nArgs);
/* The same for one type letter fmt[0] (not an array). */
IPCMessage *RYXferMarshallArg(const char *fmt, IPCMessage *msg, va_list *args, int *nArgs);
/* Appends an output format's values read from a handler's output slots. */
IPCMessage *RYXferMarshallSlots(const char *outFmt, IPCMessage *msg, const RYXferSlot *slots);

/*
 * Decodes len payload bytes at bufarea by an input format into at most
 * maxArgs typed arguments.  Strings, blobs and aligned arrays point into
 * bufarea; anything allocated goes to scratch.  *nWords receives the
 * argument words (32-bit counting).  FALSE when the payload does not
 * decode exactly, or uses the nested-format letter.
 */
Bool RYXferUnmarshallIn(const char *fmt, const uint8_t *bufarea, uint32_t len, RYXferArg *args,
                        int maxArgs, int *nArgs, int *nWords, RYXferScratch *scratch);
/*
 * Decodes a reply by an output format through the output pointers that
 * *outs supplies (see RYXfer_vSendMsg).  Nothing is stored unless the
 * whole payload decodes.
 */
Bool RYXferUnmarshallOut(const char *fmt, const uint8_t *bufarea, uint32_t len, va_list *outs);
/* Counts the output slots of an output format (a blob or array takes two). */
int RYXferCountOutSlots(const char *outFmt);
/* Argument words of a format (32-bit counting); -1 when malformed. */
int RYXferCountWords(const char *fmt);

#endif
