/* VM client: server addresses, connections, lists and mounts against the stand-in server. */

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include <string>

#include "vmclient/tests/vmclientFixture.h"

namespace {

using vmclienttest::ClientEnv;
using vmclienttest::Server;

TEST(VMClientURL, HostTexts)
{
   struct Case {
      const char *text;
      TarnRet ret;
      const char *url;   /* or the error text */
   } cases[] = {
      { "myhost", 0, "vmcnx://myhost:902/" },
      { "a:1234", 0, "vmcnx://a:1234/" },
      { "vmcnx://a:1234", 0, "vmcnx://a:1234/" },
      { "vmcnx://h.example-1_x/some/path", 0, "vmcnx://h.example-1_x:902/some/path" },
      { "a:65535", 0, "vmcnx://a:65535/" },
      { "ftp://a", TARN_E_MESSAGE, "Invalid protocol 'ftp'\n" },
      { "", TARN_E_INVALID_ARG, nullptr },
      { "vmcnx://", TARN_E_INVALID_ARG, nullptr },
      { ":902", TARN_E_INVALID_ARG, nullptr },
      /* Separators of start strings and daemon commands. */
      { "a;vm=x", TARN_E_INVALID_ARG, nullptr },
      { "a=b", TARN_E_INVALID_ARG, nullptr },
      { "a b", TARN_E_INVALID_ARG, nullptr },
      { "a\r\nGLOBAL x", TARN_E_INVALID_ARG, nullptr },
      { "a:0", TARN_E_INVALID_ARG, nullptr },
      { "a:65536", TARN_E_INVALID_ARG, nullptr },
      { "a:12x", TARN_E_INVALID_ARG, nullptr },
      { "a:", TARN_E_INVALID_ARG, nullptr },
   };
   // The table is walked with one url buffer and one err pointer per row, so a row cannot pass on
   // what an earlier one left behind.
   for (const Case &c : cases) {
      char url[TARN_PATH_SIZE] = "";
      char *err = nullptr;
      EXPECT_EQ(c.ret, VMClientCanonURL(c.text, url, sizeof url, &err)) << c.text;
      if (c.ret == 0) {
         EXPECT_STREQ(c.url, url) << c.text;
      } else if (c.url != nullptr) {
         // Rows with a null third field skip this check, so for a malformed host or port the
         // return code is what counts.
         EXPECT_STREQ(c.url, err != nullptr ? err : "") << c.text;
      }
      // The error text belongs to the caller, and free accepts the NULL of a row without one.
      free(err);
   }
}

// GoogleTest builds a new fixture object for each test. When Init fails, the ASSERT in SetUp keeps
// the test body from running, but TearDown still runs, so Fini has to cope with an environment
// that is half set up.
struct VMClientCnx : ::testing::Test {
   ClientEnv env;
   void SetUp() override { ASSERT_TRUE(env.Init()); }
   void TearDown() override { env.Fini(); }
};

TEST_F(VMClientCnx, AllocNeedsAWaitCallback)
{
   TarnCtx *bare = nullptr;
   ASSERT_EQ(0, Tarn_AllocCtx(env.db, &bare));
   // A pointer that is neither null nor valid shows that the call itself stores NULL on failure.
   // With a null start value the next check would prove nothing.
   VMClient *c = (VMClient *)1;
   // The bare context was allocated without a wait callback, which is refused before a client
   // object is made.
   EXPECT_EQ(TARN_E_CALLBACK, VMClient_AllocVMClient(bare, env.poll, 0, nullptr, &c));
   EXPECT_EQ(nullptr, c);
   EXPECT_EQ(TARN_E_INVALID_POINTER, VMClient_AllocVMClient(nullptr, env.poll, 0, nullptr, &c));
   Tarn_FreeCtx(bare);
}

TEST_F(VMClientCnx, ConnectListAndReuse)
{
   Server s;
   ASSERT_TRUE(env.Start(s, { "--hosts", "2" }));
   char cnx[TARN_PATH_SIZE] = "";
   ASSERT_EQ(0, env.Connect("localhost:" + std::to_string(s.port), "alice", cnx))
      << env.LastError();

   char name[TARN_PATH_SIZE];
   ASSERT_EQ(0, VMClient_GetHostName(env.client, cnx, TRUE, name, sizeof name));
   EXPECT_EQ("vmcnx://localhost:" + std::to_string(s.port) + "/", std::string(name));
   ASSERT_EQ(0, VMClient_GetHostName(env.client, cnx, FALSE, name, sizeof name));
   EXPECT_EQ("localhost:" + std::to_string(s.port), std::string(name));
   // 0 means that the connection uses SSL; an unknown connection path is an error, not a yes or
   // no.
   EXPECT_EQ(0, VMClient_IsHostInsecure(env.client, cnx));
   EXPECT_EQ(TARN_E_INVALID_ARG, VMClient_IsHostInsecure(env.client, "/db/connection/#77/"));

   VMClientHostItem *hosts = nullptr;
   ASSERT_EQ(0, VMClient_ListHosts(env.client, cnx, &hosts));
   std::vector<std::string> got;
   for (VMClientHostItem *h = hosts; h != nullptr; h = h->next) {
      got.push_back(std::string(h->path) + "=" + (h->hostname != nullptr ? h->hostname : ""));
   }
   VMClient_FreeHostList(hosts);
   // Sorting keeps the test independent of the order in which the server reports its matches.
   std::sort(got.begin(), got.end());
   EXPECT_EQ((std::vector<std::string>{ "/host2/#1/=host1", "/host2/#2/=host2" }), got);

   /* Same URL and user ignoring case: the same connection, no new login. */
   char again[TARN_PATH_SIZE] = "";
   // The port stays the same while host and user change case and the scheme is spelled out. The
   // canonical URLs then differ in case alone, which the search for a reusable connection ignores.
   ASSERT_EQ(0, env.Connect("vmcnx://LOCALHOST:" + std::to_string(s.port) + "/", "ALICE", again));
   EXPECT_STREQ(cnx, again);

   /* Another user logs in anew (and the stand-in knows only alice). */
   EXPECT_EQ(TARN_E_MESSAGE, env.Connect("localhost:" + std::to_string(s.port), "bob", again));
   EXPECT_NE("", env.LastError());

   /* A connection that went away is replaced by a new one. */
   Tarn_RemoveConnection(env.db, cnx);
   // The connection was taken out of the database behind the client's back, so the client still
   // holds a record for it. The search finds that record dead, drops it and a new login follows.
   ASSERT_EQ(0, env.Connect("localhost:" + std::to_string(s.port), "alice", again))
      << env.LastError();
   hosts = nullptr;
   ASSERT_EQ(0, VMClient_ListHosts(env.client, again, &hosts));
   EXPECT_NE(nullptr, hosts);
   VMClient_FreeHostList(hosts);

   EXPECT_EQ(0, VMClient_Disconnect(env.client, again));
   // Disconnecting twice is no error: the second call answers 1 because the record is gone.
   EXPECT_EQ(1, VMClient_Disconnect(env.client, again));
   EXPECT_EQ(1, VMClient_ListHosts(env.client, again, &hosts));
   // The list pointer still held the freed list from above, so this proves that it is reset even
   // when the connection is unknown.
   EXPECT_EQ(nullptr, hosts);
}

TEST_F(VMClientCnx, ServerFailures)
{
   struct Case {
      std::vector<std::string> server, stub;
      TarnRet ret;
      std::string text;   /* a part of the last error */
   } cases[] = {
      { { "--cmd-disabled" }, {}, TARN_E_MESSAGE,
        "The remote server is not properly configured or is in a bad state" },
      { { "--query-error", "-3" }, {}, TARN_E_MESSAGE,
        std::string("Failed to query for the list of hosts. errCode = ") +
           Tarn_GetErrorText(-3) },
      /*
       * The older schema and an unexpected service reply lead to the legacy
       * path, which needs the compatibility program (not installed here).
       */
      { { "--query-error", "-2" }, {}, TARN_E_MESSAGE, "Cannot find executable file" },
      { {}, { "--reply", "GLOBAL=500 Unknown command" }, TARN_E_MESSAGE,
        "Cannot find executable file" },
   };
   for (const Case &c : cases) {
      Server s;
      ASSERT_TRUE(env.Start(s, c.server, c.stub));
      char cnx[TARN_PATH_SIZE] = "";
      EXPECT_EQ(c.ret, env.Connect(s.host(), "alice", cnx)) << c.text;
      EXPECT_NE(std::string::npos, env.LastError().find(c.text)) << env.LastError();
      // A connect that fails after the login must take its record out again, or a later connect
      // could find a half-made connection.
      EXPECT_TRUE(env.client->hosts.empty()) << c.text;
   }
}

TEST_F(VMClientCnx, SilentServerFailsWithinTheBound)
{
   Server s;
   ASSERT_TRUE(env.Start(s, { "--no-answer" }));
   // The error text rounds the limit up to whole seconds: 500 ms is reported as 1.
   VMClient_SetWaitLimit(env.client, 500);   // the server never answers: the limit is all the wait
   char cnx[TARN_PATH_SIZE] = "";
   int64_t start = peers::NowMs();
   EXPECT_EQ(TARN_E_MESSAGE, env.Connect(s.host(), "alice", cnx));
   // The bound is far above the 500 ms limit, so a slow machine passes while a wait that ignores
   // the limit does not.
   EXPECT_LT(peers::NowMs() - start, 10000);
   EXPECT_NE(std::string::npos, env.LastError().find("vmcnx://" + s.host() + "/"))
      << env.LastError();
   EXPECT_TRUE(env.client->hosts.empty());
}

TEST_F(VMClientCnx, ConnectServerWaitsThroughTheCaller)
{
   struct Case {
      const char *what;
      std::vector<std::string> stub;   /* authdStub alone when set, else the stand-in server */
      // Time after which the caller's wait gives up; the rows that are to run to their end have
      // -1.
      int giveUpMs;
      TarnRet ret;
      const char *text;   /* %s: the server's host and port */
   } cases[] = {
      { "a server that answers", {}, -1, TARN_S_OK, "" },
      { "a silent daemon, given up on", { "--silent" }, 300, TARN_E_CANCELLED, "Connect cancelled" },
      { "a silent daemon, waited for", { "--silent" }, -1, TARN_E_MESSAGE,
        "The server %s did not answer within 1 second" },
      { "a service that never starts its handshake, given up on",
        { "--ssl", "--hand-over", "server-tarn" }, 300, TARN_E_CANCELLED, "Connect cancelled" },
   };
   // This timeout is set for the whole process, not for one connection. 400 ms makes the silent
   // daemon fail quickly, and its message rounds that up to 1 second.
   Cnx_SetConnectTimeout(400);
   for (const Case &c : cases) {
      Server s;
      if (c.stub.empty()) {
         ASSERT_TRUE(env.Start(s, {})) << c.what;
      } else {
         std::vector<std::string> a = c.stub;
         // The row that talks SSL needs the environment's certificate and key, which are known at
         // run time and so cannot stand in the table.
         if (a[0] == "--ssl") {
            a.insert(a.end(), { "--cert", env.crt, "--key", env.key });
         }
         s.port = peers::StartStub(s.stub, a);
         ASSERT_GT(s.port, 0) << c.what;
      }
      peers::CallersWait w(c.giveUpMs);
      VMClientWait wait = { &peers::CallersWait::Fn, &w };
      char cnx[TARN_PATH_SIZE] = "";
      Bool ssl = FALSE;
      char *text = nullptr;
      int64_t start = peers::NowMs();
      EXPECT_EQ(c.ret, VMClient_ConnectServerWaiting(env.ctx, env.poll, ("vmcnx://" + s.host()).c_str(),
                                                     "alice", "secret", &wait, cnx, &ssl, &text))
         << c.what << ": " << (text != nullptr ? text : "");
      EXPECT_LT(peers::NowMs() - start, 5000) << c.what;
      if (c.ret != TARN_S_OK) {
         // A connect that blocked on its own would leave the call count at 0 and still return the
         // right code, so the count is checked apart from it.
         EXPECT_GT(w.calls, 0) << c.what << ": the network was waited for through the caller";
      }
      char want[256];
      // The row's text is the format. Rows without %s ignore the extra argument, so one call
      // serves them all.
      snprintf(want, sizeof want, c.text, s.host().c_str());
      EXPECT_STREQ(want, text != nullptr ? text : "") << c.what;
      free(text);
      if (c.ret == TARN_S_OK) {
         EXPECT_TRUE(ssl) << c.what;
         // This connect makes no client record, so the test itself removes the connection from the
         // database.
         EXPECT_EQ(TARN_S_OK, Tarn_RemoveConnection(env.db, cnx)) << c.what;
      }
   }
   // Put back because later tests in the same process connect with this setting too.
   Cnx_SetConnectTimeout(20000);
}

/* The VM paths of a listing, with their host names. */
std::vector<std::string>
Names(VMClientVMItem *list)
{
   std::vector<std::string> out;
   for (VMClientVMItem *v = list; v != nullptr; v = v->next) {
      // A missing field shows as "-", which keeps the four columns in place.
      out.push_back(std::string(v->vmPath ? v->vmPath : "-") + " " +
                    (v->displayName ? v->displayName : "-") + " " +
                    (v->cfgPath ? v->cfgPath : "-") + " " + (v->hostName ? v->hostName : "-"));
   }
   std::sort(out.begin(), out.end());
   return out;
}

/* Puts an item into the connection's VM list, as a listing would. */
void
AddItem(ClientEnv &env, const char *cnx, const char *vmPath, const char *hostPath)
{
   // calloc leaves the unset fields NULL, which the freeing code accepts.
   VMClientVMItem *it = (VMClientVMItem *)calloc(1, sizeof *it);
   // The strings are copies because the record frees each field along with its list.
   it->vmPath = strdup(vmPath);
   it->hostPath = hostPath != nullptr ? strdup(hostPath) : nullptr;
   // at() throws for an unknown connection, so a mistaken path does not add an empty record.
   VMClientHost *h = env.client->hosts.at(cnx);
   it->next = h->vmList;
   h->vmList = it;
}

TEST_F(VMClientCnx, ListsAndMounts)
{
   Server s;
   ASSERT_TRUE(env.Start(s, { "--vms", "3", "--unregistered" }));
   char cnx[TARN_PATH_SIZE] = "";
   ASSERT_EQ(0, env.Connect(s.host(), "alice", cnx)) << env.LastError();

   /* Listing mounts the host: nothing registered there yet. */
   VMClientVMItem *vms = nullptr;
   ASSERT_EQ(0, VMClient_ListVMs(env.client, cnx, &vms)) << env.LastError();
   // The server was started with its VMs unregistered, so the mount succeeds and the list stays
   // empty.
   EXPECT_EQ(nullptr, vms);
   char buf[TARN_PATH_SIZE] = "";
   ASSERT_EQ(0, VMClient_GetHostMountCnx(env.client, "/host2/#1/", buf));
   EXPECT_STREQ(cnx, buf);
   ASSERT_GE(Tarn_Get(env.ctx, "/host2/#1/info/hostname", buf, sizeof buf), 0);
   EXPECT_STREQ("host1", buf);
   char vmPath[TARN_PATH_SIZE];
   EXPECT_EQ(TARN_E_MESSAGE, VMClient_GetVMPathByCfgPath(env.client, cnx, "/host2/#1/",
                                                         "/nope.ryx", vmPath));
   EXPECT_EQ("unable to find config file /nope.ryx on host /host2/#1/", env.LastError());
   // 1 says that the VM is not in the listing; the test adds its items by hand after this.
   EXPECT_EQ(1, VMCCbIsVMConnected(env.client, cnx, "/vm/#1/"));

   /* Binding: once, the second time answered from the record. */
   AddItem(env, cnx, "/vm/#1/", "/host2/#1/");
   AddItem(env, cnx, "/vm/#2/", "/host2/#1/");
   AddItem(env, cnx, "/vm/#3/", nullptr);
   ASSERT_EQ(0, VMClient_ConnectVM(env.client, cnx, "/vm/#1/")) << env.LastError();
   // The path without its last slash names the same VM, and the count below stays at one record.
   EXPECT_EQ(0, VMClient_ConnectVM(env.client, cnx, "/vm/#1"));
   EXPECT_EQ(1u, env.client->vms.size());
   EXPECT_EQ(1, VMClient_IsVMRemote(env.client, "/vm/#1/"));
   ASSERT_GE(Tarn_Get(env.ctx, "/vm/#1/cfgPath", buf, sizeof buf), 0);
   EXPECT_STREQ("/vms/vm1/vm1.ryx", buf);
   ASSERT_GE(Tarn_Get(env.ctx, "/vm/#1/ryx/cfgState/val/name", buf, sizeof buf), 0);
   EXPECT_STREQ("vm1", buf);
   ASSERT_EQ(0, VMClient_GetVMCnx(env.client, "/vm/#1/", buf));
   EXPECT_STREQ(cnx, buf);

   /* Unknown VMs, and a listed VM without a host, leave no record. */
   EXPECT_EQ(TARN_E_INVALID_ARG, VMClient_ConnectVM(env.client, cnx, "/vm/#9/"));
   EXPECT_EQ(TARN_E_INVALID_ARG, VMClient_ConnectVM(env.client, cnx, "/vm/#3/"));
   EXPECT_EQ(TARN_E_INVALID_ARG, VMClient_ConnectVM(env.client, "/db/connection/#77/", "/vm/#2/"));
   EXPECT_EQ(1, VMClient_GetVMCnx(env.client, "/vm/#9/", buf));
   EXPECT_EQ(1, VMClient_GetVMCnx(env.client, "/vm/#3/", buf));
   // This VM is in the list but was not bound, so there is nothing to release.
   EXPECT_EQ(1, VMClient_DisconnectVM(env.client, "/vm/#2/", 0));

   /* Releasing unmounts and drops the local copy. */
   ASSERT_EQ(0, VMClient_ConnectVM(env.client, cnx, "/vm/#2/")) << env.LastError();
   EXPECT_EQ(0, VMClient_DisconnectVM(env.client, "/vm/#2/", 0));
   // The values seen under the VM path were a mounted copy, so they are gone after the release.
   EXPECT_FALSE(env.IsSet("/vm/#2/cfgPath"));
   EXPECT_EQ(1, VMClient_GetVMCnx(env.client, "/vm/#2/", buf));

   /* Removing the connection releases every bound VM and unsets the remote host. */
   EXPECT_EQ(0, VMClient_Disconnect(env.client, cnx));
   // VM 1 was still bound here; the disconnect has to release it as well as the host mount.
   EXPECT_TRUE(env.client->vms.empty());
   EXPECT_TRUE(env.client->hostMounts.empty());
   EXPECT_FALSE(env.IsSet("/vm/#1/cfgPath"));
   EXPECT_FALSE(env.IsSet("/host2/#1/"));
   /* The local host's tree is the host services' and stays. */
   char root[TARN_PATH_SIZE];
   ASSERT_EQ(0, VMClient_GetHostRootPath(env.client, root));
   EXPECT_TRUE(env.IsSet(std::string(root) + "setup/libdirPath"));
}

/*
 * The registered-VM list of a host.  Disabled: the database refuses the
 * cross-reference values a publisher sends ("vm", "registeredvms/#"), so the
 * host mount of a server with registered VMs fails with -11.
 */
TEST_F(VMClientCnx, RegisteredVMs)
{
   Server s;
   ASSERT_TRUE(env.Start(s, { "--vms", "3" }));
   char cnx[TARN_PATH_SIZE] = "";
   ASSERT_EQ(0, env.Connect(s.host(), "alice", cnx)) << env.LastError();
   VMClientVMItem *vms = nullptr;
   ASSERT_EQ(0, VMClient_ListVMs(env.client, cnx, &vms)) << env.LastError();
   // Each line holds VM path, display name, configuration path and host name, as Names joins them.
   EXPECT_EQ((std::vector<std::string>{ "/vm/#1/ vm1 /vms/vm1/vm1.ryx host1",
                                        "/vm/#2/ vm2 /vms/vm2/vm2.ryx host1",
                                        "/vm/#3/ vm3 /vms/vm3/vm3.ryx host1" }), Names(vms));
   VMClient_FreeVMList(vms);
   ASSERT_EQ(0, VMClient_ListVMs(env.client, cnx, &vms));
   // A second listing rereads the mounted host and must not double the three entries.
   EXPECT_EQ(3u, Names(vms).size());
   VMClient_FreeVMList(vms);
   char vmPath[TARN_PATH_SIZE];
   // The case differs from the listed "/vms/vm2/vm2.ryx" on purpose: configuration paths are
   // compared ignoring case.
   ASSERT_EQ(0, VMClient_GetVMPathByCfgPath(env.client, cnx, "/host2/#1/", "/VMS/vm2/VM2.ryx",
                                            vmPath));
   EXPECT_STREQ("/vm/#2/", vmPath);
   char *vmName = nullptr;
   ASSERT_EQ(0, VMClient_GetVMName(env.client, cnx, "/host2/#1/", "/vm/#3/", &vmName));
   EXPECT_STREQ("vm3", vmName);
   free(vmName);
   EXPECT_EQ(0, VMCCbIsVMConnected(env.client, cnx, "/vm/#1/"));
}

TEST_F(VMClientCnx, UnmountOfUnmountedPrefixStillUnsets)
{
   Server s;
   ASSERT_TRUE(env.Start(s, {}));
   char cnx[TARN_PATH_SIZE] = "";
   ASSERT_EQ(0, env.Connect(s.host(), "alice", cnx)) << env.LastError();
   // The value is set by hand and nothing is mounted there, so the call below answers 1 and still
   // clears it.
   ASSERT_EQ(0, Tarn_Set(env.ctx, "/vm/#5/cfgPath", "/x.ryx"));
   EXPECT_EQ(1, VMClientRequestUnmount(env.client, cnx, "/vm/#5/", TRUE));
   EXPECT_FALSE(env.IsSet("/vm/#5/cfgPath"));
}

}  // namespace
