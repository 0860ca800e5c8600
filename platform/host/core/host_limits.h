// What one peer may make the host hold. Each limit is a setting of host.conf ("max NAME = N");
// beyond it the host refuses at once, with a clear answer where the channel has room for one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace pw::host {

struct HostLimits {
  // Connections that have not logged in: from one address, and from all together. The
  // second is also held to a quarter of the host's descriptor limit, so that a flood of
  // strangers leaves descriptors for the sessions and their files.
  std::size_t connections_per_address = 16;
  std::size_t connections_before_login = 1024;
  // Password checks waiting or under way: from one address, for one account that has
  // failures (whose checks run one at a time), and for all together.
  std::size_t password_checks_per_address = 8;
  std::size_t password_checks_per_account = 8;
  std::size_t password_checks = 256;
  // Sessions one user has logged in at once.
  std::size_t sessions_per_user = 64;
  // Fetches and stores one session has queued or under way.
  std::size_t transfers_per_session = 8;
  // Streamed listings one session has running at once.
  std::size_t listings_per_session = 8;
  // Records the host keeps for one user's client programs, and their bytes together.
  std::uint64_t records_per_user = 256;
  std::uint64_t record_bytes_per_user = 1u << 20;
  // The largest file a store may announce; none: the free space of the target's drive less
  // kStoreMargin.
  std::optional<std::uint64_t> store_bytes;
};

// What a store leaves free on a drive by default: room for the host's own databases and
// record files to go on committing.
inline constexpr std::uint64_t kStoreMargin = 64u << 20;

}  // namespace pw::host
