# Partition tables: master boot record, extended chains, BSD labels, disk signature.
qarsen_fuzz(partition)
