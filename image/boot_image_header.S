// The first page of the file: the BootImageHeader, which is at once the
// instructions a boot loader enters at offset 0 and the DOS header that the
// PE format needs, then the PE32 header and its two section headers. Sizes
// and addresses are computed by the link (image.ld).

#include "tavro/boot_image_header.h"
#include "tavro/image_layout.h"
#include "tavro/pe_header.h"

	.syntax unified
	.arm
	.section .boot_image_header, "a", %progbits

	.global boot_image_header
	.type boot_image_header, %object
boot_image_header:
	.word	BOOT_IMAGE_MZ_INSTRUCTION	// "MZ"; leaves r5 as it was
	.word	BOOT_IMAGE_MZ_INSTRUCTION	// when executed twice
	.rept	BOOT_IMAGE_NOP_COUNT
	.word	BOOT_IMAGE_NOP_INSTRUCTION
	.endr
	b	startup_entry			// offset 0x20
	.word	BOOT_IMAGE_MAGIC
	.word	boot_image_header		// start address: 0
	.word	image_data_end			// end address: bytes to copy
	.word	BOOT_IMAGE_BYTE_ORDER_MARK
	.word	BOOT_IMAGE_EXTENSION_MARKER
	.word	header_extension_table
	.word	pe_signature			// e_lfanew
	.size boot_image_header, . - boot_image_header

pe_signature:
	.word	PE_SIGNATURE
// COFF file header.
	.short	PE_MACHINE_ARM
	.short	PE_SECTION_COUNT
	.word	0				// TimeDateStamp
	.word	0				// PointerToSymbolTable
	.word	0				// NumberOfSymbols
	.short	pe_optional_header_end - pe_optional_header
	.short	PE_FILE_CHARACTERISTICS
// PE32 optional header.
pe_optional_header:
	.short	PE32_MAGIC
	.byte	PE_LINKER_VERSION_MAJOR, PE_LINKER_VERSION_MINOR
	.word	pe_text_size			// SizeOfCode
	.word	pe_data_virtual_size		// SizeOfInitializedData
	.word	0				// SizeOfUninitializedData
	.word	uefi_boot_main			// AddressOfEntryPoint
	.word	IMAGE_HEADERS_SIZE		// BaseOfCode
	.word	got_begin			// BaseOfData
	.word	0				// ImageBase
	.word	PE_SECTION_ALIGNMENT
	.word	PE_FILE_ALIGNMENT
	.short	0, 0				// operating-system version
	.short	PE_IMAGE_VERSION_MAJOR, 0	// image version
	.short	0, 0				// subsystem version
	.word	0				// Win32VersionValue
	.word	pe_size_of_image
	.word	IMAGE_HEADERS_SIZE		// SizeOfHeaders
	.word	0				// CheckSum
	.short	PE_SUBSYSTEM_EFI_APPLICATION
	.short	0				// DllCharacteristics
	.word	0, 0, 0, 0			// stack and heap reserve, commit
	.word	0				// LoaderFlags
	.word	PE_DATA_DIRECTORY_COUNT
	.rept	PE_DATA_DIRECTORY_COUNT
	.word	0, 0				// no exports, imports, relocations...
	.endr
pe_optional_header_end:

// Section headers: raw-data pointers equal the virtual addresses.
	.ascii	".text\0\0\0"
	.word	pe_text_size			// VirtualSize
	.word	IMAGE_HEADERS_SIZE		// VirtualAddress
	.word	pe_text_size			// SizeOfRawData
	.word	IMAGE_HEADERS_SIZE		// PointerToRawData
	.word	0, 0				// relocations, line numbers
	.short	0, 0
	.word	PE_TEXT_CHARACTERISTICS

	.ascii	".data\0\0\0"
	.word	pe_data_virtual_size
	.word	got_begin
	.word	pe_data_file_size
	.word	got_begin
	.word	0, 0
	.short	0, 0
	.word	PE_DATA_CHARACTERISTICS

	.word	PE_PADDING_INSTRUCTION, PE_PADDING_INSTRUCTION
