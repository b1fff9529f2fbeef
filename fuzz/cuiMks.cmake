# The screen model's readers: windowSize/ and virtualScreen/ into its size
# cache, grabState/val/, on the VM schema's tree and an older peer's
# free-text one.
qarsen_fuzz(cuiMks)
