// Sparse extent tests: fixtures from the python writer, the python reader's
// verdict, and a sparse extent record opened over a file.
#ifndef DISKLIB_TESTS_SPARSETESTUTIL_H
#define DISKLIB_TESTS_SPARSETESTUTIL_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "disklib/sparseCache.h"
#include "disklib/sparseChecker.h"
#include "disklib/sparseUtil.h"
#include "disklib/tests/diskLibTestUtil.h"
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

/* What one check reported. */
struct CheckOutcome {
   DiskLibError err = 0;
   DiskLibConsistencyError cErr{};
   SparseCheckState *state = nullptr;   // owned by the caller of Check
};

class SparseTest : public DiskLibTest {
protected:
   void SetUp() override
   {
      DiskLibTest::SetUp();
      ASSERT_TRUE(SparseCountingAio_Register());
   }

   static std::string Script()
   {
      std::string f = __FILE__;
      return f.substr(0, f.rfind('/')) + "/sparseFixture.py";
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
      std::string in = Path("fixture-commands");
      WriteFile(in, std::vector<uint8_t>(input.begin(), input.end()));
      std::string cmd = "python3 '" + Script() + "' batch < '" + in + "'";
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
      std::string path = Path(name);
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
      return LogText().find(text) != std::string::npos;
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

#endif
