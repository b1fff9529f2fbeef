/*
 * Random bytes from /dev/urandom.
 */
#include "user/random.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

Bool
Random_Crypto(size_t size, void *buffer)
{
   int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
   if (fd < 0) {
      return FALSE;
   }

   char *p = (char *)buffer;
   while (size > 0) {
      ssize_t n = read(fd, p, size);
      if (n < 0 && errno == EINTR) {
         continue;
      }
      if (n <= 0) {
         close(fd);
         return FALSE;
      }
      p += n;
      size -= (size_t)n;
   }
   return close(fd) == 0;
}
