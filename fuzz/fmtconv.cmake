# Format strings through the glibc, Win32 and IPC conversions (web flavour).
qarsen_fuzz(fmtconv WEB)
