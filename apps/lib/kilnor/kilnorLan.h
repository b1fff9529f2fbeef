/*
 * LAN segments: the private virtual networks of a team.  A segment handle
 * (type 6) stands for one "Network" group of a team file and shares the
 * team's object file; only the team makes segments and edits them through
 * its working copy.  A segment's settings reach a running member VM as a
 * run of KilnorLanSettingsRecords, one per segment.
 */
#ifndef QARSEN_KILNOR_KILNORLAN_H
#define QARSEN_KILNOR_KILNORLAN_H

#include <stddef.h>
#include <stdint.h>

#include "kilnor/kilnorInt.h"

namespace oru {
namespace NodeLib {
class Node;
}
}  // namespace oru

/* Properties, kept in the "Network" group under the names shown. */
#define KILNOR_PROPERTY_LAN_BANDWIDTH   62000   /* int "Bandwidth", kbit/s; 0 when absent */
#define KILNOR_PROPERTY_LAN_PACKET_LOSS 62001   /* int "PercentPacketLossSimulated"; 0 */
#define KILNOR_PROPERTY_LAN_NAME        62002   /* string "name" */
#define KILNOR_PROPERTY_LAN_PVN         62003   /* string "PVN": at most 63 characters */

#define KILNOR_LAN_PVN_FIELD_SIZE 64

/* One segment's settings as a VM receives them: packed, integers little-endian. */
#pragma pack(push, 1)
typedef struct KilnorLanSettingsRecord {
   uint32_t one0;                          /* 1 */
   uint32_t length;                        /* 117 */
   uint8_t zero0;                          /* 0 */
   uint32_t minusOne;                      /* 0xFFFFFFFF */
   char pvn[KILNOR_LAN_PVN_FIELD_SIZE];    /* NUL-terminated, NUL-padded */
   uint32_t bandwidth[3];                  /* property 62000, three times */
   uint32_t one1;                          /* 1 */
   uint32_t packetLoss;                    /* property 62001 */
   uint32_t one2;                          /* 1 */
   uint32_t one3;                          /* 1 */
   uint32_t zero1[3];                      /* 0 */
} KilnorLanSettingsRecord;
#pragma pack(pop)
static_assert(sizeof(KilnorLanSettingsRecord) == 117, "LAN settings record layout");
static_assert(offsetof(KilnorLanSettingsRecord, pvn) == 13, "LAN settings record layout");
static_assert(offsetof(KilnorLanSettingsRecord, bandwidth) == 77, "LAN settings record layout");
static_assert(offsetof(KilnorLanSettingsRecord, packetLoss) == 93, "LAN settings record layout");

typedef struct KilnorLanSegment {
   KilnorHandleRecord *team;      /* for a segment of a working copy, the team copy */
   KilnorHandle clientMetadata;
   uint8_t pvn[16];               /* the "PVN" text in binary form */
} KilnorLanSegment;

/*
 * Called by the team.  Create fills an empty "Network" element (metadata,
 * a new random "PVN"); Open binds an existing one (2000 without "PVN",
 * 6001 when it is no UUID).  Both hand out the handle with one reference.
 */
KilnorError KilnorLanSegment_Create(KilnorHandleRecord *team, oru::NodeLib::Node *element,
                                    KilnorHandle *outSegment);
KilnorError KilnorLanSegment_Open(KilnorHandleRecord *team, oru::NodeLib::Node *element,
                                  KilnorHandle *outSegment);

/*
 * The settings records of the segments, back to back in *outData (freed by
 * the caller).  A segment whose values cannot be read, or whose PVN does
 * not fit the record, is left out; the result is the error of the last
 * segment's reads.
 */
KilnorError KilnorLanSegment_BuildSettings(const KilnorHandle *segments, int count,
                                           int *outCount, uint8_t **outData, uint32_t *outSize);

/* Hands the team's LAN settings to its running members on job (set by the team; null: none). */
extern KilnorError (*kilnorTeamSendLanSettingsHook)(KilnorHandleRecord *team, KilnorHandle job);

/* Registers the LAN segment handle type; idempotent. */
void KilnorLanSegment_Setup(void);

#endif
