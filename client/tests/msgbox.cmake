# The message box and the About window, driven through their widgets on Qt's offscreen platform.
add_executable(korve_msgbox_test ${CMAKE_CURRENT_LIST_DIR}/msgbox_test.cpp)
target_link_libraries(korve_msgbox_test PRIVATE korve_windows Qt6::Test)
add_test(NAME korve_msgbox_test COMMAND korve_msgbox_test)
set_tests_properties(korve_msgbox_test PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen)
