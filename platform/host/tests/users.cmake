add_executable(users_test users_test.cpp)
target_link_libraries(users_test PRIVATE pw_host_users GTest::gtest_main)
gtest_discover_tests(users_test)
