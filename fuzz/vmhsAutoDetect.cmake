# Device auto-detection before power-on: the host's device list and the
# devices a VM process publishes, as records of fields.
qarsen_fuzz(vmhsAutoDetect)
