# The server daemon's replies to a Tiller server handle (web flavour).
qarsen_fuzz(tillerReply WEB)
