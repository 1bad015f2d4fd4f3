# The stub reaches its own data relative to the program counter: hidden
# visibility keeps every access out of the global offset table.
add_library(tavro_uefi STATIC ${UEFI_SOURCES})
target_compile_options(tavro_uefi PRIVATE -fvisibility=hidden)
target_link_libraries(tavro_uefi PRIVATE tavro_libfdt)
