/*
 * Turns frames and payload fields into bytes and back, with every integer little-endian.
 * FrameDecoder::feed alternates between collecting a header through take_header and appending
 * payload bytes, and keeps its place in the members, so a frame may span many calls. PayloadWriter
 * appends fields to one string, and PayloadReader takes them off the front of a view in the same
 * order and layout. Failures come back as ChannelError values, and a decoder that has given one
 * refuses all later input.
 */
#include "penwright/channel/frames.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace pw::channel {
namespace {

Unexpected<ChannelError> fail(ChannelError::Kind kind, std::string message) {
  return unexpected(ChannelError{kind, std::move(message)});
}

// The caller must have sizeof(T) bytes at p. The cast through unsigned char stops a byte such as
// 0x80 from being sign-extended over the higher bits. The bytes 00 01 00 00 read as 256.
template <class T>
T read_le(const char* p) {
  T v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i)
    v |= static_cast<T>(static_cast<unsigned char>(p[i])) << (8 * i);
  return v;
}

template <class T>
void write_le(std::string& out, T v) {
  for (std::size_t i = 0; i < sizeof(T); ++i)
    out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// A frame type missing from this list is refused by the decoder, so a new enumerator must be added
// here too.
bool is_frame_type(std::uint8_t t) {
  switch (static_cast<FrameType>(t)) {
    case FrameType::hello:
    case FrameType::login:
    case FrameType::login_result:
    case FrameType::request:
    case FrameType::answer:
    case FrameType::upload_ready:
    case FrameType::chunk:
    case FrameType::end:
    case FrameType::cancel:
    case FrameType::listing:
    case FrameType::grant:
    case FrameType::listing_end:
    case FrameType::shutdown:
    case FrameType::forget_token:
    case FrameType::ping:
    case FrameType::pong:
      return true;
  }
  return false;
}

}  // namespace

std::string encode_frame(FrameType type, std::string_view payload) {
  std::string out;
  out.reserve(kHeaderSize + payload.size());
  write_le(out, static_cast<std::uint32_t>(payload.size()));
  out.push_back(static_cast<char>(type));
  out.append(payload);
  return out;
}

// Advances the caller's pointer and size past what it takes. With 3 header bytes held and 10
// arriving, it takes 2 and leaves 8 for the payload. No error does not mean a whole header: feed
// checks header_have_ for that.
std::optional<ChannelError> FrameDecoder::take_header(const char*& data, std::size_t& size) {
  std::size_t take = std::min(size, kHeaderSize - header_have_);
  std::memcpy(header_ + header_have_, data, take);
  header_have_ += take;
  data += take;
  size -= take;
  // The length is judged as soon as it is known, so an oversize frame is refused before
  // any of its payload is held.
  if (header_have_ < sizeof(std::uint32_t)) return std::nullopt;
  // If the type byte arrives in a later call, the length is judged again, against the limit in
  // force by then.
  length_ = read_le<std::uint32_t>(header_);
  if (length_ > max_payload_)
    return ChannelError{ChannelError::Kind::too_large, "a frame of " + std::to_string(length_) +
                                                           " bytes is over the limit of " +
                                                           std::to_string(max_payload_)};
  if (header_have_ < kHeaderSize) return std::nullopt;
  auto type = static_cast<std::uint8_t>(header_[4]);
  if (!is_frame_type(type))
    return ChannelError{ChannelError::Kind::unknown_type,
                        "unknown frame type " + std::to_string(type)};
  // Room for a whole file chunk at once; anything larger (a rare request with a large data
  // block) grows as its bytes arrive, so a peer that announces much and sends little holds
  // little.
  payload_.reserve(std::min<std::size_t>(length_, kChunkSize + 64));
  return std::nullopt;
}

// An error replaces the whole result, so frames completed earlier in the same call are not handed
// out.
ChannelResult<std::vector<Frame>> FrameDecoder::feed(const void* data, std::size_t size) {
  if (failed_)
    return fail(ChannelError::Kind::malformed, "the frame stream failed earlier and cannot go on");
  const char* p = static_cast<const char*>(data);
  std::vector<Frame> frames;
  while (true) {
    // A full header means a payload is under way, possibly from an earlier call, so the header
    // step is skipped.
    if (header_have_ < kHeaderSize) {
      if (size == 0) break;
      if (auto error = take_header(p, size)) {
        failed_ = true;
        return unexpected(std::move(*error));
      }
      if (header_have_ < kHeaderSize) break;
    }
    // For a zero length this takes nothing and the frame completes at once, even with no input
    // left. A ping therefore comes out in the call that brings its fifth byte.
    std::size_t take = std::min<std::size_t>(size, length_ - payload_.size());
    payload_.append(p, take);
    p += take;
    size -= take;
    if (payload_.size() < length_) break;
    // The exchange leaves payload_ empty, which the next frame's byte count relies on.
    frames.push_back(Frame{static_cast<FrameType>(header_[4]), std::exchange(payload_, {})});
    header_have_ = 0;
  }
  return frames;
}

PayloadWriter::PayloadWriter(FrameType type, std::size_t payload_size)
    : PayloadWriter(type, payload_size, std::string()) {}

PayloadWriter::PayloadWriter(FrameType type, std::size_t payload_size, std::string buffer)
    : data_(std::move(buffer)) {
  data_.clear();
  data_.reserve(kHeaderSize + payload_size);
  // The length is not known yet, so four zero bytes hold its place until take_frame fills them in.
  write_le(data_, std::uint32_t{0});
  data_.push_back(static_cast<char>(type));
}

// Only for a writer built with a frame type, since the first five bytes are taken to be the
// header. A frame with a single u32 field is 9 bytes long, so its length becomes 4.
std::string PayloadWriter::take_frame() {
  auto length = static_cast<std::uint32_t>(data_.size() - kHeaderSize);
  for (std::size_t i = 0; i < sizeof length; ++i)
    data_[i] = static_cast<char>((length >> (8 * i)) & 0xff);
  return std::move(data_);
}

PayloadWriter& PayloadWriter::u8(std::uint8_t v) {
  write_le(data_, v);
  return *this;
}

PayloadWriter& PayloadWriter::u16(std::uint16_t v) {
  write_le(data_, v);
  return *this;
}

PayloadWriter& PayloadWriter::u32(std::uint32_t v) {
  write_le(data_, v);
  return *this;
}

PayloadWriter& PayloadWriter::u64(std::uint64_t v) {
  write_le(data_, v);
  return *this;
}

// The text "ab" becomes 02 00 00 00 61 62.
PayloadWriter& PayloadWriter::bytes(std::string_view v) {
  write_le(data_, static_cast<std::uint32_t>(v.size()));
  data_.append(v);
  return *this;
}

namespace {

// The size is checked before anything is read, and on failure the view is left as it was.
template <class T>
ChannelResult<T> take_int(std::string_view& rest) {
  if (rest.size() < sizeof(T))
    return fail(ChannelError::Kind::malformed,
                "the payload ends inside a " + std::to_string(8 * sizeof(T)) + "-bit field");
  T v = read_le<T>(rest.data());
  rest.remove_prefix(sizeof(T));
  return v;
}

}  // namespace

ChannelResult<std::uint8_t> PayloadReader::u8() {
  return take_int<std::uint8_t>(rest_);
}

ChannelResult<std::uint16_t> PayloadReader::u16() {
  return take_int<std::uint16_t>(rest_);
}

ChannelResult<std::uint32_t> PayloadReader::u32() {
  return take_int<std::uint32_t>(rest_);
}

ChannelResult<std::uint64_t> PayloadReader::u64() {
  return take_int<std::uint64_t>(rest_);
}

// The limit is checked before the bytes present, so an overlong text is too_large even if it is
// also cut short. Both checks come before the copy, so a false length allocates nothing for the
// text.
ChannelResult<std::string> PayloadReader::bytes(std::uint32_t limit) {
  auto length = take_int<std::uint32_t>(rest_);
  if (!length) return unexpected(length.error());
  if (*length > limit)
    return fail(ChannelError::Kind::too_large, "a text of " + std::to_string(*length) +
                                                   " bytes is over its limit of " +
                                                   std::to_string(limit));
  if (*length > rest_.size())
    return fail(ChannelError::Kind::malformed,
                "the payload ends inside a text of " + std::to_string(*length) + " bytes");
  std::string v(rest_.substr(0, *length));
  rest_.remove_prefix(*length);
  return v;
}

// Call it after the last field, as the reads themselves accept leftover bytes.
ChannelResult<void> PayloadReader::finish() const {
  if (!rest_.empty())
    return fail(ChannelError::Kind::malformed,
                std::to_string(rest_.size()) + " bytes follow the last field");
  return {};
}

}  // namespace pw::channel
