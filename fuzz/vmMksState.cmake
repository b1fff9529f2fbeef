# The screen widget's readers of windowSize/ and colormap/, on the VM
# schema's tree and an older peer's free-text one.
qarsen_fuzz(vmMksState)
qarsen_gtk_target(fuzz_vmMksState)
