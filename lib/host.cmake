# On the host the routines carry a prefix so that tests can compare them with
# the C library's.
add_library(tavro_lib STATIC ${LIB_SOURCES})
target_compile_options(tavro_lib PRIVATE -fno-builtin
  $<$<CXX_COMPILER_ID:GNU>:-fno-tree-loop-distribute-patterns>)
