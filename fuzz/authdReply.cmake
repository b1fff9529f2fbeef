# Daemon replies, proxy status lines, tickets and munged passwords.
qarsen_fuzz(authdReply)
