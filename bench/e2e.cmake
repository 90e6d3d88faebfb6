# A whole check through the real protocol, host library and plug-in process.
ostrel_bench(e2e_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/e2e_bench.cc ${CMAKE_CURRENT_LIST_DIR}/e2e_generate.cc
  DEPS host rules)
target_compile_definitions(e2e_bench PRIVATE PLUGIN_PATH="$<TARGET_FILE:ostrel-ruleset-vidozud>")
add_dependencies(e2e_bench ostrel-ruleset-vidozud)
