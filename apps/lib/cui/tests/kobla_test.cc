/*
 * The host virtual network model: the sample configuration, the rules
 * between services, derived addresses, and the tables' bounds.
 */
#include <gtest/gtest.h>

#include <stdio.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "cui/kobla.h"

namespace {

using cui::KoblaAddress;
using cui::KoblaAddressText;
using cui::KoblaIP;

std::string
KoblaText(KoblaIP ip)
{
   return KoblaAddressText(ip);
}

TEST(KoblaModel, TheSampleConfiguration)
{
   cui::KoblaEditable k;
   ASSERT_TRUE(k.LoadSampleData());
   EXPECT_FALSE(k.LoadSampleData()) << "a second load would append four more networks";
   ASSERT_EQ(k.networkCount, 4);
   ASSERT_EQ(k.hostAdapterCount, 2);
   EXPECT_EQ(k.hostAdapters[0].name, "MY NIC 1");
   EXPECT_TRUE(k.hostAdapters[0].flag);
   EXPECT_EQ(k.hostAdapters[1].name, "MY NIC 2");
   EXPECT_FALSE(k.hostAdapters[1].flag);

   struct {
      const char *name, *subnet, *netmask;
      bool bridge, nat, va, dhcp, dhcpEnabled;
      bool isolated, hostOnly, reachHost, reachInternet, reachableFromInternet;
   } rows[] = {
      {"Crazy Zero Network", "192.168.0.0", "255.255.255.0", true, false, false, false, false,
       false, false, true, true, true},
      {"Crazy One Network", "192.168.0.64", "255.255.255.192", false, true, true, true, false,
       false, false, true, true, false},
      {"Crazy Two Network", "192.168.35.0", "255.255.255.0", false, false, true, true, true,
       false, true, true, false, false},
      {"Crazy Three Network", "192.168.112.0", "255.255.255.0", false, false, false, true, true,
       true, false, false, false, false},
   };
   for (int i = 0; i < 4; i++) {
      const auto &r = rows[i];
      const cui::KoblaNetwork *n = k.networks[i];
      SCOPED_TRACE(r.name);
      EXPECT_EQ(n->name, r.name);
      EXPECT_TRUE(n->enabled);
      EXPECT_EQ(KoblaText(n->subnet), r.subnet);
      EXPECT_EQ(KoblaText(n->netmask), r.netmask);
      EXPECT_EQ(n->bridge != nullptr, r.bridge);
      EXPECT_EQ(n->nat != nullptr, r.nat);
      EXPECT_EQ(n->va != nullptr, r.va);
      ASSERT_EQ(n->dhcp != nullptr, r.dhcp);
      if (n->dhcp != nullptr) {
         EXPECT_EQ(n->dhcp->enabled, r.dhcpEnabled);
         EXPECT_EQ(n->dhcp->networkName, r.name);
         EXPECT_EQ(n->dhcp->defaultLease.minutes, 30);
         EXPECT_EQ(n->dhcp->defaultLease.hours, 0);
         EXPECT_EQ(n->dhcp->maxLease.hours, 2);
         EXPECT_EQ(n->dhcp->maxLease.minutes, 0);
      }
      EXPECT_EQ(n->IsIsolated(), r.isolated);
      EXPECT_EQ(n->IsHostOnly(), r.hostOnly);
      EXPECT_EQ(n->CanReachHost(), r.reachHost);
      EXPECT_EQ(n->CanReachInternet(), r.reachInternet);
      EXPECT_EQ(n->IsReachableFromInternet(), r.reachableFromInternet);
   }
   EXPECT_EQ(k.networks[4], nullptr);

   const cui::KoblaBridge *b = k.networks[0]->bridge;
   ASSERT_EQ(b->adapterCount, 3);
   EXPECT_EQ(b->adapters[0].name, "Bridge NIC 1");
   EXPECT_TRUE(b->adapters[0].included);
   EXPECT_EQ(b->adapters[1].name, "Other Bridge NIC");
   EXPECT_FALSE(b->adapters[1].included);
   EXPECT_EQ(b->adapters[2].name, "Third NIC");
   EXPECT_TRUE(b->adapters[2].included);
   EXPECT_EQ(b->bridgeTo, 2);
   EXPECT_FALSE(b->automatic);
   EXPECT_TRUE(b->enabled);

   const cui::KoblaNAT *nat = k.networks[1]->nat;
   EXPECT_EQ(nat->networkName, "Crazy One Network");
   EXPECT_EQ(KoblaText(nat->GetGatewayIP()), "192.168.0.66");
   ASSERT_EQ(nat->forwardCount1, 3);
   ASSERT_EQ(nat->forwardCount0, 4);
   const char *const ones[] = {"Crazy One", "Port port", "More Ports"};
   for (int i = 0; i < 3; i++) {
      EXPECT_EQ(nat->forwards1[i].description, ones[i]);
   }
   const char *const zeros[] = {"Port port", "More Ports", "Crazy One", "Crazy One"};
   for (int i = 0; i < 4; i++) {
      EXPECT_EQ(nat->forwards0[i].description, zeros[i]);
   }
   EXPECT_EQ(KoblaText(nat->forwards1[0].address), "123.123.1.32");
   EXPECT_EQ(nat->forwards1[0].firstPort, 40);
   EXPECT_EQ(nat->forwards1[0].secondPort, 45);
   EXPECT_EQ(KoblaText(nat->forwards1[1].address), "1.22.255.0");
   EXPECT_EQ(nat->forwards1[1].secondPort, 8080);
   EXPECT_EQ(KoblaText(nat->forwards1[2].address), "255.133.241.233");
   EXPECT_EQ(nat->forwards1[2].firstPort, 600);
   ASSERT_EQ(nat->dnsEntryCount, 2);
   EXPECT_EQ(KoblaText(nat->dnsEntries[0].address), "255.133.241.233");
   EXPECT_EQ(nat->dnsEntries[0].name, "first");
   EXPECT_EQ(KoblaText(nat->dnsEntries[1].address), "111.1.12.7");
   EXPECT_EQ(nat->dnsEntries[1].name, "second");
   /* The rest as constructed. */
   EXPECT_EQ(nat->configPort, 8080);
   EXPECT_EQ(nat->udpTimeout, 30);
   EXPECT_TRUE(nat->activeFTP);
   EXPECT_FALSE(nat->allowAnyOUI);
   EXPECT_EQ(nat->dnsOption1, 0);
   EXPECT_EQ(nat->dnsOption2, 2);
   EXPECT_EQ(nat->dnsOption3, 3);
   EXPECT_TRUE(nat->dnsFlag);
   EXPECT_EQ(nat->nbnsTimeout, 2);
   EXPECT_EQ(nat->nbnsRetries, 3);
   EXPECT_EQ(nat->nbdsTimeout, 3);

   const cui::KoblaVA *va = k.networks[2]->va;
   EXPECT_EQ(va->GetName(), "Virtual Adapter for Crazy Two Network");
   EXPECT_EQ(KoblaText(va->GetIP()), "192.168.35.1");
}

/*
 * Expected values computed once with python3's ipaddress module, for each
 * network: start = network_address + (int(hostmask) // 2 + 1), end =
 * broadcast_address - 2, last host = broadcast_address - 1, connections =
 * num_addresses - 2.  The first four are the sample networks.
 */
struct KoblaDhcpRow {
   const char *subnet, *netmask, *start, *end, *lastHost;
   long long connections;
};
const KoblaDhcpRow kKoblaDhcpRows[] = {
   {"192.168.0.0", "255.255.255.0", "192.168.0.128", "192.168.0.253", "192.168.0.254", 254},
   {"192.168.0.64", "255.255.255.192", "192.168.0.96", "192.168.0.125", "192.168.0.126", 62},
   {"192.168.35.0", "255.255.255.0", "192.168.35.128", "192.168.35.253", "192.168.35.254", 254},
   {"192.168.112.0", "255.255.255.0", "192.168.112.128", "192.168.112.253", "192.168.112.254", 254},
   {"10.0.0.0", "255.0.0.0", "10.128.0.0", "10.255.255.253", "10.255.255.254", 16777214},
   {"172.16.0.0", "255.240.0.0", "172.24.0.0", "172.31.255.253", "172.31.255.254", 1048574},
   {"10.1.2.0", "255.255.255.252", "10.1.2.2", "10.1.2.1", "10.1.2.2", 2},
   {"0.0.0.0", "128.0.0.0", "64.0.0.0", "127.255.255.253", "127.255.255.254", 2147483646},
};

KoblaIP
KoblaParse(const char *dotted)
{
   unsigned a, b, c, d;
   EXPECT_EQ(sscanf(dotted, "%u.%u.%u.%u", &a, &b, &c, &d), 4) << dotted;
   return KoblaAddress(a, b, c, d);
}

TEST(KoblaModel, DhcpRangesLastHostsAndConnectionsAgainstIpaddress)
{
   cui::KoblaEditable k;
   ASSERT_TRUE(k.LoadSampleData());
   int i = 0;
   for (const KoblaDhcpRow &r : kKoblaDhcpRows) {
      SCOPED_TRACE(std::string(r.subnet) + "/" + r.netmask);
      cui::KoblaDHCP made(KoblaParse(r.subnet), KoblaParse(r.netmask), "n");
      /* The sample's own servers where it has one (network 0 is bridged). */
      const cui::KoblaDHCP &d = i < 4 && k.networks[i]->dhcp != nullptr ? *k.networks[i]->dhcp : made;
      if (i < 4) {
         EXPECT_EQ(KoblaText(k.networks[i]->subnet), r.subnet);
      }
      EXPECT_EQ(KoblaText(d.GetStartIP()), r.start);
      EXPECT_EQ(KoblaText(d.GetEndIP()), r.end);
      EXPECT_EQ(KoblaText(d.GetLastHostIP()), r.lastHost);
      EXPECT_EQ(d.GetMaxConnections(), r.connections);
      i++;
   }
}

TEST(KoblaModel, ConnectionsWithoutHostBitsOrNetworkBitsAreNone)
{
   EXPECT_EQ(cui::KoblaDHCP(0, 0xFFFFFFFFu, "").GetMaxConnections(), 0);
   EXPECT_EQ(cui::KoblaDHCP(0, 0, "").GetMaxConnections(), 0);
   EXPECT_EQ(cui::KoblaDHCP(0, KoblaAddress(255, 255, 255, 254), "").GetMaxConnections(), 0);
   /* The start division is signed: an inverted netmask above 2^31 - 1 counts as negative. */
   EXPECT_EQ(KoblaText(cui::KoblaDHCP(KoblaAddress(10, 0, 0, 0), 0, "").GetStartIP()), "10.0.0.1");
}

TEST(KoblaModel, ServiceRules)
{
   cui::KoblaNetwork n(KoblaAddress(10, 0, 0, 0), KoblaAddress(255, 255, 255, 0), "n");
   EXPECT_TRUE(n.IsIsolated());
   ASSERT_NE(n.AddNAT(), nullptr);
   EXPECT_EQ(n.AddNAT(), nullptr) << "a second NAT service";
   EXPECT_NE(n.AddBridge(), nullptr) << "a NAT service does not keep a bridge out";
   EXPECT_EQ(n.AddDHCP(), nullptr) << "no DHCP server on a bridged network";
   EXPECT_EQ(n.AddVA(), nullptr);
   EXPECT_TRUE(n.RemoveBridge());
   EXPECT_FALSE(n.RemoveBridge());
   ASSERT_NE(n.AddDHCP(), nullptr);
   EXPECT_EQ(n.AddBridge(), nullptr) << "no bridge beside a DHCP server";
   ASSERT_NE(n.AddVA(), nullptr);
   EXPECT_FALSE(n.IsHostOnly()) << "it has a NAT service";
   EXPECT_TRUE(n.RemoveNAT());
   EXPECT_TRUE(n.IsHostOnly());
   EXPECT_TRUE(n.CanReachHost());
   n.va->SetEnabled(false);
   EXPECT_FALSE(n.CanReachHost()) << "a disabled adapter reaches nothing";
   EXPECT_TRUE(n.RemoveDHCP());
   EXPECT_FALSE(n.RemoveDHCP());
   EXPECT_TRUE(n.RemoveVA());
   EXPECT_FALSE(n.RemoveVA());
   EXPECT_FALSE(n.RemoveNAT());

   /* A network change reaches the services' copies, but not the DHCP range. */
   cui::KoblaNetwork m(KoblaAddress(192, 168, 1, 0), KoblaAddress(255, 255, 255, 0), "old");
   cui::KoblaDHCP *d = m.AddDHCP();
   cui::KoblaNAT *nat = m.AddNAT();
   cui::KoblaVA *va = m.AddVA();
   m.SetSubnet(KoblaAddress(192, 168, 9, 0));
   m.SetNetmask(KoblaAddress(255, 255, 0, 0));
   m.SetName("new");
   for (const auto &copy : {std::make_tuple(d->subnet, d->netmask, d->networkName),
                            std::make_tuple(nat->subnet, nat->netmask, nat->networkName),
                            std::make_tuple(va->subnet, va->netmask, va->networkName)}) {
      EXPECT_EQ(KoblaText(std::get<0>(copy)), "192.168.9.0");
      EXPECT_EQ(KoblaText(std::get<1>(copy)), "255.255.0.0");
      EXPECT_EQ(std::get<2>(copy), "new");
   }
   EXPECT_EQ(KoblaText(d->GetStartIP()), "192.168.1.128");
   EXPECT_EQ(KoblaText(d->GetEndIP()), "192.168.1.253");
   EXPECT_EQ(va->GetName(), "Virtual Adapter for new");
}

TEST(KoblaModel, NetworkTableBounds)
{
   cui::KoblaEditable k;
   for (int i = 0; i < cui::KoblaEditable::kMaxNetworks; i++) {
      cui::KoblaNetwork *n = k.AddNetwork("net" + std::to_string(i));
      ASSERT_NE(n, nullptr);
      EXPECT_EQ(KoblaText(n->subnet), "146.150.22.20");
      EXPECT_EQ(KoblaText(n->netmask), "255.255.254.0");
   }
   EXPECT_EQ(k.AddNetwork("eleventh"), nullptr);
   EXPECT_EQ(k.networkCount, 10);
   EXPECT_FALSE(k.LoadSampleData());
   EXPECT_FALSE(k.RemoveNetwork(-1));
   EXPECT_FALSE(k.RemoveNetwork(10));
   ASSERT_TRUE(k.RemoveNetwork(3));
   EXPECT_EQ(k.networkCount, 9);
   EXPECT_EQ(k.networks[3]->name, "net4");
   EXPECT_EQ(k.networks[8]->name, "net9");
   EXPECT_EQ(k.networks[9], nullptr);
   ASSERT_TRUE(k.RemoveNetwork(8));
   EXPECT_EQ(k.networks[8], nullptr);
   EXPECT_FALSE(k.RemoveNetwork(8));
}

TEST(KoblaModel, BridgeAdapterBoundsAndOrder)
{
   cui::KoblaBridge b;
   EXPECT_EQ(b.bridgeTo, -1);
   EXPECT_TRUE(b.automatic);
   EXPECT_FALSE(b.SetBridgeTo(0)) << "no adapters yet";
   for (int i = 0; i < cui::KoblaBridge::kMaxAdapters; i++) {
      ASSERT_TRUE(b.AddAdapter({"a" + std::to_string(i), false}));
   }
   EXPECT_FALSE(b.AddAdapter({"past the table", true}));
   EXPECT_EQ(b.adapterCount, 10);
   EXPECT_FALSE(b.SetAdapterIncluded(10, true));
   EXPECT_FALSE(b.SetAdapterIncluded(-1, true));
   EXPECT_TRUE(b.SetAdapterIncluded(9, true));
   EXPECT_TRUE(b.SetBridgeTo(9));
   EXPECT_FALSE(b.SetBridgeTo(10));
   EXPECT_EQ(b.bridgeTo, 9);

   cui::KoblaBridge c;
   for (const char *n : {"x", "y", "z"}) {
      c.AddAdapter({n, false});
   }
   ASSERT_TRUE(c.ReorderAdapters({2, 0, 1}));
   EXPECT_EQ(c.adapters[0].name, "z");
   EXPECT_EQ(c.adapters[1].name, "x");
   EXPECT_EQ(c.adapters[2].name, "y");
   /* Lists that are not a permutation of the entries in use change nothing. */
   for (const std::vector<int> &bad : std::vector<std::vector<int>>{{0, 1}, {0, 0, 1}, {0, 1, 3}, {-1, 0, 1}, {0, 1, 2, 3}}) {
      EXPECT_FALSE(c.ReorderAdapters(bad));
      EXPECT_EQ(c.adapters[0].name, "z");
      EXPECT_EQ(c.adapters[1].name, "x");
      EXPECT_EQ(c.adapters[2].name, "y");
   }
}

TEST(KoblaModel, NatTableBoundsAndCopies)
{
   cui::KoblaNAT nat(KoblaAddress(10, 0, 0, 0), KoblaAddress(255, 255, 255, 0), "n");
   cui::KoblaNAT::PortForward f{KoblaAddress(1, 2, 3, 4), "f", 1, 2};
   EXPECT_EQ(nat.AddPortForward(2, f), -1);
   EXPECT_EQ(nat.AddPortForward(-1, f), -1);
   EXPECT_EQ(nat.forwardCount0 + nat.forwardCount1, 0);
   for (int i = 1; i <= cui::KoblaNAT::kMaxForwards; i++) {
      f.firstPort = i;
      ASSERT_EQ(nat.AddPortForward(1, f), i);
   }
   EXPECT_EQ(nat.AddPortForward(1, f), -1) << "past 64 entries";
   EXPECT_EQ(nat.forwardCount1, 64);
   EXPECT_EQ(nat.AddPortForward(0, f), 1) << "the other table has room";

   EXPECT_EQ(nat.RemovePortForward(1, 64), -1);
   EXPECT_EQ(nat.RemovePortForward(1, -1), -1);
   EXPECT_EQ(nat.forwardCount1, 64);
   EXPECT_EQ(nat.RemovePortForward(1, 0), 63);
   EXPECT_EQ(nat.forwards1[0].firstPort, 2);
   EXPECT_EQ(nat.forwards1[62].firstPort, 64);
   /* Any selector but 1 is table 0. */
   EXPECT_EQ(nat.RemovePortForward(7, 1), -1);
   EXPECT_EQ(nat.RemovePortForward(7, 0), 0);
   EXPECT_EQ(nat.RemovePortForward(0, 0), -1) << "an empty table stays at 0";
   EXPECT_EQ(nat.forwardCount0, 0);

   for (const char *n : {"a", "b", "c"}) {
      ASSERT_TRUE(nat.AddDnsEntry({KoblaAddress(9, 9, 9, 9), n}));
   }
   EXPECT_FALSE(nat.AddDnsEntry({0, "past the table"}));
   EXPECT_EQ(nat.dnsEntryCount, 3);
   EXPECT_FALSE(nat.RemoveDnsEntry(3));
   EXPECT_TRUE(nat.ReorderDnsEntries({1, 2, 0}));
   EXPECT_EQ(nat.dnsEntries[0].name, "b");
   EXPECT_FALSE(nat.ReorderDnsEntries({1, 1, 0}));
   EXPECT_TRUE(nat.RemoveDnsEntry(0));
   EXPECT_EQ(nat.dnsEntryCount, 2);
   EXPECT_EQ(nat.dnsEntries[0].name, "c");
   EXPECT_EQ(nat.dnsEntries[1].name, "a");
   EXPECT_FALSE(nat.RemoveDnsEntry(2));

   cui::KoblaNAT copy(nat);
   nat.forwards1[0].description = "changed";
   nat.dnsEntries[0].name = "changed";
   EXPECT_EQ(copy.forwards1[0].description, "f");
   EXPECT_EQ(copy.forwardCount1, 63);
   EXPECT_EQ(copy.dnsEntries[0].name, "c");
   EXPECT_EQ(copy.networkName, "n");
   cui::KoblaNAT assigned;
   assigned = copy;
   EXPECT_EQ(assigned.forwards1[62].firstPort, 64);
   EXPECT_EQ(assigned.dnsEntryCount, 2);
}

}  // namespace
