// Byte-wise string and memory routines. Small and obviously correct beats
// fast here: the only hot copy (the decoder's window) has its own loop.

#include "tavro/string.h"

#include <stdint.h>

using Byte = unsigned char;

extern "C" {

size_t TAVRO_LIBC(strlen)(const char* s) {
  const char* p = s;
  while (*p != '\0') ++p;
  return static_cast<size_t>(p - s);
}

size_t TAVRO_LIBC(strnlen)(const char* s, size_t max) {
  size_t n = 0;
  while (n < max && s[n] != '\0') ++n;
  return n;
}

void* TAVRO_LIBC(memset)(void* dst, int c, size_t n) {
  Byte* d = static_cast<Byte*>(dst);
  const Byte b = static_cast<Byte>(c);
  while (n-- != 0) *d++ = b;
  return dst;
}

void* TAVRO_LIBC(memcpy)(void* __restrict dst, const void* __restrict src, size_t n) {
  Byte* d = static_cast<Byte*>(dst);
  const Byte* s = static_cast<const Byte*>(src);
  // Word copies when both sides share alignment: the stub copies device
  // trees and memory maps of some size.
  if (((reinterpret_cast<uintptr_t>(d) ^ reinterpret_cast<uintptr_t>(s)) & 3) == 0) {
    while ((reinterpret_cast<uintptr_t>(d) & 3) != 0 && n != 0) {
      *d++ = *s++;
      --n;
    }
    for (; n >= 4; n -= 4, d += 4, s += 4) {
      *reinterpret_cast<uint32_t*>(d) = *reinterpret_cast<const uint32_t*>(s);
    }
  }
  while (n-- != 0) *d++ = *s++;
  return dst;
}

void* TAVRO_LIBC(memmove)(void* dst, const void* src, size_t n) {
  Byte* d = static_cast<Byte*>(dst);
  const Byte* s = static_cast<const Byte*>(src);
  if (d == s || n == 0) return dst;
  if (reinterpret_cast<uintptr_t>(d) - reinterpret_cast<uintptr_t>(s) >= n) {
    // No overlap with the destination ahead of the source: forward is safe.
    return TAVRO_LIBC(memcpy)(dst, src, n);
  }
  d += n;
  s += n;
  while (n-- != 0) *--d = *--s;
  return dst;
}

int TAVRO_LIBC(memcmp)(const void* a, const void* b, size_t n) {
  const Byte* x = static_cast<const Byte*>(a);
  const Byte* y = static_cast<const Byte*>(b);
  for (; n != 0; --n, ++x, ++y) {
    if (*x != *y) return *x - *y;
  }
  return 0;
}

void* TAVRO_LIBC(memchr)(const void* s, int c, size_t n) {
  const Byte* p = static_cast<const Byte*>(s);
  const Byte b = static_cast<Byte>(c);
  for (; n != 0; --n, ++p) {
    if (*p == b) return const_cast<Byte*>(p);
  }
  return nullptr;
}

int TAVRO_LIBC(strcmp)(const char* a, const char* b) {
  const Byte* x = reinterpret_cast<const Byte*>(a);
  const Byte* y = reinterpret_cast<const Byte*>(b);
  while (*x != 0 && *x == *y) {
    ++x;
    ++y;
  }
  return *x - *y;
}

int TAVRO_LIBC(strncmp)(const char* a, const char* b, size_t n) {
  const Byte* x = reinterpret_cast<const Byte*>(a);
  const Byte* y = reinterpret_cast<const Byte*>(b);
  for (; n != 0; --n, ++x, ++y) {
    if (*x != *y || *x == 0) return *x - *y;
  }
  return 0;
}

char* TAVRO_LIBC(strchr)(const char* s, int c) {
  const char ch = static_cast<char>(c);
  for (;; ++s) {
    if (*s == ch) return const_cast<char*>(s);
    if (*s == '\0') return nullptr;
  }
}

char* TAVRO_LIBC(strrchr)(const char* s, int c) {
  const char ch = static_cast<char>(c);
  const char* last = nullptr;
  for (;; ++s) {
    if (*s == ch) last = s;
    if (*s == '\0') return const_cast<char*>(last);
  }
}

char* TAVRO_LIBC(strstr)(const char* haystack, const char* needle) {
  const size_t len = TAVRO_LIBC(strlen)(needle);
  if (len == 0) return const_cast<char*>(haystack);
  for (; *haystack != '\0'; ++haystack) {
    if (*haystack == *needle && TAVRO_LIBC(strncmp)(haystack, needle, len) == 0) {
      return const_cast<char*>(haystack);
    }
  }
  return nullptr;
}

}  // extern "C"
