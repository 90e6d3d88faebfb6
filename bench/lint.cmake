# vidozud-lint end to end, process start to exit, on generated configurations,
# with the built-in rules and with the plug-in.
ostrel_bench(lint_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/lint_bench.cc ${CMAKE_CURRENT_LIST_DIR}/e2e_generate.cc
  DEPS rules)
target_compile_definitions(lint_bench PRIVATE
  LINT_PATH="$<TARGET_FILE:vidozud-lint>"
  PLUGIN_PATH="$<TARGET_FILE:ostrel-ruleset-vidozud>")
add_dependencies(lint_bench vidozud-lint ostrel-ruleset-vidozud)
# A whole in-process lint of a module beside parsing its files once.
ostrel_bench(engine_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_bench.cc ${CMAKE_CURRENT_LIST_DIR}/e2e_generate.cc
  DEPS host rules)
target_include_directories(engine_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR})
# The language server: a change to a 2,000-resource module to its diagnostics.
ostrel_bench(langserver_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/langserver_bench.cc ${CMAKE_CURRENT_LIST_DIR}/e2e_generate.cc
  DEPS host rules)
target_include_directories(langserver_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR})
# The report formats on many findings on one long line, beside one a line.
ostrel_bench(report_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/report_bench.cc
  DEPS host_report)
