// Delivery of events to the sinks, and the dropping of abandoned requests' events.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <stdexcept>
#include <thread>

#include "event_queue.h"

namespace pw::clientlib {
namespace {

class Events : public ::testing::Test {
 protected:
  void SetUp() override {
    queue.set_sink(1, [this](const std::string& name) {
      seen.push_back(name + ":" + queue.packet_name() + ":" + queue.packet_text());
    });
  }
  void push(Serial serial, const std::string& text, CallbackHandle callback = 1) {
    queue.push({serial, callback, kDynapakReceived, "tag", text});
  }
  EventQueue queue;
  std::vector<std::string> seen;
};

TEST_F(Events, DeliveredInOrderWithTheirPacket) {
  queue.begin(7);
  push(7, "a");
  push(7, "b");
  EXPECT_EQ(queue.dispatch(), 2u);
  EXPECT_EQ(seen, (std::vector<std::string>{"Dynapak received:tag:a", "Dynapak received:tag:b"}));
  EXPECT_EQ(queue.dispatch(), 0u);
}

TEST_F(Events, AbandonDropsQueuedAndLaterEventsOfThatRequestOnly) {
  queue.begin(7);
  queue.begin(8);
  push(7, "a");
  push(8, "other");
  push(7, "b");
  queue.abandon(7);
  push(7, "late");  // the I/O thread had not yet heard of the abandon
  EXPECT_EQ(queue.dispatch(), 1u);
  EXPECT_EQ(seen, std::vector<std::string>{"Dynapak received:tag:other"});
}

// What a sink does to the request, or to the queue, holds for the events that one dispatch
// had already taken: none of them is delivered after it.
TEST_F(Events, WhatASinkDropsIsNotDeliveredAfterIt) {
  const std::map<std::string, std::function<void(EventQueue&)>> drops = {
      {"abandon", [](EventQueue& q) { q.abandon(7); }},
      // The library's thread ends the request before the dispatch goes on.
      {"abandon, then the end", [](EventQueue& q) { q.abandon(7), q.end(7); }},
      {"clear", [](EventQueue& q) { q.clear(); }},
      {"sink removed", [](EventQueue& q) { q.remove_sink(2); }},
  };
  for (const auto& [name, dropping] : drops) {
    const auto& drop = dropping;  // a lambda takes no structured binding
    EventQueue events;
    std::vector<std::string> delivered;
    events.begin(7);
    events.set_sink(2, [&](const std::string&) {
      delivered.push_back(events.packet_text());
      drop(events);
    });
    events.push({7, 2, kDynapakReceived, "tag", "first"});
    events.push({7, 2, kDynapakReceived, "tag", "second"});
    EXPECT_EQ(events.dispatch(), 1u) << name;
    EXPECT_EQ(events.dispatch(), 0u) << name;
    EXPECT_EQ(delivered, std::vector<std::string>{"first"}) << name;
  }
}

TEST_F(Events, AbandonAfterTheEndStillDropsWhatIsQueued) {
  queue.begin(7);
  push(7, "last");
  queue.end(7);
  queue.abandon(7);
  EXPECT_EQ(queue.dispatch(), 0u);
  // The serial is not kept: the set of abandoned requests does not grow without end.
  queue.begin(9);
  push(9, "x");
  EXPECT_EQ(queue.dispatch(), 1u);
}

TEST_F(Events, NoSinkNoDelivery) {
  push(0, "nobody", 99);
  EXPECT_EQ(queue.dispatch(), 0u);
  EXPECT_TRUE(seen.empty());
}

TEST_F(Events, ShutdownReachesEverySink) {
  std::vector<std::string> second;
  queue.set_sink(2, [&](const std::string& name) { second.push_back(name); });
  queue.push_to_every_sink(kSessionShutdown);
  EXPECT_EQ(queue.dispatch(), 2u);
  EXPECT_EQ(seen, std::vector<std::string>{"Session shutdown::"});
  EXPECT_EQ(second, std::vector<std::string>{kSessionShutdown});
}

TEST_F(Events, NestedDispatchDeliversNothingAndEventsQueuedMeanwhileWait) {
  std::size_t nested = 99;
  queue.set_sink(2, [&](const std::string&) {
    nested = queue.dispatch();
    queue.push({0, 1, "later", "", ""});
  });
  queue.push({0, 2, "first", "", ""});
  EXPECT_EQ(queue.dispatch(), 1u);
  EXPECT_EQ(nested, 0u);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(queue.dispatch(), 1u);
  EXPECT_EQ(seen, std::vector<std::string>{"later::"});
}

TEST_F(Events, ASinkThatThrowsStopsNoLaterDelivery) {
  queue.set_sink(2, [](const std::string&) { throw std::runtime_error("from the sink"); });
  queue.push({0, 2, "throws", "", ""});
  queue.push({0, 1, "after", "", ""});
  EXPECT_THROW(queue.dispatch(), std::runtime_error);
  EXPECT_EQ(queue.dispatch(), 1u);
  EXPECT_EQ(seen, std::vector<std::string>{"after::"});
}

// A listing's events are counted as the program takes them, those without a sink too (they
// are gone all the same), also when a sink throws; other requests' are not counted.
TEST_F(Events, MeteredEventsAreReportedAsTheyAreTaken) {
  std::map<Serial, std::size_t> taken;
  queue.set_taken_observer([&](Serial serial, std::size_t n) { taken[serial] += n; });
  queue.begin(1);
  queue.begin(2);
  queue.meter(1);
  push(1, "a");
  push(2, "b");
  push(1, "c", 9);  // no sink
  push(1, "d");
  EXPECT_EQ(queue.dispatch(), 3u);
  EXPECT_EQ(taken, (std::map<Serial, std::size_t>{{1, 3}}));
  queue.set_sink(2, [](const std::string&) { throw std::runtime_error("from the sink"); });
  push(1, "e", 2);
  EXPECT_THROW(queue.dispatch(), std::runtime_error);
  EXPECT_EQ(taken[1], 4u);
  // Once the listing has ended, what is still queued of it is no longer counted.
  push(1, "f");
  queue.end(1);
  EXPECT_EQ(queue.dispatch(), 1u);
  EXPECT_EQ(taken[1], 4u);
}

TEST_F(Events, WakerAndWaitSeeEventsFromAnotherThread) {
  std::atomic<int> woken{0};
  queue.set_waker([&] { ++woken; });
  EXPECT_FALSE(queue.wait(std::chrono::milliseconds(10)));
  std::thread io([this] { push(0, "x"); });
  EXPECT_TRUE(queue.wait(std::chrono::seconds(5)));
  io.join();
  EXPECT_EQ(woken, 1);
  queue.clear();
  EXPECT_EQ(queue.dispatch(), 0u);
}

}  // namespace
}  // namespace pw::clientlib
