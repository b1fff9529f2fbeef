/*
 * A LAN segment of a team: a private network between member VMs, kept as
 * a Kilnor handle of the LAN-segment kind whose name, bandwidth limit,
 * simulated packet loss and private-network id are numbered properties.
 * A member's network adapter is on the segment when its connection type
 * is the private network and its id is the segment's.
 *
 * Beside the segment object stand the segment editor's static services:
 * the connection-type presets (built on first use, so their names are
 * localised after the message catalogue is loaded), the name proposed for
 * a new segment, and the check of the editor's input.
 *
 * Segments are reference counted (the first reference is the creator's)
 * and handed around as TeamNetRef.  Everything runs on the main loop.
 */
#ifndef QARSEN_CUI_TEAMNET_H
#define QARSEN_CUI_TEAMNET_H

#include <string>

#include <sigc++/sigc++.h>

#include "kilnor/kilnor.h"
#include "kilnorxx/kilnor.h"
#include "tarnxx/tarn.h"

namespace cui {

class TeamNet : public tarn::RefCounter, public sigc::trackable {
public:
   /* One link-type preset of the segment editor. */
   struct ConnectionTypeDescriptor {
      int code;   /* -1 unlimited, 0 custom, else the bandwidth */
      std::string name;
      int bandwidth;   /* kilobits per second */
   };

   /*
    * Takes a reference of its own to handle and follows its change event.
    * Throws kilnor::Error when the handle takes no event callback (the
    * reference is dropped again).
    */
   explicit TeamNet(KilnorHandle handle);
   ~TeamNet() override;

   KilnorHandle GetHandle() const { return handle.handle; }

   /* Property reads and writes; a Kilnor failure is thrown as kilnor::Error with its code. */
   std::string GetName() const;
   void SetName(const std::string &name);
   /* Kilobits per second; -1 is unlimited. */
   int GetBandwidth() const;
   void SetBandwidth(int kbps);
   /* Tenths of a percent, 0 to 1000. */
   int GetPacketLoss() const;
   void SetPacketLoss(int tenths);
   /* Compared with a network adapter's hostif/pvn/pvnID/. */
   std::string GetPvnID() const;

   static int GetConnectionTypeCount();
   /* Null for an index outside the table. */
   static const ConnectionTypeDescriptor *GetConnectionTypeDescriptor(int index);
   /* The first preset of that bandwidth, else the custom one. */
   static int FindConnectionType(int bandwidth);
   static int GetUnlimitedIndex();
   static int GetCustomIndex();
   /* "LAN n". */
   static std::string MakeNewName(int n);
   /*
    * The segment editor's input: a name, a bandwidth of -1 to 10000000 and
    * a packet loss of 0 to 1000, the numbers read as strtol reads them.
    * False with the first complaint in *error (when given) otherwise.
    * Uniqueness of the name is the team's business.
    */
   static bool Validate(const std::string &name, const std::string &bandwidth,
                        const std::string &packetLoss, std::string *error);
   static std::string GetNameInUseText();

   /* The handle reported a change; read the values back. */
   sigc::signal<void> changed;

private:
   static void OnKilnorEvent(KilnorHandle h, int eventType, KilnorHandle arg, void *clientData);

   kilnor::Handle handle;
};

typedef tarn::RefPtr<TeamNet> TeamNetRef;

}  // namespace cui

#endif
