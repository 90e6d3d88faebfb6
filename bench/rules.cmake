ostrel_bench(rules_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/rules_bench.cc DEPS rules)
target_include_directories(rules_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
