/*
 * A server daemon's Tarn service inside the test process: a publishing
 * database on one end of a socket pair, whose other end is the stream a
 * client's connection takes (plain, as an SSL stream before its handshake).
 * It runs on a thread and a plain poll object of its own, as the daemon
 * runs in a process of its own: a client's connect and waits block on their
 * stream as they do against the real daemon.  Only that thread touches the
 * database, from its making to its end (the listen hook, the callbacks it
 * registers and atEnd run there too).  For fuzz bodies that play the server of a
 * client library; tests that need a whole daemon start authdStubServer.
 */
#ifndef QARSEN_TESTS_PEERS_INPROCESSSERVER_H
#define QARSEN_TESTS_PEERS_INPROCESSSERVER_H

#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "ssl/ssl.h"
#include "tarn/tarn.h"
#include "tarncnx/tarncnx.h"
#include "tarnpoll/tarnpoll.h"

namespace peers {

struct InProcessServer {
   TarnDb *db = nullptr;
   TarnCtx *ctx = nullptr;
   ITarnPoll *poll = nullptr;
   char cnx[TARN_PATH_SIZE] = "";
   int clientFd = -1;   /* the client's end until Stream hands it out */

   InProcessServer() = default;
   InProcessServer(const InProcessServer &) = delete;
   InProcessServer &operator=(const InProcessServer &) = delete;
   ~InProcessServer() { Stop(); }

   /*
    * Builds the database (declare its schema, then fill it through ctx),
    * publishes it on a new socket pair, lets listen (when given) register
    * what it answers with on the poll object, and serves it; false when a
    * step failed.  All of it on the server's thread: a connection belongs
    * to the thread that made it.
    */
   bool Start(const std::function<bool(TarnDb *)> &declare, const std::function<bool(TarnCtx *)> &fill,
              const std::function<bool(TarnDb *, ITarnPoll *)> &listen = nullptr)
   {
      Stop();
      std::promise<bool> made;
      std::future<bool> ready = made.get_future();
      halt = false;
      thread = std::thread([&, this] {
         bool ok = Make(declare, fill, listen);
         serving = ok;
         made.set_value(ok);
         while (ok && !halt) {
            TarnPollPlain_RunOnce(poll, 2);
            if (dropWanted.exchange(false)) {
               Drop();
            }
            serving = Connected();
         }
         TearDown();
      });
      if (!ready.get()) {
         Stop();
         return false;
      }
      return true;
   }

   /*
    * The client's end as the stream its connection takes (the stream owns
    * it), not blocking, as the connection library hands its streams over.
    */
   SSLSock Stream()
   {
      if (clientFd >= 0) {
         (void)fcntl(clientFd, F_SETFL, fcntl(clientFd, F_GETFL) | O_NONBLOCK);
      }
      SSLSock s = clientFd >= 0 ? SSL_New(clientFd, TRUE) : nullptr;
      clientFd = -1;
      return s;
   }

   /* Whether the client was still there at the server's last turn. */
   bool Serving() const { return serving; }

   /* On the server's thread: drops the client's connection, the database stays. */
   void Drop()
   {
      if (db != nullptr && cnx[0] != '\0') {
         (void)Tarn_RemoveConnection(db, nullptr);
      }
      cnx[0] = '\0';
      serving = false;
   }

   /* From any thread: the server drops the client's connection at its next turn. */
   void RequestDrop() { dropWanted = true; }

   /* Run on the server's thread before its database goes (what listen made). */
   std::function<void()> atEnd;

   /* Stops serving; the database goes with the server's thread, which made it. */
   void Stop()
   {
      halt = true;
      if (thread.joinable()) {
         thread.join();
      }
      if (clientFd >= 0) {
         close(clientFd);
         clientFd = -1;
      }
   }

private:
   bool Make(const std::function<bool(TarnDb *)> &declare, const std::function<bool(TarnCtx *)> &fill,
             const std::function<bool(TarnDb *, ITarnPoll *)> &listen)
   {
      int sv[2];
      poll = TarnPollPlain_Create();
      if (poll == nullptr || Tarn_AllocDb(&db) != TARN_S_OK || !declare(db) ||
          Tarn_AllocCtx(db, &ctx) != TARN_S_OK || !fill(ctx) ||
          socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
         return false;
      }
      ITarnPipe *pipe = TarnPipe_AllocOnFd(sv[1]);
      if (pipe == nullptr) {
         close(sv[0]);
         close(sv[1]);
         return false;
      }
      pipe->AddRef(pipe);
      TarnRet r = Tarn_AddConnection(db, TARN_CNX_PUB, pipe, poll, cnx);
      pipe->Release(pipe);   /* the connection holds its own */
      clientFd = sv[0];
      return r >= 0 && (!listen || listen(db, poll));
   }

   void TearDown()
   {
      if (atEnd) {
         atEnd();
      }
      Drop();
      if (ctx != nullptr) {
         Tarn_FreeCtx(ctx);
         ctx = nullptr;
      }
      if (db != nullptr) {
         Tarn_ReleaseDb(db);
         db = nullptr;
      }
      if (poll != nullptr) {
         while (TarnPollPlain_RunOnce(poll, 0) > 0) {
         }
         poll->Release(poll);
         poll = nullptr;
      }
   }

   /* A lost connection takes its node with it. */
   bool Connected() const
   {
      int32_t err = 0;
      return cnx[0] != '\0' && Tarn_IsSet(ctx, cnx) == TARN_S_OK &&
             Tarn_GetInt(ctx, (std::string(cnx) + "lastError").c_str(), &err) >= 0 && err >= 0;
   }

   std::thread thread;
   std::atomic<bool> halt{ false };
   std::atomic<bool> serving{ false };
   std::atomic<bool> dropWanted{ false };
};

}  // namespace peers

#endif
