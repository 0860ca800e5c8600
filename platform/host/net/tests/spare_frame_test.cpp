#include <gtest/gtest.h>

#include <string>

#include "net/session_protocol.h"

namespace pw::host::net {
namespace {

// A connection keeps one written frame for its next answer to be built in, and only a small
// one: the spare it holds stays bounded whatever its client makes it write.
TEST(SpareFrame, OneSmallWrittenFrameIsKeptEmptied) {
  constexpr std::size_t kMax = 1024;
  struct Case {
    const char* name;
    std::size_t spare_room;  // 0: none
    std::size_t written_size;
    bool kept;
  };
  for (const Case& c : {Case{"a small frame, no spare yet", 0, 300, true},
                        Case{"a frame of the bound's room", 0, kMax, true},
                        Case{"a frame over the bound", 0, kMax + 1, false},
                        Case{"a spare held already", 200, 300, false}}) {
    SCOPED_TRACE(c.name);
    std::string spare;
    if (c.spare_room) spare.reserve(c.spare_room);
    const std::size_t spare_before = spare.capacity();
    std::string written(c.written_size, 'f');
    written.shrink_to_fit();
    keep_as_spare(spare, written, kMax);
    EXPECT_TRUE(spare.empty());
    if (c.kept) {
      EXPECT_GE(spare.capacity(), c.written_size);
    } else {
      EXPECT_EQ(spare.capacity(), spare_before);
      EXPECT_EQ(written.size(), c.written_size) << "a frame not kept is left as it was";
    }
  }
}

}  // namespace
}  // namespace pw::host::net
