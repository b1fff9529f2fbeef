/*
 * The device classes the VM and host models pass around as integers: the
 * device lists of a configuration give their own class to the host's
 * limits, controllers their bus class (IDE or SCSI devices).  Code 4 is
 * not a device of a configuration; the host's class-key table keeps it.
 * Hard disk and CD-ROM are understood by the host's device list only.
 */
#ifndef QARSEN_CUI_DEVICETYPE_H
#define QARSEN_CUI_DEVICETYPE_H

namespace cui {
namespace vmdevice {

enum DeviceType {
   DEVICE_CPU = 0,
   DEVICE_SCSI_CTLR = 1,
   DEVICE_IDE_CTLR = 2,
   DEVICE_MEMORY = 3,
   DEVICE_IDE = 5,
   DEVICE_SCSI = 6,      /* also a generic SCSI device */
   DEVICE_FLOPPY = 7,
   DEVICE_NIC = 8,
   DEVICE_SERIAL = 9,
   DEVICE_PARALLEL = 10,
   DEVICE_USB_CTLR = 11,
   DEVICE_SOUND = 12,
   DEVICE_VIDEO = 13,
   DEVICE_MOUSE = 14,
   DEVICE_HARD_DISK = 15,
   DEVICE_CDROM = 16,
};

}  // namespace vmdevice
}  // namespace cui

#endif
