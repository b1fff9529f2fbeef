# A server's host and VM lists and query answers as the VM client reads them.
qarsen_fuzz(vmclientLists)
