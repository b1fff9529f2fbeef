// Sparse extent tests: fixtures from the python writer, the python reader's
// verdict, and a sparse extent record opened over a file.
#ifndef DISKLIB_TESTS_SPARSETESTUTIL_H
#define DISKLIB_TESTS_SPARSETESTUTIL_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <limits.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "disklib/sparseCache.h"
#include "disklib/sparseChecker.h"
#include "disklib/sparseUtil.h"
#include "disklib/tests/diskLibTestUtil.h"
#include "disklib/tests/scriptedAio.h"
#include "disklib/tests/sparseCountingAio.h"

/* A sparse extent record over one file, with the header read from it. */
struct TestExtent {
   SparseExtent ext;
   SparseExtentHeader header;
   LegacySparseHeader legacy;
   GrainMetaData md;
   std::string path;

   TestExtent() { Reset(); }
   ~TestExtent() { Close(); }

   void Reset()
   {
      memset(&ext, 0, sizeof ext);
      memset(&header, 0, sizeof header);
      memset(&legacy, 0, sizeof legacy);
      memset(&md, 0, sizeof md);
   }

   /* Opens path through the named manager; the header kind follows the magic. */
   bool Open(const std::string &p, const char *mgr = "Simple")
   {
      Close();
      path = p;
      if (!AIOMgr_IsSuccess(AIOMgr_Open(&ext.aioHandle, path.c_str(),
                                        FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE,
                                        AIO_OPEN, mgr))) {
         ext.aioHandle = NULL;
         return false;
      }
      ext.backingFile = (char *)path.c_str();
      ext.metaData = &md;
      uint64_t size = 0;
      AIOMgr_GetSize(ext.aioHandle, &size);
      ext.lastSector = size / DISKLIB_SECTOR_SIZE;
      if (!DiskLib_IsSuccess(SparseUtil_RWBlock(ext.aioHandle, sizeof header, OP_READ,
                                                header.bytes, 0))) {
         return false;
      }
      if (SparseHdr_MagicNumber(&header) == SPARSE_MAGICNUMBER) {
         ext.header = &header;
      } else {
         SparseUtil_RWBlock(ext.aioHandle, sizeof legacy, OP_READ, legacy.bytes, 0);
         ext.legacyHeader = &legacy;
      }
      return true;
   }

   void Close()
   {
      if (md.gtCache != NULL) {
         SparseGTCacheExit(md.gtCache);
      }
      if (md.gdCache != NULL) {
         SparseGDCacheExit(md.gdCache);
      }
      if (ext.aioHandle != NULL) {
         AIOMgr_Close(ext.aioHandle);
      }
      Reset();
   }
};

/*
 * The "Recording" manager: the scripted manager's requests, each noted with
 * the base name of its file (not compared), and syncs as a marker.
 */
struct Request {
   AIOMgrOpType op;
   uint64_t offset;
   uint64_t bytes;
   std::string file = "";
   bool operator==(const Request &o) const
   {
      return op == o.op && offset == o.offset && bytes == o.bytes;
   }
};

inline std::vector<Request> &
Requests()
{
   static std::vector<Request> r;
   return r;
}

/* The requests on files whose base name is file. */
inline std::vector<Request>
RequestsOn(const std::string &file)
{
   std::vector<Request> out;
   for (const Request &r : Requests()) {
      if (r.file == file) {
         out.push_back(r);
      }
   }
   return out;
}

inline AIOMgrError
RecordingQueue(AIOHandle h, struct iovec *v, int n, AIOMgrOpType op, uint64_t start,
               uint64_t bytes, uint32_t id, AIOMgrCompletionFn cb, void *cbData)
{
   char link[64];
   char target[PATH_MAX];
   snprintf(link, sizeof link, "/proc/self/fd/%d", sparseCountingAio::Fd(h));
   ssize_t len = readlink(link, target, sizeof target - 1);
   std::string name = len > 0 ? std::string(target, (size_t)len) : std::string();
   Requests().push_back({op, start, bytes, name.substr(name.rfind('/') + 1)});
   return scriptedAio::Queue(h, v, n, op, start, bytes, id, cb, cbData);
}

inline AIOMgrError
RecordingSync(AIOHandle)
{
   Requests().push_back({OP_WRITE, UINT64_MAX, 0});   // the sync, as a marker
   return AIOMgr_MakeError(AIOERR_SUCCESS, 0);
}

const Request kSync = {OP_WRITE, UINT64_MAX, 0};

inline std::ostream &
operator<<(std::ostream &os, const Request &r)
{
   return os << (r.op == OP_READ ? "R@" : "W@") << r.offset << "+" << r.bytes;
}

/* Registers "Scripted" and "Recording" and makes the latter the extents' manager. */
inline bool
RecordingAio_Register()
{
   static const AIOMgrInterface recording = [] {
      AIOMgrInterface i = {
         "Recording",        sparseCountingAio::GetParameters, sparseCountingAio::Init,
         sparseCountingAio::Cleanup, sparseCountingAio::Open,  sparseCountingAio::Close,
         RecordingQueue,     NULL,                             NULL,
         scriptedAio::Wait,  sparseCountingAio::GetSize,       sparseCountingAio::Truncate,
         RecordingSync,      NULL,                             NULL,
         NULL,
      };
      return i;
   }();
   if (!ScriptedAio_Register() || !AIOMgr_AddMgr(&recording)) {
      return false;
   }
   diskLibMiscOptions.defaultUnbufAioMgr = (char *)"Recording";
   Requests().clear();
   return true;
}

/* What one check reported. */
struct CheckOutcome {
   DiskLibError err = 0;
   DiskLibConsistencyError cErr{};
   SparseCheckState *state = nullptr;   // owned by the caller of Check
};

/* Base is DiskLibTest, or DiskStackTest for tests that open whole disks. */
template <class Base>
class SparseTestBase : public Base {
protected:
   void SetUp() override
   {
      Base::SetUp();
      ASSERT_TRUE(SparseCountingAio_Register());
   }

   static std::string Script()
   {
      return QARSEN_SOURCE_ROOT "/lib/disklib/tests/sparseFixture.py";
   }

   struct Result {
      int status;
      std::string out;
   };

   /*
    * Runs fixture commands (each a list of arguments) in one python run:
    * the interpreter's start costs more than the commands.
    */
   std::vector<Result> Batch(const std::vector<std::vector<std::string>> &cmds)
   {
      std::string input;
      for (const std::vector<std::string> &c : cmds) {
         for (const std::string &a : c) {
            input += "'" + a + "' ";
         }
         input += "\n";
      }
      std::string in = this->Path("fixture-commands");
      this->WriteFile(in, std::vector<uint8_t>(input.begin(), input.end()));
      std::string cmd = "'" QARSEN_TEST_PYTHON "' '" + Script() + "' batch < '" + in + "'";
      FILE *p = popen(cmd.c_str(), "r");
      std::string out;
      if (p != NULL) {
         char buf[4096];
         size_t n;
         while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
            out.append(buf, n);
         }
         pclose(p);
      }
      std::vector<Result> results;
      size_t pos = 0;
      for (size_t rs = out.find('\x1e'); rs != std::string::npos; rs = out.find('\x1e', pos)) {
         size_t nl = out.find('\n', rs);
         results.push_back({atoi(out.c_str() + rs + 1), out.substr(pos, rs - pos)});
         pos = nl + 1;
      }
      EXPECT_EQ(results.size(), cmds.size()) << out;
      results.resize(cmds.size(), Result{-1, ""});
      return results;
   }

   static std::vector<std::string> MakeCommand(const std::string &path,
                                               std::vector<std::string> opts)
   {
      opts.insert(opts.begin(), {"make", path});
      return opts;
   }

   /* Writes a fixture named name with the writer's options; returns its path. */
   std::string Make(const std::string &name, const std::vector<std::string> &opts)
   {
      std::string path = this->Path(name);
      Result r = Batch({MakeCommand(path, opts)})[0];
      EXPECT_EQ(r.status, 0) << r.out;
      return path;
   }

   /* The python reader's verdict: "CONSISTENT" or the problems found. */
   std::string Verify(const std::string &path) { return Batch({{"verify", path}})[0].out; }

   static CheckOutcome Check(TestExtent &t)
   {
      CheckOutcome o;
      void *priv = nullptr;
      o.err = SparseChecker_Check(&t.ext, &o.cErr, &priv);
      o.state = (SparseCheckState *)priv;
      return o;
   }

   bool LogHas(const std::string &text) const
   {
      return this->LogText().find(text) != std::string::npos;
   }

   static size_t Count(const std::string &hay, const std::string &needle)
   {
      size_t n = 0;
      for (size_t pos = hay.find(needle); pos != std::string::npos;
           pos = hay.find(needle, pos + 1)) {
         n++;
      }
      return n;
   }
};

using SparseTest = SparseTestBase<DiskLibTest>;

#endif
