# The RYXfer payload decoder.
qarsen_fuzz(ipcpayload)
