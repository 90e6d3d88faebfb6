# Start-up input from the host: environment values, PEM text, base64.
ostrel_fuzzer(fuzz_pluginserver_startup_env
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/startup_env_fuzzer.cc
  DEPS pluginserver_server)
