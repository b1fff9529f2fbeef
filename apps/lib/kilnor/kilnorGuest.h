/*
 * Guest requests of a running VM: Kilnor messages on the VM's control
 * socket, one asynchronous operation each, whose reply's error code and body
 * become the job's result; the disk-information request, answered locally
 * when the VM is not running; and the VM upgrade, a job in the VM's Tarn
 * tree ("ryx/upgradeJob/#").
 *
 * A request is the 35-byte request header (opcode = the operation type,
 * cookie = the operation) and a body of u32 little-endian fields and
 * NUL-terminated strings with no gaps; "length" is a string's length
 * without its zero byte.  Results are set only for a reply with error 0,
 * and only when the body holds every field read: a body too short for
 * them, or a string not ended inside it, gives KILNOR_INVALID_MESSAGE_BODY.
 *
 * Common checks: a missing required string or a handle that is no VM
 * finishes the job with 3 and sends nothing; a VM without a control socket
 * finishes it with KILNOR_VM_NOT_RUNNING; a VM being closed with 2; a send
 * that cannot be made with KILNOR_ERROR_CANNOT_CONNECT_TO_VM.  Each call
 * answers the error it finished the job with at once, else 0.
 */
#ifndef QARSEN_KILNOR_KILNORGUEST_H
#define QARSEN_KILNOR_KILNORGUEST_H

#include <stdint.h>

#include "kilnor/kilnor.h"
#include "kilnor/kilnorAsync.h"

/* The largest request this side sends. */
#define KILNOR_GUEST_MAX_MESSAGE (16u * 1024 * 1024)

struct KilnorVM;

/* Operation types of this file, also the request opcodes (but the upgrade's). */
#define KILNOR_GUESTOP_4               4
#define KILNOR_GUESTOP_TYPE_KEYSTROKES 7
#define KILNOR_GUESTOP_8               8
#define KILNOR_GUESTOP_9               9
#define KILNOR_GUESTOP_10              10
#define KILNOR_GUESTOP_11              11
#define KILNOR_GUESTOP_12              12
#define KILNOR_GUESTOP_13              13
#define KILNOR_GUESTOP_18              18
#define KILNOR_GUESTOP_19              19
#define KILNOR_GUESTOP_22              22
#define KILNOR_GUESTOP_25              25
#define KILNOR_GUESTOP_26              26
#define KILNOR_GUESTOP_UPGRADE         27
#define KILNOR_GUESTOP_28              28
#define KILNOR_GUESTOP_TEAM_REQUEST    30
#define KILNOR_GUESTOP_32              32
#define KILNOR_GUESTOP_33              33
#define KILNOR_GUESTOP_34              34
#define KILNOR_GUESTOP_35              35
#define KILNOR_GUESTOP_37              37
#define KILNOR_GUESTOP_40              40
#define KILNOR_GUESTOP_41              41
#define KILNOR_GUESTOP_42              42
#define KILNOR_GUESTOP_43              43
#define KILNOR_GUESTOP_44              44
#define KILNOR_GUESTOP_45              45
#define KILNOR_GUESTOP_DISK_INFO       47
#define KILNOR_GUESTOP_48              48

/* Request 28: 109 bytes of body at fixed offsets. */
#define KILNOR_GUEST28_BODY_SIZE 109

/* Job results. */
enum {
   KILNOR_PROPERTY_JOB_GUEST_TEXT = 63007,            /* string: request 9 */
   KILNOR_PROPERTY_JOB_GUEST_FLAG = 63010,            /* bool: requests 19, 22 */
   KILNOR_PROPERTY_JOB_GUEST_WORD = 63014,            /* int: request 8 */
   KILNOR_PROPERTY_JOB_GUEST_SECOND_WORD = 63016,     /* int: request 4, reply u32 at 4 */
   KILNOR_PROPERTY_JOB_GUEST_FIRST_WORD = 63017,      /* int: request 4, reply u32 at 0 */
   KILNOR_PROPERTY_JOB_DISK_CAPACITY = 63027,         /* int64, bytes */
   KILNOR_PROPERTY_JOB_DISK_USED = 63028,             /* int64 */
   KILNOR_PROPERTY_JOB_DISK_TYPE = 63029,             /* int: KilnorDiskType */
   KILNOR_PROPERTY_JOB_DISK_DEVICE_NAME = 63030,      /* string */
   KILNOR_PROPERTY_JOB_DISK_BACKING_MODE = 63031,     /* string */
   KILNOR_PROPERTY_JOB_DISK_BACKING_DEVICE_TYPE = 63032, /* string */
   KILNOR_PROPERTY_JOB_DISK_WRITETHRU = 63033,        /* bool */
   /* Read only through KilnorJob_GetResultStringAt (strings) or not at all. */
   KILNOR_PROPERTY_GUEST_RESULT_FIRST_STRING = 67000, /* string: request 41 */
   KILNOR_PROPERTY_GUEST_RESULT_SECOND_STRING = 67001, /* string: request 41 */
   KILNOR_PROPERTY_GUEST_RESULT_WORD41 = 67002,       /* int: request 41, reply u32 at 8 */
   KILNOR_PROPERTY_GUEST_RESULT_WORD40 = 67003,       /* int: request 40, reply u32 at 0 */
};

/*
 * Bodies (after the header), by request:
 *   4   value; len first; len second (0 without); first; second (when given)
 *   7   count; one u32 scan code per character (key map "us101")
 *   8, 9  len; 0; 0; text
 *   10  len; 0; 4; text; value
 *   11  len first; 0; len second (0 without); first; second (when given)
 *   12  0; len second; len first; second; first
 *   13, 45  0; len first; len second; first; second
 *   18, 19, 22  0; len; text
 *   25, 26  empty; options ORed into the header's word at offset 19
 *   28  byte 1; a; 64 zero bytes; b; c; d; 1; e; 1; 1; 0; 0; f
 *   30  the caller's bytes; options ORed in as for 25
 *   32  flag byte; len; text
 *   33  flag byte; 0
 *   34  a; len first; len second; b; d; first; second
 *   35  a; len; 0; b; d; text
 *   37  value; -1
 *   40  empty
 *   41  0; value; 0; 0
 *   42, 44  4; len first; len second; first; second
 *   43  value; 0; len; 0; text
 *   47  0; len; bus name ("ide0:1", "scsi0:3")
 *   48  value; len as int64; text
 * Replies read: 4 two u32 at 0 and 4; 8 and 40 a u32 at 0; 9 the body as a
 * string; 19, 22 the byte at 0; 41 u32 first-string length at 0, u32 result
 * at 8, the first string at 12 and the second after its zero byte; 47 int64
 * capacity at 0, int64 used at 8, u32 create type at 16, device name at 24.
 */
KilnorError KilnorGuest_Op4(KilnorHandle vm, const char *first, const char *second,
                            uint32_t value, KilnorHandle job);
KilnorError Kilnor_TypeKeystrokes(KilnorHandle vm, const char *text, KilnorHandle job);
KilnorError KilnorGuest_Op8(KilnorHandle vm, const char *text, KilnorHandle job);
KilnorError KilnorGuest_Op9(KilnorHandle vm, const char *text, KilnorHandle job);
KilnorError KilnorGuest_Op10(KilnorHandle vm, const char *text, uint32_t value,
                             KilnorHandle job);
KilnorError KilnorGuest_Op11(KilnorHandle vm, const char *first, const char *second,
                             KilnorHandle job);
KilnorError KilnorGuest_Op12(KilnorHandle vm, const char *first, const char *second,
                             KilnorHandle job);
KilnorError KilnorGuest_Op13(KilnorHandle vm, const char *first, const char *second,
                             KilnorHandle job);
KilnorError KilnorGuest_Op18(KilnorHandle vm, const char *text, KilnorHandle job);
KilnorError KilnorGuest_Op19(KilnorHandle vm, const char *text, KilnorHandle job);
KilnorError KilnorGuest_Op22(KilnorHandle vm, const char *text, KilnorHandle job);
KilnorError KilnorGuest_Op25(KilnorHandle vm, uint32_t options, KilnorHandle job);
KilnorError KilnorGuest_Op26(KilnorHandle vm, uint32_t options, KilnorHandle job);
/* Answers 3 (bad VM) and 3006 (no control socket) without finishing the job. */
KilnorError KilnorGuest_Op28(KilnorHandle vm, uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                             uint32_t e, uint32_t f, KilnorHandle job);
/*
 * A team request (30) with the caller's body.  A bad VM is answered 3 and
 * the job left alone; without a control socket, or while the VM powers
 * off, suspends or resets, the job finishes at once with success.
 */
KilnorError KilnorVM_SendTeamRequest(KilnorHandle vm, const void *body, uint32_t length,
                                     uint32_t options, KilnorHandle job);
KilnorError KilnorGuest_Op32(KilnorHandle vm, const char *text, uint8_t flag, KilnorHandle job);
KilnorError KilnorGuest_Op33(KilnorHandle vm, uint8_t flag, KilnorHandle job);
/* 34 and 35 rescan the VM's devices when the reply arrives. */
KilnorError KilnorGuest_Op34(KilnorHandle vm, uint32_t a, const char *first, const char *second,
                             uint32_t b, uint32_t d, KilnorHandle job);
KilnorError KilnorGuest_Op35(KilnorHandle vm, uint32_t a, const char *text, uint32_t b,
                             uint32_t d, KilnorHandle job);
KilnorError KilnorGuest_Op37(KilnorHandle vm, uint32_t value, KilnorHandle job);
KilnorError KilnorGuest_Op40(KilnorHandle vm, KilnorHandle job);
KilnorError KilnorGuest_Op41(KilnorHandle vm, uint32_t value, KilnorHandle job);
KilnorError KilnorGuest_Op42(KilnorHandle vm, const char *first, const char *second,
                             KilnorHandle job);
KilnorError KilnorGuest_Op43(KilnorHandle vm, const char *text, uint32_t value,
                             KilnorHandle job);
KilnorError KilnorGuest_Op44(KilnorHandle vm, const char *first, const char *second,
                             KilnorHandle job);
KilnorError KilnorGuest_Op45(KilnorHandle vm, const char *first, const char *second,
                             KilnorHandle job);
KilnorError KilnorGuest_Op48(KilnorHandle vm, const char *text, uint32_t value,
                             KilnorHandle job);

/*
 * Capacity, space used, disk type and device name of a disk device of vm
 * (63027-63030), with its backing's mode, device type and write-through
 * (63031-63033) when all three are readable.  Asked of the VM process when
 * it runs; otherwise read from the disk's file backing here (3 when it has
 * none).  A disk on neither an IDE nor a SCSI bus gives 3.
 */
KilnorError Kilnor_GetDiskInfo(KilnorHandle vm, KilnorHandle disk, KilnorHandle job);

/*
 * Upgrades the VM through "ryx/upgradeJob/#": done answers 0, error 1, a
 * Tarn failure 4.  With open option KILNOR_VMOPEN_AUTO_ANSWER_UPGRADE every
 * question asked meanwhile is answered (the upgrade question with 0, the
 * rest with their default) and kept as the VM's last upgrade message.
 */
KilnorError Kilnor_UpgradeVM(KilnorHandle vm, int reserved, KilnorHandle job);

/* Properties 60030 and 60031 of the VM (copies; NULL clears). */
KilnorError KilnorVM_SetUpgradeMessage(KilnorHandle vm, const char *id, const char *text);

/*
 * The send step other parts share: queues message (size bytes from
 * KilnorMsg_NewRequest; taken over in every case) as operation type of the
 * VM on its control socket; the reply with the operation's cookie
 * completes it with the reply's error, through complete (NULL: the job is
 * finished with (VM, error)).  The caller holds the VM's lock and has
 * checked the control socket.  words (may be NULL) are copied into the
 * operation's words but [2] and [4], which are the send step's.  2 when the
 * VM takes no more operations.
 */
KilnorError KilnorGuest_Send(KilnorHandleRecord *rec, struct KilnorVM *vm, int type,
                             uint8_t *message, uint32_t size, KilnorAsyncCompleteFn complete,
                             KilnorHandle job, const intptr_t *words);
/* The reply body of op in its completion (code 0 only); FALSE outside of one. */
Bool KilnorGuest_GetReplyBody(KilnorAsyncOp *op, const uint8_t **outBody, uint32_t *outLength);

/* Registers the guest result table; idempotent. */
void KilnorGuest_Setup(void);

#endif
