# The new-object wizard's free-name proposal in a folder of 10k and of
# 100k taken names, through the console's own host services, against a
# plain listing of the same folder.
qarsen_bench(bench_cuiWizardName SOURCES ${CMAKE_CURRENT_LIST_DIR}/cuiWizardName.cc)
