/*
 * Presents one Kilnor LAN handle as an object whose getters and setters go straight to the
 * library's properties, so no value is cached here. Library failures pass through Check and
 * surface as kilnor::Error. A change event on the handle enters through the static callback and
 * leaves as the changed signal, from the registration in the constructor until the destructor ends
 * it. The static services share one preset table, filled by the first call that needs it.
 */
#include "cui/teamNet.h"

#include <errno.h>
#include <stdlib.h>

#include <vector>

#include "cui/cui.h"
#include "kilnor/kilnorJob.h"
#include "kilnor/kilnorLan.h"

namespace cui {

namespace {

struct PresetTable {
   std::vector<TeamNet::ConnectionTypeDescriptor> rows;
   int unlimited = -1;
   int custom = -1;
};

// Fills the table once; later calls find rows non-empty and return the same object. As no row is
// added or removed afterwards, the indices and row pointers handed out stay valid.
PresetTable &
Presets()
{
   static PresetTable table;
   if (!table.rows.empty()) {
      return table;
   }
   static const struct {
      int code;
      const char *msg;
   } rows[] = {
      {28, "@&!*@*@(msg.cui.TeamNet.CT_Modem28)Modem (28.8 Kbps)"},
      {56, "@&!*@*@(msg.cui.TeamNet.CT_Modem56)Modem (56 Kbps)"},
      {64, "@&!*@*@(msg.cui.TeamNet.CT_ISDN64)ISDN 1b (64 Kbps)"},
      {128, "@&!*@*@(msg.cui.TeamNet.CT_ISDN128)ISDN 2b (128 Kbps)"},
      {192, "@&!*@*@(msg.cui.TeamNet.CT_LeasedLine192)Leased Line (192 Kbps)"},
      {1544, "@&!*@*@(msg.cui.TeamNet.CT_LeasedLineT1)Leased Line T1 (1.544 Mbps)"},
      {4000, "@&!*@*@(msg.cui.TeamNet.CT_Cable4M)Cable (4 Mbps)"},
      {10000, "@&!*@*@(msg.cui.TeamNet.CT_Cable10M)Cable (10 Mbps)"},
      {45000, "@&!*@*@(msg.cui.TeamNet.CT_LeasedLineT3)Leased Line T3 (45 Mbps)"},
      {100000, "@&!*@*@(msg.cui.TeamNet.CT_Cable100M)Cable (100 Mbps)"},
      {-1, "@&!*@*@(msg.cui.TeamNet.CT_Unrestricted)Unlimited"},
      {0, "@&!*@*@(msg.cui.TeamNet.CT_Custom)Custom"},
   };
   for (const auto &r : rows) {
      if (r.code == -1) {
         // The size before push_back is the index this row is about to get: with ten speeds ahead
         // of it, Unlimited lands on 10 and Custom on 11.
         table.unlimited = static_cast<int>(table.rows.size());
      } else if (r.code == 0) {
         table.custom = static_cast<int>(table.rows.size());
      }
      table.rows.push_back({r.code, Localize(r.msg), r.code});
   }
   return table;
}

/*
 * strtol's reading of text, refused (false) when it lies outside [lo, hi].
 * The long is checked before it is narrowed, so "4294967295" is out of
 * range rather than -1.
 */
bool
ReadInRange(const std::string &text, long lo, long hi)
{
   // strtol does not clear errno on success, so a leftover ERANGE would refuse a good number.
   errno = 0;
   // Without an end pointer, trailing text is ignored and text without digits counts as 0: "12abc"
   // reads as 12, "abc" as 0.
   long v = strtol(text.c_str(), nullptr, 10);
   return errno != ERANGE && v >= lo && v <= hi;
}

/*
 * The message as a format without arguments shows it: each "%%" as one
 * "%".  Done by hand, so a translation with a stray conversion cannot
 * read arguments that are not there.
 */
std::string
Unescape(const std::string &msg)
{
   std::string out;
   for (size_t i = 0; i < msg.size(); i++) {
      // The first "%" of a pair is copied and the second skipped, so "100%%" becomes "100%"; a
      // lone "%" is kept.
      out += msg[i];
      if (msg[i] == '%' && i + 1 < msg.size() && msg[i + 1] == '%') {
         i++;
      }
   }
   return out;
}

void
Check(KilnorError err)
{
   if (err != KILNOR_OK) {
      throw kilnor::Error(err);
   }
}

// The string the library allocates is freed here once copied, and a null one reads as "". A failed
// read throws before the copy.
std::string
GetString(KilnorHandle h, int id)
{
   char *value = nullptr;
   Check(Kilnor_GetProperties(h, id, &value, 0));
   std::string copy = value != nullptr ? value : "";
   free(value);
   return copy;
}

int
GetInt(KilnorHandle h, int id)
{
   int32_t value = 0;
   Check(Kilnor_GetProperties(h, id, &value, 0));
   return value;
}

}  // namespace

TeamNet::TeamNet(KilnorHandle h)
{
   Kilnor_AddRefHandle(h, __FILE__, __LINE__);
   // Stored before the registration is checked: ~TeamNet does not run when the constructor throws,
   // but the handle member, already built, is still destroyed.
   handle.handle = h;
   // The holder drops the reference if this throws.
   Check(Kilnor_RegisterEventCallback(h, KILNOR_EVENT_PROPERTIES_CHANGED, &TeamNet::OnKilnorEvent, this));
}

TeamNet::~TeamNet()
{
   // The handle member still holds its reference here. Callback and client data must match those
   // of the registration; a callback left behind would reach a destroyed object.
   Kilnor_UnregisterEventCallback(handle.handle, KILNOR_EVENT_PROPERTIES_CHANGED, &TeamNet::OnKilnorEvent,
                                  this);
}

void
TeamNet::OnKilnorEvent(KilnorHandle, int, KilnorHandle, void *clientData)
{
   static_cast<TeamNet *>(clientData)->changed.emit();
}

std::string
TeamNet::GetName() const
{
   return GetString(handle.handle, KILNOR_PROPERTY_LAN_NAME);
}

void
TeamNet::SetName(const std::string &name)
{
   Check(Kilnor_SetProperties(handle.handle, KILNOR_PROPERTY_LAN_NAME, name.c_str(), 0));
}

int
TeamNet::GetBandwidth() const
{
   return GetInt(handle.handle, KILNOR_PROPERTY_LAN_BANDWIDTH);
}

void
TeamNet::SetBandwidth(int kbps)
{
   Check(Kilnor_SetProperties(handle.handle, KILNOR_PROPERTY_LAN_BANDWIDTH, kbps, 0));
}

int
TeamNet::GetPacketLoss() const
{
   return GetInt(handle.handle, KILNOR_PROPERTY_LAN_PACKET_LOSS);
}

void
TeamNet::SetPacketLoss(int tenths)
{
   Check(Kilnor_SetProperties(handle.handle, KILNOR_PROPERTY_LAN_PACKET_LOSS, tenths, 0));
}

std::string
TeamNet::GetPvnID() const
{
   return GetString(handle.handle, KILNOR_PROPERTY_LAN_PVN);
}

int
TeamNet::GetConnectionTypeCount()
{
   return static_cast<int>(Presets().rows.size());
}

const TeamNet::ConnectionTypeDescriptor *
TeamNet::GetConnectionTypeDescriptor(int index)
{
   const PresetTable &t = Presets();
   if (index < 0 || index >= static_cast<int>(t.rows.size())) {
      return nullptr;
   }
   return &t.rows[index];
}

// Searches in table order: 1544 gives index 5, -1 the unlimited row, 0 the custom row itself, and
// 300, which no row has, falls through to the custom index.
int
TeamNet::FindConnectionType(int bandwidth)
{
   const PresetTable &t = Presets();
   for (size_t i = 0; i < t.rows.size(); i++) {
      if (t.rows[i].bandwidth == bandwidth) {
         return static_cast<int>(i);
      }
   }
   return t.custom;
}

int
TeamNet::GetUnlimitedIndex()
{
   return Presets().unlimited;
}

int
TeamNet::GetCustomIndex()
{
   return Presets().custom;
}

std::string
TeamNet::MakeNewName(int n)
{
   Presets();
   return Format(Localize("@&!*@*@(msg.cui.TeamNet.NewNetName)LAN %d").c_str(), n);
}

// The tests run in the order name, bandwidth, packet loss, and only the first failure is worded.
// On success *error is left untouched.
bool
TeamNet::Validate(const std::string &name, const std::string &bandwidth, const std::string &packetLoss,
                  std::string *error)
{
   Presets();
   std::string text;
   if (name.empty()) {
      text = Localize("@&!*@*@(msg.cui.TeamNet.Error.UserInput_NameSize)Please specify a name for the "
                      "segment.");
   } else if (!ReadInRange(bandwidth, -1, 10000000)) {
      text = Localize("@&!*@*@(msg.cui.TeamNet.Error.UserInput_Bandwidth)Please specify a bandwidth limit "
                      "in the range of 0 to 10,000,000 kilobits (10 gigabits) per second, or choose "
                      "\"Unlimited Bandwidth.\"");
   } else if (packetLoss.empty() || !ReadInRange(packetLoss, 0, 1000)) {
      // ReadInRange takes empty text for 0, which is in range, hence the separate empty test. The
      // limit counts tenths of a percent: "25" means 2.5%, "1000" means 100%.
      text = Unescape(Localize("@&!*@*@(msg.cui.TeamNet.Error.UserInput_PacketLoss)Please specify a "
                               "packet loss in the range of 0%% to 100%%."));
   } else {
      return true;
   }
   if (error != nullptr) {
      *error = text;
   }
   return false;
}

std::string
TeamNet::GetNameInUseText()
{
   Presets();
   return Localize("@&!*@*@(msg.cui.Team.Error.UserInput_NameUnique)The given name is already in use by "
                   "another segment in this team. Please specify a different name.");
}

}  // namespace cui
