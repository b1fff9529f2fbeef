/*
 * Remote floppy end (device type 4): the VM's controller emulation sends,
 * with each operation, the controller state the operation needs; the end
 * copies it into its own FloppyController block, runs the operation
 * synchronously on the floppy library and answers with the resulting state.
 *
 * Only the drive of the served unit has an operation table; a request that
 * selects any other drive is refused before it reaches the library.
 */
#include <string.h>

#include <algorithm>
#include <vector>

#include "floppylib/floppyImage.h"
#include "floppylib/floppyLib.h"
#include "floppylib/floppyLinux.h"
#include "remoteDevice/remoteDeviceInt.h"
#include "remoteDevice/remoteDeviceRecord.h"
#include "user/hostinfo.h"
#include "user/log.h"

namespace {

/* The drive records reach the block through owner, the first member. */
struct RemoteFloppy {
   FloppyOwner owner;
   uint32_t unit;
};

}  // namespace

// The cast holds because owner sits at offset 0 of RemoteFloppy. Drive 0 serves for any unit, as
// FloppyOpen gives all the drives the same owner.
static RemoteFloppy *
OwnerOf(FloppyController *fc)
{
   return reinterpret_cast<RemoteFloppy *>(fc->drives[0].owner);
}

// Takes the block and its owner together. The controller goes first, since its pointer is read out
// of rf.
static void
FreeFloppy(RemoteFloppy *rf)
{
   FloppyLib_AlignedFree(rf->owner.controller);
   delete rf;
}

// The handle returned is the controller, not the RemoteFloppy; OwnerOf finds the way back. Each
// failure after the allocations frees both before returning NULL.
static void *
FloppyOpen(const RemoteDeviceDesc *desc)
{
   if (desc->unit >= FLOPPY_MAX_DRIVES) {
      Log("floppy unit %u is not 0-3.\n", desc->unit);
      return NULL;
   }
   RemoteFloppy *rf = new RemoteFloppy();
   rf->unit = desc->unit;
   FloppyLib_InitAIOManagers(TRUE);

   FloppyController *fc = (FloppyController *)FloppyLib_AlignedCalloc(sizeof *fc);
   rf->owner.controller = fc;
   // Every drive gets an owner and the 1.44 MB geometry (2 heads x 18 sectors x 80 cylinders x 512
   // bytes = 1,474,560), but just the served unit is marked present below.
   for (int i = 0; i < FLOPPY_MAX_DRIVES; i++) {
      FloppyDrive *d = &fc->drives[i];
      d->driveNum = i;
      d->owner = &rf->owner;
      d->heads = 2;
      d->sectorsPerTrack = 18;
      d->cylinders = 80;
      d->diskChange = FLOPPY_DISK_NONE;
   }
   FloppyDrive *drive = &fc->drives[desc->unit];
   drive->present = TRUE;
   fc->status = FLOPPY_STATUS_DONE;
   // A request without controller state selects no drive, so its answer is taken from this one.
   fc->currentDrive = drive;

   drive->trackCacheEnabled = FALSE;
   const char *path = desc->fileName != NULL ? desc->fileName : "";
   /* A cut path would name another file: refuse it instead. */
   if (strlen(path) >= sizeof drive->path) {
      Log("floppy%u: path longer than %zu characters.\n", desc->unit, sizeof drive->path - 1);
      FreeFloppy(rf);
      return NULL;
   }
   strcpy(drive->path, path);
   const char *fileType = desc->fileType != NULL ? desc->fileType : "";
   if (strcmp(fileType, "device") == 0) {
      strcpy(drive->fileType, "device");
      FloppyLinux_Connect(fc);
   } else if (strcmp(fileType, "file") == 0) {
      strcpy(drive->fileType, "file");
      FloppyImage_Connect(fc);
   } else {
      Log("fileType for floppy%d must be 'device' or 'file'.\n", (int)desc->unit);
      FreeFloppy(rf);
      return NULL;
   }
   // The connect calls report failure through fc->status, which is why it was set to a known value
   // before them.
   if (fc->status & (FLOPPY_STATUS_CONNECT_FAILED | FLOPPY_STATUS_OPEN_FAILED)) {
      FreeFloppy(rf);
      return NULL;
   }
   drive->connected = TRUE;
   return fc;
}

/* Copies the request's controller state into the block; FALSE for a drive we do not serve. */
static Bool
ApplyState(FloppyController *fc, uint32_t unit, const RemoteFloppyRecord *rec,
           const uint8_t *payload)
{
   // The low two bits of cmd[1] are the drive and bit 2 is the head: 0x05 means drive 1, head 1.
   // The test comes before any copy, so a refused request leaves the block as it was.
   if (rec->hasState && (rec->cmd[1] & 3u) != unit) {
      return FALSE;
   }
   memcpy(fc->result, rec->resultBytes, FLOPPY_RESULT_BYTES);
   if (!rec->hasState) {
      return TRUE;
   }
   fc->status = rec->status;
   memcpy(fc->cmdState, rec->cmdState, sizeof fc->cmdState);
   memcpy(fc->cmd, rec->cmd, FLOPPY_CMD_BYTES);
   // The index has no check here; RemoteFloppy_ReadRecord must have accepted the record first. The
   // same goes for the length of the copy below, which the reader has held against both the
   // payload and the buffer limit.
   fc->cmdInfo = rec->cmdIndex < 0 ? NULL : &floppyCommandTable[rec->cmdIndex];
   if (rec->cmdState[FLOPPY_STATE_MODE] == FLOPPY_MODE_FROM_BUFFER) {
      memcpy(fc->data, payload + REMOTEFLOPPY_FIXED_SIZE, rec->cmdState[FLOPPY_STATE_LENGTH]);
   }
   // The new command bytes must already be in fc, the sole argument of the selection.
   FloppyDrive *drive = FloppyLib_SelectedDrive(fc);
   fc->currentDrive = drive;
   drive->curHead = (rec->cmd[1] >> 2) & 1;
   drive->curCylinder = rec->cmd[2];
   drive->curSector = rec->cmd[4];
   return TRUE;
}

static void
RunOperation(FloppyController *fc, uint32_t op)
{
   switch (op) {
   case REMOTEFLOPPY_OP_READ:
      FloppyLib_Read(fc, NULL, NULL);
      break;
   case REMOTEFLOPPY_OP_WRITE:
      FloppyLib_Write(fc, NULL, NULL);
      break;
   case REMOTEFLOPPY_OP_PASSTHROUGH:
      FloppyLib_PassThrough(fc, NULL, NULL);
      break;
   case REMOTEFLOPPY_OP_FORMAT:
      FloppyLib_Format(fc, NULL, NULL);
      break;
   case REMOTEFLOPPY_OP_DISK_CHANGE:
      FloppyLib_DiskChange(fc, NULL, NULL);
      break;
   // The reader refuses operations above 5, so this is the drive-status request.
   default:
      FloppyLib_DriveStatus(fc);
      break;
   }
}

static int
FloppyRequestOp(RemoteDeviceConnection *cnx, RemoteDevice *dev, uint32_t,
                const uint8_t *payload, uint32_t length)
{
   // The version is tested before decoding, as the reader leaves it to its caller.
   if (RemoteDeviceNewerRecord(cnx, payload, length)) {
      return 0;
   }
   RemoteFloppyRecord req;
   int err = RemoteFloppy_ReadRecord(payload, length, &req);
   if (err != 0) {
      return err;
   }
   int64_t start = Hostinfo_ReadRealTime();
   FloppyController *fc = (FloppyController *)dev->handle;
   if (!ApplyState(fc, OwnerOf(fc)->unit, &req, payload)) {
      return REMOTEDEVICE_ERR_UNEXPECTED;
   }
   RunOperation(fc, req.operation);

   RemoteFloppyRecord ans = {};
   ans.version = req.version;
   ans.cookie = req.cookie;
   ans.operation = req.operation;
   ans.hasState = req.hasState;
   FloppyDrive *drive = fc->currentDrive;
   ans.result = drive->result;
   ans.errorNum = drive->errorNum;
   ans.diskChange = drive->diskChange;
   ans.cmdIndex = -1;
   uint32_t dataLength = 0;
   if (req.hasState) {
      ans.status = fc->status;
      memcpy(ans.cmdState, fc->cmdState, sizeof ans.cmdState);
      memcpy(ans.cmd, fc->cmd, FLOPPY_CMD_BYTES);
      ans.cmdIndex = req.cmdIndex;
      // Mode and length are read after the operation has run, so the answer follows the resulting
      // state and not the request. The length is capped again for that reason. A read that ends
      // with 1024 bytes gives a payload of 112 + 1024 = 1136.
      if (fc->cmdState[FLOPPY_STATE_MODE] == FLOPPY_MODE_TO_BUFFER) {
         dataLength = std::min<uint32_t>(fc->cmdState[FLOPPY_STATE_LENGTH], FLOPPY_BUFFER_SIZE);
         ans.dataLength = dataLength;
      }
   }
   memcpy(ans.resultBytes, fc->result, FLOPPY_RESULT_BYTES);
   ans.elapsedUs = (uint64_t)(Hostinfo_ReadRealTime() - start);

   std::vector<uint8_t> out(REMOTEFLOPPY_FIXED_SIZE + dataLength);
   RemoteFloppy_WriteRecord(&ans, out.data());
   memcpy(out.data() + REMOTEFLOPPY_FIXED_SIZE, fc->data, dataLength);
   RemoteDeviceSendData(cnx, 0, out.data(), out.size());
   return 0;
}

static void
FloppyClose(RemoteDevice *dev, int state, int code)
{
   FloppyController *fc = (FloppyController *)dev->handle;
   FloppyLib_Disconnect(fc);
   // OwnerOf reads through fc, so it has to run before the block is freed; fc dangles afterwards,
   // hence the cleared handle.
   FreeFloppy(OwnerOf(fc));
   dev->handle = NULL;
   RemoteDeviceFinish(dev, state, code);
}

// The last entry is the largest request payload: 112 + 36,864 = 36,976 bytes.
const RemoteDeviceOps remoteFloppyOps = {
   FloppyOpen,
   FloppyRequestOp,
   FloppyClose,
   REMOTEFLOPPY_MAX_PAYLOAD,
};
