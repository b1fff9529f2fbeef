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

#include "vmclient/vmclient.h"

namespace tarnLayout {

class LoopWait {
public:
   LoopWait();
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
};

/*
 * tarnLayout::CommandWait: the console's waits for a server once it is
 * connected (VMClientCommandWait: a commit, a mount, an unmount waiting
 * for the server's answer), turned into turns of the main loop.
 *
 * A wait runs the loop with the console's Tarn callbacks held, so that no
 * callback runs inside the half-made commit or mount; Tarn itself refuses
 * a second exchange on the same connection and a commit or write on the
 * committing context (-50).  A command (EntryOp::Send) started meanwhile
 * waits its turn (WhenIdle); dialogs keep what they commit from being
 * asked again while it waits.  Waits nest: one started from inside
 * another (another server's command) ends first.
 *
 * The observer shows the wait: Slow once it has lasted kSlowMs, Silent
 * when the server has said nothing for the bound, where the user may wait
 * longer (WaitLonger: asked again after another bound) or give up on the
 * server (GiveUp: the command fails with -48 and the connection is lost,
 * the road of a lost connection).  Without an observer, the bound gives up.
 * Main loop only; a wait on another thread polls and gives up at the bound.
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
      void WaitLonger();
      void GiveUp();

   private:
      friend class CommandWait;
      Frame(const std::string &cnxPath, const std::string &activity);
      void ArmSilent();

      std::string cnxPath;
      std::string activity;
      bool ready = false;
      bool gaveUp = false;
      bool asking = false;
      bool told = false;   /* the observer has heard of it: it hears the end too */
      unsigned silentId = 0;
      unsigned slowId = 0;
   };

   class Observer {
   public:
      virtual ~Observer() {}
      virtual void Slow(Frame *frame) = 0;
      virtual void Silent(Frame *frame) = 0;
      /* After Slow or Silent only: the wait is over, answered or given up. */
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

   /* Makes the VM client's command waits this class's (nullptr: the pipe's own). */
   static void Install(Observer *observer);
   static void Uninstall();
   static void SetBoundMs(unsigned ms);
   static unsigned GetBoundMs();
   static bool IsWaiting();
   static bool IsWaitingOn(const std::string &cnxPath);
   static std::string CurrentActivity(const std::string &cnxPath = "");
   /* slot from a later turn of the loop once no wait is under way. */
   static void WhenIdle(const sigc::slot<void> &slot);

private:
   static int Fn(void *data, const char *cnxPath, int fd, short events);
   static int PollFn(const char *cnxPath, int fd, short events);
};

}  // namespace tarnLayout

#endif
