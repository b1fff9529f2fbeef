# Web logins: the time of a refusal for an unknown or locked account against a wrong password.
qarsen_bench(bench_webLogin WEB SOURCES ${CMAKE_CURRENT_LIST_DIR}/webLogin.cc)
