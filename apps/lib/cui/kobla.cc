/*
 * The host virtual network model.
 */
#include "cui/kobla.h"

#include <stdio.h>

namespace cui {

namespace {

/* order is a permutation of 0 .. count-1. */
bool
IsPermutation(const std::vector<int> &order, int count)
{
   // With the length equal to count and each value in range and not seen before, no index can be
   // left out, so these tests are enough. For count 3, {2, 0, 1} passes, while {0, 0, 1}, {0, 1}
   // and {0, 1, 3} fail. An empty order passes for an empty table.
   if ((int)order.size() != count) {
      return false;
   }
   std::vector<bool> seen(count, false);
   for (int i : order) {
      // The range tests come first because seen[i] is read without a bounds check.
      if (i < 0 || i >= count || seen[i]) {
         return false;
      }
      seen[i] = true;
   }
   return true;
}

/* Position i of table gets what was at order[i]; a checked permutation only. */
template <class T>
bool
Reorder(T *table, int count, const std::vector<int> &order)
{
   if (!IsPermutation(order, count)) {
      return false;
   }
   // The entries are read from a copy, since writing in place would overwrite some before they are
   // read. With A, B, C and order {2, 0, 1} the table becomes C, A, B.
   std::vector<T> old(table, table + count);
   for (int i = 0; i < count; i++) {
      table[i] = old[order[i]];
   }
   return true;
}

/* Moves the entries after index down over it; false for an index not in use. */
template <class T>
bool
RemoveAt(T *table, int *count, int index)
{
   if (index < 0 || index >= *count) {
      return false;
   }
   // Going upward copies each entry before it is overwritten: removing index 1 of A, B, C, D gives
   // A, C, D. Later entries change index, so indexes a caller kept above the removed one must drop
   // by one.
   for (int i = index; i + 1 < *count; i++) {
      table[i] = table[i + 1];
   }
   (*count)--;
   // The vacated slot goes back to its default, which also releases the strings the old entry
   // held.
   table[*count] = T();
   return true;
}

}  // namespace

std::string
KoblaAddressText(KoblaIP ip)
{
   char text[16];
   snprintf(text, sizeof text, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF);
   return text;
}

KoblaVA::KoblaVA() : enabled(true), subnet(0), netmask(0) {}

KoblaVA::KoblaVA(KoblaIP subnet, KoblaIP netmask, const std::string &networkName)
   : enabled(true), subnet(subnet), netmask(netmask), networkName(networkName)
{
}

KoblaVA::~KoblaVA() {}

// Called by KoblaNetwork::UpdateServices, so these copies follow the network; a value written here
// directly lasts until the network's next change.
void
KoblaVA::SetNetwork(KoblaIP s, KoblaIP m, const std::string &n)
{
   subnet = s;
   netmask = m;
   networkName = n;
}

bool
KoblaVA::SetEnabled(bool e)
{
   enabled = e;
   return true;
}

// With no adapters yet there is no index to point at, so bridgeTo starts at -1. SetBridgeTo
// refuses negative values and so cannot bring that state back.
KoblaBridge::KoblaBridge() : enabled(true), automatic(true), adapterCount(0), bridgeTo(-1) {}

KoblaBridge::~KoblaBridge() {}

bool
KoblaBridge::SetEnabled(bool e)
{
   enabled = e;
   return true;
}

bool
KoblaBridge::SetAutomatic(bool a)
{
   automatic = a;
   return true;
}

bool
KoblaBridge::SetBridgeTo(int index)
{
   // The limit is the number of adapters added so far, not the capacity, so adapters must be added
   // before one is chosen.
   if (index < 0 || index >= adapterCount) {
      return false;
   }
   bridgeTo = index;
   return true;
}

bool
KoblaBridge::AddAdapter(const Adapter &adapter)
{
   if (adapterCount >= kMaxAdapters) {
      return false;
   }
   adapters[adapterCount++] = adapter;
   return true;
}

bool
KoblaBridge::SetAdapterIncluded(int index, bool included)
{
   if (index < 0 || index >= adapterCount) {
      return false;
   }
   adapters[index].included = included;
   return true;
}

bool
KoblaBridge::ReorderAdapters(const std::vector<int> &order)
{
   return Reorder(adapters, adapterCount, order);
}

KoblaDHCP::KoblaDHCP() : enabled(true), subnet(0), netmask(0), startIP(0), endIP(0) {}

KoblaDHCP::KoblaDHCP(KoblaIP s, KoblaIP m, const std::string &n)
   : enabled(true),
     subnet(s),
     netmask(m),
     networkName(n),
     startIP(s | (KoblaIP)((int32_t)~m / 2 + 1)),
     endIP((s | ~m) - 2)
{
}

KoblaDHCP::~KoblaDHCP() {}

void
KoblaDHCP::SetNetwork(KoblaIP s, KoblaIP m, const std::string &n)
{
   subnet = s;
   netmask = m;
   networkName = n;
}

bool
KoblaDHCP::SetEnabled(bool e)
{
   enabled = e;
   return true;
}

bool
KoblaDHCP::SetStartIP(KoblaIP ip)
{
   startIP = ip;
   return true;
}

bool
KoblaDHCP::SetEndIP(KoblaIP ip)
{
   endIP = ip;
   return true;
}

long long
KoblaDHCP::GetMaxConnections() const
{
   // Zero must be caught before __builtin_ctz, whose result is undefined for it; the all-ones mask
   // would otherwise give 1 - 2 = -1.
   if (netmask == 0 || netmask == 0xFFFFFFFFu) {
      return 0;
   }
   int h = __builtin_ctz(netmask);
   return (1LL << h) - 2;
}

bool
KoblaDHCP::SetDefaultLease(int days, int hours, int minutes)
{
   defaultLease = {days, hours, minutes};
   return true;
}

bool
KoblaDHCP::SetMaxLease(int days, int hours, int minutes)
{
   maxLease = {days, hours, minutes};
   return true;
}

// Delegates so that the default settings are written in one place only.
KoblaNAT::KoblaNAT() : KoblaNAT(0, 0, "") {}

KoblaNAT::KoblaNAT(KoblaIP s, KoblaIP m, const std::string &n)
   : enabled(true),
     configPort(8080),
     udpTimeout(30),
     activeFTP(true),
     allowAnyOUI(false),
     forwardCount1(0),
     forwardCount0(0),
     dnsOption1(0),
     dnsOption2(2),
     dnsOption3(3),
     dnsFlag(true),
     dnsEntryCount(0),
     nbnsTimeout(2),
     nbnsRetries(3),
     nbdsTimeout(3),
     subnet(s),
     netmask(m),
     networkName(n)
{
}

KoblaNAT::~KoblaNAT() {}

void
KoblaNAT::SetNetwork(KoblaIP s, KoblaIP m, const std::string &n)
{
   subnet = s;
   netmask = m;
   networkName = n;
}

// These setters store the value as given and answer true; range checks are left to the caller.
bool KoblaNAT::SetEnabled(bool v) { enabled = v; return true; }
bool KoblaNAT::SetConfigPort(int v) { configPort = v; return true; }
bool KoblaNAT::SetUDPTimeout(int v) { udpTimeout = v; return true; }
bool KoblaNAT::SetActiveFTP(bool v) { activeFTP = v; return true; }
bool KoblaNAT::SetAllowAnyOUI(bool v) { allowAnyOUI = v; return true; }
bool KoblaNAT::SetNBNSTimeout(int v) { nbnsTimeout = v; return true; }
bool KoblaNAT::SetNBNSRetries(int v) { nbnsRetries = v; return true; }
bool KoblaNAT::SetNBDSTimeout(int v) { nbdsTimeout = v; return true; }
bool KoblaNAT::SetDnsOption1(int v) { dnsOption1 = v; return true; }
bool KoblaNAT::SetDnsOption2(int v) { dnsOption2 = v; return true; }
bool KoblaNAT::SetDnsOption3(int v) { dnsOption3 = v; return true; }
bool KoblaNAT::SetDnsFlag(bool v) { dnsFlag = v; return true; }

int
KoblaNAT::AddPortForward(int selector, const PortForward &entry)
{
   PortForward *table;
   int *count;
   if (selector == 1) {
      table = forwards1;
      count = &forwardCount1;
   } else if (selector == 0) {
      table = forwards0;
      count = &forwardCount0;
   } else {
      return -1;
   }
   if (*count >= kMaxForwards) {
      return -1;
   }
   // The count rises before it is returned, so the new entry sits at the result minus one: the
   // first add returns 1 and fills index 0.
   table[(*count)++] = entry;
   return *count;
}

int
KoblaNAT::RemovePortForward(int selector, int index)
{
   PortForward *table = selector == 1 ? forwards1 : forwards0;
   int *count = selector == 1 ? &forwardCount1 : &forwardCount0;
   // Removing the last remaining entry returns 0, which is success; callers must test for -1, not
   // for zero.
   return RemoveAt(table, count, index) ? *count : -1;
}

bool
KoblaNAT::AddDnsEntry(const DnsEntry &entry)
{
   if (dnsEntryCount >= kMaxDnsEntries) {
      return false;
   }
   dnsEntries[dnsEntryCount++] = entry;
   return true;
}

bool
KoblaNAT::RemoveDnsEntry(int index)
{
   return RemoveAt(dnsEntries, &dnsEntryCount, index);
}

bool
KoblaNAT::ReorderDnsEntries(const std::vector<int> &order)
{
   return Reorder(dnsEntries, dnsEntryCount, order);
}

KoblaNetwork::KoblaNetwork() : KoblaNetwork(0, 0, "") {}

KoblaNetwork::KoblaNetwork(KoblaIP s, KoblaIP m, const std::string &n)
   : name(n), enabled(true), netmask(m), subnet(s), dhcp(nullptr), nat(nullptr), bridge(nullptr),
     va(nullptr)
{
}

// Services not present are null, and deleting null does nothing.
KoblaNetwork::~KoblaNetwork()
{
   delete dhcp;
   delete nat;
   delete bridge;
   delete va;
}

// Each service keeps its own copy of the network's facts, so every setter that changes one must
// call this. The bridge holds none of them and is left out.
void
KoblaNetwork::UpdateServices()
{
   if (dhcp != nullptr) {
      dhcp->SetNetwork(subnet, netmask, name);
   }
   if (nat != nullptr) {
      nat->SetNetwork(subnet, netmask, name);
   }
   if (va != nullptr) {
      va->SetNetwork(subnet, netmask, name);
   }
}

bool
KoblaNetwork::SetName(const std::string &n)
{
   name = n;
   UpdateServices();
   return true;
}

bool
KoblaNetwork::SetSubnet(KoblaIP s)
{
   subnet = s;
   UpdateServices();
   return true;
}

bool
KoblaNetwork::SetNetmask(KoblaIP m)
{
   netmask = m;
   UpdateServices();
   return true;
}

bool
KoblaNetwork::SetEnabled(bool e)
{
   enabled = e;
   return true;
}

// The network keeps ownership of what the Add methods return. The pointer is valid until the
// matching Remove or the network's destruction, and callers must not delete it.
KoblaDHCP *
KoblaNetwork::AddDHCP()
{
   if (dhcp != nullptr || bridge != nullptr) {
      return nullptr;
   }
   return dhcp = new KoblaDHCP(subnet, netmask, name);
}

KoblaNAT *
KoblaNetwork::AddNAT()
{
   if (nat != nullptr || bridge != nullptr) {
      return nullptr;
   }
   return nat = new KoblaNAT(subnet, netmask, name);
}

KoblaVA *
KoblaNetwork::AddVA()
{
   if (va != nullptr || bridge != nullptr) {
      return nullptr;
   }
   return va = new KoblaVA(subnet, netmask, name);
}

KoblaBridge *
KoblaNetwork::AddBridge()
{
   // A NAT service or virtual adapter is not tested here, unlike in the other Add methods, where
   // an existing bridge refuses the new service.
   if (bridge != nullptr || dhcp != nullptr) {
      return nullptr;
   }
   return bridge = new KoblaBridge;
}

namespace {

// Clearing the pointer lets a later Add succeed and keeps the destructor from deleting the object
// twice.
template <class T>
bool
RemoveService(T **service)
{
   if (*service == nullptr) {
      return false;
   }
   delete *service;
   *service = nullptr;
   return true;
}

}  // namespace

bool KoblaNetwork::RemoveDHCP() { return RemoveService(&dhcp); }
bool KoblaNetwork::RemoveNAT() { return RemoveService(&nat); }
bool KoblaNetwork::RemoveBridge() { return RemoveService(&bridge); }
bool KoblaNetwork::RemoveVA() { return RemoveService(&va); }

// This and IsHostOnly look at which services exist, while the reachability tests below look at
// their enabled flags. A network whose only service is a disabled NAT is therefore not isolated,
// yet cannot reach the Internet. A DHCP server counts in none of them.
bool
KoblaNetwork::IsIsolated() const
{
   return bridge == nullptr && nat == nullptr && va == nullptr;
}

bool
KoblaNetwork::IsHostOnly() const
{
   return va != nullptr && bridge == nullptr && nat == nullptr;
}

bool
KoblaNetwork::CanReachHost() const
{
   return (bridge != nullptr && bridge->enabled) || (va != nullptr && va->enabled);
}

bool
KoblaNetwork::CanReachInternet() const
{
   return (bridge != nullptr && bridge->enabled) || (nat != nullptr && nat->enabled);
}

bool
KoblaNetwork::IsReachableFromInternet() const
{
   return bridge != nullptr && bridge->enabled;
}

// networks() sets every slot to null, which RemoveNetwork keeps true for the slots not in use.
KoblaEditable::KoblaEditable() : networkCount(0), networks(), hostAdapterCount(0) {}

KoblaEditable::~KoblaEditable()
{
   for (int i = 0; i < networkCount; i++) {
      delete networks[i];
   }
}

KoblaNetwork *
KoblaEditable::AddNetwork(const std::string &name)
{
   // Tested before the allocation, so a refused add leaves nothing to free.
   if (networkCount >= kMaxNetworks) {
      return nullptr;
   }
   KoblaNetwork *n = new KoblaNetwork(KoblaAddress(146, 150, 22, 20), KoblaAddress(255, 255, 254, 0), name);
   networks[networkCount++] = n;
   return n;
}

bool
KoblaEditable::RemoveNetwork(int index)
{
   if (index < 0 || index >= networkCount) {
      return false;
   }
   // Pointers to this network and its services are dead from here on; the other networks only
   // change index, and pointers to them stay good.
   delete networks[index];
   for (int i = index; i + 1 < networkCount; i++) {
      networks[i] = networks[i + 1];
   }
   networks[--networkCount] = nullptr;
   return true;
}

bool
KoblaEditable::LoadSampleData()
{
   // Starting from nothing also guarantees that the fixed indexes 0 to 3 used below are the
   // networks made here.
   if (networkCount != 0 || hostAdapterCount != 0) {
      return false;
   }
   hostAdapters[0] = {"MY NIC 1", true};
   hostAdapters[1] = {"MY NIC 2", false};
   hostAdapterCount = 2;

   for (int i = 0; i < 4; i++) {
      networks[networkCount++] = new KoblaNetwork;
   }
   const KoblaIP mask24 = KoblaAddress(255, 255, 255, 0);
   // Must run before DHCP is added: the range is computed when the server is built, and later
   // subnet changes do not move it.
   auto setUp = [](KoblaNetwork *n, KoblaIP subnet, KoblaIP netmask, const char *name) {
      n->SetSubnet(subnet);
      n->SetNetmask(netmask);
      n->SetName(name);
      n->SetEnabled(true);
   };
   // AddDHCP gives null for a bridged network or one already served, so this is used only on
   // networks without either. The leases are 30 minutes by default and 2 hours at most.
   auto addDHCP = [](KoblaNetwork *n) {
      KoblaDHCP *d = n->AddDHCP();
      d->SetDefaultLease(0, 0, 30);
      d->SetMaxLease(0, 2, 0);
      return d;
   };

   KoblaNetwork *zero = networks[0];
   setUp(zero, KoblaAddress(192, 168, 0, 0), mask24, "Crazy Zero Network");
   KoblaBridge *bridge = zero->AddBridge();
   bridge->AddAdapter({"Bridge NIC 1", true});
   bridge->AddAdapter({"Other Bridge NIC", false});
   bridge->AddAdapter({"Third NIC", true});
   // Index 2 is the third adapter added above; before those adds this call would be refused.
   bridge->SetBridgeTo(2);
   bridge->SetAutomatic(false);

   KoblaNetwork *one = networks[1];
   setUp(one, KoblaAddress(192, 168, 0, 64), KoblaAddress(255, 255, 255, 192), "Crazy One Network");
   KoblaNAT *nat = one->AddNAT();
   const KoblaNAT::PortForward forwards[] = {
      {KoblaAddress(123, 123, 1, 32), "Crazy One", 40, 45},
      {KoblaAddress(1, 22, 255, 0), "Port port", 20, 8080},
      {KoblaAddress(255, 133, 241, 233), "More Ports", 600, 20},
   };
   for (const KoblaNAT::PortForward &f : forwards) {
      nat->AddPortForward(1, f);
   }
   // Fills the other table in a different order with the first entry twice, giving four entries;
   // duplicates are accepted.
   for (int i : {1, 2, 0, 0}) {
      nat->AddPortForward(0, forwards[i]);
   }
   nat->AddDnsEntry({KoblaAddress(255, 133, 241, 233), "first"});
   nat->AddDnsEntry({KoblaAddress(111, 1, 12, 7), "second"});
   one->AddVA();
   // The server exists but is switched off, so it still blocks a bridge or a second server.
   addDHCP(one)->SetEnabled(false);

   KoblaNetwork *two = networks[2];
   setUp(two, KoblaAddress(192, 168, 35, 0), mask24, "Crazy Two Network");
   two->AddVA();
   addDHCP(two);

   // With DHCP as its only service, this network is the isolated one of the samples; the one
   // before it, with a virtual adapter as well, is host-only.
   KoblaNetwork *three = networks[3];
   setUp(three, KoblaAddress(192, 168, 112, 0), mask24, "Crazy Three Network");
   addDHCP(three);
   return true;
}

}  // namespace cui
