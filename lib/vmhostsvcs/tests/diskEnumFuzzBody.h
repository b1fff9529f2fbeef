/*
 * One fuzz input through the list of a VM's host files: the input is the
 * VM's configuration, put beside the files of the body's directory (disks
 * with a parent, a legacy REDO disk and a flat extent, two disks that name
 * each other as parent, images, nvram, a serial port's file), and listed by
 * VMHS_EnumVmFilesForCfgFile, which walks its devices and each disk's chain
 * of parents and extents.
 *
 * The list must hold only files that exist (host devices and pipes as
 * written aside), with known attributes; a second listing gives the same
 * list; the directory is left as it was.  A configuration may name any
 * host file, so every value that begins with '/' is moved below the
 * directory and ".." is taken apart.
 *
 * Shared by fuzz/vmhsDiskEnum.cc and the seeded-mutation test; the caller
 * starts the disk library.  The directory is made once per process and
 * removed at its exit.
 */
#ifndef QARSEN_VMHOSTSVCS_TESTS_DISKENUMFUZZBODY_H
#define QARSEN_VMHOSTSVCS_TESTS_DISKENUMFUZZBODY_H

#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "../../../tests/peers/peerUtil.h"
#include "vmhostsvcs/vmhostsvcs.h"

#define DISKENUM_FUZZ_FAIL(...) \
   do { fprintf(stderr, "vmhsDiskEnum: " __VA_ARGS__); abort(); } while (0)

namespace diskEnumFuzz {

/* A text disk of 2048 sectors over extent (a full extent line). */
inline std::string
Disk(const char *cid, const char *parentCid, const char *hint, const char *extent)
{
   std::string d = std::string("# Disk DescriptorFile\nversion=1\nCID=") + cid +
                   "\nparentCID=" + parentCid + "\n";
   if (hint != NULL) {
      d += std::string("parentFileNameHint=\"") + hint + "\"\n";
   }
   return d + "createType=\"custom\"\n\n# Extent description\n" + extent +
          "\n\n# The Disk Data Base\nddb.adapterType = \"lsilogic\"\n";
}

struct World {
   peers::TempDir dir;
   std::map<std::string, std::string> files;   /* name to bytes, as laid out */

   static World &Get()
   {
      static World w;
      return w;
   }

   World()
   {
      files = {
         {"base.rydk", Disk("11111111", "ffffffff", NULL, "RW 2048 ZERO")},
         {"child.rydk", Disk("22222222", "11111111", "base.rydk", "RW 2048 ZERO")},
         {"base.rydk.REDO", Disk("33333333", "11111111", "base.rydk", "RW 2048 ZERO")},
         {"flat.rydk", Disk("44444444", "ffffffff", NULL, "RW 16 FLAT \"flat.bin\" 0")},
         {"flat.bin", std::string(16 * 512, '\0')},
         {"loopA.rydk", Disk("55555555", "66666666", "loopB.rydk", "RW 2048 ZERO")},
         {"loopB.rydk", Disk("66666666", "55555555", "loopA.rydk", "RW 2048 ZERO")},
         {"cd.iso", "iso"},
         {"fd.flp", std::string(1474560 / 512, '\0')},
         {"vm.nvram", "nvram"},
         {"serial.txt", "serial"},
      };
      for (const auto &f : files) {
         if (!peers::WriteFile(dir / f.first, f.second)) {
            DISKENUM_FUZZ_FAIL("cannot write %s\n", f.first.c_str());
         }
      }
   }

   /* Every entry of the directory but the configuration, with its bytes. */
   std::map<std::string, std::string> Held() const
   {
      std::map<std::string, std::string> held;
      DIR *d = opendir(dir.path.c_str());
      for (struct dirent *e = d != NULL ? readdir(d) : NULL; e != NULL; e = readdir(d)) {
         std::string n = e->d_name;
         if (n != "." && n != ".." && n != "vm.ryx") {
            held[n] = peers::ReadFile(dir / n);
         }
      }
      if (d != NULL) {
         closedir(d);
      }
      return held;
   }
};

/* The configuration with every value that begins with '/' moved below dir, ".." taken apart. */
inline std::string
Jail(const std::string &dir, const std::string &text)
{
   std::string out;
   for (size_t at = 0; at < text.size();) {
      size_t nl = text.find('\n', at);
      std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
      at = nl == std::string::npos ? text.size() : nl + 1;
      for (size_t p; (p = line.find("..")) != std::string::npos;) {
         line.replace(p, 2, "__");
      }
      size_t eq = line.find('=');
      if (eq != std::string::npos) {
         size_t v = line.find_first_not_of(" \t\"", eq + 1);
         if (v != std::string::npos && line[v] == '/') {
            line.insert(v, dir);
         }
      }
      out += line + (nl == std::string::npos ? "" : "\n");
   }
   return out;
}

inline std::vector<std::pair<std::string, int>>
Listed(const std::string &cfg, int *ret)
{
   VMHSFileList list = {0, NULL};
   *ret = VMHS_EnumVmFilesForCfgFile(cfg.c_str(), &list);
   std::vector<std::pair<std::string, int>> out;
   for (int i = 0; i < list.count; i++) {
      const VMHSFileListEntry &e = list.entries[i];
      if (e.path == NULL || e.path[0] == '\0') {
         DISKENUM_FUZZ_FAIL("entry %d has no path\n", i);
      }
      out.push_back({e.path, e.attributes});
   }
   VMHSFileListClear(&list);
   return out;
}

inline void
FuzzOne(const uint8_t *data, size_t size)
{
   World &w = World::Get();
   std::string cfg = w.dir / "vm.ryx";
   std::string text((const char *)data, size);
   if (text.find('\0') != std::string::npos) {
      return;   /* no configuration holds one */
   }
   if (!peers::WriteFile(cfg, Jail(w.dir.path, text))) {
      DISKENUM_FUZZ_FAIL("cannot write the configuration\n");
   }
   int ret = 0;
   std::vector<std::pair<std::string, int>> first = Listed(cfg, &ret);
   if (ret != 0 && ret != -1) {
      DISKENUM_FUZZ_FAIL("the listing answered %d\n", ret);
   }
   const int known = VMHS_FILE_PARENT | VMHS_FILE_REMOVABLE | VMHS_FILE_IMAGE | VMHS_FILE_DEVICE |
                     VMHS_FILE_DISK | VMHS_FILE_EXTENT | VMHS_FILE_OTHERDEV;
   for (const auto &e : first) {
      struct stat st;
      if ((e.second & ~known) != 0) {
         DISKENUM_FUZZ_FAIL("%s has attributes %#x\n", e.first.c_str(), e.second);
      }
      if ((e.second & VMHS_FILE_DEVICE) == 0 && lstat(e.first.c_str(), &st) != 0) {
         DISKENUM_FUZZ_FAIL("listed %s (%#x), which does not exist\n", e.first.c_str(), e.second);
      }
   }
   int again = 0;
   if (Listed(cfg, &again) != first || again != ret) {
      DISKENUM_FUZZ_FAIL("a second listing differs\n");
   }
   if (w.Held() != w.files) {
      DISKENUM_FUZZ_FAIL("the listing changed the VM's directory\n");
   }
}

/* Seeds: configurations over the directory's files. */
inline std::vector<std::pair<std::string, std::string>>
Seeds()
{
   return {
      {"chain-and-devices", "config.version = \"8\"\nnvram = \"vm.nvram\"\n"
                            "scsi0.present = \"TRUE\"\nscsi0:0.present = \"TRUE\"\n"
                            "scsi0:0.fileName = \"child.rydk\"\n"
                            "scsi0:1.present = \"TRUE\"\nscsi0:1.fileName = \"flat.rydk\"\n"
                            "ide1:0.present = \"TRUE\"\nide1:0.deviceType = \"cdrom-image\"\n"
                            "ide1:0.fileName = \"cd.iso\"\n"
                            "floppy0.present = \"TRUE\"\nfloppy0.fileType = \"file\"\n"
                            "floppy0.fileName = \"fd.flp\"\n"
                            "serial0.present = \"TRUE\"\nserial0.fileType = \"file\"\n"
                            "serial0.fileName = \"serial.txt\"\n"},
      {"legacy-redo", "config.version = \"4\"\nide0:0.present = \"TRUE\"\n"
                      "ide0:0.fileName = \"base.rydk\"\nide0:0.mode = \"undoable\"\n"
                      "ide0:1.present = \"TRUE\"\nide0:1.fileName = \"child.rydk\"\n"
                      "ide0:1.redo = \"base.rydk.REDO\"\n"},
      {"parent-loop", "config.version = \"8\"\nscsi0:0.present = \"TRUE\"\n"
                      "scsi0:0.fileName = \"loopA.rydk\"\n"},
      {"missing-and-devices", "config.version = \"8\"\nscsi0:0.present = \"TRUE\"\n"
                              "scsi0:0.fileName = \"/gone.rydk\"\n"
                              "ide1:0.present = \"TRUE\"\nide1:0.deviceType = \"atapi-cdrom\"\n"
                              "ide1:0.fileName = \"/dev/sr0\"\n"
                              "serial0.present = \"TRUE\"\nserial0.fileType = \"pipe\"\n"
                              "serial0.fileName = \"/tmp/com1\"\n"},
   };
}

}  // namespace diskEnumFuzz

#endif
