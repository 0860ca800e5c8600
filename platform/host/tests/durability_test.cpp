// A change answered "OK" is on disk: the host process killed with SIGKILL right after the
// answer loses nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/data_dir.h"
#include "core/host.h"

namespace pw::host {
namespace {

namespace fs = std::filesystem;

// Runs the host's loop on this thread until the callback has fired, or until the loop has no work
// left; in that case the result stays as constructed.
Answer serve(Host& host, const std::shared_ptr<Session>& session, Request request) {
  Answer result;
  bool answered = false;
  host.submit(session, std::move(request), [&](const Answer& a) {
    result = a;
    answered = true;
  });
  while (!answered && host.loop().run_one() > 0) {
  }
  // Needed before the loop can run again if it stopped for lack of work.
  host.loop().restart();
  return result;
}

Answer put(Host& host, const std::shared_ptr<Session>& s, const std::string& text,
           const std::string& data) {
  return serve(host, s, {"KORVEX", RequestKind::put, "t", text, data, nullptr});
}

// Runs `change` in a child process that is killed the moment it has been answered.
void answer_then_die(const fs::path& dir, const std::string& text, const std::string& data) {
  // The child sends one byte through this pipe to say that its answer has come.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    auto host = Host::open({dir, nullptr, nullptr});
    // _exit leaves without running the destructors and exit handlers copied from the test program.
    if (!host) _exit(3);
    auto session = (*host)->open_session("sysop");
    if (!session) _exit(4);
    Answer a = put(**host, *session, text, data);
    char verdict = a.kind == Answer::Kind::ok && a.text == "OK" ? 'y' : 'n';
    if (write(ready[1], &verdict, 1) != 1) _exit(5);
    // Keeps the host open until the signal arrives, so no orderly shutdown can write anything
    // late.
    pause();
    _exit(0);
  }
  // With the parent's copy closed, read() returns 0 if the child exits early, instead of waiting
  // for ever.
  close(ready[1]);
  char verdict = 0;
  ASSERT_EQ(read(ready[0], &verdict, 1), 1);
  close(ready[0]);
  kill(child, SIGKILL);
  int status = 0;
  // Waits until the child is gone, so the next host opens the directory alone.
  waitpid(child, &status, 0);
  ASSERT_EQ(verdict, 'y') << text << " was not answered OK";
}

TEST(Durability, AnsweredChangesSurviveSigkill) {
  fs::path dir = fs::temp_directory_path() / ("penwright-durable-" + std::to_string(getpid()));
  fs::remove_all(dir);
  ASSERT_TRUE(init_data_dir(dir));
  {
    auto host = Host::open({dir, nullptr, nullptr});
    ASSERT_TRUE(host);
    // The block closes this host before the first fork, so no child inherits an open one.
    ASSERT_TRUE((*host)->users().add("sysop", 1, {"SYSOP"}, std::nullopt));
  }
  answer_then_die(dir, "sa:addgroup", "G1|Kept|sysop\t");
  answer_then_die(dir, "sa:adddoc", "G1\tD1\tTitle\tDesc\tKw\tC:\\D1.TXT");
  answer_then_die(dir, "sa:upddoc", "G1\tD1\tNew title\tDesc\tKw\tC:\\D1.TXT");
  answer_then_die(dir, "sa:adddoc", "G1\tD2\tGone\t\t\tC:\\D2.TXT");
  // Each step builds on records written by children killed earlier: D2 was added by the one
  // before.
  answer_then_die(dir, "sa:deldoc", "G1\tD2");

  auto host = Host::open({dir, nullptr, nullptr});
  ASSERT_TRUE(host);
  auto session = (*host)->open_session("sysop");
  ASSERT_TRUE(session);
  auto query = [&](const std::string& text) {
    return serve(**host, *session, {"KORVEX", RequestKind::query, "t", text, {}, nullptr});
  };
  EXPECT_EQ(query("sa:getgrp G1").text, "G1|Kept|sysop\t");
  // The first 16 characters are G1, D1 and the new title, each with its tab: 3 + 3 + 10.
  EXPECT_EQ(query("sa:docinfo G1 D1").text.substr(0, 16), "G1\tD1\tNew title\t");
  EXPECT_EQ(query("sa:docinfo G1 D2").kind, Answer::Kind::reject);
  host->reset();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace pw::host
