/*
 * A VM client on a private database and plain poll loop, and a stand-in
 * server: authdStub (TLS with a fresh certificate for 127.0.0.1) handing
 * "server-tarn" over to authdStubServer with the given options.
 */
#ifndef QARSEN_VMCLIENT_TESTS_VMCLIENTFIXTURE_H
#define QARSEN_VMCLIENT_TESTS_VMCLIENTFIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../../tests/peers/peerUtil.h"
#include "ssl/ssl.h"
#include "tarn/tarn.h"
#include "tarnpoll/tarnpoll.h"
#include "user/log.h"
#include "vmclient/vmclientInt.h"

namespace vmclienttest {

inline ITarnPoll *&LoopPoll()
{
   static ITarnPoll *poll;
   return poll;
}

/* The console's wait callback: runs the loop for a slice of the time left. */
inline void
PumpWait(int32_t *remaining)
{
   int64_t start = peers::NowMs();
   int slice = *remaining < 0 || *remaining > 20 ? 20 : *remaining;
   TarnPollPlain_RunOnce(LoopPoll(), slice);
   if (*remaining > 0) {
      int64_t spent = peers::NowMs() - start;
      *remaining = spent >= *remaining ? 0 : *remaining - (int32_t)spent;
   }
}

struct Server {
   peers::Process stub;
   int port = -1;
   std::string host() const { return "127.0.0.1:" + std::to_string(port); }
};

/* The stand-in's certificate, made once per process: openssl is a program start per test. */
struct ServerCert {
   peers::TempDir dir;
   bool made = peers::MakeCert(dir.path, "srv", "localhost", "DNS:localhost,IP:127.0.0.1");
};

inline const ServerCert &
TheServerCert()
{
   static const ServerCert cert;
   return cert;
}

struct ClientEnv {
   TarnDb *db = nullptr;
   TarnCtx *ctx = nullptr;
   ITarnPoll *poll = nullptr;
   VMClient *client = nullptr;
   std::string crt, key;

   bool Init()
   {
      Log_SetQuietWarnings(TRUE);
      const ServerCert &cert = TheServerCert();
      if (!cert.made) {
         return false;
      }
      crt = cert.dir / "srv.crt";
      key = cert.dir / "srv.key";
      if (Tarn_AllocDb(&db) != 0 || Tarn_AllocCtx(db, &ctx) != 0) {
         return false;
      }
      poll = TarnPollPlain_Create();
      LoopPoll() = poll;
      Tarn_SetCtxParam(ctx, TARN_P_WAIT_CB_FN, (uintptr_t)PumpWait);
      char *err = nullptr;
      TarnRet r = VMClient_AllocVMClient(ctx, poll, VMCLIENT_FLAG_HOSTSVC, &err, &client);
      free(err);
      SSL_SetTrust(crt.c_str(), NULL);
      return r == 0;
   }

   void Fini()
   {
      VMClient_FreeVMClient(client);
      client = nullptr;
      SSL_SetTrust(NULL, NULL);
      if (ctx != nullptr) {
         Tarn_FreeCtx(ctx);
      }
      while (poll != nullptr && TarnPollPlain_RunOnce(poll, 0) > 0) {
      }
      if (poll != nullptr) {
         poll->Release(poll);
      }
      LoopPoll() = nullptr;
      if (db != nullptr) {
         Tarn_ReleaseDb(db);
      }
   }

   /* Starts a stand-in server; serverArgs go to authdStubServer, stubArgs to authdStub. */
   bool Start(Server &s, const std::vector<std::string> &serverArgs,
              const std::vector<std::string> &stubArgs = {})
   {
      std::vector<std::string> a = { "--ssl", "--cert", crt, "--key", key, "--serve",
                                     "server-tarn=" + peers::BinDir() +
                                        "/tests/peers/authdStubServer" };
      for (const std::string &x : serverArgs) {
         a.push_back("--serve-arg");
         a.push_back(x);
      }
      a.insert(a.end(), stubArgs.begin(), stubArgs.end());
      s.port = peers::StartStub(s.stub, a);
      return s.port > 0;
   }

   TarnRet Connect(const std::string &host, const char *user, char *cnx)
   {
      return VMClient_Connect(client, host.c_str(), user, "secret", cnx);
   }

   std::string LastError()
   {
      const char *e = VMClient_GetLastError(client);
      return e != nullptr ? e : "";
   }

   bool IsSet(const std::string &path) { return Tarn_IsSet(ctx, path.c_str()) == TARN_S_OK; }
};

}  // namespace vmclienttest

#endif
