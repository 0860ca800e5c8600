// What the module exports: the routine the host finds by name and calls once, after loading
// the library, and the table of the files it keeps, which the host reads to make and check a
// data directory.
#include "lifecycle.h"
#include "module_files.h"

extern "C" __attribute__((visibility("default"))) void _INIT__KORVEXMOD(void) {
  korvex::initialise();
}

extern "C" __attribute__((visibility("default"))) const pwh_module_files _FILES__KORVEXMOD =
    korvex::kModuleFiles;
