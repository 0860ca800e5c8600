# The message box that every message of the client goes through, its beep, and the About window.
target_sources(korve_windows PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/beep.cpp
  ${CMAKE_CURRENT_LIST_DIR}/beep.h
  ${CMAKE_CURRENT_LIST_DIR}/formabout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/formabout.h
  ${CMAKE_CURRENT_LIST_DIR}/gcsmsgbx.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gcsmsgbx.h
)
