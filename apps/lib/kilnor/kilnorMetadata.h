/*
 * Client metadata: named text attributes and a bounded history of events
 * that client programs keep with an object of an object file (a VM, a team,
 * a LAN segment, a script, a batch).  The metadata lives in the object's
 * "ClientMetaData" group and is reached through a handle of type 3 whose
 * parent is the owner.  Changes are made only on the metadata handle of a
 * working copy of the owner (7004 elsewhere) and reach the file with the
 * owner's commit.
 */
#ifndef QARSEN_KILNOR_KILNORMETADATA_H
#define QARSEN_KILNOR_KILNORMETADATA_H

#include <stdint.h>

#include "kilnor/kilnor.h"

/* Int: the most history events kept; 2 when none is stored. */
#define KILNOR_PROPERTY_CLIENT_METADATA_MAX_EVENTS 40000
#define KILNOR_CLIENT_METADATA_DEFAULT_MAX_EVENTS 2

/* outValue: a new string the caller frees; 2000 when absent. */
KilnorError Kilnor_GetClientMetadataAttribute(KilnorHandle metadata, const char *name,
                                              char **outValue);
/*
 * Sets or adds the attribute; fires event 1 on the metadata and on its owner.
 * The name must be an XML name (it names an element of the file), else 3.
 */
KilnorError Kilnor_SetClientMetadataAttribute(KilnorHandle metadata, const char *name,
                                              const char *value);
/* Appends text to an existing attribute (2000 when absent). */
KilnorError Kilnor_AppendClientMetadataAttribute(KilnorHandle metadata, const char *name,
                                                 const char *text);
KilnorError Kilnor_RemoveClientMetadataAttribute(KilnorHandle metadata, const char *name);

KilnorError Kilnor_GetClientMetadataNumHistoryEvents(KilnorHandle metadata, int *outCount);
/* index 0 is the oldest; every out-pointer may be null; outDescription is freed by the caller. */
KilnorError Kilnor_GetClientMetadataHistoryEvent(KilnorHandle metadata, int index,
                                                 int *outEventType, char **outDescription,
                                                 int *outStartTime, int *outStopTime,
                                                 int *outResult);
/* Appends an event, dropping the oldest beyond "MaxEvents". */
KilnorError Kilnor_AddClientMetadataHistoryEvent(KilnorHandle metadata, int eventType,
                                                 const char *description, int startTime,
                                                 int stopTime, int result);
KilnorError Kilnor_ClearClientMetadataHistory(KilnorHandle metadata);

/* Registers the client-metadata handle type; idempotent. */
void KilnorClientMetadata_Setup(void);

#endif
