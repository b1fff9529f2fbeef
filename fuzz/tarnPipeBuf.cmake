# Tarn pipe-buffer reader fed in random chunks.
qarsen_fuzz(tarnPipeBuf)
