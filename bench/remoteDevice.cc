/*
 * Remote CD-ROM: a whole image read in 64 KiB READ(10) requests by a VM
 * side over a TLS socket pair, against the same answer bytes sent through
 * a TLS socket pair made the same way as one plain stream (the protocol's
 * real limit here: every byte is encrypted once and decrypted once), and
 * against the same reads handed straight to CDROM_ProcessCommand.
 * Targets: at least 0.7 of the plain stream's throughput, and a 64 MiB
 * image taking about 4 times a 16 MiB one.
 *
 * The VM side is a thread with a blocking TLS socket that keeps four
 * requests in flight, as a VM's emulation would; the console side runs on
 * the GLib main loop of the main thread.  In the stream the console side
 * writes from the main thread on a blocking socket, its records buffered as
 * the connection's are.  The images are sparse files.
 */
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <glib.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "../tests/peers/peerUtil.h"
#include "aiomgr/aioMgr.h"
#include "benchUtil.h"
#include "cdromlib/cdromlib.h"
#include "misc/commonState.h"
#include "pollGtk/poll.h"
#include "remoteDevice/remoteDevice.h"
#include "remoteDevice/remoteDeviceRecord.h"
#include "ssl/ssl.h"

namespace {

const uint32_t kChunk = 64 * 1024;
const uint32_t kBlocksPerChunk = kChunk / CDROM_BLOCK_SIZE;
const int kInFlight = 4;
/* What one answer puts on the wire: header, fixed record, data. */
const uint32_t kAnswer = REMOTEDEVICE_HEADER_SIZE + REMOTECDROM_FIXED_SIZE + kChunk;
/* The TLS buffers the console's connection sets up. */
const size_t kTlsBuffer = 132 * 1024;

peers::TempDir *dir;

std::string ImagePath(int mib)
{
   return *dir / ("disc" + std::to_string(mib) + ".iso");
}

void Read10(uint8_t *packet, uint32_t lba)
{
   memset(packet, 0, CDROM_PACKET_SIZE);
   packet[0] = 0x28;
   packet[2] = (uint8_t)(lba >> 24);
   packet[3] = (uint8_t)(lba >> 16);
   packet[4] = (uint8_t)(lba >> 8);
   packet[5] = (uint8_t)lba;
   packet[8] = (uint8_t)kBlocksPerChunk;
}

void BM_Direct(benchmark::State &state)
{
   int mib = (int)state.range(0);
   CDROMDevice *dev = NULL;
   if (CDROM_Open(ImagePath(mib).c_str(), TRUE, FALSE, FALSE, FALSE, &dev) != CDROM_DONE) {
      state.SkipWithError("open failed");
      return;
   }
   std::vector<uint8_t> buf(kChunk);
   uint32_t blocks = (uint32_t)mib * 1024 * 1024 / CDROM_BLOCK_SIZE;
   for (auto _ : state) {
      for (uint32_t lba = 0; lba < blocks; lba += kBlocksPerChunk) {
         uint8_t packet[CDROM_PACKET_SIZE];
         Read10(packet, lba);
         CDROMSense sense = {};
         uint32_t len = kChunk;
         bool done = false;
         CDROM_ProcessCommand(dev, packet, &sense, buf.data(), &len, CDROM_DIR_IN, NULL,
                              [](void *d, CDROMStatus) { *(bool *)d = true; }, &done);
         if (!done) {
            state.SkipWithError("no completion");
            break;
         }
      }
   }
   state.SetBytesProcessed((int64_t)state.iterations() * mib * 1024 * 1024);
   CDROM_Close(&dev, 3);
}

bool WriteAll(SSLSock s, const uint8_t *p, size_t n)
{
   for (size_t put = 0; put < n;) {
      int w = SSL_Write(s, p + put, n - put);
      if (w <= 0) {
         return false;
      }
      put += (size_t)w;
   }
   return true;
}

bool ReadAll(SSLSock s, uint8_t *p, size_t n)
{
   for (size_t got = 0; got < n;) {
      int r = SSL_Read(s, p + got, n - got);
      if (r <= 0) {
         return false;
      }
      got += (size_t)r;
   }
   return true;
}

/* One pass over the image from the VM side; FALSE on any protocol surprise. */
bool VmPass(SSLSock s, uint32_t blocks)
{
   std::vector<uint8_t> req(REMOTEDEVICE_HEADER_SIZE + REMOTECDROM_FIXED_SIZE);
   std::vector<uint8_t> ans(REMOTEDEVICE_HEADER_SIZE + REMOTECDROM_FIXED_SIZE + kChunk);
   uint32_t next = 0, answered = 0, total = (blocks + kBlocksPerChunk - 1) / kBlocksPerChunk;
   auto send = [&]() {
      RemoteDeviceHeader h = {REMOTEDEVICE_MAGIC, 1, 0, REMOTEDEVICE_MSG_DATA, 0,
                              REMOTECDROM_FIXED_SIZE};
      RemoteDevice_WriteHeader(&h, req.data());
      RemoteCDROMRecord rec = {};
      rec.version = 1;
      Read10(rec.packet, next * kBlocksPerChunk);
      rec.direction = CDROM_DIR_IN;
      rec.dataLength = kChunk;
      RemoteCDROM_WriteRecord(&rec, req.data() + REMOTEDEVICE_HEADER_SIZE);
      next++;
      return WriteAll(s, req.data(), req.size());
   };
   while (next < total && next < (uint32_t)kInFlight) {
      if (!send()) {
         return false;
      }
   }
   while (answered < total) {
      if (!ReadAll(s, ans.data(), REMOTEDEVICE_HEADER_SIZE)) {
         return false;
      }
      RemoteDeviceHeader h;
      RemoteDevice_ReadHeader(ans.data(), &h);
      if (h.type != REMOTEDEVICE_MSG_DATA || h.length > ans.size() - REMOTEDEVICE_HEADER_SIZE ||
          !ReadAll(s, ans.data() + REMOTEDEVICE_HEADER_SIZE, h.length)) {
         return false;
      }
      answered++;
      if (next < total && !send()) {
         return false;
      }
   }
   return true;
}

/* Runs fn as the VM on its own thread while this one turns the console's main loop. */
template <class Fn> bool OnVmThread(Fn fn)
{
   std::atomic<bool> done(false);
   bool ok = false;
   std::thread vm([&] {
      ok = fn();
      done = true;
      g_main_context_wakeup(NULL);
   });
   while (!done) {
      g_main_context_iteration(NULL, TRUE);
   }
   vm.join();
   return ok;
}

/* A TLS session over a fresh socket pair: the VM end accepts, the console end connects. */
bool TlsPair(SSLSock *console, SSLSock *vm)
{
   int sv[2];
   if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
      return false;
   }
   *console = SSL_New(sv[0], TRUE);
   *vm = SSL_New(sv[1], TRUE);
   bool accepted = false;
   std::thread t([&] { accepted = SSL_Accept(*vm); });
   bool connected = SSL_Connect(*console);
   t.join();
   if (!accepted || !connected) {
      SSL_Shutdown(*console);
      SSL_Shutdown(*vm);
      return false;
   }
   return true;
}

/* The bytes of a remote pass (every answer of the image) as one stream. */
void BM_TlsStream(benchmark::State &state)
{
   int mib = (int)state.range(0);
   SSLSock console = NULL, vm = NULL;
   if (!TlsPair(&console, &vm)) {
      state.SkipWithError("no TLS connection");
      return;
   }
   /* Records reach the descriptor as the console's connection sends them: one write a message. */
   if (!SSL_SetBuffering(console, kTlsBuffer)) {
      state.SkipWithError("no buffered records");
      SSL_Shutdown(console);
      SSL_Shutdown(vm);
      return;
   }
   uint32_t answers = (uint32_t)mib * 1024 * 1024 / kChunk;
   std::vector<uint8_t> out(kAnswer, 0x5a), in(kAnswer);
   for (auto _ : state) {
      bool read = false;
      std::thread t([&] {
         read = true;
         for (uint32_t i = 0; read && i < answers; i++) {
            read = ReadAll(vm, in.data(), kAnswer);
         }
      });
      bool written = true;
      for (uint32_t i = 0; written && i < answers; i++) {
         written = WriteAll(console, out.data(), kAnswer);
      }
      t.join();
      if (!written || !read) {
         state.SkipWithError("stream failed");
         break;
      }
   }
   state.SetBytesProcessed((int64_t)state.iterations() * mib * 1024 * 1024);
   SSL_Shutdown(console);
   SSL_Shutdown(vm);
}

struct Served {
   SSLSock vm = NULL;
   int ends = 0;
};

void OnEnd(void *data, int, int)
{
   ((Served *)data)->ends++;
}

void BM_Remote(benchmark::State &state)
{
   int mib = (int)state.range(0);
   RemoteDeviceDesc desc = {REMOTEDEVICE_CDROM_IMAGE, NULL, NULL, 0};
   std::string path = ImagePath(mib);
   desc.fileName = path.c_str();
   RemoteDevice *dev = RemoteDevice_Open(&desc);
   int sv[2];
   if (dev == NULL || socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
      state.SkipWithError("open failed");
      return;
   }
   Served served;
   served.vm = SSL_New(sv[1], TRUE);
   bool accepted = false;
   std::thread t([&] { accepted = SSL_Accept(served.vm); });
   RemoteDeviceConnectParams p = {};
   p.method = REMOTEDEVICE_CONNECT_FD;
   p.deviceName = "ide1:0";
   p.fd.fd = sv[0];
   p.fd.sslHandshake = TRUE;
   RemoteDevice_Connect(&p, dev, OnEnd, &served);
   t.join();
   std::vector<uint8_t> hello(REMOTEDEVICE_HEADER_SIZE + 7);
   if (!accepted || served.ends != 0 ||
       !OnVmThread([&] { return ReadAll(served.vm, hello.data(), hello.size()); })) {
      state.SkipWithError("no TLS connection");
      SSL_Shutdown(served.vm);
      return;
   }
   uint32_t blocks = (uint32_t)mib * 1024 * 1024 / CDROM_BLOCK_SIZE;
   for (auto _ : state) {
      if (!OnVmThread([&] { return VmPass(served.vm, blocks); })) {
         state.SkipWithError("pass failed");
         break;
      }
   }
   state.SetBytesProcessed((int64_t)state.iterations() * mib * 1024 * 1024);

   uint8_t close[REMOTEDEVICE_HEADER_SIZE];
   RemoteDeviceHeader h = {REMOTEDEVICE_MAGIC, 1, 0, REMOTEDEVICE_MSG_CLOSE, 0, 0};
   RemoteDevice_WriteHeader(&h, close);
   WriteAll(served.vm, close, sizeof close);
   for (int i = 0; i < 1000 && served.ends == 0; i++) {
      g_main_context_iteration(NULL, FALSE);
      usleep(100);
   }
   SSL_Shutdown(served.vm);
}

BENCHMARK(BM_Direct)->Arg(16)->Arg(64)->Repetitions(SmokeOr(1, 3))->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Remote)->Arg(16)->Arg(64)->Repetitions(SmokeOr(1, 3))->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TlsStream)->Arg(16)->Arg(64)->Repetitions(SmokeOr(1, 3))->UseRealTime()->Unit(benchmark::kMillisecond);

bool MakeSparse(const std::string &path, int mib)
{
   int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
   bool ok = fd >= 0 && ftruncate(fd, (off_t)mib * 1024 * 1024) == 0;
   if (fd >= 0) {
      close(fd);
   }
   return ok;
}

}  // namespace

int main(int argc, char **argv)
{
   dir = new peers::TempDir();
   if (!peers::MakeCert(dir->path, "vm", "localhost", "DNS:localhost") ||
       !MakeSparse(ImagePath(16), 16) || !MakeSparse(ImagePath(64), 64)) {
      fprintf(stderr, "remoteDevice: no certificate or images\n");
      delete dir;
      return 1;
   }
   CommonState_Init();
   Poll_InitGtk(NULL);
   AIOMgr_Init();
   SSL_Init(NULL, NULL, NULL);
   SSL_SetCertFiles((*dir / "vm.crt").c_str(), (*dir / "vm.key").c_str());
   SSL_SetTrust((*dir / "vm.crt").c_str(), NULL);
   CDROMLibConfig config = {};
   config.hostAioMgr = "Simple";
   config.imageAioMgr = "Simple";
   config.noDiscCacheLifetime = 8;
   config.mediaChangeWorkaround = TRUE;
   CDROM_Init(&config);

   InitializeInterleaved(argc, argv);
   RatioReporter rep;
   RunBench(&rep);
   benchmark::Shutdown();
   double d16 = rep.Ns("BM_Direct/16"), d64 = rep.Ns("BM_Direct/64");
   double r16 = rep.Ns("BM_Remote/16"), r64 = rep.Ns("BM_Remote/64");
   double s16 = rep.Ns("BM_TlsStream/16"), s64 = rep.Ns("BM_TlsStream/64");
   int rc = 0;
   if (Smoke()) {
      // Nothing measured to report.
   } else if (r16 <= 0 || r64 <= 0 || s16 <= 0 || s64 <= 0) {
      printf("remoteDevice: not measured\n");
      rc = 1;
   } else {
      double share = s16 / r16 < s64 / r64 ? s16 / r16 : s64 / r64;
      printf("remoteDevice: READ(10) of 64 KiB over TLS against the same bytes as one TLS "
             "stream: throughput %.2f (16 MiB), %.2f (64 MiB) (target at least 0.7)%s\n",
             s16 / r16, s64 / r64, share >= 0.7 ? "" : "  UNDER TARGET");
      printf("remoteDevice: against direct calls: throughput %.2fx (16 MiB), %.2fx (64 MiB)\n",
             d16 / r16, d64 / r64);
      printf("remoteDevice: 64 MiB over TLS takes %.2fx of 16 MiB (expected about 4x)\n",
             r64 / r16);
   }

   AIOMgr_Cleanup();
   Poll_ExitGtk();
   CommonState_Exit();
   delete dir;
   return rc;
}
