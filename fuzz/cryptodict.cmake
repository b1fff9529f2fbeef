# Crypto dictionaries, key texts, wrapped texts and key safes, in both builds
# (the web module's dictionary-form safe and the console's locator-list safe).
qarsen_fuzz(cryptodict WEB)
qarsen_fuzz(cryptodict_console SOURCE cryptodict.cc)
