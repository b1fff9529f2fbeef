/*
 * Overlapped I/O on POSIX: a request on a non-blocking descriptor or SSL
 * socket completes at once or is remembered as pending and retried with
 * the same buffer when the caller sees the descriptor ready.
 */

#include <errno.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include "misc/panic.h"
#include "ssl/ssl.h"
#include "tarncnx/tarncnx.h"

// Ovl_Init calls not yet matched by Ovl_Shutdown. At zero, creating a pipe, asking for its event
// and doing I/O are refused, while Ovl_DestroyPipe still works.
static int ovlUses;

Bool
Ovl_Init(void)
{
   ovlUses++;
   return TRUE;
}

// Returns the uses left and stays at zero on extra calls: after two inits, three calls return 1, 0
// and 0.
int
Ovl_Shutdown(void)
{
   if (ovlUses > 0) {
      ovlUses--;
   }
   return ovlUses;
}

OvlStatus
Ovl_CreatePipe(OvlHandle device, OvlDevType devtype, OvlPipe **pipe)
{
   if (ovlUses == 0) {
      return OVL_STATUS_LIBRARY_NOT_INITIALIZED;
   }
   // The cast turns a negative value into a huge one, so one comparison rejects both ends of the
   // range.
   if ((unsigned)devtype > OVL_DEVTYPE_SSL_SOCKET) {
      return OVL_STATUS_INVALID_PARAM;
   }
   OvlPipe *p = (OvlPipe *)calloc(1, sizeof *p);
   if (p == NULL) {
      return OVL_STATUS_NOMEM;
   }
   p->device = device;
   p->devtype = devtype;
   // Both directions share the one descriptor, so a caller has to wait for readability or
   // writability according to the request.
   int ev = devtype == OVL_DEVTYPE_PIPE ? device.fd : SSL_GetFd((SSLSock)device.sslSock);
   p->io[OVL_IOTYPE_READ].ovl.hEvent = ev;
   p->io[OVL_IOTYPE_WRITE].ovl.hEvent = ev;
   *pipe = p;
   return OVL_STATUS_SUCCESS;
}

// The pipe owns its device, which is closed here along with it. A pending request is simply
// forgotten; its buffer is not freed.
OvlStatus
Ovl_DestroyPipe(OvlPipe *pipe)
{
   if (pipe == NULL) {
      return OVL_STATUS_SUCCESS;
   }
   if (pipe->devtype == OVL_DEVTYPE_SSL_SOCKET) {
      SSL_Shutdown((SSLSock)pipe->device.sslSock);
   } else {
      close(pipe->device.fd);
   }
   free(pipe);
   return OVL_STATUS_SUCCESS;
}

OvlStatus
Ovl_GetCompletionEvent(OvlPipe *pipe, OvlIoType iotype, int *event)
{
   if (ovlUses == 0) {
      return OVL_STATUS_LIBRARY_NOT_INITIALIZED;
   }
   ASSERT((unsigned)iotype <= OVL_IOTYPE_WRITE);
   *event = pipe->io[iotype].ovl.hEvent;
   return OVL_STATUS_SUCCESS;
}

/* A socket whose peer is gone gives EPIPE here instead of a SIGPIPE. */
static long
OvlWrite(int fd, const void *buf, uint32_t size)
{
   long n = send(fd, buf, size, MSG_NOSIGNAL);
   if (n < 0 && errno == ENOTSOCK) {
      n = write(fd, buf, size);
   }
   return n;
}

// Makes one attempt, for a new request or a retry. A partial transfer completes it: if 40 of 100
// bytes are written, the result is success with *count 40, and the caller starts another request
// for the other 60.
static OvlStatus
OvlTry(OvlPipe *pipe, OvlIoType iotype, void *buf, uint32_t size, uint32_t *count)
{
   long n;
   do {
      if (pipe->devtype == OVL_DEVTYPE_SSL_SOCKET) {
         SSLSock s = (SSLSock)pipe->device.sslSock;
         n = iotype == OVL_IOTYPE_READ ? SSL_Read(s, buf, size) : SSL_Write(s, buf, size);
      } else {
         n = iotype == OVL_IOTYPE_READ ? read(pipe->device.fd, buf, size) : OvlWrite(pipe->device.fd, buf, size);
      }
   } while (n < 0 && errno == EINTR);

   // A read of size zero may return 0 without the stream having ended, so it counts as success.
   // *count is not set on end of stream.
   if (n == 0 && iotype == OVL_IOTYPE_READ && size > 0) {
      return OVL_STATUS_EOF;
   }
   if (n >= 0) {
      *count = (uint32_t)n;
      pipe->io[iotype].pending = FALSE;
      return OVL_STATUS_SUCCESS;
   }
   if (errno != EAGAIN && errno != EWOULDBLOCK) {
      pipe->io[iotype].pending = FALSE;
      return OVL_STATUS_PLATFORM_ERROR;
   }
   // Only the pointer is kept, so the buffer must stay valid until the request completes.
   if (!pipe->io[iotype].pending) {
      pipe->io[iotype].pending = TRUE;
      pipe->io[iotype].buf = buf;
      pipe->io[iotype].bufSize = size;
   }
   return OVL_STATUS_IO_PENDING;
}

OvlStatus
Ovl_StartIo(OvlPipe *pipe, OvlIoType iotype, void *buf, uint32_t size, uint32_t *count)
{
   if (ovlUses == 0) {
      return OVL_STATUS_LIBRARY_NOT_INITIALIZED;
   }
   ASSERT((unsigned)iotype <= OVL_IOTYPE_WRITE);
   // One request may be outstanding per direction; a pending read does not block a write.
   ASSERT(!pipe->io[iotype].pending);
   return OvlTry(pipe, iotype, buf, size, count);
}

OvlStatus
Ovl_CheckIoCompletion(OvlPipe *pipe, OvlIoType iotype, uint32_t *count)
{
   if (ovlUses == 0) {
      return OVL_STATUS_LIBRARY_NOT_INITIALIZED;
   }
   ASSERT((unsigned)iotype <= OVL_IOTYPE_WRITE);
   ASSERT(pipe->io[iotype].pending);
   OvlIo *io = &pipe->io[iotype];
   OvlStatus st = OvlTry(pipe, iotype, io->buf, io->bufSize, count);
   // OvlTry leaves the flag set on end of stream; without this the next Ovl_StartIo would fail its
   // assertion.
   if (st != OVL_STATUS_IO_PENDING) {
      io->pending = FALSE;
   }
   return st;
}
