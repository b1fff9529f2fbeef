# What Kilnor reads of a VM that others write: its snapshot list file and the
# device nodes the VM reports.
qarsen_fuzz(kilnorVMTree)
