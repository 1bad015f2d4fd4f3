// Freestanding string and memory routines with the standard semantics of
// their names. On the host they are reachable as tavro_<name>.
#pragma once

#include <stddef.h>

#include "lib/libc_name.h"

extern "C" {
size_t TAVRO_LIBC(strlen)(const char* s);
size_t TAVRO_LIBC(strnlen)(const char* s, size_t max);
void* TAVRO_LIBC(memset)(void* dst, int c, size_t n);
void* TAVRO_LIBC(memcpy)(void* __restrict dst, const void* __restrict src, size_t n);
void* TAVRO_LIBC(memmove)(void* dst, const void* src, size_t n);
int TAVRO_LIBC(memcmp)(const void* a, const void* b, size_t n);
void* TAVRO_LIBC(memchr)(const void* s, int c, size_t n);
int TAVRO_LIBC(strcmp)(const char* a, const char* b);
int TAVRO_LIBC(strncmp)(const char* a, const char* b, size_t n);
char* TAVRO_LIBC(strchr)(const char* s, int c);
char* TAVRO_LIBC(strrchr)(const char* s, int c);
char* TAVRO_LIBC(strstr)(const char* haystack, const char* needle);
}
