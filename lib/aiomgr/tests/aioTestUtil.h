// A registry made by AIOMgr_Init and a fresh temporary directory per test.
#ifndef AIOMGR_TESTS_AIOTESTUTIL_H
#define AIOMGR_TESTS_AIOTESTUTIL_H

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "aiomgr/aioMgr.h"

/* Files of a directory by name, with their bytes. */
typedef std::map<std::string, std::vector<uint8_t>> DirFiles;

class AIOTest : public ::testing::Test {
public:
   // mkdtemp replaces the X characters in place, so it gets the string's own writable buffer, and
   // the same string is then the result. An empty string means failure.
   static std::string MakeDir(const std::string &parent)
   {
      std::string tmpl = parent + "/qarsen-aio-XXXXXX";
      return mkdtemp(&tmpl[0]) != nullptr ? tmpl : std::string();
   }
   static void RemoveDir(const std::string &dir)
   {
      if (!dir.empty()) {
         std::string cmd = "rm -rf '" + dir + "'";
         EXPECT_EQ(system(cmd.c_str()), 0);
      }
   }

protected:
   void SetUp() override
   {
      ASSERT_TRUE(AIOMgr_Init());
      dir_ = MakeDir("/tmp");
      ASSERT_FALSE(dir_.empty());
   }
   // The managers go before the directory. If SetUp stopped before it had a directory, dir_ is
   // empty and RemoveDir does nothing.
   void TearDown() override
   {
      AIOMgr_Cleanup();
      RemoveDir(dir_);
   }

   std::string Path(const std::string &name) const { return dir_ + "/" + name; }

   static void WriteFile(const std::string &path, const std::vector<uint8_t> &data)
   {
      int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(write(fd, data.data(), data.size()), (ssize_t)data.size());
      close(fd);
   }
   // A file that cannot be opened gives an empty vector, the same as an empty file, so a caller
   // that must tell them apart has to check separately.
   static std::vector<uint8_t> ReadFile(const std::string &path)
   {
      std::vector<uint8_t> out;
      int fd = open(path.c_str(), O_RDONLY);
      if (fd < 0) {
         return out;
      }
      uint8_t buf[65536];
      ssize_t n;
      while ((n = read(fd, buf, sizeof buf)) > 0) {
         out.insert(out.end(), buf, buf + n);
      }
      close(fd);
      return out;
   }
   // Since i * 131 repeats every 256 bytes, i >> 9 adds one per 512-byte block to make
   // neighbouring blocks differ. With seed 1, byte 0 is 1 and byte 512 is 0 + 1 + 1 = 2.
   static std::vector<uint8_t> Pattern(size_t n, uint8_t seed)
   {
      std::vector<uint8_t> v(n);
      for (size_t i = 0; i < n; i++) {
         v[i] = (uint8_t)(i * 131 + seed + (i >> 9));
      }
      return v;
   }

   /* Every file of the test directory (but one named skip) with its bytes. */
   DirFiles ReadDir(const char *skip = nullptr) const
   {
      DirFiles files;
      DIR *d = opendir(dir_.c_str());
      // A directory that cannot be opened skips the loop and gives an empty map.
      for (struct dirent *e; d != NULL && (e = readdir(d)) != NULL;) {
         std::string n = e->d_name;
         if (n != "." && n != ".." && (skip == nullptr || n != skip)) {
            files[n] = ReadFile(Path(n));
         }
      }
      if (d != NULL) {
         closedir(d);
      }
      return files;
   }
   // The map is ordered by name, so the result is sorted whatever order readdir used.
   static std::vector<std::string> Names(const DirFiles &files)
   {
      std::vector<std::string> names;
      for (const auto &f : files) {
         names.push_back(f.first);
      }
      return names;
   }

   std::string dir_;
};

/* What a completion callback saw. */
struct Completion {
   int calls = 0;
   uint32_t id = 0;
   uint64_t bytes = 0;
   // Differs from 0, so a callback that never ran is not mistaken for success.
   AIOMgrError err = 0xFFFFFFFF;

   // Pass the Completion itself as the client data. Later calls overwrite the values, and calls
   // shows whether there was more than one.
   static void Cb(void *data, uint32_t id, uint64_t bytes, AIOMgrError err)
   {
      Completion *c = static_cast<Completion *>(data);
      c->calls++;
      c->id = id;
      c->bytes = bytes;
      c->err = err;
   }
};

#endif
