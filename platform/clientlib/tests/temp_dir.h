// A fresh folder for one test, removed afterwards, and small file helpers.
#pragma once

#include "penwright/testing/temp_dir.h"

namespace pw::clientlib::testing {

using pw::testing::read_file;
using pw::testing::TempDir;
using pw::testing::write_file;

}  // namespace pw::clientlib::testing
