/*
 * Writes the seeds of the targets over the files of a VM's directory and
 * the host-services commands, each made by its body with the module's own
 * writers (snapshot records, undo points) or laid out by the body (boot
 * sectors, command inputs, device records, first lines), under the corpus
 * directory given as argument.
 * Every seed goes through its target's body as it is made.
 *
 *    qarsen_fuzz_seeds_vmdir fuzz/corpus
 */
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "disklib/diskLib.h"
#include "floppylib/tests/bootSectorFuzzBody.h"
#include "kilnor/kilnorInit.h"
#include "kilnor/tests/objectReadersFuzzBody.h"
#include "snapshot/tests/configFuzzBody.h"
#include "undopoint/tests/undopointFuzzBody.h"
#include "user/log.h"
#include "vmhostsvcs/tests/autoDetectFuzzBody.h"
#include "vmhostsvcs/tests/cmdFuzzBody.h"
#include "vmhostsvcs/tests/diskEnumFuzzBody.h"
#include "vmhostsvcs/tests/launchLineFuzzBody.h"
#include "vmhostsvcs/tests/vmhsFuzzWorld.h"

namespace {

std::string root;

void
Put(const std::string &target, const std::string &name, const std::string &bytes)
{
   std::string dir = root + "/" + target;
   mkdir(dir.c_str(), 0755);
   std::string path = dir + "/" + name;
   FILE *f = fopen(path.c_str(), "wb");
   if (f == NULL || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0) {
      fprintf(stderr, "qarsen_fuzz_seeds_vmdir: cannot write %s\n", path.c_str());
      exit(1);
   }
}

template <class One>
void
Seeds(const char *target, const std::vector<std::pair<std::string, std::string>> &seeds, One one)
{
   for (const auto &s : seeds) {
      one((const uint8_t *)s.second.data(), s.second.size());
      Put(target, s.first, s.second);
   }
}

}  // namespace

int
main(int argc, char **argv)
{
   if (argc != 2) {
      fprintf(stderr, "usage: %s CORPUS-DIR\n", argv[0]);
      return 2;
   }
   root = argv[1];
   mkdir(root.c_str(), 0755);
   Log_SetQuietWarnings(TRUE);
   if (!DiskLib_Init()) {   // starts the I/O managers too
      fprintf(stderr, "qarsen_fuzz_seeds_vmdir: the disk library does not start\n");
      return 1;
   }
   Seeds("snapshotConfig", snapCfgFuzz::Seeds(), snapCfgFuzz::FuzzOne);
   Seeds("undopoint", undoFuzz::Seeds(), undoFuzz::FuzzOne);
   Seeds("floppyBoot", floppyFuzz::Seeds(), floppyFuzz::FuzzOne);
   Seeds("vmhsDiskEnum", diskEnumFuzz::Seeds(), diskEnumFuzz::FuzzOne);

   peers::TempDir home;
   mkdir((home.path + "/.qarsen").c_str(), 0700);
   FILE *prefs = fopen((home.path + "/.qarsen/preferences").c_str(), "w");
   if (prefs == NULL || fclose(prefs) != 0) {
      fprintf(stderr, "qarsen_fuzz_seeds_vmdir: no HOME\n");
      return 1;
   }
   setenv("HOME", home.path.c_str(), 1);
   KilnorHandle host = 0;
   if (Kilnor_Init(KILNOR_INITFLAG_NO_HOST_SERVICES, &host) != KILNOR_OK) {
      fprintf(stderr, "qarsen_fuzz_seeds_vmdir: the Kilnor library does not start\n");
      return 1;
   }
   Seeds("kilnorObjectReaders", kilnorReadFuzz::Seeds(host), [&](const uint8_t *data, size_t size) {
      kilnorReadFuzz::FuzzOne(host, data, size);
   });
   Kilnor_Exit(host);
   Kilnor_ReleaseHandle(host);

   VmhsFuzzWorld &w = VmhsFuzzWorld::Get();
   std::string sandbox = w.dir + "/sandbox";
   mkdir(sandbox.c_str(), 0700);
   Seeds("vmhsCmd", VmhsCmdFuzzSeeds(), [&](const uint8_t *data, size_t size) {
      VmhsCmdFuzzOne(w.vmhs, w.poll, w.client, sandbox, data, size);
   });
   Seeds("vmhsLegacyCmd", VmhsCmdFuzzLegacySeeds(), [&](const uint8_t *data, size_t size) {
      VmhsCmdFuzzOne(w.vmhs, w.poll, w.client, sandbox, data, size, true);
   });
   Seeds("vmhsAutoDetect", AutoDetectFuzzSeeds(), [&](const uint8_t *data, size_t size) {
      AutoDetectFuzzOne(w.vmhs->ctx, w.vmhs->rootPath, "/vm/#1/", data, size);
   });
   Seeds("vmhsLaunchLine", LaunchLineFuzzSeeds(), [&](const uint8_t *data, size_t size) {
      LaunchLineFuzzOne(sandbox + "/vm.ryx", data, size);
   });
   return 0;
}
