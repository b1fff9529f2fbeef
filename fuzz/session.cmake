# A web client's requests past its session identifier (web flavour); the
# daemon's stand-in serves them.
qarsen_fuzz(session WEB)
add_dependencies(fuzz_session authdStub authdStubServer)
