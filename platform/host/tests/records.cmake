add_executable(records_test records_test.cpp)
target_link_libraries(records_test PRIVATE pw_host_records SQLite::SQLite3 GTest::gtest_main)
gtest_discover_tests(records_test)
