// Placement of the UEFI stub's own state.
//
// The stub runs before the start-up path has fixed up the global offset
// table, so it must reach everything of its own relative to the program
// counter. Every header of the stub therefore declares its names with hidden
// visibility (UEFI_HIDDEN_BEGIN/END around the declarations), and every writable
// global carries UEFI_VARIABLE: it lands in ".data.uefi", which the link
// layout places right after the global offset table and outside the
// uninitialised data that the start-up path clears after the hand-over.
//
// Rules for writable globals of the stub: initialised (constant
// initialisation only, no constructors), never a pointer with a non-null
// initial value (nothing relocates such a word), never a function-local
// static.
#pragma once

#if defined(TAVRO_TARGET)
#define UEFI_VARIABLE [[gnu::section(".data.uefi"), gnu::visibility("hidden")]]
#define UEFI_HIDDEN_BEGIN _Pragma("GCC visibility push(hidden)")
#define UEFI_HIDDEN_END _Pragma("GCC visibility pop")
#else
#define UEFI_VARIABLE
#define UEFI_HIDDEN_BEGIN
#define UEFI_HIDDEN_END
#endif
