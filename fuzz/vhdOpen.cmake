# Dynamic and fixed images: footer, dynamic header and block table at open.
qarsen_fuzz(vhdOpen)
