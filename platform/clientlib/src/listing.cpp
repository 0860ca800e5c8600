/*
 * Counts each arriving entry before deciding, so with a most of 3 the third asks for nothing
 * further.
 */
#include "listing.h"

namespace pw::clientlib {

std::optional<Listing::Next> Listing::after_entry(const std::string& reply_tag) {
  ++count_;
  if (!wants_entries() || reply_tag.empty()) return std::nullopt;
  return Next{"sa:" + reply_tag, reply_tag};
}

}  // namespace pw::clientlib
