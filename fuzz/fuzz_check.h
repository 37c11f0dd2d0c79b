#pragma once
// A broken property ends the run at once: libFuzzer then keeps the input as a crash, and the
// replay driver fails the test that fed it.

#include <cstdio>
#include <cstdlib>

namespace lumaveil::test {

inline void fuzzCheck(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "fuzz property broken: %s\n", property);
  std::abort();
}

}  // namespace lumaveil::test
