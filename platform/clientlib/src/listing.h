// A listing's course: each entry's reply tag, written after "sa:", asks for the next entry,
// until the host rejects or the caller's most entries have arrived.
#pragma once

#include <optional>
#include <string>

namespace pw::clientlib {

class Listing {
 public:
  struct Next {
    std::string text;
    std::string tag;
  };

  Listing(std::string end_tag, int most) : end_tag_(std::move(end_tag)), most_(most) {}

  // The request that goes on after an entry with this reply tag; none when the listing is
  // complete (most entries, or a tag that names no continuation).
  std::optional<Next> after_entry(const std::string& reply_tag);
  bool wants_entries() const { return count_ < most_; }
  // The packet name of "No more dynapaks".
  const std::string& end_tag() const { return end_tag_; }
  int count() const { return count_; }
  int most() const { return most_; }

 private:
  std::string end_tag_;
  int most_;
  int count_ = 0;
};

}  // namespace pw::clientlib
