// Host CD-ROM drives against a scripted host manager "FakeDrive": it stands
// in for the drive and its driver (drive and disc status, media change,
// TOC, sub-channel, SG_IO and send-packet answers); the kernel version and
// the raw-access check are stubbed.
#include <errno.h>
#include <linux/cdrom.h>
#include <linux/fs.h>
#include <scsi/sg.h>

#include <functional>
#include <map>

#include "cdromTestUtil.h"
#include "cdromlib/cdromInt.h"

namespace {

// One scripted state stands for the drive, its disc and its driver. Open, Close, Queue and Answer
// read it and update its counters, and a test changes a field between commands to change what the
// library sees next. Assigning a new FakeDrive() puts back the defaults: a two-track disc that is
// present and a driver that accepts the usual ioctls.
struct FakeDrive {
   AIOMgrError openError = 0;
   int opens = 0;
   int closes = 0;
   int ioctls = 0;
   std::string lastPath;
   int driveStatus = CDS_DISC_OK;
   bool mediaChanged = false;          // reported once, then cleared
   bool uniform = true;                // CDROM_SET_OPTIONS answers
   bool cdromDevice = true;            // VOLREAD and DRIVE_STATUS answer
   // Starts with the driver's lock and auto-close bits on, so a test can see them cleared at open
   // and put back at close.
   int options = CDO_LOCK | CDO_AUTO_CLOSE | CDO_USE_FFLAGS;
   int lockDoorErrno = 0;
   int firstTrack = 1;
   int lastTrack = 2;
   uint8_t audioStatus = CDROM_AUDIO_NO_STATUS;
   int subchannelErrno = 0;
   uint64_t sizeBytes = 0;             // 0: BLKGETSIZE64 fails
   // Eight 2048-byte blocks of 0x31. That value in a buffer shows that the data came through Queue
   // and not from the audio ioctl, which fills with 0x77.
   std::vector<uint8_t> disc = std::vector<uint8_t>(8 * 2048, 0x31);
   AIOMgrError readError = 0;
   int ejectErrno = 0;
   // Raw pass-through: fills the kernel record and returns the AIO word.
   std::function<AIOMgrError(unsigned int, void *)> raw;
   // Times each ioctl request was issued. Looking up a request that was not issued adds it with a
   // count of 0, so tests can compare with 0 directly.
   std::map<unsigned int, int> calls;
};

FakeDrive fake;
// Major, minor and patch as StubVersion returns them. SetUp puts back the first two, so a test
// that changed the third would leave it for the next one.
int kernel[3] = {6, 1, 0};
bool rawOK = true;

int StubVersion(int i) { return i >= 0 && i < 3 ? kernel[i] : 0; }
Bool StubRawVerify(const char *) { return rawOK; }

void GetParameters(int32_t *mgrSize, int32_t *handleSize)
{
   *mgrSize = 0;
   *handleSize = 8;
}
Bool Init(AIOMgr *) { return TRUE; }
void Cleanup(AIOMgr *) {}

// The path is stored before the error check, so lastPath also shows a refused attempt. Refused
// opens are not counted, which lets tests compare opens with closes to find a handle left open.
AIOMgrError Open(AIOMgr *, AIOHandle, const char *name, int, AIOOpenAction)
{
   fake.lastPath = name;
   if (fake.openError != 0) {
      return fake.openError;
   }
   fake.opens++;
   return 0;
}

AIOMgrError Close(AIOHandle)
{
   fake.closes++;
   return 0;
}

// Ends a request in one of two ways. Without a callback the result is the return value. With one,
// the callback runs here, before the submitting call returns, and the return value is the
// AIOERR_ASYNC word. Raw depends on this: it expects its completion to have run once by the time
// CDROM_ProcessCommand returns.
AIOMgrError Done(AIOMgrError err, uint64_t bytes, uint32_t id, AIOMgrCompletionFn cb,
                 void *cbData)
{
   if (cb == NULL) {
      return err;
   }
   cb(cbData, id, bytes, err);
   return AIOMgr_MakeError(AIOERR_ASYNC, 0);
}

// Serves a transfer from fake.disc into the caller's vectors, whatever the operation type. The
// range check uses numBytes but the copy uses the vector lengths, so the vectors must add up to
// numBytes.
AIOMgrError Queue(AIOHandle, struct iovec *v, int n, AIOMgrOpType, uint64_t offset,
                  uint64_t numBytes, uint32_t id, AIOMgrCompletionFn cb, void *cbData)
{
   AIOMgrError err = fake.readError;
   // The disc holds 16384 bytes: a 2048-byte read at offset 14336 ends exactly there and passes,
   // and one at 16384 gets EIO. A scripted readError takes precedence over this check.
   if (err == 0 && offset + numBytes > fake.disc.size()) {
      err = AIOMgr_MakeErrorErrno(EIO);
   }
   for (int i = 0; err == 0 && i < n; i++) {
      memcpy(v[i].iov_base, fake.disc.data() + offset, v[i].iov_len);
      offset += v[i].iov_len;
   }
   return Done(err, numBytes, id, cb, cbData);
}

// Ioctls that answer with a number carry it in the result word next to AIOERR_SUCCESS, as drive
// status, media change and the option mask do below.
AIOMgrError Value(int v) { return AIOMgr_MakeError(AIOERR_SUCCESS, (uint32_t)v); }
AIOMgrError Errno(int e) { return AIOMgr_MakeErrorErrno(e); }

// Plays the kernel's side of an ioctl: fills the record behind arg in place and returns the result
// word. Requests without a case get ENOTTY, as from a driver that doesn't know them.
AIOMgrError Answer(unsigned int request, void *arg)
{
   switch (request) {
   case CDROMVOLREAD:
      return fake.cdromDevice ? 0 : Errno(EINVAL);
   case CDROM_DRIVE_STATUS:
      return fake.cdromDevice ? Value(fake.driveStatus) : Errno(EINVAL);
   case CDROM_MEDIA_CHANGED: {
      // The flag is copied before it is cleared, so one change is seen by one poll and the next
      // poll answers 0.
      bool changed = fake.mediaChanged;
      fake.mediaChanged = false;
      return Value(changed ? 1 : 0);
   }
   case CDROM_SET_OPTIONS:
      if (!fake.uniform) {
         return Errno(EINVAL);
      }
      // Set and clear return the whole new mask, so what the library turned off stays visible in
      // fake.options after the call.
      fake.options |= (int)(uintptr_t)arg;
      return Value(fake.options);
   case CDROM_CLEAR_OPTIONS:
      fake.options &= ~(int)(uintptr_t)arg;
      return Value(fake.options);
   case CDROM_LOCKDOOR:
      return fake.lockDoorErrno != 0 ? Errno(fake.lockDoorErrno) : 0;
   case CDROM_DISC_STATUS:
      return Value(CDS_DATA_1);
   case CDROMREADTOCHDR: {
      cdrom_tochdr *h = static_cast<cdrom_tochdr *>(arg);
      h->cdth_trk0 = (uint8_t)fake.firstTrack;
      h->cdth_trk1 = (uint8_t)fake.lastTrack;
      return 0;
   }
   case CDROMREADTOCENTRY: {
      cdrom_tocentry *e = static_cast<cdrom_tocentry *>(arg);
      // Track 1 starts at block 0, track 2 at 4500 and the lead-out at 9000 (0x2328), one minute
      // of 75-frame seconds apart.
      int block = e->cdte_track == CDROM_LEADOUT ? 9000 : (e->cdte_track - 1) * 4500;
      e->cdte_adr = 1;
      // Control 4 marks track 1 as data. Track 2 and the lead-out get 0, so with the address
      // nibble they show up as 0x14 and 0x10 in the TOC answers.
      e->cdte_ctrl = e->cdte_track == 1 ? 4 : 0;
      if (e->cdte_format == CDROM_MSF) {
         // MSF addresses start two seconds (150 frames) before block 0. Block 0 gives 0:02:00, and
         // the lead-out gives 9150 frames, or 2:02:00.
         int v = block + 150;
         e->cdte_addr.msf.minute = (uint8_t)(v / 4500);
         e->cdte_addr.msf.second = (uint8_t)(v / 75 % 60);
         e->cdte_addr.msf.frame = (uint8_t)(v % 75);
      } else {
         e->cdte_addr.lba = block;
      }
      return 0;
   }
   case CDROMSUBCHNL: {
      if (fake.subchannelErrno != 0) {
         return Errno(fake.subchannelErrno);
      }
      cdrom_subchnl *s = static_cast<cdrom_subchnl *>(arg);
      s->cdsc_audiostatus = fake.audioStatus;
      s->cdsc_adr = 1;
      s->cdsc_ctrl = 0;
      s->cdsc_trk = 2;
      s->cdsc_ind = 1;
      // The MSF and block positions are unrelated numbers, so an answer built from the wrong form
      // shows in the bytes.
      if (s->cdsc_format == CDROM_MSF) {
         s->cdsc_absaddr.msf = {1, 2, 3};
         s->cdsc_reladdr.msf = {0, 1, 2};
      } else {
         s->cdsc_absaddr.lba = 0x12345;
         s->cdsc_reladdr.lba = 0x678;
      }
      return 0;
   }
   case BLKGETSIZE64:
      if (fake.sizeBytes == 0) {
         return Errno(ENOTTY);
      }
      *static_cast<uint64_t *>(arg) = fake.sizeBytes;
      return 0;
   case CDROMREADAUDIO: {
      cdrom_read_audio *ra = static_cast<cdrom_read_audio *>(arg);
      // The caller's buffer must hold nframes raw frames of 2352 bytes, since the whole of that is
      // written.
      memset(ra->buf, 0x77, (size_t)ra->nframes * CD_FRAMESIZE_RAW);
      return 0;
   }
   case CDROMEJECT:
      return fake.ejectErrno != 0 ? Errno(fake.ejectErrno) : 0;
   case CDROMCLOSETRAY:
   case CDROMSTOP:
      return 0;
   case CDROM_SEND_PACKET:
   case SG_IO:
      // An empty raw function makes pass-through fail with ENOTTY, so a raw test has to set one
      // before its first packet.
      return fake.raw ? fake.raw(request, arg) : Errno(ENOTTY);
   default:
      return Errno(ENOTTY);
   }
}

// Counts the request before answering it, so failed ioctls count too. The request is made unsigned
// because numbers such as BLKGETSIZE64 have their top bit set, and the case labels and the keys of
// calls are unsigned.
AIOMgrError PosixIoctl(AIOHandle, int request, void *argp, uint32_t id, AIOMgrCompletionFn cb,
                       void *cbData)
{
   fake.ioctls++;
   fake.calls[(unsigned int)request]++;
   return Done(Answer((unsigned int)request, argp), 0, id, cb, cbData);
}

// Nothing is left to wait for: Done has already run the callback inside the submitting call.
Bool Wait(AIOHandle, int, const uint32_t *) { return FALSE; }
// The size of the disc vector, which is independent of sizeBytes: BLKGETSIZE64 can fail while this
// still answers 16384.
AIOMgrError GetSize(AIOHandle, uint64_t *size)
{
   *size = fake.disc.size();
   return 0;
}

// The entries are matched by position, so their order must follow AIOMgrInterface. NULL marks
// operations this manager doesn't provide.
const AIOMgrInterface kFakeDrive = {
   "FakeDrive", GetParameters, Init, Cleanup, Open, Close, Queue, NULL, PosixIoctl, Wait, GetSize,
   NULL,        NULL,          NULL, NULL,    NULL,
};

// Gives each test a fresh fake drive, stubbed version and raw-access hooks, and a library
// initialized to use them for host drives.
class CdromHost : public CdromTest {
protected:
   // The order matters: the manager is registered before HostInit names it in the configuration,
   // and the hooks are saved before the stubs replace them.
   void SetUp() override
   {
      CdromTest::SetUp();
      ASSERT_TRUE(AIOMgr_AddMgr(&kFakeDrive));
      fake = FakeDrive();
      kernel[0] = 6;
      kernel[1] = 1;
      rawOK = true;
      savedHostHooks_ = cdromHostHooks;
      cdromHostHooks.osVersion = StubVersion;
      cdromHostHooks.rawVerify = StubRawVerify;
      HostInit(FALSE, FALSE);
   }
   // The real hooks come back after the base class has finished, so whatever it still does to the
   // device runs against the stubs.
   void TearDown() override
   {
      CdromTest::TearDown();
      cdromHostHooks = savedHostHooks_;
   }

   // Configures the library with FakeDrive for host drives and FaultInject for images. Tests call
   // it again to change a setting, and do so before the OpenHost that should see it. Fields not
   // set here are zero.
   static void HostInit(Bool allowNonUniform, Bool useSgIo)
   {
      CDROMLibConfig c = {};
      c.hostAioMgr = "FakeDrive";
      c.imageAioMgr = "FaultInject";
      c.noDiscCacheLifetime = 8;
      c.allowNonUniformDriver = allowNonUniform;
      c.mediaChangeWorkaround = TRUE;
      c.useSgIo = useSgIo;
      CDROM_Init(&c);
   }

   // Closes the device left from an earlier call first, so loops can reopen without leaking
   // handles. dev_ may be null at that point, as it is after a refused open.
   int OpenHost(const char *path = "/dev/sr0", Bool generic = FALSE)
   {
      CDROM_Close(&dev_, 3);
      return CDROM_Open(path, FALSE, generic, FALSE, FALSE, &dev_);
   }

   /* A raw packet with its own raw sense area; returns the completion's run. */
   CdromRun Raw(std::initializer_list<uint8_t> bytes, uint32_t bufSize, int direction)
   {
      // Zeros pad short commands to the full packet size. The copy has no length check, so a test
      // must not pass more than CDROM_PACKET_SIZE bytes.
      uint8_t packet[CDROM_PACKET_SIZE] = {0};
      std::copy(bytes.begin(), bytes.end(), packet);
      std::vector<uint8_t> buf(bufSize, 0xEE);
      CdromRun r;
      // Goes in as the buffer's capacity and comes back as the number of bytes transferred.
      r.length = bufSize;
      r.activity = CDROM_ProcessCommand(dev_, packet, &r.sense, bufSize ? buf.data() : NULL,
                                        &r.length, direction, rawSense_, CdromRun::Done, &r);
      r.data = buf;
      EXPECT_EQ(r.calls, 1);
      return r;
   }

   // Kept in the fixture so that a test can look at the raw sense after Raw has returned. It is
   // not cleared between commands.
   uint8_t rawSense_[CDROM_RAW_SENSE_SIZE] = {};
   CdromHostHooks savedHostHooks_;
};

// Opens the drive under one changed condition at a time and checks the result, the pending message
// and the hint. Then it checks that a drive without the uniform driver does open once the settings
// allow it.
TEST_F(CdromHost, ConnectRefusalsAndHintsByKernelVersion)
{
   // A NULL message means that nothing may be pending, and a NULL hint that no new hint may be
   // logged. A hint doesn't imply failure: the "door" case shows one and still connects.
   struct Case {
      const char *name;
      std::function<void()> setup;
      Bool generic;
      int result;
      const char *message;    // in the pending messages
      const char *hint;       // the message ID of the hint shown
   } cases[] = {
      {"open", [] { fake.openError = Errno(ENOENT); }, FALSE, CDROM_FAILED,
       "Unable to open host CD-ROM drive \"/dev/sr0\"", NULL},
      {"no cdrom", [] { fake.cdromDevice = false; }, FALSE, CDROM_FAILED,
       "does not appear to be a CD-ROM device", NULL},
      {"no uniform 6.8", [] { fake.uniform = false; kernel[1] = 8; }, FALSE, CDROM_FAILED,
       "cannot be connected as a virtual CD-ROM", "msg.cdrom22.noUniformDriver"},
      {"no uniform 6.1", [] { fake.uniform = false; }, FALSE,
       CDROM_FAILED, "cannot be connected", "msg.cdrom.noUniformDriver"},
      {"door", [] { fake.lockDoorErrno = EINVAL; }, FALSE, CDROM_DONE, NULL,
       "msg.cdrom.noDoorLock"},
      {"door busy", [] { fake.lockDoorErrno = EBUSY; }, FALSE, CDROM_DONE, NULL, NULL},
      {"raw 2.2", [] { kernel[0] = 2; kernel[1] = 2; }, TRUE, CDROM_FAILED,
       "CDROM_SEND_PACKET ioctl, introduced with the 2.4.x", NULL},
      {"raw ide", [] { rawOK = false; }, TRUE, CDROM_FAILED, "ide-scsi driver", NULL},
      {"raw", [] {}, TRUE, CDROM_DONE, NULL, NULL},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      fake = FakeDrive();
      kernel[0] = 6;
      kernel[1] = 1;
      rawOK = true;
      Msg_Reset(FALSE);
      // The log keeps growing over the cases, so hints are judged by how many this case added.
      size_t hintsBefore = Count(LogText(), "Msg_Hint: ");
      c.setup();
      EXPECT_EQ(OpenHost("/dev/sr0", c.generic), c.result);
      std::string pending = Msg_GetMessages();
      if (c.message != NULL) {
         EXPECT_NE(pending.find(c.message), std::string::npos) << pending;
      } else {
         EXPECT_EQ(pending, "");
      }
      std::string log = LogText();
      EXPECT_EQ(Count(log, "Msg_Hint: "), hintsBefore + (c.hint != NULL ? 1 : 0));
      if (c.hint != NULL) {
         // The space after the ID ends the match there, so a longer ID that starts the same way
         // doesn't pass.
         EXPECT_NE(log.find(std::string("Msg_Hint: ") + c.hint + " "), std::string::npos);
      }
      if (c.result == CDROM_DONE) {
         ASSERT_NE(dev_, nullptr);
         EXPECT_NE(dev_->ioctlHandle, nullptr);
         EXPECT_EQ(CDROM_IsGeneric(dev_), c.generic);
         // The driver's lock and auto-close options are off while the drive is ours.
         EXPECT_EQ(fake.options & (CDO_LOCK | CDO_AUTO_CLOSE), 0);
         EXPECT_EQ(CDROM_Close(&dev_, 1), CDROM_DONE);
         EXPECT_EQ(fake.options & (CDO_LOCK | CDO_AUTO_CLOSE), CDO_LOCK | CDO_AUTO_CLOSE);
      } else {
         EXPECT_EQ(dev_, nullptr);
      }
      // Holds for refusals too: a handle opened just to examine the drive has to be closed before
      // the open is refused.
      EXPECT_EQ(fake.opens, fake.closes);
   }

   // Drivers without the uniform driver, when the settings allow them: no ioctl access.
   fake = FakeDrive();
   fake.uniform = false;
   HostInit(TRUE, FALSE);
   ASSERT_EQ(OpenHost("AUTO Detect"), CDROM_DONE);
   EXPECT_EQ(fake.lastPath, "/dev/cdrom");
   EXPECT_EQ(dev_->ioctlHandle, nullptr);
   // Capacity without the size ioctl: the largest disc.
   CdromRun cap = Run({0x25}, 8);
   // Last block 0x3FAE13 (4173331), then the block size 0x800 (2048), both big-endian.
   EXPECT_EQ(cap.Answer(), std::vector<uint8_t>({0x00, 0x3F, 0xAE, 0x13, 0, 0, 0x08, 0x00}));
}

// The version is looked up at open: the loop changes it and reopens without another HostInit, and
// the flag follows. It is off for 2.4 and 2.5 and on from 2.6.
TEST_F(CdromHost, SendPacketHeuristicFollowsTheKernel)
{
   struct Case {
      int major, minor;
      bool heuristic;
   } cases[] = {{2, 4, false}, {2, 5, false}, {2, 6, true}, {6, 1, true}};
   for (const Case &c : cases) {
      kernel[0] = c.major;
      kernel[1] = c.minor;
      ASSERT_EQ(OpenHost(), CDROM_DONE);
      EXPECT_EQ(dev_->sendPacketHeuristic, c.heuristic) << c.major << "." << c.minor;
   }
}

// The missing disc is told by the sense (key 2, code 0x3A) while the command status stays OK. The
// repeat must give the same answer without a single ioctl.
TEST_F(CdromHost, TestUnitReadyWithTheTrayOpenIsThenCached)
{
   ASSERT_EQ(OpenHost(), CDROM_DONE);
   fake.driveStatus = CDS_TRAY_OPEN;
   CdromRun r = Run({0x00}, 0);
   EXPECT_EQ(r.status, CDROM_STATUS_OK);
   EXPECT_TRUE(r.Sense(2, 0x3A));
   int ioctls = fake.ioctls;
   r = Run({0x00}, 0);
   EXPECT_TRUE(r.Sense(2, 0x3A));
   EXPECT_EQ(fake.ioctls, ioctls);   // answered from the cache
   EXPECT_EQ(dev_->dataHandle, nullptr);
}

TEST_F(CdromHost, MediaChangeReportsUnitAttentionReopensThenSucceeds)
{
   ASSERT_EQ(OpenHost(), CDROM_DONE);
   CdromRun r = Run({0x00}, 0);
   EXPECT_EQ(r.sense.key, 0);
   // When the unit is ready, the qualifier byte carries the drive's audio status instead of an
   // error detail.
   EXPECT_EQ(r.sense.ascq, CDROM_AUDIO_NO_STATUS);
   ASSERT_NE(dev_->dataHandle, nullptr);

   fake.mediaChanged = true;
   // Taken after the first command has opened the medium, so the difference below counts just the
   // reopening.
   int opens = fake.opens;
   r = Run({0x00}, 0);
   EXPECT_TRUE(r.Sense(6, 0x28));
   EXPECT_EQ(r.status, CDROM_STATUS_OK);
   EXPECT_NE(dev_->dataHandle, nullptr);
   EXPECT_NE(dev_->ioctlHandle, nullptr);
   EXPECT_EQ(fake.opens, opens + 2);   // the medium, and the ioctl handle after the workaround

   r = Run({0x00}, 0);
   EXPECT_EQ(r.sense.key, 0);
   EXPECT_EQ(r.sense.asc, 0);
   // Two handles are still open, one for data and one for ioctls. The ones they replaced must have
   // been closed.
   EXPECT_EQ(fake.opens, fake.closes + 2);
}

TEST_F(CdromHost, ReadTocFromAStartTrackPastTheLast)
{
   ASSERT_EQ(OpenHost(), CDROM_DONE);
   CdromRun r = Run({0x00}, 0);   // opens the medium
   ASSERT_EQ(r.sense.key, 0);

   r = Run({0x43, 0x00, 0x00, 0, 0, 0, 3, 0x03, 0x24}, 804);
   // Track 3 is past the last track, 2, so the lead-out (0xAA) is the sole entry. The length 10
   // counts the bytes after the length field: 2 for the track range and 8 for the entry. The
   // address 0x2328 is block 9000.
   EXPECT_EQ(r.Answer(), std::vector<uint8_t>({0, 10, 1, 2, 0, 0x10, 0xAA, 0, 0, 0, 0x23, 0x28}));

   r = Run({0x43, 0x02, 0x00, 0, 0, 0, 1, 0x03, 0x24}, 804);   // MSF, from track 1
   // A 4-byte header and three 8-byte entries: track 1, track 2 and the lead-out.
   ASSERT_EQ(r.sense.length, 28);
   EXPECT_EQ(std::vector<uint8_t>(r.data.begin() + 4, r.data.begin() + 12),
             std::vector<uint8_t>({0, 0x14, 1, 0, 0, 0, 2, 0}));

   // The answer is cut to the allocation length and to the buffer.
   r = Run({0x43, 0x00, 0x00, 0, 0, 0, 1, 0x00, 0x0C}, 804);
   EXPECT_EQ(r.sense.length, 12);
   r = Run({0x43, 0x00, 0x00, 0, 0, 0, 1, 0x03, 0x24}, 6);
   EXPECT_EQ(r.sense.length, 6);
}

TEST_F(CdromHost, SubChannelInBlockFormIsBigEndian)
{
   ASSERT_EQ(OpenHost(), CDROM_DONE);
   Run({0x00}, 0);
   fake.audioStatus = CDROM_AUDIO_PLAYING;
   CdromRun r = Run({0x42, 0x00, 0x40, 0x01, 0, 0, 0, 0, 16}, 16);
   // Playing (0x11), format 1, control byte 0x10, track 2 and index 1, then the absolute block
   // 0x12345 and the relative block 0x678, high byte first.
   EXPECT_EQ(r.Answer(), std::vector<uint8_t>({0, 0x11, 0, 0, 1, 0x10, 2, 1, 0, 1, 0x23, 0x45,
                                               0, 0, 0x06, 0x78}));
   fake.subchannelErrno = EIO;
   r = Run({0x42, 0x00, 0x40, 0x01, 0, 0, 0, 0, 16}, 16);
   EXPECT_TRUE(r.Sense(2, 0x3A));
}

// The same EIO gives two answers, depending on the drive status: 5/0x64 while a disc is present
// and 2/0x3A once the drive says there is none.
TEST_F(CdromHost, ReadErrorsMapByMediumPresence)
{
   ASSERT_EQ(OpenHost(), CDROM_DONE);
   CdromRun r = Run({0x28, 0, 0, 0, 0, 1, 0, 0, 2}, 4096);
   EXPECT_EQ(r.status, CDROM_STATUS_OK);
   EXPECT_EQ(r.data[0], 0x31);
   fake.readError = Errno(EIO);
   r = Run({0x28, 0, 0, 0, 0, 1, 0, 0, 1}, 2048);
   EXPECT_TRUE(r.Sense(5, 0x64));
   fake.driveStatus = CDS_NO_DISC;
   r = Run({0x28, 0, 0, 0, 0, 1, 0, 0, 1}, 2048);
   EXPECT_TRUE(r.Sense(2, 0x3A));
}

TEST_F(CdromHost, ReadCdBySectorTypeAndFlags)
{
   ASSERT_EQ(OpenHost(), CDROM_DONE);
   // The fill byte tells which path served the command: 0x31 is a block read, 0x77 the audio
   // ioctl, and 0xEE an untouched buffer. Type 0 goes either way, by its flags: 0x10 reads 2048
   // bytes of user data and 0xF8 a raw 2352-byte frame. A buffer too small for the frame fails
   // with no sense key, and type 3 is refused with the status still OK.
   struct Case {
      uint8_t type, flags, subChannel;
      uint32_t bufSize;
      CDROMStatus status;
      uint8_t key, asc;
      uint16_t length;
      uint8_t fill;
   } cases[] = {
      {0, 0x10, 0, 2048, CDROM_STATUS_OK, 0, 0, 2048, 0x31},
      {2, 0xF8, 0, 2048, CDROM_STATUS_OK, 0, 0, 2048, 0x31},
      {0, 0x10, 0, 1024, CDROM_STATUS_CHECK_CONDITION, 0, 0, 0, 0xEE},
      {1, 0xF8, 0, 2352, CDROM_STATUS_OK, 0, 0, 2352, 0x77},
      {0, 0xF8, 0, 2352, CDROM_STATUS_OK, 0, 0, 2352, 0x77},
      {1, 0xF8, 0, 2048, CDROM_STATUS_CHECK_CONDITION, 0, 0, 0, 0xEE},
      {1, 0x10, 0, 2352, CDROM_STATUS_CHECK_CONDITION, 5, 0x24, 0, 0xEE},
      {0, 0x10, 1, 2048, CDROM_STATUS_CHECK_CONDITION, 5, 0x24, 0, 0xEE},
      {3, 0x10, 0, 2048, CDROM_STATUS_OK, 5, 0x24, 0, 0xEE},
      {6, 0x10, 0, 2048, CDROM_STATUS_CHECK_CONDITION, 5, 0x24, 0, 0xEE},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << "type " << (int)c.type << " flags " << (int)c.flags
                                      << " buffer " << c.bufSize);
      CdromRun r = Run({0xBE, (uint8_t)(c.type << 2), 0, 0, 0, 1, 0, 0, 1, c.flags,
                        c.subChannel}, c.bufSize);
      EXPECT_EQ(r.status, c.status);
      EXPECT_TRUE(r.Sense(c.key, c.asc));
      EXPECT_EQ(r.sense.length, c.length);
      EXPECT_EQ(r.data[0], c.fill);
      // Checking the last byte as well as the first catches a transfer that stops short or a
      // refusal that wrote part of the buffer.
      EXPECT_EQ(r.data.back(), c.fill);
   }
}

TEST_F(CdromHost, EjectRefusedWhileLockedAndFailuresWarnOnce)
{
   ASSERT_EQ(OpenHost(), CDROM_DONE);
   CdromRun r = Run({0x1E, 0, 0, 0, 1}, 0);   // PREVENT MEDIUM REMOVAL
   EXPECT_EQ(r.sense.key, 0);
   EXPECT_TRUE(dev_->locked);
   EXPECT_TRUE(fake.options & CDO_LOCK);
   r = Run({0x1B, 0, 0, 0, 0x02}, 0);
   EXPECT_TRUE(r.Sense(2, 0x53));
   // The refusal comes from the library's own lock state, so the request must not reach the
   // driver.
   EXPECT_EQ(fake.calls[CDROMEJECT], 0);
   r = Run({0x1E, 0, 0, 0, 0}, 0);
   EXPECT_FALSE(dev_->locked);
   // Unlocking also gives up the data handle, so the drive isn't held open by the time the guest
   // ejects.
   EXPECT_EQ(dev_->dataHandle, nullptr);

   fake.ejectErrno = EBUSY;
   size_t posts = Msgs().posts.size();
   for (int i = 0; i < 3; i++) {
      r = Run({0x1B, 0, 0, 0, 0x02}, 0);
      EXPECT_TRUE(r.Sense(4, 0xB6));
   }
   // The limit is on the warnings, not on the attempts: each of the three ejects still reaches the
   // driver.
   EXPECT_EQ(fake.calls[CDROMEJECT], 3);
   ASSERT_LE(Msgs().posts.size(), posts + 1);   // at most one within 4 seconds
   fake.ejectErrno = 0;
   r = Run({0x1B, 0, 0, 0, 0x02}, 0);
   EXPECT_EQ(r.sense.key, 0);
}

TEST_F(CdromHost, RawSgIoResidualWritesAndSense)
{
   HostInit(FALSE, TRUE);
   ASSERT_EQ(OpenHost("/dev/sr0", TRUE), CDROM_DONE);
   sg_io_hdr seen = {};
   int resid = 2048;
   uint8_t key = 0;
   // The lambda holds resid and key by reference, so assigning them between commands scripts the
   // next answer. The header is copied into seen before resid is written, which keeps it as the
   // library sent it.
   fake.raw = [&](unsigned int request, void *arg) -> AIOMgrError {
      EXPECT_EQ(request, (unsigned int)SG_IO);
      sg_io_hdr *sg = static_cast<sg_io_hdr *>(arg);
      seen = *sg;
      sg->resid = resid;
      if (key != 0) {
         uint8_t *sb = static_cast<uint8_t *>(sg->sbp);
         sb[0] = 0x70;
         sb[2] = key;
         sb[12] = 0x11;
         sb[13] = 0x05;
      }
      return 0;
   };
   CdromRun r = Raw({0x28, 0, 0, 0, 0, 0, 0, 0, 4}, 8192, CDROM_DIR_IN);
   EXPECT_EQ(r.status, CDROM_STATUS_OK);
   // 8192 bytes asked for less a residual of 2048 leaves 6144.
   EXPECT_EQ(r.length, 6144u);
   EXPECT_EQ(r.sense.length, 6144);
   EXPECT_EQ(seen.interface_id, 'S');
   EXPECT_EQ(seen.dxfer_direction, SG_DXFER_FROM_DEV);
   EXPECT_EQ(seen.dxfer_len, 8192u);
   EXPECT_EQ(seen.mx_sb_len, 16);
   EXPECT_EQ(seen.cmd_len, 12);

   resid = 0;
   r = Raw({0x2A, 0, 0, 0, 0, 0, 0, 0, 1}, 2048, CDROM_DIR_OUT);
   EXPECT_EQ(r.status, CDROM_STATUS_OK);
   // A write reports no data returned, although the residual says that all 2048 bytes went out.
   EXPECT_EQ(r.length, 0u);
   EXPECT_EQ(seen.dxfer_direction, SG_DXFER_TO_DEV);

   // A kernel residual beyond the transfer never counts as data.
   resid = -5;
   r = Raw({0x28, 0, 0, 0, 0, 0, 0, 0, 1}, 2048, CDROM_DIR_IN);
   // Subtracting -5 would give 2053, more than the buffer holds, so the count stays at 2048.
   EXPECT_EQ(r.length, 2048u);

   key = 3;
   r = Raw({0x28, 0, 0, 0, 0, 0, 0, 0, 1}, 2048, CDROM_DIR_IN);
   EXPECT_EQ(r.status, CDROM_STATUS_CHECK_CONDITION);
   EXPECT_TRUE(r.Sense(3, 0x11));
   EXPECT_EQ(r.sense.ascq, 0x05);
   // With a sense key set, the transfer counts as empty whatever the residual says.
   EXPECT_EQ(r.length, 0u);
   EXPECT_EQ(rawSense_[0], 0x70);
   // The fake doesn't write byte 7, so the library fills it in: 56 further bytes after the first 8
   // make a 64-byte sense record.
   EXPECT_EQ(rawSense_[7], 56);

   // First the ioctl itself fails, which gives key 2. Then it succeeds but reports a host adapter
   // error in the header, which gives key 4.
   fake.raw = [](unsigned int, void *) { return Errno(EIO); };
   r = Raw({0x00}, 0, CDROM_DIR_NONE);
   EXPECT_EQ(r.status, CDROM_STATUS_CHECK_CONDITION);
   EXPECT_TRUE(r.Sense(2, 0x00));
   fake.raw = [](unsigned int, void *arg) -> AIOMgrError {
      static_cast<sg_io_hdr *>(arg)->host_status = 4;
      return 0;
   };
   r = Raw({0x00}, 0, CDROM_DIR_NONE);
   EXPECT_TRUE(r.Sense(4, 0x00));
}

TEST_F(CdromHost, RawSendPacketNoMediumAndTheHeuristic)
{
   // SetUp left useSgIo off, so raw packets go through CDROM_SEND_PACKET here. Kernel 6.1 turns on
   // the heuristic.
   ASSERT_EQ(OpenHost("/dev/sr0", TRUE), CDROM_DONE);
   ASSERT_TRUE(dev_->sendPacketHeuristic);
   fake.raw = [](unsigned int request, void *) {
      EXPECT_EQ(request, (unsigned int)CDROM_SEND_PACKET);
      return Errno(ENOMEDIUM);
   };
   CdromRun r = Raw({0x00}, 0, CDROM_DIR_NONE);
   EXPECT_EQ(r.status, CDROM_STATUS_CHECK_CONDITION);
   EXPECT_TRUE(r.Sense(2, 0x3A));

   int returned = 0;
   int stat = 0;
   fake.raw = [&](unsigned int, void *arg) -> AIOMgrError {
      cdrom_generic_command *cgc = static_cast<cdrom_generic_command *>(arg);
      EXPECT_EQ(cgc->quiet, 1);
      EXPECT_EQ(cgc->timeout, 60000);
      cgc->buflen = returned;
      cgc->stat = stat;
      return 0;
   };
   // What the driver leaves in buflen is read as the bytes not transferred, so 512 of 2048 gives
   // 1536. A value equal to the whole buffer is taken as a full transfer, not as an empty one, and
   // writes report 0.
   struct Case {
      int returned;
      int direction;
      uint32_t transferred;
   } cases[] = {
      {0, CDROM_DIR_IN, 2048},       // the residual: nothing left over
      {512, CDROM_DIR_IN, 1536},
      {2048, CDROM_DIR_IN, 2048},
      {65536, CDROM_DIR_IN, 2048},   // never more than the buffer
      {0, CDROM_DIR_OUT, 0},
   };
   for (const Case &c : cases) {
      returned = c.returned;
      r = Raw({0x28, 0, 0, 0, 0, 0, 0, 0, 1}, 2048, c.direction);
      EXPECT_EQ(r.status, CDROM_STATUS_OK);
      EXPECT_EQ(r.length, c.transferred) << c.returned;
   }
   // A failed status word with no sense key.
   stat = 2;
   r = Raw({0x28, 0, 0, 0, 0, 0, 0, 0, 1}, 2048, CDROM_DIR_IN);
   EXPECT_EQ(r.status, CDROM_STATUS_CHECK_CONDITION);
   EXPECT_TRUE(r.Sense(5, 0x00));
   // The last case left returned at 0, which would count as 2048 bytes on success. The failed
   // status overrides it.
   EXPECT_EQ(r.length, 0u);
}

}  // namespace
