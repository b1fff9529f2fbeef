# Checkpoint files: header, group table, item headers, blocks and zlib streams.
qarsen_fuzz(checkpoint)
