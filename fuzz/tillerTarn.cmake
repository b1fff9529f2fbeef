# The server daemon's tree as Tiller's snapshot and run-as operations read it (web flavour).
qarsen_fuzz(tillerTarn WEB)
