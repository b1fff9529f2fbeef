# Managing VMs: VMHS_ManageVM of 100 and 1000 small configurations against
# loading the same files straight into the tree, and their removal (unmanage
# and one run of the removal worker) at both sizes.
qarsen_bench(bench_vmhsManage SOURCES ${CMAKE_CURRENT_LIST_DIR}/vmhsManage.cc)
