# Session identifiers (ModTarnSession_ParseId) and the scramble key file.
qarsen_fuzz(sessionKey WEB)
