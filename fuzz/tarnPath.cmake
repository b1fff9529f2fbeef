# Tarn path operations and Tarn Base64.
qarsen_fuzz(tarnPath)
