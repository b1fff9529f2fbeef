# Floppy images: the boot sector's geometry checks, the size-based
# fallback and the track cache at connect, and reads at that geometry.
qarsen_fuzz(floppyBoot)
