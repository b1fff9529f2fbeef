# Translated message formats against the English arguments.
qarsen_fuzz(msgFormat)
