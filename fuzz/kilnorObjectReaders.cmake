# Kilnor team, batch and script files: the opens of each kind, member,
# entry and LAN segment readers, and the client metadata of any of them.
qarsen_fuzz(kilnorObjectReaders)
