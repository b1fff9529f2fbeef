/*
 * The tests' connector (tarnLayout::Connector): a server connection is a
 * further connection of the console's database to a scripted server, made
 * in the test process.  It records every call, reports the secure flag it
 * is told to, and can fail the way the VM client does: -44 "Failed to do
 * SSL handshake" or -7 "Failed to create a TARN pipe".
 *
 * A remote display's connection (ConnectMks) is such a connection too, as
 * the display program's pipe would be; the VM client's attach and detach
 * of a display are recorded and answered with the result a test sets
 * (-44 with its text, -50), and the attach's lost-display callback is kept
 * for LoseDisplay.  With mksWaits, a display's connection made through a
 * caller's wait is a server that never answers: it waits through the
 * caller's wait until that gives up (-48), or 100 turns of it (-44).
 */
#ifndef QARSEN_TESTS_PEERS_SCRIPTEDCONNECTOR_H
#define QARSEN_TESTS_PEERS_SCRIPTEDCONNECTOR_H

#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "scriptedServer.h"
#include "tarnLayout/connector.h"
#include "vmclient/vmclient.h"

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

   struct MksStart {
      bool local;          /* no host, port or credentials */
      std::string host;
      int port;
      std::string cfgPath, user, password, program, vmPath;
      bool withM;
      std::string cnxPath; /* the console's path of the joined connection, "" when refused */
   };

   struct MksCall {
      bool attach;         /* else detach */
      VMClient *client;
      std::string vmPath;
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

   int ConnectMks(const char *host, int port, const char *cfgPath, const char *user,
                  const char *password, const char *programPath, const char *vmPath, bool withM,
                  TarnCtx *ctx, ITarnPoll *, std::string *cnxPath, std::string *errText) override
   {
      auto s = [](const char *p) { return std::string(p != nullptr ? p : ""); };
      mksStarts.push_back({host == nullptr && user == nullptr && password == nullptr, s(host), port,
                           s(cfgPath), s(user), s(password), s(programPath), s(vmPath), withM, ""});
      if (mksStartResult < 0) {
         *errText = mksErrText;
         return mksStartResult;
      }
      char *ctxUser = nullptr;
      if (Tarn_GetUser(ctx, nullptr, &ctxUser) < 0) {
         *errText = "no user";
         return TARN_E_FAIL;
      }
      *cnxPath = server->Join(ctxUser);
      free(ctxUser);
      mksStarts.back().cnxPath = *cnxPath;
      return 0;
   }

   int ConnectMksWaiting(const char *host, int port, const char *cfgPath, const char *user,
                         const char *password, const char *programPath, const char *vmPath, bool withM,
                         TarnCtx *ctx, ITarnPoll *poll, const VMClientWait *wait, std::string *cnxPath,
                         std::string *errText) override
   {
      if (!mksWaits || wait == nullptr) {
         return ConnectMks(host, port, cfgPath, user, password, programPath, vmPath, withM, ctx, poll,
                           cnxPath, errText);
      }
      int quiet[2];
      if (pipe(quiet) != 0) {
         return TARN_E_FAIL;
      }
      // A few seconds at most: a caller that never gives up fails its test instead of hanging it.
      int r = 0;
      while (mksWaitTurns < 100 && (r = wait->fn(wait->data, quiet[0], POLLIN, 50)) >= 0) {
         mksWaitTurns++;
      }
      close(quiet[0]);
      close(quiet[1]);
      *errText = r < 0 ? "Connect cancelled" : "The server did not answer";
      return r < 0 ? TARN_E_CANCELLED : TARN_E_MESSAGE;
   }

   int AttachMKS(VMClient *client, const char *vmPath, MksLostFn lostFn, void *data,
                 std::string *errText) override
   {
      mksCalls.push_back({true, client, vmPath});
      if (attachResult < 0) {
         *errText = mksErrText;
         return attachResult;
      }
      lost = lostFn;
      lostData = data;
      return 0;
   }

   int DetachMKS(VMClient *client, const char *vmPath, std::string *errText) override
   {
      mksCalls.push_back({false, client, vmPath});
      if (detachResult < 0) {
         *errText = mksErrText;
         return detachResult;
      }
      lost = nullptr;
      lostData = nullptr;
      return 0;
   }

   /* The VM client's word that the attached display went. */
   void LoseDisplay()
   {
      MksLostFn f = lost;
      void *data = lostData;
      lost = nullptr;
      lostData = nullptr;
      if (f != nullptr) {
         f(data);
      }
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

   int mksStartResult = 0;   /* ConnectMks fails with this when negative */
   bool mksWaits = false;    /* ConnectMksWaiting waits until given up */
   int mksWaitTurns = 0;     /* the waits it made so */
   int attachResult = 0;     /* AttachMKS, DetachMKS likewise */
   int detachResult = 0;
   std::string mksErrText = "The display went away";
   std::vector<MksStart> mksStarts;
   std::vector<MksCall> mksCalls;
   MksLostFn lost = nullptr;
   void *lostData = nullptr;
};

}  // namespace peers

#endif
