/*
 * Server requests against the server daemon's stand-in (qserverdStub,
 * behind authdStub) at the interface versions a daemon may agree to.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ipc/ryxfer.h"
#include "tiller/tiller.h"
#include "tillerTestProcess.h"

namespace {

/* The interface versions a daemon can agree to, by major. */
std::string Offer(int major)
{
   // Majors without a case are offered as 11.4, which is how Connect(11) gets its version; another
   // version needs a case here or it would be tested as 11.4.
   switch (major) {
   case 2: return "2.0";
   case 4: return "4.2";
   case 6: return "6.20";
   case 8: return "8.10";
   case 9: return "9.11";
   case 10: return "10.34";
   default: return "11.4";
   }
}

struct RequestTest : ::testing::Test {
   peers::TempDir tmp;
   TillerServer *s = nullptr;
   int connections = 0;   /* each stand-in records into a file of its own */
   size_t seen = 0;       /* of the record, what NewlySent has returned */

   static void SetUpTestSuite() { TillerTestProcessStart(); }

   void TearDown() override
   {
      // Runs also after a failed ASSERT and may meet a null handle, as the first Connect does. The
      // variables belong to the process, so left set they would reach the next test.
      Tiller_ServerDestroy(s);
      unsetenv("QARSEN_AUTHD_STUB_OPTS");
      unsetenv("QARSEN_RYXSTUB_VM");
   }

   /* The script of the VMs that "control" serves. */
   void VMScript(const std::string &text)
   {
      // The tests call this before Connect, so the script is in place before a VM is asked for.
      // The file lasts as long as the fixture's directory.
      peers::WriteFile(tmp / "vm", text);
      setenv("QARSEN_RYXSTUB_VM", (tmp / "vm").c_str(), 1);
   }

   /* A new handle on a daemon of that version, run with these arguments. */
   bool Connect(int major, const std::vector<std::string> &args = {})
   {
      Tiller_ServerDestroy(s);
      // Must come before Record() is read below: the first Connect records into stub1, the second
      // into stub2, so requests of an earlier handle never show up in a later comparison.
      connections++;
      seen = 0;
      std::vector<std::string> all = { "--record", Record(), "--version", Offer(major) };
      all.insert(all.end(), args.begin(), args.end());
      TillerServe({ { "server", "tests/peers/qserverdStub" },
                    { "control", "lib/vmhostsvcs/tests/peers/ryxStub" } },
                  all);
      s = Tiller_ServerNew(nullptr, 0, "alice", "secret");
      // After a failed connect the handle stays in s, so that the tests can still print
      // LastError() with the failed assertion.
      return s != nullptr && Tiller_ServerConnect(s);
   }

   std::string Record() { return tmp / ("stub" + std::to_string(connections)); }

   /* The requests the daemon received, one per line. */
   std::string Sent() { return peers::ReadFile(Record()); }

   /* What it received since the last look. */
   std::string NewlySent()
   {
      std::string all = Sent();
      // The record is read whole and cut at the old length: after "Enumerate\n" seen is 10, and
      // the next look starts at offset 10. The min keeps substr from throwing should the file be
      // shorter than what was seen.
      std::string fresh = all.substr(std::min(seen, all.size()));
      seen = all.size();
      return fresh;
   }

   std::string LastError(int *code = nullptr) { return TillerLastError(Tiller_ServerGetLastError, s, code); }

   int Code() { return Tiller_ServerGetLastError(s, nullptr); }
};

// Takes over the list and frees its entries and the array. A null list gives an empty vector just
// as an empty list does, so tests of a failed call must compare the pointer itself.
std::vector<std::string> Strings(char **list)
{
   std::vector<std::string> v;
   for (char **p = list; p != nullptr && *p != nullptr; p++) {
      v.push_back(*p);
      Tiller_Free(*p);
   }
   Tiller_Free(list);
   return v;
}

TEST_F(RequestTest, TheInterfaceVersionDecidesWhatIsSent)
{
   // Tells only whether the question was answered; the answer in r is dropped, since the table is
   // about which request goes out.
   auto isRegistered = [](TillerServer *s) {
      Bool r = FALSE;
      return Tiller_ServerIsRegistered(s, "/vms/a.ryx", &r) != 0;
   };
   auto productInfo = [](TillerServer *s) {
      int v = 0;
      return Tiller_ServerGetProductInfo(s, TILLER_INFO_PRODUCT, &v) != 0;
   };
   // Rows of one version must stand together, as the loop reconnects only when the version
   // changes. A code of 0 also says that the call succeeds. An empty sent means the handle decided
   // by itself: it refuses with -17, or, for the product at version 8, answers without asking.
   const struct {
      const char *what;
      int version;
      std::function<bool(TillerServer *)> call;
      int code;            /* after the call */
      const char *sent;    /* what reached the daemon */
   } rows[] = {
      { "unregister", 2, [](TillerServer *s) { return Tiller_ServerUnregister(s, "/vms/a.ryx") != 0; },
        -17, "" },
      { "unregister", 4, [](TillerServer *s) { return Tiller_ServerUnregister(s, "/vms/a.ryx") != 0; },
        0, "Unregister /vms/a.ryx\n" },
      { "shutdown", 4, [](TillerServer *s) { return Tiller_ServerShutdown(s) != 0; }, -17, "" },
      { "is registered", 4, isRegistered, 0, "Enumerate\n" },
      { "set", 6, [](TillerServer *s) { return Tiller_ServerSetAsString(s, "k", "v") != 0; }, -17,
        "" },
      { "is registered", 6, isRegistered, 0, "IsRegistered /vms/a.ryx\n" },
      { "shutdown", 6, [](TillerServer *s) { return Tiller_ServerShutdown(s) != 0; }, 0,
        "Shutdown\n" },
      { "set", 8, [](TillerServer *s) { return Tiller_ServerSetAsString(s, "k", "v") != 0; }, 0,
        "Set (null) k=v\n" },
      { "product", 8, productInfo, 0, "" },
      { "product", 9, productInfo, 0, "GetProductInfo\n" },
   };
   // Matches no row, so the first one connects.
   int version = 0;
   for (const auto &r : rows) {
      SCOPED_TRACE(std::string(r.what) + " at version " + std::to_string(r.version));
      if (r.version != version) {
         ASSERT_TRUE(Connect(r.version)) << LastError();
         version = r.version;
      }
      EXPECT_EQ(r.call(s), r.code == 0);
      EXPECT_EQ(Code(), r.code) << LastError();
      // Only this row's request: Sent() would also return those of earlier rows on the same
      // connection, such as the Unregister before the Enumerate at version 4.
      EXPECT_EQ(NewlySent(), r.sent);
   }
}

TEST_F(RequestTest, RegistrationResultsReadByVersion)
{
   // The same number reads differently by version: at 9 a reply of 0 is success and -20 is itself
   // the error code, while at 8 a reply of 1 is success and 0 a failure without a code, reported
   // as -999.
   const struct {
      int version;
      const char *reply;
      bool ok;
      int code;
   } rows[] = {
      { 9, "0", true, 0 },
      { 8, "1", true, 0 },
      { 9, "-20", false, -20 },
      { 8, "0", false, -999 },
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(std::to_string(r.version) + " replying " + r.reply);
      ASSERT_TRUE(Connect(r.version, { "--register-reply", r.reply })) << LastError();
      EXPECT_EQ(Tiller_ServerRegister(s, "/vms/a.ryx") != 0, r.ok);
      EXPECT_EQ(Code(), r.code);
      if (r.code == -20) {
         EXPECT_EQ(LastError(), "Virtual machine already exists");
      }
      EXPECT_EQ(Tiller_ServerUnregister(s, "/vms/a.ryx") != 0, r.ok);
      EXPECT_EQ(Code(), r.code);
      EXPECT_EQ(Sent(), "Register /vms/a.ryx\nUnregister /vms/a.ryx\n");
   }
   // Uses the handle the last row left connected.
   EXPECT_FALSE(Tiller_ServerRegister(s, nullptr));
   EXPECT_EQ(LastError(), "Invalid arguments: Config file not specified.");
}

TEST_F(RequestTest, OldServersTestRegistrationAgainstTheEnumeration)
{
   ASSERT_TRUE(Connect(4, { "--vm", "/vms/a.ryx", "--vm", "/vms/b.ryx" })) << LastError();
   Bool registered = FALSE;
   EXPECT_TRUE(Tiller_ServerIsRegistered(s, "/vms/b.ryx", &registered)) << LastError();
   EXPECT_TRUE(registered);
   // The call succeeds because the question was answered; the answer is in registered. The name
   // extends a registered one, so a comparison by prefix would wrongly find it.
   EXPECT_TRUE(Tiller_ServerIsRegistered(s, "/vms/b.ryx.bak", &registered));
   EXPECT_FALSE(registered) << "only an exact match counts";
   EXPECT_FALSE(Tiller_ServerIsRegistered(s, "vms/a.ryx", &registered));
   EXPECT_EQ(Code(), -3);
   EXPECT_FALSE(Tiller_ServerIsRegistered(s, nullptr, &registered));
   EXPECT_EQ(Code(), 0);
   // One enumeration for each of the first two calls; the relative path and the null one are
   // turned down before anything is sent.
   EXPECT_EQ(Sent(), "Enumerate\nEnumerate\n");

   /* A failed enumeration is reported on top of its own error. */
   ASSERT_TRUE(Connect(4, { "--vm", "/vms/a.ryx", "--unterminated" }));
   EXPECT_FALSE(Tiller_ServerIsRegistered(s, "/vms/a.ryx", &registered));
   int code = 0;
   // Two errors in one text: the outer -999 reads "Unknown error", and what follows the first
   // colon is the enumeration's own protocol error, which alone would have given -15.
   EXPECT_EQ(LastError(&code), "Unknown error: Protocol error: The VM list is not terminated");
   EXPECT_EQ(code, -999);

   /* Newer servers answer themselves; a failed answer is an invalid path. */
   ASSERT_TRUE(Connect(6, { "--vm", "/vms/a.ryx" }));
   EXPECT_TRUE(Tiller_ServerIsRegistered(s, "/vms/a.ryx", &registered));
   EXPECT_TRUE(registered);
   ASSERT_TRUE(Connect(6, { "--refuse" }));
   EXPECT_FALSE(Tiller_ServerIsRegistered(s, "/vms/a.ryx", &registered));
   EXPECT_EQ(Code(), -3);
}

TEST_F(RequestTest, EnumerationEndsAtTheDaemonsTerminator)
{
   ASSERT_TRUE(Connect(11, { "--vm", "/vms/a.ryx", "--vm", "/vms/b.ryx" })) << LastError();
   EXPECT_EQ(Strings(Tiller_ServerEnumerate(s)),
             (std::vector<std::string>{ "/vms/a.ryx", "/vms/b.ryx" }));

   /* Without one the list cannot be read: nothing is handed out. */
   ASSERT_TRUE(Connect(11, { "--vm", "/vms/a.ryx", "--unterminated" }));
   EXPECT_EQ(Tiller_ServerEnumerate(s), nullptr);
   EXPECT_EQ(Code(), -15);
   // With no VMs either, the reply is an empty array. That is still an error and must not pass for
   // a server without VMs, whose list would hold just the terminator.
   ASSERT_TRUE(Connect(11, { "--unterminated" }));
   EXPECT_EQ(Tiller_ServerEnumerate(s), nullptr);
   EXPECT_EQ(Code(), -15);
}

TEST_F(RequestTest, ServerValuesKeepTheDaemonsRefusal)
{
   ASSERT_TRUE(Connect(11, { "--value", "Resource.cpu=7", "--value", "name=host1" })) << LastError();
   char *v = Tiller_ServerGetAsString(s, "name");
   EXPECT_STREQ(v, "host1");
   Tiller_Free(v);
   // The call puts "Resource." before the name, as the record below shows: "cpu" is asked for as
   // Resource.cpu.
   v = Tiller_ServerGetResource(s, "cpu");
   EXPECT_STREQ(v, "7");
   Tiller_Free(v);
   EXPECT_EQ(Tiller_ServerGetAsString(s, "missing"), nullptr);
   EXPECT_EQ(Code(), -10);
   EXPECT_EQ(Tiller_ServerGetResource(s, nullptr), nullptr);
   EXPECT_EQ(Code(), -3);
   EXPECT_FALSE(Tiller_ServerSetResource(s, nullptr, "1"));
   EXPECT_EQ(Code(), -3);
   EXPECT_TRUE(Tiller_ServerSetResource(s, "cpu", "8")) << LastError();
   v = Tiller_ServerGetResource(s, "cpu");
   EXPECT_STREQ(v, "8");
   Tiller_Free(v);
   // "(null)" is the place of the VM's name, which a server value does not have. The two calls
   // with a null name left no line, so they failed before sending.
   EXPECT_EQ(Sent(), "Get (null) name\nGet (null) Resource.cpu\nGet (null) missing\n"
                     "Set (null) Resource.cpu=8\nGet (null) Resource.cpu\n");

   // The reply is a code and a text around the colon. The daemon's text follows the code's
   // standard one; when it is empty, the standard text is used in its place and so appears twice.
   const struct {
      const char *reply;
      const char *text;
   } refusals[] = {
      { "-4:not for you", "Permission denied: not for you" },
      { "-4:", "Permission denied: Permission denied" },
   };
   for (const auto &r : refusals) {
      ASSERT_TRUE(Connect(11, { "--set-reply", r.reply }));
      EXPECT_FALSE(Tiller_ServerSetAsString(s, "k", "v"));
      EXPECT_EQ(LastError(), r.text);
   }

   // The handle outlives its connection: later calls fail with an error that can still be read
   // from it.
   Tiller_ServerDisconnect(s);
   EXPECT_EQ(Tiller_ServerGetAsString(s, "name"), nullptr);
   EXPECT_EQ(LastError(), "Not connected: Couldn't connect to serverd");
   EXPECT_FALSE(Tiller_ServerSetAsString(s, "k", "v"));
   EXPECT_EQ(LastError(), "Not connected: Couldn't connect to serverd");
}

TEST_F(RequestTest, ExecAndShutdownAnswers)
{
   ASSERT_TRUE(Connect(11, { "--exec-reply", "<ok/>" })) << LastError();
   char *r = Tiller_ServerExec(s, "<cmd/>");
   EXPECT_STREQ(r, "<ok/>");
   // The reply of Exec is released with free, unlike the values above, which go to Tiller_Free.
   free(r);
   EXPECT_TRUE(Tiller_ServerShutdown(s));
   ASSERT_TRUE(Connect(11, { "--refuse" }));
   EXPECT_FALSE(Tiller_ServerShutdown(s));
   EXPECT_EQ(Code(), -4);
}

TEST_F(RequestTest, AMultiVMReplyHoldsAValuePerVMAndKey)
{
   const std::vector<std::string> values = { "--value", "/vms/a.ryx:cpu=1", "--value",
                                             "/vms/b.ryx:cpu=2", "--value", "/vms/b.ryx:mem=64" };
   ASSERT_TRUE(Connect(6, values)) << LastError();
   const char *vms[] = { "/vms/a.ryx", "/vms/b.ryx" };
   const char *keys[] = { "cpu", "mem" };
   char **out = nullptr;
   int count = 0;
   // Values are ordered by VM, then by key, at index vm * keys + key: "mem" of /vms/b.ryx is 1 * 2
   // + 1 = 3, hence "64" in out[3]. A value the daemon lacks leaves a null in its place and does
   // not fail the query.
   ASSERT_TRUE(Tiller_ServerVMQuery(s, vms, 2, keys, 2, &out, &count)) << LastError();
   ASSERT_EQ(count, 4);
   EXPECT_STREQ(out[0], "1");
   EXPECT_EQ(out[1], nullptr) << "a value the daemon does not have";
   EXPECT_STREQ(out[2], "2");
   EXPECT_STREQ(out[3], "64");
   for (int i = 0; i < count; i++) {
      Tiller_Free(out[i]);
   }
   Tiller_Free(out);
   EXPECT_EQ(Sent(), "VMQuery /vms/a.ryx /vms/b.ryx | cpu mem\n");

   char *one = nullptr;
   EXPECT_TRUE(Tiller_ServerSingleVMQuery(s, "/vms/b.ryx", "mem", &one));
   EXPECT_STREQ(one, "64");
   Tiller_Free(one);
   // One key for several VMs, so there is one value per VM, and no count is returned: the caller
   // knows it from the VMs passed.
   EXPECT_TRUE(Tiller_ServerMultipleVMQuery(s, vms, 2, "cpu", &out));
   EXPECT_STREQ(out[0], "1");
   EXPECT_STREQ(out[1], "2");
   Tiller_Free(out[0]);
   Tiller_Free(out[1]);
   Tiller_Free(out);

   /* A reply of another size, or one the daemon marks failed, hands out nothing. */
   const struct {
      const char *arg, *count;
      int code;
   } broken[] = {
      { "--query-count", "3", -15 },
      { "--query-count", "5", -15 },
      { "--query-count", "0", -15 },
      { "--query-fail", nullptr, -999 },
   };
   // Two VMs and two keys call for exactly 4 values, so 3, 5 and 0 are all protocol errors (-15),
   // while a reply marked as failed gives -999.
   for (const auto &b : broken) {
      std::vector<std::string> args = { b.arg };
      if (b.count != nullptr) {
         args.push_back(b.count);
      }
      ASSERT_TRUE(Connect(11, args));
      // Drops the pointer freed above, so that the null check below speaks of this call. The -1 in
      // count likewise shows that the failed call itself writes 0.
      out = nullptr;
      count = -1;
      EXPECT_FALSE(Tiller_ServerVMQuery(s, vms, 2, keys, 2, &out, &count)) << b.arg;
      EXPECT_EQ(Code(), b.code) << b.arg;
      EXPECT_EQ(out, nullptr);
      EXPECT_EQ(count, 0);
   }
}

/* Values by type: product, platform, build, major, minor, revision. */
struct ProductRow {
   int version;
   std::vector<std::string> args;
   int values[6];
};

// A failed ASSERT returns from this function only, so the calling loop goes on with its next row.
void ExpectProductInformation(RequestTest &t, const ProductRow &r)
{
   ASSERT_TRUE(t.Connect(r.version, r.args)) << t.LastError();
   for (int type = TILLER_INFO_PRODUCT; type <= TILLER_INFO_REVISION; type++) {
      int value = -1;
      EXPECT_TRUE(Tiller_ServerGetProductInfo(t.s, type, &value)) << t.LastError();
      // Types count from 1 and the array from 0: the revision, type 6, is values[5].
      EXPECT_EQ(value, r.values[type - 1]) << "version " << r.version << " type " << type;
   }
}

// Needs the count, since a query's list may hold nulls between its values; stopping at the first
// one, as Strings does, would leak the rest.
void FreeAll(char **values, int n)
{
   for (int i = 0; i < n; i++) {
      Tiller_Free(values[i]);
   }
   Tiller_Free(values);
}

TEST_F(RequestTest, OldServersAreAskedVMByVM)
{
   VMScript("var memsize 256\n");
   ASSERT_TRUE(Connect(4)) << LastError();
   const char *vms[] = { "/vms/a.ryx", nullptr, "/vms/b.ryx" };
   const char *keys[] = { "Config.memsize", "Config.missing" };
   char **out = nullptr;
   int count = 0;
   // Three VMs by two keys make 6 places, two per VM, so the nameless VM takes out[2] and out[3].
   // The query succeeds all the same, and the error for that VM stays readable on the handle
   // afterwards.
   ASSERT_TRUE(Tiller_ServerVMQuery(s, vms, 3, keys, 2, &out, &count)) << LastError();
   ASSERT_EQ(count, 6);
   EXPECT_STREQ(out[0], "256");
   EXPECT_EQ(out[1], nullptr);
   EXPECT_EQ(out[2], nullptr) << "no VM name: no values";
   EXPECT_EQ(out[3], nullptr);
   EXPECT_STREQ(out[4], "256");
   EXPECT_EQ(out[5], nullptr);
   FreeAll(out, count);
   EXPECT_EQ(LastError(), "Invalid arguments: Invalid virtual machine name");
   EXPECT_EQ(Sent(), "") << "the daemon is not asked";

   /* A missing key ends that VM's keys. */
   const char *withGap[] = { "Config.memsize", nullptr, "Config.memsize" };
   // The result keeps its full size of 3. The last place stays null although its key is a good
   // one, because the keys after the null are not asked for.
   ASSERT_TRUE(Tiller_ServerVMQuery(s, vms, 1, withGap, 3, &out, &count));
   ASSERT_EQ(count, 3);
   EXPECT_STREQ(out[0], "256");
   EXPECT_EQ(out[1], nullptr);
   EXPECT_EQ(out[2], nullptr);
   FreeAll(out, count);
   EXPECT_EQ(LastError(), "Invalid arguments: Invalid query.");
}

TEST_F(RequestTest, AnOldServersVMThatCannotBeReachedFailsTheQuery)
{
   VMScript("full\n");
   ASSERT_TRUE(Connect(4)) << LastError();
   const char *vms[] = { "/vms/a.ryx" };
   const char *keys[] = { "Config.memsize" };
   char **out = nullptr;
   int count = -1;
   // Unlike a missing name or value, which leaves nulls in a successful result, a VM that cannot
   // be reached fails the whole query.
   EXPECT_FALSE(Tiller_ServerVMQuery(s, vms, 1, keys, 1, &out, &count));
   EXPECT_EQ(Code(), -5);
   EXPECT_EQ(out, nullptr);
   EXPECT_EQ(count, 0);
}

TEST_F(RequestTest, VMValuesThroughTheDaemonUseAConnectionOfTheirOwn)
{
   VMScript("");
   TillerConnectParams *cp = Tiller_ConnectParamsNew(nullptr, 0, "alice", "secret");
   TillerVM *vm = Tiller_VMNewEx();
   auto vmError = [&vm](int *code = nullptr) { return TillerLastError(Tiller_VMGetLastError, vm, code); };
   // Not connected yet, so the call fails with -5.
   EXPECT_EQ(Tiller_VMGetAsStringServerd(vm, "Resource.cpu"), nullptr);
   EXPECT_EQ(Tiller_VMGetLastError(vm, nullptr), -5);

   const struct {
      int version;
      std::vector<std::string> args;
      bool get;
      const char *value;   /* of Resource.cpu */
      int setCode;
      const char *setText;
      const char *sent;
   } rows[] = {
      { 6, {}, false, nullptr, -17, "Operation not supported", "" },
      { 8, { "--value", "/vms/a.ryx:Resource.cpu=3" }, true, "3", 0, "Success",
        "Get /vms/a.ryx Resource.cpu\nSet /vms/a.ryx Resource.cpu=4\n" },
      { 11, { "--set-reply", "-4:not yours" }, true, nullptr, -4, "Permission denied: not yours",
        "Get /vms/a.ryx Resource.cpu\nSet /vms/a.ryx Resource.cpu=4\n" },
   };
   for (const auto &r : rows) {
      SCOPED_TRACE("version " + std::to_string(r.version));
      /* The daemons the VM handle reaches record where this handle's does. */
      ASSERT_TRUE(Connect(r.version, r.args)) << LastError();
      // The VM handle connects in the first row and is kept while Connect replaces s; a later row
      // connects it again only if it has lost its connection.
      if (!Tiller_VMIsConnected(vm)) {
         ASSERT_TRUE(Tiller_VMConnectEx(vm, cp, "/vms/a.ryx", FALSE)) << vmError();
      }
      if (r.get) {
         char *v = Tiller_VMGetAsStringServerd(vm, "Resource.cpu");
         EXPECT_STREQ(v, r.value);
         Tiller_Free(v);
         // A null value has to come with -10, the code for a value the daemon does not have.
         EXPECT_EQ(Tiller_VMGetLastError(vm, nullptr), r.value != nullptr ? 0 : -10);
      }
      EXPECT_EQ(Tiller_VMSetAsStringServerd(vm, "Resource.cpu", "4") != 0, r.setCode == 0);
      // Starts at a value no row expects, so the 0 of a successful set must have been written by
      // the call.
      int code = 1;
      EXPECT_EQ(vmError(&code), r.setText);
      EXPECT_EQ(code, r.setCode);
      std::string requests;
      std::istringstream lines(Sent());
      for (std::string l; std::getline(lines, l);) {
         // Farewell lines mark the end of a connection and are no requests, so they are left out
         // of the comparison.
         requests += l == "farewell" ? "" : l + "\n";
      }
      EXPECT_EQ(requests, r.sent);
   }
   Tiller_VMDestroy(vm);
   Tiller_ConnectParamsDestroy(cp);
}

TEST_F(RequestTest, ProductInformationOfOldServersIsFixedByVersion)
{
   const ProductRow rows[] = {
      { 2, {}, { 2, 2, 0, 1, 0, 0 } },
      { 4, {}, { 3, 3, 0, 1, 0, 0 } },
      { 6, {}, { 2, 1, 0, 1, 0, 0 } },
      { 8, {}, { 3, 3, 0, 1, 5, 0 } },
   };
   for (const auto &r : rows) {
      ExpectProductInformation(*this, r);
   }
   // Covers the last row only, as each Connect starts a new record.
   EXPECT_EQ(Sent(), "") << "nothing asked";
}

TEST_F(RequestTest, ProductInformationFromTheDaemon)
{
   const ProductRow rows[] = {
      { 9,
        { "--product", "Qarsen HBZ Server", "--platform", "1", "--build", "build-4711",
          "--product-version", "3.5.1 beta" },
        { 3, 3, 4711, 3, 5, 1 } },
      /* The revision ends only at a blank. */
      { 10, { "--product", "Qarsen KTV Server", "--platform", "2", "--product-version", "3.5.1" },
        { 2, 1, 1234, 3, 5, 0 } },
      /* Empty texts read as nothing recognised. */
      { 11, { "--product", "", "--product-version", "", "--build", "", "--platform", "7" },
        { 4, 4, 0, 0, 0, 0 } },
   };
   for (const auto &r : rows) {
      ExpectProductInformation(*this, r);
   }
   int value = 0;
   // Valid types are 1 to 6; the numbers on either side are refused as invalid arguments.
   EXPECT_FALSE(Tiller_ServerGetProductInfo(s, 7, &value));
   EXPECT_EQ(LastError(), "Invalid arguments: Invalid product information type");
   EXPECT_FALSE(Tiller_ServerGetProductInfo(s, 0, &value));
   EXPECT_EQ(Code(), -3);
}

TEST_F(RequestTest, APeerLostDuringARequestIsNotConnected)
{
   ASSERT_TRUE(Connect(11, { "--value", "name=host1" })) << LastError();
   // Sent on the handle's thread directly, outside any call, so the handle still counts as
   // connected when the next request starts.
   RYXfer_SendMsg(200, TillerServerGetThread(s));   /* the stand-in drops at once */
   EXPECT_EQ(Tiller_ServerGetAsString(s, "name"), nullptr);
   EXPECT_EQ(LastError(), "Not connected: Couldn't connect to serverd");
   // The failed request marked the handle as disconnected; the enumeration after it fails with -5
   // and does not connect anew.
   EXPECT_FALSE(Tiller_ServerIsConnected(s));
   EXPECT_EQ(Tiller_ServerEnumerate(s), nullptr);
   EXPECT_EQ(Code(), -5);
}

}  // namespace
