/*
 * One movie capture of a running VM's screen.  The recording is made on
 * the VM's side, by the owner of its mks/ subtree: the recorder starts it
 * with "beginRecording" and ends it with "endRecording" in the VM's
 * mks/cmd/##/, and follows its element of mks/recordings/ (named by the
 * start command's index/) until the status there reads "stopped".
 *
 * Success of Start is not reported: it shows as changed.  The end shows
 * as changed and then stopped, once.  A handler of stopped may delete the
 * recorder.
 */
#ifndef QARSEN_CUI_MOVIERECORDER_H
#define QARSEN_CUI_MOVIERECORDER_H

#include <string>

#include <sigc++/sigc++.h>

#include "cui/cui.h"
#include "tarnLayout/cmd.h"
#include "tarnxx/tarn.h"

namespace cui {

class VM;

class MovieRecorder : public sigc::trackable {
public:
   enum State { RECORDING = 0, STOPPED = 1, OTHER = 2, NONE = OTHER };
   enum Quality { QUALITY_LOW = 0, QUALITY_MEDIUM = 1, QUALITY_HIGH = 2 };

   /* quality: a Quality; anything else fails Start's consistency check. */
   MovieRecorder(const std::string &fileName, VM *vm, int quality, bool emptyFrames);
   ~MovieRecorder();
   MovieRecorder(const MovieRecorder &) = delete;
   MovieRecorder &operator=(const MovieRecorder &) = delete;

   /* The quality as the start command sends it. */
   static const char *QualityText(int quality);

   /* Refused at once, sending nothing, unless the VM is powered on. */
   void Start(const ErrorSlot &error);
   /*
    * Asks the VM side to end the recording; its status change ends it
    * here.  A capture whose start is still unanswered is ended as soon as
    * its index is known; one that never started has nothing to end and
    * reports stopped at once.
    */
   void Stop(const ErrorSlot &error);
   /* RECORDING or STOPPED from the recording's status/, OTHER before that or when unreadable. */
   int GetState() const;

   sigc::signal<void> changed;
   sigc::signal<void> stopped;

private:
   void OnStarted(const tarnLayout::rpc::Cmd &cmd, const ErrorSlot &error);
   void OnStartFailed();
   void OnStatus();
   void SendStop(const ErrorSlot &error);
   void Finish();

   std::string fileName;
   VM *vm;
   int quality;
   bool emptyFrames;
   tarn::CtxRef ctx;   /* made once the index is known, standing at the recording's element */
   std::string index;
   bool starting = false;
   bool stopWanted = false;
   ErrorSlot stopError;
   bool finished = false;
};

}  // namespace cui

#endif
