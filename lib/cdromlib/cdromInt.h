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

#endif
