/*
 * The host virtual networks as the network editor edits them: up to ten
 * networks, each of which may be bridged to host adapters or carry a NAT
 * service, a DHCP server and a host virtual adapter.  The model is not
 * read from or written to any host; the editor fills it with the sample
 * configuration (LoadSampleData) and every change stays in memory.
 *
 * Addresses are dotless IPv4: 32 bits in host byte order whose top byte is
 * the first dotted part (192.168.0.1 is 0xC0A80001).
 *
 * The one invariant between services: a network with a bridge has no DHCP
 * server, and a bridged network takes no new DHCP server, NAT service or
 * virtual adapter (a bridge may join a NAT service or a virtual adapter
 * that is there already).  Misuse is answered only through results: an
 * Add of a second service of a kind gives null; an index outside the
 * entries in use, or an add past a table's capacity, changes nothing and
 * gives false (or -1 where the result is a count).  Nothing logs or throws.
 *
 * The members are public because the editor reads and writes them
 * directly; owners delete the objects through their virtual destructors.
 * Main loop only.
 */
#ifndef QARSEN_CUI_KOBLA_H
#define QARSEN_CUI_KOBLA_H

#include <stdint.h>

#include <string>
#include <vector>

namespace cui {

typedef uint32_t KoblaIP;

/* a.b.c.d as a dotless address. */
constexpr KoblaIP
KoblaAddress(unsigned a, unsigned b, unsigned c, unsigned d)
{
   return (KoblaIP)((a & 0xFF) << 24 | (b & 0xFF) << 16 | (c & 0xFF) << 8 | (d & 0xFF));
}

/* The dotted-decimal text of an address. */
std::string KoblaAddressText(KoblaIP ip);

/* The host's virtual adapter on one network. */
class KoblaVA {
public:
   KoblaVA();
   KoblaVA(KoblaIP subnet, KoblaIP netmask, const std::string &networkName);
   virtual ~KoblaVA();

   void SetNetwork(KoblaIP subnet, KoblaIP netmask, const std::string &networkName);
   bool SetEnabled(bool enabled);
   /* The first address of the subnet. */
   KoblaIP GetIP() const { return subnet + 1; }
   std::string GetName() const { return "Virtual Adapter for " + networkName; }

   bool enabled;
   KoblaIP subnet;
   KoblaIP netmask;
   std::string networkName;
};

/* A bridge from one network to host adapters. */
class KoblaBridge {
public:
   struct Adapter {
      std::string name;
      bool included = false;
   };
   static const int kMaxAdapters = 10;

   KoblaBridge();
   virtual ~KoblaBridge();

   bool SetEnabled(bool enabled);
   bool SetAutomatic(bool automatic);
   /* false for an index outside the adapters in use. */
   bool SetBridgeTo(int index);
   /* Appends a copy; false when the table is full. */
   bool AddAdapter(const Adapter &adapter);
   /* false for an index outside the adapters in use. */
   bool SetAdapterIncluded(int index, bool included);
   /*
    * Position i gets the entry that was at order[i].  order must be a
    * permutation of the entries in use; any other list changes nothing
    * and gives false.
    */
   bool ReorderAdapters(const std::vector<int> &order);

   bool enabled;
   bool automatic;
   int adapterCount;
   int bridgeTo;   /* -1: none */
   Adapter adapters[kMaxAdapters];   /* in the order automatic bridging tries them */
};

/* A lease time. */
struct KoblaLease {
   int days = 0;
   int hours = 0;
   int minutes = 0;
};

class KoblaDHCP {
public:
   KoblaDHCP();
   /*
    * The range is the upper half of the subnet less its last two host
    * addresses: start = subnet | ((int32_t)~netmask / 2 + 1), end =
    * (subnet | ~netmask) - 2.  The division is signed, which only differs
    * for a netmask whose top bit is clear.
    */
   KoblaDHCP(KoblaIP subnet, KoblaIP netmask, const std::string &networkName);
   virtual ~KoblaDHCP();

   /* Leaves the range as it is. */
   void SetNetwork(KoblaIP subnet, KoblaIP netmask, const std::string &networkName);
   bool SetEnabled(bool enabled);
   KoblaIP GetStartIP() const { return startIP; }
   bool SetStartIP(KoblaIP ip);
   KoblaIP GetEndIP() const { return endIP; }
   bool SetEndIP(KoblaIP ip);
   /* One below the subnet's all-ones host address. */
   KoblaIP GetLastHostIP() const { return (subnet | ~netmask) - 1; }
   /*
    * 2^h - 2 for h zero bits at the low end of the netmask; 0 for a netmask
    * without zero bits or without one bits, which has no hosts to serve.
    * long long because the editor prints it with "%Ld".
    */
   long long GetMaxConnections() const;
   bool SetDefaultLease(int days, int hours, int minutes);
   bool SetMaxLease(int days, int hours, int minutes);

   bool enabled;
   KoblaIP subnet;
   KoblaIP netmask;
   std::string networkName;
   KoblaIP startIP;
   KoblaIP endIP;
   KoblaLease defaultLease;
   KoblaLease maxLease;
};

class KoblaNAT {
public:
   struct PortForward {
      KoblaIP address = 0;
      std::string description;
      int firstPort = 0;
      int secondPort = 0;
   };
   struct DnsEntry {
      KoblaIP address = 0;
      std::string name;
   };
   static const int kMaxForwards = 64;
   static const int kMaxDnsEntries = 3;

   KoblaNAT();
   KoblaNAT(KoblaIP subnet, KoblaIP netmask, const std::string &networkName);
   KoblaNAT(const KoblaNAT &other) = default;
   KoblaNAT &operator=(const KoblaNAT &other) = default;
   virtual ~KoblaNAT();

   void SetNetwork(KoblaIP subnet, KoblaIP netmask, const std::string &networkName);
   bool SetEnabled(bool v);
   bool SetConfigPort(int v);
   bool SetUDPTimeout(int v);
   bool SetActiveFTP(bool v);
   bool SetAllowAnyOUI(bool v);
   bool SetNBNSTimeout(int v);
   bool SetNBNSRetries(int v);
   bool SetNBDSTimeout(int v);
   bool SetDnsOption1(int v);
   bool SetDnsOption2(int v);
   bool SetDnsOption3(int v);
   bool SetDnsFlag(bool v);
   KoblaIP GetGatewayIP() const { return subnet + 2; }

   /*
    * selector 1 appends to forwards1, 0 to forwards0; the table's new
    * count, or -1 (nothing changed) for another selector or a full table.
    */
   int AddPortForward(int selector, const PortForward &entry);
   /*
    * selector 1 works on forwards1, any other on forwards0; the table's new
    * count, or -1 (nothing changed) for an index not in use.
    */
   int RemovePortForward(int selector, int index);
   /* false when the table is full. */
   bool AddDnsEntry(const DnsEntry &entry);
   /* false for an index not in use. */
   bool RemoveDnsEntry(int index);
   /* As KoblaBridge::ReorderAdapters, over the DNS entries in use. */
   bool ReorderDnsEntries(const std::vector<int> &order);

   bool enabled;
   int configPort;
   int udpTimeout;   /* minutes */
   bool activeFTP;
   bool allowAnyOUI;
   int forwardCount1;
   int forwardCount0;
   PortForward forwards1[kMaxForwards];
   PortForward forwards0[kMaxForwards];
   int dnsOption1;
   int dnsOption2;
   int dnsOption3;
   bool dnsFlag;
   int dnsEntryCount;
   DnsEntry dnsEntries[kMaxDnsEntries];
   int nbnsTimeout;
   int nbnsRetries;
   int nbdsTimeout;
   KoblaIP subnet;
   KoblaIP netmask;
   std::string networkName;
};

/* One virtual network; it owns its services. */
class KoblaNetwork {
public:
   KoblaNetwork();
   KoblaNetwork(KoblaIP subnet, KoblaIP netmask, const std::string &name);
   KoblaNetwork(const KoblaNetwork &) = delete;
   KoblaNetwork &operator=(const KoblaNetwork &) = delete;
   virtual ~KoblaNetwork();

   /* Each also hands subnet, netmask and name to the DHCP server, NAT service and adapter. */
   bool SetName(const std::string &name);
   bool SetSubnet(KoblaIP subnet);
   bool SetNetmask(KoblaIP netmask);
   bool SetEnabled(bool enabled);

   /* The new service, or null when the network has one already or a service that excludes it. */
   KoblaDHCP *AddDHCP();
   KoblaNAT *AddNAT();
   KoblaVA *AddVA();
   KoblaBridge *AddBridge();
   /* false when there is none. */
   bool RemoveDHCP();
   bool RemoveNAT();
   bool RemoveBridge();
   bool RemoveVA();

   /* No bridge, NAT service or virtual adapter. */
   bool IsIsolated() const;
   /* A virtual adapter and neither a bridge nor a NAT service. */
   bool IsHostOnly() const;
   /* An enabled bridge or virtual adapter. */
   bool CanReachHost() const;
   /* An enabled bridge or NAT service. */
   bool CanReachInternet() const;
   /* An enabled bridge. */
   bool IsReachableFromInternet() const;

   std::string name;
   bool enabled;
   KoblaIP netmask;
   KoblaIP subnet;
   KoblaDHCP *dhcp;
   KoblaNAT *nat;
   KoblaBridge *bridge;
   KoblaVA *va;

private:
   void UpdateServices();
};

/* The whole editable configuration. */
class KoblaEditable {
public:
   struct HostAdapter {
      std::string name;
      bool flag = false;
   };
   static const int kMaxNetworks = 10;
   static const int kMaxHostAdapters = 20;

   KoblaEditable();
   KoblaEditable(const KoblaEditable &) = delete;
   KoblaEditable &operator=(const KoblaEditable &) = delete;
   virtual ~KoblaEditable();

   /* A new network 146.150.22.20/255.255.254.0 of that name, or null when ten exist. */
   KoblaNetwork *AddNetwork(const std::string &name);
   /* Deletes the network and moves the later ones down; false for an index not in use. */
   bool RemoveNetwork(int index);
   /*
    * Fills an empty model with the sample configuration; false, changing
    * nothing, when the model holds networks or host adapters already.
    */
   bool LoadSampleData();

   int networkCount;
   KoblaNetwork *networks[kMaxNetworks];   /* entries from networkCount on are null */
   int hostAdapterCount;
   HostAdapter hostAdapters[kMaxHostAdapters];
};

}  // namespace cui

#endif
