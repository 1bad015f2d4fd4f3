# The boot image: header, PE header and extension table, the link layout,
# and the recipe that tools/mkimage follows to link them around a payload.

add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/image/image.ld
  COMMAND ${CMAKE_C_COMPILER} -E -P -x c -DTAVRO_LINKER_SCRIPT
          -I${CMAKE_SOURCE_DIR}/include ${CMAKE_CURRENT_LIST_DIR}/image.ld.in
          -o ${CMAKE_BINARY_DIR}/image/image.ld
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/image.ld.in
          ${CMAKE_SOURCE_DIR}/include/tavro/image_layout.h
          ${CMAKE_SOURCE_DIR}/include/tavro/boot_image_header.h
          ${CMAKE_SOURCE_DIR}/include/tavro/arm/hyp.h
  COMMENT "Preprocessing the image link layout")

add_library(tavro_image OBJECT
  ${CMAKE_CURRENT_LIST_DIR}/boot_image_header.S
  ${CMAKE_CURRENT_LIST_DIR}/header_extension_table.S)

set(image_libraries tavro_startup tavro_startup_cache tavro_decoder tavro_uefi tavro_lib)

set(image_link_flags
  -marm -march=armv5te -mfloat-abi=soft -nostdlib -nostartfiles -static
  -Wl,--gc-sections -Wl,--emit-relocs -Wl,--build-id=none
  -Wl,-z,noexecstack -Wl,--no-enum-size-warning -Wl,--no-warn-rwx-segments)

# The link recipe for tools/mkimage: one "key value" per line.
set(recipe "compiler ${CMAKE_CXX_COMPILER}\nobjcopy ${CMAKE_OBJCOPY}\n")
string(APPEND recipe "script ${CMAKE_BINARY_DIR}/image/image.ld\n")
foreach(flag ${image_link_flags})
  string(APPEND recipe "flag ${flag}\n")
endforeach()
string(APPEND recipe "objects $<JOIN:$<TARGET_OBJECTS:tavro_image>,\nobjects >\n")
foreach(library ${image_libraries})
  string(APPEND recipe "library $<TARGET_FILE:${library}>\n")
endforeach()
string(APPEND recipe "library ${LIBFDT_ARMEL_DIR}/lib/libfdt.a\n")
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/image/link-recipe.txt CONTENT "${recipe}")

# A stand-in kernel, and an image around it: links the layout at build time
# (its assertions run) and gives the image tests something to read.
add_executable(sample_kernel ${CMAKE_CURRENT_LIST_DIR}/sample_kernel.S)
target_link_options(sample_kernel PRIVATE -nostdlib -nostartfiles -Wl,-Ttext=0 -Wl,-e,sample_kernel
  -Wl,--build-id=none)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/image/sample_kernel.bin
  COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:sample_kernel>
          ${CMAKE_BINARY_DIR}/image/sample_kernel.bin
  DEPENDS sample_kernel)

find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/image/sample.bin ${CMAKE_BINARY_DIR}/image/sample.elf
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/mkimage
          --build ${CMAKE_BINARY_DIR} --kernel ${CMAKE_BINARY_DIR}/image/sample_kernel.bin
          --out ${CMAKE_BINARY_DIR}/image/sample.bin --elf ${CMAKE_BINARY_DIR}/image/sample.elf
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/mkimage ${TOOLKIT_SOURCES} ${CMAKE_BINARY_DIR}/image/image.ld
          ${CMAKE_BINARY_DIR}/image/link-recipe.txt ${CMAKE_BINARY_DIR}/image/sample_kernel.bin
          $<TARGET_OBJECTS:tavro_image> ${image_libraries}
  COMMENT "Linking the sample image")
add_custom_target(sample_image ALL
  DEPENDS ${CMAKE_BINARY_DIR}/image/sample.bin ${CMAKE_BINARY_DIR}/image/image.ld)
