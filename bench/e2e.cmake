# A whole check through the real protocol, host library and plug-in process.
add_library(e2e_bench_session STATIC
  ${CMAKE_CURRENT_LIST_DIR}/e2e_session.cc ${CMAKE_CURRENT_LIST_DIR}/e2e_generate.cc)
target_include_directories(e2e_bench_session PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(e2e_bench_session PUBLIC host rules PRIVATE ostrel_warnings)
target_compile_definitions(e2e_bench_session PRIVATE PLUGIN_PATH="$<TARGET_FILE:ostrel-ruleset-vidozud>")

ostrel_bench(e2e_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/e2e_bench.cc
  DEPS e2e_bench_session)
add_dependencies(e2e_bench ostrel-ruleset-vidozud)

# The plug-in process under sustained use: served round trips, many checks.
ostrel_bench(plugin_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/plugin_bench.cc
  DEPS e2e_bench_session)
add_dependencies(plugin_bench ostrel-ruleset-vidozud)
