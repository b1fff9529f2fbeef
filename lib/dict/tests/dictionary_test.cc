// Dictionaries: typed access, loading, and writing back with the file's own lines.
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dict/dictInt.h"
#include "dict/dictionary.h"
#include "file/file.h"
#include "user/log.h"
#include "user/msg.h"

class DictTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      char tmpl[] = "/tmp/qarsen-dict-XXXXXX";
      ASSERT_NE(mkdtemp(tmpl), nullptr);
      dir_ = tmpl;
      dict_ = Dictionary_Create();
   }
   void TearDown() override
   {
      Dictionary_Free(dict_);
      DictionarySetWriteFn(NULL);
      FileSafeWriteUseUnnamed(TRUE);
      Msg_Reset(FALSE);
      std::string cmd = "rm -rf '" + dir_ + "'";
      ASSERT_EQ(system(cmd.c_str()), 0);
   }
   std::string Path(const char *n) const { return dir_ + "/" + n; }
   static void WriteFile(const std::string &path, const std::string &text)
   {
      FILE *f = fopen(path.c_str(), "w");
      ASSERT_NE(f, nullptr);
      fwrite(text.data(), 1, text.size(), f);
      fclose(f);
   }
   static std::string ReadFile(const std::string &path)
   {
      std::string out;
      FILE *f = fopen(path.c_str(), "r");
      if (f == nullptr) {
         return "<missing>";
      }
      // Sized up front: the killed-writer test reads a megabyte a round.
      struct stat st;
      if (fstat(fileno(f), &st) == 0 && st.st_size > 0) {
         out.reserve((size_t)st.st_size);
      }
      char buf[65536];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
         out.append(buf, n);
      }
      fclose(f);
      return out;
   }
   std::vector<std::string> DirEntries() const
   {
      std::vector<std::string> names;
      std::string cmd = "ls -A '" + dir_ + "'";
      FILE *p = popen(cmd.c_str(), "r");
      char line[512];
      while (fgets(line, sizeof line, p) != nullptr) {
         names.push_back(std::string(line, strcspn(line, "\n")));
      }
      pclose(p);
      return names;
   }
   std::string dir_;
   Dictionary *dict_;
};

static const char kFile[] =
   "#!/usr/bin/prog -x\n"
   "# leading comment\n"
   "\n"
   "a = \"1\"\n"
   "  spaced\t=   value   # trailing note\n"
   "\n"
   "# middle comment\n"
   "esc = \"line|0Anext|7Cbar\"\n"
   "last = 3";

TEST_F(DictTest, UnchangedFileWritesBackByteIdentical)
{
   std::string path = Path("cfg");
   WriteFile(path, std::string(kFile) + "\n");
   ASSERT_TRUE(Dictionary_Load(dict_, path.c_str(), 0));
   // Reading typed values does not change the file.
   EXPECT_EQ(Dict_GetLong(dict_, 0, "a"), 1);
   EXPECT_STREQ(Dictionary_GetAsString(dict_, "esc"), "line\nnext|bar");
   ASSERT_TRUE(Dictionary_Write(dict_, path.c_str()));
   EXPECT_EQ(ReadFile(path), std::string(kFile) + "\n");
}

TEST_F(DictTest, SettingOneValueChangesOneLine)
{
   std::string path = Path("cfg");
   WriteFile(path, std::string(kFile) + "\n");
   ASSERT_TRUE(Dictionary_Load(dict_, path.c_str(), 0));
   Dict_SetString(dict_, "new value", "spaced");
   ASSERT_TRUE(Dictionary_Write(dict_, path.c_str()));
   std::string expected(kFile);
   expected.replace(expected.find("  spaced"), strlen("  spaced\t=   value   # trailing note"),
                    "spaced = \"new value\"");
   EXPECT_EQ(ReadFile(path), expected + "\n");

   // Setting the same value again is no change at all.
   Dictionary *d2 = Dictionary_Create();
   ASSERT_TRUE(Dictionary_Load(d2, path.c_str(), 0));
   Dict_SetLong(d2, 3, "last");
   EXPECT_FALSE(Dictionary_NeedSave(d2));
   Dictionary_Free(d2);
}

TEST_F(DictTest, NewSettingAppendedAfterEmptyLine)
{
   std::string path = Path("cfg");
   WriteFile(path, "a = \"1\"\n");
   ASSERT_TRUE(Dictionary_Load(dict_, path.c_str(), 0));
   Dict_SetBool(dict_, TRUE, "b.enabled");
   Dict_SetAny(dict_, "he said \"hi\"", "c");
   ASSERT_TRUE(Dictionary_Write(dict_, path.c_str()));
   EXPECT_EQ(ReadFile(path), "a = \"1\"\n\nb.enabled = \"TRUE\"\nc = \"he said |22hi|22\"\n");

   // Written twice, the new settings are not duplicated.
   ASSERT_TRUE(Dictionary_Write(dict_, path.c_str()));
   EXPECT_EQ(ReadFile(path), "a = \"1\"\n\nb.enabled = \"TRUE\"\nc = \"he said |22hi|22\"\n");

   Dictionary *empty = Dictionary_Create();
   ASSERT_TRUE(Dictionary_Write(empty, Path("empty").c_str()));
   EXPECT_EQ(ReadFile(Path("empty")), "\n");
   Dictionary_Free(empty);
}

static int failAfter;
static ssize_t
FailingWrite(int fd, const void *buf, size_t count)
{
   if (failAfter <= 0) {
      errno = ENOSPC;
      return -1;
   }
   size_t n = count < (size_t)failAfter ? count : (size_t)failAfter;
   failAfter -= (int)n;
   return write(fd, buf, n);
}

TEST_F(DictTest, FailedWriteLeavesOldFileWhole)
{
   std::string path = Path("cfg");
   WriteFile(path, std::string(kFile) + "\n");
   chmod(path.c_str(), 0640);
   ASSERT_TRUE(Dictionary_Load(dict_, path.c_str(), 0));
   for (int i = 0; i < 20; i++) {
      Dict_SetLong(dict_, i, "n%d", i);
   }
   failAfter = 30;   // dies part-way through the text
   DictionarySetWriteFn(FailingWrite);
   EXPECT_FALSE(Dictionary_Write(dict_, path.c_str()));
   EXPECT_TRUE(Msg_Present());
   EXPECT_EQ(ReadFile(path), std::string(kFile) + "\n");
   EXPECT_EQ(DirEntries(), std::vector<std::string>{ "cfg" });   // no temporary left

   DictionarySetWriteFn(NULL);
   ASSERT_TRUE(Dictionary_Write(dict_, path.c_str()));
   struct stat st;
   ASSERT_EQ(stat(path.c_str(), &st), 0);
   EXPECT_EQ(st.st_mode & 0777, 0640u);   // mode kept across the replace
   EXPECT_NE(ReadFile(path).find("n19 = \"19\""), std::string::npos);
}

// A writer stopped inside its write: tells the parent through gStopPipe once
// the first bytes are in the new file, then waits to be killed.
static int gStopPipe = -1;
static ssize_t
StoppingWrite(int fd, const void *buf, size_t count)
{
   ssize_t n = write(fd, buf, count < 64 ? count : 64);
   char c = 's';
   if (write(gStopPipe, &c, 1) != 1) {
      _exit(2);
   }
   for (;;) {
      pause();
   }
   return n;
}

// A writer killed at any moment leaves the old file or the new one, and what
// it leaves beside it is gone after the next completed write.
TEST_F(DictTest, KilledWritersLeaveWholeFileAndNoTemporaries)
{
   // About 256 KB: a write takes some 15 ms under the sanitizers, so the kills
   // below land all through the first writes (a megabyte's text took longer
   // to build than the longest wait, so kills came before the file was touched).
   const std::string payload(400, 'p');
   for (int i = 0; i < 625; i++) {
      Dict_SetString(dict_, payload.c_str(), "key%d", i);
   }
   std::string path = Path("big.ryx");
   std::string text[2];
   for (int v = 0; v < 2; v++) {
      Dict_SetString(dict_, v == 0 ? "A" : "B", "version");
      ASSERT_TRUE(Dictionary_Write(dict_, path.c_str()));
      text[v] = ReadFile(path);
   }
   ASSERT_NE(text[0], text[1]);

   for (Bool unnamed : { TRUE, FALSE }) {
      SCOPED_TRACE(unnamed ? "unnamed" : "named");
      FileSafeWriteUseUnnamed(unnamed);
      // Killed at whatever point of a write loop it has reached.
      for (int round = 0; round < 25; round++) {
         pid_t child = fork();
         ASSERT_GE(child, 0);
         if (child == 0) {
            for (int i = 0;; i++) {
               Dict_SetString(dict_, i % 2 == 0 ? "A" : "B", "version");
               Dictionary_Write(dict_, path.c_str());
            }
         }
         usleep(500 + (useconds_t)(round % 8) * 3000);
         ASSERT_EQ(kill(child, SIGKILL), 0);
         ASSERT_EQ(waitpid(child, NULL, 0), child);
         std::string now = ReadFile(path);
         EXPECT_TRUE(now == text[0] || now == text[1]) << "round " << round;
      }
      ASSERT_TRUE(Dictionary_Write(dict_, path.c_str()));
      EXPECT_EQ(DirEntries(), std::vector<std::string>{ "big.ryx" });
      // Killed for certain in the middle of writing the new text.
      int fds[2];
      ASSERT_EQ(pipe(fds), 0);
      pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
         close(fds[0]);
         gStopPipe = fds[1];
         DictionarySetWriteFn(StoppingWrite);
         Dictionary_Write(dict_, path.c_str());
         _exit(3);
      }
      close(fds[1]);
      char c;
      ASSERT_EQ(read(fds[0], &c, 1), 1);
      close(fds[0]);
      ASSERT_EQ(kill(child, SIGKILL), 0);
      ASSERT_EQ(waitpid(child, NULL, 0), child);
      std::string now = ReadFile(path);
      EXPECT_TRUE(now == text[0] || now == text[1]);
      // The named path leaves its temporary behind; an unnamed one has no name.
      EXPECT_EQ(DirEntries().size(), unnamed ? 1u : 2u);
      ASSERT_TRUE(Dictionary_Write(dict_, path.c_str()));
      EXPECT_EQ(DirEntries(), std::vector<std::string>{ "big.ryx" });
   }
}

TEST_F(DictTest, TypedAccessAndConversion)
{
   ASSERT_TRUE(Dictionary_LoadFromString(dict_, "a = 1\nhex = 0x10\noct = 010\nbad = 12abc\n"
                                         "big = 99999999999\nwrap = 0xFFFFFFFF\nt = auto\n"
                                         "d = 2.5\nB = yes\n", 0, FALSE));
   EXPECT_TRUE(Dict_GetBool(dict_, FALSE, "a"));
   Dictionary *other = Dictionary_Create();
   ASSERT_TRUE(Dictionary_LoadFromString(other, "a = 1\n", 0, FALSE));
   EXPECT_EQ(Dict_GetLong(other, 0, "a"), 1);
   Dictionary_Free(other);

   EXPECT_EQ(Dict_GetLong(dict_, 0, "hex"), 16);
   EXPECT_EQ(Dict_GetLong(dict_, 0, "oct"), 8);
   EXPECT_EQ(Dict_GetLong(dict_, 0, "wrap"), -1);
   EXPECT_EQ(Dictionary_Get(dict_, NULL, DICT_TRISTATE, "t")->longValue, -1);
   EXPECT_DOUBLE_EQ(Dict_GetDouble(dict_, 0, "d"), 2.5);
   EXPECT_TRUE(Dict_GetBool(dict_, FALSE, "b"));   // names ignore case
   EXPECT_TRUE(Dictionary_IsDefined(dict_, "HEX"));

   // Bad text posts a message and leaves the converted value.
   Dict_GetLong(dict_, 7, "bad");
   Dict_GetLong(dict_, 7, "big");   // beyond 32 bits: rejected, not cut

   // An absent name is recorded as a default, not as a setting.
   EXPECT_TRUE(Dict_GetBool(dict_, TRUE, "absent"));
   EXPECT_TRUE(Dictionary_NotSet(dict_, "absent"));
   EXPECT_FALSE(Dictionary_NotSet(dict_, "a"));

   Bool err = FALSE;
   for (const char *w : { "", "TRUE", "t", "Yes", "y", "on", "1" }) {
      EXPECT_TRUE(Dictionary_StringToBool(w, &err)) << w;
   }
   for (const char *w : { "false", "F", "no", "n", "OFF", "0" }) {
      EXPECT_FALSE(Dictionary_StringToBool(w, &err)) << w;
   }
   EXPECT_FALSE(err);
   Dictionary_StringToBool("maybe", &err);
   EXPECT_TRUE(err);
}

// A typed entry set with another type keeps the value as given, read with the
// caller's type, and is written back in that type's words.
TEST_F(DictTest, SetWithAnotherTypeRetypesTheEntry)
{
   ASSERT_TRUE(Dictionary_LoadFromString(dict_, "s = text\nn = 5\nb = yes\nd = 1.5\n", 0, FALSE));
   auto str = [this](const char *name) {
      char *v = Dict_GetString(dict_, NULL, "%s", name);
      std::string r = v != NULL ? v : "<null>";
      free(v);
      return r;
   };
   EXPECT_EQ(str("s"), "text");
   EXPECT_EQ(Dict_GetLong(dict_, 0, "n"), 5);
   EXPECT_TRUE(Dict_GetBool(dict_, FALSE, "b"));
   EXPECT_DOUBLE_EQ(Dict_GetDouble(dict_, 0, "d"), 1.5);

   Dict_SetLong(dict_, 70000, "s");
   Dict_SetString(dict_, "seven", "n");
   Dict_SetLong(dict_, 300, "b");
   Dict_SetBool(dict_, TRUE, "d");
   EXPECT_EQ(Dict_GetLong(dict_, 0, "s"), 70000);
   EXPECT_EQ(str("n"), "seven");
   EXPECT_EQ(Dict_GetLong(dict_, 0, "b"), 300);
   EXPECT_TRUE(Dict_GetBool(dict_, FALSE, "d"));

   std::string path = dir_ + "/retyped.cfg";
   ASSERT_TRUE(Dictionary_Write(dict_, path.c_str()));
   Dictionary *back = Dictionary_Create();
   ASSERT_TRUE(Dictionary_Load(back, path.c_str(), 0));
   EXPECT_STREQ(Dict_GetAny(back, NULL, "s"), "70000");
   EXPECT_STREQ(Dict_GetAny(back, NULL, "n"), "seven");
   EXPECT_STREQ(Dict_GetAny(back, NULL, "b"), "300");
   EXPECT_STREQ(Dict_GetAny(back, NULL, "d"), "TRUE");
   Dictionary_Free(back);
}

TEST_F(DictTest, LoadErrors)
{
   std::string path = Path("cfg");
   WriteFile(path, "a = 1\na = 2\nb = 3\n");
   EXPECT_FALSE(Dictionary_Load(dict_, path.c_str(), 0));   // duplicate: FALSE, rest kept
   EXPECT_STREQ(Dictionary_GetAsString(dict_, "a"), "1");
   EXPECT_STREQ(Dictionary_GetAsString(dict_, "b"), "3");
   ASSERT_TRUE(Dictionary_Write(dict_, path.c_str()));
   EXPECT_EQ(ReadFile(path), "a = 1\na = 2\nb = 3\n");   // the duplicate line is kept

   WriteFile(path, "a = 1\nnot an assignment\nb = 3\n");
   EXPECT_FALSE(Dictionary_Load(dict_, path.c_str(), 0));   // syntax error stops
   EXPECT_TRUE(Dictionary_IsDefined(dict_, "a"));
   EXPECT_FALSE(Dictionary_IsDefined(dict_, "b"));

   Msg_Reset(FALSE);
   EXPECT_FALSE(Dictionary_Load(dict_, Path("missing").c_str(), 0));
   EXPECT_TRUE(Msg_Present());
   EXPECT_FALSE(Dictionary_Load(dict_, dir_.c_str(), 0));
   EXPECT_TRUE(Dictionary_Load(dict_, NULL, 0));
   EXPECT_EQ(Dictionary_FirstEntry(dict_), nullptr);
}

static void
DictTestCollect(const char *name, const char *value, int, void *prv)
{
   static_cast<std::string *>(prv)->append(std::string(name) + "=" + value + ";");
}

// A name set twice: the later line wins, the load succeeds and says so in the log only.
TEST_F(DictTest, LoadLastWinsTakesTheLaterLine)
{
   std::string logPath = Path("test.log");
   Log_InitEx(logPath.c_str(), NULL, NULL, "DictTest", "1.0", TRUE, FALSE, 3, 1000000, 0, FALSE,
              0);
   std::string path = Path("cfg");
   const std::string text = "a = 1\nb = 2\nA = 3\nuser.password = old\nuser.password = S3cr3t\n"
                            "b = 4\nc = 5\n";
   WriteFile(path, text);
   Msg_Reset(FALSE);
   ASSERT_TRUE(Dictionary_LoadLastWins(dict_, path.c_str(), 0));
   EXPECT_FALSE(Msg_Present());
   std::string seen;
   Dictionary_Iterate(dict_, DictTestCollect, &seen, FALSE);
   EXPECT_EQ(seen, "A=3;b=4;user.password=S3cr3t;c=5;");   // first places, later spellings

   // Written back unchanged, then with the value changed: the later line carries it.
   ASSERT_TRUE(Dictionary_Write(dict_, path.c_str()));
   EXPECT_EQ(ReadFile(path), text);
   Dict_SetString(dict_, "9", "b");
   ASSERT_TRUE(Dictionary_Write(dict_, path.c_str()));
   EXPECT_EQ(ReadFile(path), "a = 1\nb = 2\nA = 3\nuser.password = old\nuser.password = S3cr3t\n"
                             "b = \"9\"\nc = 5\n");
   ASSERT_TRUE(Dictionary_LoadLastWins(dict_, path.c_str(), 0));
   EXPECT_STREQ(Dictionary_GetAsString(dict_, "b"), "9");
   // The strict load still refuses the file.
   EXPECT_FALSE(Dictionary_Load(dict_, path.c_str(), 0));
   EXPECT_STREQ(Dictionary_GetAsString(dict_, "b"), "2");

   // A syntax error still fails the load and stops it.
   WriteFile(path, "a = 1\na = 2\nnot an assignment\nb = 3\n");
   EXPECT_FALSE(Dictionary_LoadLastWins(dict_, path.c_str(), 0));
   EXPECT_STREQ(Dictionary_GetAsString(dict_, "a"), "2");
   EXPECT_FALSE(Dictionary_IsDefined(dict_, "b"));
   Msg_Reset(FALSE);
   Log_Exit();

   std::string log = ReadFile(logPath);
   EXPECT_NE(log.find("line 3: `A' is set again; the later value is used."), std::string::npos)
      << log;
   EXPECT_NE(log.find("line 5: `user.password' is set again"), std::string::npos) << log;
   EXPECT_NE(log.find("line 6: `b' is set again"), std::string::npos) << log;
   EXPECT_EQ(log.find("S3cr3t"), std::string::npos);
}

// A line is kept as text, so bytes after a NUL inside it could not be written
// back: such a line is refused as a syntax error, however it begins.
TEST_F(DictTest, NulInsideALineIsASyntaxError)
{
   std::string path = Path("cfg");
   for (const std::string &bad : { std::string("a = 1\0junk\n", 11),
                                   std::string("# note\0junk\n", 12),
                                   std::string("\0\n", 2) }) {
      std::string text = "x = 0\n" + bad + "b = 3\n";
      WriteFile(path, text);
      Msg_Reset(FALSE);
      EXPECT_FALSE(Dictionary_Load(dict_, path.c_str(), 0));
      EXPECT_TRUE(Msg_Present());
      EXPECT_TRUE(Dictionary_IsDefined(dict_, "x"));
      EXPECT_FALSE(Dictionary_IsDefined(dict_, "a"));
      EXPECT_FALSE(Dictionary_IsDefined(dict_, "b"));
   }
}

TEST_F(DictTest, UnsetRemovesTheLine)
{
   std::string path = Path("cfg");
   WriteFile(path, "# c\na = 1\nB = 2\nc = 3\n");
   ASSERT_TRUE(Dictionary_Load(dict_, path.c_str(), 0));
   Dictionary_Unset(dict_, "b");
   ASSERT_TRUE(Dictionary_Write(dict_, path.c_str()));
   EXPECT_EQ(ReadFile(path), "# c\na = 1\nc = 3\n");
}

TEST_F(DictTest, LevelsAndUpdate)
{
   ASSERT_TRUE(Dictionary_LoadFromString(dict_, "x = 1\n", 18, FALSE));
   EXPECT_EQ(Dictionary_FirstEntry(dict_)->defaultLevel, 2);   // low four bits kept

   Dictionary *mem = Dictionary_Create();
   Dict_SetLong(mem, 5, "x");
   Dict_SetString(mem, "keep", "only.mem");
   Dictionary *disk = Dictionary_Create();
   ASSERT_TRUE(Dictionary_LoadFromString(disk, "x = 9\nonly.disk = d\n", 18, FALSE));
   Dictionary_Update(mem, disk);
   EXPECT_EQ(Dict_GetLong(mem, 0, "x"), 9);
   EXPECT_STREQ(Dictionary_GetAsString(mem, "only.disk"), "d");
   EXPECT_STREQ(Dictionary_GetAsString(mem, "only.mem"), "keep");
   Dictionary_Free(mem);
   Dictionary_Free(disk);
}

TEST_F(DictTest, MarshallLayout)
{
   Dict_SetString(dict_, "v", "a");
   const char *none = NULL;
   Dictionary_Set(dict_, &none, DICT_STRING, "n");
   char *buf;
   size_t size;
   Dictionary_Marshall(dict_, &buf, &size);
   ASSERT_EQ(size, 8u);
   EXPECT_EQ(std::string(buf, size), std::string("a\0\0v\0n\0\1", 8));
   free(buf);
   Dictionary *empty = Dictionary_Create();
   Dictionary_Marshall(empty, &buf, &size);
   EXPECT_EQ(size, 0u);
   EXPECT_EQ(buf, nullptr);
   Dictionary_Free(empty);
}

TEST_F(DictTest, SecretNames)
{
   for (const char *n : { "disk.key", "X.KEY", "encryption.data", "encryption.keySafe",
                          "user.Password", "passwordHint" }) {
      EXPECT_TRUE(Dictionary_IsSecretName(n)) << n;
   }
   for (const char *n : { "key", "keyboard.layout", "monkey", "encryptionMode" }) {
      EXPECT_FALSE(Dictionary_IsSecretName(n)) << n;
   }
}

TEST_F(DictTest, HeaderAndExecLine)
{
   const char *header[] = { "# one", "# two", NULL };
   Dictionary_SetFileHeader(header, dict_);
   Dictionary_SetFileHeader(header, dict_);   // already there: not doubled
   Dict_SetString(dict_, "v", "a");
   ASSERT_TRUE(Dictionary_SetExecPath(dict_, "/bin/prog"));
   EXPECT_FALSE(Dictionary_SetExecPath(dict_, "/bin/other"));
   std::string path = Path("cfg");
   ASSERT_TRUE(Dictionary_Write(dict_, path.c_str()));
   EXPECT_EQ(ReadFile(path), "#!/bin/prog\n# one\n# two\n\na = \"v\"\n");
}

TEST_F(DictTest, LoggingMasksSecrets)
{
   std::string logPath = Path("test.log");
   Log_InitEx(logPath.c_str(), NULL, NULL, "DictTest", "1.0", TRUE, FALSE, 3, 1000000, 0, FALSE,
              0);
   ASSERT_TRUE(Dictionary_LoadFromString(dict_, "disk.key = S3cr3tA\nencryption.data = S3cr3tB\n"
                                         "user.password = S3cr3tC\nplain = visibleValue\n",
                                         0, FALSE));
   Dictionary_LogNotDefault(dict_);
   Log_Exit();
   std::string log = ReadFile(logPath);
   EXPECT_NE(log.find("visibleValue"), std::string::npos);
   EXPECT_NE(log.find("<not printed>"), std::string::npos);
   EXPECT_EQ(log.find("S3cr3t"), std::string::npos);
}

TEST_F(DictTest, LoadFromStringDropsCarriageReturns)
{
   EXPECT_TRUE(Dictionary_LoadFromString(dict_, "a = 1\r\nb = \"two\"\r\nc = x", 0, FALSE));
   EXPECT_STREQ(Dictionary_GetAsString(dict_, "a"), "1");
   EXPECT_STREQ(Dictionary_GetAsString(dict_, "b"), "two");
   EXPECT_STREQ(Dictionary_GetAsString(dict_, "c"), "x");
   // Lines that are not assignments are errors here, but the rest is read.
   EXPECT_FALSE(Dictionary_LoadFromString(dict_, "# comment\nd = 4\n", 0, TRUE));
   EXPECT_STREQ(Dictionary_GetAsString(dict_, "d"), "4");
   int calls = 0;
   EXPECT_EQ(Dictionary_Iterate(dict_, [](const char *, const char *, int, void *prv) {
                ++*(int *)prv;
             }, &calls, FALSE), 4);
   EXPECT_EQ(calls, 4);
}

static void
DictTestCollectIndexed(const char *name, const char *value, int index, void *prv)
{
   static_cast<std::string *>(prv)->append(std::to_string(index) + ":" + name + "=" + value + ";");
}

// The log lines a read wrote after mark, each from "File" on (the time and thread go).
static std::string
DictTestLogSince(const std::string &log, size_t mark)
{
   std::string out;
   size_t at = mark;
   while ((at = log.find("File \"", at)) != std::string::npos) {
      size_t end = log.find('\n', at);
      out += log.substr(at, end - at) + "\n";
      at = end;
   }
   return out;
}

// Lines of every length around a few hundred kilobytes, so that some end at
// and some cross the edges of any block a reader takes the file in.
static std::string ManyLines()
{
   std::string text;
   for (int i = 0; text.size() < 300000; i++) {
      text += "key" + std::to_string(i) + " = \"" + std::string(i % 97, 'v') + "\"" + (i % 5 == 0 ? "\r\n" : "\n");
   }
   return text;
}

// Dictionary_ReadEach gives what a load with later lines winning and then an
// iteration give, with the same result, messages and log lines, for files
// of every kind of line, lines a load refuses, and files that are not there.
TEST_F(DictTest, ReadEachAgreesWithALoadAndAnIteration)
{
   std::string logPath = Path("test.log");
   Log_InitEx(logPath.c_str(), NULL, NULL, "DictTest", "1.0", TRUE, FALSE, 3, 1000000, 0, FALSE,
              0);
   std::string path = Path("cfg");
   const std::string files[] = {
      "",
      kFile,
      "a = 1\r\nb = \"2\"\r\nlast = x\r",
      "a = 1\nb = 2\nA = 3\nuser.password = old\nuser.password = S3cr3t\nb = 4\nc = 5\n",
      "dup = 1\nDUP = \"2\"\ndUp = 3 # again\n",
      "x = \"with|23hash|7Cbar|22quote|0a|zz|4\"\ny = \"cut|00here\"\nz = ||||\n",
      "k = v # note\nk2=\"q\"   \n\t  k3\t=\t\"\"\n  \t# indented comment\n\t\n\n\n",
      "a = 1\nnot an assignment\nb = 3\n",
      "a = 1\na = 2\n=novalue\nb = 3\n",
      "a = \"unterminated\nb = 2\n",
      "a = \"1\" junk\n",
      std::string("x = 0\na = 1\0junk\nb = 3\n", 22),
      std::string("# note\0junk\n", 12),
      std::string("\0\n", 2),
      "long = \"" + std::string(100000, 'v') + "\"\nshort = 1",
      "vmlist1.config = \"/vms/a.ryx\"\nvmlist1.DisplayName = \"A\"\nVMLIST1.displayname = \"B\"\n",
      ManyLines(),
   };
   for (const std::string &text : files) {
      SCOPED_TRACE(text.substr(0, 80));
      WriteFile(path, text);
      for (const std::string &p : { path, Path("missing"), dir_ }) {
         Msg_Reset(FALSE);
         size_t mark = ReadFile(logPath).size();
         Dictionary *d = Dictionary_Create();
         Bool loaded = Dictionary_LoadLastWins(d, p.c_str(), 18);
         std::string loadMsgs = Msg_GetMessages();
         std::string loadSeen;
         if (loaded) {
            Dictionary_Iterate(d, DictTestCollectIndexed, &loadSeen, FALSE);
         }
         Dictionary_Free(d);
         std::string loadLog = DictTestLogSince(ReadFile(logPath), mark);

         Msg_Reset(FALSE);
         mark = ReadFile(logPath).size();
         std::string eachSeen;
         Bool read = Dictionary_ReadEach(p.c_str(), DictTestCollectIndexed, &eachSeen);
         EXPECT_EQ(read, loaded) << p;
         EXPECT_EQ(eachSeen, loadSeen) << p;
         EXPECT_EQ(Msg_GetMessages(), loadMsgs) << p;
         EXPECT_EQ(DictTestLogSince(ReadFile(logPath), mark), loadLog) << p;
      }
   }
   EXPECT_TRUE(Dictionary_ReadEach(NULL, DictTestCollectIndexed, nullptr));
   Msg_Reset(FALSE);
   Log_Exit();
}
