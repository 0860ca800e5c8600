// The module's life with the host: registration and opening at start, closing at shutdown.
#pragma once

namespace korvex {

// Called once, after the host has loaded the module.
void initialise() noexcept;

}  // namespace korvex
