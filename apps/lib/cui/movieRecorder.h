/*
 * One movie capture of a VM's screen.  Recording is not driven yet: a
 * recorder never runs, and Stop reports it stopped at once.
 */
#ifndef QARSEN_CUI_MOVIERECORDER_H
#define QARSEN_CUI_MOVIERECORDER_H

#include <string>

#include <sigc++/sigc++.h>

#include "cui/cui.h"

namespace cui {

class VM;

class MovieRecorder : public sigc::trackable {
public:
   enum State { RECORDING = 0, STOPPED = 1, NONE = 2 };

   MovieRecorder(const std::string &fileName, VM *vm, int quality, bool emptyFrames)
      : fileName(fileName), vm(vm), quality(quality), emptyFrames(emptyFrames)
   {
   }

   int GetState() const { return state; }
   /* Emits changed and then stopped; error is not called. */
   void Stop(const ErrorSlot &error);

   sigc::signal<void> changed;
   sigc::signal<void> stopped;

private:
   std::string fileName;
   VM *vm;
   int quality;
   bool emptyFrames;
   int state = NONE;
};

}  // namespace cui

#endif
