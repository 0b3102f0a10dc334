#include "engine/numeric/sort.h"
#include "engine/numeric/nrutil.h"

// Powers wrap modulo 2^32 on purpose: the factor split encoding only asks
// for exponents the caller knows to fit, and the guard below only catches
// exponents that can never fit for a base of two or more.
unsigned int upower(unsigned int x, unsigned int n) {
  if (x >= 2 && n > 31) nrerror("Overflow in upower(), exponent too large.");
  unsigned int result = 1;
  for (unsigned int i = 0; i < n; i++) result *= x;
  return result;
}

unsigned int upower2(unsigned int n) {
  if (n > 31) nrerror("Overflow in upower2(), exponent too large.");
  return 1u << n;
}

unsigned int ulog2(unsigned int n) {
  unsigned int result = 0;
  while (n > 1) {
    n >>= 1;
    result++;
  }
  return result;
}
