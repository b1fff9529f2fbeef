# A served device's connection: header, dispatch, newer records, CD-ROM and
# floppy requests carried out on image files.
qarsen_fuzz(remoteDeviceCnx)
