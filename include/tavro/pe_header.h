// The PE32 header that makes the image a UEFI application: the values of
// its fixed fields. Sizes and addresses come from the link.
#pragma once

#include "tavro/arm/constant.h"

// clang-format off
TAVRO_CONSTANT(PE_HEADER_OFFSET,              0x40)
TAVRO_CONSTANT(PE_SIGNATURE,                  0x00004550)  // "PE\0\0"
TAVRO_CONSTANT(PE_MACHINE_ARM,                0x1c2)       // ARM and Thumb
TAVRO_CONSTANT(PE_SECTION_COUNT,              2)
// Executable image, line numbers and debug data stripped, 32-bit machine.
TAVRO_CONSTANT(PE_FILE_CHARACTERISTICS,       0x306)
TAVRO_CONSTANT(PE_OPTIONAL_HEADER_SIZE,       0x90)
TAVRO_CONSTANT(PE32_MAGIC,                    0x10b)
TAVRO_CONSTANT(PE_LINKER_VERSION_MAJOR,       2)
TAVRO_CONSTANT(PE_LINKER_VERSION_MINOR,       20)
TAVRO_CONSTANT(PE_IMAGE_VERSION_MAJOR,        1)
TAVRO_CONSTANT(PE_SUBSYSTEM_EFI_APPLICATION,  10)
TAVRO_CONSTANT(PE_DATA_DIRECTORY_COUNT,       6)
TAVRO_CONSTANT(PE_SECTION_HEADER_SIZE,        40)
// Code, execute, read / initialised data, read, write.
TAVRO_CONSTANT(PE_TEXT_CHARACTERISTICS,       0x60000020)
TAVRO_CONSTANT(PE_DATA_CHARACTERISTICS,       0xc0000040)
// ARMv6K NOP hint: pads the headers to a 32-byte boundary.
TAVRO_CONSTANT(PE_PADDING_INSTRUCTION,        0xe320f000)
// clang-format on
