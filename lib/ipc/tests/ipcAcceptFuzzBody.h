/*
 * One fuzz input through a listener's hand-over and the accepted peer's
 * first messages, as a VM process meets a remote console: the process
 * listens as "remote"; a daemon of the body's connects to the listening
 * socket, passes one end of a socket pair and the connection-data block,
 * and the input's stream is what the peer writes on the other end (then it
 * closes its writing side and reads what it is answered).
 *
 * Input: byte 0 the mode (bits 0-1: one socket passed, none, more, or the
 * hand-over sent by a user that may not; bit 2: the stream sent in pieces
 * of 1 to 8 bytes (bits 4-6) between turns of the loop; bit 3: a pipe's
 * reading end holding the stream passed instead of a socket, or nine
 * descriptors instead of two), bytes 1-2 the block's length (little-endian,
 * at most 2047), the block, then the stream.
 *
 * Checks: a hand-over is refused unless it passes one descriptor from the
 * daemon's user, and an accepted peer carries the block's user and address;
 * the peer ends within a bounded time after its close (an incomplete
 * message too) and is disposed of, with its messages; the process is left
 * with the descriptors it had; everything written back is a reply to one
 * of the peer's requests, the version answers are this process's and an
 * interface is accepted only by its name at the current table version.
 * Shared by fuzz/ipcAccept.cc and the seeded-mutation test.
 */
#ifndef QARSEN_IPC_TESTS_IPCACCEPTFUZZBODY_H
#define QARSEN_IPC_TESTS_IPCACCEPTFUZZBODY_H

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "../../../tests/peers/peerUtil.h"
#include "connect/cnx.h"
#include "ipc/ipc.h"
#include "ipc/ipcInt.h"
#include "ipc/ipcProcess.h"
#include "ipcTestSupport.h"
#include "ssl/ssl.h"

#define IPCACCEPT_FUZZ_FAIL(...) \
   do { fprintf(stderr, "ipcAccept: " __VA_ARGS__); abort(); } while (0)

namespace ipcacceptfuzz {

enum { PASS_ONE = 0, PASS_NONE = 1, PASS_MORE = 2, WRONG_USER = 3, VARIANT = 8 };

/* Test requests the process answers once the peer has negotiated. */
enum { SEND_TYPE = 170, CALL_TYPE = 177 };

struct State {
   bool ready = false;
   std::string dir;        /* the process's scratch folder: run dir, no certificates */
   std::string sock;       /* the listener's socket */
   IPCThread *accepted = NULL;
   uint32_t generation = 0;
   int accepts = 0;
   int losses = 0;
   int sends = 0;
   std::string user, address;
   bool hasUser = false, hasAddress = false;
};

inline State &
S()
{
   static State s;
   return s;
}

inline void
OnAccept(IPCThread *t, void *)
{
   State &s = S();
   s.accepts++;
   s.accepted = t;
   s.generation = t->generation;
   const char *u = IPC_GetThreadUsername(t);
   const char *a = IPC_GetThreadIpAddress(t);
   s.hasUser = u != NULL;
   s.user = u != NULL ? u : "";
   s.hasAddress = a != NULL;
   s.address = a != NULL ? a : "";
}

inline void
OnLoss(IPCThread *, void *, Bool)
{
   S().losses++;
}

inline void
AtomicIn(int32_t, int32_t, double, int64_t, const char *, const void *, int32_t)
{
   S().sends++;
}

inline int32_t
ReturnInt(int32_t i, int32_t *)
{
   return (int32_t)((uint32_t)i + 1);
}

/* The process as a listening VM process: IPC, SSL without certificates, the listener. */
inline void
Init()
{
   State &s = S();
   if (s.ready) {
      return;
   }
   static peers::TempDir scratch;   // removed at exit
   s.dir = scratch.path;
   Cnx_SetRunDir((s.dir + "/run").c_str());
   Cnx_SetLockDir(s.dir.c_str());
   Cnx_SetHandOverSenderUid(getuid());
   ipctest::StartIPC("RYX", 1, 0x10000);
   RYXfer_RegisterHandler(SEND_TYPE, 6, RYXFER_HANDLER(AtomicIn));
   RYXfer_RegisterReturnHandler(CALL_TYPE, 6, RYXFER_RETURN_HANDLER(ReturnInt));
   // A hand-over may ask for SSL: its handshake fails on the missing certificate.
   SSL_Init(NULL, NULL, NULL);
   SSL_SetCertFiles((s.dir + "/none.crt").c_str(), (s.dir + "/none.key").c_str());
   if (!IPC_ConnectInit()) {
      IPCACCEPT_FUZZ_FAIL("no listening folder\n");
   }
   IPCThreadParams lp;
   IPC_InitParams(&lp, "remote", 6, 0x20000, TRUE);
   if (!IPC_PrepareToListen(&lp, OnAccept, NULL, OnLoss)) {
      IPCACCEPT_FUZZ_FAIL("cannot listen\n");
   }
   struct passwd *pw = getpwuid(getuid());
   s.sock = s.dir + "/run/" + (pw != NULL ? pw->pw_name : std::to_string(getuid())) + "/" +
            std::to_string(getpid()) + "/remote-fd";
   ipctest::MainLoopTurn();   // the loop's own descriptors are made by now
   s.ready = true;
}

inline void
Exit()
{
   State &s = S();
   if (!s.ready) {
      return;
   }
   IPC_ConnectExit();
   ipctest::StopIPC();
   Cnx_SetHandOverSenderUid(0);
   s.ready = false;
}

inline int
CountFds()
{
   int n = 0;
   DIR *d = opendir("/proc/self/fd");
   if (d == NULL) {
      return -1;
   }
   while (readdir(d) != NULL) {
      n++;
   }
   closedir(d);
   return n;
}

struct Frame {
   IPCMessageHdr hdr;
   std::string payload;
};

/* The whole frames of a stream up to its first bad header. */
inline std::vector<Frame>
Frames(const std::string &s, bool *bad = NULL)
{
   std::vector<Frame> out;
   size_t at = 0;
   if (bad != NULL) {
      *bad = false;
   }
   while (s.size() - at >= IPC_HDR_SIZE) {
      Frame f;
      memcpy(&f.hdr, s.data() + at, IPC_HDR_SIZE);
      if (f.hdr.magic != IPC_MSG_MAGIC || f.hdr.length > IPC_MAX_MSG_LENGTH) {
         if (bad != NULL) {
            *bad = true;
         }
         break;
      }
      if (s.size() - at - IPC_HDR_SIZE < f.hdr.length) {
         break;
      }
      f.payload = s.substr(at + IPC_HDR_SIZE, f.hdr.length);
      out.push_back(f);
      at += IPC_HDR_SIZE + f.hdr.length;
   }
   return out;
}

inline int32_t
Word(const std::string &p, size_t at)
{
   int32_t v = 0;
   if (p.size() >= at + 4) {
      memcpy(&v, p.data() + at, 4);
   }
   return v;
}

/* Whether a query's payload names an accepted interface at the current table. */
inline bool
AcceptableQuery(const std::string &p, bool *exact)
{
   *exact = false;
   int32_t n = Word(p, 0);
   if (p.size() < 4 || n <= 0 || p.size() < 4 + (size_t)n + 8) {
      return false;
   }
   std::string name = p.substr(4, (size_t)n);
   if (name[name.size() - 1] != '\0' || strlen(name.c_str()) != name.size() - 1) {
      return false;
   }
   name.resize(name.size() - 1);
   bool known = name == "remoteUI-temp" || name == "remoteMKS-temp" || name == "tiller-temp";
   *exact = p.size() == 4 + (size_t)n + 8;
   return known && Word(p, 4 + n) == RYXFER_MAJOR && Word(p, 8 + n) == RYXFER_MINOR;
}

/* Every reply answers one request of the peer's, with this process's answers. */
inline void
CheckReplies(const std::string &peerStream, const std::string &written)
{
   bool bad = false;
   std::vector<Frame> replies = Frames(written, &bad);
   size_t whole = 0;
   for (const Frame &f : replies) {
      whole += IPC_HDR_SIZE + f.hdr.length;
   }
   if (bad || whole != written.size()) {
      IPCACCEPT_FUZZ_FAIL("the process wrote %zu bytes that are not whole frames\n",
                          written.size() - whole);
   }
   std::vector<Frame> requests = Frames(peerStream);
   std::vector<bool> answered(requests.size(), false);
   for (const Frame &r : replies) {
      if ((r.hdr.type & IPC_MSG_REPLY) == 0) {
         IPCACCEPT_FUZZ_FAIL("the process sent a request (type %d)\n", r.hdr.type);
      }
      size_t i = 0;
      for (; i < requests.size(); i++) {
         if (!answered[i] && requests[i].hdr.sequence == r.hdr.sequence &&
             (requests[i].hdr.type | IPC_MSG_REPLY) == r.hdr.type) {
            break;
         }
      }
      if (i == requests.size()) {
         IPCACCEPT_FUZZ_FAIL("a reply (type %d, sequence %u) to no request\n",
                             r.hdr.type & IPC_MSG_TYPE_MASK, r.hdr.sequence);
      }
      answered[i] = true;
      const std::string &q = requests[i].payload;
      switch (r.hdr.type & IPC_MSG_TYPE_MASK) {
      case 1:
         if (r.payload.size() != 8 || Word(r.payload, 0) != IPC_MINOR ||
             Word(r.payload, 4) != IPC_MAJOR) {
            IPCACCEPT_FUZZ_FAIL("the base version answered is not %d.%d\n", IPC_MAJOR, IPC_MINOR);
         }
         break;
      case 2: {
         bool exact = false;
         bool ok = AcceptableQuery(q, &exact);
         int32_t accepted = Word(r.payload, 12);
         if (r.payload.size() != 16 || Word(r.payload, 0) != RYXFER_MAJOR ||
             Word(r.payload, 4) != RYXFER_MINOR) {
            IPCACCEPT_FUZZ_FAIL("the table version answered is not %d.%d\n", RYXFER_MAJOR,
                                RYXFER_MINOR);
         }
         if (accepted != 0 && !ok) {
            IPCACCEPT_FUZZ_FAIL("an interface accepted by another name or version\n");
         }
         if (accepted == 0 && ok && exact) {
            IPCACCEPT_FUZZ_FAIL("the current interface refused\n");
         }
         break;
      }
      case CALL_TYPE:
         if (q.size() >= 4 && (r.payload.size() != 4 ||
                               Word(r.payload, 0) != (int32_t)((uint32_t)Word(q, 0) + 1))) {
            IPCACCEPT_FUZZ_FAIL("the call's answer is not its handler's\n");
         }
         break;
      }
   }
}

/* The listener reads at most this much of the connection-data block. */
const size_t kBlockMax = 1024;

/* The block's first parts as the listener splits them. */
inline void
BlockParts(const std::string &block, std::vector<std::string> *parts)
{
   std::string b = block.substr(0, block.size() < kBlockMax ? block.size() : kBlockMax);
   for (size_t i = 0; i < b.size();) {
      size_t len = strnlen(b.data() + i, b.size() - i);
      parts->push_back(b.substr(i, len));
      i += len + 1;
   }
}

inline void
SendAll(int fd, const std::string &s, size_t *sent, size_t piece)
{
   while (*sent < s.size()) {
      size_t n = s.size() - *sent < piece ? s.size() - *sent : piece;
      ssize_t w = write(fd, s.data() + *sent, n);   // non-blocking; SIGPIPE is ignored
      if (w <= 0) {
         if (w < 0 && errno == EAGAIN) {
            return;
         }
         *sent = s.size();   // the process closed its end: nothing more reaches it
         return;
      }
      *sent += (size_t)w;
      if (piece < s.size()) {
         return;
      }
   }
}

inline void
FuzzOne(const uint8_t *data, size_t size)
{
   if (size < 3) {
      return;
   }
   Init();
   State &s = S();
   const int kind = data[0] & 3;
   const bool pieces = (data[0] & 4) != 0;
   const size_t piece = pieces ? 1 + ((data[0] >> 4) & 7) : (size_t)-1;
   size_t blockLen = (size_t)(data[1] | (data[2] << 8)) & 0x7ff;
   if (blockLen > size - 3) {
      blockLen = size - 3;
   }
   const std::string block((const char *)data + 3, blockLen);
   const std::string stream((const char *)data + 3 + blockLen, size - 3 - blockLen);

   const int fdsBefore = CountFds();
   s.accepted = NULL;
   s.accepts = s.losses = 0;
   if (kind == WRONG_USER) {
      Cnx_SetHandOverSenderUid(getuid() + 1);
   }

   // mine: the peer's end, written (and read when a socket); theirs: passed over.
   const bool viaPipe = kind == PASS_ONE && (data[0] & VARIANT) != 0;
   int mine = -1, theirs = -1;
   int pair[2];
   if ((viaPipe ? pipe(pair) : socketpair(AF_UNIX, SOCK_STREAM, 0, pair)) != 0) {
      IPCACCEPT_FUZZ_FAIL("no socket pair\n");
   }
   mine = viaPipe ? pair[1] : pair[0];
   theirs = viaPipe ? pair[0] : pair[1];
   std::vector<int> passed;
   if (kind != PASS_NONE) {
      passed.push_back(theirs);
   }
   for (int i = kind == PASS_MORE ? ((data[0] & VARIANT) != 0 ? 8 : 1) : 0; i > 0; i--) {
      passed.push_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
   }
   int daemon = socket(AF_UNIX, SOCK_STREAM, 0);
   struct sockaddr_un a;
   memset(&a, 0, sizeof a);
   a.sun_family = AF_UNIX;
   snprintf(a.sun_path, sizeof a.sun_path, "%s", s.sock.c_str());
   if (daemon < 0 || connect(daemon, (struct sockaddr *)&a, sizeof a) != 0) {
      IPCACCEPT_FUZZ_FAIL("cannot reach the listener: %s\n", strerror(errno));
   }

   // The daemon's hand-over, sent before the listener takes the connection.
   char byte = 0;
   struct iovec iov = { &byte, 1 };
   union {
      char buf[CMSG_SPACE(9 * sizeof(int))];
      struct cmsghdr align;
   } control;
   memset(&control, 0, sizeof control);
   struct msghdr msg;
   memset(&msg, 0, sizeof msg);
   msg.msg_iov = &iov;
   msg.msg_iovlen = 1;
   if (!passed.empty()) {
      msg.msg_control = control.buf;
      msg.msg_controllen = CMSG_SPACE(passed.size() * sizeof(int));
      struct cmsghdr *cm = CMSG_FIRSTHDR(&msg);
      cm->cmsg_level = SOL_SOCKET;
      cm->cmsg_type = SCM_RIGHTS;
      cm->cmsg_len = CMSG_LEN(passed.size() * sizeof(int));
      memcpy(CMSG_DATA(cm), passed.data(), passed.size() * sizeof(int));
   }
   if (sendmsg(daemon, &msg, MSG_NOSIGNAL) != 1 ||
       (!block.empty() &&
        send(daemon, block.data(), block.size(), MSG_NOSIGNAL) != (ssize_t)block.size())) {
      IPCACCEPT_FUZZ_FAIL("the hand-over was not sent\n");
   }
   shutdown(daemon, SHUT_WR);
   // The process holds these now, or has closed them.
   close(theirs);
   for (int fd : passed) {
      if (fd != theirs) {
         close(fd);
      }
   }
   fcntl(mine, F_SETFL, fcntl(mine, F_GETFL) | O_NONBLOCK);

   size_t sent = 0;
   if (!pieces) {
      SendAll(mine, stream, &sent, piece);
   }
   bool handedOver = false, closed = false, ended = false;
   std::string written;
   for (int64_t deadline = ipctest::NowMs() + 10000;;) {
      if (sent < stream.size()) {
         SendAll(mine, stream, &sent, piece);
      } else if (!closed) {
         if (viaPipe) {
            close(mine);
            mine = -1;
         } else {
            shutdown(mine, SHUT_WR);
         }
         closed = true;
      }
      ipctest::MainLoopTurn();
      char buf[4096];
      ssize_t r = 0;
      while (mine != -1 && (r = recv(mine, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
         written.append(buf, (size_t)r);
      }
      ended = r == 0;   // a pipe is never read back: nothing can be written into it
      if (!handedOver) {
         // The listener is done with the hand-over when it closes the daemon's connection.
         int32_t marker;
         ssize_t m;
         while ((m = recv(daemon, &marker, sizeof marker, MSG_DONTWAIT)) > 0) {
         }
         handedOver = m == 0;
      }
      bool gone = s.accepted == NULL ||
                  (s.accepted->generation != s.generation || !s.accepted->inUse);
      if (handedOver && closed && gone && (ended || s.accepts == 0)) {
         break;
      }
      if (ipctest::NowMs() > deadline) {
         IPCACCEPT_FUZZ_FAIL("the peer was not ended (hand-over %s, %s, %zu of %zu bytes sent)\n",
                             handedOver ? "done" : "pending",
                             s.accepts == 0 ? "none accepted" : gone ? "disposed" : "still held",
                             sent, stream.size());
      }
   }
   close(daemon);
   if (mine != -1) {
      close(mine);
   }
   if (kind == WRONG_USER) {
      Cnx_SetHandOverSenderUid(getuid());
   }

   const bool expectAccept = kind == PASS_ONE;
   if (s.accepts != (expectAccept ? 1 : 0)) {
      IPCACCEPT_FUZZ_FAIL("%d peers accepted of a hand-over that %s\n", s.accepts,
                          expectAccept ? "passes one socket" : "must be refused");
   }
   if (s.losses != s.accepts) {
      IPCACCEPT_FUZZ_FAIL("%d losses reported of %d peers\n", s.losses, s.accepts);
   }
   if (expectAccept) {
      std::vector<std::string> parts;
      BlockParts(block, &parts);
      if (s.hasUser != (parts.size() > 0) || (s.hasUser && s.user != parts[0]) ||
          s.hasAddress != (parts.size() > 1) || (s.hasAddress && s.address != parts[1])) {
         IPCACCEPT_FUZZ_FAIL("the peer's user or address is not the block's\n");
      }
   }
   IPCState *st = IPC_GetState();
   if (st->numThreads != 1 || st->numLastRXThreads != 0) {
      IPCACCEPT_FUZZ_FAIL("%d peers left, %d not disposed of\n", st->numThreads - 1,
                          st->numLastRXThreads);
   }
   if (RYXfer_GetState()->threadState.head != NULL) {
      IPCACCEPT_FUZZ_FAIL("messages left in the receive queue\n");
   }
   CheckReplies(stream, written);
   const int fdsAfter = CountFds();
   if (fdsAfter != fdsBefore) {
      IPCACCEPT_FUZZ_FAIL("%d descriptors before the hand-over, %d after\n", fdsBefore, fdsAfter);
   }
}

/* A request as a peer writes it: the header and the payload the marshaller makes of fmt. */
inline std::string
Request(uint16_t type, uint32_t sequence, uint16_t priority, const char *fmt, ...)
{
   va_list ap;
   va_start(ap, fmt);
   IPCMessage *m = IPCAllocMessage(0);
   m->hdr.length = 0;
   int nArgs = 0;
   m = RYXferMarshall(fmt, m, &ap, &nArgs);
   va_end(ap);
   m->hdr.magic = IPC_MSG_MAGIC;
   m->hdr.sequence = sequence;
   m->hdr.type = type;
   m->hdr.priority = priority;
   m->hdr.timestamp = 0;
   std::string s((const char *)&m->hdr, IPC_HDR_SIZE + m->hdr.length);
   IPCFreeMessage(m);
   return s;
}

/* The connection-data block as the daemon's sender writes it. */
inline std::string
Block(const char *address, Bool ssl)
{
   int sv[2], fd[2];
   if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0 || pipe(fd) != 0 ||
       CnxUnix_PassFd(sv[0], fd[0], address, ssl, FALSE, NULL) != 0) {
      IPCACCEPT_FUZZ_FAIL("the sender wrote no block\n");
   }
   close(sv[0]);
   char byte;
   struct iovec iov = { &byte, 1 };
   union {
      char buf[CMSG_SPACE(sizeof(int))];
      struct cmsghdr align;
   } control;
   struct msghdr msg;
   memset(&msg, 0, sizeof msg);
   msg.msg_iov = &iov;
   msg.msg_iovlen = 1;
   msg.msg_control = control.buf;
   msg.msg_controllen = sizeof control.buf;
   if (recvmsg(sv[1], &msg, 0) != 1) {
      IPCACCEPT_FUZZ_FAIL("no hand-over read back\n");
   }
   for (struct cmsghdr *cm = CMSG_FIRSTHDR(&msg); cm != NULL; cm = CMSG_NXTHDR(&msg, cm)) {
      int passed;
      memcpy(&passed, CMSG_DATA(cm), sizeof passed);
      close(passed);
   }
   std::string b;
   char buf[2048];
   for (ssize_t r; (r = read(sv[1], buf, sizeof buf)) > 0;) {
      b.append(buf, (size_t)r);
   }
   close(sv[1]);
   close(fd[0]);
   close(fd[1]);
   return b;
}

inline std::string
Input(uint8_t mode, const std::string &block, const std::string &stream)
{
   std::string s(1, (char)mode);
   s.push_back((char)(block.size() & 0xff));
   s.push_back((char)(block.size() >> 8));
   return s + block + stream;
}

/* Named inputs: a remote console's negotiation and first requests, refusals, cut streams. */
inline std::vector<std::pair<std::string, std::string>>
Seeds()
{
   Init();
   const std::string block = Block("10.1.2.3", FALSE);
   const uint16_t hi = 6;   // a console's priority claim: above the VM process's
   const std::string hello = Request(1, 1, hi, "") +
                             Request(2, 2, hi, ">s>d>d", "remoteUI-temp", RYXFER_MAJOR,
                                     RYXFER_MINOR);
   const std::string work = Request(CALL_TYPE, 3, hi, ">d", 41) +
                            Request(SEND_TYPE, 4, hi, ">d>d>f>l>s>b", 1, 2, 3.0, (int64_t)4,
                                    "five", "six", 3) +
                            Request(201, 5, hi, "") + Request(203, 6, hi, ">d", 1) +
                            Request(3, 7, hi, "");
   const std::string older = Request(2, 2, hi, ">s>d>d", "remoteUI-temp", 10, 34) +
                             Request(2, 3, hi, ">s>d>d", "someone-else", RYXFER_MAJOR,
                                     RYXFER_MINOR);
   const std::string early = Request(CALL_TYPE, 1, hi, ">d", 7) + Request(202, 2, hi, "");
   std::string cut = hello + Request(CALL_TYPE, 3, hi, ">d", 9);
   cut.resize(cut.size() - 2);
   return {
      { "negotiated", Input(PASS_ONE, block, hello + work) },
      { "pieces", Input(PASS_ONE | 4 | 0x30, block, hello + work) },
      { "early-then-negotiated", Input(PASS_ONE, block, early + hello) },
      { "refused-version", Input(PASS_ONE, block, Request(1, 1, hi, "") + older + early) },
      { "never-negotiates", Input(PASS_ONE, block, early) },
      { "cut-message", Input(PASS_ONE | 4, block, cut) },
      { "low-priority-call", Input(PASS_ONE, block,
                                   hello + Request(CALL_TYPE, 3, 2, ">d", 1)) },
      { "ssl", Input(PASS_ONE, Block("10.1.2.4", TRUE), hello) },
      { "no-descriptor", Input(PASS_NONE, block, hello) },
      { "two-descriptors", Input(PASS_MORE, block, hello) },
      { "nine-descriptors", Input(PASS_MORE | VARIANT, block, hello) },
      { "pipe", Input(PASS_ONE | VARIANT, block, hello + work) },
      { "wrong-user", Input(WRONG_USER, block, hello) },
      { "short-block", Input(PASS_ONE, std::string("root\0", 5), hello) },
   };
}

}  // namespace ipcacceptfuzz

#endif
