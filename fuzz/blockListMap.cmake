# Block-list map text: section headers, mapping lines and properties.
qarsen_fuzz(blockListMap)
