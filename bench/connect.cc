/*
 * Time from connect to a handed-over TLS connection on loopback against the
 * daemon stand-in (greeting, TLS with the daemon, USER/XPAS, GLOBAL,
 * hand-over and the service's fresh handshake), against a baseline of a
 * plain TCP connect plus one TLS handshake with OpenSSL alone.  The daemon
 * conversation adds one handshake and three round trips, so a ratio near 2
 * to 3 is what the protocol costs; the summary line records it.
 *
 * The stand-in is found beside this program's build tree
 * (tests/peers/authdStub) or through QARSEN_TEST_BINDIR.
 */
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <benchmark/benchmark.h>
#include <openssl/ssl.h>

#include "benchUtil.h"
#include "../tests/peers/peerUtil.h"
#include "connect/cnx.h"
#include "ssl/ssl.h"

namespace {

struct Setup {
   peers::TempDir dir;
   peers::Process daemon, tlsEcho;
   int daemonPort = -1, tlsPort = -1;
   SSL_CTX *baselineCtx = nullptr;
   bool ok = false;

   Setup()
   {
      std::string stub;
      if (getenv("QARSEN_TEST_BINDIR") != nullptr) {
         stub = peers::StubPath();
      } else {
         char exe[PATH_MAX] = "";
         ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
         std::string e(exe, n > 0 ? n : 0);
         stub = e.substr(0, e.rfind("/bench/")) + "/tests/peers/authdStub";
      }
      if (!peers::MakeCert(dir.path, "d", "localhost", "DNS:localhost,IP:127.0.0.1")) {
         return;
      }
      std::string crt = dir / "d.crt", key = dir / "d.key";
      if (!daemon.Start({ stub, "--ssl", "--cert", crt, "--key", key }) ||
          (daemonPort = daemon.WaitPort()) < 0 ||
          !tlsEcho.Start({ stub, "--tls-echo", "--cert", crt, "--key", key }) ||
          (tlsPort = tlsEcho.WaitPort()) < 0) {
         return;
      }
      SSL_Init(NULL, NULL, NULL);
      SSL_SetTrust(crt.c_str(), NULL);
      baselineCtx = SSL_CTX_new(TLS_client_method());
      SSL_CTX_set_min_proto_version(baselineCtx, TLS1_2_VERSION);
      SSL_CTX_load_verify_locations(baselineCtx, crt.c_str(), NULL);
      SSL_CTX_set_verify(baselineCtx, SSL_VERIFY_PEER, NULL);
      ok = true;
   }
   ~Setup()
   {
      if (baselineCtx != nullptr) {
         SSL_CTX_free(baselineCtx);
      }
      SSL_Exit();
   }
};

Setup *setup;

bool
OursOnce()
{
   SSLSock s = NULL;
   if (CnxUtil_ConnectAuth("localhost", setup->daemonPort, "alice", "secret", NULL, NULL, &s) != 0) {
      return false;
   }
   SSL_Shutdown(s);
   return true;
}

bool
BaselineOnce()
{
   int fd = socket(AF_INET, SOCK_STREAM, 0);
   struct sockaddr_in a;
   memset(&a, 0, sizeof a);
   a.sin_family = AF_INET;
   a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   a.sin_port = htons((uint16_t)setup->tlsPort);
   bool ok = connect(fd, (struct sockaddr *)&a, sizeof a) == 0;
   SSL *ssl = SSL_new(setup->baselineCtx);
   SSL_set1_host(ssl, "localhost");
   SSL_set_fd(ssl, fd);
   ok = ok && SSL_connect(ssl) == 1;
   SSL_free(ssl);
   close(fd);
   return ok;
}

void
BM_ConnectHandedOverTls(benchmark::State &state)
{
   for (auto _ : state) {
      if (!OursOnce()) {
         state.SkipWithError("connect failed");
         break;
      }
   }
}
BENCHMARK(BM_ConnectHandedOverTls)->Unit(benchmark::kMicrosecond);

void
BM_BaselineTcpPlusTlsHandshake(benchmark::State &state)
{
   for (auto _ : state) {
      if (!BaselineOnce()) {
         state.SkipWithError("baseline handshake failed");
         break;
      }
   }
}
BENCHMARK(BM_BaselineTcpPlusTlsHandshake)->Unit(benchmark::kMicrosecond);

template <typename F>
double
BestUs(F f, int batch)
{
   double best = 1e300;
   for (int rep = 0; rep < SmokeOr(1, 3); rep++) {
      auto t0 = std::chrono::steady_clock::now();
      for (int i = 0; i < batch; i++) {
         f();
      }
      auto t1 = std::chrono::steady_clock::now();
      double us = std::chrono::duration<double, std::micro>(t1 - t0).count() / batch;
      best = us < best ? us : best;
   }
   return best;
}

}  // namespace

int
main(int argc, char **argv)
{
   setup = new Setup();
   if (!setup->ok) {
      fprintf(stderr, "bench_connect: could not start the daemon stand-in\n");
      delete setup;
      return 1;
   }
   benchmark::Initialize(&argc, argv);
   RunBench();
   benchmark::Shutdown();
   double ours = BestUs(OursOnce, SmokeOr(1, 50)), base = BestUs(BaselineOnce, SmokeOr(1, 50));
   printf("connect to handed-over TLS: ours %.0f us, TCP + one OpenSSL handshake %.0f us, "
          "ratio %.2f (two handshakes and three round trips; recorded)\n", ours, base, ours / base);
   fflush(stdout);
   delete setup;
   return 0;
}
