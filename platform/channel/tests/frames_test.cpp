/*
 * Checks the byte layout of frames and payload fields, and how FrameDecoder rebuilds frames from a
 * stream that arrives in arbitrary pieces. The stream tests encode a list of frames, feed the
 * bytes in pieces and compare what comes out with the list. The refusal tests feed handmade
 * headers, so that a length or type can be announced with no payload behind it. A decoder that has
 * failed stays failed, so each case starts with a new one.
 */
#include "penwright/channel/frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pw::channel {
namespace {

using namespace std::string_literals;
using Kind = ChannelError::Kind;

// Builds the header alone: header(17, 13) is 11 00 00 00 0d. The type is a plain number, so values
// outside FrameType can be sent too.
std::string header(std::uint32_t length, std::uint8_t type) {
  std::string h;
  for (int i = 0; i < 4; ++i) h.push_back(static_cast<char>((length >> (8 * i)) & 0xff));
  h.push_back(static_cast<char>(type));
  return h;
}

TEST(EncodeFrame, LengthLittleEndianThenTypeThenPayload) {
  // The s suffix keeps the zero bytes, which would otherwise end the string. "abc" is a separate
  // literal because a, b and c are hex digits and would be read as part of \x0a.
  EXPECT_EQ(encode_frame(FrameType::request, "abc"), "\x03\0\0\0\x0a"s + "abc");
  EXPECT_EQ(encode_frame(FrameType::ping, ""), "\0\0\0\0\x16"s);
  // 0x10203 bytes give three different non-zero length bytes, so a wrong byte order shows.
  std::string big(0x10203, 'x');
  EXPECT_EQ(encode_frame(FrameType::chunk, big).substr(0, kHeaderSize), "\x03\x02\x01\0\x0d"s);
}

TEST(Payload, FieldsRoundTripLittleEndian) {
  PayloadWriter w;
  // The bytes within each number differ, so a swapped or dropped one shows. The text holds a zero
  // byte, which proves that its length prefix decides where it ends.
  w.u8(0xfe).u16(0x0102).u32(0x03040506).u64(0x0708090a0b0c0d0eull).bytes("hi\0x"s).bytes("");
  EXPECT_EQ(w.data(),
            "\xfe\x02\x01\x06\x05\x04\x03\x0e\x0d\x0c\x0b\x0a\x09\x08\x07"
            "\x04\0\0\0hi\0x\0\0\0\0"s);
  PayloadReader r(w.data());
  EXPECT_EQ(*r.u8(), 0xfe);
  EXPECT_EQ(*r.u16(), 0x0102);
  EXPECT_EQ(*r.u32(), 0x03040506u);
  EXPECT_EQ(*r.u64(), 0x0708090a0b0c0d0eull);
  // Limits of exactly 4 and 0 bytes: a text as long as its limit still passes.
  EXPECT_EQ(*r.bytes(4), "hi\0x"s);
  EXPECT_EQ(*r.bytes(0), "");
  EXPECT_TRUE(r.finish());
}

// Reduces results of different value types to one comparable value. Success becomes nullopt, so a
// read that wrongly succeeds compares unequal to the expected kind.
template <class R>
std::optional<Kind> kind_of(const R& result) {
  if (result) return std::nullopt;
  return result.error().kind;
}

TEST(Payload, ReaderRefusesShortFieldsOversizeTextsAndTrailingBytes) {
  struct Case {
    const char* name;
    std::string payload;
    std::function<std::optional<Kind>(PayloadReader&)> read;
    Kind kind;
  };
  // Payloads with a zero byte need the s suffix, or they would be cut at the first zero and test a
  // different length.
  const std::vector<Case> cases = {
      {"empty u8", "", [](PayloadReader& r) { return kind_of(r.u8()); }, Kind::malformed},
      {"short u16", "\x01", [](PayloadReader& r) { return kind_of(r.u16()); }, Kind::malformed},
      {"short u32", "\x01\x02\x03", [](PayloadReader& r) { return kind_of(r.u32()); },
       Kind::malformed},
      {"short u64", "1234567", [](PayloadReader& r) { return kind_of(r.u64()); }, Kind::malformed},
      {"short text length", "\x01\0\0"s, [](PayloadReader& r) { return kind_of(r.bytes()); },
       Kind::malformed},
      {"short text body", "\x03\0\0\0ab"s, [](PayloadReader& r) { return kind_of(r.bytes()); },
       Kind::malformed},
      {"text over limit", "\x04\0\0\0abcd"s, [](PayloadReader& r) { return kind_of(r.bytes(3)); },
       Kind::too_large},
      // The limit is judged on the announced length, before the bytes are looked for.
      {"huge announced text", "\xff\xff\xff\xff"s,
       [](PayloadReader& r) { return kind_of(r.bytes()); }, Kind::too_large},
      {"trailing byte", "\x01\x02",
       [](PayloadReader& r) {
         (void)r.u8();
         // One of the two bytes has been read, so finish finds the other left over.
         return kind_of(r.finish());
       },
       Kind::malformed},
  };
  for (const auto& c : cases) {
    PayloadReader r(c.payload);
    EXPECT_EQ(c.read(r), c.kind) << c.name;
  }
}

// A stream of frames of several sizes, including an empty payload and a zero byte inside.
struct Stream {
  // The payloads need not be valid messages, as the decoder under test judges only headers. With
  // five header bytes each, the frames take 16, 5, 305, 5 and 8 bytes, 339 together.
  std::vector<Frame> frames = {
      {FrameType::hello, "\x01\0\x05\0\0\0hello"s},
      {FrameType::ping, ""},
      {FrameType::chunk, std::string(300, 'c')},
      {FrameType::pong, ""},
      {FrameType::answer, "a\0b"s},
  };
  std::string bytes() const {
    std::string out;
    for (const auto& f : frames) out += encode_frame(f.type, f.payload);
    return out;
  }
};

::testing::AssertionResult same_frames(const std::vector<Frame>& got,
                                       const std::vector<Frame>& want) {
  // Comparing the counts first keeps the index into `want` within range below.
  if (got.size() != want.size())
    return ::testing::AssertionFailure() << got.size() << " frames, want " << want.size();
  for (std::size_t i = 0; i < got.size(); ++i)
    if (got[i].type != want[i].type || got[i].payload != want[i].payload)
      return ::testing::AssertionFailure() << "frame " << i << " differs";
  return ::testing::AssertionSuccess();
}

// Feeds `bytes` in pieces ending at the given offsets (and at the end).
std::optional<std::vector<Frame>> feed_in_pieces(FrameDecoder& d, const std::string& bytes,
                                                 std::vector<std::size_t> cuts) {
  std::vector<Frame> got;
  std::size_t from = 0;
  // The cuts must not decrease, because `to - from` is unsigned. Equal cuts feed an empty piece,
  // which must do no harm. A refused piece gives nullopt and drops the frames gathered so far.
  cuts.push_back(bytes.size());
  for (auto to : cuts) {
    auto r = d.feed(bytes.data() + from, to - from);
    if (!r) return std::nullopt;
    got.insert(got.end(), r->begin(), r->end());
    from = to;
  }
  return got;
}

TEST(FrameDecoder, SplitAtEveryPairOfBoundariesGivesTheSameFrames) {
  Stream s;
  std::string bytes = s.bytes();
  // Covers 340 * 341 / 2 = 57970 pairs for the 339 bytes, including empty pieces at the start, in
  // the middle and at the end. The ASSERT forms stop at the first bad pair.
  for (std::size_t i = 0; i <= bytes.size(); ++i) {
    for (std::size_t j = i; j <= bytes.size(); ++j) {
      FrameDecoder d;
      auto got = feed_in_pieces(d, bytes, {i, j});
      ASSERT_TRUE(got) << "cut at " << i << " and " << j;
      ASSERT_TRUE(same_frames(*got, s.frames)) << "cut at " << i << " and " << j;
      ASSERT_EQ(d.buffered(), 0u);
    }
  }
}

TEST(FrameDecoder, ByteAtATimeHoldsWhatIsPendingAndCompletesEachFrameOnItsLastByte) {
  Stream s;
  std::string bytes = s.bytes();
  FrameDecoder d;
  std::vector<Frame> got;
  // `frame_end` is the offset just past the last completed frame, and `next` is the index of the
  // frame now arriving.
  std::size_t frame_end = 0, next = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    auto r = d.feed(&bytes[i], 1);
    ASSERT_TRUE(r);
    // The first frame has 5 + 11 bytes, so it must come out at i = 15, and the empty ping after it
    // at i = 20.
    if (i + 1 == frame_end + kHeaderSize + s.frames[next].payload.size()) {
      ASSERT_EQ(r->size(), 1u) << "at byte " << i;
      got.push_back((*r)[0]);
      frame_end = i + 1;
      ++next;
    } else {
      ASSERT_TRUE(r->empty()) << "at byte " << i;
    }
    // Counts up within a frame and drops to 0 on its last byte, so no byte of a finished frame is
    // held.
    EXPECT_EQ(d.buffered(), i + 1 - frame_end);
  }
  EXPECT_TRUE(same_frames(got, s.frames));
}

TEST(FrameDecoder, PayloadAtTheLimitPassesOneOverFails) {
  FrameDecoder d(16);
  // 21 is the five header bytes plus a payload of 16, exactly this decoder's limit.
  auto ok = d.feed(encode_frame(FrameType::chunk, std::string(16, 'x')).data(), 21);
  ASSERT_TRUE(ok);
  ASSERT_EQ(ok->size(), 1u);
  // Only the header is fed, so the refusal can rest on nothing but the announced 17.
  std::string over = header(17, 13);
  auto r = d.feed(over.data(), over.size());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::too_large);
}

// An oversize length is refused the moment its fourth byte arrives: the type and the
// payload are never waited for.
TEST(FrameDecoder, OversizeHeaderInPiecesFailsOnItsLastLengthByteAndStaysFailed) {
  // The largest length matters on its own: adding the header size to it in 32 bits would wrap to 4
  // and look small.
  for (std::uint32_t length : {kMaxPayload + 1, 0xffffffffu}) {
    SCOPED_TRACE(length);
    FrameDecoder d;
    std::string h = header(length, 13);
    for (int i = 0; i < 3; ++i) {
      auto r = d.feed(&h[i], 1);
      ASSERT_TRUE(r);
      EXPECT_TRUE(r->empty());
    }
    auto r = d.feed(&h[3], 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::too_large);
    std::string ping = encode_frame(FrameType::ping, "");
    // A valid frame, and even an empty piece, must still report failure, since the place where the
    // next frame starts is lost.
    EXPECT_FALSE(d.feed(ping.data(), ping.size()));
    EXPECT_FALSE(d.feed(nullptr, 0));
  }
}

TEST(FrameDecoder, UnknownTypesFailBeforeThePayloadAndStayFailed) {
  // The values next to the known ranges: below 1, both ends of the gap from 4 to 9, the gap at 19,
  // the first past 23, and the largest byte.
  for (int type : {0, 4, 9, 19, 24, 255}) {
    SCOPED_TRACE(type);
    FrameDecoder d;
    // Ten payload bytes are announced but not sent, so the type must be refused from the header
    // alone.
    std::string h = header(10, static_cast<std::uint8_t>(type));
    auto r = d.feed(h.data(), h.size());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::unknown_type);
    std::string ping = encode_frame(FrameType::ping, "");
    EXPECT_FALSE(d.feed(ping.data(), ping.size()));
  }
}

TEST(FrameDecoder, EveryKnownTypeIsAccepted) {
  for (int type : {1, 2, 3, 10, 11, 12, 13, 14, 15, 16, 17, 18, 20, 21, 22, 23}) {
    FrameDecoder d;
    // With length 0 the header is the whole frame, so the frame must come out at once.
    std::string f = header(0, static_cast<std::uint8_t>(type));
    auto r = d.feed(f.data(), f.size());
    ASSERT_TRUE(r) << type;
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ(static_cast<int>((*r)[0].type), type);
  }
}

// A bad header after good frames in the same piece still fails the whole piece: the
// connection is closed, so the good frames must not be acted on.
TEST(FrameDecoder, BadHeaderAfterGoodFramesInOnePieceFails) {
  std::string bytes = encode_frame(FrameType::ping, "") + header(kMaxPayload + 1, 13);
  FrameDecoder d;
  auto r = d.feed(bytes.data(), bytes.size());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::too_large);
}

TEST(FrameDecoder, LargeFrameInSmallPiecesLeavesNothingBehind) {
  // The largest payload a default decoder takes. The odd piece size of 4093 moves each cut against
  // the 256-byte pattern, so pieces joined in the wrong place show.
  std::string payload(kMaxPayload, '\0');
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7);
  std::string bytes = encode_frame(FrameType::request, payload) + encode_frame(FrameType::pong, "");
  FrameDecoder d;
  std::vector<Frame> got;
  for (std::size_t at = 0; at < bytes.size(); at += 4093) {
    auto r = d.feed(bytes.data() + at, std::min<std::size_t>(4093, bytes.size() - at));
    ASSERT_TRUE(r);
    got.insert(got.end(), r->begin(), r->end());
  }
  EXPECT_TRUE(same_frames(got, {{FrameType::request, payload}, {FrameType::pong, ""}}));
  EXPECT_EQ(d.buffered(), 0u);
}

// A full-size chunk as the host and the library send it, cut once anywhere in its header,
// its id and data length, the middle or its last bytes, with a small frame on each side.
TEST(FrameDecoder, FullChunkCutAnywhereDecodesWhole) {
  std::string data(kChunkSize, '\0');
  // i * 13 alone repeats every 256 bytes; the i / 251 term makes the blocks differ, so a block
  // copied to the wrong offset is noticed.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13 + i / 251);
  std::vector<Frame> want = {{FrameType::pong, ""},
                             {FrameType::chunk, std::string(8, '\x07') + data},
                             {FrameType::ping, ""}};
  std::string bytes;
  for (const auto& f : want) bytes += encode_frame(f.type, f.payload);
  std::vector<std::size_t> cuts;
  // Offsets 0-24 cover the pong (to 5), the chunk's header (to 10), its id and data length (to 18)
  // and its first data bytes. The last 12 bytes are the ping's five and the final seven of the
  // chunk.
  for (std::size_t at = 0; at <= 24; ++at) cuts.push_back(at);
  for (std::size_t at = bytes.size() - 12; at <= bytes.size(); ++at) cuts.push_back(at);
  cuts.push_back(bytes.size() / 2);
  for (std::size_t cut : cuts) {
    FrameDecoder d;
    auto got = feed_in_pieces(d, bytes, {cut});
    ASSERT_TRUE(got) << "cut at " << cut;
    ASSERT_TRUE(same_frames(*got, want)) << "cut at " << cut;
    EXPECT_EQ(d.buffered(), 0u);
  }
}

}  // namespace
}  // namespace pw::channel
