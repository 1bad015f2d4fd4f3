// HeaderExtensionTable: what a boot loader may read about the unpacked
// kernel's needs. Placed right after the code. kernel_bss_size is given to
// the link by the image builder.

#include "tavro/boot_image_header.h"
#include "tavro/image_layout.h"

	.section .header_extension_table, "a", %progbits
	.p2align 2
	.type header_extension_table_words, %object
header_extension_table_words:
	.word	EXTENSION_KERNEL_SIZE_WORDS
	.word	EXTENSION_KERNEL_SIZE_TAG
	.word	payload_size_word		// where the decoded size is
	.word	kernel_bss_size			// memory beyond the decoded size
	.word	KERNEL_LOAD_OFFSET
	.word	DECOMPRESSOR_HEAP_SIZE
	.word	EXTENSION_TABLE_END
	.size header_extension_table_words, . - header_extension_table_words
