# The screen picture decoder (the PNG loader behind the size checks).
qarsen_fuzz(screenPicture)
qarsen_gtk_target(fuzz_screenPicture)
