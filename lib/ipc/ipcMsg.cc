/*
 * IPC message buffers: one block per message holding the bookkeeping, the
 * wire header and the payload, recycled through seven LIFO free lists of
 * capacities 16 KiB << bucket.  Buffers are never returned to the system
 * while the process runs, so after warm-up sending and receiving allocate
 * nothing.
 */
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "ipc/ipcInt.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "user/log.h"

int IPCMessageBucket(uint32_t minLength)
{
   uint64_t n = (((uint64_t)minLength + IPC_BUCKET0_SIZE - 1) >> 14);
   n = n == 0 ? 0 : n - 1;
   int bits = 0;
   while (n != 0) {
      bits++;
      n >>= 1;
   }
   return bits;
}

static IPCMessageFreeList *FreeList(void)
{
   IPCState *st = IPCGetStateOrNull();
   ASSERT(st != NULL && st->msgFreeList != NULL);
   return st->msgFreeList;
}

IPCMessage *IPCAllocMessage(uint32_t minLength)
{
   int bucket = IPCMessageBucket(minLength);
   ASSERT_BUG(8122, bucket < IPC_NUM_BUCKETS);
   IPCMessageFreeList *fl = FreeList();
   uint32_t capacity = IPC_BUCKET0_SIZE << bucket;
   IPCMessage *msg = fl->msgFreeLists[bucket];

   if (msg != NULL) {
      fl->msgFreeLists[bucket] = msg->next;
      ASSERT(msg->hdr.magic == IPC_MSG_FREE_MAGIC);
      ASSERT(msg->bucket == bucket);
      ASSERT(msg->maxLength == capacity);
   } else {
      msg = (IPCMessage *)malloc(sizeof(IPCMessage) + capacity);
      if (msg == NULL) {
         NOT_IMPLEMENTED_BUG(6158);
      }
      memset(msg, 0, sizeof(IPCMessage));
      msg->hdr.magic = IPC_MSG_FREE_MAGIC;
      msg->bucket = bucket;
      msg->maxLength = capacity;
   }
   msg->next = NULL;
   return msg;
}

IPCMessage *IPCReallocMessage(IPCMessage *oldMsg, uint32_t newLength, uint32_t bytesToCopy)
{
   ASSERT(oldMsg != NULL);
   if (newLength <= oldMsg->maxLength) {
      return oldMsg;
   }
   ASSERT(bytesToCopy <= oldMsg->maxLength && bytesToCopy <= newLength);
   IPCMessage *msg = IPCAllocMessage(newLength);
   /* The header copy carries the old buffer's magic, free or live. */
   memcpy(&msg->hdr, &oldMsg->hdr, IPC_HDR_SIZE);
   memcpy(msg->payload, oldMsg->payload, bytesToCopy);
   msg->thread = oldMsg->thread;
   msg->rwp = oldMsg->rwp;
   IPCFreeAnyMessage(oldMsg);
   return msg;
}

/*
 * Buffers taken from a free list and never stamped, and buffers read from a
 * peer with a wrong magic, are ours all the same: stamp them live first.  A
 * double release is still caught by the walk of the free list.
 */
void IPCFreeAnyMessage(IPCMessage *msg)
{
   ASSERT(msg != NULL);
   msg->hdr.magic = IPC_MSG_MAGIC;
   IPCFreeMessage(msg);
}

void IPCFreeMessage(IPCMessage *msg)
{
   ASSERT(msg != NULL);
   ASSERT(msg->hdr.magic == IPC_MSG_MAGIC);
   ASSERT(msg->bucket >= 0 && msg->bucket < IPC_NUM_BUCKETS);
   IPCMessageFreeList *fl = FreeList();

   msg->hdr.magic = IPC_MSG_FREE_MAGIC;
   for (IPCMessage *m = fl->msgFreeLists[msg->bucket]; m != NULL; m = m->next) {
      ASSERT_BUG(7788, m != msg);
   }
   msg->thread = NULL;
   msg->next = fl->msgFreeLists[msg->bucket];
   fl->msgFreeLists[msg->bucket] = msg;
}

void IPC_DestroyFreeList(void)
{
   IPCState *st = IPCGetStateOrNull();
   if (st == NULL || st->msgFreeList == NULL) {
      return;
   }
   for (int b = 0; b < IPC_NUM_BUCKETS; b++) {
      IPCMessage *m = st->msgFreeList->msgFreeLists[b];
      while (m != NULL) {
         IPCMessage *next = m->next;
         free(m);
         m = next;
      }
   }
   if (st->ownsMsgFreeList) {
      free(st->msgFreeList);
   }
   st->msgFreeList = NULL;
   st->ownsMsgFreeList = FALSE;
}

void IPCDumpBuffer(IPCThread *thread, IPCMessage *msg, uint32_t size)
{
   static uint8_t dump[16384];
   uint32_t have = size < sizeof dump ? size : (uint32_t)sizeof dump;

   Log("IPCDUMP input from thread %p %s:\n", (void *)thread,
       thread != NULL && thread->threadName != NULL ? thread->threadName : "");
   Log("IPCDUMP already read %d bytes\n", (int)size);
   if (msg != NULL) {
      uint32_t avail = IPC_HDR_SIZE + msg->maxLength;
      if (have > avail) {
         have = avail;
      }
      memcpy(dump, &msg->hdr, have);
   } else {
      have = 0;
   }

   int fd = thread != NULL && thread->connection != NULL ?
            IPC_GetConnectionSocket(thread->connection) : -1;
   if (fd >= 0) {
      while (have < sizeof dump) {
         Log("IPCDUMP trying to read %d bytes\n", (int)(sizeof dump - have));
         ssize_t n = read(fd, dump + have, sizeof dump - have);
         if (n < 0) {
            if (errno == EINTR) {
               continue;
            }
            if (errno == EAGAIN) {
               Log("IPCDUMP done\n");
            } else {
               Log("IPCDUMP read failed: %s\n", strerror(errno));
            }
            break;
         }
         if (n == 0) {
            Log("IPCDUMP eof\n");
            break;
         }
         Log("IPCDUMP read %d bytes\n", (int)n);
         have += (uint32_t)n;
      }
      Log("IPCDUMP read %d bytes total\n", (int)have);
   } else {
      Log("IPCDUMP not socket\n");
   }
   Log_HexDump("IPCDUMP   ", dump, have);
}
