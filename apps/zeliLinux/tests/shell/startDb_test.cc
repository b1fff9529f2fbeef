/*
 * The start database's image, as the build step writes it, opens to the
 * same database a declaration makes: every schema entry, every value.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>

#include "tarn/tarn.h"
#include "tarn/tarnInt.h"
#include "zeliLinux/shell/startDb.h"

namespace {

/* Each schema entry of db, as Tarn_GetSchema gives it, in one text per path. */
std::map<std::string, std::string> SchemaOf(TarnDb *db)
{
   std::map<std::string, std::string> out;
   Rbtree t;
   TarnInitTree(&t, &db->mp, db->_db->schemaH, nullptr);
   for (RbtNode *n = RBT_First(&t); n != nullptr; n = RBT_Next(&t, n)) {
      const char *path = RBT_GetKey(&t, n);
      TarnSchemaInfo si;
      if (Tarn_GetSchema(db, path, &si) != TARN_S_OK) {
         out[path] = "unreadable";
         continue;
      }
      std::string e = std::to_string(si.flags) + "|" + std::to_string((int)si.dataType) + "|" +
                      (si.defaultValue ? si.defaultValue : "-") + "|" +
                      (si.xrefPath ? si.xrefPath : "-") + "|" + (si.baseRoot ? si.baseRoot : "-") +
                      "|" + (si.subRoot ? si.subRoot : "-");
      for (int i = 0; i < si.enumTagsSize; i++) {
         e += "|" + std::string(si.enumTags[i]);
      }
      Tarn_FreeSchemaInfoMembers(db, &si);
      out[path] = e;
   }
   return out;
}

/* Every value of db by path. */
std::map<std::string, std::string> ValuesOf(TarnDb *db)
{
   std::map<std::string, std::string> out;
   Rbtree t;
   TarnInitTree(&t, &db->mp, db->_db->tuplesH, nullptr);
   for (RbtNode *n = RBT_First(&t); n != nullptr; n = RBT_Next(&t, n)) {
      const TarnTuple *tu = MEMPOOL_H2P(&db->mp, TarnTuple, n->val);
      const char *v = MEMPOOL_H2P(&db->mp, char, tu->valueH);
      out[RBT_GetKey(&t, n)] = std::string(tu->isSet ? "set:" : "kept:") + (v ? v : "");
   }
   return out;
}

/* 0 when the tool's image opens to what a declaration makes beside it. */
[[noreturn]] void MakeOpenAndCompare(const std::string &file)
{
   // The tool first: this process's heap must be untouched when it opens the image.
   pid_t pid = fork();
   if (pid == 0) {
      execl(ZELI_STARTDB_PATH, ZELI_STARTDB_PATH, file.c_str(), (char *)nullptr);
      _exit(127);
   }
   int status = 0;
   if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
       WEXITSTATUS(status) != 0) {
      _exit(3);
   }
   int fd = open(file.c_str(), O_RDONLY);
   TarnDb *imaged = nullptr;
   if (fd < 0 || Tarn_OpenDbImage(fd, 0, &imaged) != TARN_S_OK) {
      _exit(4);
   }
   close(fd);
   TarnDb *declared = nullptr;
   if (ui::DeclareStartDb(&declared) < 0) {
      _exit(5);
   }
   std::map<std::string, std::string> a = SchemaOf(imaged), b = SchemaOf(declared);
   if (a.size() < 10000 || a != b) {
      fprintf(stderr, "schema: %zu entries from the image, %zu declared\n", a.size(), b.size());
      _exit(6);
   }
   if (ValuesOf(imaged) != ValuesOf(declared)) {
      _exit(7);
   }
   Tarn_ReleaseDb(declared);
   _exit(Tarn_ReleaseDb(imaged) == 0 ? 0 : 8);
}

} // namespace

TEST(StartDbImage, TheBuildsImageOpensToTheDatabaseADeclarationMakes)
{
   // The children start afresh: their heap is untouched.  Other tests keep their style.
   struct ThreadsafeDeaths {
      std::string old = GTEST_FLAG_GET(death_test_style);
      ThreadsafeDeaths() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
      ~ThreadsafeDeaths() { GTEST_FLAG_SET(death_test_style, old); }
   } deaths;
   pid_t test = testing::internal::InDeathTestChild() ? getppid() : getpid();
   std::string file = testing::TempDir() + "/startDb." + std::to_string(test) + ".img";
   EXPECT_EXIT(MakeOpenAndCompare(file), testing::ExitedWithCode(0), "");
   unlink(file.c_str());
}
