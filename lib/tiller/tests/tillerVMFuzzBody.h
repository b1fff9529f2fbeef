/*
 * One fuzz input as what a VM process tells a VM handle: the handle is
 * connected over one end of a socket pair (the steps of a connect once the
 * authentication daemon handed the VM's connection over) and a thread of the
 * body's plays the VM on the other end, from the input's records.
 *
 *   byte 0   bits 0-3: the operation after the connect (power, questions,
 *            devices, property keys, commits, configuration, sessions,
 *            exit); bits 4-6: the table row whose interface the VM accepts
 *            (0: 11.4 ... 6: 2.0, 7: none); bit 7: the handle is not
 *            interactive
 *   then     records, each a kind byte, a 16-bit little-endian length and
 *            that many payload bytes (the last one takes what is left).
 *            Kind bits 0-3: 0 and 15 a reply to the handle's next call
 *            (bit 4: of another type; bit 5: a reply of another sequence
 *            first; bit 6: the VM goes away within it, its header promising
 *            more); 1-13 a notification of the VM's, 270 + kind - 1 (the
 *            questions, their answers, the application state, the devices,
 *            the tools, the resumed session); 14 the VM goes away at the
 *            handle's next request.
 *
 * Notifications go out at the handle's next request, before the reply to
 * it; those with kind bit 4 that follow a reply go out right after it.
 * With no record left the VM goes away at once.  The IPC handshake's answers and
 * the interface offer are the VM's own.
 *
 * Whatever the VM says: a call that fails leaves an error code and one that
 * succeeds none; texts and lists handed out are whole; a question the
 * handle mirrors is one it holds, with at least one choice and a type of
 * the four; a state change reported to the callbacks is between two of the
 * five states; the question bit stands only while the handle holds a
 * question; and the handle lets the connection go, leaving no peer record.
 * Shared by the fuzz target and the unit test (web flavour).
 */
#ifndef QARSEN_TILLER_TESTS_TILLERVMFUZZBODY_H
#define QARSEN_TILLER_TESTS_TILLERVMFUZZBODY_H

#include <errno.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ipc/ipc.h"
#include "ipc/ipcInt.h"
#include "ipc/ryxfer.h"
#include "tiller/tiller.h"
#include "tiller/tillerVMInt.h"
#include "tiller/tests/peerEndFuzz.h"

#define TILLERVM_FUZZ_FAIL(...) \
   do { fprintf(stderr, "tillerVM: " __VA_ARGS__); abort(); } while (0)

namespace tillervmfuzz {

using namespace tillerpeerfuzz;

const int kVMModule = 1;
const int kNotes = 270;

inline int Type(const Record &r) { return r.kind & 15; }
inline bool IsReply(const Record &r) { return Type(r) == 0 || Type(r) == 15; }
inline bool IsNote(const Record &r) { return Type(r) >= 1 && Type(r) <= 13; }

/* The VM's end: the handshake's answers, then the input's records. */
struct VMEnd {
   int fd = -1;
   int acceptRow = 0;   /* 7: none */
   std::vector<Record> records;
   size_t next = 0;
   const RYXferMsgTypesMap *map = nullptr;   /* the accepted row's */
   uint32_t sequence = 0x40000000;
   std::atomic<bool> done{ false };

   bool Write(uint32_t seq, uint16_t type, const std::string &payload, size_t more = 0)
   {
      return WriteFrame(fd, seq, type, 0, payload, more);
   }

   /* A table type on the wire of the accepted row, 0 when that row has none. */
   int Wire(int type) const
   {
      if (type < RYXFER_FIRST_TRANSLATED) {
         return type;
      }
      return map != nullptr && type < map->mapSize && map->msgTypeMap[type] > 0
                ? map->msgTypeMap[type]
                : 0;
   }

   /* The table type of a wire type, -1 when unknown. */
   int TypeOf(int wire) const
   {
      if (wire < RYXFER_FIRST_TRANSLATED) {
         return wire;
      }
      return map != nullptr && wire < map->reverseMapSize ? map->reverseMsgTypeMap[wire] : -1;
   }

   bool Note(const Record &r)
   {
      int wire = Wire(kNotes + Type(r) - 1);
      return wire <= 0 || Write(sequence++, (uint16_t)wire, r.payload);
   }

   /* Sends the notifications at the head; FALSE when the VM goes away there. */
   bool Notes(bool afterReply)
   {
      while (next < records.size() && IsNote(records[next]) &&
             (!afterReply || (records[next].kind & 0x10) != 0)) {
         if (!Note(records[next++])) {
            return false;
         }
      }
      return next < records.size() && (afterReply || Type(records[next]) != 14);
   }

   /* FALSE when the VM goes away. */
   bool Answer(const IPCMessageHdr &req, int *row)
   {
      switch (req.type) {
      case 1:
         return Write(req.sequence, 1 | IPC_MSG_REPLY, InitialAnswer());
      case 2: {
         bool accept = *row == acceptRow;
         if (accept) {
            map = &ryxferMsgTypeTable[*row];
         }
         int32_t major = accept ? kRowMajor[*row] : 12;
         (*row)++;
         return Write(req.sequence, 2 | IPC_MSG_REPLY, OfferAnswer(major, accept));
      }
      case 3:   /* farewell: no reply */
         return true;
      default:
         break;
      }
      int type = TypeOf(req.type);
      const RYXferInfo *info =
         type > 0 && type < RYXFER_NUM_MSGS ? &RYXfer_GetState()->msgTable[type] : nullptr;
      bool call = info != nullptr && info->origFmt != nullptr && info->outFmt != nullptr;
      if (!Notes(false)) {
         return false;
      }
      if (!call) {
         return true;
      }
      if (!IsReply(records[next])) {
         return false;
      }
      const Record &r = records[next++];
      uint16_t replyType = (uint16_t)(((r.kind & 0x10) != 0 ? req.type ^ 1 : req.type) | IPC_MSG_REPLY);
      if ((r.kind & 0x20) != 0 && !Write(req.sequence + 1, replyType, r.payload)) {
         return false;
      }
      if ((r.kind & 0x40) != 0) {
         Write(req.sequence, replyType, r.payload, 16);
         return false;
      }
      return Write(req.sequence, replyType, r.payload) && Notes(true);
   }

   void Run()
   {
      int row = 0;
      IPCMessageHdr req;
      std::string payload;
      /* The handle's answers to the VM's calls need nothing. */
      while (ReadFrame(fd, &req, &payload) &&
             ((req.type & IPC_MSG_REPLY) != 0 || Answer(req, &row))) {
      }
      shutdown(fd, SHUT_RDWR);
      done = true;
   }
};

inline const char *const *
States()
{
   static const char *const states[] = { "on", "off", "suspended", "stuck", "unknown", NULL };
   return states;
}

inline bool
IsState(const char *s)
{
   for (const char *const *p = States(); s != NULL && *p != NULL; p++) {
      if (strcmp(s, *p) == 0) {
         return true;
      }
   }
   return false;
}

/* What the callbacks handed over must be whole. */
inline void
OnPower(TillerVM *, void *data)
{
   const TillerPowerTransition *t = (const TillerPowerTransition *)data;
   if (!IsState(t->oldState) || !IsState(t->newState) || strcmp(t->oldState, t->newState) == 0 ||
       t->username == NULL) {
      TILLERVM_FUZZ_FAIL("a power change from %s to %s\n", t->oldState ? t->oldState : "(null)",
                         t->newState ? t->newState : "(null)");
   }
}

inline void
CheckQuestion(const TillerQuestion *q, const char *what)
{
   static const char *const types[] = { "info", "warning", "error", "question" };
   bool typed = false;
   for (const char *t : types) {
      typed = typed || (q->type != NULL && strcmp(q->type, t) == 0);
   }
   if (!typed || q->text == NULL || q->choices == NULL || q->choices[0] == NULL) {
      TILLERVM_FUZZ_FAIL("%s: a question of type %s without text or choices\n", what,
                         q->type != NULL ? q->type : "(null)");
   }
   for (char **c = q->choices; *c != NULL; c++) {
      (void)strlen(*c);
   }
}

inline void
OnDialog(TillerVM *, void *data)
{
   CheckQuestion((const TillerQuestion *)data, "a dialog");
}

inline void
OnAnswer(TillerVM *, void *data)
{
   const TillerAnswer *a = (const TillerAnswer *)data;
   CheckQuestion(a->q, "an answer");
   if (a->username == NULL) {
      TILLERVM_FUZZ_FAIL("an answer by no one\n");
   }
}

inline void
OnDevice(TillerVM *, void *data)
{
   const TillerConfigDevice *d = (const TillerConfigDevice *)data;
   if (d->name == NULL || (d->connected != FALSE) != (d->connection != NULL)) {
      TILLERVM_FUZZ_FAIL("a device change without a name or with a connection of another state\n");
   }
}

inline void
Init()
{
   static bool started = false;
   if (started) {
      return;
   }
   started = true;
   tillerpeerfuzz::Init("tillerVM");
   if (!Tiller_VMInit()) {
      TILLERVM_FUZZ_FAIL("no VM handles\n");
   }
   Tiller_VMRegisterCallback(TLR_CALLBACK_POWER, OnPower);
   Tiller_VMRegisterCallback(TLR_CALLBACK_DIALOG, OnDialog);
   Tiller_VMRegisterCallback(TLR_CALLBACK_ANSWER, OnAnswer);
   Tiller_VMRegisterCallback(TLR_CALLBACK_DEVICE, OnDevice);
}

/* A call's outcome against the handle's error: failures leave a code, successes none. */
inline void
Verdict(TillerVM *vm, bool ok, const char *what)
{
   char *text = NULL;
   int code = Tiller_VMGetLastError(vm, &text);
   Tiller_Free(text);
   if (ok != (code == TILLER_E_SUCCESS)) {
      TILLERVM_FUZZ_FAIL("%s %s with code %d\n", what, ok ? "succeeded" : "failed", code);
   }
}

/* The handle's mirror of the VM: the question bit only with a question held. */
inline void
Mirror(TillerVM *vm, const char *what)
{
   if (vm->thread != NULL && (vm->appState[APPVAR_EXEC] & TILLER_QUESTION_BIT) != 0 &&
       vm->questions == NULL) {
      TILLERVM_FUZZ_FAIL("after %s the question bit stands without a question\n", what);
   }
   for (TillerQuestionList *e = vm->questions; e != NULL; e = e->next) {
      CheckQuestion(e->q, what);
   }
}

/* A property's value, NULL or a whole text, against the handle's error. */
inline std::string
Get(TillerVM *vm, const char *key)
{
   char *v = Tiller_VMGetAsString(vm, key);
   Verdict(vm, v != NULL, key);
   std::string s = v != NULL ? v : "";
   Tiller_Free(v);
   Mirror(vm, key);
   return s;
}

inline void
Operation(TillerVM *vm, int op)
{
   const char *device = "ide1:0";
   switch (op) {
   case 0:
      Get(vm, "Status.power");
      break;
   case 1:
      Verdict(vm, Tiller_VMStart(vm, TILLER_POWEROP_MODE_HARD), "Start");
      break;
   case 2:
      Verdict(vm, Tiller_VMStart(vm, TILLER_POWEROP_MODE_TRYSOFT), "soft Start");
      break;
   case 3:
      Verdict(vm, Tiller_VMStopOrReset(vm, TRUE, TILLER_POWEROP_MODE_TRYSOFT), "Stop");
      break;
   case 4:
      Verdict(vm, Tiller_VMStopOrReset(vm, FALSE, TILLER_POWEROP_MODE_TRYSOFT), "Reset");
      break;
   case 5:
      Verdict(vm, Tiller_VMSuspendToDisk(vm, TILLER_POWEROP_MODE_TRYSOFT), "Suspend");
      break;
   case 6: {
      TillerExternalQuestion *q = Tiller_VMGetExternalQuestion(vm);
      Verdict(vm, q != NULL, "GetExternalQuestion");
      Mirror(vm, "GetExternalQuestion");
      if (q == NULL) {
         break;
      }
      int n = 0;
      while (q->choices[n] != NULL) {
         n++;
      }
      int id = q->id;
      Tiller_VMDestroyExternalQuestion(q);
      if (!vm->nonInteractive) {   /* only an interactive handle answers */
         Verdict(vm, Tiller_VMAnswerQuestion(vm, id, n > 0 ? n - 1 : 0), "AnswerQuestion");
      }
      break;
   }
   case 7: {
      std::string current = Get(vm, "Status.question.current");
      if (!current.empty()) {
         for (const char *k : { ".text", ".choices.number", ".choices.0", ".choices.1" }) {
            Get(vm, ("Status.question." + current + k).c_str());
         }
         if (!vm->nonInteractive) {
            Verdict(vm, Tiller_VMAnswerQuestion(vm, atoi(current.c_str()), 0), "AnswerQuestion");
         }
      }
      break;
   }
   case 8:
      Verdict(vm, Tiller_VMDeviceConnect(vm, device), "DeviceConnect");
      Mirror(vm, "DeviceConnect");
      Verdict(vm, Tiller_VMDeviceDisconnect(vm, device), "DeviceDisconnect");
      break;
   case 9: {
      Bool connected = 7;
      Bool ok = Tiller_VMDeviceIsConnected(vm, device, &connected);
      Verdict(vm, ok, "DeviceIsConnected");
      if (ok && connected != TRUE && connected != FALSE) {
         TILLERVM_FUZZ_FAIL("DeviceIsConnected gave %d\n", (int)connected);
      }
      Get(vm, "Status.devices.ide1:0");
      Get(vm, "Status.devices");
      break;
   }
   case 10:
      for (const char *k : { "Status.username", "Status.version", "Status.capabilities",
                             "Status.remoteConnections.number", "Status.stats.vm.uptime",
                             "Status.id", "Status.pid", "Status.guest.state",
                             "Status.guest.tools.softPowerCapable", "Config.filename",
                             "Config.memsize", "Status.question.7.choices.0" }) {
         Get(vm, k);
      }
      break;
   case 11: {
      TillerVMInfoPair *info = Tiller_VMInfo(vm);
      Verdict(vm, info != NULL, "Info");
      for (int i = 0; info != NULL && i < 4; i++) {
         if (info[i].name == NULL) {
            TILLERVM_FUZZ_FAIL("Info's pair %d has no name\n", i);
         }
         Tiller_Free(info[i].name);
         if (info[i].value != NULL) {
            Tiller_Free(info[i].value);
         }
      }
      if (info != NULL) {
         Tiller_Free(info);
      }
      char **who = Tiller_VMWho(vm);
      Verdict(vm, who != NULL, "Who");
      for (char **w = who; w != NULL && *w != NULL; w++) {
         free(*w);
      }
      free(who);
      break;
   }
   case 12:
      Verdict(vm, Tiller_VMCommit(vm, "scsi0:0", 1, TRUE, TRUE), "Commit");
      Mirror(vm, "Commit");
      Verdict(vm, Tiller_VMAddRedo(vm, "scsi0:0"), "AddRedo");
      break;
   case 13:
      Verdict(vm, Tiller_VMSetConfig(vm, "memsize", "512"), "SetConfig");
      Verdict(vm, Tiller_VMSetGuestInfo(vm, "ip", "10.0.0.2"), "SetGuestInfo");
      Verdict(vm, Tiller_VMReloadConfig(vm), "ReloadConfig");
      Verdict(vm, Tiller_VMSaveConfig(vm), "SaveConfig");
      break;
   case 14: {
      Bool resumed = 7;
      Bool ok = Tiller_VMGetResumedSession(vm, &resumed);
      Verdict(vm, ok, "GetResumedSession");
      if (ok && resumed != TRUE && resumed != FALSE) {
         TILLERVM_FUZZ_FAIL("GetResumedSession gave %d\n", (int)resumed);
      }
      int value = 0;
      Verdict(vm, Tiller_VMToolsLastActive(vm, &value), "ToolsLastActive");
      Verdict(vm, Tiller_VMToolsInstallBegin(vm), "ToolsInstallBegin");
      Verdict(vm, Tiller_VMToolsInstallEnd(vm), "ToolsInstallEnd");
      break;
   }
   default:
      Verdict(vm, Tiller_VMExit(vm), "Exit");
      break;
   }
   Mirror(vm, "the operation");
}

inline void
FuzzOne(const uint8_t *data, size_t size, int timeoutMs = 50)
{
   if (size < 1) {
      return;
   }
   Init();
   VMEnd end;
   end.acceptRow = (data[0] >> 4) & 7;
   end.records = Records(data, size, 1);
   int sv[2];
   if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
      TILLERVM_FUZZ_FAIL("no socket pair\n");
   }
   end.fd = sv[1];
   std::thread peer([&end] { end.Run(); });

   TillerVM *vm = Tiller_VMNewEx();
   vm->config = strdup("/vms/a/a.ryx");
   Tiller_VMSetInteractive(vm, (data[0] & 0x80) == 0);
   Tiller_VMSetTimeout(vm, timeoutMs);
   TillerConnection c = TLRC_INITIAL_VALUE;
   c.fd = sv[0];
   c.ipcType = SOCKETS;
   bool connected = TillerVMConnectOn(vm, &c);
   free(c.e.vm_errmsg);
   Verdict(vm, connected, "the connect");
   if (connected && end.acceptRow == 7) {
      TILLERVM_FUZZ_FAIL("connected to a VM that accepts no interface\n");
   }
   Mirror(vm, "the connect");
   if (connected) {
      Operation(vm, data[0] & 0xf);
   }
   Tiller_VMDestroy(vm);

   LetGo("tillerVM", end.done, peer, sv[1], kVMModule);
}

/* A notification's payload as the VM's end writes it: the message's input part. */
inline std::string
NoteOf(int msgType, ...)
{
   va_list ap;
   va_start(ap, msgType);
   IPCMessage *msg = IPCAllocMessage(0);
   msg->hdr.length = 0;
   int n = 0;
   msg = RYXferMarshall(RYXfer_GetState()->msgTable[msgType].inFmt, msg, &ap, &n);
   va_end(ap);
   std::string p((const char *)msg->payload, msg->hdr.length);
   IPCFreeAnyMessage(msg);
   return p;
}

inline std::string
Reply(int msgType, const std::vector<RYXferSlot> &slots)
{
   return Rec(0, ReplyOf(msgType, slots));
}

/* A notification record (after: right after the reply before it). */
inline std::string
Note(const std::string &payload, int msgType, bool after = false)
{
   return Rec((msgType - kNotes + 1) | (after ? 0x10 : 0), payload);
}

/*
 * The replies of a connect to a VM in state exec, of product and interface
 * row; notes go out before the last reply, so the handle holds them after.
 */
inline std::string
Connect(int32_t exec, int row = 0, const std::string &notes = "",
        const char *product = "Qarsen HBZ Server")
{
   std::string in = Reply(4, { Ptr(product), Ptr("1.5.0 build-1234") });
   for (int32_t v : { exec, 1873, 1878, 1881 }) {
      in += Reply(401, { I32(v) });
   }
   in += Reply(523, { I32(1) });
   in += kRowMajor[row] >= 6 ? Reply(5, { Ptr(product), Ptr("1.5.0"), Ptr("build-1234"), I32(1) })
                             : Reply(4, { Ptr(product), Ptr("1.5.0 build-1234") });
   return in + notes + Reply(450, { Ptr("/vms/a/a.ryx") });
}

inline std::string
Input(int op, int row, const std::string &records, bool nonInteractive = false)
{
   return std::string(1, (char)(op | row << 4 | (nonInteractive ? 0x80 : 0))) + records;
}

/*
 * Each operation against a VM that does what is asked (the name says
 * otherwise), written by the reply and notification marshallers.
 */
inline std::vector<std::pair<std::string, std::string>>
Seeds()
{
   Init();
   const int32_t on = 1872, off = 1870;
   const std::string yes = Reply(382, { I32(TRUE) });
   const std::string state = Reply(573, { I32(FALSE) });
   const std::string toOn = Note(NoteOf(270, 1, 1873), 270) + Note(NoteOf(270, 0, 1871), 270) +
                            Note(NoteOf(270, 0, on), 270);
   const std::string toOnAfter = Note(NoteOf(270, 1, 1873), 270, true) +
                                 Note(NoteOf(270, 0, 1871), 270, true) +
                                 Note(NoteOf(270, 0, on), 270, true);
   const std::string product = Reply(4, { Ptr("Qarsen HBZ Server"), Ptr("1.5.0") });
   const std::string bye = Rec(14, "");
   const char *choices[] = { "OK", "Cancel", NULL };
   const std::string question = Note(NoteOf(272, 2, 0, "Continue?", choices, 2, 7), 272);
   const std::string devices = Note(NoteOf(275, "ide1:0"), 275) + Note(NoteOf(275, "floppy0"), 275);
   const char *users[] = { "alice", NULL, "bob" };
   return {
      { "power", Input(0, 0, Connect(on) + state + bye) },
      { "start", Input(1, 0, Connect(off) + yes + toOn + bye) },
      { "start-v4", Input(1, 5, Connect(off, 5) + yes + toOn + bye) },
      { "start-soft", Input(2, 0, Connect(off) + yes + Reply(546, { I32(TRUE) }) + toOnAfter + bye) },
      { "stop-soft", Input(3, 0, Connect(on) + Reply(432, { Ptr("TRUE") }) + yes +
                                    Note(NoteOf(279, 1), 279) + Reply(547, { I32(TRUE) }) +
                                    Note(NoteOf(270, 0, off), 270, true) + bye) },
      { "reset-refused", Input(4, 0, Connect(on) + Reply(382, { I32(FALSE) }) + bye) },
      { "suspend", Input(5, 0, Connect(on) + yes + Note(NoteOf(270, 1, 1875), 270) +
                                  Note(NoteOf(270, 0, off), 270) + bye) },
      { "external-question",
        Input(6, 0, Connect(on, 0, question) + state + yes + Note(NoteOf(273, 7, 1, 1), 273) +
                       Reply(201, { I32(1) }) + Reply(203, { Ptr("alice") }) +
                       Note(NoteOf(270, 0, on), 270, true) + bye) },
      { "question-answered-elsewhere",
        Input(7, 0, Connect(on, 0, question) + yes + Note(NoteOf(273, 7, 9, 0), 273) +
                       Reply(201, { I32(1) }) + Reply(203, { Ptr(NULL) }) + bye) },
      { "question-non-interactive", Input(7, 0, Connect(on, 0, question) + bye, true) },
      { "device-connect",
        Input(8, 0, Connect(on, 0, devices) + yes + state + Note(NoteOf(277, "ide1:0", "/dev/sr0"), 277) +
                       state + state + yes + state + Note(NoteOf(277, "ide1:0", NULL), 277) + state +
                       state + bye) },
      { "device-state-v6", Input(9, 4, Connect(on, 4, devices) + Reply(449, { Ptr("ide1:0 floppy0") }) + bye) },
      { "keys", Input(10, 0, Connect(on) + Reply(578, { Ptr("alice") }) +
                                Reply(5, { Ptr("Qarsen HBZ Server"), Ptr("1.5.0"), Ptr("build-1"), I32(2) }) +
                                Reply(380, { I32(3) }) + Reply(574, { I32(2) }) +
                                Reply(610, { Ptr("12"), I32(TRUE) }) + Reply(537, { I32(1) }) +
                                Reply(538, { I32(4711) }) + Reply(523, { I32(2) }) + Reply(524, { I32(6) }) +
                                Reply(450, { Ptr("/vms/a/a.ryx") }) + Reply(432, { Ptr("512") }) + bye) },
      { "keys-v2", Input(10, 6, Connect(on, 6) + Reply(4, { Ptr("x"), Ptr("y") }) + Reply(380, { I32(0) }) +
                                   Reply(574, { I32(0) }) + Reply(610, { Ptr(NULL), I32(FALSE) }) + bye) },
      { "info-and-who", Input(11, 0, Connect(on) + Reply(450, { Ptr("/vms/a/a.ryx") }) + Reply(432, { Ptr("other") }) +
                                        Reply(432, { Ptr("256") }) + Reply(432, { Ptr(NULL) }) +
                                        Reply(575, { I32(3), Ptr(users), I32(3) }) + bye) },
      { "commit", Input(12, 0, Connect(on) + product + yes + Note(NoteOf(270, 3, 1880), 270) +
                                  Note(NoteOf(270, 3, 1881), 270) + product + yes + bye) },
      { "configuration", Input(13, 0, Connect(off) + yes + Reply(545, { I32(3) }) + yes + state +
                                         Reply(446, { I32(TRUE) }) + Reply(450, { Ptr("/vms/b/b.ryx") }) +
                                         yes + Reply(446, { I32(FALSE) }) + Reply(450, { Ptr("/vms/a/a.ryx") }) +
                                         bye) },
      { "session", Input(14, 0, Connect(on) + Note(NoteOf(278, 1), 278) + Reply(520, { I32(40) }) + yes +
                                   state + yes + bye) },
      { "exit", Input(15, 0, Connect(on) + yes + bye) },
      { "no-interface", Input(0, 7, Reply(4, { Ptr("Qarsen HBZ Server"), Ptr("1.5.0") }) + bye) },
      { "question-bit-from-the-VM", Input(0, 0, Connect(on | TILLER_QUESTION_BIT) + state + bye) },
   };
}

}  // namespace tillervmfuzz

#endif
