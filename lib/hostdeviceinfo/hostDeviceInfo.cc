/*
 * Host device lists and the /dev and /proc scans behind the finders.
 *
 * A scan puts accepted nodes at the head of its list and reverses the list
 * at the end, so callers get scan order.  Nodes that cannot be opened or
 * probed are skipped silently.
 */
#include "hostdeviceinfo/hostDeviceInfo.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <linux/cdrom.h>
#include <linux/fd.h>
#include <linux/fs.h>
#include <linux/serial.h>
#include <linux/soundcard.h>
#include <scsi/scsi.h>
#include <scsi/sg.h>

#include <algorithm>
#include <string>
#include <vector>

#include "err/err.h"
#include "file/file.h"
#include "hostdeviceinfo/hal.h"
#include "misc/util.h"
#include "user/id.h"
#include "user/log.h"

// Finds host devices by forming candidate paths under devRoot or from listings under procRoot,
// examining them through probeOps and returning linked lists that the caller frees. Except for
// sound and parallel ports, a finder first asks HAL through FromHAL and scans only when HAL does
// not take the class. ScanCandidates opens and probes nodes according to a ProbeKind entry, which
// holds everything that differs between device classes, while ScanIDE goes by the media text below
// the proc root. The two roots and the probeOps pointer are plain statics shared by all calls, so
// they are to be set before a scan starts, not during one.
static std::string devRoot = "/dev";
static std::string procRoot = "/proc";

void
HostDeviceInfo_SetDevRoot(const char *root)
{
   // The text is copied into the std::string, so the caller's buffer need not outlive the call. No
   // slash belongs at the end, since DevPath adds one: "/dev" and "sr0" give "/dev/sr0".
   devRoot = root != NULL ? root : "/dev";
}

void
HostDeviceInfo_SetProcRoot(const char *root)
{
   procRoot = root != NULL ? root : "/proc";
}

// The Sys functions adapt the system calls to the table's signatures. They ignore the context
// argument, which is why sysOps can carry NULL there.
static int
SysOpen(void *, const char *path, int flags)
{
   return open(path, flags);
}

static int
SysClose(void *, int fd)
{
   return close(fd);
}

static int
SysFstat(void *, int fd, struct stat *st)
{
   return fstat(fd, st);
}

static int
SysStat(void *, const char *path, struct stat *st)
{
   return stat(path, st);
}

static int
SysIoctl(void *, int fd, unsigned long request, void *arg)
{
   return ioctl(fd, request, arg);
}

static const HostDeviceInfoProbeOps sysOps = { SysOpen, SysClose, SysFstat, SysStat, SysIoctl,
                                               NULL };
static const HostDeviceInfoProbeOps *probeOps = &sysOps;

const HostDeviceInfoProbeOps *
HostDeviceInfo_SetProbeOps(const HostDeviceInfoProbeOps *ops)
{
   // The built-in table is reported as NULL, the same value that selects it. Passing the returned
   // pointer back in therefore restores the earlier state in both cases.
   const HostDeviceInfoProbeOps *old = probeOps == &sysOps ? NULL : probeOps;
   // Only the pointer is kept, so a caller's table has to stay alive until another one is
   // installed.
   probeOps = ops != NULL ? ops : &sysOps;
   return old;
}

/* List operations. */

HostDeviceInfo *
HostDeviceInfo_New(const char *name, HostDeviceInfo *next)
{
   ASSERT(name != NULL);
   // Zeroed memory leaves path, longName and udi NULL, isSCSI FALSE and id 0, so callers fill in
   // only what they know.
   HostDeviceInfo *dev = (HostDeviceInfo *)Util_SafeCalloc(1, sizeof *dev);
   dev->name = Util_SafeStrdup(name);
   dev->next = next;
   return dev;
}

HostDeviceInfo *
HostDeviceInfo_CopyList(const HostDeviceInfo *list)
{
   HostDeviceInfo *copy = NULL;
   // Walking forward while prepending is what turns the order round: a, b, c comes out as c, b, a.
   // Each text is duplicated because FreeList frees the texts of each node separately.
   for (const HostDeviceInfo *d = list; d != NULL; d = d->next) {
      copy = HostDeviceInfo_New(d->name, copy);
      copy->path = Util_SafeStrdup(d->path);
      copy->longName = Util_SafeStrdup(d->longName);
      copy->udi = Util_SafeStrdup(d->udi);
      copy->isSCSI = d->isSCSI;
      copy->id = d->id;
   }
   return copy;
}

HostDeviceInfo *
HostDeviceInfo_Concat(HostDeviceInfo *first, HostDeviceInfo *second)
{
   // With nothing to append to, the second list is the result. Nodes are relinked, not copied, so
   // afterwards only the returned head may be freed.
   if (first == NULL) {
      return second;
   }
   HostDeviceInfo *last = first;
   while (last->next != NULL) {
      last = last->next;
   }
   last->next = second;
   return first;
}

void
HostDeviceInfo_Reverse(HostDeviceInfo *list, HostDeviceInfo **head)
{
   ASSERT(head != NULL);
   // The head is stored only after the loop, and list is passed by value. That lets ScanCandidates
   // pass the same variable as both source and destination.
   HostDeviceInfo *reversed = NULL;
   while (list != NULL) {
      HostDeviceInfo *next = list->next;
      list->next = reversed;
      reversed = list;
      list = next;
   }
   *head = reversed;
}

void
HostDeviceInfo_FreeList(HostDeviceInfo *list)
{
   while (list != NULL) {
      // The link has to be read before its node is freed. An empty list is fine and frees nothing.
      HostDeviceInfo *next = list->next;
      free(list->name);
      free(list->path);
      free(list->longName);
      free(list->udi);
      free(list);
      list = next;
   }
}

const char *
HostDeviceInfo_GetName(const HostDeviceInfo *dev)
{
   ASSERT(dev != NULL && dev->name != NULL);
   return dev->name;
}

const char *
HostDeviceInfo_GetPath(const HostDeviceInfo *dev)
{
   ASSERT(dev != NULL);
   return dev->path;
}

const char *
HostDeviceInfo_GetLongName(const HostDeviceInfo *dev)
{
   ASSERT(dev != NULL);
   return dev->longName;
}

Bool
HostDeviceInfo_IsSCSI(const HostDeviceInfo *dev)
{
   ASSERT(dev != NULL);
   return dev->isSCSI;
}

HostDeviceInfo *
HostDeviceInfo_GetNext(const HostDeviceInfo *dev)
{
   ASSERT(dev != NULL);
   return dev->next;
}

/* Probing. */

static Bool
IsSCSIDiskMajor(unsigned int major)
{
   // Linux gives each of these majors sixteen disks: sda to sdp lie on 8 and sdq is the first on
   // 65. The sda to sdy scan therefore needs more than major 8.
   return major == 8 || (major >= 65 && major <= 71);
}

static Bool
IsIDEMajor(unsigned int major)
{
   // The majors of the IDE channels are not contiguous, hence a table: hda is on 3 and hdc on 22.
   static const unsigned int ide[] = { 3, 22, 33, 34, 56, 57, 88, 89, 90, 91 };
   return std::find(std::begin(ide), std::end(ide), major) != std::end(ide);
}

/*
 * One kind of node: block or character, its major (8 standing for every
 * SCSI disk major) and the ioctl that confirms it.  The ioctl's record of
 * recordSize bytes is preset with the preset byte and judged by accept; a
 * kind without a record passes value as the argument.  Request 0: no ioctl.
 */
typedef struct ProbeKind {
   Bool character;
   unsigned int major;
   unsigned long request;
   size_t recordSize;
   unsigned long value;
   int preset;
   Bool (*accept)(const void *record);
} ProbeKind;

static Bool
AcceptSize(const void *record)
{
   // The record is a size in bytes, counted here in whole 512-byte sectors. 511 bytes give 0 and
   // are refused, 512 give 1 and pass; a drive reporting size 0 is left out.
   return *(const uint64_t *)record / 512 > 0;
}

static Bool
AcceptCmos(const void *record)
{
   // A drive type of 0 means no drive is configured, so a floppy node without hardware behind it
   // is refused.
   return ((const struct floppy_drive_params *)record)->cmos != 0;
}

static Bool
AcceptPortType(const void *record)
{
   // Type 0 is the serial driver's unknown port, which is how a ttyS node without a UART reports
   // itself.
   return ((const struct serial_struct *)record)->type != 0;
}

static Bool
AcceptSCSIId(const void *record)
{
   // Works together with the all-ones preset of genericSCSIKind: an untouched record reads as -1
   // and is refused.
   return ((const struct sg_scsi_id *)record)->scsi_id >= 0;
}

// With a record size of 0, CDSL_CURRENT itself is the ioctl argument, not a pointer to it. Any
// non-negative status passes, so a drive without a disc is still listed.
static const ProbeKind scsiCDROMKind = { FALSE, 11, CDROM_DRIVE_STATUS, 0, CDSL_CURRENT, 0,
                                         NULL };
static const ProbeKind scsiDiskKind = { FALSE, 8, BLKGETSIZE64, sizeof(uint64_t), 0, 0,
                                        AcceptSize };
static const ProbeKind floppyKind = { FALSE, 2, FDGETDRVPRM, sizeof(struct floppy_drive_params),
                                      0, 0, AcceptCmos };
static const ProbeKind serialKind = { TRUE, 4, TIOCGSERIAL, sizeof(struct serial_struct), 0, 0,
                                      AcceptPortType };
// The driver writes its block size into the int, but there is no accept function, so it is enough
// that the ioctl succeeds.
static const ProbeKind soundKind = { TRUE, 14, SNDCTL_DSP_GETBLKSIZE, sizeof(int), 0, 0, NULL };
// The answer is preset to all ones: a driver that succeeds without filling
// it in gives id -1.
static const ProbeKind genericSCSIKind = { TRUE, 21, SG_GET_SCSI_ID, sizeof(struct sg_scsi_id),
                                           0, 0xff, AcceptSCSIId };
// Request 0 skips the ioctl, so a character node with major 99 that can be opened is accepted.
static const ProbeKind parallelKind = { TRUE, 99, 0, 0, 0, 0, NULL };

/*
 * Opens path read-only and non-blocking and answers whether it is a node
 * of the kind, with its minor number.
 */
static Bool
HostDeviceInfoProbe(const std::string &path, const ProbeKind &kind, int *minorOut)
{
   // O_NONBLOCK lets a CD-ROM drive open without a medium and keeps a serial port from waiting for
   // carrier.
   int fd = probeOps->open(probeOps->ctx, path.c_str(), O_RDONLY | O_NONBLOCK);
   if (fd < 0) {
      return FALSE;
   }
   struct stat st;
   // The type and major are checked before any ioctl is sent, because the same request number can
   // mean something else to another driver. If fstat fails, ok is FALSE and st is not read again.
   Bool ok = probeOps->fstat(probeOps->ctx, fd, &st) == 0 &&
             (kind.character ? S_ISCHR(st.st_mode) : S_ISBLK(st.st_mode));
   if (ok) {
      unsigned int m = major(st.st_rdev);
      ok = kind.major == 8 ? IsSCSIDiskMajor(m) : m == kind.major;
   }
   if (ok && kind.request != 0) {
      // Using 64-bit words keeps the record aligned for the structures the accept functions cast
      // it to. The size is rounded up: 4 bytes give (4 + 7) / 8 = 1 word, and a kind without a
      // record gets none.
      std::vector<uint64_t> record((kind.recordSize + 7) / 8);
      void *arg = (void *)(uintptr_t)kind.value;
      if (kind.recordSize > 0) {
         memset(record.data(), kind.preset, kind.recordSize);
         arg = record.data();
      }
      // The ioctl has to succeed before accept looks at the record; otherwise it would judge the
      // preset bytes.
      ok = probeOps->ioctl(probeOps->ctx, fd, kind.request, arg) >= 0 &&
           (kind.accept == NULL || kind.accept(arg));
   }
   // Reached on each path after a successful open, so a refused node does not leak its descriptor.
   probeOps->close(probeOps->ctx, fd);
   if (ok) {
      *minorOut = (int)minor(st.st_rdev);
   }
   return ok;
}

static Bool
HasMinor(const HostDeviceInfo *list, int minorNum)
{
   for (; list != NULL; list = list->next) {
      if (list->id == minorNum) {
         return TRUE;
      }
   }
   return FALSE;
}

/* Prepends a node for an accepted candidate unless uniqueOnly finds its minor. */
static void
AddProbed(HostDeviceInfo **list, const std::string &name, int minorNum, Bool isSCSI,
          Bool uniqueOnly)
{
   // The earlier candidate stays and the later one is dropped, so the order of the candidate paths
   // decides which name survives.
   if (uniqueOnly && HasMinor(*list, minorNum)) {
      return;
   }
   *list = HostDeviceInfo_New(name.c_str(), *list);
   (*list)->id = minorNum;
   (*list)->isSCSI = isSCSI;
}

/* Scans. */

static std::string
DevPath(const std::string &entry)
{
   return devRoot + "/" + entry;
}

/* The sorted entries of dir beginning with prefix; FALSE when it cannot be listed. */
static Bool
ListEntries(const std::string &dir, const char *prefix, std::vector<std::string> *out)
{
   char **names = NULL;
   int n = File_ListDirectory(dir.c_str(), &names);
   if (n < 0) {
      return FALSE;
   }
   // The array and each name in it are released here, including names that do not match. An empty
   // prefix compares zero characters and so matches each entry.
   for (int i = 0; i < n; i++) {
      if (strncmp(names[i], prefix, strlen(prefix)) == 0) {
         out->push_back(names[i]);
      }
      free(names[i]);
   }
   free(names);
   // The order is by characters, not by number: sg10 comes before sg2.
   std::sort(out->begin(), out->end());
   return TRUE;
}

/* Probes each candidate in order; accepted nodes get their minor. */
static HostDeviceInfo *
ScanCandidates(const std::vector<std::string> &paths, const ProbeKind &kind, Bool isSCSI,
               Bool uniqueOnly)
{
   HostDeviceInfo *list = NULL;
   for (const std::string &p : paths) {
      int minorNum;
      if (HostDeviceInfoProbe(p, kind, &minorNum)) {
         AddProbed(&list, p, minorNum, isSCSI, uniqueOnly);
      }
   }
   // Restores candidate order after the prepending in AddProbed.
   HostDeviceInfo_Reverse(list, &list);
   return list;
}

static std::vector<std::string>
NumberedPaths(const char *base, int first, int last)
{
   std::vector<std::string> paths;
   // The last number is included, so "fd" with 0 and 6 gives seven paths, fd0 to fd6.
   for (int i = first; i <= last; i++) {
      paths.push_back(DevPath(base + std::to_string(i)));
   }
   return paths;
}

/*
 * Whether <dev>/cdrom (followed) is a node of the wanted kind whose minor
 * is new to list when uniqueOnly.
 */
static Bool
HostDeviceInfoCheckDevCDROM(Bool wantSCSI, Bool uniqueOnly, const HostDeviceInfo *list,
                            int *minorOut)
{
   // The node is only examined, not opened. Because the link is followed, the numbers are those of
   // its target: a cdrom link to sr0 gives major 11, minor 0 and counts as SCSI.
   struct stat st;
   if (probeOps->stat(probeOps->ctx, DevPath("cdrom").c_str(), &st) != 0) {
      Warning("HostDeviceInfoCheckDevCDROM: can't stat /dev/cdrom: %s\n", Err_ErrString());
      return FALSE;
   }
   unsigned int m = major(st.st_rdev);
   Bool isDevice = S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode);
   Bool ide = isDevice && IsIDEMajor(m);
   Bool scsi = isDevice && (m == 11 || IsSCSIDiskMajor(m));
   if (!ide && !scsi) {
      Log("HostDeviceInfoCheckDevCDROM: unable to determine type of device /dev/cdrom\n");
      return FALSE;
   }
   *minorOut = (int)minor(st.st_rdev);
   // The minor has been stored by now even when the kind turns out wrong, so callers may rely on
   // it only after TRUE.
   if ((wantSCSI ? scsi : ide) == FALSE) {
      return FALSE;
   }
   return !uniqueOnly || !HasMinor(list, *minorOut);
}

/* Appends <dev>/cdrom when it is the wanted kind of drive. */
static HostDeviceInfo *
AppendDevCDROM(HostDeviceInfo *list, Bool wantSCSI, Bool uniqueOnly)
{
   int minorNum;
   if (!HostDeviceInfoCheckDevCDROM(wantSCSI, uniqueOnly, list, &minorNum)) {
      return list;
   }
   // The node keeps the name of the cdrom entry, not that of the link's target. Without uniqueOnly
   // the same drive can therefore appear under both names.
   HostDeviceInfo *cdrom = HostDeviceInfo_New(DevPath("cdrom").c_str(), NULL);
   cdrom->id = minorNum;
   cdrom->isSCSI = wantSCSI;
   return HostDeviceInfo_Concat(list, cdrom);
}

static HostDeviceInfo *
FindSCSICDROMs(Bool uniqueOnly)
{
   std::vector<std::string> paths;
   // Both names of a drive are tried side by side: scd0, sr0, scd1, sr1 and so on. With
   // uniqueOnly, when scd0 and sr0 share a minor, scd0 is kept.
   for (int n = 0; n < 16; n++) {
      paths.push_back(DevPath("scd" + std::to_string(n)));
      paths.push_back(DevPath("sr" + std::to_string(n)));
   }
   return AppendDevCDROM(ScanCandidates(paths, scsiCDROMKind, TRUE, uniqueOnly), TRUE,
                         uniqueOnly);
}

/* First 255 bytes of <proc>/ide/<entry>/media. */
static std::string
IDEMedia(const std::string &entry)
{
   char buf[256];
   std::string path = procRoot + "/ide/" + entry + "/media";
   FILE *f = fopen(path.c_str(), "r");
   // An entry without a readable media file gives no text, so ScanIDE finds no word in it and
   // passes over it.
   if (f == NULL) {
      return "";
   }
   size_t n = fread(buf, 1, sizeof buf - 1, f);
   fclose(f);
   return std::string(buf, n);
}

/*
 * The "hd" entries of <proc>/ide whose media holds the word.  CD-ROMs also
 * need their node; disks carry their name as path.  FALSE when the
 * directory cannot be listed or is empty.
 */
static Bool
ScanIDE(const char *media, Bool cdrom, HostDeviceInfo **out)
{
   std::vector<std::string> entries;
   *out = NULL;
   // The empty prefix takes in all entries, so that a directory without any can be told from one
   // without a matching drive. The latter returns TRUE with an empty list.
   if (!ListEntries(procRoot + "/ide", "", &entries) || entries.empty()) {
      return FALSE;
   }
   HostDeviceInfo *list = NULL;
   for (const std::string &e : entries) {
      // The word is searched for within the text, so a newline after it does not matter.
      if (e.compare(0, 2, "hd") != 0 || IDEMedia(e).find(media) == std::string::npos) {
         continue;
      }
      std::string dev = DevPath(e);
      if (cdrom && !File_Exists(dev.c_str())) {
         continue;
      }
      list = HostDeviceInfo_New(dev.c_str(), list);
      struct stat st;
      // A failed stat does not drop the entry; its id stays 0 from HostDeviceInfo_New.
      if (probeOps->stat(probeOps->ctx, dev.c_str(), &st) == 0) {
         list->id = (int)minor(st.st_rdev);
      }
      if (!cdrom) {
         list->path = Util_SafeStrdup(dev.c_str());
      }
   }
   HostDeviceInfo_Reverse(list, out);
   return TRUE;
}

static Bool
FindIDECDROMs(Bool uniqueOnly, HostDeviceInfo **out)
{
   // ScanIDE has already set the output to NULL when it fails, so the caller may use the list
   // without looking at the result. The cdrom entry is not tried as an IDE drive in that case.
   if (!ScanIDE("cdrom", TRUE, out)) {
      Log("HostDeviceInfoFindHostIDECDROMs: /proc/ide could not be explored. "
          "Unable to enumerate host IDE cdroms.\n");
      return FALSE;
   }
   *out = AppendDevCDROM(*out, FALSE, uniqueOnly);
   return TRUE;
}

/* The HAL list for the class when HAL runs and supports it. */
static Bool
FromHAL(int deviceClass, HostDeviceInfo *(*get)(void), HostDeviceInfo **list)
{
   // When this returns FALSE the list has not been written, so each caller has to fill it by
   // scanning.
   if (HAL_IsRunning() && HAL_IsClassSupported(deviceClass)) {
      *list = get();
      return TRUE;
   }
   return FALSE;
}

/* HAL's list for the class (get set) when it has one, else the candidates probed. */
static Bool
FindProbed(int deviceClass, HostDeviceInfo *(*get)(void), const std::vector<std::string> &paths,
           const ProbeKind &kind, Bool uniqueOnly, HostDeviceInfo **list)
{
   ASSERT(list != NULL);
   // A class without a HAL getter passes NULL and goes straight to the scan. Finding no device
   // still counts as success.
   if (get == NULL || !FromHAL(deviceClass, get, list)) {
      *list = ScanCandidates(paths, kind, FALSE, uniqueOnly);
   }
   return TRUE;
}

Bool
HostDeviceInfo_FindHostCDROMs(Bool uniqueOnly, HostDeviceInfo **list)
{
   ASSERT(list != NULL);
   if (FromHAL(HOSTDEVICEINFO_CDROM, HAL_GetCDROMs, list)) {
      return TRUE;
   }
   HostDeviceInfo *ide;
   // The result can be ignored because the list is set either way. The cdrom entry is tried once
   // per bus, and the wanted kind keeps one drive from landing in both halves.
   FindIDECDROMs(uniqueOnly, &ide);
   *list = HostDeviceInfo_Concat(ide, FindSCSICDROMs(uniqueOnly));
   // The SCSI scan has no failure of its own (it only finds nothing), so the
   // whole succeeds even on hosts without <proc>/ide.
   return TRUE;
}

Bool
HostDeviceInfo_FindHostDisks(Bool uniqueOnly, HostDeviceInfo **list)
{
   ASSERT(list != NULL);
   if (FromHAL(HOSTDEVICEINFO_DISK, HAL_GetDisks, list)) {
      return TRUE;
   }
   std::vector<std::string> paths;
   // Gives 25 whole-disk names, sda to sdy, without partitions.
   for (char c = 'a'; c <= 'y'; c++) {
      paths.push_back(DevPath(std::string("sd") + c));
   }
   HostDeviceInfo *scsi = ScanCandidates(paths, scsiDiskKind, TRUE, uniqueOnly);
   // The path is a separate copy, since FreeList frees name and path each on its own.
   for (HostDeviceInfo *d = scsi; d != NULL; d = d->next) {
      d->path = Util_SafeStrdup(d->name);
   }
   HostDeviceInfo *ide;
   // A host without an IDE directory gives NULL here, and Concat then returns the SCSI disks
   // alone.
   ScanIDE("disk", FALSE, &ide);
   *list = HostDeviceInfo_Concat(ide, scsi);
   return TRUE;
}

Bool
HostDeviceInfo_FindHostFloppies(Bool uniqueOnly, HostDeviceInfo **list)
{
   return FindProbed(HOSTDEVICEINFO_FLOPPY, HAL_GetFloppies, NumberedPaths("fd", 0, 6), floppyKind,
                     uniqueOnly, list);
}

Bool
HostDeviceInfo_FindHostSCSIDevices(Bool uniqueOnly, HostDeviceInfo **list)
{
   ASSERT(list != NULL);
   if (FromHAL(HOSTDEVICEINFO_SCSI, HAL_GetSCSIDevices, list)) {
      return TRUE;
   }
   std::vector<std::string> entries;
   *list = NULL;
   // Only a device root that cannot be listed is a failure. A root without sg nodes goes on and
   // returns TRUE with an empty list.
   if (!ListEntries(devRoot, "sg", &entries)) {
      return FALSE;
   }
   for (std::string &e : entries) {
      e = DevPath(e);
   }
   *list = ScanCandidates(entries, genericSCSIKind, TRUE, uniqueOnly);
   return TRUE;
}

Bool
HostDeviceInfo_FindHostSerialPorts(Bool uniqueOnly, HostDeviceInfo **list)
{
   return FindProbed(HOSTDEVICEINFO_SERIAL, HAL_GetSerialPorts, NumberedPaths("ttyS", 0, 7),
                     serialKind, uniqueOnly, list);
}

Bool
HostDeviceInfo_FindHostSoundDevices(Bool uniqueOnly, HostDeviceInfo **list)
{
   std::vector<std::string> paths = NumberedPaths("dsp", 0, 3);
   // The unnumbered dsp goes first, so with uniqueOnly it is the name kept if a numbered node
   // shares its minor.
   paths.insert(paths.begin(), DevPath("dsp"));
   // The class 0 is not looked at, because the NULL getter rules HAL out beforehand.
   return FindProbed(0, NULL, paths, soundKind, uniqueOnly, list);
}

Bool
HostDeviceInfo_FindHostParallelPorts(Bool uniqueOnly, HostDeviceInfo **list)
{
   ASSERT(list != NULL);
   std::vector<std::string> entries;
   *list = NULL;
   // The prefix leaves out entries such as "default" that are not ports. Unlike the SCSI scan,
   // finding no matching entry counts as failure here.
   if (!ListEntries(procRoot + "/sys/dev/parport", "parport", &entries) || entries.empty()) {
      Log("HostDeviceInfo_FindHostParallelPorts: /proc/sys/dev/parport could not be explored. "
          "Unable to enumerate host parallel ports.\n");
      return FALSE;
   }
   for (std::string &e : entries) {
      // The proc entry and the device node share their name: parport0 becomes /dev/parport0 with
      // the default root.
      e = DevPath(e);
   }
   *list = ScanCandidates(entries, parallelKind, FALSE, uniqueOnly);
   return TRUE;
}

Bool
CDROM_RawVerify(const char *devicePath)
{
   ASSERT(devicePath != NULL);
   std::string path = strcasecmp(devicePath, "auto detect") == 0 ? DevPath("cdrom") : devicePath;

   uid_t saved = Id_BeginSuperUser();
   int fd = probeOps->open(probeOps->ctx, path.c_str(), O_RDONLY | O_NONBLOCK);
   // errno is saved before the rights are given back, since that step may change it and the
   // warning needs the reason the open failed. The rights are given back before the result is
   // tested, so a failed open drops them too.
   int err = errno;
   Id_EndSuperUser(saved);

   if (fd < 0) {
      Warning("CDROM_RawVerify: could not open device '%s': %s.\n", path.c_str(),
              Err_Errno2String(err));
      return FALSE;
   }
   // The request writes two ints, so the buffer must hold both. Their values are not used; only
   // whether the device answers counts.
   int idlun[2] = { 0, 0 };
   Bool ok = probeOps->ioctl(probeOps->ctx, fd, SCSI_IOCTL_GET_IDLUN, idlun) >= 0;
   probeOps->close(probeOps->ctx, fd);
   return ok;
}

HostDeviceInfoLunResult
HostDeviceInfo_BeginLunEnum(void)
{
   return HOSTDEVICEINFO_LUN_NOTSUPPORTED;
}

HostDeviceInfoLunResult
HostDeviceInfo_EndLunEnum(void)
{
   return HOSTDEVICEINFO_LUN_NOTSUPPORTED;
}

HostDeviceInfoLunResult
HostDeviceInfo_GetLunDevice(const char *, char **devicePath)
{
   // The output pointer is required even though no device is handed out: it is cleared, so a
   // caller never reads an old value from it.
   ASSERT(devicePath != NULL);
   *devicePath = NULL;
   return HOSTDEVICEINFO_LUN_NOTSUPPORTED;
}

HostDeviceInfoLunResult
HostDeviceInfo_ReleaseLunDevice(const char *)
{
   return HOSTDEVICEINFO_LUN_NOTSUPPORTED;
}
