# The record encoding: every gob vector, round trips, hostile input.
ostrel_test(pluginserver_gob_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/gob_test.cc
  DEPS pluginserver_gob nlohmann_json::nlohmann_json)
