# vidozud-lint end to end, process start to exit, on a generated repository.
ostrel_bench(lint_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/lint_bench.cc ${CMAKE_CURRENT_LIST_DIR}/e2e_generate.cc
  DEPS rules)
target_compile_definitions(lint_bench PRIVATE
  LINT_PATH="$<TARGET_FILE:vidozud-lint>"
  PLUGIN_PATH="$<TARGET_FILE:ostrel-ruleset-vidozud>")
add_dependencies(lint_bench vidozud-lint ostrel-ruleset-vidozud)
