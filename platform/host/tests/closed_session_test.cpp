// A session that closes while its request is under way: nobody waits for the answer any more,
// and the host hands it to nobody, nor the answer of a request made after the close.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>

#include "test_host.h"

namespace pw::host::testing {
namespace {

// A store's file that does not come until the test says how it went.
class HeldUpload : public UploadSource {
 public:
  std::uint64_t size() const override { return 3; }
  void start(std::shared_ptr<FileReceiver>, std::function<void(bool ok)> done) override {
    done_ = std::move(done);
  }
  std::function<void(bool ok)> done_;
};

TEST(ClosedSession, ItsAnswersReachNobody) {
  TestHost host;
  host.add_sysop("sysop");
  host.add_user("alice");
  ASSERT_EQ(host.put("sysop", "sa:addgroup", "G1|One|alice\t").kind, Answer::Kind::ok);
  ASSERT_EQ(host.put("sysop", "sa:adddoc", "G1\tD1\tFirst\t\t\tC:\\DOCS\\D1.TXT").kind,
            Answer::Kind::ok);
  std::filesystem::path file = host.drive_c() / "DOCS" / "D1.TXT";
  std::filesystem::create_directories(file.parent_path());
  write_file(file, "old");

  auto session = host.host().open_session("alice");
  ASSERT_TRUE(session);
  int answers = 0;
  auto count = [&](const pw::host::Answer&) { ++answers; };
  auto upload = std::make_shared<HeldUpload>();
  host.host().submit(*session, {"KORVEX", RequestKind::put, "t", "saf:putdoc G1 D1", {}, upload},
                     count);
  auto& loop = host.host().loop();
  while (!upload->done_ && loop.run_one() > 0) {
  }
  ASSERT_TRUE(upload->done_) << "the store never started its upload";

  host.host().close_session(**session);
  std::exchange(upload->done_, nullptr)(false);  // as a source lets its callback go
  loop.restart();
  loop.poll();
  EXPECT_EQ(answers, 0);
  EXPECT_EQ(read_file(file), "old");

  host.host().submit(*session, {"KORVEX", RequestKind::query, "t", "sa:docinfo G1 D1", {}, {}},
                     count);
  loop.restart();
  loop.poll();
  EXPECT_EQ(answers, 0);
  EXPECT_EQ(host.query("alice", "sa:docinfo G1 D1").kind, Answer::Kind::reply)
      << "another session of the same user is served";
}

}  // namespace
}  // namespace pw::host::testing
