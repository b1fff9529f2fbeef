# Remote-device header, CD-ROM and floppy record readers.
qarsen_fuzz(remoteDevice)
