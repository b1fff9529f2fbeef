/*
 * One fuzz input through the parsers of daemon and proxy input: reply
 * lines read from a socket pair until the reader gives up, the HTTP status
 * line, the ticket reply, the greeting check and password unmunging.
 * Shared by fuzz/authdReply.cc and the seeded-mutation test.
 */
#ifndef QARSEN_CONNECT_TESTS_REPLYFUZZBODY_H
#define QARSEN_CONNECT_TESTS_REPLYFUZZBODY_H

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "../../../tests/peers/peerUtil.h"
#include "connect/cnxInt.h"
#include "ssl/ssl.h"

inline void
CnxReplyFuzzOne(const uint8_t *data, size_t size)
{
   if (size > 16384) {
      size = 16384;   /* stays within one socket buffer: the write never blocks */
   }
   std::string text((const char *)data, size);
   int fd = peers::SocketHolding(data, size);
   if (fd < 0) {
      return;
   }
   VMConnection c = Cnx_NewConnection();
   c->fd = fd;
   c->ssl = SSL_New(fd, FALSE);
   char buf[1024];
   while (c->fd >= 0 && CnxAuthdProtoReadResponse(c, buf, sizeof buf) != 0) {
      CnxAuthdCheckAuthdVersion(c, buf);
      (void)CnxUtil_StringToMKSDisplayProtocol(buf);
      CnxAuthdProtoClipString(buf);
   }
   Cnx_FreeConnection(c);

   std::string line = text.substr(0, text.find('\0'));
   char *version, *reason, *err;
   int code;
   CnxAuthdParseHTTPStatusLine(line.c_str(), &version, &code, &reason, &err);
   free(version);
   free(reason);
   free(err);

   VMConnection t = Cnx_NewConnection();
   int tp[2];
   if (socketpair(AF_UNIX, SOCK_STREAM, 0, tp) == 0) {
      t->fd = tp[0];
      t->ssl = SSL_New(tp[0], FALSE);
      CnxAuthdProtoParseTicket(NULL, t, ("630 Ticket " + line).c_str());
      close(tp[1]);
   }
   Cnx_FreeConnection(t);

   char *plain = CnxUtil_UnmungePassword(line.c_str(), CNX_DEFAULT_MUNGE_KEY);
   free(plain);
   const char *rest = line.c_str();
   for (int i = 0; rest != NULL && i < 64; i++) {
      free(CnxAuthEnumStrings(rest, ',', &rest));
   }
}

#endif
