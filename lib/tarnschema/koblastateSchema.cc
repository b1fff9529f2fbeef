/*
 * The virtual-network state tree.  The whole of val/ is one state value,
 * so it must be complete before koblaState's request pair copies it; an
 * interface's connect state is declared (with its own pair) inside it.
 */
#include "tarnschema/koblastateSchema.h"

#include "tarnschema/declTableInt.h"

// Three constant tables declare the virtual-network tree, and each routine at the end hands one of
// them to the shared table runner. The outer table pulls the networks and interfaces in below val/
// through include rows and adds the request pair as its last row. Paths are relative to where the
// block stands, so kobla/#/vnet ends up as koblaState/val/kobla/#/vnet. No row here is a secret,
// so the plain runner is enough; a secret added here would also need its request copies hidden, as
// ProjSchemaRunTable does.
static const char *const kDnsPolicyTags[] = {"order", "rotate", "burst", nullptr};
static const char *const kTcpUdpTags[] = {"tcp", "udp", nullptr};
static const char *const kServiceTags[] = {"none", "start", "stop", "restart", nullptr};
static const char *const kNicTypeTags[] = {"physical", "virtual", nullptr};
// The null entry ends each tag list, so new tags go before it. The default in a D_ENUM row is
// spelled exactly like one of its list's tags.
static const char *const kConnectTags[] = {"disconnected", "connected", nullptr};

static const DeclRow kKoblaState[] = {
   D_NONE("koblaState"),
   D_BOOL("koblaState/supported", "0"),
   D_NONE("koblaState/val"),
   D_INCL("koblaState/val", KoblaStateSchema_DeclNetworks),
   D_INCL("koblaState/val", KoblaStateSchema_DeclNics),
   D_INCL("koblaState", TarnSchema_DeclStateReq),
};

// A parent's row stands before the rows of its children. A new element starts with present 0 and
// vnet -1 while defaultVNet starts at 0, so it does not match the default network until its vnet
// is set.
static const DeclRow kNetworks[] = {
   D_NONE("kobla"),
   D_NONE("kobla/#"),
   D_BOOL("kobla/#/present", "0"),
   D_INT("kobla/#/vnet", "-1"),
   D_STR("kobla/#/name"),
   D_STR("kobla/#/ipSubnetAddress"),
   D_STR("kobla/#/ipSubnetMask"),
   D_BOOL("kobla/#/bridged", "0"),
   D_NONE("kobla/#/adapter"),
   D_BOOL("kobla/#/adapter/present", "0"),
   D_STR("kobla/#/adapter/ipAddress"),
   D_NONE("kobla/#/nat"),
   D_BOOL("kobla/#/nat/present", "0"),
   D_STR("kobla/#/nat/ipGatewayAddress"),
   D_INT("kobla/#/nat/configPort", "0"),
   D_BOOL("kobla/#/nat/activeFTP", "1"),
   D_BOOL("kobla/#/nat/allowAnyOUI", "0"),
   D_INT("kobla/#/nat/UDPTimeOut", "30"),
   D_ENUM("kobla/#/nat/DNSPolicy", "order", kDnsPolicyTags),
   D_INT("kobla/#/nat/DNSTimeout", "2"),
   D_INT("kobla/#/nat/DNSRetries", "3"),
   D_BOOL("kobla/#/nat/DNSAutodetect", "1"),
   D_INT("kobla/#/nat/NBNSTimeout", "2"),
   D_INT("kobla/#/nat/NBNSRetries", "3"),
   D_INT("kobla/#/nat/NBDSTimeout", "3"),
   D_NONE("kobla/#/nat/portForward"),
   D_NONE("kobla/#/nat/portForward/#"),
   D_BOOL("kobla/#/nat/portForward/#/present", "0"),
   D_ENUM("kobla/#/nat/portForward/#/type", "tcp", kTcpUdpTags),
   D_STR("kobla/#/nat/portForward/#/description"),
   D_INT("kobla/#/nat/portForward/#/hostPort", "0"),
   D_INT("kobla/#/nat/portForward/#/guestPort", "0"),
   D_STR("kobla/#/nat/portForward/#/ipAddress"),
   D_NONE("kobla/#/nat/dnsNameServer"),
   D_NONE("kobla/#/nat/dnsNameServer/#"),
   D_BOOL("kobla/#/nat/dnsNameServer/#/present", "0"),
   D_STR("kobla/#/nat/dnsNameServer/#/description"),
   D_STR("kobla/#/nat/dnsNameServer/#/name"),
   D_STR("kobla/#/nat/dnsNameServer/#/ipAddress"),
   D_NONE("kobla/#/dhcp"),
   D_BOOL("kobla/#/dhcp/present", "0"),
   D_STR("kobla/#/dhcp/leaseBeginIP"),
   D_STR("kobla/#/dhcp/leaseEndIP"),
   D_BOOL("kobla/#/dhcp/unlimitedLease", "1"),
   D_INT("kobla/#/dhcp/defaultLeaseDuration", "1800"),
   D_INT("kobla/#/dhcp/maxLeaseDuration", "7200"),
   D_INT("defaultVNet", "0"),
   D_NONE("services"),
   D_ENUM("services/dhcp", "none", kServiceTags),
   D_ENUM("services/nat", "none", kServiceTags),
   D_ENUM("services/userif", "none", kServiceTags),
};

// connectState is a state inside a state: its val row comes before its own pair, and both lie
// within the val/ that the outer pair copies afterwards.
static const DeclRow kNics[] = {
   D_NONE("nic"),
   D_NONE("nic/#"),
   D_BOOL("nic/#/present", "0"),
   D_INT("nic/#/id", "-1"),
   D_STR("nic/#/name"),
   D_STR("nic/#/printName"),
   D_INT("nic/#/vnet", "-1"),
   D_STR("nic/#/macAddress"),
   D_ENUM("nic/#/type", "physical", kNicTypeTags),
   D_BOOL("nic/#/active", "0"),
   D_NONE("nic/#/connectState"),
   D_ENUM("nic/#/connectState/val", "disconnected", kConnectTags),
   D_INCL("nic/#/connectState", TarnSchema_DeclStateReq),
};

// Running this one table reaches the two routines below through its include rows.
void KoblaStateSchema_Decl(_TarnDeclBlock *b) { TarnSchemaRunTable(b, DECL_TABLE(kKoblaState)); }
void KoblaStateSchema_DeclNetworks(_TarnDeclBlock *b) { TarnSchemaRunTable(b, DECL_TABLE(kNetworks)); }
void KoblaStateSchema_DeclNics(_TarnDeclBlock *b) { TarnSchemaRunTable(b, DECL_TABLE(kNics)); }
