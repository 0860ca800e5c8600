// The messages of the channel, one struct per frame type, each with its encoding and its
// checked decoding. Decoding rejects a payload with missing or trailing bytes, a text over
// its limit, or a value out of range.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "penwright/channel/frames.h"

namespace pw::channel {

// Field limits in bytes, for the fields whose comments below give one.
constexpr std::uint32_t kMaxClientName = 64;
constexpr std::uint32_t kMaxUser = 64;
constexpr std::uint32_t kMaxSecret = 1024;
constexpr std::uint32_t kMaxApp = 8;
constexpr std::uint32_t kMaxTag = 39;
// A listing asks for at most this many entries, and the client's window holds at most this
// many unsent entries at once.
constexpr std::uint16_t kMaxListingEntries = 9999;
constexpr std::uint16_t kMaxListingWindow = 1024;
// A request with every field at its limit still fits in one frame.
constexpr std::uint32_t kMaxData = kMaxPayload - kMaxText - 1024;

struct Hello {  // hello: u16 version, bytes client name
  std::uint16_t version = kProtocolVersion;
  std::string client;  // "penwright-clientlib/1" ...; at most 64 bytes
  friend bool operator==(const Hello&, const Hello&) = default;
};

struct Login {  // login: bytes user, u8 method, bytes secret, u8 remember
  enum class Method : std::uint8_t { password = 0, token = 1 };
  std::string user;  // at most 64 bytes
  Method method = Method::password;
  std::string secret;     // the password or the token; at most 1024 bytes
  bool remember = false;  // password logins only: ask for a token
  friend bool operator==(const Login&, const Login&) = default;
};

struct LoginResult {  // login_result: u8 ok, bytes message, bytes user, bytes token
  bool ok = false;
  std::string message;  // for a person, when not ok; at most kMaxText
  std::string user;     // the account's id as the host keeps it; at most 64 bytes
  std::string token;    // a new token when remember was asked; else empty; at most 1024 bytes
  friend bool operator==(const LoginResult&, const LoginResult&) = default;
};

struct RequestMessage {  // request: u32 id, u8 kind, bytes app, bytes tag, bytes text, bytes data,
                         // u8 has_upload, u64 upload_size
  enum class Kind : std::uint8_t { query = 0, put = 1 };
  std::uint32_t id = 0;
  Kind kind = Kind::query;
  std::string app;                           // "KORVEX"; at most 8 bytes
  std::string tag;                           // at most 39 bytes
  std::string text;                          // at most kMaxText
  std::string data;                          // the data block of a put; at most kMaxData
  std::optional<std::uint64_t> upload_size;  // a store: the size of the file to send
  friend bool operator==(const RequestMessage&, const RequestMessage&) = default;
};

struct AnswerMessage {  // answer: u32 id, u8 kind, bytes tag, bytes text, u64 file_size
  enum class Kind : std::uint8_t { reply = 0, ok = 1, reject = 2, file = 3 };
  std::uint32_t id = 0;
  Kind kind = Kind::reject;
  std::string tag;  // at most 39 bytes
  // Reply text or put answer (for a file: the server path; for a rejection the host's reason,
  // if it gives one); at most kMaxText.
  std::string text;
  std::uint64_t file_size = 0;  // kind file: the chunks that follow add up to this
  friend bool operator==(const AnswerMessage&, const AnswerMessage&) = default;
};

struct UploadReady {  // upload_ready: u32 id
  std::uint32_t id = 0;
  friend bool operator==(const UploadReady&, const UploadReady&) = default;
};

struct Chunk {  // chunk: u32 id, bytes data (at most kChunkSize)
  std::uint32_t id = 0;
  std::string data;
  friend bool operator==(const Chunk&, const Chunk&) = default;
};

struct End {  // end: u32 id, u64 total
  std::uint32_t id = 0;
  std::uint64_t total = 0;
  friend bool operator==(const End&, const End&) = default;
};

struct Cancel {  // cancel: u32 id
  std::uint32_t id = 0;
  friend bool operator==(const Cancel&, const Cancel&) = default;
};

struct ListingStart {  // listing: u32 id, bytes app, bytes tag, bytes text, u16 most, u16 window
  std::uint32_t id = 0;
  std::string app;                          // at most 8 bytes
  std::string tag;                          // the first request's tag; at most 39 bytes
  std::string text;                         // the first request; at most kMaxText
  std::uint16_t most = kMaxListingEntries;  // 1 to kMaxListingEntries
  // The entries the host may send before a grant: 1 to kMaxListingWindow.
  std::uint16_t window = 64;
  friend bool operator==(const ListingStart&, const ListingStart&) = default;
};

struct ListingGrant {  // grant: u32 id, u16 entries
  std::uint32_t id = 0;
  std::uint16_t entries = 0;  // 1 to kMaxListingWindow more entries may be sent
  friend bool operator==(const ListingGrant&, const ListingGrant&) = default;
};

struct ListingEnd {  // listing_end: u32 id
  std::uint32_t id = 0;
  friend bool operator==(const ListingEnd&, const ListingEnd&) = default;
};

struct Shutdown {       // shutdown: bytes message
  std::string message;  // at most kMaxText
  friend bool operator==(const Shutdown&, const Shutdown&) = default;
};

// Each encode gives the whole frame (header and payload), ready to write.
std::string encode(const Hello& m);
std::string encode(const Login& m);
std::string encode(const LoginResult& m);
std::string encode(const RequestMessage& m);
std::string encode(const AnswerMessage& m);
// The same frame from fields kept elsewhere, without copying them into a message first.
// Built in `buffer`'s room when it is given (see PayloadWriter).
std::string encode_answer(std::uint32_t id, AnswerMessage::Kind kind, std::string_view tag,
                          std::string_view text, std::uint64_t file_size = 0,
                          std::string buffer = {});
std::string encode(const UploadReady& m);
std::string encode(const Chunk& m);
std::string encode(const End& m);
std::string encode(const Cancel& m);
std::string encode(const ListingStart& m);
std::string encode(const ListingGrant& m);
std::string encode(const ListingEnd& m);
std::string encode(const Shutdown& m);
// A chunk frame filled in place, so a file's bytes are read straight into the frame:
// chunk_frame() writes the header and the id and leaves `room` bytes for the data at
// kChunkDataOffset; finish_chunk_frame() sets the lengths for the `used` bytes filled and
// drops the rest. The result is the same frame as encode(Chunk{id, data}).
inline constexpr std::size_t kChunkDataOffset = kHeaderSize + 8;
std::string chunk_frame(std::uint32_t id, std::size_t room);
void finish_chunk_frame(std::string& frame, std::size_t used);
// The first kChunkDataOffset bytes of a chunk frame of `size` data bytes, for a sender that
// writes the data after it by other means (sendfile).
std::string chunk_frame_head(std::uint32_t id, std::size_t size);
// ping, pong and forget_token have empty payloads: encode_frame(type, "").

// Each decode takes the payload of a frame of the matching type.
ChannelResult<Hello> decode_hello(std::string_view payload);
ChannelResult<Login> decode_login(std::string_view payload);
ChannelResult<LoginResult> decode_login_result(std::string_view payload);
ChannelResult<RequestMessage> decode_request(std::string_view payload);
ChannelResult<AnswerMessage> decode_answer(std::string_view payload);
ChannelResult<UploadReady> decode_upload_ready(std::string_view payload);
ChannelResult<Chunk> decode_chunk(std::string_view payload);
// The same checks as decode_chunk, without copying the data: it points into `payload`.
struct ChunkView {
  std::uint32_t id = 0;
  std::string_view data;
};
ChannelResult<ChunkView> decode_chunk_view(std::string_view payload);
ChannelResult<End> decode_end(std::string_view payload);
ChannelResult<Cancel> decode_cancel(std::string_view payload);
ChannelResult<ListingStart> decode_listing(std::string_view payload);
ChannelResult<ListingGrant> decode_grant(std::string_view payload);
ChannelResult<ListingEnd> decode_listing_end(std::string_view payload);
ChannelResult<Shutdown> decode_shutdown(std::string_view payload);
// ping, pong and forget_token: the payload must be empty.
ChannelResult<void> decode_empty(std::string_view payload);

}  // namespace pw::channel
