/*
 * Turns each channel message into the bytes of its frame and back. An encoder writes the fields
 * through a PayloadWriter and returns a whole frame, header included, while a decoder takes the
 * payload alone and reads the fields through Fields. Both sides must list the fields in the same
 * order and widths, since nothing on the wire names them. Limits and ranges are checked here when
 * decoding, not when encoding. Chunks have extra paths that skip a copy: a decoder that returns a
 * view, and frames whose data the caller fills in or sends separately.
 */
#include "penwright/channel/messages.h"

#include <utility>

namespace pw::channel {
namespace {

// Reads the fields of one message in order. The first failure is kept, named after the
// frame and the field, and every later read is skipped, so a decoder reads as a plain list
// of its fields.
class Fields {
 public:
  // Keeps the pointer `frame`, not a copy, so the name must outlive this object; the decoders pass
  // string literals.
  Fields(const char* frame, std::string_view payload) : frame_(frame), reader_(payload) {}

  void u16(const char* name, std::uint16_t& out) {
    if (!error_) read(name, reader_.u16(), out);
  }
  void u32(const char* name, std::uint32_t& out) {
    if (!error_) read(name, reader_.u32(), out);
  }
  void u64(const char* name, std::uint64_t& out) {
    if (!error_) read(name, reader_.u64(), out);
  }

  // A count from 1 to `most`.
  void count(const char* name, std::uint16_t& out, std::uint16_t most) {
    // The value goes to a local first, so `out` is untouched when it is refused. With `most` 5,
    // both 0 and 6 are refused.
    if (error_) return;
    std::uint16_t v = 0;
    if (!read(name, reader_.u16(), v)) return;
    if (v == 0 || v > most) return refuse(name, "the value is out of range");
    out = v;
  }

  // A text longer than `limit` fails as too_large, not as malformed.
  void text(const char* name, std::string& out, std::uint32_t limit) {
    if (!error_) read(name, reader_.bytes(limit), out);
  }

  // Takes 0 or 1 and refuses other bytes, so a flag has one encoding for each value. The literal 1
  // is an int, so the template overload cannot deduce E and the call goes to the private choice.
  void flag(const char* name, bool& out) {
    std::uint8_t v = 0;
    if (choice(name, v, 1)) out = v != 0;
  }

  // An enumeration whose values run from 0 to `last`.
  template <class E>
  void choice(const char* name, E& out, E last) {
    std::uint8_t v = 0;
    // With both arguments std::uint8_t the template and the private overload match equally well,
    // and the language then prefers the one that is not a template. That is what keeps this from
    // calling itself.
    if (choice(name, v, static_cast<std::uint8_t>(last))) out = static_cast<E>(v);
  }

  // Fails a field that is well-formed but inconsistent with the others.
  void refuse(const char* name, const char* why) {
    if (!error_) set_error(name, ChannelError{ChannelError::Kind::malformed, why});
  }

  // Ends the decoding: a message counts as read when no field failed and no bytes are left.
  // Leftover bytes are looked for only without an earlier error, so they cannot hide the first
  // one. The error is moved out, so call this once, last.
  template <class T>
  ChannelResult<T> done(T value) {
    if (!error_) {
      if (auto end = reader_.finish(); !end) set_error("end", end.error());
    }
    if (error_) return unexpected(std::move(*error_));
    return value;
  }

  ChannelResult<void> done() {
    auto r = done(0);
    if (!r) return unexpected(r.error());
    return {};
  }

 private:
  // Returns whether `out` was set, which lets flag and the public choice leave their targets alone
  // on failure. A missing byte falls through to read, which records the reader's own error.
  bool choice(const char* name, std::uint8_t& out, std::uint8_t last) {
    if (error_) return false;
    auto v = reader_.u8();
    if (v && *v > last) {
      refuse(name, "the value is out of range");
      return false;
    }
    return read(name, std::move(v), out);
  }

  // T is deduced from both the result and `out`, so a field whose type differs from the width read
  // does not compile.
  template <class T>
  bool read(const char* name, ChannelResult<T> v, T& out) {
    if (error_) return false;
    if (!v) {
      set_error(name, v.error());
      return false;
    }
    out = std::move(*v);
    return true;
  }

  void set_error(const char* name, ChannelError e) {
    // An error in the field "client" of "hello" starts with "hello client: ", followed by the
    // reader's text.
    e.message = std::string(frame_) + " " + name + ": " + e.message;
    error_ = std::move(e);
  }

  const char* frame_;
  PayloadReader reader_;
  std::optional<ChannelError> error_;
};

}  // namespace

std::string encode(const Hello& m) {
  return encode_frame(FrameType::hello, PayloadWriter().u16(m.version).bytes(m.client).take());
}

std::string encode(const Login& m) {
  PayloadWriter w;
  // The bool goes out as 0 or 1, the two values that Fields::flag accepts.
  w.bytes(m.user).u8(static_cast<std::uint8_t>(m.method)).bytes(m.secret).u8(m.remember);
  return encode_frame(FrameType::login, w.data());
}

std::string encode(const LoginResult& m) {
  PayloadWriter w;
  w.u8(m.ok).bytes(m.message).bytes(m.user).bytes(m.token);
  return encode_frame(FrameType::login_result, w.data());
}

std::string encode(const RequestMessage& m) {
  PayloadWriter w;
  w.u32(m.id).u8(static_cast<std::uint8_t>(m.kind)).bytes(m.app).bytes(m.tag).bytes(m.text);
  // The flag byte keeps an upload of zero bytes (1, then 0) apart from no upload (0, then 0). The
  // size is written in both cases, so the payload ends in nine bytes of fixed layout.
  w.bytes(m.data).u8(m.upload_size.has_value()).u64(m.upload_size.value_or(0));
  return encode_frame(FrameType::request, w.data());
}

std::string encode(const AnswerMessage& m) {
  return encode_answer(m.id, m.kind, m.tag, m.text, m.file_size);
}

std::string encode_answer(std::uint32_t id, AnswerMessage::Kind kind, std::string_view tag,
                          std::string_view text, std::uint64_t file_size, std::string buffer) {
  // The exact payload size: id 4, kind 1, a 4-byte length before each text, file_size 8. For the
  // tag "docinfo" and the text "OK" that is 4 + 1 + 4 + 7 + 4 + 2 + 8 = 30. A field added below
  // must be added to this sum.
  PayloadWriter w(FrameType::answer, 4 + 1 + 4 + tag.size() + 4 + text.size() + 8,
                  std::move(buffer));
  w.u32(id).u8(static_cast<std::uint8_t>(kind)).bytes(tag).bytes(text).u64(file_size);
  return w.take_frame();
}

std::string encode(const UploadReady& m) {
  // The unnamed writer lives until the whole expression ends, so what data() returns stays valid
  // while encode_frame uses it.
  return encode_frame(FrameType::upload_ready, PayloadWriter().u32(m.id).data());
}

std::string encode(const Chunk& m) {
  return encode_frame(FrameType::chunk, PayloadWriter().u32(m.id).bytes(m.data).data());
}

std::string encode(const End& m) {
  return encode_frame(FrameType::end, PayloadWriter().u32(m.id).u64(m.total).data());
}

std::string encode(const Cancel& m) {
  return encode_frame(FrameType::cancel, PayloadWriter().u32(m.id).data());
}

std::string encode(const ListingStart& m) {
  PayloadWriter w;
  // Zero for `most` or `window` is written as it is, but decode_listing refuses it.
  w.u32(m.id).bytes(m.app).bytes(m.tag).bytes(m.text).u16(m.most).u16(m.window);
  return encode_frame(FrameType::listing, w.data());
}

std::string encode(const ListingGrant& m) {
  return encode_frame(FrameType::grant, PayloadWriter().u32(m.id).u16(m.entries).data());
}

std::string encode(const ListingEnd& m) {
  return encode_frame(FrameType::listing_end, PayloadWriter().u32(m.id).data());
}

std::string encode(const Shutdown& m) {
  return encode_frame(FrameType::shutdown, PayloadWriter().bytes(m.message).data());
}

ChannelResult<Hello> decode_hello(std::string_view payload) {
  Fields f("hello", payload);
  Hello m;
  // Any 16-bit version decodes; a caller that supports only some must compare it itself.
  f.u16("version", m.version);
  f.text("client", m.client, kMaxClientName);
  return f.done(std::move(m));
}

ChannelResult<Login> decode_login(std::string_view payload) {
  Fields f("login", payload);
  Login m;
  f.text("user", m.user, kMaxUser);
  // The last enumerator is the upper bound, so one added after it must replace it here.
  f.choice("method", m.method, Login::Method::token);
  f.text("secret", m.secret, kMaxSecret);
  f.flag("remember", m.remember);
  return f.done(std::move(m));
}

ChannelResult<LoginResult> decode_login_result(std::string_view payload) {
  Fields f("login_result", payload);
  LoginResult m;
  f.flag("ok", m.ok);
  f.text("message", m.message, kMaxText);
  f.text("user", m.user, kMaxUser);
  f.text("token", m.token, kMaxSecret);
  return f.done(std::move(m));
}

ChannelResult<RequestMessage> decode_request(std::string_view payload) {
  Fields f("request", payload);
  RequestMessage m;
  f.u32("id", m.id);
  f.choice("kind", m.kind, RequestMessage::Kind::put);
  f.text("app", m.app, kMaxApp);
  f.text("tag", m.tag, kMaxTag);
  f.text("text", m.text, kMaxText);
  f.text("data", m.data, kMaxData);
  // Read into locals because the message holds one optional. If a read fails they keep false and
  // 0, which passes the check below, and the first error stands.
  bool has_upload = false;
  std::uint64_t upload_size = 0;
  f.flag("has_upload", has_upload);
  f.u64("upload_size", upload_size);
  // Every message has one encoding: a size without an upload would be silently dropped.
  if (has_upload)
    m.upload_size = upload_size;
  else if (upload_size != 0)
    f.refuse("upload_size", "a size is given without an upload");
  return f.done(std::move(m));
}

ChannelResult<AnswerMessage> decode_answer(std::string_view payload) {
  Fields f("answer", payload);
  AnswerMessage m;
  f.u32("id", m.id);
  f.choice("kind", m.kind, AnswerMessage::Kind::file);
  f.text("tag", m.tag, kMaxTag);
  f.text("text", m.text, kMaxText);
  f.u64("file_size", m.file_size);
  return f.done(std::move(m));
}

ChannelResult<UploadReady> decode_upload_ready(std::string_view payload) {
  Fields f("upload_ready", payload);
  UploadReady m;
  f.u32("id", m.id);
  return f.done(m);
}

ChannelResult<Chunk> decode_chunk(std::string_view payload) {
  Fields f("chunk", payload);
  Chunk m;
  f.u32("id", m.id);
  f.text("data", m.data, kChunkSize);
  return f.done(std::move(m));
}

// Decodes a chunk without copying: the result points into `payload`, which must outlive it. The
// layout is id in bytes 0-3, data length in 4-7, data from 8. It must accept and refuse the same
// payloads as decode_chunk.
ChannelResult<ChunkView> decode_chunk_view(std::string_view payload) {
  auto le32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    // Goes from the highest byte down, so 0d 0c 0b 0a gives 0x0a0b0c0d. The cast keeps a byte
    // above 0x7f from being widened as a negative number.
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(payload[at + i]);
    return v;
  };
  // Must come first: le32 checks no bounds, and the subtraction of 8 further down would wrap
  // around on a shorter payload.
  if (payload.size() < 8)
    return unexpected(ChannelError{ChannelError::Kind::malformed, "chunk: the frame is cut short"});
  std::uint32_t length = le32(4);
  // Judged before the bytes are counted, so a huge announced length is too_large even when its
  // data is absent, as in decode_chunk.
  if (length > kChunkSize)
    return unexpected(ChannelError{
        ChannelError::Kind::too_large,
        "chunk data: " + std::to_string(length) + " bytes is over " + std::to_string(kChunkSize)});
  if (payload.size() - 8 != length)
    return unexpected(ChannelError{ChannelError::Kind::malformed,
                                   payload.size() - 8 < length ? "chunk: the frame is cut short"
                                                               : "chunk: bytes after the data"});
  return ChunkView{le32(0), payload.substr(8)};
}

ChannelResult<End> decode_end(std::string_view payload) {
  Fields f("end", payload);
  End m;
  f.u32("id", m.id);
  f.u64("total", m.total);
  return f.done(m);
}

ChannelResult<Cancel> decode_cancel(std::string_view payload) {
  Fields f("cancel", payload);
  Cancel m;
  f.u32("id", m.id);
  return f.done(m);
}

ChannelResult<ListingStart> decode_listing(std::string_view payload) {
  Fields f("listing", payload);
  ListingStart m;
  f.u32("id", m.id);
  f.text("app", m.app, kMaxApp);
  f.text("tag", m.tag, kMaxTag);
  f.text("text", m.text, kMaxText);
  f.count("most", m.most, kMaxListingEntries);
  f.count("window", m.window, kMaxListingWindow);
  return f.done(std::move(m));
}

ChannelResult<ListingGrant> decode_grant(std::string_view payload) {
  Fields f("grant", payload);
  ListingGrant m;
  f.u32("id", m.id);
  f.count("entries", m.entries, kMaxListingWindow);
  return f.done(m);
}

ChannelResult<ListingEnd> decode_listing_end(std::string_view payload) {
  Fields f("listing_end", payload);
  ListingEnd m;
  f.u32("id", m.id);
  return f.done(m);
}

ChannelResult<Shutdown> decode_shutdown(std::string_view payload) {
  Fields f("shutdown", payload);
  Shutdown m;
  f.text("message", m.message, kMaxText);
  return f.done(std::move(m));
}

// No field is read, so the one possible failure is a byte left over.
ChannelResult<void> decode_empty(std::string_view payload) {
  return Fields("empty frame", payload).done();
}

namespace {

// Overwrites four bytes in place, lowest first, so 300 becomes 2c 01 00 00. The string must
// already reach to `at` + 4.
void put_le32(std::string& frame, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) frame[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

}  // namespace

// Makes a frame whose data the caller writes from kChunkDataOffset on, up to `room` bytes. Both
// length fields are still zero, so it is not a valid frame until finish_chunk_frame has run.
std::string chunk_frame(std::uint32_t id, std::size_t room) {
  std::string frame(kChunkDataOffset + room, '\0');
  frame[4] = static_cast<char>(FrameType::chunk);
  put_le32(frame, kHeaderSize, id);
  return frame;
}

// Cuts the unused room and fills in both lengths. `used` must not exceed the room asked for, or
// the resize adds zero bytes as data. With 300 bytes used, the payload length is 308, as it counts
// the id and the data length, and the data length is 300.
void finish_chunk_frame(std::string& frame, std::size_t used) {
  frame.resize(kChunkDataOffset + used);
  put_le32(frame, 0, static_cast<std::uint32_t>(8 + used));
  put_le32(frame, kHeaderSize + 4, static_cast<std::uint32_t>(used));
}

// Gives everything of a chunk frame before its data. The lengths already announce `size` bytes, so
// exactly that many must follow on the stream. finish_chunk_frame does not fit here, as it would
// grow the string by the data.
std::string chunk_frame_head(std::uint32_t id, std::size_t size) {
  std::string head = chunk_frame(id, 0);
  put_le32(head, 0, static_cast<std::uint32_t>(8 + size));
  put_le32(head, kHeaderSize + 4, static_cast<std::uint32_t>(size));
  return head;
}

}  // namespace pw::channel
