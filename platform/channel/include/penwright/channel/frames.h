// The wire format between the host and the client library, carried inside TLS.
//
// A frame is a 4-byte little-endian payload length, a 1-byte frame type and the payload. A
// payload is a sequence of fields: unsigned integers little-endian (u8, u16, u32, u64) and
// byte strings (a u32 length, then the bytes). Every frame has a size limit: a reader that
// sees a larger length stops the connection before reading the payload.
//
// A session: the client sends hello and then login (password or token); nothing else is
// served before the host answers login_result with ok. Then the client sends requests, each
// with an id of its own choosing; the host answers each with one answer frame (a file
// answer is followed by the file: chunk frames and an end frame). The file of a store is sent
// only after the host asks for it with upload_ready, as chunks and an end frame; either side
// may cancel a transfer. The host ends a session with shutdown.
//
// A streamed listing: the client sends listing (the first request, the most entries wanted
// and a window of entries the host may send before the client grants more); the host makes
// each step itself ("sa:" and the last entry's reply tag, as its tag) and sends each entry as a
// reply answer under the listing's id, while the window has room; grant widens the window as
// the client's program takes entries. The listing ends with exactly one frame: a rejection
// answer (a step rejected, or the host refused the listing) or listing_end (the host stopped:
// `most` entries sent, an entry that names no next step, or a step answered with other than a
// reply). A cancel from the client stops it: nothing more is sent for the id, not even an end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "penwright/base/expected.h"

namespace pw::channel {

// 2: streamed listings.
constexpr std::uint16_t kProtocolVersion = 2;
constexpr std::size_t kHeaderSize = 5;
// The largest payload of any frame: a request with its data block, or a file chunk.
constexpr std::uint32_t kMaxPayload = 1u << 20;
// File chunks carry at most this many bytes.
constexpr std::uint32_t kChunkSize = 256u * 1024u;
// The longest text field of a request or answer (request texts, reply texts, tags).
constexpr std::uint32_t kMaxText = 64u * 1024u;

enum class FrameType : std::uint8_t {
  hello = 1,          // C->H
  login = 2,          // C->H
  login_result = 3,   // H->C
  request = 10,       // C->H
  answer = 11,        // H->C
  upload_ready = 12,  // H->C
  chunk = 13,         // both: a piece of a file
  end = 14,           // both: the file is complete
  cancel = 15,        // both: the transfer of a request is abandoned; C->H: a listing too
  listing = 16,       // C->H: starts a streamed listing
  grant = 17,         // C->H: more entries of a listing may be sent
  listing_end = 18,   // H->C: the host ended a listing without a rejection
  shutdown = 20,      // H->C
  forget_token = 21,  // C->H: revoke the token this session logged in with
  ping = 22,          // C->H: answered with pong; keeps an idle connection alive
  pong = 23,          // H->C
};

struct ChannelError {
  enum class Kind { too_large, malformed, unknown_type };
  Kind kind = Kind::malformed;
  std::string message;
};

template <class T>
using ChannelResult = Expected<T, ChannelError>;

struct Frame {
  FrameType type = FrameType::ping;
  std::string payload;
};

// A whole frame, header and payload, ready to write.
std::string encode_frame(FrameType type, std::string_view payload);

// Splits a byte stream into frames. Bytes may arrive in any pieces. After an error the
// decoder stays failed: the connection must be closed.
class FrameDecoder {
 public:
  explicit FrameDecoder(std::uint32_t max_payload = kMaxPayload) : max_payload_(max_payload) {}

  // Takes bytes and returns the frames they complete.
  ChannelResult<std::vector<Frame>> feed(const void* data, std::size_t size);
  // Bytes held for a frame not yet complete.
  std::size_t buffered() const { return header_have_ + payload_.size(); }
  // The limit for the frames whose header has yet to arrive (a peer that has proved who it
  // is may send larger ones than one that has not).
  void set_max_payload(std::uint32_t max_payload) { max_payload_ = max_payload; }

 private:
  // Takes the bytes the header still lacks; the error once the header is known to be bad.
  std::optional<ChannelError> take_header(const char*& data, std::size_t& size);

  char header_[kHeaderSize] = {};
  std::size_t header_have_ = 0;
  // The payload of the frame under way, sized for it from its header, so each byte is copied
  // once, from the caller's buffer into the frame handed out.
  std::string payload_;
  std::uint32_t length_ = 0;
  std::uint32_t max_payload_;
  bool failed_ = false;
};

// Field writer and reader for payloads.
class PayloadWriter {
 public:
  PayloadWriter() = default;
  // Builds a whole frame of `type` in one buffer, its header first and `payload_size` bytes
  // reserved after it, so the payload is neither grown nor copied again: take_frame() gives
  // it. The size is a hint; a payload that grows beyond it is still whole.
  PayloadWriter(FrameType type, std::size_t payload_size);
  // As above, in `buffer`'s room (what it held is dropped): a buffer used before needs no new
  // allocation.
  PayloadWriter(FrameType type, std::size_t payload_size, std::string buffer);

  PayloadWriter& u8(std::uint8_t v);
  PayloadWriter& u16(std::uint16_t v);
  PayloadWriter& u32(std::uint32_t v);
  PayloadWriter& u64(std::uint64_t v);
  PayloadWriter& bytes(std::string_view v);
  const std::string& data() const { return data_; }
  std::string take() { return std::move(data_); }
  // The frame of the second constructor, its length in its header.
  std::string take_frame();

 private:
  std::string data_;
};

class PayloadReader {
 public:
  explicit PayloadReader(std::string_view payload) : rest_(payload) {}
  ChannelResult<std::uint8_t> u8();
  ChannelResult<std::uint16_t> u16();
  ChannelResult<std::uint32_t> u32();
  ChannelResult<std::uint64_t> u64();
  // A byte string of at most `limit` bytes.
  ChannelResult<std::string> bytes(std::uint32_t limit = kMaxPayload);
  // Fails unless every byte was read: trailing bytes mean a malformed frame.
  ChannelResult<void> finish() const;

 private:
  std::string_view rest_;
};

}  // namespace pw::channel
