/*
 * One fuzz input as a VM image's configuration file, as the server takes an
 * image in: the file is loaded (TarnVmCfg_LoadVmImageFile) into a VM
 * configuration tree, instantiated against a host with datastores, CD-ROM,
 * floppy and network devices, abstracted again (with placeholders when the
 * input's length is odd), written back (TarnVmCfg_UpdateVmImageFile) and
 * loaded once more.  Whatever the file: the context's current path comes
 * back, a file path the instantiation rewrote is a datastore's local path
 * followed by what followed its name, never with a ".." component, and what
 * the writer wrote loads again.  Shared by the fuzz target and the unit
 * test (web flavour only).
 */
#ifndef QARSEN_TARNVMCFG_TESTS_VMIMAGEFUZZBODY_H
#define QARSEN_TARNVMCFG_TESTS_VMIMAGEFUZZBODY_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "tarn/tarn.h"
#include "tarn/tarnCtx.h"
#include "tarn/tarnDb.h"
#include "tarnschema/tarnSchema.h"
#include "tarnschema/vmSchema.h"
#include "tarnvmcfg/tarnVmImage.h"
#include "user/msg.h"
#include "../../../tests/peers/peerUtil.h"

// Keeps one process-wide World, holding a schema database, a context and a temporary directory,
// and runs every input through it, aborting with a message on stderr at the first broken rule.
// ImageOf and FuzzOne both clear /img/cfg before they start, so no input sees the devices of an
// earlier one, while the host below /h/ is filled once and stays. FileValues takes a snapshot of
// the devices' files before and after the instantiation, and CheckInstantiated compares the two by
// position. Seeds uses the writer itself to make most starting images, so those need no knowledge
// of the file's keys here.
#define VMIMAGE_FUZZ_FAIL(...) \
   do { fprintf(stderr, "vmImage: " __VA_ARGS__); abort(); } while (0)

namespace vmimagefuzz {

// Both prefixes end in "/" because paths are made by plain appending: kCfg + "dev/#1/present"
// gives "/img/cfg/dev/#1/present".
const char kCfg[] = "/img/cfg/";
const char kHost[] = "/h/";

/* The host's datastores: local path and name, in their key order. */
const std::pair<const char *, const char *> kStores[] = {
   { "/store1", "[store1]" }, { "/data", "[data]" }, { "/data2", "[data2]" },
   { "/vmfs/volumes/", "[vol] " },
};

/* The leaves below a device element that name a file. */
const char *const kFileLeaves[] = {
   "class/ideDev/subclass/disk/file", "class/scsiDev/subclass/disk/file",
   "class/ideDev/subclass/cdrom/hostif/image/filePath",
   "class/scsiDev/subclass/cdrom/hostif/image/filePath", "class/floppy/hostif/image/filePath",
};

struct World {
   TarnDb *db = nullptr;
   TarnCtx *ctx = nullptr;
   peers::TempDir dir;

   static World &Get()
   {
      // Built on the first call and kept until the process exits, so the schema is declared once
      // however many inputs run.
      static World w;
      return w;
   }

   World()
   {
      // Each parent is declared before its child ("img" below "/", then "cfg" below "/img/"), and
      // the || chain stops at the first failure.
      if (!dir.made || Tarn_AllocDb(&db) != 0 ||
          _TarndeclTuple(db, "/", "img", 1, TARN_TYPE_NONE, NULL) < 0 ||
          _TarndeclTuple(db, "/img/", "cfg", 1, TARN_TYPE_NONE, NULL) < 0 ||
          _TarndeclTuple(db, "/", "h", 1, TARN_TYPE_NONE, NULL) < 0) {
         VMIMAGE_FUZZ_FAIL("no database\n");
      }
      _TarnDeclBlock b;
      TarnSchema_InitDeclBlock(&b, db, kCfg, 1);
      VmSchema_DeclCfg(&b);
      const char *leaves[] = { "datastore/#/localpath", "datastore/#/name", "datastore/#/fstype",
                               "cdromDev/#/path", "floppyDev/#/path", "network/#/name",
                               "network/#/virtualnet", "network/#/virtualdev" };
      for (const char *l : leaves) {
         // For "datastore/#/localpath" arr is "datastore", and the three declarations below make
         // /h/datastore, /h/datastore/# and the string leaf. Leaves of one array repeat the first
         // two, so declaring a node again the same way has to succeed.
         std::string s(l), arr = s.substr(0, s.find('/'));
         if (_TarndeclTuple(db, kHost, arr.c_str(), 1, TARN_TYPE_NONE, NULL) < 0 ||
             _TarndeclTuple(db, (kHost + arr + "/").c_str(), "#", 1, TARN_TYPE_NONE, NULL) < 0 ||
             _TarndeclTuple(db, kHost, l, 1, TARN_TYPE_STR, NULL) < 0) {
            VMIMAGE_FUZZ_FAIL("no host schema\n");
         }
      }
      // VmSchema_DeclCfg reports through b.ret, which is looked at only here, before the context
      // is allocated on the finished schema.
      if (b.ret < 0 || Tarn_AllocCtx(db, &ctx) != 0) {
         VMIMAGE_FUZZ_FAIL("no context\n");
      }
      // Keys run from #1 in the order of kStores. CheckInstantiated walks the same array and takes
      // the first match, so the array and the keys must stay in step.
      int n = 1;
      for (const auto &s : kStores) {
         std::string e = std::string(kHost) + "datastore/#" + std::to_string(n++) + "/";
         Set(e + "localpath", s.first);
         Set(e + "name", s.second);
      }
      Set("/h/cdromDev/#1/path", "/dev/hdc");
      Set("/h/floppyDev/#0/path", "/dev/fd1");
      Set("/h/network/#1/name", "LAN");
      Set("/h/network/#1/virtualnet", "ryxnet2");
      Set("/h/network/#1/virtualdev", "ryxnet");
   }

   void Set(const std::string &path, const char *value)
   {
      if (Tarn_Set(ctx, path.c_str(), value) < 0) {
         VMIMAGE_FUZZ_FAIL("cannot set %s\n", path.c_str());
      }
   }

   // One path serves every input: each write replaces the file of the one before, so two runs must
   // not share a World at the same time.
   std::string Image() const { return dir / "image.ryx"; }
};

inline void
CheckPath(TarnCtx *ctx, const char *step)
{
   // The context outlives the input, so a current path left elsewhere would carry over into the
   // next one. step tells which call moved it.
   char cur[TARN_PATH_SIZE];
   if (Tarn_GetCurrentPath(ctx, cur) != 0 || strcmp(cur, "/") != 0) {
      VMIMAGE_FUZZ_FAIL("%s left the current path at %s\n", step, cur);
   }
}

/* Each device's file leaves and their values, in key order. */
inline std::vector<std::pair<std::string, std::string>>
FileValues(TarnCtx *ctx)
{
   std::vector<std::pair<std::string, std::string>> out;
   // The walk starts at "#" without a key to reach the first device; each device found then
   // becomes the start of the next step.
   char from[TARN_PATH_SIZE] = "/img/cfg/dev/#", rel[TARN_PATH_SIZE], abs[TARN_PATH_SIZE];
   while (Tarn_GetNextSibling(ctx, from, rel) == TARN_S_OK && Tarn_GetAbsPath(ctx, rel, abs) >= 0) {
      std::string e = abs;
      if (e.back() != '/') {
         e += '/';
      }
      for (const char *leaf : kFileLeaves) {
         char *v = NULL;
         // A device has only the leaves of the class and subclass chosen for it, so a failed get
         // is normal and the leaf is skipped. v is NULL again on each pass, which keeps the free
         // below correct.
         if (Tarn_AllocGet(ctx, NULL, (e + leaf).c_str(), &v) >= 0 && v != NULL) {
            out.emplace_back(e + leaf, v);
         }
         free(v);
      }
      snprintf(from, sizeof from, "%s", abs);
   }
   return out;
}

inline bool
HasDotDot(const std::string &rest)
{
   size_t i = 0;
   // The bound is inclusive so that the part after the last "/" is looked at too, even when it is
   // empty. "/a/../b" splits into "", "a", ".." and "b" and gives true; "/x..y/..z" gives false,
   // since only a whole component counts.
   while (i <= rest.size()) {
      size_t j = rest.find('/', i);
      j = j == std::string::npos ? rest.size() : j;
      if (rest.compare(i, j - i, "..") == 0) {
         return true;
      }
      i = j + 1;
   }
   return false;
}

/* A rewritten file must be the first covering datastore's local path and the rest after its name. */
inline void
CheckInstantiated(const std::vector<std::pair<std::string, std::string>> &before,
                  const std::vector<std::pair<std::string, std::string>> &after)
{
   // The lists are paired by index below, which works only if the instantiation neither adds nor
   // drops a file and keeps the paths in the same order.
   if (before.size() != after.size()) {
      VMIMAGE_FUZZ_FAIL("the instantiation changed the devices' files\n");
   }
   for (size_t i = 0; i < before.size(); i++) {
      const std::string &b = before[i].second, &a = after[i].second;
      if (before[i].first != after[i].first) {
         VMIMAGE_FUZZ_FAIL("the instantiation moved %s\n", before[i].first.c_str());
      }
      // An unchanged value is accepted as it is. That covers plain paths, names of no known
      // datastore, and values the instantiation refused.
      if (a == b) {
         continue;
      }
      bool sound = false;
      for (const auto &s : kStores) {
         std::string name = s.second;
         // A name covers a value only if the value ends there or goes on with "/":
         // "[data]/boot.flp" is covered, "[data]x/y" is not. "[vol] " ends in a space, so "[vol]
         // a/b.iso" is not covered and has to stay unchanged. The size test comes before
         // b[name.size()] is read.
         if (b.compare(0, name.size(), name) != 0 ||
             !(name.back() == '/' || b.size() == name.size() || b[name.size()] == '/')) {
            continue;
         }
         std::string rest = b.substr(name.size());
         // For "[data2]/x.rydk" rest is "/x.rydk" and the result must be "/data2/x.rydk". The
         // first covering datastore decides; later ones are not tried.
         sound = a == s.first + rest && !HasDotDot(rest);
         break;
      }
      if (!sound) {
         VMIMAGE_FUZZ_FAIL("%s became %s\n", b.c_str(), a.c_str());
      }
   }
}

inline void
FuzzOne(const uint8_t *data, size_t size)
{
   World &w = World::Get();
   TarnCtx *ctx = w.ctx;
   const std::string image = w.Image();
   // The string is built with an explicit size, so zero bytes in the input reach the file.
   if (!peers::WriteFile(image, std::string((const char *)data, size))) {
      VMIMAGE_FUZZ_FAIL("cannot write the image file\n");
   }
   // Drops the devices of the previous input, which would otherwise mix with those loaded now.
   Tarn_Unset(ctx, "/img/cfg");
   int32_t cfgVersion = 0, hwVersion = 0;
   char *err = NULL;
   TarnRet ret = TarnVmCfg_LoadVmImageFile(ctx, image.c_str(), kCfg, &cfgVersion, &hwVersion, &err);
   free(err);
   err = NULL;
   CheckPath(ctx, "the load");
   // A file the loader refuses is a valid outcome, but the current path is checked first: a failed
   // load must restore it too.
   if (ret < 0) {
      Msg_Reset(FALSE);
      return;
   }
   auto before = FileValues(ctx);
   // The result is ignored on purpose of the check below: even a walk that fails halfway may have
   // rewritten some files, and those must be sound as well.
   TarnVmCfg_InstantiateVmImage(ctx, kCfg, kHost, NULL, 0, &err);
   CheckPath(ctx, "the instantiation");
   CheckInstantiated(before, FileValues(ctx));
   // The length picks the mode: 7 bytes give no host and placeholders, 8 bytes give the host and
   // no flags.
   TarnVmCfg_AbstractVmImage(ctx, kCfg, size % 2 != 0 ? NULL : kHost, NULL,
                             size % 2 != 0 ? TARNVMCFG_IMAGE_PLACEHOLDERS : 0, &err);
   CheckPath(ctx, "the abstraction");
   // The writer may refuse a tree, but once it reports success its file has to load. The versions
   // read by the first load are passed back to it.
   if (TarnVmCfg_UpdateVmImageFile(ctx, image.c_str(), kCfg, cfgVersion, hwVersion, &err) >= 0) {
      free(err);
      err = NULL;
      // The tree is emptied so that the second load starts from the file alone.
      Tarn_Unset(ctx, "/img/cfg");
      int32_t c2, h2;
      if (TarnVmCfg_LoadVmImageFile(ctx, image.c_str(), kCfg, &c2, &h2, &err) < 0) {
         VMIMAGE_FUZZ_FAIL("what the writer wrote does not load: %s\n", err != NULL ? err : "");
      }
   }
   free(err);
   CheckPath(ctx, "the write");
   Msg_Reset(FALSE);
}

/* The image file the writer makes of values (below kCfg; one-of nodes chosen on the way). */
inline std::string
ImageOf(const std::vector<std::pair<std::string, std::string>> &values)
{
   World &w = World::Get();
   Tarn_Unset(w.ctx, "/img/cfg");
   for (const auto &v : values) {
      std::string p = kCfg + v.first;
      // Choices are set from the outside in, before the leaf that depends on them. For
      // "dev/#1/class/ideDev/subclass/disk/file" this sets ".../class" to "ideDev", then
      // ".../ideDev/subclass" to "disk"; with no "/hostif/" in the path the third is skipped.
      for (const char *oneOf : { "/class/", "/subclass/", "/hostif/" }) {
         size_t at = p.find(oneOf);
         if (at != std::string::npos) {
            size_t key = at + strlen(oneOf);
            w.Set(p.substr(0, key - 1), p.substr(key, p.find('/', key) - key).c_str());
         }
      }
      w.Set(p, v.second.c_str());
   }
   char *err = NULL;
   if (TarnVmCfg_UpdateVmImageFile(w.ctx, w.Image().c_str(), kCfg, 0, 0, &err) < 0) {
      VMIMAGE_FUZZ_FAIL("the writer failed: %s\n", err != NULL ? err : "");
   }
   free(err);
   return peers::ReadFile(w.Image());
}

/* Abstracted images: datastore paths, host devices, networks; placeholders; a climbing path. */
inline std::vector<std::pair<std::string, std::string>>
Seeds()
{
   // Every ImageOf call reuses the same tree and file, and returns the file's content as a string
   // before the next call overwrites it.
   return {
      { "devices", ImageOf({ { "dev/#1/present", "1" }, { "dev/#1/class/ideDev/subclass/disk/file", "[store1]/vm1/disk.rydk" },
                { "dev/#2/present", "1" }, { "dev/#2/class/ideDev/subclass/cdrom/hostif/device/hostdev", "cdromDev.1" },
                { "dev/#3/present", "1" }, { "dev/#3/class/scsiDev/subclass/disk/file", "[data2]/x.rydk" },
                { "dev/#4/present", "1" }, { "dev/#4/class/floppy/hostif/device/hostdev", "floppyDev.0" },
                { "dev/#5/present", "1" }, { "dev/#5/class/floppy/hostif/image/filePath", "[data]/boot.flp" },
                { "dev/#6/present", "1" }, { "dev/#6/class/nic/devName", "LAN" } }) },
      { "placeholders", ImageOf({ { "dev/#1/present", "1" }, { "dev/#1/class/scsiDev/subclass/disk/file", "PATH0" },
                { "dev/#2/present", "1" }, { "dev/#2/class/scsiDev/subclass/cdrom/hostif/image/filePath", "[vol] a/b.iso" },
                { "dev/#3/present", "1" }, { "dev/#3/class/ideDev/subclass/cdrom/hostif/device/hostdev", "CDROM" },
                { "dev/#4/present", "1" }, { "dev/#4/class/nic/devName", "NETWORK0" } }) },
      { "climbing", ImageOf({ { "dev/#1/present", "1" }, { "dev/#1/class/ideDev/subclass/disk/file", "[data]/../etc/passwd" },
                { "dev/#2/present", "1" }, { "dev/#2/class/ideDev/subclass/disk/file", "[data]x/y" } }) },
      /* By hand: drive images and devices and a host network in the file's own keys. */
      { "drives", "config.version = \"8\"\nvirtualHW.version = \"4\"\n"
      "ide1:0.present = \"TRUE\"\nide1:0.deviceType = \"cdrom-image\"\nide1:0.fileName = \"[vol] isos/a.iso\"\n"
      "ide1:1.present = \"TRUE\"\nide1:1.deviceType = \"atapi-cdrom\"\nide1:1.fileName = \"cdromDev.1\"\n"
      "floppy0.present = \"TRUE\"\nfloppy0.fileType = \"file\"\nfloppy0.fileName = \"[data]/boot.flp\"\n"
      "ethernet0.present = \"TRUE\"\nethernet0.connectionType = \"custom\"\nethernet0.vnet = \"LAN\"\n" },
   };
}

}  // namespace vmimagefuzz

#endif
