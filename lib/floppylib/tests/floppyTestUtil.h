// Per test: the AIO tests' registry and temporary directory, a log file to
// read back, scripted answers to user questions, a zeroed controller block,
// and a fault-injecting AIO manager that stands in front of "Simple".
#ifndef FLOPPYLIB_TESTS_FLOPPYTESTUTIL_H
#define FLOPPYLIB_TESTS_FLOPPYTESTUTIL_H

#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "aiomgr/tests/aioTestUtil.h"
#include "floppylib/floppyImage.h"
#include "floppylib/tests/floppyDrives.h"
#include "floppylib/floppyLib.h"
#include "user/log.h"
#include "user/msg.h"

/*
 * Faults of the manager registered as "Simple" ahead of the real one; it
 * forwards everything else to the real manager's operations.
 */
struct FloppyFaults {
   bool failWriteOpens = false;     // opens asking for write access fail (no permission)
   bool failAllOpens = false;
   AIOMgrError queueError = 0;      // non-zero: transfers fail with this word
   int queueOp = -1;                // only this AIOMgrOpType (-1: both)
   int queues = 0;                  // transfers that reached the manager
};

inline FloppyFaults floppyFaults;

inline AIOMgrError
FaultOpen(AIOMgr *mgr, AIOHandle handle, const char *name, int access, AIOOpenAction action)
{
   if (floppyFaults.failAllOpens ||
       (floppyFaults.failWriteOpens && (access & FILEIO_OPEN_ACCESS_WRITE))) {
      return AIOMgr_MakeErrorFromFileIO(FILEIO_NOPERM);
   }
   return aioMgrSimpleInterface.Open(mgr, handle, name, access, action);
}

inline AIOMgrError
FaultQueue(AIOHandle handle, struct iovec *v, int n, AIOMgrOpType op, uint64_t off,
           uint64_t bytes, uint32_t id, AIOMgrCompletionFn cb, void *cbData)
{
   floppyFaults.queues++;
   if (floppyFaults.queueError != 0 && (floppyFaults.queueOp < 0 || floppyFaults.queueOp == op)) {
      if (cb != NULL) {
         cb(cbData, id, bytes, floppyFaults.queueError);
         return AIOMgr_MakeError(AIOERR_ASYNC, 0);
      }
      return floppyFaults.queueError;
   }
   return aioMgrSimpleInterface.Queue(handle, v, n, op, off, bytes, id, cb, cbData);
}

inline AIOMgrInterface
FaultInterface()
{
   AIOMgrInterface mif = aioMgrSimpleInterface;
   mif.Open = FaultOpen;
   mif.Queue = FaultQueue;
   return mif;
}

class FloppyTest : public AIOTest {
protected:
   void SetUp() override
   {
      AIOTest::SetUp();
      floppyFaults = FloppyFaults();
      static const AIOMgrInterface faultMif = FaultInterface();
      ASSERT_TRUE(AIOMgr_AddMgr(&faultMif));
      FloppyLib_InitAIOManagers(TRUE);
      log_ = Path("test.log");
      Log_Init(log_.c_str(), NULL, "floppylib");
      Msg_GetCallback(&savedHooks_);
      static const MsgCallback hooks = {Post, Choose, Question, Progress, Hint,
                                        Post, Question, Hint, NULL, NULL, NULL};
      Msg_SetCallback(&hooks);
      Msg_Reset(FALSE);
      answer = 0;
      questions.clear();
      posts.clear();
      fc_ = static_cast<FloppyController *>(FloppyLib_AlignedCalloc(sizeof(FloppyController)));
      floppytest::SetBlankDrives(fc_);
      fc_->currentDrive = &fc_->drives[0];
   }
   void TearDown() override
   {
      for (int i = 0; i < FLOPPY_MAX_DRIVES; i++) {
         FloppyDrive *d = &fc_->drives[i];
         if (d->aioHandle != NULL && d->ops != NULL && !d->busy) {
            fc_->currentDrive = d;
            FloppyLib_Disconnect(fc_);
         } else if (d->aioHandle != NULL) {
            d->busy = TRUE;
            FloppyLib_Close(d);
         }
      }
      FloppyLib_AlignedFree(fc_);
      Msg_Reset(FALSE);
      Msg_SetCallback(&savedHooks_);
      Log_Exit();
      AIOTest::TearDown();
   }

   std::string LogText() const
   {
      std::vector<uint8_t> raw = ReadFile(log_);
      return std::string(raw.begin(), raw.end());
   }

   /* Connects drive unit to an image the way the remote floppy end does. */
   void Connect(const std::string &image, int unit = 0)
   {
      FloppyDrive *d = &fc_->drives[unit];
      d->present = TRUE;
      strcpy(d->fileType, "file");
      strcpy(d->path, image.c_str());
      fc_->currentDrive = d;
      FloppyImage_Connect(fc_);
      if (fc_->status == FLOPPY_STATUS_DONE) {
         d->connected = TRUE;
      }
   }

   /* A data command at C/H/R of the selected unit, as the peer sends it. */
   void Command(uint8_t code, int unit, int c, int h, int r, uint32_t mode, uint32_t length,
                uint8_t eot = 18)
   {
      memset(fc_->cmd, 0, sizeof fc_->cmd);
      memset(fc_->result, 0, sizeof fc_->result);
      fc_->cmd[0] = code;
      fc_->cmd[1] = (uint8_t)(unit | (h << 2));
      fc_->cmd[2] = (uint8_t)c;
      fc_->cmd[3] = (uint8_t)h;
      fc_->cmd[4] = (uint8_t)r;
      fc_->cmd[5] = 2;
      fc_->cmd[6] = eot;
      fc_->cmdState[FLOPPY_STATE_MODE] = mode;
      fc_->cmdState[FLOPPY_STATE_LENGTH] = length;
      FloppyDrive *d = &fc_->drives[unit];
      fc_->currentDrive = d;
      d->curCylinder = c;
      d->curHead = h;
      d->curSector = r;
   }
   /* READ DATA into the data buffer, status word set as the peer does. */
   void ReadData(int c, int h, int r, uint32_t length, int unit = 0)
   {
      Command(0xC6, unit, c, h, r, FLOPPY_MODE_TO_BUFFER, length);
      fc_->status = FLOPPY_STATUS_READ;
      FloppyLib_Read(fc_, NULL, NULL);
   }
   void WriteData(int c, int h, int r, const std::vector<uint8_t> &bytes, int unit = 0)
   {
      Command(0xC5, unit, c, h, r, FLOPPY_MODE_FROM_BUFFER, (uint32_t)bytes.size());
      memcpy(fc_->data, bytes.data(), bytes.size());
      FloppyLib_Write(fc_, NULL, NULL);
   }

   static std::vector<std::string> questions;
   static std::vector<std::string> posts;
   static int answer;

   std::string log_;
   FloppyController *fc_ = nullptr;

private:
   static void Post(MsgSeverity, const char *text, const char *) { posts.push_back(text); }
   static char *Choose(const char *, const char *) { return NULL; }
   static int Question(int, const char *const *, const char *text, const char *)
   {
      questions.push_back(text);
      return answer;
   }
   static Bool Progress(const char *, int, Bool) { return FALSE; }
   static HintResult Hint(const char *, HintOptions, Bool *) { return HINT_CONTINUE; }

   MsgCallback savedHooks_;
};

inline std::vector<std::string> FloppyTest::questions;
inline std::vector<std::string> FloppyTest::posts;
inline int FloppyTest::answer;

/* Runs a shell command; false when it fails (the tool is missing or refused). */
inline bool
RunTool(const std::string &cmd)
{
   return system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

inline bool
HaveTool(const char *name)
{
   return RunTool(std::string("command -v ") + name);
}

#endif
