# A server's /access/vmuser/ tree as the per-user policy's remote instance mirrors it.
qarsen_fuzz(zirMirror)
