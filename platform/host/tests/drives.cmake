add_executable(drives_test drives_test.cpp)
target_link_libraries(drives_test PRIVATE pw_host_drives GTest::gtest_main)
gtest_discover_tests(drives_test)
