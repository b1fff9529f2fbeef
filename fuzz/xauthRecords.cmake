# The X authority records a screen publishes: a display name and an
# authority file, as the display program is handed them.
qarsen_fuzz(xauthRecords)
qarsen_gtk_target(fuzz_xauthRecords)
