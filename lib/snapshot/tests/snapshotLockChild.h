// A child process standing in for a running VM: it holds file locks (as a
// VM holds its disks: the top link exclusively, its parents shared) until
// the object goes.
#ifndef SNAPSHOT_TESTS_SNAPSHOTLOCKCHILD_H
#define SNAPSHOT_TESTS_SNAPSHOTLOCKCHILD_H

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "file/fileLock.h"

class LockChild {
public:
   /* Each file with readLock TRUE for a shared lock; locked_ tells whether all were taken. */
   explicit LockChild(const std::vector<std::pair<std::string, bool>> &files)
   {
      int ready[2];
      if (pipe(ready) != 0) {
         return;
      }
      pid_ = fork();
      if (pid_ == 0) {
         char ok = 'y';
         for (const auto &f : files) {
            if (FileLock_Lock(f.first.c_str(), f.second ? TRUE : FALSE) != 1) {
               ok = 'n';
            }
         }
         if (write(ready[1], &ok, 1) != 1) {
            _exit(1);
         }
         pause();
         _exit(0);
      }
      char ok = 0;
      locked_ = pid_ > 0 && read(ready[0], &ok, 1) == 1 && ok == 'y';
      close(ready[0]);
      close(ready[1]);
   }
   /* The dead holder's locks are broken by the next locker. */
   ~LockChild()
   {
      if (pid_ > 0) {
         kill(pid_, SIGKILL);
         waitpid(pid_, NULL, 0);
      }
   }
   bool locked_ = false;

private:
   pid_t pid_ = -1;
};

#endif
