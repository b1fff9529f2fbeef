/*
 * VM creation, floppy and CD-ROM util commands: createVMCfg writes a new
 * configuration file from an operation's in/cfgVal subtree, VMHS_CreateVM
 * (called in-process by the client library) does the same and then makes
 * the VM's disks, createFloppy writes a blank 1.44 MB image and
 * getRawSupport tests a host CD-ROM drive for pass-through.
 *
 * VMHS_CreateVM either leaves a whole VM behind or nothing of its own: a
 * disk that fails takes the disks made before it and the configuration
 * file with it.
 */
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "err/err.h"
#include "file/file.h"
#include "file/fileIO.h"
#include "hostdeviceinfo/hostDeviceInfo.h"
#include "misc/url.h"
#include "tarnvmcfg/tarnvmcfg.h"
#include "user/log.h"
#include "vmhostsvcs/vmhsInt.h"
#include "vmhostsvcs/vmhsVMInt.h"

/* Path buffers of VMHS_CreateVM, and the longest URL-encoded path it accepts. */
#define CREATEVM_PATH_SIZE 4096
#define CREATEVM_MAX_ENCODED_LEN 226

/* A blank floppy: 2880 blocks of 512 bytes. */
#define FLOPPY_BLOCK_SIZE 512
#define FLOPPY_NUM_BLOCKS 2880


/*
 * A required string input below the current path: -6 when it is absent,
 * empty or longer than size - 1.
 */
static TarnRet
GetRequiredString(TarnCtx *ctx, const char *path, char *buf, int32_t size)
{
   buf[0] = '\0';
   TarnRet ret = Tarn_Get(ctx, path, buf, size);
   if (ret == TARN_E_BUFFER_TOO_SMALL || (ret >= 0 && buf[0] == '\0')) {
      return TARN_E_INVALID_ARG;
   }
   return ret < 0 ? ret : TARN_S_OK;
}


TarnRet
VMHSCreateVMCfg(TarnCtx *ctx, const char *opPath, char **errText)
{
   TarnRet ret = Tarn_SetCurrentPath(ctx, opPath);
   char file[CREATEVM_PATH_SIZE];
   int32_t cfgVersion = 0;
   int32_t hwVersion = 0;
   Bool createDir = FALSE;
   if (ret >= 0) {
      ret = GetRequiredString(ctx, "in/file", file, sizeof file);
   }
   if (ret >= 0) {
      ret = Tarn_GetInt(ctx, "in/cfgVal/cfgVersion", &cfgVersion);
   }
   if (ret >= 0) {
      ret = Tarn_GetInt(ctx, "in/cfgVal/hwVersion", &hwVersion);
   }
   if (ret >= 0) {
      ret = Tarn_GetBool(ctx, "in/createDir", &createDir);
   }
   if (ret < 0) {
      return ret;
   }
   if (cfgVersion == 0) {
      cfgVersion = 8;
   }
   if (hwVersion == 0) {
      hwVersion = 4;
   }

   if (cfgVersion >= 8) {
      char *base = NULL;
      File_GetPathName(file, NULL, &base);
      char *nvram = File_ReplaceExtension(base, ".nvram", 2, ".cfg", ".ryx");
      ret = Tarn_Set(ctx, "in/cfgVal/nvramFileName", nvram);
      free(nvram);
      free(base);
   }
   if (ret >= 0 && Tarn_IsSet(ctx, "in/cfgVal/opt/runWithDebugInfo") != TARN_S_OK) {
      ret = Tarn_SetBool(ctx, "in/cfgVal/opt/runWithDebugInfo", TRUE);
   }
   if (ret >= 0 && createDir) {
      ret = VMHSUtilFileMkdirForFile(file);
   }
   if (ret < 0) {
      return ret;
   }

   std::string valPath = std::string(opPath) + "in/cfgVal";
   char *msg = NULL;
   ret = TarnVmCfg_UpdateConfigFileEx(ctx, file, FALSE, NULL, NULL, valPath.c_str(), NULL,
                                      cfgVersion, hwVersion, &msg);
   if (ret >= 0) {
      if (chmod(file, 0755) != 0) {
         Log("VMHS: chmod of '%s' failed: %s\n", file, Err_ErrString());
      }
   } else if (ret == TARN_E_MESSAGE && errText != NULL) {
      *errText = msg;
      msg = NULL;
   }
   free(msg);
   return ret;
}


void
VMHSCbUtilVMCreateVMCfg(TarnCtx *ctx, const char *opPath)
{
   char *errText = NULL;
   TarnRet ret = VMHSCreateVMCfg(ctx, opPath, &errText);
   if (ret < 0) {
      const char *text = errText != NULL ? errText : Tarn_GetErrorText(ret);
      Warning("Cmd %s failed: %s\n", opPath, text);
      VMHSCmd_SetError(ctx, opPath, ret, "%s", text);
   } else {
      VMHSCmd_SetDone(ctx, opPath);
   }
   free(errText);
}


Bool
VMHSCreateVMProgressFunc(void *data, uint64_t done, uint64_t total)
{
   VMHSCreateVMProgress *state = static_cast<VMHSCreateVMProgress *>(data);
   ASSERT(state->numDisks > 0 && total != 0);
   uint64_t num = (uint64_t)state->numDisks;
   uint64_t percent = (uint64_t)state->curDisk * 100 / num + done * 100 / (total * num);
   if (state->clientFn != NULL) {
      state->clientFn(state->clientData, (int)percent);
   }
   return TRUE;
}


/* The "file" of a create-input node, "" when it has none. */
static std::string
DiskFile(TarnCtx *ctx, const std::string &node)
{
   char disk[CREATEVM_PATH_SIZE];
   disk[0] = '\0';
   if (Tarn_Get(ctx, (node + "file").c_str(), disk, sizeof disk) < 0) {
      return "";
   }
   return disk;
}


TarnRet
VMHS_CreateVM(TarnCtx *ctx, const char *opPath, VMHSCreateVMProgressFn progressFn,
              void *clientData)
{
   TarnRet ret = Tarn_SetCurrentPath(ctx, opPath);
   int32_t flags = 0;
   char file[CREATEVM_PATH_SIZE];
   if (ret >= 0 && Tarn_GetInt(ctx, "in/flags", &flags) < 0) {
      ret = TARN_E_INVALID_ARG;
   }
   if (ret >= 0 && GetRequiredString(ctx, "in/file", file, sizeof file) < 0) {
      ret = TARN_E_INVALID_ARG;
   }
   if (ret < 0) {
      return ret;
   }
   if (!File_IsFullPath(file)) {
      return TARN_E_INVALID_ARG;
   }
   char encoded[CREATEVM_PATH_SIZE];
   URL_EncodeURL(file, encoded, sizeof encoded);
   if (strlen(encoded) > CREATEVM_MAX_ENCODED_LEN) {
      Warning("The config path is too long or contains too many special characters: %s\n",
              file);
      return TARN_E_INVALID_ARG;
   }
   if (File_Exists(file)) {
      return TARN_E_EXISTS;
   }

   ret = VMHSCreateVMCfg(ctx, opPath, NULL);
   if (ret < 0 || (flags & 2) == 0) {
      return ret;
   }

   std::vector<std::string> disks;
   ret = VMHSArrayElements(ctx, std::string(opPath) + "in/disks/#", &disks);
   VMHSCreateVMProgress progress = { (int)disks.size(), 0, progressFn, clientData };
   /* The failing disk's file, when it did not exist before: a later step may have failed. */
   std::string partial;
   while (ret >= 0 && (size_t)progress.curDisk < disks.size()) {
      std::string disk = DiskFile(ctx, disks[progress.curDisk]);
      Bool existed = !disk.empty() && File_Exists(disk.c_str());
      uint32_t diskErr = 0;
      ret = VMHSCreateDisk(ctx, disks[progress.curDisk].c_str(), VMHSCreateVMProgressFunc,
                           &progress, TRUE, &diskErr);
      if (ret >= 0) {
         progress.curDisk++;
      } else if (!existed) {
         partial = disk;
      }
   }
   if (ret >= 0) {
      return TARN_S_OK;
   }

   /* Take back what this call made, never a file that was there before. */
   for (int i = 0; i < progress.curDisk; i++) {
      std::string disk = DiskFile(ctx, disks[i]);
      if (!disk.empty()) {
         VMHS_DeleteDisk(disk.c_str(), NULL);
      }
   }
   if (!partial.empty() && File_Exists(partial.c_str())) {
      VMHS_DeleteDisk(partial.c_str(), NULL);
   }
   TarnVmCfg_DeleteConfigFile(ctx, file);
   return ret;
}


void
VMHSCbUtilFloppyCreateFloppy(TarnCtx *ctx, const char *opPath)
{
   char file[CREATEVM_PATH_SIZE];
   TarnRet ret = GetRequiredString(ctx, "in/file", file, sizeof file);
   if (ret < 0) {
      const char *text = Tarn_GetErrorText(ret);
      Warning("Cmd %s failed: %s\n", opPath, text);
      VMHSCmd_SetError(ctx, opPath, ret, "%s", text);
      return;
   }

   FileIODescriptor fd;
   FileIO_Invalidate(&fd);
   int err = 0;
   int written = 0;
   if (FileIO_Open(&fd, file, FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE,
                   FILEIO_OPEN_CREATE_SAFE) != FILEIO_SUCCESS) {
      err = errno;
   } else {
      static const uint8_t zeros[FLOPPY_BLOCK_SIZE] = { 0 };
      for (; written < FLOPPY_NUM_BLOCKS; written++) {
         size_t actual = 0;
         if (FileIO_Write(&fd, zeros, sizeof zeros, &actual) != FILEIO_SUCCESS ||
             actual != sizeof zeros) {
            err = errno != 0 ? errno : EIO;
            break;
         }
      }
      FileIO_Close(&fd);
      if (written < FLOPPY_NUM_BLOCKS) {
         File_Unlink(file);
      }
   }

   if (err == 0 && written == FLOPPY_NUM_BLOCKS) {
      VMHSCmd_SetDone(ctx, opPath);
      return;
   }
   const char *text = err != 0 ? Err_Errno2String(err) : Tarn_GetErrorText(TARN_E_FAIL);
   Warning("VMHSCbUtilFloppyCreateFloppy failed = %s (%d).\n", text, err);
   Warning("Cmd %s failed: %s\n", opPath, text);
   VMHSCmd_SetError(ctx, opPath, TARN_E_FAIL, "%s", text);
}


void
VMHSCbUtilCdromGetRawSupport(TarnCtx *ctx, const char *opPath)
{
   char device[CREATEVM_PATH_SIZE];
   TarnRet ret = GetRequiredString(ctx, "in/device", device, sizeof device);
   if (ret >= 0) {
      ret = Tarn_SetBool(ctx, "out/rawSupport", CDROM_RawVerify(device));
   }
   if (ret < 0) {
      const char *text = Tarn_GetErrorText(ret);
      Warning("Cmd %s failed: %s\n", opPath, text);
      VMHSCmd_SetError(ctx, opPath, ret, "%s", text);
      return;
   }
   VMHSCmd_SetDone(ctx, opPath);
}
