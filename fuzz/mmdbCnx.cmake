# The shared database's connections to server daemons and their reconnection (web flavour).
qarsen_fuzz(mmdbCnx WEB)
