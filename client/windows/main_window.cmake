# The main window, the log-on window and the help window.
target_sources(korve_windows PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/formmain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/formmain_layout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/formlogin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/formhelp.cpp
)
