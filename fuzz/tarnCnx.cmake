# A connection fed by its peer: publisher (peer writes and reads) and subscriber (mounts).
qarsen_fuzz(tarnCnx)
