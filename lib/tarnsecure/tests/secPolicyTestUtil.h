/*
 * Shared test bits for the security policies: a database with the access
 * tree and a small data tree, policy text loaded the way the host services
 * load it, the log and system-log captures.
 */
#ifndef QARSEN_TARNSECURE_TESTS_SECPOLICYTESTUTIL_H
#define QARSEN_TARNSECURE_TESTS_SECPOLICYTESTUTIL_H

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tarn/tarn.h"
#include "tarnschema/tarnSchema.h"
#include "tarnschema/vmSchema.h"
#include "tarnsecure/tarnStdSecPolicyInt.h"
#include "user/log.h"

namespace sectest {

// Supplies the policy tests with a log file of their own, a database with a schema, a loader for
// policy text and a reader that turns the access tree into plain containers. A test calls
// TestDb::Init(), loads text with LoadPolicyText(), compares what ReadAccessTree() returns and
// ends with Free(). LogMark reads the file whose path LogEnv sets in its SetUp(), so that
// environment has to be running first. SyslogCapture replaces a process-wide hook and collects
// into one static list.
inline std::string
MakeTempDir()
{
   const char *base = getenv("TMPDIR");
   std::string tmpl = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") +
                      "/tarnsecXXXXXX";
   // mkdtemp() writes the final name over the X characters, so it needs a writable buffer with its
   // own terminator.
   std::vector<char> buf(tmpl.begin(), tmpl.end());
   buf.push_back('\0');
   const char *dir = mkdtemp(buf.data());
   return dir != nullptr ? dir : "";
}

inline std::string
ReadFile(const std::string &path)
{
   // A file that can't be opened reads as an empty string, so a LogMark taken before the log
   // exists starts at 0.
   std::ifstream in(path, std::ios::binary);
   std::stringstream ss;
   ss << in.rdbuf();
   return ss.str();
}

/* The process's log goes to a file of its own; Warning stays off stderr. */
class LogEnv : public ::testing::Environment {
public:
   // A static inside an inline function is one object for the whole program, so the header needs
   // no separate definition.
   static std::string &Path()
   {
      static std::string path;
      return path;
   }
   void SetUp() override
   {
      dir_ = MakeTempDir();
      Path() = dir_ + "/test.log";
      Log_InitEx(Path().c_str(), NULL, NULL, "SecTest", "1.0", TRUE, FALSE, 0, 100000000, 0,
                 FALSE, 0);
      // Tests search the log for particular messages, which throttling could otherwise hold back.
      Log_DisableThrottling();
      Log_SetQuietWarnings(TRUE);
   }
   void TearDown() override
   {
      // The log is closed before its file is removed, and the file goes before the directory
      // because rmdir() takes only an empty one.
      Log_Exit();
      unlink(Path().c_str());
      rmdir(dir_.c_str());
   }

private:
   std::string dir_;
};

/* Log text written since construction. */
class LogMark {
public:
   // The mark is the log's size in bytes. Since() reads the whole file again and cuts off that
   // many bytes.
   LogMark() : start_(ReadFile(LogEnv::Path()).size()) {}
   std::string Since() const
   {
      std::string all = ReadFile(LogEnv::Path());
      return all.size() > start_ ? all.substr(start_) : "";
   }

private:
   size_t start_;
};

/* System-log lines, captured for the life of the object. */
class SyslogCapture {
public:
   // Lines left by an earlier capture are cleared here. A nested capture would therefore also
   // empty the list of the outer one.
   SyslogCapture() { old_ = TarnSP_SetSyslogFn(Record); Lines().clear(); }
   ~SyslogCapture() { TarnSP_SetSyslogFn(old_); }
   static std::vector<std::pair<int, std::string>> &Lines()
   {
      static std::vector<std::pair<int, std::string>> lines;
      return lines;
   }

private:
   // The hook is a plain function pointer with no user data, so this must be static and store into
   // the static list.
   static void Record(int priority, const char *msg) { Lines().emplace_back(priority, msg); }
   TarnSPSyslogFn old_;
};

inline TarnRet
AddNode(TarnDb *db, const char *path, TarnDataType type)
{
   TarnSchemaInfo info = {};
   info.flags = 1;
   info.dataType = type;
   return Tarn_AddSchema(db, path, &info);
}

/* A database with the access tree at "/" and /data/{pub,priv,arr/#/{b,cfg/name}}. */
struct TestDb {
   TarnDb *db = nullptr;
   TarnCtx *plain = nullptr;   /* privileged: never put to a policy */

   void Init()
   {
      // A failing ASSERT returns from Init() only. The pointers start as null and Free() tests
      // them, so Free() also works after a partial Init() or a second time.
      ASSERT_EQ(TARN_S_OK, Tarn_AllocDb(&db));
      _TarnDeclBlock b;
      ASSERT_EQ(0, TarnSchema_InitDeclBlock(&b, db, "/", 1));
      VmSchema_DeclVMHS(&b);
      ASSERT_GE(b.ret, 0);
      const std::pair<const char *, TarnDataType> nodes[] = {
         {"/data/", TARN_TYPE_NONE},          {"/data/pub/", TARN_TYPE_STR},
         {"/data/priv/", TARN_TYPE_STR},      {"/data/arr/", TARN_TYPE_NONE},
         {"/data/arr/#/", TARN_TYPE_NONE},    {"/data/arr/#/b/", TARN_TYPE_STR},
         {"/data/arr/#/cfg/", TARN_TYPE_NONE}, {"/data/arr/#/cfg/name/", TARN_TYPE_STR},
      };
      // Parents stand before their children in the list, so each node is added below one that
      // already exists.
      for (const auto &n : nodes) {
         ASSERT_GE(AddNode(db, n.first, n.second), 0) << n.first;
      }
      ASSERT_EQ(TARN_S_OK, Tarn_AllocCtx(db, &plain));
      ASSERT_EQ(TARN_S_OK, Tarn_SetCtxParam(plain, TARN_P_PRIV, 1));
   }

   void Free()
   {
      if (plain != nullptr) {
         // The context belongs to the database and is freed before the database is released.
         Tarn_FreeCtx(plain);
         plain = nullptr;
      }
      if (db != nullptr) {
         Tarn_ReleaseDb(db);
         db = nullptr;
      }
   }
};

/*
 * Policy text written into the access tree in one committed transaction of
 * ctx, as the host services do.  parser is the file reader to use.
 */
typedef TarnRet (*PolicyParser)(TarnCtx *, FILE *, const char *);

inline TarnRet
LoadPolicyText(TarnCtx *ctx, const std::string &text, const char *accessRulesPath = "/access/",
               PolicyParser parser = TarnStdSecPolicy_ParseSecPolicyFile)
{
   FILE *f = fmemopen((void *)text.data(), text.size(), "r");
   if (text.empty()) {
      f = fopen("/dev/null", "r");
   }
   if (f == nullptr) {
      return TARN_E_FAIL;
   }
   TarnRet ret = Tarn_BeginTransaction(ctx);
   if (ret >= 0) {
      ret = parser(ctx, f, accessRulesPath);
      // The flag commits only if the parser succeeded. A parser error is returned as it is, and
      // the result of the commit counts only when parsing went well, so a failed commit is
      // reported too.
      TarnRet end = Tarn_EndTransaction(ctx, ret >= 0);
      if (ret >= 0) {
         ret = end;
      }
   }
   fclose(f);
   return ret;
}

/* secgroups as (group, rule) in element order; rules as (S, O) -> access. */
struct AccessTree {
   std::vector<std::pair<std::string, std::string>> groups;
   std::map<std::pair<std::string, std::string>, std::string> rules;
};

inline std::string
GetText(TarnCtx *ctx, const std::string &path)
{
   char buf[TARN_PATH_SIZE] = "";
   TarnRet ret = Tarn_Get(ctx, path.c_str(), buf, sizeof buf);
   // Unset and failed reads get distinct texts, so a comparison shows which of the two happened.
   return ret == TARN_S_OK ? buf : (ret == TARN_S_FALSE ? "<unset>" : "<error>");
}

template <typename Fn>
inline void
ForEach(TarnCtx *ctx, const std::string &array, Fn fn)
{
   char cursor[TARN_PATH_SIZE];
   // The walk starts from the bare "#" key below the array and steps from sibling to sibling until
   // there are no more or a named node turns up.
   snprintf(cursor, sizeof cursor, "%s/#", array.c_str());
   for (;;) {
      char rel[TARN_PATH_SIZE];
      if (Tarn_GetNextSibling(ctx, cursor, rel) != TARN_S_OK ||
          Tarn_GetAbsPath(ctx, rel, cursor) != TARN_S_OK) {
         return;
      }
      std::string elem = cursor;
      if (elem.back() != '/') {
         elem += '/';
      }
      // Starting at size - 2 skips the trailing slash: for "/access/rules/#a/" this finds the
      // slash before "#a". A last key without '#' is a field such as "group" and ends the walk.
      size_t slash = elem.rfind('/', elem.size() - 2);
      if (elem[slash + 1] != '#') {
         return;
      }
      fn(elem);
   }
}

inline AccessTree
ReadAccessTree(TarnCtx *ctx, const std::string &root = "/access/")
{
   AccessTree t;
   ForEach(ctx, root + "secgroups", [&](const std::string &e) {
      t.groups.emplace_back(GetText(ctx, e + "group"), GetText(ctx, e + "rule"));
   });
   ForEach(ctx, root + "rules", [&](const std::string &s) {
      std::string subj = GetText(ctx, s + "group");
      // The objects are array elements below the subject. The trailing slash is cut because
      // ForEach() adds "/#" itself, giving "/access/rules/#a/#".
      ForEach(ctx, s.substr(0, s.size() - 1), [&](const std::string &o) {
         t.rules[{subj, GetText(ctx, o + "group")}] = GetText(ctx, o + "access");
      });
   });
   return t;
}

}  // namespace sectest

#endif
