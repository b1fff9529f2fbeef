/* Connect calls to a server through the authentication daemon. */

#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "../../../tests/peers/peerUtil.h"
#include "ssl/ssl.h"
#include "tarncnx/tarncnx.h"
#include "tarnpoll/tarnpoll.h"

namespace {

/* A database, a context on it and a plain poll instance for one connect. */
struct TarnCnx : ::testing::Test {
   TarnDb *db = NULL;
   TarnCtx *ctx = NULL;
   ITarnPoll *poll = NULL;
   void SetUp() override
   {
      ASSERT_EQ(0, Tarn_AllocDb(&db));
      ASSERT_EQ(0, Tarn_AllocCtx(db, &ctx));
      poll = TarnPollPlain_Create();
   }
   void TearDown() override
   {
      if (poll != NULL) {
         poll->Release(poll);
      }
      if (ctx != NULL) {
         Tarn_FreeCtx(ctx);
      }
      if (db != NULL) {
         Tarn_ReleaseDb(db);
      }
   }
};

TEST_F(TarnCnx, ConnectToNobodyGivesTheDaemonError)
{
   int port = 0, lsock = -1;
   const char *what = NULL;
   ASSERT_EQ(0, Sockets_Listen(&port, &what, &lsock));
   Sockets_Close(lsock);   // nobody listens there any more

   char cnxPath[TARN_PATH_SIZE] = "";
   char *err = (char *)1;
   EXPECT_EQ(TARN_E_MESSAGE,
             TarnCnx_ConnectStreams(ctx, poll, "127.0.0.1", port, TARNCNX_ENTITY_RYSD, NULL,
                                    "u", "p", FALSE, cnxPath, &err));
   ASSERT_NE(nullptr, err);
   EXPECT_NE('\0', err[0]);
   free(err);
}

/* The service's certificate must name the host asked for, not only be trusted. */
TEST_F(TarnCnx, ServiceCertificateIsCheckedByHostName)
{
   peers::TempDir certs;
   ASSERT_TRUE(peers::MakeCert(certs.path, "good", "localhost", "DNS:localhost,IP:127.0.0.1"));
   ASSERT_TRUE(peers::MakeCert(certs.path, "other", "other.example", "DNS:other.example"));
   SSL_Init(NULL, "/usr/lib/qarsen-console", NULL);
   for (const char *name : { "other", "good" }) {
      bool good = std::string(name) == "good";
      std::string crt = certs / (std::string(name) + ".crt");
      peers::Process stub;
      int port = peers::StartStub(stub, { "--tls-close", "--cert", crt, "--key",
                                          certs / (std::string(name) + ".key") });
      ASSERT_GT(port, 0);
      SSL_SetTrust(crt.c_str(), NULL);
      char cnxPath[TARN_PATH_SIZE] = "";
      char *err = NULL;
      TarnRet r = TarnCnx_ConnectStreams(ctx, poll, "127.0.0.1", port, TARNCNX_ENTITY_KROD, NULL,
                                         "u", "p", TRUE, cnxPath, &err);
      if (good) {
         /* The handshake passed; the database then finds the service gone. */
         EXPECT_NE(TARN_E_MESSAGE, r);
         EXPECT_EQ(nullptr, err);
      } else {
         EXPECT_EQ(TARN_E_MESSAGE, r);
         EXPECT_STREQ("Failed to do SSL handshake", err);
      }
      free(err);
   }
   SSL_SetTrust(NULL, NULL);
}

}  // namespace
