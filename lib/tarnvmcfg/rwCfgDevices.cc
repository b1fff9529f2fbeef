/*
 * VM configuration binding of the devices other than storage: processors,
 * memory, network adapters, serial and parallel ports, the USB controller,
 * sound and the mouse.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "misc/panic.h"
#include "string/str.h"
#include "tarnvmcfg/rwCfgInt.h"
#include "user/log.h"

// A NULL first argument counts as no match, so a string from GetString for an unset key can be
// passed in without a test. The comparison ignores case.
static Bool
IsWord(const char *s, const char *w)
{
   return s != NULL && strcasecmp(s, w) == 0;
}

/* Processors and memory: always produced. */

TarnRet
TarnVmCfgReadVcpu(TarnCtx *ctx, CfgInterface *cfgIf, TarnVmCfgDevSet *setDevices)
{
   // The guard holds the path the caller was on, and its Result() has to be checked before its
   // Path() is used. Every later step runs only while ret is not negative, so the first error is
   // the one that gets returned.
   TarnVmCfgPathGuard guard(ctx);
   TarnRet ret = guard.Result();
   // Entering the element makes it the current path, which is why the nodes below are addressed
   // relative to it as class/vcpu/... . This step therefore has to precede the fill and the typed
   // reads.
   if (ret >= 0) ret = TarnVmCfgEnterElement(ctx, guard.Path(), "#_vcpu", setDevices);
   if (ret >= 0) ret = TarnVmCfgFillElement(ctx, cfgIf, 140001, "Processors", "vcpu", "vcpu",
                                            FALSE);
   if (ret >= 0) ret = TarnVmCfgGetInt(ctx, "class/vcpu/num", cfgIf, "numvcpus", 1);
   return TarnVmCfgLogRead("TarnVmCfgReadVcpu", ret);
}

// Finds the processor element and copies its count back. There is no .present key to maintain, so
// when no element is found the dictionary is left alone and the call still succeeds.
TarnRet
TarnVmCfgWriteVcpu(TarnCtx *ctx, CfgInterface *cfgIf, Bool *change)
{
   TarnVmCfgPathGuard guard(ctx);
   char path[TARN_PATH_SIZE];
   Bool present;
   TarnRet ret = guard.Result();
   if (ret >= 0) ret = TarnVmCfgLookupDevice(ctx, "vcpu", NULL, NULL, path, &present);
   // The test is for TARN_S_OK itself and not for ret >= 0: a lookup can end without an error and
   // without that code, and path is then not used.
   if (ret == TARN_S_OK) {
      ret = Tarn_SetCurrentPath(ctx, path);
      // The default, 1, has to stay equal to the one in TarnVmCfgReadVcpu, because a file without
      // numvcpus is read back as that value.
      if (ret >= 0) ret = TarnVmCfgSetInt(ctx, "class/vcpu/num", cfgIf, "numvcpus", 1, change);
   }
   // Non-negative codes other than TARN_S_OK are folded into TARN_S_OK, so callers see either an
   // error or plain success.
   return ret < 0 ? ret : TARN_S_OK;
}

TarnRet
TarnVmCfgReadMemory(TarnCtx *ctx, CfgInterface *cfgIf, TarnVmCfgDevSet *setDevices)
{
   TarnVmCfgPathGuard guard(ctx);
   TarnRet ret = guard.Result();
   if (ret >= 0) ret = TarnVmCfgEnterElement(ctx, guard.Path(), "#_memory", setDevices);
   if (ret >= 0) ret = TarnVmCfgFillElement(ctx, cfgIf, 10001, "Memory", "memory", "memory",
                                            FALSE);
   // A file without memsize yields 32, and one without MemAllowAutoScaleDown yields TRUE.
   // TarnVmCfgWriteMemory passes the same two defaults, and each pair has to be changed together.
   if (ret >= 0) ret = TarnVmCfgGetInt(ctx, "class/memory/sizeMb", cfgIf, "memsize", 32);
   if (ret >= 0) ret = TarnVmCfgGetBool(ctx, "class/memory/allowAutoScaleDown", cfgIf,
                                        "MemAllowAutoScaleDown", TRUE);
   return TarnVmCfgLogRead("TarnVmCfgReadMemory", ret);
}

// Works like TarnVmCfgWriteVcpu: no element means nothing to write and success. If the size cannot
// be written, the scale-down flag is not attempted.
TarnRet
TarnVmCfgWriteMemory(TarnCtx *ctx, CfgInterface *cfgIf, Bool *change)
{
   TarnVmCfgPathGuard guard(ctx);
   char path[TARN_PATH_SIZE];
   Bool present;
   TarnRet ret = guard.Result();
   if (ret >= 0) ret = TarnVmCfgLookupDevice(ctx, "memory", NULL, NULL, path, &present);
   if (ret == TARN_S_OK) {
      ret = Tarn_SetCurrentPath(ctx, path);
      if (ret >= 0) ret = TarnVmCfgSetInt(ctx, "class/memory/sizeMb", cfgIf, "memsize", 32,
                                          change);
      if (ret >= 0) ret = TarnVmCfgSetBool(ctx, "class/memory/allowAutoScaleDown", cfgIf,
                                           "MemAllowAutoScaleDown", TRUE, change);
   }
   return ret < 0 ? ret : TARN_S_OK;
}

/* Network adapters. */

static const struct { const char *word, *hostif; } nicHostifs[] = {
   { "bridged", "bridged" }, { "hostonly", "hostOnly" }, { "nat", "nat" },
   { "custom", "custom" }, { "monitor_dev", "monitor_dev" }, { "pvn", "pvn" },
};
// The reader matches these without regard to case and stores the spelling given here; the writer
// compares with strcmp, so it relies on the tree holding exactly these tags.
static const char *const nicEmulations[] = { "vlance", "ryxnet", "e1000" };
// WriteOneNic spells out the same three words in its own test, so a new address type has to be
// added in both places. A file value outside this list is read as "none".
static const char *const nicAddressTypes[] = { "static", "generated", "kro" };

/*
 * The file may spell the emulation in another case or name one this system
 * does not know: the first becomes the tag, the second leaves the node unset,
 * so one odd value does not fail the whole load.
 */
static TarnRet
ReadNicEmulation(TarnCtx *ctx, const char *word)
{
   for (const char *e : nicEmulations) {
      if (IsWord(word, e)) {
         return TarnCondSet(ctx, "class/nic/emulation", e);
      }
   }
   // Unsetting is done only for a node that is set, so an unknown word on an already unset node
   // ends in TARN_S_OK. Dropping the old value matters on a reload: otherwise the previous
   // emulation would survive a change of the file to an unknown one.
   if (Tarn_IsSet(ctx, "class/nic/emulation") == TARN_S_OK) {
      return Tarn_Unset(ctx, "class/nic/emulation");
   }
   return TARN_S_OK;
}

// Fills the class/nic part of the element that is the current path; pfx is the key prefix, such as
// "ethernet0". The buffer k is rebuilt before each key, and the strings fetched from the
// dictionary are freed whether or not an earlier step failed.
static TarnRet
ReadOneNic(TarnCtx *ctx, CfgInterface *cfgIf, const char *pfx)
{
   char k[96];
   Str_Sprintf(k, sizeof k, "%s.virtualDev", pfx);
   // A file without virtualDev is read as "vlance", the same default the writer uses.
   char *w = TarnVmCfgGetWord(cfgIf, "vlance", k);
   TarnRet ret = ReadNicEmulation(ctx, w);
   free(w);
   Str_Sprintf(k, sizeof k, "%s.devName", pfx);
   if (ret >= 0) ret = TarnVmCfgGet(ctx, "class/nic/devName", cfgIf, k, NULL);
   Str_Sprintf(k, sizeof k, "%s.networkName", pfx);
   char *net = cfgIf->GetString(cfgIf->cfgCtx, NULL, k);
   // With no networkName key the node is not touched, so it is not overwritten with an empty
   // string.
   if (ret >= 0 && net != NULL) ret = TarnCondSet(ctx, "class/nic/networkName", net);
   free(net);
   Str_Sprintf(k, sizeof k, "%s.features", pfx);
   int32_t features = cfgIf->GetLong(cfgIf->cfgCtx, 0, k);
   // Zero is also the default for a missing key, so "features = 0" and no key at all are treated
   // alike: the node is not touched.
   if (ret >= 0 && features != 0) ret = TarnCondSetInt(ctx, "class/nic/features", features);

   Str_Sprintf(k, sizeof k, "%s.connectionType", pfx);
   char *conn = TarnVmCfgGetWord(cfgIf, "bridged", k);
   // Maps the file's word to the tag of the tree, for example "hostonly" or "HostOnly" to
   // "hostOnly". A missing key counts as "bridged"; a word not in the table matches no row and
   // leaves hostif as it was, without an error.
   for (const auto &h : nicHostifs) {
      if (ret >= 0 && IsWord(conn, h.word)) {
         ret = TarnCondSet(ctx, "class/nic/hostif", h.hostif);
         // The custom and pvn details live in nodes below the chosen hostif, so hostif is set
         // first. The other kinds have no further key to read here.
         if (ret >= 0 && strcmp(h.hostif, "custom") == 0) {
            Str_Sprintf(k, sizeof k, "%s.vnet", pfx);
            ret = TarnVmCfgGet(ctx, "class/nic/hostif/custom/kobla", cfgIf, k, NULL);
         } else if (ret >= 0 && strcmp(h.hostif, "pvn") == 0) {
            Str_Sprintf(k, sizeof k, "%s.pvnID", pfx);
            ret = TarnVmCfgGet(ctx, "class/nic/hostif/pvn/pvnID", cfgIf, k, NULL);
         }
         break;
      }
   }
   free(conn);

   /* The address type is stored as the enumeration's tag whatever its case. */
   Str_Sprintf(k, sizeof k, "%s.addressType", pfx);
   // NULL when the key is missing; IsWord then fails for every type, tag stays NULL and the
   // adapter ends up with address type "none".
   char *type = cfgIf->GetString(cfgIf->cfgCtx, NULL, k);
   const char *tag = NULL;
   for (const char *t : nicAddressTypes) {
      if (IsWord(type, t)) {
         tag = t;
      }
   }
   // tag points into nicAddressTypes and not into this string, so it stays valid after the free.
   free(type);
   if (ret >= 0 && tag != NULL) {
      // The type decides which key holds the address: for ethernet0, "static" reads
      // ethernet0.address, while "generated" and "kro" read ethernet0.generatedAddress.
      Str_Sprintf(k, sizeof k, "%s.%s", pfx,
                  strcmp(tag, "static") == 0 ? "address" : "generatedAddress");
      ret = TarnCondSet(ctx, "class/nic/addressType", tag);
      if (ret >= 0) ret = TarnVmCfgGet(ctx, "class/nic/address", cfgIf, k, NULL);
   } else if (ret >= 0) {
      ret = TarnCondSet(ctx, "class/nic/addressType", "none");
      // Either way the address becomes the empty string, so an address from an earlier load does
      // not stay behind next to the type "none". An unset node is given its value with a plain
      // Tarn_Set.
      if (ret >= 0 && Tarn_IsSet(ctx, "class/nic/address") != TARN_S_OK) {
         ret = Tarn_Set(ctx, "class/nic/address", "");
      } else if (ret >= 0) {
         ret = TarnCondSet(ctx, "class/nic/address", "");
      }
   }
   return ret;
}

TarnRet
TarnVmCfgReadNic(TarnCtx *ctx, CfgInterface *cfgIf, TarnVmCfgDevSet *setDevices)
{
   TarnVmCfgPathGuard guard(ctx);
   TarnRet ret = guard.Result();
   int n = 0;
   // Four slots are looked at, ethernet0 to ethernet3, and gaps are allowed. A slot whose .present
   // is missing or false is skipped before TarnVmCfgEnterElement, so it is not entered in
   // setDevices.
   for (int i = 0; ret >= 0 && i < 4; i++) {
      char pfx[16], k[64], elem[32], name[32];
      Str_Sprintf(pfx, sizeof pfx, "ethernet%d", i);
      Str_Sprintf(k, sizeof k, "%s.present", pfx);
      if (!cfgIf->GetBool(cfgIf->cfgCtx, FALSE, k)) {
         continue;
      }
      Str_Sprintf(elem, sizeof elem, "#_nic%d", i);
      Str_Sprintf(name, sizeof name, "Ethernet %d", i + 1);
      ret = TarnVmCfgEnterElement(ctx, guard.Path(), elem, setDevices);
      // n counts the adapters found, while i is the slot. With ethernet0 and ethernet2 present,
      // the second one is element #_nic2, named "Ethernet 3", with ix 2, but it gets the number
      // 50002.
      if (ret >= 0) ret = TarnVmCfgFillElement(ctx, cfgIf, 50001 + n, name, pfx, "nic", TRUE);
      if (ret >= 0) ret = TarnCondSetInt(ctx, "class/nic/ix", i);
      if (ret >= 0) ret = ReadOneNic(ctx, cfgIf, pfx);
      // Back to the starting path before the next slot. If a step failed, the loop ends instead
      // and the guard is left to deal with the path.
      if (ret >= 0) ret = Tarn_SetCurrentPath(ctx, guard.Path());
      n++;
   }
   return TarnVmCfgLogRead("TarnVmCfgReadNic", ret);
}

static Bool
HasPrefix(const char *s, const char *p)
{
   return strncmp(s, p, strlen(p)) == 0;
}

// Counterpart of ReadOneNic, run with the adapter's element as the current path. v is reused for
// one node after another, so each value has to be written out before the next TarnVmCfgGetStr.
static TarnRet
WriteOneNic(TarnCtx *ctx, CfgInterface *cfgIf, const char *pfx, Bool *change)
{
   char k[96], v[256];
   TarnRet ret = TarnVmCfgGetStr(ctx, "class/nic/hostif", v, sizeof v);
   Str_Sprintf(k, sizeof k, "%s.connectionType", pfx);
   if (ret >= 0) {
      // The table is used in the opposite direction: the tag "hostOnly" is written as "hostonly".
      // The comparison is exact, and a tag without a row leaves connectionType as it is.
      for (const auto &h : nicHostifs) {
         if (strcmp(v, h.hostif) == 0) {
            TarnVmCfgCondSet(cfgIf, k, "bridged", h.word, change);
            if (strcmp(v, "custom") == 0) {
               Str_Sprintf(k, sizeof k, "%s.vnet", pfx);
               ret = TarnVmCfgSet(ctx, "class/nic/hostif/custom/kobla", cfgIf, k, NULL, change);
            } else if (strcmp(v, "pvn") == 0) {
               Str_Sprintf(k, sizeof k, "%s.pvnID", pfx);
               ret = TarnVmCfgSet(ctx, "class/nic/hostif/pvn/pvnID", cfgIf, k, NULL, change);
            }
            break;
         }
      }
   }
   if (ret >= 0) ret = TarnVmCfgGetStr(ctx, "class/nic/emulation", v, sizeof v);
   for (const char *e : nicEmulations) {
      if (ret >= 0 && strcmp(v, e) == 0) {
         Str_Sprintf(k, sizeof k, "%s.virtualDev", pfx);
         TarnVmCfgCondSet(cfgIf, k, "vlance", v, change);
      }
   }
   if (ret >= 0) ret = TarnVmCfgGetStr(ctx, "class/nic/devName", v, sizeof v);
   // Only device names starting with "vized", "kobla" or "bond" are written. For any other name
   // the devName key keeps whatever the dictionary already has.
   if (ret >= 0 && (HasPrefix(v, "vized") || HasPrefix(v, "kobla") || HasPrefix(v, "bond"))) {
      Str_Sprintf(k, sizeof k, "%s.devName", pfx);
      TarnVmCfgCondSet(cfgIf, k, NULL, v, change);
   }
   if (ret >= 0) ret = TarnVmCfgGetStr(ctx, "class/nic/networkName", v, sizeof v);
   if (ret >= 0) {
      Str_Sprintf(k, sizeof k, "%s.networkName", pfx);
      TarnVmCfgCondSet(cfgIf, k, NULL, v, change);
   }
   if (ret >= 0) ret = TarnVmCfgGetStr(ctx, "class/nic/addressType", v, sizeof v);
   // For the type "none" this whole block is skipped, so addressType and the address keys stay as
   // they are in the dictionary.
   if (ret >= 0 && (IsWord(v, "static") || IsWord(v, "generated") || IsWord(v, "kro"))) {
      Str_Sprintf(k, sizeof k, "%s.addressType", pfx);
      TarnVmCfgCondSet(cfgIf, k, NULL, v, change);
      // k is reused, so the address type has to be written before this line. The choice of key
      // mirrors the reader: "static" goes to .address, the other two to .generatedAddress.
      Str_Sprintf(k, sizeof k, "%s.%s", pfx, IsWord(v, "static") ? "address" : "generatedAddress");
      ret = TarnVmCfgSet(ctx, "class/nic/address", cfgIf, k, NULL, change);
   }
   return ret;
}

TarnRet
TarnVmCfgWriteNic(TarnCtx *ctx, CfgInterface *cfgIf, Bool *change)
{
   TarnVmCfgPathGuard guard(ctx);
   TarnRet ret = guard.Result();
   for (int i = 0; ret >= 0 && i < 4; i++) {
      char path[TARN_PATH_SIZE], pfx[16], k[64];
      Bool present = FALSE;
      // The slot number is passed by pointer, so the lookup is for the adapter of slot i; devices
      // that exist once pass NULL here. Not finding one is no error: present is then FALSE and the
      // loop goes on.
      ret = TarnVmCfgLookupDevice(ctx, "nic", NULL, &i, path, &present);
      if (ret < 0) {
         break;
      }
      Str_Sprintf(pfx, sizeof pfx, "ethernet%d", i);
      Str_Sprintf(k, sizeof k, "%s.present", pfx);
      // Written for absent slots too, so an adapter removed from the tree is switched off in the
      // file. Its other keys are not touched.
      TarnVmCfgCondSetBool(cfgIf, k, FALSE, present, change);
      if (!present) {
         continue;
      }
      ret = Tarn_SetCurrentPath(ctx, path);
      if (ret >= 0) ret = TarnVmCfgWriteRemovable(ctx, cfgIf, pfx, change);
      if (ret >= 0) ret = WriteOneNic(ctx, cfgIf, pfx, change);
      // The path is reset even when the slot's write failed, and the result of the reset is kept
      // apart so that it does not replace the earlier error.
      TarnRet back = Tarn_SetCurrentPath(ctx, guard.Path());
      if (ret >= 0) ret = back;
   }
   return ret < 0 ? ret : TARN_S_OK;
}

/* Serial and parallel ports share their shape; serial adds the yield flag and pipes. */

static TarnRet
ReadPorts(TarnCtx *ctx, CfgInterface *cfgIf, TarnVmCfgDevSet *setDevices, Bool serial)
{
   // The class name doubles as the key prefix, the stem of the element name and the node below
   // class/, so "serial" with i = 1 gives serial1.present, #_serial1 and class/serial.
   const char *cls = serial ? "serial" : "parallel";
   TarnVmCfgPathGuard guard(ctx);
   TarnRet ret = guard.Result();
   int n = 0;
   for (int i = 0; ret >= 0 && i < (serial ? 4 : 3); i++) {
      char pfx[16], k[96], elem[32], name[32], node[96];
      Str_Sprintf(pfx, sizeof pfx, "%s%d", cls, i);
      Str_Sprintf(k, sizeof k, "%s.present", pfx);
      if (!cfgIf->GetBool(cfgIf->cfgCtx, FALSE, k)) {
         continue;
      }
      Str_Sprintf(k, sizeof k, "%s.fileType", pfx);
      // type and fileName are fetched before the element is entered and freed once at the end of
      // the pass. No statement in between may leave the loop body, or both would leak.
      char *type = TarnVmCfgGetWord(cfgIf, "device", k);
      Str_Sprintf(k, sizeof k, "%s.fileName", pfx);
      char *fileName = cfgIf->GetString(cfgIf->cfgCtx, NULL, k);
      Str_Sprintf(elem, sizeof elem, "#_%s%d", cls, i);
      Str_Sprintf(name, sizeof name, serial ? "Serial %d" : "Parallel %d", i + 1);
      ret = TarnVmCfgEnterElement(ctx, guard.Path(), elem, setDevices);
      // As with the adapters, n counts the ports found and i is the slot: if serial1 is the only
      // port, it gets 90001 and the name "Serial 2".
      if (ret >= 0) ret = TarnVmCfgFillElement(ctx, cfgIf, (serial ? 90001 : 80001) + n, name,
                                               pfx, cls, TRUE);
      Str_Sprintf(node, sizeof node, "class/%s/ix", cls);
      if (ret >= 0) ret = TarnCondSetInt(ctx, node, i);
      Str_Sprintf(k, sizeof k, "%s.yieldOnMsrRead", pfx);
      if (ret >= 0 && serial) ret = TarnVmCfgGetBool(ctx, "class/serial/yieldCpuOnPoll", cfgIf,
                                                     k, FALSE);
      Str_Sprintf(node, sizeof node, "class/%s", cls);
      // From here on the current path is the class node, so the branches below can say "hostif"
      // for both kinds of port. The steps above use paths starting with class/ and have to come
      // first.
      if (ret >= 0) ret = Tarn_SetCurrentPath(ctx, node);
      if (ret >= 0 && IsWord(type, "device")) {
         ret = TarnCondSet(ctx, "hostif", "device");
         Str_Sprintf(k, sizeof k, "%s.autodetect", pfx);
         if (ret >= 0) ret = TarnVmCfgGetBool(ctx, "hostif/device/autodetect", cfgIf, k, FALSE);
         if (ret >= 0) ret = TarnCondSet(ctx, "hostif/device/hostdev", fileName);
         Str_Sprintf(k, sizeof k, "%s.bidirectional", pfx);
         if (ret >= 0 && !serial) ret = TarnVmCfgGetBool(ctx, "hostif/device/bidirectional",
                                                         cfgIf, k, TRUE);
      } else if (ret >= 0 && IsWord(type, "file")) {
         ret = TarnCondSet(ctx, "hostif", "file");
         if (ret >= 0) ret = TarnCondSet(ctx, "hostif/file/filePath", fileName);
      } else if (ret >= 0 && serial && IsWord(type, "pipe")) {
         // Pipes exist for serial ports only. A parallel port with fileType "pipe", or any port
         // with an unknown type, matches no branch; its hostif is left alone and the load goes on.
         ret = TarnCondSet(ctx, "hostif", "pipe");
         if (ret >= 0) ret = TarnCondSet(ctx, "hostif/pipe/filePath", fileName);
         Str_Sprintf(k, sizeof k, "%s.pipe.endPoint", pfx);
         if (ret >= 0) ret = TarnVmCfgGetEnum(ctx, "hostif/pipe/endPoint", cfgIf, k, "server",
                                              emPipeEndPoint);
         Str_Sprintf(k, sizeof k, "%s.tryNoRxLoss", pfx);
         if (ret >= 0) ret = TarnVmCfgGetBool(ctx, "hostif/pipe/tryNoRxLoss", cfgIf, k, FALSE);
      }
      free(type);
      free(fileName);
      if (ret >= 0) ret = Tarn_SetCurrentPath(ctx, guard.Path());
      n++;
   }
   return TarnVmCfgLogRead(serial ? "TarnVmCfgReadSerial" : "TarnVmCfgReadParallel", ret);
}

// Counterpart of ReadPorts for both kinds of port, with the same slot limits: four serial, three
// parallel. Those limits and the defaults passed here have to be kept in step with the reader.
static TarnRet
WritePorts(TarnCtx *ctx, CfgInterface *cfgIf, Bool serial, Bool *change)
{
   const char *cls = serial ? "serial" : "parallel";
   TarnVmCfgPathGuard guard(ctx);
   TarnRet ret = guard.Result();
   for (int i = 0; ret >= 0 && i < (serial ? 4 : 3); i++) {
      char path[TARN_PATH_SIZE], pfx[16], k[96], node[96], hostif[64];
      Bool present = FALSE;
      ret = TarnVmCfgLookupDevice(ctx, cls, NULL, &i, path, &present);
      if (ret < 0) {
         break;
      }
      Str_Sprintf(pfx, sizeof pfx, "%s%d", cls, i);
      Str_Sprintf(k, sizeof k, "%s.present", pfx);
      // Written before the test on present, so that a port no longer in the tree is recorded as
      // absent. Its remaining keys are left as they are.
      TarnVmCfgCondSetBool(cfgIf, k, FALSE, present, change);
      if (!present) {
         continue;
      }
      ret = Tarn_SetCurrentPath(ctx, path);
      if (ret >= 0) ret = TarnVmCfgWriteRemovable(ctx, cfgIf, pfx, change);
      Str_Sprintf(k, sizeof k, "%s.yieldOnMsrRead", pfx);
      if (ret >= 0 && serial) ret = TarnVmCfgSetBool(ctx, "class/serial/yieldCpuOnPoll", cfgIf,
                                                     k, FALSE, change);
      Str_Sprintf(node, sizeof node, "class/%s", cls);
      // Moves from the element down to its class node. The removable-device keys and the yield
      // flag are addressed from the element and must be written before this.
      if (ret >= 0) ret = Tarn_SetCurrentPath(ctx, node);
      if (ret >= 0) ret = TarnVmCfgGetStr(ctx, "hostif", hostif, sizeof hostif);
      char fileType[96], fileName[96];
      Str_Sprintf(fileType, sizeof fileType, "%s.fileType", pfx);
      Str_Sprintf(fileName, sizeof fileName, "%s.fileName", pfx);
      // hostif selects both the fileType word and the node that supplies fileName: filePath for
      // files and pipes, hostdev for devices. A value that fits no branch leaves both keys
      // unchanged.
      if (ret >= 0 && strcmp(hostif, "file") == 0) {
         TarnVmCfgCondSet(cfgIf, fileType, "device", "file", change);
         ret = TarnVmCfgSet(ctx, "hostif/file/filePath", cfgIf, fileName, NULL, change);
      } else if (ret >= 0 && serial && strcmp(hostif, "pipe") == 0) {
         TarnVmCfgCondSet(cfgIf, fileType, "device", "pipe", change);
         ret = TarnVmCfgSet(ctx, "hostif/pipe/filePath", cfgIf, fileName, NULL, change);
         Str_Sprintf(k, sizeof k, "%s.pipe.endPoint", pfx);
         if (ret >= 0) ret = TarnVmCfgSetEnum(ctx, "hostif/pipe/endPoint", cfgIf, k, "server",
                                              emPipeEndPoint, change);
         Str_Sprintf(k, sizeof k, "%s.tryNoRxLoss", pfx);
         if (ret >= 0) ret = TarnVmCfgSetBool(ctx, "hostif/pipe/tryNoRxLoss", cfgIf, k, FALSE,
                                              change);
      } else if (ret >= 0 && strcmp(hostif, "device") == 0) {
         TarnVmCfgCondSet(cfgIf, fileType, "device", "device", change);
         ret = TarnVmCfgSet(ctx, "hostif/device/hostdev", cfgIf, fileName, NULL, change);
         Str_Sprintf(k, sizeof k, "%s.autodetect", pfx);
         if (ret >= 0) ret = TarnVmCfgSetBool(ctx, "hostif/device/autodetect", cfgIf, k, FALSE,
                                              change);
         Str_Sprintf(k, sizeof k, "%s.bidirectional", pfx);
         if (ret >= 0 && !serial) ret = TarnVmCfgSetBool(ctx, "hostif/device/bidirectional",
                                                         cfgIf, k, TRUE, change);
      }
      // Undoes both path changes of this pass, to the element and to its class node, before the
      // next lookup. An error from the writes takes precedence over one from here.
      TarnRet back = Tarn_SetCurrentPath(ctx, guard.Path());
      if (ret >= 0) ret = back;
   }
   return ret < 0 ? ret : TARN_S_OK;
}

TarnRet
TarnVmCfgReadSerial(TarnCtx *ctx, CfgInterface *cfgIf, TarnVmCfgDevSet *setDevices)
{
   return ReadPorts(ctx, cfgIf, setDevices, TRUE);
}

TarnRet
TarnVmCfgWriteSerial(TarnCtx *ctx, CfgInterface *cfgIf, Bool *change)
{
   return WritePorts(ctx, cfgIf, TRUE, change);
}

TarnRet
TarnVmCfgReadParallel(TarnCtx *ctx, CfgInterface *cfgIf, TarnVmCfgDevSet *setDevices)
{
   return ReadPorts(ctx, cfgIf, setDevices, FALSE);
}

TarnRet
TarnVmCfgWriteParallel(TarnCtx *ctx, CfgInterface *cfgIf, Bool *change)
{
   return WritePorts(ctx, cfgIf, FALSE, change);
}

/* USB: files of old hardware versions without the key have a controller. */

TarnRet
TarnVmCfgReadUsbCtlr(TarnCtx *ctx, CfgInterface *cfgIf, TarnVmCfgDevSet *setDevices,
                     uint32_t hwVersion)
{
   // With version 3 and no usb.present key the controller exists; with version 3 and the key set
   // to FALSE it does not; with version 4 and no key it does not either.
   Bool present = (hwVersion <= 3 && cfgIf->NotSet(cfgIf->cfgCtx, "usb.present")) ||
                  cfgIf->GetBool(cfgIf->cfgCtx, FALSE, "usb.present");
   if (!present) {
      return TARN_S_OK;
   }
   TarnVmCfgPathGuard guard(ctx);
   TarnRet ret = guard.Result();
   if (ret >= 0) ret = TarnVmCfgEnterElement(ctx, guard.Path(), "#_usbCtlr", setDevices);
   if (ret >= 0) ret = TarnVmCfgFillElement(ctx, cfgIf, 60001, "USB Controller", "usb",
                                            "usbCtlr", FALSE);
   if (ret >= 0) ret = TarnVmCfgGetBool(ctx, "class/usbCtlr/autoconnectDevices", cfgIf,
                                        "usb.generic.autoconnect", TRUE);
   return TarnVmCfgLogRead("TarnVmCfgReadUsbCtlr", ret);
}

TarnRet
TarnVmCfgWriteUsbCtlr(TarnCtx *ctx, CfgInterface *cfgIf, uint32_t hwVersion, Bool *change)
{
   TarnVmCfgPathGuard guard(ctx);
   char path[TARN_PATH_SIZE];
   Bool present = FALSE;
   TarnRet ret = guard.Result();
   if (ret >= 0) ret = TarnVmCfgLookupDevice(ctx, "usbCtlr", NULL, NULL, path, &present);
   if (ret < 0) {
      return ret;
   }
   // On these versions a missing key reads as TRUE, so the conditional write below, which assumes
   // a default of FALSE, does not fit. The value is stored outright: without an explicit FALSE, a
   // removed controller would be back on the next load.
   if (hwVersion <= 3 && cfgIf->NotSet(cfgIf->cfgCtx, "usb.present")) {
      cfgIf->SetBool(cfgIf->cfgCtx, present, "usb.present");
      *change = TRUE;
   } else {
      TarnVmCfgCondSetBool(cfgIf, "usb.present", FALSE, present, change);
   }
   if (present) {
      ret = Tarn_SetCurrentPath(ctx, path);
      if (ret >= 0) ret = TarnVmCfgSetBool(ctx, "class/usbCtlr/autoconnectDevices", cfgIf,
                                           "usb.generic.autoconnect", TRUE, change);
   }
   return ret < 0 ? ret : TARN_S_OK;
}

/* Sound. */

TarnRet
TarnVmCfgReadAudio(TarnCtx *ctx, CfgInterface *cfgIf, TarnVmCfgDevSet *setDevices,
                   uint32_t hwVersion)
{
   if (!cfgIf->GetBool(cfgIf->cfgCtx, FALSE, "sound.present")) {
      return TARN_S_OK;
   }
   // The default depends on the hardware version: with no sound.virtualDev, version 3 gives
   // "es1371" and version 2 gives "sb16".
   char *type = TarnVmCfgGetWord(cfgIf, hwVersion > 2 ? "es1371" : "sb16", "sound.virtualDev");
   TarnVmCfgPathGuard guard(ctx);
   TarnRet ret = guard.Result();
   if (ret >= 0) ret = TarnVmCfgEnterElement(ctx, guard.Path(), "#_audio", setDevices);
   if (ret >= 0) ret = TarnVmCfgFillElement(ctx, cfgIf, 70001, "Audio", "sound", "audio", TRUE);
   if (ret >= 0 && IsWord(type, "es1371")) {
      char *fileName = TarnVmCfgGetWord(cfgIf, "/dev/dsp", "sound.fileName");
      // A file name of "-1" also means autodetection, so a file with sound.fileName = "-1" and no
      // sound.autodetect is read as TRUE. TarnVmCfgWriteAudio produces this same form.
      Bool autodetect = cfgIf->GetBool(cfgIf->cfgCtx, FALSE, "sound.autodetect") ||
                        strcmp(fileName, "-1") == 0;
      ret = TarnCondSet(ctx, "class/audio/emulation", "es1371");
      if (ret >= 0) ret = TarnCondSetBool(ctx, "class/audio/emulation/es1371/autodetect",
                                          autodetect);
      if (ret >= 0) ret = TarnCondSet(ctx, "class/audio/emulation/es1371/hostdev", fileName);
      free(fileName);
   } else if (ret >= 0) {
      // Reached for every type other than es1371, unknown words included, so a present sound
      // device ends up with one of the two emulations. The device is read from sound.device here,
      // not from sound.fileName.
      ret = TarnCondSet(ctx, "class/audio/emulation", "sb16");
      if (ret >= 0) ret = TarnVmCfgGetBool(ctx, "class/audio/emulation/sb16/autodetect", cfgIf,
                                           "sound.autodetect", FALSE);
      if (ret >= 0) ret = TarnVmCfgGet(ctx, "class/audio/emulation/sb16/hostdev", cfgIf,
                                       "sound.device", "/dev/dsp");
   }
   free(type);
   return TarnVmCfgLogRead("TarnVmCfgReadAudio", ret);
}

TarnRet
TarnVmCfgWriteAudio(TarnCtx *ctx, CfgInterface *cfgIf, Bool *change)
{
   TarnVmCfgPathGuard guard(ctx);
   char path[TARN_PATH_SIZE], emu[64];
   Bool present = FALSE;
   TarnRet ret = guard.Result();
   if (ret >= 0) ret = TarnVmCfgLookupDevice(ctx, "audio", NULL, NULL, path, &present);
   if (ret < 0) {
      return ret;
   }
   // Has to come before the early return, since an absent device still needs sound.present brought
   // up to date.
   TarnVmCfgCondSetBool(cfgIf, "sound.present", FALSE, present, change);
   if (!present) {
      return TARN_S_OK;
   }
   ret = Tarn_SetCurrentPath(ctx, path);
   if (ret >= 0) ret = TarnVmCfgWriteRemovable(ctx, cfgIf, "sound", change);
   if (ret >= 0) ret = TarnVmCfgGetStr(ctx, "class/audio/emulation", emu, sizeof emu);
   Bool autodetect = FALSE;
   if (ret >= 0 && strcmp(emu, "es1371") == 0) {
      // No default is given for virtualDev because the reader's default varies with the hardware
      // version, which this function does not receive.
      TarnVmCfgCondSet(cfgIf, "sound.virtualDev", NULL, "es1371", change);
      ret = Tarn_GetBool(ctx, "class/audio/emulation/es1371/autodetect", &autodetect);
      // Under autodetection the hostdev node is not consulted; the marker "-1" takes its place in
      // sound.fileName. sound.autodetect is written below in both cases.
      if (ret >= 0 && autodetect) {
         cfgIf->SetString(cfgIf->cfgCtx, "-1", "sound.fileName");
      } else if (ret >= 0) {
         ret = TarnVmCfgSet(ctx, "class/audio/emulation/es1371/hostdev", cfgIf, "sound.fileName",
                            "/dev/dsp", change);
      }
      if (ret >= 0) TarnVmCfgCondSetBool(cfgIf, "sound.autodetect", FALSE, autodetect, change);
   } else if (ret >= 0 && strcmp(emu, "sb16") == 0) {
      TarnVmCfgCondSet(cfgIf, "sound.virtualDev", NULL, "sb16", change);
      ret = Tarn_GetBool(ctx, "class/audio/emulation/sb16/autodetect", &autodetect);
      if (ret >= 0 && autodetect) {
         // This emulation marks autodetection with -1 in sound.deviceNr, while sound.device is
         // reset to "/dev/dsp" whatever hostdev holds.
         cfgIf->SetLong(cfgIf->cfgCtx, -1, "sound.deviceNr");
         cfgIf->SetString(cfgIf->cfgCtx, "/dev/dsp", "sound.device");
      } else if (ret >= 0) {
         ret = TarnVmCfgSet(ctx, "class/audio/emulation/sb16/hostdev", cfgIf, "sound.device",
                            "/dev/dsp", change);
      }
      if (ret >= 0) TarnVmCfgCondSetBool(cfgIf, "sound.autodetect", FALSE, autodetect, change);
   } else if (ret >= 0) {
      // Not treated as a failure, so one incomplete device does not stop the rest of the write.
      // sound.present and the removable-device keys have already been handled by this point.
      Warning("TarnVmCfg: sound device without emulation; its keys are left as they are\n");
   }
   return ret < 0 ? ret : TARN_S_OK;
}

/* Mouse: always produced. */

TarnRet
TarnVmCfgReadMouse(TarnCtx *ctx, CfgInterface *cfgIf, TarnVmCfgDevSet *setDevices)
{
   TarnVmCfgPathGuard guard(ctx);
   TarnRet ret = guard.Result();
   if (ret >= 0) ret = TarnVmCfgEnterElement(ctx, guard.Path(), "#_mouse", setDevices);
   if (ret >= 0) ret = TarnVmCfgFillElement(ctx, cfgIf, 110001, "Mouse", "mouse", "mouse",
                                            FALSE);
   // The file's word is translated through emMouseHostType, and a missing key counts as
   // "autodetect". The writer passes the same table and default, which have to stay paired.
   if (ret >= 0) ret = TarnVmCfgGetEnum(ctx, "class/mouse/hostType", cfgIf, "mouse.hostType",
                                        "autodetect", emMouseHostType);
   // A missing mouse.fileName is read as the empty string, so hostdev is given a value even when
   // the file names no device.
   if (ret >= 0) ret = TarnVmCfgGet(ctx, "class/mouse/hostdev", cfgIf, "mouse.fileName", "");
   return TarnVmCfgLogRead("TarnVmCfgReadMouse", ret);
}

// As for processors and memory, there is no .present key: without a mouse element nothing is
// written and the result is TARN_S_OK.
TarnRet
TarnVmCfgWriteMouse(TarnCtx *ctx, CfgInterface *cfgIf, Bool *change)
{
   TarnVmCfgPathGuard guard(ctx);
   char path[TARN_PATH_SIZE];
   Bool present;
   TarnRet ret = guard.Result();
   if (ret >= 0) ret = TarnVmCfgLookupDevice(ctx, "mouse", NULL, NULL, path, &present);
   if (ret == TARN_S_OK) {
      ret = Tarn_SetCurrentPath(ctx, path);
      if (ret >= 0) ret = TarnVmCfgSetEnum(ctx, "class/mouse/hostType", cfgIf, "mouse.hostType",
                                           "autodetect", emMouseHostType, change);
      if (ret >= 0) ret = TarnVmCfgSet(ctx, "class/mouse/hostdev", cfgIf, "mouse.fileName", "",
                                       change);
   }
   return ret < 0 ? ret : TARN_S_OK;
}
