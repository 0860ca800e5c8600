/*
 * Checks the message codecs from several sides: round trips, payload bytes written out by hand,
 * and payloads that are cut, too long or out of range. Each message type has its own decoder, so a
 * case wraps it in a function returning success or an error, and one loop can run a list of mixed
 * types. Decoders take a payload without its header, which payload_of or a FrameDecoder strips
 * first. The chunk shortcuts are compared at the end with the plain encode and decode, which they
 * must match.
 */
#include "penwright/channel/messages.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace pw::channel {
namespace {

using namespace std::string_literals;
using Kind = ChannelError::Kind;
// All bits are set, so a field written or read too narrow would not come back equal.
constexpr auto kMaxU32 = std::numeric_limits<std::uint32_t>::max();
constexpr auto kMaxU64 = std::numeric_limits<std::uint64_t>::max();

// A plain function pointer, so passing a decoder ties it to its message type: a sample of one type
// with the decoder of another does not compile.
template <class M>
using Decoder = ChannelResult<M> (*)(std::string_view);

// Returns a view into `frame`, which must stay alive while it is used. A string shorter than a
// header would make substr throw.
std::string_view payload_of(const std::string& frame) {
  return std::string_view(frame).substr(kHeaderSize);
}

// One encoded message and the decoder of its type.
struct Sample {
  std::string name;
  // Compared with the type that comes out of the frame decoder, so an encoder that uses the wrong
  // type is caught.
  FrameType type;
  std::string frame;
  // Decodes a payload: an error, or whether the result equals the encoded message.
  std::function<ChannelResult<bool>(std::string_view)> decode;
};

// Encodes `m` and keeps a copy of it in the decode function, so the sample depends on nothing
// outside itself. The encoder is chosen by overload from M, and the comparison uses M's own ==.
template <class M>
Sample sample(std::string name, FrameType type, M m, Decoder<M> decode) {
  std::string frame = encode(m);
  return {std::move(name), type, std::move(frame),
          [m, decode](std::string_view payload) -> ChannelResult<bool> {
            // A decode error is passed on as it is. A decode that succeeds with different contents
            // gives false, so the two failures can be told apart.
            auto back = decode(payload);
            if (!back) return unexpected(back.error());
            return *back == m;
          }};
}

// Byte i is seed + 31 * i, cut to eight bits: bytes_of(3, 1) is 1, 32, 63. As 31 is odd, 256 bytes
// in a row all differ, so long texts contain zero bytes and values above 0x7f.
std::string bytes_of(std::size_t n, char seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 31);
  return s;
}

// Returns the joined list by value, so the range-for that walks it keeps it alive for the whole
// loop.
std::vector<Sample> operator+(std::vector<Sample> a, std::vector<Sample> b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Small messages of every type, with binary texts, empty texts and every enum value.
std::vector<Sample> small_samples() {
  // The put requests tell three cases apart: no upload, an upload of zero bytes, and the largest
  // size. The listing and the grant use 1, the least their counts accept. The truncation test
  // decodes every prefix of each sample, so these should stay short; long fields belong in
  // samples_at_the_limits.
  return {
      sample("hello", FrameType::hello, Hello{1, "penwright-clientlib/1"}, decode_hello),
      sample("hello other version", FrameType::hello, Hello{0xfffe, ""}, decode_hello),
      sample("login password", FrameType::login,
             Login{"ann", Login::Method::password, "s\0cret"s, true}, decode_login),
      sample("login token", FrameType::login, Login{"ann", Login::Method::token, "ab12", false},
             decode_login),
      sample("login_result ok", FrameType::login_result, LoginResult{true, "", "Ann", "tok"},
             decode_login_result),
      sample("login_result refused", FrameType::login_result,
             LoginResult{false, "Login failed: unknown user or wrong password", "", ""},
             decode_login_result),
      sample("request query", FrameType::request,
             RequestMessage{7, RequestMessage::Kind::query, "KORVEX", "docinfo", "sa:docinfo G D",
                            "", std::nullopt},
             decode_request),
      sample("request put", FrameType::request,
             RequestMessage{kMaxU32, RequestMessage::Kind::put, "KORVEX", "adddoc", "sa:adddoc",
                            "G1\tD1\0x"s, std::nullopt},
             decode_request),
      sample(
          "request store of an empty file", FrameType::request,
          RequestMessage{3, RequestMessage::Kind::put, "KORVEX", "putdoc", "saf:putdoc G D", "", 0},
          decode_request),
      sample("request store", FrameType::request,
             RequestMessage{4, RequestMessage::Kind::put, "", "", "", "", kMaxU64}, decode_request),
      sample("answer reply", FrameType::answer,
             AnswerMessage{7, AnswerMessage::Kind::reply, "docinfo", "G\tD\0"s, 0}, decode_answer),
      sample("answer ok", FrameType::answer, AnswerMessage{8, AnswerMessage::Kind::ok, "", "OK", 0},
             decode_answer),
      sample("answer reject", FrameType::answer,
             AnswerMessage{9, AnswerMessage::Kind::reject, "t", "", 0}, decode_answer),
      sample("answer file", FrameType::answer,
             AnswerMessage{10, AnswerMessage::Kind::file, "getdoc", "C:\\DOCS\\A.TXT", kMaxU64},
             decode_answer),
      sample("upload_ready", FrameType::upload_ready, UploadReady{kMaxU32}, decode_upload_ready),
      sample("chunk", FrameType::chunk, Chunk{5, bytes_of(100, 1)}, decode_chunk),
      sample("empty chunk", FrameType::chunk, Chunk{0, ""}, decode_chunk),
      sample("end", FrameType::end, End{5, 0x0102030405060708ull}, decode_end),
      sample("cancel", FrameType::cancel, Cancel{6}, decode_cancel),
      sample("listing", FrameType::listing,
             ListingStart{11, "KORVEX", "doclist", "sa:doclist G1", 1, 1}, decode_listing),
      sample("listing_end", FrameType::listing_end, ListingEnd{kMaxU32}, decode_listing_end),
      sample("grant", FrameType::grant, ListingGrant{12, 1}, decode_grant),
      sample("shutdown", FrameType::shutdown, Shutdown{"Session shutdown"}, decode_shutdown),
  };
}

// Every limited field exactly at its limit.
std::vector<Sample> samples_at_the_limits() {
  // Each text has its own seed, so two fields of equal length that got swapped would not compare
  // equal. Messages without a limited field, such as End or Cancel, are left out.
  return {
      sample("hello", FrameType::hello, Hello{1, bytes_of(kMaxClientName, 2)}, decode_hello),
      sample("login", FrameType::login,
             Login{bytes_of(kMaxUser, 3), Login::Method::token, bytes_of(kMaxSecret, 4), false},
             decode_login),
      sample(
          "login_result", FrameType::login_result,
          LoginResult{true, bytes_of(kMaxText, 5), bytes_of(kMaxUser, 6), bytes_of(kMaxSecret, 7)},
          decode_login_result),
      sample(
          "request", FrameType::request,
          RequestMessage{1, RequestMessage::Kind::put, bytes_of(kMaxApp, 8), bytes_of(kMaxTag, 9),
                         bytes_of(kMaxText, 10), bytes_of(kMaxData, 11), kMaxU64},
          decode_request),
      sample("answer", FrameType::answer,
             AnswerMessage{1, AnswerMessage::Kind::reply, bytes_of(kMaxTag, 12),
                           bytes_of(kMaxText, 13), 0},
             decode_answer),
      sample("chunk", FrameType::chunk, Chunk{1, bytes_of(kChunkSize, 14)}, decode_chunk),
      sample("shutdown", FrameType::shutdown, Shutdown{bytes_of(kMaxText, 15)}, decode_shutdown),
      sample("listing", FrameType::listing,
             ListingStart{1, bytes_of(kMaxApp, 16), bytes_of(kMaxTag, 17), bytes_of(kMaxText, 18),
                          kMaxListingEntries, kMaxListingWindow},
             decode_listing),
      sample("grant", FrameType::grant, ListingGrant{1, kMaxListingWindow}, decode_grant),
  };
}

TEST(Messages, EveryMessageRoundTripsInAFrameOfItsType) {
  for (const auto& s : small_samples() + samples_at_the_limits()) {
    SCOPED_TRACE(s.name);
    // Goes through the frame decoder rather than payload_of, so the header that the encoder wrote
    // is tested as well.
    FrameDecoder d;
    auto frames = d.feed(s.frame.data(), s.frame.size());
    ASSERT_TRUE(frames);
    ASSERT_EQ(frames->size(), 1u);
    EXPECT_EQ((*frames)[0].type, s.type);
    auto back = s.decode((*frames)[0].payload);
    // `back` tells whether the payload decoded, `*back` whether it equals the message that was
    // encoded.
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_TRUE(*back);
  }
}

// The layout on the wire, field by field, as the other side reads it.
TEST(Messages, EncodingsMatchTheWireLayout) {
  struct Case {
    FrameType type;
    std::string frame;
    std::string payload;
  };
  // The expected payloads are typed by hand, because a round trip cannot notice an encoder and a
  // decoder that are wrong in the same way. Multi-byte values such as 0x0102 have differing bytes,
  // which pins the order. The empty request is 4 + 1 + 4 * 4 + 1 + 8 = 30 bytes: id, kind, four
  // text lengths, upload flag, size. The reused answer buffer starts with 600 bytes, far more than
  // the result, so leftovers would show.
  const std::vector<Case> cases = {
      {FrameType::hello, encode(Hello{0x0102, "ab"}), "\x02\x01\x02\0\0\0ab"s},
      {FrameType::login, encode(Login{"u", Login::Method::token, "pw", true}),
       "\x01\0\0\0u\x01\x02\0\0\0pw\x01"s},
      {FrameType::login_result, encode(LoginResult{true, "m", "u", "t"}),
       "\x01\x01\0\0\0m\x01\0\0\0u\x01\0\0\0t"s},
      {FrameType::request,
       encode(RequestMessage{0x01020304, RequestMessage::Kind::put, "A", "T", "X", "D", 9}),
       "\x04\x03\x02\x01\x01\x01\0\0\0A\x01\0\0\0T\x01\0\0\0X\x01\0\0\0D\x01\x09\0\0\0\0\0\0\0"s},
      {FrameType::request,
       encode(RequestMessage{1, RequestMessage::Kind::query, "", "", "", "", std::nullopt}),
       "\x01\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"s},
      {FrameType::answer, encode(AnswerMessage{2, AnswerMessage::Kind::file, "T", "P", 0x0a0b}),
       "\x02\0\0\0\x03\x01\0\0\0T\x01\0\0\0P\x0b\x0a\0\0\0\0\0\0"s},
      // built in a buffer that held a longer frame before
      {FrameType::answer,
       encode_answer(2, AnswerMessage::Kind::file, "T", "P", 0x0a0b, std::string(600, 'z')),
       "\x02\0\0\0\x03\x01\0\0\0T\x01\0\0\0P\x0b\x0a\0\0\0\0\0\0"s},
      {FrameType::upload_ready, encode(UploadReady{0x0a0b0c0d}), "\x0d\x0c\x0b\x0a"s},
      {FrameType::chunk, encode(Chunk{1, "xy"}), "\x01\0\0\0\x02\0\0\0xy"s},
      {FrameType::end, encode(End{1, 0x0102030405060708ull}),
       "\x01\0\0\0\x08\x07\x06\x05\x04\x03\x02\x01"s},
      {FrameType::cancel, encode(Cancel{3}), "\x03\0\0\0"s},
      {FrameType::shutdown, encode(Shutdown{"bye"}), "\x03\0\0\0bye"s},
      {FrameType::listing, encode(ListingStart{5, "A", "T", "X", 0x0102, 0x0304}),
       "\x05\0\0\0\x01\0\0\0A\x01\0\0\0T\x01\0\0\0X\x02\x01\x04\x03"s},
      {FrameType::grant, encode(ListingGrant{6, 0x0102}), "\x06\0\0\0\x02\x01"s},
      {FrameType::listing_end, encode(ListingEnd{7}), "\x07\0\0\0"s},
  };
  // The expected side uses encode_frame too, so this judges the type and the payload, not the
  // header layout.
  for (const auto& c : cases)
    EXPECT_EQ(c.frame, encode_frame(c.type, c.payload)) << static_cast<int>(c.type);
}

TEST(Messages, EveryTruncationAndEveryTrailingByteIsMalformed) {
  for (const auto& s : small_samples()) {
    std::string_view payload = payload_of(s.frame);
    // Every proper prefix must fail, since a message has no optional tail: even the size of an
    // absent upload is written. A cut inside a text's length or body is malformed too, not
    // too_large.
    for (std::size_t n = 0; n < payload.size(); ++n) {
      auto r = s.decode(payload.substr(0, n));
      ASSERT_FALSE(r) << s.name << " cut to " << n << " bytes";
      EXPECT_EQ(r.error().kind, Kind::malformed) << s.name << " cut to " << n << " bytes";
    }
    // The added byte is zero, the value most easily taken for padding, and must be refused all the
    // same.
    auto r = s.decode(std::string(payload) + '\0');
    ASSERT_FALSE(r) << s.name << " with a trailing byte";
    EXPECT_EQ(r.error().kind, Kind::malformed);
  }
}

// A message with one field a byte over its limit.
struct OverLimit {
  std::string field;  // as the error message names it
  std::string frame;
  std::function<ChannelResult<bool>(std::string_view)> decode;
};

// Borrows sample for the encoding and the wrapped decoder. The empty name and the ping type are
// not used, as only the payload is decoded. This works because the encoders write texts over the
// limit without complaint.
template <class M>
OverLimit over(std::string field, M m, Decoder<M> decode) {
  Sample s = sample("", FrameType::ping, std::move(m), decode);
  return {std::move(field), std::move(s.frame), std::move(s.decode)};
}

TEST(Messages, AFieldOverItsLimitIsTooLarge) {
  std::string o(1, 'o');
  // One field in each case is a byte over and the others are small or empty, so the error can come
  // from no other field. An empty {} gives an enumeration its zero value, and for upload_size it
  // means no upload.
  const std::vector<OverLimit> cases = {
      over("hello client", Hello{1, bytes_of(kMaxClientName + 1, 0)}, decode_hello),
      over("login user", Login{bytes_of(kMaxUser + 1, 0), {}, "", false}, decode_login),
      over("login secret", Login{"u", {}, bytes_of(kMaxSecret + 1, 0), false}, decode_login),
      over("login_result message", LoginResult{false, bytes_of(kMaxText + 1, 0), "", ""},
           decode_login_result),
      over("login_result user", LoginResult{true, "", bytes_of(kMaxUser + 1, 0), ""},
           decode_login_result),
      over("login_result token", LoginResult{true, "", "u", bytes_of(kMaxSecret + 1, 0)},
           decode_login_result),
      over("request app", RequestMessage{1, {}, bytes_of(kMaxApp + 1, 0), "", "", "", {}},
           decode_request),
      over("request tag", RequestMessage{1, {}, "", bytes_of(kMaxTag + 1, 0), "", "", {}},
           decode_request),
      over("request text", RequestMessage{1, {}, "", "", bytes_of(kMaxText + 1, 0), "", {}},
           decode_request),
      over("request data", RequestMessage{1, {}, "", "", "", bytes_of(kMaxData + 1, 0), {}},
           decode_request),
      over("answer tag", AnswerMessage{1, {}, bytes_of(kMaxTag + 1, 0), "", 0}, decode_answer),
      over("answer text", AnswerMessage{1, {}, "", bytes_of(kMaxText + 1, 0), 0}, decode_answer),
      over("chunk data", Chunk{1, bytes_of(kChunkSize + 1, 0)}, decode_chunk),
      over("shutdown message", Shutdown{bytes_of(kMaxText + 1, 0)}, decode_shutdown),
      over("listing app", ListingStart{1, bytes_of(kMaxApp + 1, 0), "", "", 1, 1}, decode_listing),
      over("listing tag", ListingStart{1, "", bytes_of(kMaxTag + 1, 0), "", 1, 1}, decode_listing),
      over("listing text", ListingStart{1, "", "", bytes_of(kMaxText + 1, 0), 1, 1},
           decode_listing),
  };
  for (const auto& c : cases) {
    auto r = c.decode(payload_of(c.frame));
    ASSERT_FALSE(r) << c.field;
    EXPECT_EQ(r.error().kind, Kind::too_large) << c.field;
    // The colon pins the end of the field name, so a longer name that starts the same way does not
    // match. The text searched for is the prefix that the decoders put before the reader's
    // message.
    EXPECT_NE(r.error().message.find(c.field + ":"), std::string::npos) << r.error().message;
  }
}

// A valid payload with one byte replaced.
std::string patched(const std::string& frame, std::size_t at, char byte) {
  std::string payload(payload_of(frame));
  // at() throws on an offset outside the payload, so a wrong offset fails the test instead of
  // writing past the string.
  payload.at(at) = byte;
  return payload;
}

// Built field by field, as the encoder would refuse nothing.
std::string listing_payload(std::uint16_t most, std::uint16_t window) {
  // `most` and `window` come last and all before them is valid, so a refusal must come from one of
  // these two.
  PayloadWriter w;
  w.u32(1).bytes("KORVEX").bytes("doclist").bytes("sa:doclist G1").u16(most).u16(window);
  return w.take();
}

// Writes the count unchecked, so 0 and values over the window can reach the decoder.
std::string grant_payload(std::uint16_t entries) {
  return PayloadWriter().u32(1).u16(entries).take();
}

TEST(Messages, OutOfRangeValuesAreMalformed) {
  std::string login = encode(Login{"u", Login::Method::password, "s", false});
  // Default messages are enough here, as one byte is patched afterwards. The ok flag is byte 0 of
  // a login result, and the kind of an answer is byte 4, after the id.
  std::string result = encode(LoginResult{});
  std::string request = encode(RequestMessage{});
  std::string answer = encode(AnswerMessage{});
  // Offsets in the payloads: login: user 0-4, method 5, secret 6-10, remember 11; request:
  // id 0-3, kind 4, four empty texts 5-20, has_upload 21, upload_size 22-29.
  struct Case {
    const char* name;
    std::function<ChannelResult<bool>(std::string_view)> decode;
    std::string payload;
  };
  // Wraps decoders of different result types into one signature. The decoded value is dropped,
  // since these cases ask only whether decoding failed and how.
  auto d = [](auto decoder) {
    return [decoder](std::string_view p) -> ChannelResult<bool> {
      auto r = decoder(p);
      if (!r) return unexpected(r.error());
      return true;
    };
  };
  // Cases test the first value past a range and often the largest one: method 2 follows token (1),
  // answer kind 4 follows file (3). Patching byte 29 of the request sets the top byte of
  // upload_size, making it 2^56 while the upload flag stays 0. Each field is then valid alone, and
  // the check between the two must refuse it.
  const std::vector<Case> cases = {
      {"login method 2", d(decode_login), patched(login, 5, 2)},
      {"login method 255", d(decode_login), patched(login, 5, '\xff')},
      {"login remember 2", d(decode_login), patched(login, 11, 2)},
      {"login_result ok 2", d(decode_login_result), patched(result, 0, 2)},
      {"request kind 2", d(decode_request), patched(request, 4, 2)},
      {"request has_upload 2", d(decode_request), patched(request, 21, 2)},
      {"request size without upload", d(decode_request), patched(request, 29, 1)},
      {"answer kind 4", d(decode_answer), patched(answer, 4, 4)},
      {"answer kind 255", d(decode_answer), patched(answer, 4, '\xff')},
      // A listing's most and window, and a grant's entries, count from 1 to their bounds.
      {"listing most 0", d(decode_listing), listing_payload(0, 1)},
      {"listing most 10000", d(decode_listing), listing_payload(kMaxListingEntries + 1, 1)},
      {"listing most 65535", d(decode_listing), listing_payload(0xffff, 1)},
      {"listing window 0", d(decode_listing), listing_payload(1, 0)},
      {"listing window 1025", d(decode_listing), listing_payload(1, kMaxListingWindow + 1)},
      {"grant of none", d(decode_grant), grant_payload(0)},
      {"grant over the window", d(decode_grant), grant_payload(kMaxListingWindow + 1)},
  };
  for (const auto& c : cases) {
    auto r = c.decode(c.payload);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind, Kind::malformed) << c.name;
  }
  // The same payloads with the byte left alone decode: the offsets above are the fields'.
  EXPECT_TRUE(decode_login(payload_of(login)));
  // Byte 29 is the last one of the 30, so the size check below also confirms the offsets for
  // has_upload and upload_size.
  EXPECT_TRUE(decode_request(payload_of(request)));
  EXPECT_EQ(payload_of(request).size(), 30u);
}

TEST(Messages, EmptyFramesTakeNoPayload) {
  EXPECT_TRUE(decode_empty(""));
  // No field is read from an empty frame, so it is the check for leftover bytes that refuses this
  // one.
  auto r = decode_empty("x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::malformed);
}

}  // namespace
}  // namespace pw::channel

namespace pw::channel {
namespace {

TEST(ChunkFrame, FilledInPlaceIsTheEncodedChunk) {
  // No data, a single byte, and the whole room: the first two make finish_chunk_frame cut the
  // frame, the last leaves its size as it is.
  for (std::size_t used : {std::size_t{0}, std::size_t{1}, std::size_t{300}}) {
    std::string frame = chunk_frame(7, 300);
    std::string data(used, 'q');
    // A first byte unlike the rest shows data placed one byte off. Empty data has no first byte to
    // set.
    if (used > 0) data[0] = 'a';
    // This is the caller's part between the two calls: the data goes in at kChunkDataOffset, while
    // the lengths are still zero.
    std::copy(data.begin(), data.end(), frame.begin() + kChunkDataOffset);
    finish_chunk_frame(frame, used);
    EXPECT_EQ(frame, encode(Chunk{7, data})) << used;
    // A head sent on its own, its data after it.
    EXPECT_EQ(chunk_frame_head(7, used) + data, frame) << used;
  }
}

}  // namespace
}  // namespace pw::channel

namespace pw::channel {
namespace {

// The copying and the viewing decode agree on every payload: the same id and data, or the
// same kind of error.
TEST(ChunkView, AgreesWithDecodeChunk) {
  // The payload is 18 bytes: id 4, data length 4, and ten of data.
  std::string good = encode(Chunk{9, "some bytes"}).substr(kHeaderSize);
  std::string oversize = good;
  // Bytes 4-6 are the low three of the data length, which becomes 0x00ffffff, or 16777215, with
  // ten bytes present. Both decoders must judge the announced length before they look for the
  // data.
  oversize[4] = oversize[5] = oversize[6] = static_cast<char>(0xff);
  // In order: valid, cut inside the data length, one data byte missing, one byte too many, an
  // oversize length, and nothing at all.
  const std::string payloads[] = {good,       good.substr(0, 7), good.substr(0, good.size() - 1),
                                  good + "x", oversize,          ""};
  for (const std::string& payload : payloads) {
    auto copied = decode_chunk(payload);
    auto viewed = decode_chunk_view(payload);
    // Checked first with ASSERT, as reading the value of one result and the error of the other
    // would be invalid if they disagreed.
    ASSERT_EQ(copied.has_value(), viewed.has_value()) << payload.size();
    if (copied) {
      EXPECT_EQ(copied->id, viewed->id);
      // The viewed data points into `payload`, which lives for the whole pass of the loop.
      EXPECT_EQ(copied->data, viewed->data);
    } else {
      // Only the kinds are compared: decode_chunk names the field that failed, while the view's
      // messages are written separately and may differ.
      EXPECT_EQ(copied.error().kind, viewed.error().kind) << payload.size();
    }
  }
}

}  // namespace
}  // namespace pw::channel
