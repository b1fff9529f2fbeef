/*
 * The tests' connector (tarnLayout::Connector): a server connection is a
 * further connection of the console's database to a scripted server, made
 * in the test process.  It records every call, reports the secure flag it
 * is told to, and can fail the way the VM client does: -44 "Failed to do
 * SSL handshake" or -7 "Failed to create a TARN pipe".
 */
#ifndef QARSEN_TESTS_PEERS_SCRIPTEDCONNECTOR_H
#define QARSEN_TESTS_PEERS_SCRIPTEDCONNECTOR_H

#include <stdlib.h>

#include <string>
#include <vector>

#include "scriptedServer.h"
#include "tarnLayout/connector.h"

namespace peers {

class ScriptedConnector : public tarnLayout::Connector {
public:
   enum Mode { kJoin, kSslFails, kPipeFails };

   struct Call {
      bool local;          /* no target, user or password */
      std::string target;
      std::string user;
      std::string password;
   };

   explicit ScriptedConnector(ScriptedServer *server) : server(server) {}

   int ConnectServerDb(TarnCtx *ctx, ITarnPoll *, const char *target, const char *user,
                       const char *password, std::string *cnxPath, bool *secure,
                       std::string *errText) override
   {
      calls.push_back({target == nullptr && user == nullptr && password == nullptr,
                       target != nullptr ? target : "", user != nullptr ? user : "",
                       password != nullptr ? password : ""});
      switch (mode) {
      case kSslFails:
         *errText = "Failed to do SSL handshake";
         return TARN_E_MESSAGE;
      case kPipeFails:
         *errText = "Failed to create a TARN pipe";
         return TARN_E_NO_MEMORY;
      case kJoin:
         break;
      }
      char *ctxUser = nullptr;
      if (Tarn_GetUser(ctx, nullptr, &ctxUser) < 0) {
         *errText = "no user";
         return TARN_E_FAIL;
      }
      *cnxPath = server->Join(ctxUser);
      free(ctxUser);
      *secure = reportSecure;
      return 0;
   }

   int ConnectMks(const char *, int, const char *, const char *, const char *, const char *,
                  const char *, bool, TarnCtx *, ITarnPoll *, std::string *,
                  std::string *errText) override
   {
      *errText = "no remote display in this stand-in";
      return TARN_E_NOT_IMPLEMENTED;
   }

   int ServeRemoteDevice(const char *, int, const char *, const char *, const char *, const char *,
                         const char *, const RemoteDeviceDesc *, std::string *errText) override
   {
      *errText = "no remote devices in this stand-in";
      return TARN_E_NOT_IMPLEMENTED;
   }

   ScriptedServer *server;
   Mode mode = kJoin;
   bool reportSecure = false;   /* what the "VM client" says of a connection */
   std::vector<Call> calls;
};

}  // namespace peers

#endif
