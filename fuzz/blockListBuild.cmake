# Block-list build: the mapper's walk and LUN grouping, the client's
# coverage check, lookups and properties.
qarsen_fuzz(blockListBuild)
