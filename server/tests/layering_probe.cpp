// Must not compile: the module sees the host's C API and nothing of the host behind it. The
// test "korvex_layering" builds this file as a module source and expects the include to fail.
#include "core/host.h"
