# The host build and the fuzz build at the target's word size: 32-bit
# pointers and UINTN, so that the stub's arithmetic wraps where it wraps on
# the target. -malign-double aligns 64-bit fields inside structures to 8
# bytes, as the ARM EABI does (the i386 ABI aligns them to 4), so that the
# firmware's structures keep the target's layout.
set(CMAKE_C_FLAGS_INIT "-m32 -malign-double")
set(CMAKE_CXX_FLAGS_INIT "-m32 -malign-double")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
