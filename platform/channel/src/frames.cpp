#include "penwright/channel/frames.h"

#include <cstring>

namespace pw::channel {
namespace {

// A connection that once carried a large frame should not keep its buffer for good; but one
// in the middle of a transfer keeps room for the next chunk rather than growing it anew.
constexpr std::size_t kKeptCapacity = 2 * (kChunkSize + 64u);

Unexpected<ChannelError> fail(ChannelError::Kind kind, std::string message) {
  return unexpected(ChannelError{kind, std::move(message)});
}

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

ChannelResult<std::vector<Frame>> FrameDecoder::feed(const void* data, std::size_t size) {
  if (failed_)
    return fail(ChannelError::Kind::malformed, "the frame stream failed earlier and cannot go on");
  if (size > 0) buffer_.append(static_cast<const char*>(data), size);
  std::vector<Frame> frames;
  while (true) {
    const char* p = buffer_.data() + consumed_;
    std::size_t avail = buffer_.size() - consumed_;
    if (avail < sizeof(std::uint32_t)) break;
    // The length is judged as soon as it is known, so an oversize frame is refused before
    // any of its payload is held.
    auto length = read_le<std::uint32_t>(p);
    if (length > max_payload_) {
      failed_ = true;
      return fail(ChannelError::Kind::too_large, "a frame of " + std::to_string(length) +
                                                     " bytes is over the limit of " +
                                                     std::to_string(max_payload_));
    }
    if (avail < kHeaderSize) break;
    auto type = static_cast<std::uint8_t>(p[4]);
    if (!is_frame_type(type)) {
      failed_ = true;
      return fail(ChannelError::Kind::unknown_type, "unknown frame type " + std::to_string(type));
    }
    if (avail - kHeaderSize < length) break;
    frames.push_back(Frame{static_cast<FrameType>(type), std::string(p + kHeaderSize, length)});
    consumed_ += kHeaderSize + length;
  }
  // Dropping the consumed bytes only once they outweigh the rest keeps the copying linear
  // in the bytes received, however they are split.
  if (consumed_ == buffer_.size()) {
    buffer_.clear();
    consumed_ = 0;
    if (buffer_.capacity() > kKeptCapacity) buffer_.shrink_to_fit();
  } else if (consumed_ >= buffered()) {
    buffer_.erase(0, consumed_);
    consumed_ = 0;
  }
  return frames;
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

PayloadWriter& PayloadWriter::bytes(std::string_view v) {
  write_le(data_, static_cast<std::uint32_t>(v.size()));
  data_.append(v);
  return *this;
}

namespace {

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

ChannelResult<void> PayloadReader::finish() const {
  if (!rest_.empty())
    return fail(ChannelError::Kind::malformed,
                std::to_string(rest_.size()) + " bytes follow the last field");
  return {};
}

}  // namespace pw::channel
