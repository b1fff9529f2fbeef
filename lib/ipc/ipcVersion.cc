/*
 * Version negotiation and the IPC core's own messages.  Type numbers of 128
 * and above differ between message-table versions; a client checks the
 * peer's base protocol (message 1) and then asks for an interface by name
 * and table version (message 2), newest first, until the peer accepts one.
 * The accepted version's maps translate every later message both ways.
 *
 * This process accepts only the current table (11.4); the older rows serve
 * when it asks an older peer.
 */
#include <string.h>

#include "ipc/ipcInt.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "user/log.h"

namespace {

// One block of consecutive message types. The range from..to is inclusive and counted in current
// numbers; target is the older number of the first type, and the others follow one by one. {152,
// 155, 151} thus pairs 152 with 151 and 155 with 154.
struct MapRun {
   int from;
   int to;
   int target;
};

}  // namespace

/* Generated from the version maps: current types x..y map to z, z + 1, ... */
static const MapRun runs10_34[] = {
  {1, 5, 1}, {126, 127, 126}, {130, 143, 133}, {150, 150, 150}, {152, 155, 151}, {160, 161, 190},
  {170, 180, 260}, {190, 191, 280}, {200, 203, 290}, {210, 214, 300}, {215, 215, 306}, {216, 223, 308},
  {224, 224, 317}, {225, 226, 320}, {227, 232, 323}, {233, 234, 333}, {235, 236, 352}, {240, 308, 360},
  {312, 341, 432}, {343, 353, 463}, {360, 364, 480}, {370, 375, 490}, {380, 383, 500}, {390, 390, 510},
  {400, 401, 520}, {410, 414, 530}, {420, 425, 540}, {430, 451, 550}, {460, 462, 580}, {470, 471, 590},
  {490, 497, 610}, {500, 500, 630}, {510, 511, 640}, {520, 524, 650}, {525, 526, 657}, {530, 543, 660},
  {544, 550, 675}, {560, 560, 690}, {562, 563, 691}, {565, 566, 693}, {569, 594, 697}, {596, 599, 724},
  {600, 602, 730}, {610, 610, 740}, {620, 628, 750}, {630, 634, 760}, {640, 640, 770}, {650, 660, 780},
  {670, 671, 800},
};
// Runs are listed by current number, and a gap means that the older table has no such message. The
// run {216, 221, 308} ends at 221, so 222 and 223 stay unmapped here, while runs10_34 carries them
// as 314 and 315.
static const MapRun runs9_11[] = {
  {1, 5, 1}, {126, 127, 126}, {130, 142, 133}, {150, 150, 150}, {152, 155, 151}, {160, 161, 190},
  {170, 180, 260}, {190, 191, 280}, {200, 203, 290}, {210, 214, 300}, {215, 215, 306}, {216, 221, 308},
  {224, 224, 315}, {225, 226, 318}, {227, 232, 321}, {233, 234, 331}, {235, 236, 343}, {240, 274, 350},
  {275, 282, 387}, {283, 297, 396}, {299, 308, 411}, {312, 341, 424}, {343, 349, 455}, {350, 353, 470},
  {360, 364, 480}, {370, 375, 490}, {380, 383, 500}, {390, 390, 510}, {400, 401, 520}, {410, 414, 530},
  {420, 425, 540}, {430, 451, 550}, {460, 462, 580}, {470, 471, 590}, {490, 497, 610}, {500, 500, 630},
  {510, 511, 640}, {520, 524, 650}, {526, 526, 657}, {530, 542, 660}, {543, 543, 674}, {544, 550, 676},
  {560, 560, 690}, {562, 563, 691}, {565, 566, 693}, {569, 594, 699}, {596, 602, 726}, {610, 610, 740},
  {620, 628, 750}, {630, 634, 760}, {650, 660, 770},
};
// Targets need not rise with the current number: 281 maps to 457, while its neighbours 278 and 282
// map to 389 and 391. Two types with one target would overwrite each other in the reverse map, so
// a new run has to be checked against the whole list.
static const MapRun runs8_10[] = {
  {1, 5, 1}, {126, 127, 126}, {130, 142, 133}, {150, 150, 150}, {152, 155, 151}, {160, 161, 190},
  {170, 180, 260}, {200, 203, 290}, {210, 214, 300}, {215, 215, 306}, {216, 217, 308}, {219, 221, 310},
  {224, 224, 314}, {225, 226, 317}, {227, 232, 320}, {233, 234, 330}, {235, 236, 342}, {240, 266, 350},
  {268, 269, 377}, {270, 274, 380}, {275, 275, 387}, {277, 278, 388}, {281, 281, 457}, {282, 297, 391},
  {299, 308, 407}, {312, 341, 420}, {343, 348, 451}, {349, 349, 458}, {350, 353, 460}, {360, 364, 470},
  {370, 375, 480}, {380, 383, 490}, {390, 390, 500}, {400, 401, 510}, {410, 414, 520}, {420, 425, 530},
  {430, 450, 540}, {460, 462, 570}, {470, 470, 580}, {490, 497, 600}, {500, 500, 620}, {510, 511, 630},
  {520, 524, 640}, {526, 526, 647}, {530, 542, 650}, {543, 543, 664}, {544, 545, 666}, {560, 560, 670},
  {562, 563, 671}, {565, 566, 673}, {569, 594, 679}, {596, 602, 706}, {610, 610, 720}, {620, 628, 730},
  {630, 634, 740}, {650, 658, 750}, {660, 660, 759},
};
// A block is split wherever the older table lacks a type. Type 136 has no entry, so 135 maps to
// 138 and 137 to the very next number, 139.
static const MapRun runs6_20[] = {
  {1, 5, 1}, {130, 135, 133}, {137, 142, 139}, {150, 150, 150}, {152, 155, 151}, {160, 161, 190},
  {170, 180, 250}, {200, 203, 280}, {210, 214, 290}, {215, 215, 296}, {216, 217, 298}, {219, 221, 300},
  {224, 224, 304}, {225, 226, 307}, {232, 232, 310}, {235, 236, 327}, {240, 243, 330}, {245, 263, 334},
  {265, 266, 353}, {268, 268, 355}, {270, 274, 360}, {275, 275, 375}, {277, 277, 376}, {282, 288, 368},
  {289, 297, 377}, {299, 303, 386}, {305, 308, 391}, {312, 318, 397}, {319, 332, 405}, {334, 341, 419},
  {343, 347, 428}, {350, 353, 440}, {360, 364, 451}, {370, 375, 460}, {380, 383, 470}, {390, 390, 480},
  {400, 401, 490}, {410, 414, 500}, {420, 425, 510}, {430, 447, 520}, {449, 450, 538}, {460, 462, 540},
  {490, 497, 560}, {500, 500, 580}, {510, 511, 590}, {522, 524, 600}, {526, 526, 603}, {530, 537, 610},
  {539, 542, 618}, {543, 543, 623}, {544, 545, 625}, {560, 560, 630}, {562, 563, 631}, {565, 566, 633},
  {569, 586, 638}, {588, 588, 656}, {590, 594, 658}, {596, 596, 664}, {600, 602, 670}, {610, 610, 680},
  {620, 628, 690}, {630, 634, 700}, {650, 650, 710}, {652, 658, 711}, {660, 660, 718},
};
// The highest target fixes the length of the reverse array: 660 maps to 675 in the last run, hence
// the 676 entries of rev42.
static const MapRun runs4_2[] = {
  {1, 4, 1}, {130, 130, 133}, {132, 135, 134}, {137, 142, 138}, {150, 150, 150}, {152, 155, 151},
  {170, 180, 240}, {200, 203, 270}, {210, 214, 280}, {215, 215, 286}, {216, 217, 288}, {219, 221, 290},
  {224, 224, 294}, {225, 226, 297}, {232, 232, 300}, {235, 236, 315}, {240, 243, 320}, {245, 263, 324},
  {265, 266, 343}, {268, 268, 345}, {270, 273, 350}, {274, 274, 405}, {275, 275, 362}, {277, 277, 363},
  {282, 288, 355}, {289, 297, 364}, {299, 303, 374}, {305, 308, 379}, {312, 320, 385}, {323, 324, 394},
  {329, 330, 397}, {337, 338, 403}, {339, 339, 406}, {341, 341, 407}, {343, 344, 401}, {345, 346, 399},
  {347, 347, 396}, {350, 353, 410}, {360, 364, 421}, {370, 375, 430}, {380, 382, 440}, {390, 390, 450},
  {400, 401, 460}, {410, 414, 470}, {420, 425, 480}, {430, 447, 490}, {449, 450, 508}, {461, 461, 511},
  {462, 462, 510}, {490, 497, 530}, {500, 500, 550}, {510, 511, 560}, {522, 524, 570}, {526, 526, 573},
  {530, 537, 580}, {539, 543, 588}, {544, 545, 594}, {560, 560, 600}, {562, 563, 601}, {565, 566, 603},
  {569, 576, 608}, {580, 580, 616}, {582, 583, 617}, {585, 585, 619}, {590, 590, 620}, {592, 592, 621},
  {594, 594, 622}, {596, 596, 623}, {600, 601, 630}, {610, 610, 640}, {620, 628, 650}, {630, 634, 660},
  {650, 650, 670}, {652, 655, 671}, {660, 660, 675},
};
// Same as runs4_2 except at the end: the last run stops at 654, so 655 and 660 have no number
// here. The highest target is 671 + 2 = 673, which gives rev20 its 674 entries.
static const MapRun runs2_0[] = {
  {1, 4, 1}, {130, 130, 133}, {132, 135, 134}, {137, 142, 138}, {150, 150, 150}, {152, 155, 151},
  {170, 180, 240}, {200, 203, 270}, {210, 214, 280}, {215, 215, 286}, {216, 217, 288}, {219, 221, 290},
  {224, 224, 294}, {225, 226, 297}, {232, 232, 300}, {235, 236, 315}, {240, 243, 320}, {245, 263, 324},
  {265, 266, 343}, {268, 268, 345}, {270, 273, 350}, {274, 274, 405}, {275, 275, 362}, {277, 277, 363},
  {282, 288, 355}, {289, 297, 364}, {299, 303, 374}, {305, 308, 379}, {312, 320, 385}, {323, 324, 394},
  {329, 330, 397}, {337, 338, 403}, {339, 339, 406}, {341, 341, 407}, {343, 344, 401}, {345, 346, 399},
  {347, 347, 396}, {350, 353, 410}, {360, 364, 421}, {370, 375, 430}, {380, 382, 440}, {390, 390, 450},
  {400, 401, 460}, {410, 414, 470}, {420, 425, 480}, {430, 447, 490}, {449, 450, 508}, {461, 461, 511},
  {462, 462, 510}, {490, 497, 530}, {500, 500, 550}, {510, 511, 560}, {522, 524, 570}, {526, 526, 573},
  {530, 537, 580}, {539, 543, 588}, {544, 545, 594}, {560, 560, 600}, {562, 563, 601}, {565, 566, 603},
  {569, 576, 608}, {580, 580, 616}, {582, 583, 617}, {585, 585, 619}, {590, 590, 620}, {592, 592, 621},
  {594, 594, 622}, {596, 596, 623}, {600, 601, 630}, {610, 610, 640}, {620, 628, 650}, {630, 634, 660},
  {650, 650, 670}, {652, 654, 671},
};

// One more than 671, the highest current type in the runs. A higher type needs a larger value,
// because FillMaps indexes the forward arrays with every type of a run.
#define MAP_SIZE 672

static int32_t identityMap[MAP_SIZE];
// One forward map per older table, from current type to older number, in the order of rows 1 to 6
// of ryxferMsgTypeTable.
static int32_t fwd[6][MAP_SIZE];
// Reverse maps, from older number to current type, each one entry longer than the highest target
// of its runs. For 9.11 that is {650, 660, 770}, which ends at 780 and gives 781.
static int32_t rev1034[802], rev911[781], rev810[760], rev620[719], rev42[676], rev20[674];

// The order matters: IPC_VersionNegotiateThread offers the rows from the top and takes the first
// one accepted. The row with major 0 ends its loop and must stay last. Threads keep pointers into
// this array as their threadMap.
const RYXferMsgTypesMap ryxferMsgTypeTable[8] = {
   {11, 4, identityMap, MAP_SIZE, identityMap, MAP_SIZE},
   {10, 34, fwd[0], MAP_SIZE, rev1034, 802},
   {9, 11, fwd[1], MAP_SIZE, rev911, 781},
   {8, 10, fwd[2], MAP_SIZE, rev810, 760},
   {6, 20, fwd[3], MAP_SIZE, rev620, 719},
   {4, 2, fwd[4], MAP_SIZE, rev42, 676},
   {2, 0, fwd[5], MAP_SIZE, rev20, 674},
   {0, 0, NULL, 0, NULL, 0},
};

// Expands the runs into two plain arrays, so that a later lookup is a single index operation. The
// runs must stay below MAP_SIZE and their targets below reverseSize. Whatever no run covers keeps
// the negative marker set first.
static void FillMaps(const MapRun *runs, size_t nRuns, int32_t *forward, int32_t *reverse,
                     int reverseSize)
{
   for (int i = 0; i < MAP_SIZE; i++) {
      // -2 marks a current type that the older table lacks; RYXfer_vSendMsg refuses to send when
      // the result is 0 or below.
      forward[i] = -2;
   }
   for (int i = 0; i < reverseSize; i++) {
      // -1 marks an older number without a current type. TranslateIn hands it on, and its callers
      // then drop the message and disconnect the peer.
      reverse[i] = -1;
   }
   for (size_t r = 0; r < nRuns; r++) {
      for (int t = runs[r].from; t <= runs[r].to; t++) {
         // The offset within the run carries over: for {216, 221, 308} and t = 219 this gives 308
         // + 3 = 311, so forward[219] is 311 and reverse[311] is 219.
         int older = runs[r].target + (t - runs[r].from);
         forward[t] = older;
         reverse[older] = t;
      }
   }
}

// A macro because ARRAYSIZE needs the arrays themselves; as function parameters they would decay
// to pointers and lose their lengths. The index i and rev must belong to the same table row.
#define FILL(runs, i, rev) FillMaps(runs, ARRAYSIZE(runs), fwd[i], rev, (int)ARRAYSIZE(rev))

namespace {

// Fills the maps during static initialisation through the one object below. C++ leaves the order
// across translation units open, so a static constructor elsewhere cannot count on finding them
// filled.
struct MapInit {
   MapInit()
   {
      for (int i = 0; i < MAP_SIZE; i++) {
         identityMap[i] = i;
      }
      FILL(runs10_34, 0, rev1034);
      FILL(runs9_11, 1, rev911);
      FILL(runs8_10, 2, rev810);
      FILL(runs6_20, 3, rev620);
      FILL(runs4_2, 4, rev42);
      FILL(runs2_0, 5, rev20);
   }
};

MapInit mapInit;

}  // namespace

// Compared whole and case-sensitively by IPC_QueryInterface; any other name is refused, whatever
// version is asked for.
static const char *const acceptedInterfaces[] = {
   "remoteUI-temp", "remoteMKS-temp", "tiller-temp",
};

// Orders versions like strcmp: the sign counts, not the size. The minor number only breaks ties,
// so 11.4 against 10.34 gives 1, and 4.2 against 4.10 gives -8.
int IPC_VersionCmp(int32_t ipcMajor1, int32_t ipcMinor1, int32_t ipcMajor2, int32_t ipcMinor2)
{
   if (ipcMajor1 != ipcMajor2) {
      return ipcMajor1 - ipcMajor2;
   }
   return ipcMinor1 - ipcMinor2;
}

// Handler of message 1. The minor number goes out through the pointer, while the returned major
// number is stored by UpCall in the last output slot. That is why IPC_CheckInitial lists &minor
// before &major.
int32_t IPC_InitialMessage(int32_t *calleeMinor)
{
   IPCThread *me = IPC_GetCurrentThread();
   IPCThread *caller = IPC_CallerThread();
   ASSERT(me != NULL && IPCThreadCheck(me));
   ASSERT(caller != NULL && IPCThreadCheck(caller));
   *calleeMinor = IPC_MINOR;
   Log("IPC version negotiation version: %s returning %d.%d to %s\n", me->threadName,
       IPC_MAJOR, IPC_MINOR, caller->threadName);
   return IPC_MAJOR;
}

// Handler of message 2, answering one offer of the peer. The highest version is reported whether
// or not the offer is accepted, so the peer can log it. The returned Bool fills the last output
// slot, which the asking side reads as accepted. A refused offer leaves the caller's name and map
// as they were.
int32_t IPC_QueryInterface(const char *ifName, int32_t queryCalleeMajor,
                           int32_t queryCalleeMinor, int32_t *highestCalleeMajor,
                           int32_t *highestCalleeMinor, int32_t *info)
{
   IPCThread *caller = IPC_CallerThread();
   ASSERT(caller != NULL && IPCThreadCheck(caller));
   *highestCalleeMajor = RYXFER_MAJOR;
   *highestCalleeMinor = RYXFER_MINOR;
   *info = 0;

   Bool accepted = FALSE;
   // Both numbers must match exactly: an offer of 10.34 is refused here even though this process
   // has a map for it.
   if (ifName != NULL && queryCalleeMajor == RYXFER_MAJOR && queryCalleeMinor == RYXFER_MINOR) {
      for (const char *name : acceptedInterfaces) {
         if (strcmp(name, ifName) == 0) {
            accepted = TRUE;
            break;
         }
      }
   }
   if (accepted) {
      // A peer may ask again, so the name of an earlier acceptance is released first; free accepts
      // NULL on the first time.
      free(caller->threadIFName);
      caller->threadIFName = Util_SafeStrdup(ifName);
      caller->threadMap = &ryxferMsgTypeTable[0];
      // Messages that came before the map was set have been waiting in the queue, and ProcessQueue
      // passes over them until now. Nothing else need arrive to wake it, so a pass is requested
      // here.
      RYXferScheduleDrain();
   }
   Log("IPC %s version: %s returning %d.%d to %s that tried %d.%d\n",
       ifName != NULL ? ifName : "(null)", IPC_GetCurrentThreadName(), RYXFER_MAJOR,
       RYXFER_MINOR, caller->threadName, queryCalleeMajor, queryCalleeMinor);
   return accepted;
}

// Asks the peer for its base protocol and waits for the answer. The major number must be equal,
// while minor 0 and 1 are both taken. Message 1 lies below the translated range, so it can be sent
// before the thread has a map.
Bool IPC_CheckInitial(IPCThread *thread)
{
   // RYXfer_SendMsg returns no status. If no reply is decoded these stay at -1 and cannot pass the
   // comparison below.
   int32_t minor = -1;
   int32_t major = -1;
   IPCThread *handle = thread;
   // The wait runs other events, during which the peer may go away. Afterwards only the registered
   // handle is consulted, not thread, and NULL or vanished both count as disconnected.
   IPCPushThreadHandle(&handle);
   RYXfer_SendMsg(1, thread, &minor, &major);
   IPCPopThreadHandle(&handle);
   if (handle == NULL || handle->vanished) {
      Warning("IPC_CheckInitial: IPC protocol version negotiation failed because thread "
              "disconnected.\n");
      return FALSE;
   }
   if (major == IPC_MAJOR && (minor == 1 || minor == 0)) {
      return TRUE;
   }
   Warning("IPC version negotiation version mismatch: %s: %d.%d, %s: %d.%d\n",
           IPC_GetCurrentThreadName(), IPC_MAJOR, IPC_MINOR, handle->threadName, major, minor);
   return FALSE;
}

// Offers each table version in turn until the peer accepts one, then ties the matching map to the
// thread. The outputs hold the peer's last answer, also on FALSE, and remain 0.0 if it disconnects
// during the first offer.
Bool IPC_VersionNegotiateThread(IPCThread *thread, const char *ifName, int32_t *ipcMajor,
                                int32_t *ipcMinor)
{
   ASSERT(ipcMajor != NULL && ipcMinor != NULL);
   *ipcMajor = 0;
   *ipcMinor = 0;
   ASSERT(ryxferMsgTypeTable[0].ipcMajor == RYXFER_MAJOR);
   ASSERT(ryxferMsgTypeTable[0].ipcMinor == RYXFER_MINOR);

   IPCThread *handle = thread;
   for (const RYXferMsgTypesMap *row = ryxferMsgTypeTable; row->ipcMajor != 0; row++) {
      // Reset for every row, so an answer to the previous offer cannot be taken for an answer to
      // this one.
      int32_t major = 0;
      int32_t minor = 0;
      int32_t info = 0;
      Bool accepted = FALSE;
      IPCPushThreadHandle(&handle);
      RYXfer_SendMsg(2, handle, ifName, row->ipcMajor, row->ipcMinor, &major, &minor, &info,
                     &accepted);
      IPCPopThreadHandle(&handle);
      if (handle == NULL || handle->vanished) {
         Warning("IPC_VersionNegotiateThread: IPC version negotiation failed because thread "
                 "disconnected.\n");
         return FALSE;
      }
      *ipcMajor = major;
      *ipcMinor = minor;
      if (accepted) {
         free(handle->threadIFName);
         handle->threadIFName = Util_SafeStrdup(ifName);
         // From here on types are translated by this row. If 9.11 was accepted, sending 216 puts
         // 308 on the wire, and an incoming 308 is read as 216.
         handle->threadMap = row;
         RYXferScheduleDrain();
         return TRUE;
      }
   }
   // No row was accepted. Clearing the map keeps translated messages from going out under
   // numbering that was not agreed; RYXfer_vSendMsg waits for a negotiation instead.
   free(handle->threadIFName);
   handle->threadIFName = NULL;
   handle->threadMap = NULL;
   Log("IPC %s version: %s tried %d.%d which %s rejected with %d.%d\n",
       ifName != NULL ? ifName : "(null)", IPC_GetCurrentThreadName(), RYXFER_MAJOR,
       RYXFER_MINOR, handle->threadName, *ipcMajor, *ipcMinor);
   return FALSE;
}

// Needs the state made by RYXfer_CreateState and runs once per state: a second call trips the
// assertion in RowForRegistration at message 3. Module set 0 means no fixed destination, so a
// sender must name the thread, and ChooseDestination then skips its module check.
void IPC_RegisterCoreHandlers(void)
{
   RYXfer_RegisterReturnHandler(1, 0, RYXFER_RETURN_HANDLER(IPC_InitialMessage));
   RYXfer_RegisterReturnHandler(2, 0, RYXFER_RETURN_HANDLER(IPC_QueryInterface));
   RYXfer_RegisterHandler(3, 0, RYXFER_HANDLER(IPC_Farewell));
   RYXfer_RegisterHandler(180, 0, RYXFER_HANDLER(RYXferPrintIPCStats));
   RYXfer_RegisterHandler(200, 0, RYXFER_HANDLER(RYXfer_NOP));
   RYXfer_RegisterReturnHandler(201, 0, RYXFER_RETURN_HANDLER(IPC_CallerID));
   RYXfer_RegisterReturnHandler(202, 0, RYXFER_RETURN_HANDLER(IPC_GetCurrentThreadID));
   RYXfer_RegisterReturnHandler(203, 0, RYXFER_RETURN_HANDLER(IPC_GetThreadIDUsername));
}
