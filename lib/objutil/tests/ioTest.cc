/*
 * Readers, writers, the file functions, the directory reader and the
 * formatted output, time and session-identifier functions.
 */
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "objutil/oruIO.h"
#include "objutil/oruThread.h"
#include "oruTestUtil.h"

using namespace oru;
using oruTest::Str;
using oruTest::Thrown;

namespace {

/* Records every Write it gets. */
class RecordingWriter : public IO::WriterImpl {
public:
   void Describe(String &out) const override { out.SetDescription(this, "RecordingWriter"); }
   void Write(const void *data, int n) override
   {
      writes.push_back(std::string((const char *)data, n));
   }
   void Flush() override { flushes++; }
   void Close() override { closes++; }
   std::vector<std::string> *log = nullptr;
   std::vector<std::string> writes;
   int flushes = 0;
   int closes = 0;
};

}  // namespace

TEST(OruIO, StringReaderChunks)
{
   IO::Reader *r = IO::NewStringReader("0123456789", 10);
   char buf[4];
   EXPECT_EQ(r->Read(buf, 4), 4);
   EXPECT_EQ(r->Read(buf, 4), 4);
   EXPECT_EQ(r->Read(buf, 4), 2);
   EXPECT_EQ(memcmp(buf, "89", 2), 0);
   EXPECT_EQ(r->Read(buf, 4), -1);
   EXPECT_EQ(r->Read(buf, 4), -1);
   EXPECT_STREQ(r->GetName(), "<string>");
   delete r;
   r = IO::NewStringReader("", 0);
   EXPECT_EQ(r->Read(buf, 4), -1);
   delete r;
}

TEST(OruIO, StringWriterGrowthAndModes)
{
   IO::StringWriter *w = IO::NewStringWriter(32);
   std::string a(31, 'a');
   w->Write(a.data(), 31);
   char *before = w->Reset();
   w->Write(a.data(), 31);
   String s;
   w->GetString(String::BORROW, s);
   EXPECT_EQ(s.Chars(), before);  // 31 bytes fit without growing
   w->Write("b", 1);              // 32 of 32: grows first
   w->GetString(String::BORROW, s);
   EXPECT_NE(s.Chars(), before);
   EXPECT_EQ(Str(s), a + "b");

   w->Reset();
   w->GetString(String::COPY, s);
   EXPECT_EQ(s.Length(), 0);  // old bytes are not text

   w->Write("xyz", 3);
   w->GetString(String::ADOPT, s);
   EXPECT_TRUE(s.Owns());
   EXPECT_EQ(Str(s), "xyz");
   // A writer that gave its buffer away refuses writes until Reset.
   EXPECT_NE(Thrown<RuntimeException>([&] { w->Write("q", 1); }), "<none>");
   w->Reset();
   w->Write("q", 1);
   EXPECT_EQ(w->GetLength(), 1);
   w->Close();
   w->Write("after close", 11);
   w->GetString(String::COPY, s);
   EXPECT_EQ(Str(s), "after close");
   delete w;
}

TEST(OruIO, BufferedWriterChunking)
{
   auto *target = new RecordingWriter();
   IO::Writer *w = IO::NewBufferedWriter(target, 4);
   w->Write("0123456789", 10);
   ASSERT_EQ(target->writes.size(), 2u);
   EXPECT_EQ(target->writes[0], "0123");
   EXPECT_EQ(target->writes[1], "4567");
   w->Flush();
   EXPECT_EQ(target->writes.back(), "89");
   EXPECT_EQ(target->flushes, 1);
   w->Write("abcd", 4);
   EXPECT_EQ(target->writes.size(), 3u);  // exactly full: nothing written yet
   w->Flush();
   EXPECT_EQ(target->writes.back(), "abcd");
   std::string big(1000, 'x');
   w->Write("y", 1);
   w->Write(big.data(), (int)big.size());
   for (auto &s : target->writes) {
      EXPECT_LE(s.size(), 4u);
   }
   w->Close();
   EXPECT_EQ(target->closes, 1);
   size_t total = 0;
   for (auto &s : target->writes) {
      total += s.size();
   }
   EXPECT_EQ(total, 10u + 4 + 1 + 1000);
   delete w;

   // Deletion without Flush writes nothing.
   auto *t2 = new RecordingWriter();
   IO::Writer *w2 = IO::NewBufferedWriter(t2, 16);
   w2->Write("pending", 7);
   std::vector<std::string> *seen = &t2->writes;
   EXPECT_TRUE(seen->empty());
   delete w2;
}

TEST(OruIO, FilesAndErrors)
{
   oruTest::TempDir dir;
   std::string missing = dir.File("missing.ryx");
   EXPECT_EQ(Thrown<IO::IOException>([&] { IO::OpenFileReader(missing.c_str()); }),
             strerror(ENOENT));
   EXPECT_EQ(Thrown<IO::IOException>([&] { IO::GetFileSize(missing.c_str()); }),
             strerror(ENOENT));
   EXPECT_EQ(Thrown<IO::IOException>([&] { IO::GetRealPath(missing.c_str()); }),
             strerror(ENOENT));
   EXPECT_EQ(Thrown<IO::IOException>([&] { IO::RemoveFile(missing.c_str()); }),
             strerror(ENOENT));

   std::string base = dir.File("trace");
   IO::Writer *w = IO::OpenLogFile(base.c_str(), true);
   w->Write("one\n", 4);
   w->Close();
   delete w;
   w = IO::OpenLogFile(base.c_str(), true);
   w->Write("two\n", 4);
   w->Close();
   delete w;
   EXPECT_EQ(IO::GetFileSize((base + ".log").c_str()), 8);

   IO::Reader *r = IO::OpenFileReader((base + ".log").c_str());
   char buf[16];
   EXPECT_EQ(r->Read(buf, 16), 8);
   EXPECT_EQ(r->Read(buf, 16), -1);  // end of file is -1, not 0
   r->Close();
   delete r;

   char *real = IO::GetRealPath((base + ".log").c_str());
   EXPECT_EQ(std::string(real).substr(std::string(real).size() - 9), "trace.log");
   delete[] real;
   IO::RenameFile((base + ".log").c_str(), dir.File("x.ryx").c_str());
   IO::RemoveFile(dir.File("x.ryx").c_str());

   String joined;
   IO::JoinPath(String(String::BORROW, "a"), String(String::BORROW, "b.ryx"), joined);
   EXPECT_EQ(Str(joined), "a/b.ryx");
}

TEST(OruIO, PosixWriterDeliversEverythingIntoASlowPipe)
{
   int fds[2];
   ASSERT_EQ(pipe(fds), 0);
   fcntl(fds[1], F_SETPIPE_SZ, 4096);
   std::string data(300 * 1024, '\0');
   for (size_t i = 0; i < data.size(); i++) {
      data[i] = (char)(i * 7);
   }
   std::string got;
   std::thread reader([&] {
      char buf[512];
      for (;;) {
         usleep(200);
         ssize_t n = read(fds[0], buf, sizeof buf);
         if (n <= 0) {
            break;
         }
         got.append(buf, n);
      }
   });
   IO::PosixWriter w(fds[1], "<pipe>");
   // Non-blocking would turn a full pipe into EAGAIN; a blocking pipe gives short writes.
   w.Write(data.data(), (int)data.size());
   w.Close();
   reader.join();
   close(fds[0]);
   EXPECT_EQ(got.size(), data.size());
   EXPECT_TRUE(got == data);
}

TEST(OruIO, DirReaderSkipsDanglingLink)
{
   oruTest::TempDir dir;
   oruTest::WriteFile(dir.File("a.ryx"), "x");
   mkdir(dir.File("sub").c_str(), 0755);
   ASSERT_EQ(symlink(dir.File("nowhere").c_str(), dir.File("dangling").c_str()), 0);
   struct timespec times[2] = {{1112000000, 0}, {1112000000, 0}};  // 2005
   ASSERT_EQ(utimensat(AT_FDCWD, dir.path.c_str(), times, 0), 0);

   IO::StringWriter *logOut = IO::NewStringWriter();
   SystemEventLib::Logger *logger = SystemEventLib::NewLogger(logOut);
   SystemEventLib::SetGlobalLogger(logger);
   IO::DirReader *r = IO::OpenDirReader(String(String::BORROW, dir.path.c_str()));
   ASSERT_NE(r, nullptr);
   EXPECT_EQ(r->GetModifiedTime(), 1112000000LL * 1000);
   std::set<std::string> names;
   IO::DirEntry e;
   while (r->Next(e)) {
      names.insert(Str(e.name));
      if (Str(e.name) == "sub") {
         EXPECT_TRUE(e.isDirectory);
         EXPECT_EQ(Str(e.path), dir.File("sub"));
      }
   }
   delete r;
   SystemEventLib::SetGlobalLogger(nullptr);
   EXPECT_EQ(names, (std::set<std::string>{".", "..", "a.ryx", "sub"}));
   String text;
   logOut->GetString(String::COPY, text);
   EXPECT_NE(Str(text).find("info] Couldn't stat " + dir.File("dangling")), std::string::npos);
   logger->Release();

   EXPECT_EQ(IO::OpenDirReader(String(String::BORROW, dir.File("none").c_str())), nullptr);
}

static std::string
Render(const IO::FormatItem &item)
{
   IO::StringWriter *w = IO::NewStringWriter();
   IO::WriteItems(w, item);
   String s;
   w->GetString(String::COPY, s);
   delete w;
   return Str(s);
}

TEST(OruFormat, Renderers)
{
   EXPECT_EQ(Render(IO::Item(true)), "true");
   EXPECT_EQ(Render(IO::Item(false)), "false");
   EXPECT_EQ(Render(IO::Item(-12)), "-12");
   EXPECT_EQ(Render(IO::Item((int64_t)1 << 40)), "1099511627776");
   EXPECT_EQ(Render(IO::Item((const char *)nullptr)), "(null)");
   EXPECT_EQ(Render(IO::ObjectItem(nullptr)), "(null)");
   EXPECT_EQ(Render(IO::PointerItem(nullptr)), "(null)");
   EXPECT_EQ(Render(IO::Hex32Item(0xbeef)), "0000beef");
   EXPECT_EQ(Render(IO::Hex64Item(255)), "00000000000000ff");
   EXPECT_EQ(Render(IO::DurationItem(3600000 + 2 * 60000 + 3004)), "01:02:03.004");
   EXPECT_EQ(Render(IO::DurationItem(100LL * 3600000)), "00:00:00.000");
   IO::Writer *w = IO::NewStringWriter();
   std::string obj = Render(IO::ObjectItem(w));
   EXPECT_EQ(obj.rfind("StringWriterImpl@", 0), 0u) << obj;
   delete w;

   RuntimeException e("x");
   IO::StringWriter *sw = IO::NewStringWriter();
   IO::WriteStackTrace(sw, &e);
   EXPECT_EQ(sw->GetLength(), 0);
   delete sw;
}

TEST(OruTime, DateTimeRoundTripAndEpochFallback)
{
   TimeLib::DateTime d;
   TimeLib::ToDateTime(-1, d);
   TimeLib::DateTime epoch;
   TimeLib::ToDateTime(0, epoch);
   EXPECT_EQ(Render(IO::DateTimeItem(d)), Render(IO::DateTimeItem(epoch)));

   // After 2038, and today.
   for (int64_t t : {(int64_t)4102444800LL + 12345, (int64_t)time(nullptr), (int64_t)1112000000}) {
      TimeLib::ToDateTime(t, d);
      EXPECT_EQ(TimeLib::FromDateTime(d), t);
      struct tm tm;
      time_t tt = (time_t)t;
      localtime_r(&tt, &tm);
      char want[32];
      strftime(want, sizeof want, "%Y-%m-%d %H:%M:%S", &tm);
      EXPECT_EQ(Render(IO::TimeItem(t * 1000 + 999)), want);
   }
   EXPECT_GT(TimeLib::NowMillis(), 1600000000000LL);
}

TEST(OruTime, SessionIds)
{
   std::regex form("[0-9a-f ]{8}-[0-9a-f ]{4}-[0-9a-f ]{4}-[0-9a-f ]{4}-[0-9a-f ]{12}");
   std::set<std::string> ids;
   for (int i = 0; i < 200; i++) {
      String id;
      TimeLib::NewSessionId(id);
      std::string s = Str(id);
      EXPECT_TRUE(std::regex_match(s, form)) << s;
      ids.insert(s);
   }
   EXPECT_EQ(ids.size(), 200u);
   String dir;
   TimeLib::SessionDirectory(dir);
   EXPECT_EQ(Str(dir), "/var/tmp/session");
}
