/*
 * The running take of the stand-in VM process: what a VM process does when
 * the host services forward a "take" to it.  In VM-process mode it hands
 * the snapshot library its own configuration (read from its file: the
 * stand-in keeps its configuration there), begins the take, writes the
 * state file as a checkpoint of the VM, ends the take, which branches the
 * disks the configuration names, and saves the configuration with the new
 * child disks.  Having no guest, its checkpoint holds only the snapshot's
 * configuration group and a screen image of the guest's colour.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <zlib.h>

#include "checkpointdumper/checkpointdumper.h"
#include "dict/dictionary.h"
#include "disklib/diskLib.h"
#include "snapshot/snapshot.h"

namespace {

void
Put32(std::string *out, uint32_t v)
{
   for (int shift = 24; shift >= 0; shift -= 8) {
      out->push_back((char)((v >> shift) & 0xff));
   }
}

void
Chunk(std::string *png, const char *type, const std::string &data)
{
   Put32(png, (uint32_t)data.size());
   std::string body = std::string(type, 4) + data;
   *png += body;
   Put32(png, (uint32_t)crc32(0, reinterpret_cast<const Bytef *>(body.data()), (uInt)body.size()));
}

/* A PNG of one colour, as the display side would save the guest's screen; "" on failure. */
std::string
ScreenImage(unsigned width, unsigned height, unsigned long rgb)
{
   std::string rows;
   rows.reserve((size_t)height * (1 + 3 * (size_t)width));
   for (unsigned y = 0; y < height; y++) {
      rows.push_back('\0');   // no filter
      for (unsigned x = 0; x < width; x++) {
         rows.push_back((char)((rgb >> 16) & 0xff));
         rows.push_back((char)((rgb >> 8) & 0xff));
         rows.push_back((char)(rgb & 0xff));
      }
   }
   std::vector<Bytef> packed(compressBound((uLong)rows.size()));
   uLongf packedSize = (uLongf)packed.size();
   if (compress(packed.data(), &packedSize, reinterpret_cast<const Bytef *>(rows.data()),
                (uLong)rows.size()) != Z_OK) {
      return "";
   }
   std::string header;
   Put32(&header, width);
   Put32(&header, height);
   header += std::string("\x08\x02\x00\x00\x00", 5);   // 8-bit RGB, no interlace
   std::string png("\x89PNG\r\n\x1a\n", 8);
   Chunk(&png, "IHDR", header);
   Chunk(&png, "IDAT", std::string(reinterpret_cast<const char *>(packed.data()), packedSize));
   Chunk(&png, "IEND", "");
   return png;
}

/* The state file of a running snapshot: the "Snapshot" group and the screen. */
bool
WriteCheckpoint(const char *path, const std::string &cfg, const std::string &image)
{
   Dumper *d = Dumper_Create();
   bool ok = Dumper_BeginSave(d, 2, path, TRUE, 0, NULL) && Dumper_BeginGroup(d, "Snapshot") &&
             Snapshot_IsSuccess(Snapshot_SaveConfigData(cfg.c_str(), d)) &&
             Dumper_EndGroup(d) && Dumper_BeginGroup(d, "MKSRYX") &&
             Dumper_BeginWriteBlock(d, "imageData", DUMPER_NO_INDEX, DUMPER_NO_INDEX,
                                    image.size(), 0) &&
             Dumper_WriteBlock(d, image.data(), image.size()) == image.size() &&
             Dumper_EndWriteBlock(d) && Dumper_EndGroup(d) && Dumper_EndSave(d, 2);
   if (!ok && Dumper_GetFile(d) != NULL) {
      Dumper_EndRestore(d, FALSE);   // closes the file
   }
   Dumper_Destroy(d);
   return ok;
}

std::string
TakeError(SnapshotError err)
{
   return std::string("Error taking snapshot: ") + Snapshot_Err2StringEnglish(err) + ".";
}

}  // namespace

/*
 * Takes a snapshot of the running VM of cfg, its screen width x height of
 * colour rgb; the new uid, or false with the text to answer.  A take that
 * fails leaves no snapshot (the library undoes its children).
 */
bool
RyxStub_TakeSnapshot(const std::string &cfg, const std::string &name,
                     const std::string &description, unsigned width, unsigned height,
                     unsigned long rgb, uint32_t *uid, std::string *error)
{
   Dictionary *running = Dictionary_Create();
   if (!Dictionary_Load(running, cfg.c_str(), 18)) {
      Dictionary_Free(running);
      *error = "Error taking snapshot: the configuration cannot be read.";
      return false;
   }
   if (!DiskLib_Init()) {
      Dictionary_Free(running);
      *error = "Error taking snapshot: the disk library cannot be started.";
      return false;
   }
   Snapshot_SetVMProcessMode(TRUE);
   Snapshot_SetVMProcessConfig(cfg.c_str(), running);
   char *statePath = NULL;
   SnapshotTakeHandle *take = NULL;
   SnapshotError err = Snapshot_BeginTake(cfg.c_str(), name.c_str(), description.c_str(),
                                          SNAPSHOT_POWEREDON, &statePath, &take);
   if (Snapshot_IsSuccess(err)) {
      if (!WriteCheckpoint(statePath, cfg, ScreenImage(width, height, rgb))) {
         err = SnapshotMakeError(SSTERR_CHECKPOINT, 0);
      } else {
         err = Snapshot_EndTake(take, TRUE, uid);
      }
      if (!Snapshot_IsSuccess(err)) {
         (void)Snapshot_EndTake(take, FALSE, NULL);
         (void)unlink(statePath);
      }
   }
   free(statePath);
   Snapshot_SetVMProcessConfig(cfg.c_str(), NULL);
   Snapshot_SetVMProcessMode(FALSE);
   DiskLib_Exit();
   bool ok = Snapshot_IsSuccess(err);
   if (!ok) {
      *error = TakeError(err);
   } else if (Dictionary_NeedSave(running) && !Dictionary_Write(running, cfg.c_str())) {
      ok = false;
      *error = "Error taking snapshot: the configuration with the new disks cannot be saved.";
   }
   Dictionary_Free(running);
   return ok;
}
