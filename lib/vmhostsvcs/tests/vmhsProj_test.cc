/*
 * Managed projects: loading with defaults, the four requests, addMVM and
 * createRecoveryKey, through an in-process instance and a client context.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "cryptoFile/cryptoFile.h"
#include "vmhostsvcs/tests/vmhsProjFixture.h"
#include "vmhostsvcs/vmhsVMInt.h"

namespace {

// The fixture shared by the project tests. Manage writes a project file into the temporary
// directory and loads it, leaving the node in p and the prefix of its values in val. The tests
// then read values at these paths, post state requests below them, or run commands through Cmd.
// Both strings end in "/", so a relative path can be appended directly.
struct ProjTest : vmhstest::ProjFixture {
   std::string cfg;     /* the project file */
   std::string p;       /* its node */
   std::string val;     /* p + "projState/val/" */

   // The result is returned, not asserted, because several tests expect the load to be refused. A
   // test that loads more than one project passes its own file name.
   TarnRet Manage(const std::string &text, const std::string &name = "acme.rytm")
   {
      cfg = Write(name, text);
      char path[TARN_PATH_SIZE];
      TarnRet ret = VMHS_ManageProj(vmhs, cfg.c_str(), 0, path);
      p = path;
      val = p + "projState/val/";
      return ret;
   }

   // A negative return counts as not present. As b starts FALSE, a read that succeeds without
   // storing a value gives the same answer.
   bool Present()
   {
      Bool b = FALSE;
      return Tarn_GetBool(client, (p + "present").c_str(), &b) >= 0 && b;
   }

   // Posts a command on the project and waits for its status. A failed wait is reported but does
   // not end the test, and the entry is returned either way, so the caller still has to compare
   // the status with "done" or "error".
   std::string Cmd(const std::string &op, const vmhstest::Values &in)
   {
      std::string e = PostCmd(p + "cmd/", op, in);
      EXPECT_TRUE(WaitStatus(e));
      return e;
   }
};

TEST_F(ProjTest, LoadFillsDefaultsAndNumbersPresentVMs)
{
   // VM 4 names this file, so it has to exist before the load. Its dotted key support.projName
   // comes back below as the tree path support/projName.
   Write("own.rypl", "support.projName = \"Own\"\n");
   // Five VMs, of which 2 is not present and 4 brings its own policy file. The default names 1, 2
   // and 3 therefore go to VMs 1, 3 and 5: the number in the name is a running count, not the VM's
   // index.
   ASSERT_EQ(TARN_S_OK, Manage("displayName = \"Acme\"\n"
                               "mvm.1.present = \"1\"\n"
                               "mvm.2.present = \"0\"\n"
                               "mvm.3.present = \"1\"\n"
                               "mvm.4.present = \"1\"\n"
                               "mvm.4.policyFile = \"own.rypl\"\n"
                               "mvm.5.present = \"1\"\n"));
   EXPECT_TRUE(Present());
   EXPECT_EQ(cfg, Get(p + "projPath"));
   // The project points back to the instance that manages it.
   EXPECT_EQ(root, Get(p + "host"));
   EXPECT_NE("", Get(p + "lastModified"));
   EXPECT_EQ("Acme", Get(val + "displayName"));
   EXPECT_EQ("app.rypl", Get(val + "app/policyFile"));
   EXPECT_EQ("preferences.ini", Get(val + "app/prefFile"));
   EXPECT_EQ("config.ini", Get(val + "host/settingsFile"));
   // The default settings name is put in the tree, but the load creates no file for it. A name
   // given in the project file is treated differently, as the next test shows with hs.ini.
   EXPECT_FALSE(Exists("config.ini"));
   // The test does not make this directory, so it comes from the load.
   EXPECT_TRUE(std::filesystem::is_directory(tmp / "Project Resources"));
   /* Only present VMs without a name of their own take the counter. */
   EXPECT_EQ("vmPolicy 1.rypl", Get(val + "mvm/#1/policyFile"));
   EXPECT_FALSE(IsSet(val + "mvm/#2/policyFile"));
   EXPECT_EQ("vmPolicy 2.rypl", Get(val + "mvm/#3/policyFile"));
   EXPECT_EQ("own.rypl", Get(val + "mvm/#4/policyFile"));
   EXPECT_EQ("Own", Get(val + "mvm/#4/policyState/val/support/projName"));
   EXPECT_EQ("vmPolicy 3.rypl", Get(val + "mvm/#5/policyFile"));
}

TEST_F(ProjTest, NamedFilesAreLoadedAndAMissingSettingsFileIsCreated)
{
   // The policy and preferences files exist and hs.ini does not, so one load covers both reading
   // named files and creating a missing one.
   Write("pol.rypl", "uiExpose.general.alwaysMaximize = \"1\"\n");
   Write("prefs.ini", "pref.grabOnMouseClick = \"0\"\n");
   ASSERT_EQ(TARN_S_OK, Manage("app.policyFile = \"pol.rypl\"\napp.prefFile = \"prefs.ini\"\n"
                               "host.settingsFile = \"hs.ini\"\n"))
      << VMHS_GetLastErrorMsg(vmhs);
   EXPECT_EQ("1", Get(val + "app/policyState/val/uiExpose/general/alwaysMaximize"));
   // The preference changes its prefix on the way in: pref.grabOnMouseClick in the file is
   // mks/grabOnMouseClick in the tree. The request test further down checks the opposite
   // direction.
   EXPECT_EQ("0", Get(val + "app/prefState/val/mks/grabOnMouseClick"));
   // No file supplied this value. It is the default that fills the settings when hs.ini is
   // missing.
   EXPECT_EQ("useDefault", Get(val + "host/settingsState/val/allVMMemoryLimit"));
   EXPECT_TRUE(IsSet(val + "host/settingsState/new"));
   EXPECT_NE(Read("hs.ini").find("useRecommendedLockedMemSize"),
             std::string::npos);
}

TEST_F(ProjTest, UnreadablePolicyFailsTheLoadWithItsMessage)
{
   // The quote is never closed and control bytes follow, so the text cannot be read as key and
   // value lines.
   Write("bad.rypl", "this is not = a \"dictionary\n\x01\x02");
   // This code tells the caller that the explanation is in the instance's last error message,
   // which has to say which of the project's files failed.
   EXPECT_EQ(TARN_E_MESSAGE, Manage("app.policyFile = \"bad.rypl\"\n"));
   EXPECT_NE(std::string::npos,
             std::string(VMHS_GetLastErrorMsg(vmhs)).find("Could not load application policy"))
      << VMHS_GetLastErrorMsg(vmhs);
   // A failed load must not leave a half-built project in the instance's table.
   EXPECT_TRUE(vmhs->projs.empty());
}

TEST_F(ProjTest, NamesOutsideTheProjectDirectoryAreRefused)
{
   // The names leave the directory in different ways: a leading "..", an absolute path, a climb
   // that first enters a subdirectory, and a bare "..". In "sub/../../outside.ini" the first ".."
   // cancels "sub" and the second goes above the project. Between them the cases cover the policy,
   // preferences, settings and managed VM keys.
   const char *cases[] = {
      "app.policyFile = \"../outside.rypl\"\n",
      "app.policyFile = \"/etc/outside.rypl\"\n",
      "app.prefFile = \"sub/../../outside.ini\"\n",
      "host.settingsFile = \"../outside.ini\"\n",
      "mvm.1.present = \"1\"\nmvm.1.policyFile = \"..\"\n",
   };
   int n = 0;
   for (const char *c : cases) {
      SCOPED_TRACE(c);
      // Each case gets a file of its own, p0.rytm, p1.rytm and so on, so that no result depends on
      // an earlier load of the same path.
      EXPECT_EQ(TARN_E_INVALID_ARG, Manage(c, "p" + std::to_string(n++) + ".rytm"));
   }
   EXPECT_TRUE(vmhs->projs.empty());
   // A missing settings file is normally created by the load, so the name has to be refused before
   // that happens. Otherwise a file would appear beside the temporary directory.
   EXPECT_FALSE(std::filesystem::exists(tmp.parent_path() / "outside.ini"));

   // The rule behind the refusals, called directly. With one set, the name must be a single
   // component, so "a/b" fails. Without it subdirectories are allowed, and "sub/a..b" passes
   // because its dots are part of a longer component and do not form "..".
   struct {
      const char *name;
      Bool one;
      Bool ok;
   } names[] = {
      { "a.rypl", FALSE, TRUE }, { "sub/a..b", FALSE, TRUE }, { "..", FALSE, FALSE },
      { "a/../b", FALSE, FALSE }, { "/a", FALSE, FALSE }, { "", FALSE, FALSE },
      { "Sales", TRUE, TRUE }, { "a/b", TRUE, FALSE }, { ".", TRUE, FALSE },
   };
   for (const auto &c : names) {
      EXPECT_EQ(c.ok, VMHSProjNameOk(c.name, c.one)) << c.name;
   }
}

TEST_F(ProjTest, ProjectRequestWritesTheFileWithoutDirectoryAccount)
{
   ASSERT_EQ(TARN_S_OK, Manage("displayName = \"Acme\"\nmvm.1.present = \"1\"\n"));
   // A fixed word stands in for the time, so a rewrite shows even when the new time would read the
   // same as the one from the load.
   ASSERT_EQ(TARN_S_OK, Tarn_Set(client, (p + "lastModified").c_str(), "stale"));
   // The request mixes values that belong in the project file (the display name and the directory
   // server) with ones that must stay out of it (the account and the ldapDirty mark).
   std::string req = Request(p + "projState/", {
      { "displayName", "Renamed" },
      { "activeDirectory/server", "dc.example.test" },
      { "activeDirectory/username", "admin" },
      { "activeDirectory/password", "hunter2" },
      { "mvm/#1/present", "1" },
      { "mvm/#1/ldapDirty", "1" },
   });
   ASSERT_EQ("done", Status(req)) << Get(req + "status/error/id");
   std::string file = Read(cfg);
   EXPECT_NE(std::string::npos, file.find("Renamed")) << file;
   EXPECT_NE(std::string::npos, file.find("activeDirectory.server")) << file;
   // The password's value is searched for, not its key, so it would be found under whatever key it
   // was written.
   EXPECT_EQ(std::string::npos, file.find("hunter2")) << file;
   EXPECT_EQ(std::string::npos, file.find("activeDirectory.username")) << file;
   EXPECT_EQ(std::string::npos, file.find("ldapDirty")) << file;
   // The tree takes over the request's values even where the file leaves them out: the user name
   // and ldapDirty are readable here although neither is in the file.
   EXPECT_EQ("Renamed", Get(val + "displayName"));
   EXPECT_EQ("admin", Get(val + "activeDirectory/username"));
   EXPECT_EQ("1", Get(val + "mvm/#1/ldapDirty"));
   EXPECT_NE("stale", Get(p + "lastModified"));
   EXPECT_NE("", Get(p + "lastModified"));
   // Serving a request also clears the state's "new".
   EXPECT_FALSE(IsSet(p + "projState/new"));
}

TEST_F(ProjTest, PolicyAndPreferenceRequestsWriteTheirFiles)
{
   // app.rypl is the default policy name, so the load finds this empty file. No preferences.ini is
   // written, which means the preference request below has to create it.
   Write("app.rypl", "");
   ASSERT_EQ(TARN_S_OK, Manage("mvm.1.present = \"1\"\nmvm.1.ldapDirty = \"1\"\n"));
   // Sets the mark again through the client, so it is known to be "1" before the VM's request
   // whatever the load made of the key in the file.
   ASSERT_EQ(TARN_S_OK, Tarn_Set(client, (val + "mvm/#1/ldapDirty").c_str(), "1"));

   ASSERT_EQ(TARN_S_OK, Tarn_Set(client, (p + "lastModified").c_str(), "stale"));
   // The request goes to a state nested inside the project's values, yet the project's own
   // lastModified has to change as well.
   std::string app = Request(val + "app/policyState/",
                             { { "uiExpose/general/alwaysMaximize", "1" } });
   ASSERT_EQ("done", Status(app)) << Get(app + "status/error/text");
   // Slashes in the tree path become dots in the file's key.
   EXPECT_NE(std::string::npos, Read("app.rypl").find("uiExpose.general.alwaysMaximize"));
   EXPECT_EQ("1", Get(val + "app/policyState/val/uiExpose/general/alwaysMaximize"));
   EXPECT_NE("stale", Get(p + "lastModified"));

   ASSERT_EQ(TARN_S_OK, Tarn_Set(client, (p + "lastModified").c_str(), "stale"));
   std::string pref = Request(val + "app/prefState/", { { "mks/grabOnMouseClick", "0" } });
   ASSERT_EQ("done", Status(pref)) << Get(pref + "status/error/text");
   EXPECT_NE(std::string::npos, Read("preferences.ini").find("pref.grabOnMouseClick"));
   EXPECT_EQ("0", Get(val + "app/prefState/val/mks/grabOnMouseClick"));
   EXPECT_NE("stale", Get(p + "lastModified"));

   /* A managed VM's request clears its directory-service mark; its file stays unwritten. */
   ASSERT_EQ(TARN_S_OK, Tarn_Set(client, (p + "lastModified").c_str(), "stale"));
   std::string vm = Request(val + "mvm/#1/policyState/", { { "support/projName", "X" } });
   ASSERT_EQ("done", Status(vm)) << Get(vm + "status/error/text");
   EXPECT_EQ("0", Get(val + "mvm/#1/ldapDirty"));
   EXPECT_FALSE(Exists("vmPolicy 1.rypl"));
   // Here lastModified reads as empty instead of holding a new time, so the test compares with ""
   // and not just with "stale" as for the two requests above.
   EXPECT_EQ("", Get(p + "lastModified"));
}

/* A delivery of several change records serves each; other actions are skipped. */
TEST_F(ProjTest, EveryRequestOfOneDeliveryIsServed)
{
   ASSERT_EQ(TARN_S_OK, Manage("mvm.1.present = \"1\"\nmvm.2.present = \"1\"\n"));
   // NewRequest leaves the entries out of "new", so the instance is not told about them and the
   // hand-made delivery below is what serves them.
   std::string a = NewRequest(val + "mvm/#1/policyState/", {});
   std::string b = NewRequest(val + "mvm/#2/policyState/", {});
   // The records keep pointers into these strings and into a and b, so all four have to outlive
   // the call.
   std::string newA = val + "mvm/#1/policyState/new", newB = val + "mvm/#2/policyState/new";
   // The chain is set A, unset A, set B. With the unset in the middle, the walk has to skip a
   // record and still go on to the one after it. Zero initialization ends the list at u[2] and
   // leaves the unset without a value.
   TarnUpdate u[3] = {};
   u[0].next = &u[1];
   u[0].action = TARN_ACTION_SET;
   u[0].path = newA.c_str();
   u[0].value = a.c_str();
   u[1].next = &u[2];
   u[1].action = TARN_ACTION_UNSET;
   u[1].path = newA.c_str();
   u[2].action = TARN_ACTION_SET;
   u[2].path = newB.c_str();
   u[2].value = b.c_str();
   // The handler is passed as a plain function pointer, so the lambda cannot capture anything and
   // has to reach the list through static storage. The list is cleared because static data
   // survives when the test is repeated in one process.
   static std::vector<std::string> served;
   served.clear();
   VMHSProjServeRequests(vmhs->projs.at(p), u,
                         [](VMHSManagedProj *, TarnCtx *, const char *req, char **) -> TarnRet {
                            served.push_back(req);
                            return TARN_S_OK;
                         },
                         "test");
   // Comparing whole vectors checks the order and that each request reached the handler exactly
   // once.
   EXPECT_EQ((std::vector<std::string>{ a, b }), served);
   // The handler just records the path and returns success. The "done" status is written by the
   // serving function from that result.
   EXPECT_EQ("done", Get(a + "status"));
   EXPECT_EQ("done", Get(b + "status"));
   // Without a project, a delivery or a handler the call has to return without touching any of
   // them.
   VMHSProjServeRequests(NULL, NULL, NULL, "test");
}

TEST_F(ProjTest, RequestsWithBadFileNamesEndInError)
{
   ASSERT_EQ(TARN_S_OK, Manage("mvm.1.present = \"1\"\n"));
   // Each row puts a bad name in one of the file keys and posts a request on the state that would
   // be written to that file. An empty name is refused like one that leaves the directory.
   struct {
      const char *nameKey, *name, *state, *text;
   } cases[] = {
      { "app/policyFile", "", "app/policyState/", "Invalid policy file" },
      { "app/policyFile", "../outside.rypl", "app/policyState/", "Invalid policy file" },
      { "app/prefFile", "/tmp/outside.ini", "app/prefState/", "Invalid preferences file" },
      { "mvm/#1/policyFile", "", "mvm/#1/policyState/", "Invalid policy file" },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(std::string(c.nameKey) + "=" + c.name);
      // The name is changed in the tree after a good load, since the load would refuse most of
      // these itself. This way the check made when a request is served is reached.
      ASSERT_EQ(TARN_S_OK, Tarn_Set(client, (val + c.nameKey).c_str(), c.name));
      std::string req = Request(val + c.state, {});
      ASSERT_EQ("error", Status(req));
      EXPECT_EQ("-6", Get(req + "status/error/id"));
      EXPECT_EQ(c.text, Get(req + "status/error/text"));
   }
   // Exists joins the name to the temporary directory, so this looks in that directory's parent.
   EXPECT_FALSE(Exists("../outside.rypl"));
}

TEST_F(ProjTest, AddMVMTakesTheNextFreeDirectory)
{
   ASSERT_EQ(TARN_S_OK, Manage("displayName = \"Acme\"\n"));
   // "Sales" is taken by a directory and "Sales 2" by a plain file, so the first free name is
   // "Sales 3".
   std::filesystem::create_directory(tmp / "Sales");
   Write("Sales 2", "a file counts as taken too");
   // dirName sits beside val because it is a wish for the directory, while val holds what the new
   // VM receives. The policy file is given relative to that directory and comes back with it in
   // front, as "Sales 3/desk.rypl".
   std::string e = Cmd("addMVM", {
      { "in/mvm/#1/dirName", "Sales" },
      { "in/mvm/#1/val/present", "1" },
      { "in/mvm/#1/val/displayName", "Desk" },
      { "in/mvm/#1/val/policyFile", "desk.rypl" },
      { "in/mvm/#1/val/policyState/val/support/projName", "Acme" },
   });
   ASSERT_EQ("done", Get(e + "status")) << Get(e + "status/error/errMsg");
   EXPECT_TRUE(std::filesystem::is_directory(tmp / "Sales 3"));
   EXPECT_NE(std::string::npos, Read("Sales 3/desk.rypl").find("support.projName"));
   std::string file = Read(cfg);
   EXPECT_NE(std::string::npos, file.find("Sales 3/desk.rypl")) << file;
   std::vector<std::string> mvms;
   // The provider picks the index of the new element, so the test lists the array instead of
   // assuming a number.
   ASSERT_EQ(TARN_S_OK, VMHSArrayElements(client, val + "mvm/#", &mvms));
   ASSERT_EQ(1u, mvms.size());
   EXPECT_EQ("Sales 3/desk.rypl", Get(mvms[0] + "policyFile"));
   EXPECT_EQ("Acme", Get(mvms[0] + "policyState/val/support/projName"));
   /* The managed VMs' policies stay in their own files. */
   std::string key = "mvm." + mvms[0].substr(mvms[0].rfind('#') + 1);
   key.pop_back();
   EXPECT_NE(std::string::npos, file.find(key + ".displayName")) << file;
   EXPECT_EQ(std::string::npos, file.find(key + ".policyState")) << file;
}

TEST_F(ProjTest, AddMVMRefusesBadDirectoryNames)
{
   ASSERT_EQ(TARN_S_OK, Manage("displayName = \"Acme\"\n"));
   // The rows are a missing directory name, one that climbs out, one with two components, and a
   // good directory with a policy file outside it. An empty text means that the message is not
   // compared, just the status and the code.
   struct {
      vmhstest::Values in;
      const char *text;
   } cases[] = {
      { { { "in/mvm/#1/val/policyFile", "p.rypl" } }, "No directory specified for added MVM" },
      { { { "in/mvm/#1/dirName", "../Out" }, { "in/mvm/#1/val/policyFile", "p.rypl" } }, "" },
      { { { "in/mvm/#1/dirName", "a/b" }, { "in/mvm/#1/val/policyFile", "p.rypl" } }, "" },
      { { { "in/mvm/#1/dirName", "Ok" }, { "in/mvm/#1/val/policyFile", "../p.rypl" } },
        "Invalid policy file" },
   };
   for (const auto &c : cases) {
      std::string e = Cmd("addMVM", c.in);
      ASSERT_EQ("error", Get(e + "status"));
      EXPECT_EQ("-6", Get(e + "status/error/errCode"));
      if (c.text[0] != '\0') {
         EXPECT_EQ(c.text, Get(e + "status/error/errMsg"));
      }
   }
   EXPECT_FALSE(std::filesystem::exists(tmp.parent_path() / "Out"));
   // The name "a/b" must be refused before its first component is created.
   EXPECT_FALSE(std::filesystem::exists(tmp / "a"));
}

TEST_F(ProjTest, CreateRecoveryKey)
{
   ASSERT_EQ(TARN_S_OK, Manage("displayName = \"Acme\"\n"));
   // The trailing slash matters: the key files are expected at this string followed directly by
   // the key name and its extension.
   std::string dir = (tmp / "keys").string() + "/";
   std::filesystem::create_directory(dir);

   // The password is left out, which is enough to have the command refused.
   std::string bad = Cmd("createRecoveryKey", { { "in/keyName", "acme" }, { "in/keyDir", dir } });
   ASSERT_EQ("error", Get(bad + "status"));
   EXPECT_EQ("-6", Get(bad + "status/error/errCode"));
   EXPECT_EQ("Invalid arguments to create recovery key.", Get(bad + "status/error/errMsg"));

   std::string e = Cmd("createRecoveryKey", {
      { "in/keyName", "acme" }, { "in/keyDir", dir }, { "in/password", "s3cret" } });
   // Checked before the status, so a password left in the tree is reported even when the command
   // itself failed.
   EXPECT_FALSE(IsSet(e + "op/createRecoveryKey/in/password"));
   ASSERT_EQ("done", Get(e + "status")) << Get(e + "status/error/errMsg");
   EXPECT_EQ(dir + "acme.pub", Get(e + "op/createRecoveryKey/out/publicKey"));

   /* Standard tools read the pair: a 2048-bit public key, a private key behind the password. */
   std::string priv = dir + "acme.priv", pub = dir + "acme.pub";
   // Runs the tool through the shell and returns its exit result with everything it printed. Input
   // comes from /dev/null, so a prompt for a password ends at once instead of hanging the test.
   auto openssl = [&](const std::string &args) {
      std::string out = (tmp / "openssl.out").string();
      int rc = system(("openssl " + args + " </dev/null >'" + out + "' 2>&1").c_str());
      return std::make_pair(rc, Read(out));
   };
   auto pubText = openssl("rsa -pubin -in '" + pub + "' -noout -text");
   EXPECT_EQ(0, pubText.first) << pubText.second;
   EXPECT_NE(std::string::npos, pubText.second.find("Public-Key: (2048 bit)")) << pubText.second;
   EXPECT_EQ(0, openssl("pkey -in '" + priv + "' -passin pass:s3cret -noout").first);
   // The same command with a wrong password has to fail, which shows that the private key is
   // really encrypted and that the password was not ignored.
   EXPECT_NE(0, openssl("pkey -in '" + priv + "' -passin pass:wrong -noout").first);
   EXPECT_EQ(std::string::npos, Read(priv).find("s3cret"));

   CryptoKey *key = NULL;
   // The library's own reader has to agree with the tool: no password and a wrong one both fail,
   // and the right one yields an RSA 2048 key with its private half.
   EXPECT_NE(CRYPTO_ERROR_SUCCESS, CryptoFile_ImportKey(priv.c_str(), NULL, &key));
   EXPECT_NE(CRYPTO_ERROR_SUCCESS, CryptoFile_ImportKey(priv.c_str(), "wrong", &key));
   ASSERT_EQ(CRYPTO_ERROR_SUCCESS, CryptoFile_ImportKey(priv.c_str(), "s3cret", &key));
   EXPECT_TRUE(CryptoKey_HasPrivateKey(key));
   EXPECT_EQ(CryptoCipherRSA_2048, CryptoKey_GetCipher(key));
   CryptoKey *pubKey = NULL;
   ASSERT_EQ(CRYPTO_ERROR_SUCCESS, CryptoFile_ImportKey(pub.c_str(), NULL, &pubKey));
   EXPECT_FALSE(CryptoKey_HasPrivateKey(pubKey));
   /* The two halves belong together: what the public key seals, the private key opens. */
   uint8_t *sealed = NULL, *out = NULL;
   size_t sealedSize = 0, outSize = 0;
   // The length 6 leaves out the terminating zero, so the opened text is compared by its returned
   // size and not as a C string.
   ASSERT_EQ(CRYPTO_ERROR_SUCCESS, CryptoKey_EncryptWithMAC(pubKey, CryptoKeyedHash_HMAC_SHA_1,
                                                            "vm key", 6, &sealed, &sealedSize));
   ASSERT_EQ(CRYPTO_ERROR_SUCCESS, CryptoKey_DecryptWithMAC(key, CryptoKeyedHash_HMAC_SHA_1,
                                                            sealed, sealedSize, &out, &outSize));
   EXPECT_EQ("vm key", std::string((const char *)out, outSize));
   // Both buffers were allocated by the key functions and belong to the caller, as do the two
   // imported keys.
   free(sealed);
   free(out);
   CryptoKey_Free(pubKey);
   CryptoKey_Free(key);
}

/* Files the provider would write with its own rights are refused for other users. */
struct MultiUserProjTest : ProjTest {
   // Starts the instance without the single-user flag.
   uint32_t Flags() const override { return 0; }
};

TEST_F(MultiUserProjTest, RecoveryKeyFilesAreRefused)
{
   ASSERT_EQ(TARN_S_OK, Manage("displayName = \"Acme\"\n"));
   std::string dir = tmp.string() + "/";
   /* The handler itself, as for a requester whose identity was checked. */
   std::string e = PostCmd(p + "cmd/", "createRecoveryKey", {
      { "in/keyName", "acme" }, { "in/keyDir", dir }, { "in/password", "s3cret" } });
   std::string op = e + "op/createRecoveryKey/";
   /* The framework refused the unidentified requester; the password went with it. */
   ASSERT_TRUE(RunUntil([&] { return !Get(e + "status").empty(); }));
   EXPECT_EQ("error", Get(e + "status"));
   EXPECT_FALSE(IsSet(op + "in/password"));
   // The handler is called directly on the entry that was refused, with the client's current path
   // set to the operation's node first.
   ASSERT_EQ(TARN_S_OK, Tarn_SetCurrentPath(client, op.c_str()));
   VMHSPROJCreateRecoveryKeyCmd(client, op.c_str(), vmhs->projs.at(p));
   EXPECT_EQ("error", Get(e + "status"));
   // The status was "error" before the direct call too, so this code and the absent key file are
   // what speak for the handler's own refusal.
   EXPECT_EQ("-37", Get(e + "status/error/errCode"));
   EXPECT_FALSE(IsSet(e + "op/createRecoveryKey/in/password"));
   EXPECT_FALSE(std::filesystem::exists(dir + "acme.priv"));
}

}  // namespace
