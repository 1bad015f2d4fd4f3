// Names of the freestanding C-library routines. On the target they are the
// real names (the compiler and libfdt call them); on the host they get a
// prefix so that they live beside the C library and can be tested against it.
#pragma once

#if defined(TAVRO_TARGET)
#define TAVRO_LIBC(name) name
#else
#define TAVRO_LIBC(name) tavro_##name
#endif
