# Plug-in start-up: exec to handshake line beside a trivial C program's and a
# trivial C++ program's exec to their first line,
# and the idle resident memory of the started process.
add_executable(pluginserver_startup_plugin ${CMAKE_CURRENT_LIST_DIR}/startup_plugin.cc)
target_link_libraries(pluginserver_startup_plugin PRIVATE pluginserver_server ostrel_warnings)
add_executable(pluginserver_startup_trivial ${CMAKE_CURRENT_LIST_DIR}/startup_trivial.cc)
ostrel_bench(pluginserver_startup_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/startup_bench.cc
  DEPS pluginserver_server)
target_compile_definitions(pluginserver_startup_bench PRIVATE
  STARTUP_PLUGIN_PATH="$<TARGET_FILE:pluginserver_startup_plugin>"
  STARTUP_TRIVIAL_PATH="$<TARGET_FILE:pluginserver_startup_trivial>")
add_dependencies(pluginserver_startup_bench pluginserver_startup_plugin pluginserver_startup_trivial)
if(TARGET ostrel-ruleset-vidozud)
  target_compile_definitions(pluginserver_startup_bench PRIVATE
    RULESET_PLUGIN_PATH="$<TARGET_FILE:ostrel-ruleset-vidozud>")
  add_dependencies(pluginserver_startup_bench ostrel-ruleset-vidozud)
endif()
