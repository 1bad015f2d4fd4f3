# Freestanding string, memory and division routines shared by all subsystems
# and by libfdt.
set(LIB_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/string.cpp
  ${CMAKE_CURRENT_LIST_DIR}/divide.cpp)
