// The request and put routines: each recognises its own commands only, by the first word of
// the request text, and hands the request to the command's handler.
#pragma once

#include <cstdint>

#include "penwright/host_api.h"

namespace korvex {

void request_routine(std::uint16_t unused, pwh_header* header) noexcept;
void put_routine(pwh_header* header, std::uint16_t unused, const char* data) noexcept;

}  // namespace korvex
