# The update check's answer file (update, info, message, period lines).
qarsen_fuzz(webUpdateAnswer)
