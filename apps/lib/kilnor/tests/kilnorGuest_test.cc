/*
 * Guest requests against the stand-in VM process (lib/vmhostsvcs/tests/
 * peers/ryxStub, started by a local power-on): the bodies it records are
 * compared with python3 struct packing, and its configured replies
 * (QARSEN_RYXSTUB_REPLIES) drive the results.  The upgrade job and the
 * local disk information need no VM process: the test answers the job in
 * the VM's tree, and reads a disk file it made itself.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "connect/cnx.h"
#include "dict/preference.h"
#include "disklib/descriptor.h"
#include "disklib/diskLib.h"
#include "kilnor/kilnorBacking.h"
#include "kilnor/kilnorDevice.h"
#include "kilnor/kilnorGuest.h"
#include "kilnor/kilnorHostDisk.h"
#include "kilnor/kilnorVMMsg.h"
#include "kilnor/kilnorVMPower.h"
#include "kilnorDeviceFixture.h"
#include "kilnorRyxStubFixture.h"

namespace {

using kilnortest::RyxStubPath;
using kilnortest::VMFixture;
using kilnortest::WaitFor;

/* Each expression's bytes as hex, one line each, from one python3 run. */
std::vector<std::string>
PythonHex(const std::string &dir, const std::vector<std::string> &exprs)
{
   std::string script = dir + "/pack.py";
   {
      std::ofstream f(script);
      f << "import struct\n";
      for (const std::string &e : exprs) {
         f << "print((" << e << ").hex())\n";
      }
   }
   std::vector<std::string> out;
   FILE *p = popen(("python3 " + script).c_str(), "r");
   char line[8192];
   while (p != nullptr && fgets(line, sizeof line, p) != nullptr) {
      std::string s = line;
      while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) {
         s.pop_back();
      }
      out.push_back(s);
   }
   if (p != nullptr) {
      pclose(p);
   }
   return out;
}

/* Reading a finished job. */
struct JobView {
   KilnorHandle job;

   KilnorError Error() const { return KilnorCallback_GetError(job); }
   bool Has(int id) const
   {
      return KilnorJob_CountResultValues(job, id) > 0;
   }
   int32_t Int(int id) const
   {
      int32_t v = -1;
      EXPECT_EQ(Kilnor_GetProperties(job, id, &v, 0), KILNOR_OK) << id;
      return v;
   }
   int64_t Int64(int id) const
   {
      int64_t v = -1;
      EXPECT_EQ(Kilnor_GetProperties(job, id, &v, 0), KILNOR_OK) << id;
      return v;
   }
   bool Bool_(int id) const
   {
      Bool v = FALSE;
      EXPECT_EQ(Kilnor_GetProperties(job, id, &v, 0), KILNOR_OK) << id;
      return v != FALSE;
   }
   std::string Str(int id) const
   {
      char *v = nullptr;
      EXPECT_EQ(KilnorJob_GetResultStringAt(job, id, 0, &v), KILNOR_OK) << id;
      std::string s = v != nullptr ? v : "<null>";
      free(v);
      return s;
   }
   /* An int of the last result that the job's own table does not know. */
   int32_t ListInt(int id) const
   {
      KilnorJob *j = nullptr;
      int32_t v = -1;
      if (KilnorHandle_Find(job, KILNOR_HANDLETYPE_CALLBACK, (void **)&j) != nullptr &&
          j->lastResult != nullptr) {
         EXPECT_EQ(KilnorPropertyList_GetValues(j->lastResult->list, id, &v, 0), KILNOR_OK);
      }
      return v;
   }
};

struct GuestTest : kilnortest::RyxStubFixture {
   /* The hex of the last body recorded for op, "<none>" when there is none. */
   std::string LastBody(int op) const
   {
      std::string prefix = "body op=" + std::to_string(op) + " hex=";
      std::string found = "<none>";
      for (const std::string &l : Lines()) {
         if (l.compare(0, prefix.size(), prefix) == 0) {
            found = l.substr(prefix.size());
         }
      }
      return found;
   }

   /* Powers on through a local launch of the stand-in; its control socket is then attached. */
   void Launch()
   {
      KilnorHandle job = 0;
      ASSERT_EQ(KilnorJob_Create(&job), KILNOR_OK);
      EXPECT_EQ(Kilnor_PowerOnVM(vm, 0, 0, KILNOR_POWERON_MODE_LOCAL, 0, job), KILNOR_OK);
      ASSERT_TRUE(WaitJob(job));
      EXPECT_EQ(KilnorCallback_GetError(job), KILNOR_OK);
      Kilnor_ReleaseHandle(job);
      ASSERT_TRUE(WaitFor([&] { return (State() & KILNOR_VMSTATE_POWERED_ON) != 0; }));
      ASSERT_TRUE(Connected());
   }

   bool Connected()
   {
      KilnorRecordLock lock(KilnorHandle_Find(vm, KILNOR_HANDLETYPE_VM, nullptr));
      return vmRecord->controlSocket != nullptr;
   }

   /* Runs call with a new job and waits for it; the caller releases the job. */
   JobView Run(const std::function<KilnorError(KilnorHandle)> &call, KilnorError *callErr = nullptr)
   {
      KilnorHandle job = 0;
      EXPECT_EQ(KilnorJob_Create(&job), KILNOR_OK);
      KilnorError e = call(job);
      if (callErr != nullptr) {
         *callErr = e;
      }
      EXPECT_TRUE(WaitJob(job));
      return JobView{ job };
   }

   /* The error a call's job finished with. */
   KilnorError ErrorOf(const std::function<KilnorError(KilnorHandle)> &call)
   {
      JobView j = Run(call);
      KilnorError e = j.Error();
      Kilnor_ReleaseHandle(j.job);
      return e;
   }

   void WriteKeyMap(const std::string &text)
   {
      std::string lib = tmp / "lib";
      mkdir(lib.c_str(), 0700);
      mkdir((lib + "/xkeymap").c_str(), 0700);
      std::ofstream(lib + "/xkeymap/us101") << text;
      Preference_SetString(lib.c_str(), "libdir");
   }

   /* A disk device below the VM's tree, listed by a rescan; referenced. */
   KilnorHandle AddDisk(const std::string &key, const std::string &cls, int ctlr, int slot,
                        const std::vector<std::pair<std::string, std::string>> &backing)
   {
      std::string node = vmPath + "ryx/cfgState/val/dev/#_" + key + "/";
      std::string c = "class/" + cls + "/";
      std::vector<std::pair<std::string, std::string>> v = {
         { node + "present", "1" },
         { node + "class", cls },
         { node + "key", key },
         { node + c + "ctlrIx", std::to_string(ctlr) },
         { node + c + "ix", std::to_string(slot) },
         { node + c + "subclass", "disk" },
      };
      for (const auto &b : backing) {
         v.push_back({ node + c + "subclass/disk/" + b.first, b.second });
      }
      SetTree(v);
      {
         KilnorRecordLock lock(KilnorHandle_Find(vm, KILNOR_HANDLETYPE_VM, nullptr));
         EXPECT_EQ(KilnorVM_LoadDevices(KilnorHandle_Find(vm, KILNOR_HANDLETYPE_VM, nullptr),
                                        vmRecord),
                   KILNOR_OK);
      }
      int n = 0;
      EXPECT_EQ(Kilnor_GetNumDevices(vm, KILNOR_ADAPTER_ANY, 0, KILNOR_DEVICEKIND_ANY, &n),
                KILNOR_OK);
      for (int i = 0; i < n; i++) {
         KilnorHandle d = 0;
         EXPECT_EQ(Kilnor_GetDevice(vm, KILNOR_ADAPTER_ANY, 0, KILNOR_DEVICEKIND_ANY, i, &d),
                   KILNOR_OK);
         char *k = nullptr;
         bool match = Kilnor_GetProperties(d, KILNOR_PROPERTY_DEVICE_KEY, &k, 0) == KILNOR_OK &&
                      k != nullptr && key == k;
         free(k);
         if (match) {
            return d;
         }
         Kilnor_ReleaseHandle(d);
      }
      ADD_FAILURE() << "no device " << key;
      return 0;
   }
};


/* One request: how to make it and its body as python3 packs it. */
struct BodyCase {
   const char *name;
   int op;
   std::function<KilnorError(KilnorHandle vm, KilnorHandle job)> call;
   const char *python;
};

TEST_F(GuestTest, EveryBodyMatchesStructPacking)
{
   WriteKeyMap("a = \"0x1e\"\nb = \"48\"\n1 = \"0x10002\"\n");
   /* Replies long enough for every request that reads its reply. */
   std::string lines;
   for (int op : { 4, 8, 9, 19, 22, 40, 41 }) {
      lines += "op=" + std::to_string(op) + " error=0 body=00000000000000000000000000000000\n";
   }
   std::ofstream(replies) << lines;
   ASSERT_NO_FATAL_FAILURE(Launch());
   const BodyCase cases[] = {
      { "4 with second", 4, [](KilnorHandle v, KilnorHandle j) {
           return KilnorGuest_Op4(v, "ab", "xyz", 7, j); },
        "struct.pack('<III', 7, 2, 3) + b'ab\\0xyz\\0'" },
      { "4 without second", 4, [](KilnorHandle v, KilnorHandle j) {
           return KilnorGuest_Op4(v, "ab", nullptr, 7, j); },
        "struct.pack('<III', 7, 2, 0) + b'ab\\0'" },
      { "7 scan codes, unmapped 0", 7, [](KilnorHandle v, KilnorHandle j) {
           return Kilnor_TypeKeystrokes(v, "ab1?", j); },
        "struct.pack('<5I', 4, 0x1e, 48, 2, 0)" },
      { "7 empty", 7, [](KilnorHandle v, KilnorHandle j) {
           return Kilnor_TypeKeystrokes(v, "", j); },
        "struct.pack('<I', 0)" },
      { "8", 8, [](KilnorHandle v, KilnorHandle j) { return KilnorGuest_Op8(v, "hello", j); },
        "struct.pack('<III', 5, 0, 0) + b'hello\\0'" },
      { "9", 9, [](KilnorHandle v, KilnorHandle j) { return KilnorGuest_Op9(v, "hi", j); },
        "struct.pack('<III', 2, 0, 0) + b'hi\\0'" },
      { "10 value after the text", 10, [](KilnorHandle v, KilnorHandle j) {
           return KilnorGuest_Op10(v, "t", 9, j); },
        "struct.pack('<III', 1, 0, 4) + b't\\0' + struct.pack('<I', 9)" },
      { "11 without second", 11, [](KilnorHandle v, KilnorHandle j) {
           return KilnorGuest_Op11(v, "one", nullptr, j); },
        "struct.pack('<III', 3, 0, 0) + b'one\\0'" },
      { "11 with second", 11, [](KilnorHandle v, KilnorHandle j) {
           return KilnorGuest_Op11(v, "one", "two", j); },
        "struct.pack('<III', 3, 0, 3) + b'one\\0two\\0'" },
      { "12 second first", 12, [](KilnorHandle v, KilnorHandle j) {
           return KilnorGuest_Op12(v, "one", "three", j); },
        "struct.pack('<III', 0, 5, 3) + b'three\\0one\\0'" },
      { "13", 13, [](KilnorHandle v, KilnorHandle j) {
           return KilnorGuest_Op13(v, "one", "three", j); },
        "struct.pack('<III', 0, 3, 5) + b'one\\0three\\0'" },
      { "18", 18, [](KilnorHandle v, KilnorHandle j) { return KilnorGuest_Op18(v, "q", j); },
        "struct.pack('<II', 0, 1) + b'q\\0'" },
      { "19", 19, [](KilnorHandle v, KilnorHandle j) { return KilnorGuest_Op19(v, "qq", j); },
        "struct.pack('<II', 0, 2) + b'qq\\0'" },
      { "22", 22, [](KilnorHandle v, KilnorHandle j) { return KilnorGuest_Op22(v, "", j); },
        "struct.pack('<II', 0, 0) + b'\\0'" },
      { "25", 25, [](KilnorHandle v, KilnorHandle j) { return KilnorGuest_Op25(v, 0x5, j); },
        "b''" },
      { "26", 26, [](KilnorHandle v, KilnorHandle j) { return KilnorGuest_Op26(v, 0x80, j); },
        "b''" },
      { "28 fixed 109 bytes", 28, [](KilnorHandle v, KilnorHandle j) {
           return KilnorGuest_Op28(v, 1, 2, 3, 4, 5, 6, j); },
        "struct.pack('<BI64s10I', 1, 1, b'', 2, 3, 4, 1, 5, 1, 1, 0, 0, 6)" },
      { "30 the caller's bytes", 30, [](KilnorHandle v, KilnorHandle j) {
           static const uint8_t body[] = { 1, 2, 3 };
           return KilnorVM_SendTeamRequest(v, body, sizeof body, 1, j); },
        "bytes([1, 2, 3])" },
      { "32", 32, [](KilnorHandle v, KilnorHandle j) { return KilnorGuest_Op32(v, "x", 1, j); },
        "struct.pack('<BI', 1, 1) + b'x\\0'" },
      { "33", 33, [](KilnorHandle v, KilnorHandle j) { return KilnorGuest_Op33(v, 0xaa, j); },
        "struct.pack('<BI', 0xaa, 0)" },
      { "34", 34, [](KilnorHandle v, KilnorHandle j) {
           return KilnorGuest_Op34(v, 1, "f", "gg", 2, 3, j); },
        "struct.pack('<5I', 1, 1, 2, 2, 3) + b'f\\0gg\\0'" },
      { "35", 35, [](KilnorHandle v, KilnorHandle j) {
           return KilnorGuest_Op35(v, 1, "t", 2, 3, j); },
        "struct.pack('<5I', 1, 1, 0, 2, 3) + b't\\0'" },
      { "37", 37, [](KilnorHandle v, KilnorHandle j) { return KilnorGuest_Op37(v, 5, j); },
        "struct.pack('<Ii', 5, -1)" },
      { "40", 40, [](KilnorHandle v, KilnorHandle j) { return KilnorGuest_Op40(v, j); }, "b''" },
      { "41", 41, [](KilnorHandle v, KilnorHandle j) { return KilnorGuest_Op41(v, 6, j); },
        "struct.pack('<4I', 0, 6, 0, 0)" },
      { "42", 42, [](KilnorHandle v, KilnorHandle j) {
           return KilnorGuest_Op42(v, "a", "bc", j); },
        "struct.pack('<III', 4, 1, 2) + b'a\\0bc\\0'" },
      { "43", 43, [](KilnorHandle v, KilnorHandle j) { return KilnorGuest_Op43(v, "t", 8, j); },
        "struct.pack('<4I', 8, 0, 1, 0) + b't\\0'" },
      { "44", 44, [](KilnorHandle v, KilnorHandle j) {
           return KilnorGuest_Op44(v, "abc", "d", j); },
        "struct.pack('<III', 4, 3, 1) + b'abc\\0d\\0'" },
      { "45", 45, [](KilnorHandle v, KilnorHandle j) {
           return KilnorGuest_Op45(v, "a", "bc", j); },
        "struct.pack('<III', 0, 1, 2) + b'a\\0bc\\0'" },
      { "48 int64 length", 48, [](KilnorHandle v, KilnorHandle j) {
           return KilnorGuest_Op48(v, "tt", 9, j); },
        "struct.pack('<Iq', 9, 2) + b'tt\\0'" },
   };
   std::vector<std::string> exprs;
   for (const BodyCase &c : cases) {
      exprs.push_back(c.python);
   }
   exprs.push_back("struct.pack('<BI64s10I', 0, 0, b'', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)");
   std::vector<std::string> expected = PythonHex(tmp.path, exprs);
   ASSERT_EQ(expected.size(), exprs.size());
   EXPECT_EQ(expected.back().size(), 2u * KILNOR_GUEST28_BODY_SIZE);
   for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
      const BodyCase &c = cases[i];
      SCOPED_TRACE(c.name);
      EXPECT_EQ(ErrorOf([&](KilnorHandle job) { return c.call(vm, job); }), KILNOR_OK);
      EXPECT_EQ(LastBody(c.op), expected[i]);
   }
   /* Only 25, 26 and 30 carry options, in the header's word at offset 19. */
   for (const char *line : { "header op=25 options=0x5", "header op=26 options=0x80",
                             "header op=30 options=0x1" }) {
      EXPECT_TRUE(Recorded(line)) << line;
   }
   int headers = 0;
   for (const std::string &l : Lines()) {
      headers += l.compare(0, 7, "header ") == 0;
   }
   EXPECT_EQ(headers, 3);
}

TEST_F(GuestTest, RepliesSetTheListedResults)
{
   /* 41: first-string length, something, the result, then the two strings. */
   std::ofstream(replies) << "op=4 error=0 body=0100000002000000\n"
                             "op=8 error=0 body=2a000000\n"
                             "op=9 error=0 body=68656c6c6f00\n"
                             "op=19 error=0 body=01\n"
                             "op=22 error=0 body=00ff\n"
                             "op=40 error=0 body=07000000\n"
                             "op=41 error=0 body=03000000000000000500000061626300787900\n"
                             "op=11 error=3003 body=74657874\n";
   ASSERT_NO_FATAL_FAILURE(Launch());

   JobView j = Run([&](KilnorHandle job) { return KilnorGuest_Op4(vm, "a", nullptr, 0, job); });
   EXPECT_EQ(j.Error(), KILNOR_OK);
   EXPECT_EQ(j.Int(KILNOR_PROPERTY_JOB_GUEST_FIRST_WORD), 1);
   EXPECT_EQ(j.Int(KILNOR_PROPERTY_JOB_GUEST_SECOND_WORD), 2);
   Kilnor_ReleaseHandle(j.job);

   j = Run([&](KilnorHandle job) { return KilnorGuest_Op8(vm, "a", job); });
   EXPECT_EQ(j.Int(KILNOR_PROPERTY_JOB_GUEST_WORD), 42);
   Kilnor_ReleaseHandle(j.job);

   j = Run([&](KilnorHandle job) { return KilnorGuest_Op9(vm, "a", job); });
   EXPECT_EQ(j.Str(KILNOR_PROPERTY_JOB_GUEST_TEXT), "hello");
   Kilnor_ReleaseHandle(j.job);

   for (auto c : { std::make_pair(19, true), std::make_pair(22, false) }) {
      j = Run([&](KilnorHandle job) {
         return c.first == 19 ? KilnorGuest_Op19(vm, "a", job) : KilnorGuest_Op22(vm, "a", job);
      });
      EXPECT_EQ(j.Error(), KILNOR_OK);
      EXPECT_EQ(j.Bool_(KILNOR_PROPERTY_JOB_GUEST_FLAG), c.second) << c.first;
      Kilnor_ReleaseHandle(j.job);
   }

   j = Run([&](KilnorHandle job) { return KilnorGuest_Op40(vm, job); });
   EXPECT_EQ(j.ListInt(KILNOR_PROPERTY_GUEST_RESULT_WORD40), 7);
   /* Outside the job's table: only the string reader reaches these ids. */
   int32_t unused = 0;
   EXPECT_EQ(Kilnor_GetProperties(j.job, KILNOR_PROPERTY_GUEST_RESULT_WORD40, &unused, 0),
             KILNOR_UNRECOGNIZED_PROPERTY);
   Kilnor_ReleaseHandle(j.job);

   j = Run([&](KilnorHandle job) { return KilnorGuest_Op41(vm, 1, job); });
   EXPECT_EQ(j.Error(), KILNOR_OK);
   EXPECT_EQ(j.ListInt(KILNOR_PROPERTY_GUEST_RESULT_WORD41), 5);
   EXPECT_EQ(j.Str(KILNOR_PROPERTY_GUEST_RESULT_FIRST_STRING), "abc");
   EXPECT_EQ(j.Str(KILNOR_PROPERTY_GUEST_RESULT_SECOND_STRING), "xy");
   Kilnor_ReleaseHandle(j.job);

   /* The reply's error is the job's, and sets nothing. */
   j = Run([&](KilnorHandle job) { return KilnorGuest_Op11(vm, "a", nullptr, job); });
   EXPECT_EQ(j.Error(), KILNOR_OP_NOT_SUPPORTED_ON_GUEST);
   Kilnor_ReleaseHandle(j.job);
}

TEST_F(GuestTest, ShortOrUnendedRepliesAreInvalidBodies)
{
   const struct {
      int op;
      const char *body;
   } cases[] = {
      { 4, "01000000020000" },          /* second word cut */
      { 8, "2a0000" },
      { 9, "6869" },                    /* no zero byte */
      { 9, "" },
      { 19, "" },
      { 40, "0700" },
      { 41, "0300000000000000" },       /* no result word */
      { 41, "03000000000000000500000061626300" },      /* second string missing */
      { 41, "0300000000000000050000006162630078" },    /* second string not ended */
      { 41, "05000000000000000500000061626300787900" },  /* length beyond the first string */
   };
   std::string lines;
   for (const auto &c : cases) {
      lines += "op=" + std::to_string(c.op) + " error=0 body=" + c.body + "\n";
   }
   std::ofstream(replies) << lines;
   ASSERT_NO_FATAL_FAILURE(Launch());
   for (const auto &c : cases) {
      SCOPED_TRACE(std::to_string(c.op) + " " + c.body);
      JobView j = Run([&](KilnorHandle job) {
         switch (c.op) {
         case 4: return KilnorGuest_Op4(vm, "a", nullptr, 0, job);
         case 8: return KilnorGuest_Op8(vm, "a", job);
         case 9: return KilnorGuest_Op9(vm, "a", job);
         case 19: return KilnorGuest_Op19(vm, "a", job);
         case 40: return KilnorGuest_Op40(vm, job);
         default: return KilnorGuest_Op41(vm, 0, job);
         }
      });
      EXPECT_EQ(j.Error(), KILNOR_INVALID_MESSAGE_BODY);
      for (int id : { KILNOR_PROPERTY_JOB_GUEST_FIRST_WORD, KILNOR_PROPERTY_JOB_GUEST_WORD,
                      KILNOR_PROPERTY_JOB_GUEST_TEXT, KILNOR_PROPERTY_JOB_GUEST_FLAG,
                      KILNOR_PROPERTY_GUEST_RESULT_FIRST_STRING }) {
         EXPECT_FALSE(j.Has(id)) << id;
      }
      Kilnor_ReleaseHandle(j.job);
   }
   /* The VM stays reachable: a later request still gets its answer. */
   EXPECT_EQ(ErrorOf([&](KilnorHandle job) { return KilnorGuest_Op18(vm, "a", job); }),
             KILNOR_OK);
}

TEST_F(GuestTest, WithoutControlSocketNothingIsSent)
{
   const struct {
      const char *name;
      std::function<KilnorError(KilnorHandle vm, KilnorHandle job)> call;
      KilnorError expected;
   } cases[] = {
      { "4", [](KilnorHandle v, KilnorHandle j) { return KilnorGuest_Op4(v, "a", "b", 1, j); },
        KILNOR_VM_NOT_RUNNING },
      { "7", [](KilnorHandle v, KilnorHandle j) { return Kilnor_TypeKeystrokes(v, "a", j); },
        KILNOR_VM_NOT_RUNNING },
      { "9", [](KilnorHandle v, KilnorHandle j) { return KilnorGuest_Op9(v, "a", j); },
        KILNOR_VM_NOT_RUNNING },
      { "25", [](KilnorHandle v, KilnorHandle j) { return KilnorGuest_Op25(v, 1, j); },
        KILNOR_VM_NOT_RUNNING },
      { "41", [](KilnorHandle v, KilnorHandle j) { return KilnorGuest_Op41(v, 1, j); },
        KILNOR_VM_NOT_RUNNING },
      { "missing text", [](KilnorHandle v, KilnorHandle j) { return KilnorGuest_Op8(v, nullptr, j); },
        KILNOR_INVALID_ARG },
      { "missing second", [](KilnorHandle v, KilnorHandle j) {
           return KilnorGuest_Op12(v, "a", nullptr, j); },
        KILNOR_INVALID_ARG },
      { "missing keystrokes", [](KilnorHandle v, KilnorHandle j) {
           return Kilnor_TypeKeystrokes(v, nullptr, j); },
        KILNOR_INVALID_ARG },
      { "not a VM", [this](KilnorHandle, KilnorHandle j) { return KilnorGuest_Op40(host, j); },
        KILNOR_INVALID_ARG },
      /* Nothing to tell a VM that is not there. */
      { "team request", [](KilnorHandle v, KilnorHandle j) {
           return KilnorVM_SendTeamRequest(v, "x", 1, 1, j); },
        KILNOR_OK },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      KilnorError callErr = -1;
      JobView j = Run([&](KilnorHandle job) { return c.call(vm, job); }, &callErr);
      EXPECT_EQ(callErr, c.expected);
      EXPECT_EQ(j.Error(), c.expected);
      Kilnor_ReleaseHandle(j.job);
   }
   /* 28 and a bad VM of 30 answer the caller and leave the job alone. */
   KilnorHandle job = 0;
   ASSERT_EQ(KilnorJob_Create(&job), KILNOR_OK);
   EXPECT_EQ(KilnorGuest_Op28(vm, 1, 2, 3, 4, 5, 6, job), KILNOR_VM_NOT_RUNNING);
   EXPECT_EQ(KilnorGuest_Op28(host, 1, 2, 3, 4, 5, 6, job), KILNOR_INVALID_ARG);
   EXPECT_EQ(KilnorVM_SendTeamRequest(host, "x", 1, 0, job), KILNOR_INVALID_ARG);
   Bool done = TRUE;
   EXPECT_EQ(KilnorJob_IsDone(job, &done), KILNOR_OK);
   EXPECT_FALSE(done);
   Kilnor_ReleaseHandle(job);
   EXPECT_TRUE(Lines().empty());
}

TEST_F(GuestTest, TeamRequestToAStoppingVMSucceedsUnsent)
{
   ASSERT_NO_FATAL_FAILURE(Launch());
   for (uint32_t bit : { KILNOR_VMSTATE_POWERING_OFF, KILNOR_VMSTATE_SUSPENDING,
                         KILNOR_VMSTATE_RESETTING }) {
      {
         KilnorRecordLock lock(KilnorHandle_Find(vm, KILNOR_HANDLETYPE_VM, nullptr));
         vmRecord->state |= bit;
      }
      EXPECT_EQ(ErrorOf([&](KilnorHandle job) {
                   return KilnorVM_SendTeamRequest(vm, "x", 1, 0, job);
                }),
                KILNOR_OK);
      KilnorRecordLock lock(KilnorHandle_Find(vm, KILNOR_HANDLETYPE_VM, nullptr));
      vmRecord->state &= ~bit;
   }
   EXPECT_EQ(LastBody(30), "<none>");
}

TEST_F(GuestTest, RequestPendingWhenTheVMHangsUpIsCancelled)
{
   setenv("QARSEN_RYXSTUB_CTL", "hang-up", 1);
   ASSERT_NO_FATAL_FAILURE(Launch());
   unsetenv("QARSEN_RYXSTUB_CTL");
   EXPECT_EQ(ErrorOf([&](KilnorHandle job) { return KilnorGuest_Op9(vm, "a", job); }),
             KILNOR_VM_NOT_RUNNING);
   EXPECT_TRUE(WaitFor([&] { return !Connected(); }));
   EXPECT_EQ(ErrorOf([&](KilnorHandle job) { return KilnorGuest_Op9(vm, "a", job); }),
             KILNOR_VM_NOT_RUNNING);
}

TEST_F(GuestTest, KeyMapThatCannotBeLoadedFails)
{
   Preference_SetString((tmp / "nolib").c_str(), "libdir");
   ASSERT_NO_FATAL_FAILURE(Launch());
   EXPECT_EQ(ErrorOf([&](KilnorHandle job) { return Kilnor_TypeKeystrokes(vm, "a", job); }),
             KILNOR_FAIL);
   EXPECT_EQ(LastBody(7), "<none>");
   /* A separator at the end of the directory is dropped. */
   WriteKeyMap("z = \"0x2c\"\n");
   Preference_SetString((tmp / "lib//").c_str(), "libdir");
   EXPECT_EQ(ErrorOf([&](KilnorHandle job) { return Kilnor_TypeKeystrokes(vm, "z", job); }),
             KILNOR_OK);
   EXPECT_EQ(LastBody(7), "010000002c000000");
}

TEST_F(GuestTest, DiskInfoFromTheRunningVM)
{
   /* Capacity, used, the disk library's create type, 4 bytes, name. */
   char createType[16];
   snprintf(createType, sizeof createType, "%02x000000", (unsigned)CREATETYPE_2GBMAXEXTENTFLAT);
   std::ofstream(replies) << "op=47 error=0 body="
                             "0000100000000000" "0000080000000000" << createType << "00000000"
                             "7364613100\n"
                             "op=47 error=0 body=000010000000000000000800\n";
   ASSERT_NO_FATAL_FAILURE(Launch());
   KilnorHandle scsi = AddDisk("scsiDev0:3", "scsiDev", 0, 3,
                               { { "hostif", "device" }, { "hostif/device/type", "rawDisk" },
                                 { "mode", "persistent" }, { "writethru", "1" } });
   KilnorHandle ide = AddDisk("ideDev1:1", "ideDev", 1, 1,
                              { { "hostif", "file" }, { "file", "/d.rydk" } });
   ASSERT_NE(scsi, 0);
   ASSERT_NE(ide, 0);

   JobView j = Run([&](KilnorHandle job) { return Kilnor_GetDiskInfo(vm, scsi, job); });
   std::vector<std::string> py = PythonHex(tmp.path, { "struct.pack('<II', 0, 7) + b'scsi0:3\\0'",
                                                       "struct.pack('<II', 0, 6) + b'ide1:1\\0'" });
   ASSERT_EQ(py.size(), 2u);
   EXPECT_EQ(LastBody(47), py[0]);
   EXPECT_EQ(j.Error(), KILNOR_OK);
   EXPECT_EQ(j.Int64(KILNOR_PROPERTY_JOB_DISK_CAPACITY), 0x100000);
   EXPECT_EQ(j.Int64(KILNOR_PROPERTY_JOB_DISK_USED), 0x80000);
   EXPECT_EQ(j.Str(KILNOR_PROPERTY_JOB_DISK_DEVICE_NAME), "sda1");
   EXPECT_EQ(j.Int(KILNOR_PROPERTY_JOB_DISK_TYPE), KILNOR_DISKTYPE_SPLIT_FLAT);
   EXPECT_EQ(j.Str(KILNOR_PROPERTY_JOB_DISK_BACKING_MODE), "persistent");
   EXPECT_EQ(j.Str(KILNOR_PROPERTY_JOB_DISK_BACKING_DEVICE_TYPE), "rawDisk");
   EXPECT_TRUE(j.Bool_(KILNOR_PROPERTY_JOB_DISK_WRITETHRU));
   Kilnor_ReleaseHandle(j.job);

   /* A reply without the name; a file backing has no device type: no backing results. */
   j = Run([&](KilnorHandle job) { return Kilnor_GetDiskInfo(vm, ide, job); });
   EXPECT_EQ(LastBody(47), py[1]);
   EXPECT_EQ(j.Error(), KILNOR_INVALID_MESSAGE_BODY);
   EXPECT_FALSE(j.Has(KILNOR_PROPERTY_JOB_DISK_CAPACITY));
   Kilnor_ReleaseHandle(j.job);

   /* A handle that is no disk: its bus cannot be read, nothing is sent. */
   EXPECT_EQ(ErrorOf([&](KilnorHandle job) { return Kilnor_GetDiskInfo(vm, vm, job); }),
             KILNOR_UNRECOGNIZED_PROPERTY);
   Kilnor_ReleaseHandle(scsi);
   Kilnor_ReleaseHandle(ide);
}

/* The upgrade job in the VM's tree, answered here as the host would. */
struct UpgradeTest : GuestTest {
   /* The element of "ryx/upgradeJob/#" set to run, "" until one is. */
   std::string RunningJob()
   {
      TarnCtx *ctx = NewCtx();
      char at[TARN_PATH_SIZE] = "";
      char next[TARN_PATH_SIZE] = "";
      std::string out;
      std::string list = vmPath + "ryx/upgradeJob/#";
      snprintf(at, sizeof at, "%s", list.c_str());
      while (Tarn_GetNextSibling(ctx, at, next) == TARN_S_OK) {
         memcpy(at, next, sizeof at);
         std::string e = at;
         if (e.back() != '/') {
            e += '/';
         }
         Bool run = FALSE;
         if (Tarn_GetBool(ctx, (e + "run").c_str(), &run) >= 0 && run &&
             Tarn_IsSet(ctx, (e + "status").c_str()) != TARN_S_OK) {
            out = e;
         }
      }
      Tarn_FreeCtx(ctx);
      return out;
   }

   /* Starts an upgrade and answers its job with status; the job (caller releases). */
   KilnorHandle Upgrade(const std::string &status,
                        const std::function<void(const std::string &job)> &meanwhile = nullptr)
   {
      KilnorHandle job = 0;
      EXPECT_EQ(KilnorJob_Create(&job), KILNOR_OK);
      EXPECT_EQ(Kilnor_UpgradeVM(vm, 0, job), KILNOR_OK);
      std::string entry;
      EXPECT_TRUE(WaitFor([&] { return !(entry = RunningJob()).empty(); }));
      if (meanwhile) {
         meanwhile(entry);
      }
      Bool done = TRUE;
      EXPECT_EQ(KilnorJob_IsDone(job, &done), KILNOR_OK);
      EXPECT_FALSE(done);
      SetTree({ { entry + "status", status } });
      EXPECT_TRUE(WaitJob(job));
      return job;
   }

   /* Posts a question of the VM process; its event path. */
   std::string Ask(const std::string &id, int defaultChoice)
   {
      TarnCtx *ctx = NewCtx();
      char rel[TARN_PATH_SIZE], abs[TARN_PATH_SIZE];
      EXPECT_EQ(Tarn_NewArrayIndex(ctx, (vmPath + "msg/event/#").c_str(), rel), TARN_S_OK);
      EXPECT_EQ(Tarn_GetAbsPath(ctx, rel, abs), TARN_S_OK);
      Tarn_FreeCtx(ctx);
      std::string e = abs;
      SetTree({ { e + "text", "Upgrade " + id + "?" },
                { e + "id", id },
                { e + "defaultChoice", std::to_string(defaultChoice) },
                { e + "cancelChoice", "-1" },
                { e + "choiceType", "yesNo" },
                { e + "prompt", "1" },
                { e + "type", "question" } });
      return e;
   }

   std::string VMString(int id)
   {
      char *v = nullptr;
      EXPECT_EQ(Kilnor_GetProperties(vm, id, &v, 0), KILNOR_OK);
      std::string s = v != nullptr ? v : "<null>";
      free(v);
      return s;
   }
};

TEST_F(UpgradeTest, JobStatusEndsTheUpgrade)
{
   const struct {
      const char *status;
      KilnorError expected;
   } cases[] = { { "done", KILNOR_OK }, { "error", KILNOR_FAIL } };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.status);
      KilnorHandle job = Upgrade(c.status);
      EXPECT_EQ(KilnorCallback_GetError(job), c.expected);
      KilnorHandle about = 0;
      EXPECT_EQ(Kilnor_GetProperties(job, KILNOR_PROPERTY_JOB_HANDLE, &about, 0), KILNOR_OK);
      EXPECT_EQ(about, vm);
      Kilnor_ReleaseHandle(about);
      Kilnor_ReleaseHandle(job);
   }
   EXPECT_EQ(ErrorOf([&](KilnorHandle job) { return Kilnor_UpgradeVM(host, 0, job); }),
             KILNOR_INVALID_ARG);
}

TEST_F(UpgradeTest, WithoutAutoAnswerQuestionsAreLeftToOthers)
{
   std::string event;
   KilnorHandle job = Upgrade("done", [&](const std::string &) {
      event = Ask("msg.upgrade.okToUpgrade", 1);
      /* The tree was handed to the opener: the question stays open for it. */
      EXPECT_TRUE(WaitFor([&] {
         int open = 0;
         return Kilnor_GetVMMessages(vm, nullptr, &open) == KILNOR_OK && open == 1;
      }));
      EXPECT_EQ(GetTree(event + "input/choice"), "");
   });
   EXPECT_EQ(KilnorCallback_GetError(job), KILNOR_OK);
   EXPECT_EQ(VMString(KILNOR_VM_PROPERTY_UPGRADE_MESSAGE_ID), "<null>");
   Kilnor_ReleaseHandle(job);
}

struct AutoAnswerUpgradeTest : UpgradeTest {
   uint32_t OpenOptions() const override
   {
      return UpgradeTest::OpenOptions() | KILNOR_VMOPEN_AUTO_ANSWER_UPGRADE;
   }
};

TEST_F(AutoAnswerUpgradeTest, QuestionsAreAnsweredAndRemembered)
{
   KilnorHandle job = Upgrade("done", [&](const std::string &) {
      std::string upgrade = Ask("msg.upgrade.okToUpgrade", 1);
      EXPECT_TRUE(WaitFor([&] { return GetTree(upgrade + "input/choice") == "0"; }));
      EXPECT_EQ(VMString(KILNOR_VM_PROPERTY_UPGRADE_MESSAGE_ID), "msg.upgrade.okToUpgrade");
      EXPECT_EQ(VMString(KILNOR_VM_PROPERTY_UPGRADE_MESSAGE_TEXT),
                "Upgrade msg.upgrade.okToUpgrade?");
      /* Any other question keeps its default, and is the last message now. */
      std::string other = Ask("msg.other", 1);
      EXPECT_TRUE(WaitFor([&] { return GetTree(other + "input/choice") == "1"; }));
      EXPECT_EQ(VMString(KILNOR_VM_PROPERTY_UPGRADE_MESSAGE_ID), "msg.other");
   });
   EXPECT_EQ(KilnorCallback_GetError(job), KILNOR_OK);
   Kilnor_ReleaseHandle(job);
   /* The callback went with the upgrade. */
   KilnorHandleRecord *rec = KilnorHandle_Find(vm, KILNOR_HANDLETYPE_VM, nullptr);
   EXPECT_EQ(KilnorHandle_CountEventCallbacks(rec, KILNOR_EVENT_VM_MESSAGE), 0);
}

TEST_F(GuestTest, UpgradeMessageIsTheVMsProperties)
{
   const char *cases[][2] = { { "msg.a", "Text A" }, { "msg.b", "" } };
   for (const auto &c : cases) {
      ASSERT_EQ(KilnorVM_SetUpgradeMessage(vm, c[0], c[1]), KILNOR_OK);
      char *id = nullptr;
      char *text = nullptr;
      ASSERT_EQ(Kilnor_GetProperties(vm, KILNOR_VM_PROPERTY_UPGRADE_MESSAGE_ID, &id,
                                     KILNOR_VM_PROPERTY_UPGRADE_MESSAGE_TEXT, &text, 0),
                KILNOR_OK);
      EXPECT_STREQ(id, c[0]);
      EXPECT_STREQ(text, c[1]);
      free(id);
      free(text);
   }
   EXPECT_EQ(KilnorVM_SetUpgradeMessage(host, "x", "y"), KILNOR_INVALID_ARG);
}

/* Through the host services: the job starts the VM process, whose own tree runs it. */
struct HostUpgradeTest : VMFixture {
   std::string savedRyx;
   bool hadRyx = false;

   void SetUp() override
   {
      hadRyx = getenv("QARSEN_RYX_FULLPATH") != nullptr;
      savedRyx = hadRyx ? getenv("QARSEN_RYX_FULLPATH") : "";
      ASSERT_EQ(mkdir((tmp / "bin").c_str(), 0700), 0);
      ASSERT_EQ(symlink(RyxStubPath().c_str(), (tmp / "bin/qarsen-ryx").c_str()), 0);
      /* Read when the host services start. */
      setenv("QARSEN_RYX_FULLPATH", (tmp / "bin/qarsen-ryx").c_str(), 1);
      VMFixture::SetUp();
   }

   /* The stand-in serves a powered-on VM until it is gone: ended first, nothing waits for it. */
   void StopStandIns()
   {
      for (pid_t pid : Started()) {
         if (waitpid(pid, nullptr, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
         }
      }
   }

   void TearDown() override
   {
      StopStandIns();
      VMFixture::TearDown();
      if (hadRyx) {
         setenv("QARSEN_RYX_FULLPATH", savedRyx.c_str(), 1);
      } else {
         unsetenv("QARSEN_RYX_FULLPATH");
      }
   }

   /* The stand-ins started, from the record each appends beside itself. */
   std::vector<pid_t> Started()
   {
      std::vector<pid_t> pids;
      std::ifstream f(tmp / "bin/qarsen-ryx.record");
      for (std::string line; std::getline(f, line);) {
         if (line.compare(0, 4, "pid ") == 0) {
            pids.push_back(atoi(line.c_str() + 4));
         }
      }
      return pids;
   }
};

TEST_F(HostUpgradeTest, TheVMProcessRunsTheJob)
{
   /* The release program, which QARSEN_RYX_FULLPATH names. */
   Opened o = Open(Cfg("vm.ryx", "8", "debug = \"FALSE\"\n").c_str());
   ASSERT_EQ(o.err, KILNOR_OK);
   KilnorHandle job = 0;
   ASSERT_EQ(KilnorJob_Create(&job), KILNOR_OK);
   EXPECT_EQ(Kilnor_UpgradeVM(o.vm, 0, job), KILNOR_OK);
   ASSERT_TRUE(WaitJob(job));
   EXPECT_EQ(KilnorCallback_GetError(job), KILNOR_OK);
   EXPECT_EQ(Started().size(), 1u);
   Kilnor_ReleaseHandle(job);
   /* Released once the host has let the lost VM process go, so the release need not wait. */
   std::string path = TarnPathOf(o.vm);
   if (path.empty() || path.back() != '/') {
      path += '/';
   }
   ASSERT_EQ(GetTree(path + "ryxMounted"), "1");
   StopStandIns();
   EXPECT_TRUE(WaitFor([&] { return GetTree(path + "ryxMounted") != "1"; }));
   Kilnor_ReleaseHandle(o.vm);
}

/* The local answer: a disk file made here, read through the disk's file backing. */
struct LocalDiskInfoTest : kilnortest::DeviceFixture {
   peers::TempDir tmp;

   void SetUp() override
   {
      DeviceFixture::SetUp();
      ASSERT_FALSE(HasFatalFailure());
      ASSERT_TRUE(DiskLib_Init());
      /* The host disk's property ids are known once its type is set up. */
      ASSERT_EQ(Kilnor_CreateHostDisk(0, 0, 0, 0), KILNOR_INVALID_ARG);
   }
   void TearDown() override
   {
      DiskLib_Exit();
      DeviceFixture::TearDown();
   }

   KilnorError MakeDisk(const std::string &path, int64_t capacity)
   {
      KilnorHandle list = 0, job = 0, disk = 0;
      EXPECT_EQ(KilnorPropertyList_CreateWithValues(
                   &list, KILNOR_PROPERTY_HOST_DISK_PATH, path.c_str(),
                   KILNOR_PROPERTY_HOST_DISK_TYPE, (int32_t)KILNOR_DISKTYPE_MONOLITHIC_SPARSE,
                   KILNOR_PROPERTY_HOST_DISK_CAPACITY, capacity, 0),
                KILNOR_OK);
      EXPECT_EQ(KilnorJob_Create(&job), KILNOR_OK);
      EXPECT_EQ(Kilnor_CreateHostDisk(KILNOR_HANDLETYPE_HOST_DISK, list, 0, job), KILNOR_OK);
      KilnorError err = KilnorJob_Wait(job);
      if (err == KILNOR_OK) {
         EXPECT_EQ(Kilnor_GetProperties(job, KILNOR_PROPERTY_JOB_HOST_DISK, &disk, 0), KILNOR_OK);
         Kilnor_ReleaseHandle(disk);
      }
      Kilnor_ReleaseHandle(list);
      Kilnor_ReleaseHandle(job);
      return err;
   }
};

TEST_F(LocalDiskInfoTest, AnswersFromTheDiskFile)
{
   std::string file = tmp / "d.rydk";
   ASSERT_EQ(MakeDisk(file, 4 << 20), KILNOR_OK);
   Node("scsiDev0:0", "scsiDev", { { "class/scsiDev/subclass", "disk" },
                                   { "class/scsiDev/subclass/disk/hostif", "file" },
                                   { "class/scsiDev/subclass/disk/file", file } });
   Node("scsiDev0:1", "scsiDev", { { "class/scsiDev/ix", "1" },
                                   { "class/scsiDev/subclass", "disk" },
                                   { "class/scsiDev/subclass/disk/hostif", "device" } });
   Node("scsiDev0:2", "scsiDev", { { "class/scsiDev/ix", "2" },
                                   { "class/scsiDev/subclass", "disk" },
                                   { "class/scsiDev/subclass/disk/hostif", "file" },
                                   { "class/scsiDev/subclass/disk/file", tmp / "none.rydk" } });
   ASSERT_EQ(Rescan(), KILNOR_OK);
   KilnorHandle withFile = DeviceByKey("scsiDev0:0");
   KilnorHandle raw = DeviceByKey("scsiDev0:1");
   KilnorHandle missing = DeviceByKey("scsiDev0:2");
   ASSERT_NE(withFile, 0);
   ASSERT_NE(raw, 0);
   ASSERT_NE(missing, 0);

   KilnorHandle job = 0;
   ASSERT_EQ(KilnorJob_Create(&job), KILNOR_OK);
   EXPECT_EQ(Kilnor_GetDiskInfo(vm, withFile, job), KILNOR_OK);
   JobView j{ job };
   EXPECT_EQ(KilnorJob_Wait(job), KILNOR_OK);
   EXPECT_EQ(j.Int64(KILNOR_PROPERTY_JOB_DISK_CAPACITY), 4 << 20);
   EXPECT_TRUE(j.Has(KILNOR_PROPERTY_JOB_DISK_USED));
   EXPECT_EQ(j.Int(KILNOR_PROPERTY_JOB_DISK_TYPE), KILNOR_DISKTYPE_MONOLITHIC_SPARSE);
   EXPECT_EQ(j.Str(KILNOR_PROPERTY_JOB_DISK_DEVICE_NAME), "");
   /* A file backing has no device type: none of the backing results. */
   EXPECT_FALSE(j.Has(KILNOR_PROPERTY_JOB_DISK_BACKING_MODE));
   EXPECT_FALSE(j.Has(KILNOR_PROPERTY_JOB_DISK_WRITETHRU));
   Kilnor_ReleaseHandle(job);

   const struct {
      const char *name;
      KilnorHandle disk;
      bool diskLibError;
   } refused[] = { { "no file backing", raw, false },
                   { "not a disk", vm, false },
                   { "file missing", missing, true } };
   for (const auto &c : refused) {
      SCOPED_TRACE(c.name);
      ASSERT_EQ(KilnorJob_Create(&job), KILNOR_OK);
      KilnorError err = Kilnor_GetDiskInfo(vm, c.disk, job);
      EXPECT_EQ(KilnorJob_Wait(job), err);
      if (c.diskLibError) {
         EXPECT_NE(err, KILNOR_OK);
      } else {
         EXPECT_EQ(err, KILNOR_INVALID_ARG);
      }
      Kilnor_ReleaseHandle(job);
   }
   Kilnor_ReleaseHandle(withFile);
   Kilnor_ReleaseHandle(raw);
   Kilnor_ReleaseHandle(missing);
}

}  // namespace
