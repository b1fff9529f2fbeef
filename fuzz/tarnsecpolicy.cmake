# The security policy file and the path-rule policy's decisions.
qarsen_fuzz(tarnsecpolicy)
