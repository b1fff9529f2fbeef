/*
 * The storage tests' pieces: attached-device entries on the local
 * configuration root, the editable's loading of its controllers (as many
 * IDE controllers as the host allows, each loading the entries of its
 * index, then the stored SCSI controllers), a fresh configuration change
 * to save into, and a loosely declared configuration root whose disk
 * mode/ is free text and whose hostif/ and subclass/ have a branch the
 * model does not know.
 */
#ifndef QARSEN_CUI_TESTS_VMSTORAGETEST_H
#define QARSEN_CUI_TESTS_VMSTORAGETEST_H

#include <string>
#include <utility>
#include <vector>

#include "vmEditTest.h"

namespace storagetest {

typedef std::vector<std::pair<std::string, std::string>> Keys;

/* Configuration roots whose texts the real declarations would refuse: one to load, one to save into. */
const char kLooseRoot[] = "/looseCfg/";
const char kLooseOut[] = "/looseOut/";

struct StorageTree : edittest::EditTree {
   /* The editable's own order: IDE controllers 0 .. max-1, each loading its entries, then SCSI. */
   void LoadControllers(const tarn::CtxRef &c)
   {
      edit->ideCtlr.Clear();
      for (unsigned i = 0; i < edit->ideCtlr.GetMax(); i++) {
         edit->ideCtlr.AddNew()->Load(c, "");
      }
      edit->scsiCtlr.LoadEntries(c, cui::vmdevice::DeviceListBase::ListEntries(c, cui::vmdevice::DEVICE_SCSI_CTLR));
   }
   void SaveControllers(const tarn::CtxRef &c)
   {
      edit->ideCtlr.Save(c);
      edit->scsiCtlr.Save(c);
   }

   cui::vmdevice::Controller *Ide(size_t i) const
   {
      return dynamic_cast<cui::vmdevice::Controller *>(edit->ideCtlr.GetDevices().at(i));
   }
   cui::vmdevice::SCSICtlr *Scsi(size_t i) const
   {
      return dynamic_cast<cui::vmdevice::SCSICtlr *>(edit->scsiCtlr.GetDevices().at(i));
   }

   /* An attached device's entry below root (relative to cfg's root when root is kCfgRoot); its class subtree. */
   std::string AddAttached(int n, const std::string &bus, int ctlrIx, int ix, const std::string &subclass,
                           const std::string &key, const std::string &root = edittest::kCfgRoot)
   {
      std::string e = root + Entry(n);
      Write(e + "present/", "1");
      Write(e + "class/", bus);
      Write(e + "key/", key);
      std::string s = e + "class/" + bus + "/";
      Write(s + "ctlrIx/", std::to_string(ctlrIx));
      Write(s + "ix/", std::to_string(ix));
      if (!subclass.empty()) {
         Write(s + "subclass/", subclass);
      }
      return Entry(n) + "class/" + bus + "/";
   }
   /* A SCSI controller entry with index ix and, unless empty, virtualDev/. */
   std::string AddScsiCtlr(int n, int ix, const std::string &virtualDev)
   {
      std::string s = AddEntry(n, "scsiCtlr", "scsi" + std::to_string(ix), ix);
      if (!virtualDev.empty()) {
         WriteCfg(s + "virtualDev/", virtualDev);
      }
      return s;
   }
   void WriteKeys(const std::string &base, const Keys &keys)
   {
      for (const auto &k : keys) {
         Write(base + k.first, k.second);
      }
   }

   /* The values node of a new configuration change of the VM, as the editable saves into it. */
   tarn::CtxRef NewChange()
   {
      tarn::CtxRef c = ctx->Clone(9);
      std::string cmd = c->NewArrayIndex("/vm/#1/cmd/##/");
      c[cmd + "op/"] = tarn::Value("setCfgState");
      EXPECT_EQ(c->SetCurrentPath(cmd + "op/setCfgState/in/val/"), 0);
      return c;
   }
   static int NumElements(const tarn::CtxRef &c)
   {
      int n = 0;
      for (tarn::ArrayIterator it = c["dev/#/"].Begin(); it; ++it) {
         n++;
      }
      return n;
   }
   /* Each of keys holds its value below base in c, and none of absent is set. */
   static void ExpectKeys(const tarn::CtxRef &c, const std::string &base, const Keys &keys,
                          const std::vector<std::string> &absent, const std::string &what)
   {
      for (const auto &k : keys) {
         EXPECT_TRUE(c->IsSet(base + k.first)) << what << ": " << k.first;
         EXPECT_EQ(static_cast<std::string>(c[base + k.first]), k.second) << what << ": " << k.first;
      }
      for (const std::string &k : absent) {
         EXPECT_FALSE(c->IsSet(base + k)) << what << ": " << k << " written";
      }
   }

   /*
    * A configuration root (such as kLooseRoot) with the keys an IDE disk
    * needs, mode/ as free text, and a "tape" branch under hostif/ and
    * subclass/.
    */
   void DeclareLooseRoot(const char *at)
   {
      struct Row {
         const char *key;
         TarnDataType type;
      };
      static const Row kRows[] = {
         {"", TARN_TYPE_NONE},
         {"dev", TARN_TYPE_NONE},
         {"dev/#", TARN_TYPE_NONE},
         {"dev/#/present", TARN_TYPE_BOOL},
         {"dev/#/key", TARN_TYPE_STR},
         {"dev/#/media", TARN_TYPE_ONEOF},
         {"dev/#/media/fixed", TARN_TYPE_NONE},
         {"dev/#/media/removable", TARN_TYPE_NONE},
         {"dev/#/media/removable/startConnected", TARN_TYPE_BOOL},
         {"dev/#/class", TARN_TYPE_ONEOF},
         {"dev/#/class/ideDev", TARN_TYPE_NONE},
         {"dev/#/class/ideDev/ctlrIx", TARN_TYPE_INT},
         {"dev/#/class/ideDev/ix", TARN_TYPE_INT},
         {"dev/#/class/ideDev/subclass", TARN_TYPE_ONEOF},
         {"dev/#/class/ideDev/subclass/tape", TARN_TYPE_NONE},
         {"dev/#/class/ideDev/subclass/disk", TARN_TYPE_NONE},
         {"dev/#/class/ideDev/subclass/disk/file", TARN_TYPE_STR},
         {"dev/#/class/ideDev/subclass/disk/mode", TARN_TYPE_STR},
         {"dev/#/class/ideDev/subclass/disk/writethru", TARN_TYPE_BOOL},
         {"dev/#/class/ideDev/subclass/disk/hostif", TARN_TYPE_ONEOF},
         {"dev/#/class/ideDev/subclass/disk/hostif/device", TARN_TYPE_NONE},
         {"dev/#/class/ideDev/subclass/disk/hostif/tape", TARN_TYPE_NONE},
         {"dev/#/class/ideDev/subclass/disk/hostif/file", TARN_TYPE_NONE},
         {"dev/#/class/ideDev/subclass/disk/hostif/file/size", TARN_TYPE_INT},
         {"dev/#/class/ideDev/subclass/disk/hostif/file/mono", TARN_TYPE_BOOL},
         {"dev/#/class/ideDev/subclass/disk/hostif/file/flat", TARN_TYPE_BOOL},
      };
      std::string root(at + 1);
      root.pop_back();
      for (const Row &r : kRows) {
         std::string key = *r.key ? root + "/" + r.key : root;
         ASSERT_EQ(_TarndeclTuple(db, "/", key.c_str(), 1, r.type, nullptr), 0) << key;
      }
   }
};

}  // namespace storagetest

#endif
