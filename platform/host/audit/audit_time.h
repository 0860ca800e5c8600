// The audit trail's times as people read and write them: UTC, "2026-12-25T11:46:12Z".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pw::host {

std::string utc_text(std::int64_t seconds);

// "YYYY-MM-DD" (its midnight), "YYYY-MM-DDTHH:MM" or "YYYY-MM-DDTHH:MM:SS", in UTC, with a
// blank allowed for the "T" and an optional "Z" at the end; nullopt for anything else.
std::optional<std::int64_t> parse_utc(std::string_view text);

}  // namespace pw::host
