/*
 * The library's entry points to the host device facts (hostDevice.cc).
 * They sit in an object of their own so that a program linking stand-ins
 * for these two (the extent tests' link double) still links the rest of the
 * device code.
 */
#include "disklib/diskLibDevice.h"
#include "disklib/diskLibInt.h"

Bool
DeviceCreateHost_Sanity(const char *deviceName)
{
   return DiskLibDeviceIsBlockDevice(deviceName);
}

DiskLibError
DeviceCreateHost_GetDeviceFacts(const char *deviceName, SectorType *cap, DiskGeometry *physGeo,
                                DiskGeometry *biosGeo, Bool *isIde)
{
   return DiskLibDeviceGetFacts(deviceName, cap, physGeo, biosGeo, isIde);
}
