/*
 * Fixture of the CD-ROM tests: a fresh directory with the log in it, the
 * fault-injecting manager as the image manager, message hooks that record
 * posts and answer questions from a script, and a helper that runs one
 * packet into an exactly sized heap buffer (so ASan sees any write past it).
 */
#ifndef QARSEN_CDROMLIB_TESTS_CDROMTESTUTIL_H
#define QARSEN_CDROMLIB_TESTS_CDROMTESTUTIL_H

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "aiomgr/aioMgr.h"
#include "cdromlib/cdromlib.h"
#include "faultAio.h"
#include "user/log.h"
#include "user/msg.h"

struct CdromRun {
   int calls = 0;
   CDROMStatus status = (CDROMStatus)0;
   CDROMSense sense = {};
   uint32_t length = 0;          /* *length after the call */
   std::vector<uint8_t> data;    /* the whole buffer after the call */
   Bool activity = FALSE;

   static void Done(void *p, CDROMStatus status)
   {
      CdromRun *r = static_cast<CdromRun *>(p);
      r->calls++;
      r->status = status;
   }
   /* The first sense.length bytes. */
   std::vector<uint8_t> Answer() const
   {
      return std::vector<uint8_t>(data.begin(), data.begin() + std::min<size_t>(sense.length,
                                                                               data.size()));
   }
   bool Sense(uint8_t key, uint8_t asc) const { return sense.key == key && sense.asc == asc; }
};

struct MsgRecord {
   std::vector<std::string> posts;
   std::vector<std::string> questions;
   std::vector<int> answers;      /* next answers; the default when empty */
};

class CdromTest : public ::testing::Test {
public:
   static MsgRecord &Msgs()
   {
      static MsgRecord m;
      return m;
   }

protected:
   void SetUp() override
   {
      ASSERT_TRUE(AIOMgr_Init());
      ASSERT_TRUE(FaultAio_Register());
      char tmpl[] = "/tmp/qarsen-cdrom-XXXXXX";
      ASSERT_NE(mkdtemp(tmpl), nullptr);
      dir_ = tmpl;
      Log_Init(Path("cdrom.log").c_str(), NULL, "cdrom");
      Msgs() = MsgRecord();
      Msg_GetCallback(&savedHooks_);
      MsgCallback hooks = savedHooks_;
      hooks.post = [](MsgSeverity, const char *text, const char *) {
         Msgs().posts.push_back(text);
      };
      hooks.question = [](int def, const char *const *, const char *text, const char *) {
         Msgs().questions.push_back(text);
         if (Msgs().answers.empty()) {
            return def;
         }
         int a = Msgs().answers.front();
         Msgs().answers.erase(Msgs().answers.begin());
         return a;
      };
      Msg_SetCallback(&hooks);
      Init(FALSE, 0, 0);
   }

   void TearDown() override
   {
      CDROM_Close(&dev_, 3);
      Msg_Reset(FALSE);
      Msg_SetCallback(&savedHooks_);
      Log_Exit();
      AIOMgr_Cleanup();
      std::string cmd = "rm -rf '" + dir_ + "'";
      EXPECT_EQ(system(cmd.c_str()), 0);
   }

   static void Init(Bool trace, int32_t sent, int32_t returned)
   {
      CDROMLibConfig c = {};
      c.hostAioMgr = "Simple";
      c.imageAioMgr = "FaultInject";
      c.noDiscCacheLifetime = 8;
      c.trace = trace;
      c.traceBytesSent = sent;
      c.traceBytesReturned = returned;
      c.mediaChangeWorkaround = TRUE;
      CDROM_Init(&c);
   }

   std::string Path(const std::string &name) const { return dir_ + "/" + name; }

   std::string LogText() const
   {
      std::string out;
      int fd = open(Path("cdrom.log").c_str(), O_RDONLY);
      char buf[8192];
      ssize_t n;
      while (fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0) {
         out.append(buf, (size_t)n);
      }
      if (fd >= 0) {
         close(fd);
      }
      return out;
   }

   static size_t Count(const std::string &text, const std::string &what)
   {
      size_t n = 0;
      for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
         n++;
      }
      return n;
   }

   /* An image of the given size whose block b is filled with (b & 0xFF). */
   std::string MakeImage(const std::string &name, size_t bytes)
   {
      std::vector<uint8_t> data(bytes);
      for (size_t i = 0; i < bytes; i++) {
         data[i] = (uint8_t)(i / CDROM_BLOCK_SIZE);
      }
      std::string path = Path(name);
      int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      EXPECT_GE(fd, 0);
      EXPECT_EQ(write(fd, data.data(), bytes), (ssize_t)bytes);
      close(fd);
      return path;
   }

   /* Opens an image as dev_. */
   void OpenImage(const std::string &path)
   {
      ASSERT_EQ(CDROM_Open(path.c_str(), TRUE, FALSE, FALSE, FALSE, &dev_), CDROM_DONE);
      ASSERT_NE(dev_, nullptr);
   }

   /*
    * Runs a packet on dev (dev_ by default) with a buffer of exactly
    * bufSize bytes (no buffer for 0), prefilled with 0xEE.
    */
   CdromRun Run(std::initializer_list<uint8_t> bytes, uint32_t bufSize,
                CDROMSense sense = CDROMSense(), bool noDevice = false)
   {
      uint8_t packet[CDROM_PACKET_SIZE] = { 0 };
      std::copy(bytes.begin(), bytes.end(), packet);
      CdromRun r;
      r.sense = sense;
      uint8_t *buf = bufSize != 0 ? new uint8_t[bufSize] : nullptr;
      if (buf != nullptr) {
         memset(buf, 0xEE, bufSize);
      }
      r.length = bufSize;
      r.activity = CDROM_ProcessCommand(noDevice ? nullptr : dev_, packet, &r.sense, buf,
                                        &r.length, CDROM_DIR_IN, NULL, CdromRun::Done, &r);
      FaultAio_Flush();
      if (buf != nullptr) {
         r.data.assign(buf, buf + bufSize);
      }
      delete[] buf;
      EXPECT_EQ(r.calls, 1) << "opcode " << (int)packet[0];
      return r;
   }

   CdromRun RunNoDevice(std::initializer_list<uint8_t> bytes, uint32_t bufSize)
   {
      return Run(bytes, bufSize, CDROMSense(), true);
   }

   std::string dir_;
   CDROMDevice *dev_ = nullptr;
   MsgCallback savedHooks_ = {};
};

#endif
