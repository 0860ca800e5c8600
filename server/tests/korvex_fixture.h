// A real host on a fresh data directory with the module loaded, a few users, and helpers
// that serve requests and check after each one that the module left the host's record file
// selection as it found it.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "test_host.h"

namespace pw::host::testing {

inline std::ostream& operator<<(std::ostream& out, Answer::Kind kind) {
  switch (kind) {
    case Answer::Kind::reply:
      return out << "reply";
    case Answer::Kind::file:
      return out << "file";
    case Answer::Kind::ok:
      return out << "ok";
    case Answer::Kind::reject:
      return out << "reject";
    case Answer::Kind::none:
      return out << "none";
  }
  return out;
}

}  // namespace pw::host::testing

namespace korvex::testing {

using pw::host::testing::Answer;
using Kind = pw::host::testing::Answer::Kind;
using Lines = std::vector<pw::host::testing::ConsoleLine>;

class KorvexTest : public ::testing::Test {
 protected:
  KorvexTest() : KorvexTest([](const std::filesystem::path&) {}) {}
  explicit KorvexTest(const std::function<void(const std::filesystem::path&)>& before_open)
      : host_(before_open) {
    host_.add_sysop("sysop");
    for (const char* user : {"alice", "bob", "carol"}) host_.add_user(user);
  }

  Answer query(const std::string& user, const std::string& text) {
    return balanced(host_.query(user, text));
  }
  Answer put(const std::string& user, const std::string& text, const std::string& data) {
    return balanced(host_.put(user, text, data));
  }
  Answer store(const std::string& user, const std::string& text, const std::string& content,
               bool upload_fails = false) {
    return balanced(host_.store(user, text, content, upload_fails));
  }
  // The reply texts of a whole listing.
  std::vector<std::string> listing(const std::string& user, const std::string& first_text) {
    std::vector<std::string> texts;
    for (const Answer& a : host_.list(user, first_text)) texts.push_back(a.text);
    EXPECT_EQ(host_.host().selection_depth(), std::size_t{0});
    return texts;
  }

  // Catalogue changes made by the key holder, which must succeed.
  void add_group(const std::string& id, const std::string& title, const std::string& members) {
    ASSERT_EQ(put("sysop", "sa:addgroup", id + "|" + title + "|" + members).kind, Kind::ok);
  }
  void add_document(const std::string& group, const std::string& id, const std::string& title,
                    const std::string& path) {
    ASSERT_EQ(
        put("sysop", "sa:adddoc", group + "\t" + id + "\t" + title + "\tdesc\tkw\t" + path).kind,
        Kind::ok);
  }
  std::string docinfo(const std::string& group, const std::string& id) {
    Answer a = query("sysop", "sa:docinfo " + group + " " + id);
    return a.kind == Kind::reply ? a.text : "(rejected)";
  }
  // A file on drive C, by its path below the drive's folder.
  std::filesystem::path on_drive(const std::string& relative) const {
    return host_.drive_c() / relative;
  }

  pw::host::testing::TestHost host_;

 private:
  Answer balanced(Answer a) {
    EXPECT_EQ(host_.host().selection_depth(), std::size_t{0});
    return a;
  }
};

}  // namespace korvex::testing
