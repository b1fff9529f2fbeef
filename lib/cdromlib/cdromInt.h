/*
 * What the CD-ROM core shares with its back ends.
 */
#ifndef QARSEN_CDROMLIB_CDROMINT_H
#define QARSEN_CDROMLIB_CDROMINT_H

#include "cdromlib/cdromlib.h"

/* The settings CDROM_Init stored. */
const CDROMLibConfig *CdromConfig(void);

/*
 * Sets the sense record from a status (key 0 for OK) and returns
 * CDROM_STATUS_OK when the key is then 0, else CHECK_CONDITION.
 */
CDROMStatus CdromStatusToSense(CDROMSense *sense, CDROMStatus status);

static inline void
CdromSetSense(CDROMSense *sense, uint8_t key, uint8_t asc)
{
   sense->key = key;
   sense->asc = asc;
   sense->ascq = 0;
}

/*
 * Opens the medium (entry 1; NO_MEDIUM without a device), maps the outcome
 * to sense data and calls cb with the mapped status.
 */
void CdromMediumCheck(CDROMDevice *dev, CDROMSense *sense, CDROMCallback cb, void *data);

/*
 * Refuses a command with sense 5/0x24; the first refusal of an opcode in
 * the process also tells the user (bugNr 0: no bug number).
 */
void CdromUnsupportedCommand(const uint8_t *packet, CDROMSense *sense, int bugNr);

/* Big-endian fields of packets and answers. */
static inline uint32_t
CdromGet16(const uint8_t *p)
{
   return ((uint32_t)p[0] << 8) | p[1];
}

static inline uint32_t
CdromGet24(const uint8_t *p)
{
   return ((uint32_t)p[0] << 16) | ((uint32_t)p[1] << 8) | p[2];
}

static inline uint32_t
CdromGet32(const uint8_t *p)
{
   return ((uint32_t)p[0] << 24) | CdromGet24(p + 1);
}

static inline void
CdromPut16(uint8_t *p, uint32_t v)
{
   p[0] = (uint8_t)(v >> 8);
   p[1] = (uint8_t)v;
}

static inline void
CdromPut32(uint8_t *p, uint32_t v)
{
   p[0] = (uint8_t)(v >> 24);
   p[1] = (uint8_t)(v >> 16);
   CdromPut16(p + 2, v);
}

/* Back-end connects, called by CDROM_Open. */
Bool CdromImageConnect(CDROMDevice *dev);
Bool CdromHostConnect(CDROMDevice *dev, Bool generic);

/* Logs a command's sense or returned data (when tracing). */
void CdromTraceResult(const CDROMDevice *dev, const CDROMSense *sense, const uint8_t *data,
                      uint32_t size, int direction);

/* Copies at most allocLen bytes of an answer into buf and counts them. */
static inline void
CdromCopyAnswer(CDROMSense *sense, uint8_t *buf, uint32_t allocLen, const uint8_t *a,
                uint32_t n)
{
   n = n < allocLen ? n : allocLen;
   for (uint32_t i = 0; i < n; i++) {
      buf[i] = a[i];
   }
   sense->length = (uint16_t)n;
}

/* Block number of a READ CD MSF address (minutes, seconds, frames). */
static inline int32_t
CdromMSFToBlock(const uint8_t *msf)
{
   return ((int32_t)msf[0] * 60 + msf[1]) * 75 + msf[2] - 150;
}

/* Start block and block count of READ CD (MSF form: end minus start, may be negative). */
static inline void
CdromReadCDRange(const uint8_t *p, Bool msf, int64_t *start, int64_t *length)
{
   if (msf) {
      *start = CdromMSFToBlock(p + 3);
      *length = (int64_t)CdromMSFToBlock(p + 6) - *start;
   } else {
      *start = CdromGet32(p + 2);
      *length = CdromGet24(p + 6);
   }
}

/*
 * What the host back end asks of the system, replaceable by tests: the
 * kernel version (Hostinfo_OSVersion) and the raw-access check of the
 * device (CDROM_RawVerify).
 */
typedef struct CdromHostHooks {
   int (*osVersion)(int i);
   Bool (*rawVerify)(const char *path);
} CdromHostHooks;
extern CdromHostHooks cdromHostHooks;

/* Raw pass-through (the raw host table's entry 6). */
Bool CdromHostRawCommand(CDROMDevice *dev, const uint8_t *packet, CDROMSense *sense,
                         uint8_t *buf, uint32_t *length, int direction, uint8_t *rawSense,
                         CDROMCallback cb, void *data);

/*
 * READ SUB-CHANNEL answers only the current position (data format 1); any
 * other format is refused and completed here.  TRUE when it was.
 */
Bool CdromSubChannelRefused(const uint8_t *packet, CDROMSense *sense, CDROMCallback cb,
                            void *data);

#endif
