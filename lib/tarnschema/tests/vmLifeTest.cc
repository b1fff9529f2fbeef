/*
 * A database that declares the host services' tree takes what a VM's life
 * writes into it and gives it back: the VM element and its configuration,
 * a power command, a state request with its parameters, a message and its
 * answer, and jobs; and it refuses values the trees do not allow.
 */
#include <gtest/gtest.h>

#include <string>

#include "tarnschema/declTableInt.h"
#include "tarnschema/vmSchema.h"

namespace {

class VmLife : public ::testing::Test {
protected:
   void SetUp() override
   {
      ASSERT_EQ(0, Tarn_AllocDb(&db_));
      _TarnDeclBlock b;
      ASSERT_EQ(0, TarnSchema_InitDeclBlock(&b, db_, "/", 1));
      VmSchema_DeclVMHS(&b);
      ASSERT_GE(b.ret, 0);
      ASSERT_EQ(0, Tarn_AllocCtx(db_, &ctx_));
      vm_ = NewElem("/vm/#");
   }

   void TearDown() override
   {
      if (ctx_ != nullptr) {
         Tarn_FreeCtx(ctx_);
      }
      if (db_ != nullptr) {
         Tarn_ReleaseDb(db_);
      }
   }

   /* A new element of the array whose placeholder is given; its absolute path. */
   std::string NewElem(const std::string &placeholder)
   {
      char rel[TARN_PATH_SIZE], abs[TARN_PATH_SIZE];
      EXPECT_EQ(0, Tarn_NewArrayIndex(ctx_, placeholder.c_str(), rel)) << placeholder;
      EXPECT_EQ(0, Tarn_GetAbsPath(ctx_, rel, abs));
      return abs;
   }

   TarnRet Set(const std::string &path, const char *value)
   {
      return Tarn_Set(ctx_, path.c_str(), value);
   }

   std::string Get(const std::string &path)
   {
      char buf[1024] = "";
      TarnRet ret = Tarn_Get(ctx_, path.c_str(), buf, sizeof buf);
      EXPECT_GE(ret, 0) << path;
      return buf;
   }

   TarnDb *db_ = nullptr;
   TarnCtx *ctx_ = nullptr;
   std::string vm_;
};

TEST_F(VmLife, StateAndConfiguration)
{
   EXPECT_EQ(0, Set(vm_ + "cfgPath", "/vms/a/a.ryx"));
   EXPECT_EQ(0, Set(vm_ + "status", "stopped"));
   EXPECT_EQ(TARN_E_ONEOF, Set(vm_ + "status/busy/progress", "10"));
   EXPECT_EQ(0, Set(vm_ + "status", "busy"));
   EXPECT_EQ(0, Set(vm_ + "status/busy/progress", "10"));
   EXPECT_EQ("poweredOff", Get(vm_ + "ryx/execState/val"));
   EXPECT_EQ(0, Set(vm_ + "ryx/execState/val", "suspended"));
   EXPECT_EQ(TARN_E_TYPE_MISMATCH, Set(vm_ + "ryx/execState/val", "sleeping"));
   EXPECT_EQ("-1", Get(vm_ + "ryx/pid"));

   std::string cfg = vm_ + "ryx/cfgState/val/";
   EXPECT_EQ(0, Set(cfg + "name", "First VM"));
   EXPECT_EQ("-1", Get(cfg + "autostartDelay"));
   EXPECT_EQ(0, Set(cfg + "dev/#ide0_0/present", "1"));
   EXPECT_EQ(0, Set(cfg + "dev/#ide0_0/class", "ideDev"));
   EXPECT_EQ(0, Set(cfg + "dev/#ide0_0/class/ideDev/subclass", "disk"));
   EXPECT_EQ(0, Set(cfg + "dev/#ide0_0/class/ideDev/subclass/disk/file", "a.dsk"));
   EXPECT_EQ(0, Set(cfg + "dev/#ide0_0/class/ideDev/subclass/disk/key", "secret-key"));
   EXPECT_EQ(TARN_E_ONEOF, Set(cfg + "dev/#ide0_0/class/nic/ix", "1"));
   EXPECT_EQ("persistent", Get(cfg + "dev/#ide0_0/class/ideDev/subclass/disk/mode"));
   EXPECT_EQ("First VM", Get(cfg + "name"));

   EXPECT_EQ(0, Set(vm_ + "snapshot/tree/#1/displayName", "base"));
   EXPECT_EQ(0, Set(vm_ + "snapshot/current", (vm_ + "snapshot/tree/#1").c_str()));
   EXPECT_EQ("4", Get(vm_ + "snapshot/mru/maxItems"));
}

TEST_F(VmLife, PowerCommand)
{
   std::string cmd = NewElem(vm_ + "cmd/##");
   EXPECT_EQ(0, cmd.compare(0, (vm_ + "cmd/##").size(), vm_ + "cmd/##"));
   EXPECT_EQ(0, Set(cmd + "user", "12"));
   EXPECT_EQ(0, Set(cmd + "op", "powerOn"));
   EXPECT_EQ("default", Get(cmd + "op/powerOn/in/softOption"));
   EXPECT_EQ(TARN_E_TYPE_MISMATCH, Set(cmd + "op/powerOn/in/softOption", "medium"));
   EXPECT_EQ(0, Set(cmd + "op/powerOn/in/softOption", "soft"));
   EXPECT_EQ(TARN_E_ONEOF, Set(cmd + "op/powerOff/in/softOption", "hard"));
   EXPECT_EQ(TARN_E_TYPE_MISMATCH, Set(cmd + "op", "fly"));

   /* The executor reports progress, then completion. */
   EXPECT_EQ(0, Set(cmd + "status", "inProgress"));
   EXPECT_EQ("-1", Get(cmd + "status/inProgress/percentDone"));
   EXPECT_EQ(0, Set(cmd + "status/inProgress/percentDone", "40"));
   EXPECT_EQ(0, Set(cmd + "status", "done"));
   EXPECT_EQ("done", Get(cmd + "status"));
   EXPECT_EQ("soft", Get(cmd + "op/powerOn/in/softOption"));

   EXPECT_EQ(0, Tarn_Unset(ctx_, cmd.c_str()));
   EXPECT_EQ(1, Tarn_IsSet(ctx_, cmd.c_str()));
}

TEST_F(VmLife, StateRequestWithParameters)
{
   std::string exec = vm_ + "ryx/execState/";
   std::string req = NewElem(exec + "req/#");
   EXPECT_EQ("poweredOff", Get(req + "val"));
   EXPECT_EQ(TARN_E_TYPE_MISMATCH, Set(req + "val", "off"));
   EXPECT_EQ(0, Set(req + "val", "poweredOn"));
   EXPECT_EQ(0, Set(req + "param/softOption", "hard"));
   EXPECT_EQ(0, Set(exec + "new", req.c_str()));

   /* The host services carry it out and answer in the request status. */
   EXPECT_EQ(0, Set(req + "status", "progress"));
   EXPECT_EQ(0, Set(req + "status/progress", "50"));
   EXPECT_EQ(0, Set(exec + "val", Get(req + "val").c_str()));
   EXPECT_EQ(0, Set(req + "status", "done"));
   EXPECT_EQ("poweredOn", Get(exec + "val"));
   EXPECT_EQ("hard", Get(req + "param/softOption"));

   /* A configuration request carries a whole configuration and its own parameters. */
   std::string creq = NewElem(vm_ + "ryx/cfgState/req/#");
   EXPECT_EQ(0, Set(creq + "val/name", "Renamed"));
   EXPECT_EQ(0, Set(creq + "val/dev/#ide0_0/class", "ideDev"));
   EXPECT_EQ(0, Set(creq + "param/updateChkpt", "1"));
   EXPECT_EQ(0, Set(creq + "param/remDev/#cd/key", "ide1:0"));
   EXPECT_EQ("Renamed", Get(creq + "val/name"));

   /* A USB device's connect request keeps the one-of of its value. */
   std::string usb = vm_ + "ryx/usbDev/#1/connectState/";
   std::string ureq = NewElem(usb + "req/#");
   EXPECT_EQ(0, Set(ureq + "val", "connected"));
   EXPECT_EQ(0, Set(ureq + "val/connected/port", "2"));
   EXPECT_EQ(TARN_E_TYPE_MISMATCH, Set(ureq + "val", "plugged"));
}

TEST_F(VmLife, MessageAndJobs)
{
   std::string msg = NewElem(vm_ + "msg/event/#");
   EXPECT_EQ(0, Set(msg + "type", "question"));
   EXPECT_EQ(0, Set(msg + "text", "Keep the changes?"));
   EXPECT_EQ(0, Set(msg + "choiceType", "yesNo"));
   EXPECT_EQ(TARN_E_TYPE_MISMATCH, Set(msg + "type", "shout"));
   EXPECT_EQ(0, Set(msg + "input/choice", "yes"));
   EXPECT_EQ("1", Get(msg + "prompt"));

   std::string job = NewElem(vm_ + "mks/captureScreenJob/#");
   EXPECT_EQ(0, Set(job + "in/fileName", "/tmp/shot.png"));
   EXPECT_EQ(TARN_E_TYPE_MISMATCH, Set(job + "in/imageType", "gif"));
   EXPECT_EQ(0, Set(job + "in/imageType", "bmp"));
   EXPECT_EQ(0, Set(job + "run", "1"));
   EXPECT_EQ(0, Set(job + "status", "error"));
   EXPECT_EQ(0, Set(job + "status/error/text", "no display"));
   EXPECT_EQ("no display", Get(job + "status/error/text"));

   std::string res = NewElem(vm_ + "guest/resolutionSetJob/#");
   EXPECT_EQ(0, Set(res + "in/width", "1024"));
   EXPECT_EQ(TARN_E_TYPE_MISMATCH, Set(res + "in/height", "tall"));
   EXPECT_EQ(0, Set(res + "run", "1"));

   std::string scale = NewElem(vm_ + "mks/cmd/##");
   EXPECT_EQ(0, Set(scale + "op", "setScale"));
   EXPECT_EQ(0, Set(scale + "op/setScale/in/mode", "targetWidth"));
   EXPECT_EQ("640", Get(scale + "op/setScale/in/mode/targetWidth/value"));
   EXPECT_EQ(TARN_E_ONEOF, Set(scale + "op/setScale/in/mode/scaleFactor/value", "2.0"));

   std::string user = NewElem(vm_ + "user/cmd/##");
   EXPECT_EQ(0, Set(user + "op", "set"));
   EXPECT_EQ(0, Set(user + "op/set/in/cipher", "null"));
   EXPECT_EQ(TARN_E_TYPE_MISMATCH, Set(user + "op/set/in/cipher", "rot13"));
   EXPECT_EQ(0, Set(user + "op/set/in/password", "pw"));
}

}  // namespace

namespace {

static const DeclRow kBadDefault[] = {
   D_BOOL("a", "0"),
   D_BOOL("b", "2"),
   D_STR("c"),
};

TEST(SchemaDb, BadDefaultStopsTheDeclaration)
{
   TarnDb *db = nullptr;
   ASSERT_EQ(0, Tarn_AllocDb(&db));
   _TarnDeclBlock b;
   ASSERT_EQ(0, TarnSchema_InitDeclBlock(&b, db, "/", 1));
   TarnSchemaRunTable(&b, DECL_TABLE(kBadDefault));
   EXPECT_EQ(TARN_E_TYPE_MISMATCH, b.ret);
   TarnSchemaInfo si = {};
   EXPECT_EQ(0, Tarn_GetSchema(db, "/a/", &si));
   Tarn_FreeSchemaInfoMembers(db, &si);
   EXPECT_EQ(TARN_E_NOT_FOUND, Tarn_GetSchema(db, "/b/", &si));
   EXPECT_EQ(TARN_E_NOT_FOUND, Tarn_GetSchema(db, "/c/", &si));
   Tarn_ReleaseDb(db);
}

/* Secrets are never published to peers; a client may still fill them in where it issues them. */
TEST(SchemaDb, SecretsAreNotReadableByPeers)
{
   TarnDb *db = nullptr;
   ASSERT_EQ(0, Tarn_AllocDb(&db));
   _TarnDeclBlock b;
   ASSERT_EQ(0, TarnSchema_InitDeclBlock(&b, db, "/", 1));
   VmSchema_DeclVMHS(&b);
   ASSERT_GE(b.ret, 0);
   struct { const char *path; uint32_t flags; } cases[] = {
      {"/access/vmuser/cmd/##/op/createSession/in/passwd/", 6},
      {"/access/vmuser/cmd/##/op/createSession/in/username/", 7},
      {"/vm/#/cmd/##/op/encryptVM/in/password/", 6},
      {"/vm/#/cmd/##/op/changePwd/in/oldPwd/", 6},
      {"/vm/#/cmd/##/op/changePwd/in/newPwd/", 6},
      {"/vm/#/cmd/##/op/resetPwd/in/recKeyPwd/", 6},
      {"/vm/#/cmd/##/op/resetPwd/in/newPwd/", 6},
      {"/vm/#/cmd/##/op/resetPwd/in/recKeyPath/", 7},
      {"/vm/#/user/cmd/##/op/set/in/password/", 6},
      {"/vm/#/mks/view/auth/#/data/", 6},
      {"/vm/#/mks/view/auth/#/type/", 7},
      {"/vm/#/keyLocatorCache/", 0},
      {"/vm/#/ryx/cfgState/val/dev/#/class/ideDev/subclass/disk/key/", 0},
      {"/vm/#/ryx/cfgState/val/ancillaryFilesKey/", 0},
      {"/vm/#/ryx/cfgState/req/#/val/dev/#/class/ideDev/subclass/disk/key/", 6},
      {"/vm/#/ryx/cfgState/req/#/val/dev/#/class/scsiDev/subclass/disk/key/", 6},
      {"/vm/#/ryx/cfgState/req/#/val/ancillaryFilesKey/", 6},
      {"/vm/#/ryx/cfgState/req/#/val/dev/#/class/ideDev/subclass/disk/file/", 7},
      {"/vm/#/cmd/##/op/setCfgState/in/val/dev/#/class/scsiDev/subclass/disk/key/", 0},
   };
   for (auto &c : cases) {
      TarnSchemaInfo si = {};
      ASSERT_EQ(0, Tarn_GetSchema(db, c.path, &si)) << c.path;
      EXPECT_EQ(c.flags, si.flags) << c.path;
      Tarn_FreeSchemaInfoMembers(db, &si);
   }
   Tarn_ReleaseDb(db);
}

}  // namespace
