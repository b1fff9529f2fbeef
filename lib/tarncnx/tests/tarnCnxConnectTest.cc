/* Connect calls to a server through the authentication daemon. */

#include <gtest/gtest.h>

#include <stdlib.h>

#include "tarncnx/tarncnx.h"
#include "tarnpoll/tarnpoll.h"

namespace {

TEST(TarnCnx, ConnectToNobodyGivesTheDaemonError)
{
   int port = 0, lsock = -1;
   const char *what = NULL;
   ASSERT_EQ(0, Sockets_Listen(&port, &what, &lsock));
   Sockets_Close(lsock);   // nobody listens there any more

   TarnDb *db = NULL;
   TarnCtx *ctx = NULL;
   ASSERT_EQ(0, Tarn_AllocDb(&db));
   ASSERT_EQ(0, Tarn_AllocCtx(db, &ctx));
   ITarnPoll *poll = TarnPollPlain_Create();
   char cnxPath[TARN_PATH_SIZE] = "";
   char *err = (char *)1;
   EXPECT_EQ(TARN_E_MESSAGE,
             TarnCnx_ConnectStreams(ctx, poll, "127.0.0.1", port, TARNCNX_ENTITY_RYSD, NULL,
                                    "u", "p", FALSE, cnxPath, &err));
   ASSERT_NE(nullptr, err);
   EXPECT_NE('\0', err[0]);
   free(err);
   poll->Release(poll);
   Tarn_FreeCtx(ctx);
   Tarn_ReleaseDb(db);
}

}  // namespace
