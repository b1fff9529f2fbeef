/*
 * The base of this module's database fixtures: a fresh scratch directory,
 * the database and context a test declares its tree in, and the file and
 * node helpers every fixture uses.  Everything is released after the test.
 * Also a child process that holds a file's write lock, for the lock tests.
 */
#ifndef QARSEN_TARNVMCFG_TESTS_TARNDBFIXTURE_H
#define QARSEN_TARNVMCFG_TESTS_TARNDBFIXTURE_H

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tarn/tarn.h"
#include "tarn/tarnCtx.h"
#include "tarn/tarnDb.h"
#include "file/fileLock.h"
#include "user/msg.h"

namespace tarndbtest {

/* A child that takes the write lock on a file and keeps it until the holder goes. */
class LockHolder {
public:
   /* True once the child holds the lock; it lets go by itself after seconds. */
   bool Hold(const std::string &path, unsigned seconds)
   {
      if (pipe(fds_) != 0) {
         return false;
      }
      child_ = fork();
      if (child_ == 0) {
         char c = FileLock_Lock(path.c_str(), FALSE) == 1 ? 'y' : 'n';
         (void)!write(fds_[1], &c, 1);
         sleep(seconds);
         FileLock_Unlock(path.c_str(), FALSE);
         _exit(0);
      }
      char c = 0;
      return child_ > 0 && read(fds_[0], &c, 1) == 1 && c == 'y';
   }

   ~LockHolder()
   {
      if (child_ > 0) {
         kill(child_, SIGKILL);
         waitpid(child_, nullptr, 0);
      }
      if (fds_[0] >= 0) {
         close(fds_[0]);
         close(fds_[1]);
      }
   }

private:
   pid_t child_ = -1;
   int fds_[2] = { -1, -1 };
};

class TarnDbTest : public ::testing::Test {
protected:
   /* The scratch directory (named after tag) and an empty database. */
   void MakeDirAndDb(const char *tag)
   {
      const char *base = getenv("TMPDIR");
      std::string dir = std::string(base != NULL && *base != '\0' ? base : "/tmp") + "/" + tag +
                        "XXXXXX";
      ASSERT_NE(nullptr, mkdtemp(&dir[0]));
      dir_ = dir;
      ASSERT_EQ(0, Tarn_AllocDb(&db_));
   }

   /* The context, at the root, once the tree is declared. */
   void OpenCtx()
   {
      ASSERT_EQ(0, Tarn_AllocCtx(db_, &ctx_));
      ASSERT_EQ(0, Tarn_SetCurrentPath(ctx_, "/"));
   }

   void TearDown() override
   {
      if (ctx_ != nullptr) {
         Tarn_FreeCtx(ctx_);
      }
      if (db_ != nullptr) {
         Tarn_ReleaseDb(db_);
      }
      if (!dir_.empty()) {
         std::string cmd = "rm -rf '" + dir_ + "'";
         (void)!system(cmd.c_str());
      }
      Msg_Reset(FALSE);
   }

   std::string File(const std::string &name, const std::string &text)
   {
      std::string p = dir_ + "/" + name;
      std::ofstream(p) << text;
      return p;
   }

   static std::string Read(const std::string &p)
   {
      std::ifstream f(p);
      std::stringstream ss;
      ss << f.rdbuf();
      return ss.str();
   }

   std::string Get(const std::string &path)
   {
      char *v = nullptr;
      TarnRet ret = Tarn_AllocGet(ctx_, nullptr, path.c_str(), &v);
      std::string s = ret < 0 ? "<err " + std::to_string(ret) + ">" : v != nullptr ? v : "";
      free(v);
      return s;
   }

   bool IsSet(const std::string &path) { return Tarn_IsSet(ctx_, path.c_str()) == 0; }

   std::string dir_;
   TarnDb *db_ = nullptr;
   TarnCtx *ctx_ = nullptr;
};

}

#endif
