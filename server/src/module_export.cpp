// The one routine the module exports: the host finds it by name and calls it once, after
// loading the library.
#include "lifecycle.h"

extern "C" __attribute__((visibility("default"))) void _INIT__KORVEXMOD(void) {
  korvex::initialise();
}
