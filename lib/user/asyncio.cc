/*
 * Timed reads and writes on a descriptor.  Stop times are milliseconds of
 * the never-decreasing clock.
 */
#include "user/asyncio.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "misc/panic.h"
#include "user/hostinfo.h"

static int64_t
NowMs(void)
{
   return Hostinfo_ReadRealTime() / 1000;
}

static Bool
WaitReadWriteTimeout(int fd, int32_t msTimeout, Bool write)
{
   struct pollfd p;
   p.fd = fd;
   p.events = write ? POLLOUT : POLLIN;
   p.revents = 0;

   int64_t now = NowMs();
   int64_t stop = now + msTimeout;
   if (stop < now) {
      return FALSE;
   }

   for (;;) {
      int64_t left = stop - now;
      int n = poll(&p, 1, left > INT32_MAX ? INT32_MAX : (int)left);
      if (n == 1) {
         break;
      }
      if (n < 0 && errno != EINTR) {
         return FALSE;
      }
      now = NowMs();
      if (now >= stop) {
         return FALSE;
      }
   }

   if (p.revents & (POLLERR | POLLNVAL)) {
      return FALSE;
   }
   return (p.revents & ((write ? POLLOUT : POLLIN) | POLLHUP)) != 0;
}

Bool
AsyncIO_WaitReadTimeout(int fd, int32_t msTimeout)
{
   return WaitReadWriteTimeout(fd, msTimeout, FALSE);
}

Bool
AsyncIO_WaitWriteTimeout(int fd, int32_t msTimeout)
{
   return WaitReadWriteTimeout(fd, msTimeout, TRUE);
}

Bool
AsyncIO_ReadTimeout(int fd, void *buf, size_t nbuf, ssize_t *bytesRead, int32_t msTimeout)
{
   ASSERT(buf != NULL);
   ASSERT(bytesRead != NULL);

   *bytesRead = 0;
   if (!AsyncIO_WaitReadTimeout(fd, msTimeout)) {
      return FALSE;
   }
   *bytesRead = read(fd, buf, nbuf);
   return *bytesRead > 0;
}

Bool
AsyncIO_WriteTimeout(int fd, const void *buf, size_t nbuf, ssize_t *bytesWritten,
                     int32_t msTimeout)
{
   ASSERT(buf != NULL);

   ssize_t n = 0;
   Bool ok = FALSE;
   if (AsyncIO_WaitWriteTimeout(fd, msTimeout)) {
      n = write(fd, buf, nbuf);
      ok = n > 0;
   }
   if (bytesWritten != NULL) {
      *bytesWritten = n;
   }
   return ok;
}

/* Time left until stop, clamped to the 32-bit range of a time-out. */
static int32_t
MsLeft(int64_t stop)
{
   int64_t left = stop - NowMs();
   if (left < 0) {
      return -1;
   }
   return left > INT32_MAX ? INT32_MAX : (int32_t)left;
}

Bool
AsyncIO_ReadAllTimeout(int fd, void *buf, size_t nbuf, ssize_t *bytesRead, int32_t msTimeout)
{
   ASSERT(buf != NULL);
   ASSERT(bytesRead != NULL);

   char *p = (char *)buf;
   size_t done = 0;
   int64_t stop = NowMs() + msTimeout;

   if (nbuf > 0 && msTimeout < 0) {
      *bytesRead = 0;
      return FALSE;
   }
   while (done < nbuf) {
      int32_t left = MsLeft(stop);
      ssize_t n;
      if (left < 0 || !AsyncIO_ReadTimeout(fd, p + done, nbuf - done, &n, left)) {
         *bytesRead = (ssize_t)done;
         return FALSE;
      }
      ASSERT((size_t)n <= nbuf - done);
      done += (size_t)n;
   }
   *bytesRead = (ssize_t)done;
   return TRUE;
}

Bool
AsyncIO_WriteAllTimeout(int fd, const void *buf, size_t nbuf, ssize_t *bytesWritten,
                        int32_t msTimeout)
{
   ASSERT(buf != NULL);

   const char *p = (const char *)buf;
   size_t done = 0;
   int64_t stop = NowMs() + msTimeout;
   Bool ok = TRUE;

   if (nbuf > 0 && msTimeout < 0) {
      ok = FALSE;
   }
   while (ok && done < nbuf) {
      int32_t left = MsLeft(stop);
      ssize_t n;
      if (left < 0 || !AsyncIO_WriteTimeout(fd, p + done, nbuf - done, &n, left)) {
         ok = FALSE;
         break;
      }
      ASSERT((size_t)n <= nbuf - done);
      done += (size_t)n;
   }
   if (bytesWritten != NULL) {
      *bytesWritten = (ssize_t)done;
   }
   return ok;
}

Bool
AsyncIO_MakeNonBlocking(int fd)
{
   int flags = fcntl(fd, F_GETFL);
   if (flags < 0) {
      return FALSE;
   }
   return fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}
