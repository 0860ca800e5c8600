// Arbitrary bytes fed to a FrameDecoder in arbitrary pieces. Besides the sanitizers' reports,
// it checks that the pieces never change what is decoded (the same frames and the same
// failure as feeding everything at once), that a failed decoder stays failed, and that every
// message that decodes encodes back to the very payload it came from.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "penwright/channel/frames.h"
#include "penwright/channel/messages.h"

namespace {

using namespace pw::channel;

// Aborting makes the fuzzer report the input as a crash and keep it, and the text on stderr tells
// which check failed.
void die(const std::string& why) {
  std::fprintf(stderr, "frame_fuzz: %s\n", why.c_str());
  std::abort();
}

// A payload that decode refuses passes, since arbitrary bytes are often malformed. One that
// decodes must have a single encoding, and comparing whole frames covers the type and length as
// well as the fields.
template <class M>
void check_round_trip(const Frame& f, ChannelResult<M> (*decode)(std::string_view)) {
  auto m = decode(f.payload);
  if (m && encode(*m) != encode_frame(f.type, f.payload))
    die("a decoded message encodes to a different payload");
}

// Each case returns, so the die at the end is reached only by a type that names no enumerator. A
// new frame type needs a case here.
void check_message(const Frame& f) {
  switch (f.type) {
    case FrameType::hello:
      return check_round_trip(f, decode_hello);
    case FrameType::login:
      return check_round_trip(f, decode_login);
    case FrameType::login_result:
      return check_round_trip(f, decode_login_result);
    case FrameType::request:
      return check_round_trip(f, decode_request);
    case FrameType::answer:
      return check_round_trip(f, decode_answer);
    case FrameType::upload_ready:
      return check_round_trip(f, decode_upload_ready);
    case FrameType::chunk: {
      // Both decoders must accept or refuse the same payloads. The fields are compared only when
      // both succeeded, because the first half of the condition has already caught a difference.
      auto copied = decode_chunk(f.payload);
      auto viewed = decode_chunk_view(f.payload);
      if (copied.has_value() != viewed.has_value() ||
          (copied && (copied->id != viewed->id || copied->data != viewed->data)))
        die("the viewing chunk decode disagrees with the copying one");
      return check_round_trip(f, decode_chunk);
    }
    case FrameType::end:
      return check_round_trip(f, decode_end);
    case FrameType::cancel:
      return check_round_trip(f, decode_cancel);
    case FrameType::listing:
      return check_round_trip(f, decode_listing);
    case FrameType::grant:
      return check_round_trip(f, decode_grant);
    case FrameType::listing_end:
      return check_round_trip(f, decode_listing_end);
    case FrameType::shutdown:
      return check_round_trip(f, decode_shutdown);
    case FrameType::forget_token:
    case FrameType::ping:
    case FrameType::pong:
      if (static_cast<bool>(decode_empty(f.payload)) != f.payload.empty())
        die("an empty frame is judged wrongly");
      return;
  }
  die("the decoder passed a frame of an unknown type");
}

// Piece lengths from a small generator seeded by the input, so the fuzzer explores splits
// by mutating one byte. Zero-length pieces are fed too.
class Pieces {
 public:
  // The seed alters only the low eight bits of the constant, so the state is never zero, a value
  // the shifts below could not leave.
  explicit Pieces(std::uint8_t seed) : state_(0x9e3779b9u ^ seed), large_(seed & 0x80) {}
  std::size_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    // Lengths run from 0 to 8, which often cuts inside the 5-byte header, or from 0 to 599, which
    // can span several frames.
    return large_ ? state_ % 600 : state_ % 9;
  }

 private:
  std::uint32_t state_;
  bool large_;
};

// After a failure the two feeders fill this differently: feed_whole gives no frames, while
// feed_split keeps those from the calls before the failing one.
struct Outcome {
  std::vector<Frame> frames;
  std::optional<ChannelError::Kind> failure;
  std::size_t buffered = 0;
};

Outcome feed_whole(const std::string& bytes, std::uint32_t limit) {
  FrameDecoder d(limit);
  auto r = d.feed(bytes.data(), bytes.size());
  if (!r) return {{}, r.error().kind, 0};
  return {std::move(*r), std::nullopt, d.buffered()};
}

Outcome feed_split(const std::string& bytes, std::uint32_t limit, Pieces pieces) {
  FrameDecoder d(limit);
  Outcome out;
  std::size_t at = 0;
  // The body runs once even for an empty stream. A zero-length piece leaves the position alone,
  // but the generator moves on, so the loop still ends.
  do {
    std::size_t n = std::min(pieces.next(), bytes.size() - at);
    auto r = d.feed(bytes.data() + at, n);
    at += n;
    // Feeding goes on after a failure, to check that each later piece is refused too.
    if (out.failure) {
      if (r) die("a failed decoder took more bytes");
    } else if (!r) {
      out.failure = r.error().kind;
    } else {
      out.frames.insert(out.frames.end(), r->begin(), r->end());
    }
  } while (at < bytes.size());
  if (out.failure) {
    std::string ping = encode_frame(FrameType::ping, "");
    if (d.feed(ping.data(), ping.size())) die("a failed decoder took a good frame");
  }
  out.buffered = d.buffered();
  return out;
}

bool same_frames(const std::vector<Frame>& a, const std::vector<Frame>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].type != b[i].type || a[i].payload != b[i].payload) return false;
  return true;
}

}  // namespace

// Input: one byte choosing the pieces and the size limit, then the byte stream.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  // This byte also seeds the pieces: bit 6 picks the limit and bit 7 the long pieces.
  std::uint32_t limit = (data[0] & 0x40) ? 64 : kMaxPayload;
  Outcome whole = feed_whole(bytes, limit);
  Outcome split = feed_split(bytes, limit, Pieces(data[0]));

  if (whole.failure != split.failure) die("the pieces changed whether the stream fails");
  std::string again;
  for (const auto& f : split.frames) {
    if (f.payload.size() > limit) die("a frame over the limit was passed");
    again += encode_frame(f.type, f.payload);
    check_message(f);
  }
  // Encoded again, the frames must be a prefix of the stream, even when it failed later.
  if (bytes.compare(0, again.size(), again) != 0) die("the frames are not the stream's");
  if (!whole.failure) {
    // For example, a 12-byte stream holding a 5-byte ping and 7 bytes of an unfinished frame gives
    // 5 + 7.
    if (again.size() + split.buffered != bytes.size()) die("bytes were lost or invented");
    if (whole.buffered != split.buffered || !same_frames(whole.frames, split.frames))
      die("the pieces changed the frames");
  }
  return 0;
}
