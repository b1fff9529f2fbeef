/*
 * Remote CD-ROM: a whole image read in 64 KiB READ(10) requests by a VM
 * side over a TLS socket pair, against the same reads handed straight to
 * CDROM_ProcessCommand on the same image.  Targets: at least half the
 * direct throughput, and a 64 MiB image taking about 4 times a 16 MiB one.
 *
 * The VM side is a thread with a blocking TLS socket that keeps four
 * requests in flight, as a VM's emulation would; the console side runs on
 * the GLib main loop of the main thread.  The images are sparse files.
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

BENCHMARK(BM_Direct)->Arg(16)->Arg(64)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Remote)->Arg(16)->Arg(64)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMillisecond);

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
   benchmark::RunSpecifiedBenchmarks(&rep);
   benchmark::Shutdown();
   double d16 = rep.Ns("BM_Direct/16"), d64 = rep.Ns("BM_Direct/64");
   double r16 = rep.Ns("BM_Remote/16"), r64 = rep.Ns("BM_Remote/64");
   printf("remoteDevice: READ(10) of 64 KiB over TLS against direct calls: throughput "
          "%.2fx (16 MiB), %.2fx (64 MiB) (target at least 0.5x)\n",
          r16 > 0 ? d16 / r16 : 0.0, r64 > 0 ? d64 / r64 : 0.0);
   printf("remoteDevice: 64 MiB over TLS takes %.2fx of 16 MiB (expected about 4x)\n",
          r16 > 0 ? r64 / r16 : 0.0);

   AIOMgr_Cleanup();
   Poll_ExitGtk();
   CommonState_Exit();
   delete dir;
   return 0;
}
