# The record encoding: every gob vector, the typed value system's gob form
# through mirror records, round trips, hostile input.
ostrel_test(pluginserver_gob_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/gob_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/gob_cty_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/gob_error_test.cc
  DEPS pluginserver_gob nlohmann_json::nlohmann_json)
