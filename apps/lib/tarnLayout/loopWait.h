/*
 * tarnLayout::LoopWait: the wait the VM client makes on the network while
 * a connection is opened (VMClientWait), turned into turns of the console's
 * main loop, so that the console keeps drawing and taking input, until the
 * descriptor is ready, the time-out, or Cancel.  Its hold keeps the
 * console's Tarn callbacks out of those turns while the VM client waits
 * under a Tarn connection's lock.  Main loop only; the object outlives the
 * VM client call it is given to.
 */
#ifndef QARSEN_TARNLAYOUT_LOOPWAIT_H
#define QARSEN_TARNLAYOUT_LOOPWAIT_H

#include <string>

#include <sigc++/sigc++.h>

#include "tarn/tarn.h"
#include "vmclient/vmclient.h"

namespace tarnLayout {

class LoopWait {
public:
   /*
    * holdTarn: the console's Tarn callbacks are kept out of its turns.  A
    * screen's connection, made while the user goes on with the console,
    * leaves them running: the new connection keeps its own out of its
    * handshake, and nothing else knows it yet.
    */
   explicit LoopWait(bool holdTarn = true);
   LoopWait(const LoopWait &) = delete;
   LoopWait &operator=(const LoopWait &) = delete;

   const VMClientWait *Get() const { return &wait; }
   /* The wait under way, and every later one, gives up. */
   void Cancel() { cancelled = true; }
   bool IsCancelled() const { return cancelled; }

private:
   static int Fn(void *self, int fd, short events, int timeoutMs);
   static void Hold(void *self, Bool hold);

   VMClientWait wait;
   bool cancelled = false;
   bool holdTarn;
};

/*
 * tarnLayout::CommandWait: the console's waits for a server once it is
 * connected, turned into turns of the main loop: the VM client's waits of
 * a command on its pipe (VMClientCommandWait: a commit, a mount, an
 * unmount waiting for the server's answer), and a Tarn wait for a value
 * of the server's to change (LoopTurn, from the console's Tarn wait
 * callback).
 *
 * The waits of one connection from the first of a command to the loop's
 * next turn after its last are one Frame: a command's commit, its
 * answer's parts and the wait for its status make one wait with one
 * bound, from the start, however the server drips its bytes.
 *
 * A wait is a point where anything could run, so every wait follows one
 * rule.  The user's input is the observer's to take for the whole frame
 * (Started to Ended): the console's shell holds it behind its Waiting
 * window, so no click or key can close, quit or switch anything the
 * waiting code uses.  A pipe wait runs the loop with the console's Tarn
 * callbacks held, so no callback runs inside the half-made commit or
 * mount; Tarn refuses a second call on the waiting connection (-50) and
 * a commit or write on the committing context, and frees a context freed
 * meanwhile once its commit is over.  Timers and idles that would end
 * what a wait uses or make a synchronous call on a server run outside
 * waits (WhenIdle); a command (EntryOp::Send) started meanwhile waits its
 * turn there too.  Waits nest: one started from inside another (another
 * server's command, from a timer) ends first.
 *
 * The observer shows the frame: Slow once it has lasted kSlowMs, Silent
 * at the bound, where the user may wait longer (WaitLonger: asked again
 * after another bound) or give up on the server (GiveUp, also the Waiting
 * window's Cancel: the command fails with -48 and the connection ends as
 * a lost one).  Without an observer, the bound gives up.  Main loop only;
 * a wait on another thread polls and gives up at the bound.
 */
class CommandWait {
public:
   static const unsigned kSlowMs = 500;
   static const unsigned kDefaultBoundMs = 30000;

   class Frame {
   public:
      const std::string &GetCnxPath() const { return cnxPath; }
      /* What the console was doing (Activity), "" when nobody said. */
      const std::string &GetActivity() const { return activity; }
      /* The bound in whole seconds, for the messages. */
      unsigned GetBoundS() const;
      bool IsAsking() const { return asking; }
      bool HasGivenUp() const { return gaveUp; }
      void WaitLonger();
      /* Ends the wait and the connection: its command fails with -48. */
      void GiveUp();

   private:
      friend class CommandWait;
      Frame(const std::string &cnxPath, const std::string &activity);
      void ArmSilent(unsigned ms);

      std::string cnxPath;
      std::string activity;
      int active = 0;        /* waits of it under way */
      int fd = -1;           /* its pipe's readable descriptor, once a pipe wait named it */
      int bounded = 0;       /* LoopTurns of a caller with a bound of its own under way */
      bool overdue = false;  /* its bound came in one of those: the caller says so */
      bool gaveUp = false;
      bool asking = false;
      bool disconnected = false;
      unsigned silentId = 0;
      unsigned slowId = 0;
      unsigned endId = 0;    /* its end, at the loop's next turn */
   };

   class Observer {
   public:
      virtual ~Observer() {}
      /* A frame starts: the console's input is held until it ends. */
      virtual void Started(Frame *frame) = 0;
      virtual void Slow(Frame *frame) = 0;
      virtual void Silent(Frame *frame) = 0;
      /* After every Started: the wait is over, answered or given up. */
      virtual void Ended(Frame *frame) = 0;
   };

   /*
    * What the console is doing while it lasts, for the messages: the
    * latest of those given for the waiting connection, else the latest of
    * those given for none (a scope on the stack around a commit).
    */
   class Activity {
   public:
      explicit Activity(const std::string &what);
      Activity(const std::string &cnxPath, const std::string &what);
      ~Activity();
      Activity(const Activity &) = delete;
      Activity &operator=(const Activity &) = delete;
   };

   /*
    * Makes the VM client's command waits this class's (nullptr: the pipe's
    * own); db is the console's database, whose connections a frame given
    * up on between pipe waits is ended on.
    */
   static void Install(Observer *observer, TarnDb *db = nullptr);
   static void Uninstall();
   /* Installed, and called on the thread that installed it (the main loop's). */
   static bool IsInstalledHere();
   static void SetBoundMs(unsigned ms);
   static unsigned GetBoundMs();
   /* A wait is under way (a frame's wait is on the stack). */
   static bool IsWaiting();
   static bool IsWaitingOn(const std::string &cnxPath);
   static std::string CurrentActivity(const std::string &cnxPath = "");
   /* slot from a later turn of the loop once no wait is under way. */
   static void WhenIdle(const sigc::slot<void> &slot);
   /* slot now when no wait is under way, else as WhenIdle. */
   static void OutsideWaits(const sigc::slot<void> &slot);
   /* Every frame gives up (the console is going). */
   static void GiveUpAll();
   /*
    * One turn of a Tarn wait for a value of cnxPath's server (at most
    * *remainingMs, -1 without limit; counted down), in cnxPath's frame.
    * Where a pipe wait of the frame named the connection's descriptor
    * (a command's commit, then the wait for its status), the turn reads
    * what the server sent itself, with the Tarn callbacks held as in a
    * pipe wait; else the callbacks run, to bring the value.  A frame given
    * up on ends the connection and sets *remainingMs to 0.  A caller with
    * a bound of its own (*remainingMs not -1) is not asked about at the
    * frame's bound: the turn ends with *remainingMs 0 and the caller says
    * the server did not answer, keeping the connection.
    */
   static void LoopTurn(const std::string &cnxPath, int32_t *remainingMs);

private:
   static int Fn(void *data, const char *cnxPath, int fd, short events);
   static int PollFn(const char *cnxPath, int fd, short events);
   static Frame *Enter(const std::string &cnxPath);
   static void Leave(Frame *f);
};

}  // namespace tarnLayout

#endif
