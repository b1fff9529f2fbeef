/*
 * Projects and hot fixes under an in-process instance: files in a fresh
 * temporary directory, and the client's side of a state request (a new
 * "req/#" element with its values, then the state's "new" naming it).
 */
#ifndef QARSEN_VMHOSTSVCS_TESTS_VMHSPROJFIXTURE_H
#define QARSEN_VMHOSTSVCS_TESTS_VMHSPROJFIXTURE_H

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "vmhostsvcs/tests/vmhsTestUtil.h"

namespace vmhstest {

typedef std::vector<std::pair<std::string, std::string>> Values;

struct ProjFixture : VmhsFixture {
   std::filesystem::path tmp;

   void SetUp() override
   {
      char dir[] = "/tmp/vmhsprojXXXXXX";
      ASSERT_NE(mkdtemp(dir), nullptr);
      tmp = dir;
      VmhsFixture::SetUp();
   }

   void TearDown() override
   {
      VmhsFixture::TearDown();
      std::error_code ec;
      std::filesystem::remove_all(tmp, ec);
   }

   std::string Write(const std::string &name, const std::string &text)
   {
      std::string p = tmp / name;
      std::filesystem::create_directories(std::filesystem::path(p).parent_path());
      std::ofstream(p) << text;
      return p;
   }

   std::string Read(const std::string &name)
   {
      std::ifstream in(name[0] == '/' ? name : std::string(tmp / name));
      std::stringstream s;
      s << in.rdbuf();
      return s.str();
   }

   bool Exists(const std::string &name) { return std::filesystem::exists(tmp / name); }

   bool IsSet(const std::string &path) { return Tarn_IsSet(client, path.c_str()) == TARN_S_OK; }

   /* Posts a request on state (absolute, ending "/"); the request entry's path. */
   std::string Request(const std::string &state, const Values &vals)
   {
      std::string req = NewRequest(state, vals);
      EXPECT_EQ(Tarn_Set(client, (state + "new").c_str(), req.c_str()), TARN_S_OK);
      return req;
   }

   /* A request entry with its values, not yet named in the state's "new". */
   std::string NewRequest(const std::string &state, const Values &vals)
   {
      char idx[TARN_PATH_SIZE], abs[TARN_PATH_SIZE];
      EXPECT_EQ(Tarn_SetCurrentPath(client, "/"), TARN_S_OK);
      EXPECT_EQ(Tarn_NewArrayIndex(client, (state + "req/#").c_str(), idx), TARN_S_OK);
      EXPECT_EQ(Tarn_GetAbsPath(client, idx, abs), TARN_S_OK);
      std::string req = abs;
      if (req.back() != '/') {
         req += "/";
      }
      EXPECT_EQ(Tarn_BeginTransaction(client), TARN_S_OK);
      EXPECT_EQ(Tarn_SetBool(client, (req + "allowCancel").c_str(), FALSE), TARN_S_OK);
      for (const auto &v : vals) {
         EXPECT_EQ(Tarn_Set(client, (req + "val/" + v.first).c_str(), v.second.c_str()),
                   TARN_S_OK) << v.first;
      }
      EXPECT_EQ(Tarn_EndTransaction(client, TRUE), TARN_S_OK);
      return req;
   }

   /* The request's final status ("done" or "error"), "" after a time-out. */
   std::string Status(const std::string &req)
   {
      std::string s;
      RunUntil([&] {
         s = Get(req + "status");
         return s == "done" || s == "error";
      });
      return s == "done" || s == "error" ? s : "";
   }
};

}  // namespace vmhstest

#endif
