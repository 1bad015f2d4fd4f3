// A rule that a fuzzer checks: a broken one names itself, with its line,
// before the fuzzer stops on it.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#define CHECK(condition) ((condition) ? (void)0 : fuzz_rule_broken(#condition, __FILE__, __LINE__))

[[noreturn]] inline void fuzz_rule_broken(const char* condition, const char* file, int line) {
  fprintf(stderr, "%s:%d: broken: %s\n", file, line, condition);
  abort();
}
