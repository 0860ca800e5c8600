/*
 * Turns a host answer into the channel's terms, either as a message to work with or directly as an
 * encoded frame. Both ways share the mapping of kinds and the same limits on tag and text, so they
 * have to be changed together. The rest builds bare rejections and names frame types.
 */
#include "net/wire_answer.h"

namespace pw::host::net {
namespace {

// With no default case, a compiler that warns about unhandled enumerators points here when a kind
// is added. A value matching no case becomes a reject.
channel::AnswerMessage::Kind wire_kind(Answer::Kind kind) {
  switch (kind) {
    case Answer::Kind::reply:
      return channel::AnswerMessage::Kind::reply;
    case Answer::Kind::file:
      return channel::AnswerMessage::Kind::file;
    case Answer::Kind::ok:
      return channel::AnswerMessage::Kind::ok;
    case Answer::Kind::reject:
      break;
  }
  return channel::AnswerMessage::Kind::reject;
}

}  // namespace

channel::AnswerMessage wire_answer(std::uint32_t id, const Answer& answer) {
  channel::AnswerMessage m;
  m.id = id;
  m.kind = wire_kind(answer.kind);
  // substr() keeps a shorter string whole and cuts a longer one at the limit, counted in bytes.
  m.tag = answer.tag.substr(0, channel::kMaxTag);
  m.text = answer.text.substr(0, channel::kMaxText);
  return m;
}

std::string answer_frame(std::uint32_t id, const Answer& answer, std::string buffer) {
  // The views cut tag and text without copying them first.
  return channel::encode_answer(
      id, wire_kind(answer.kind), std::string_view(answer.tag).substr(0, channel::kMaxTag),
      std::string_view(answer.text).substr(0, channel::kMaxText), 0, std::move(buffer));
}

channel::AnswerMessage rejection(std::uint32_t id) {
  channel::AnswerMessage m;
  m.id = id;
  m.kind = channel::AnswerMessage::Kind::reject;
  return m;
}

const char* frame_name(channel::FrameType type) {
  using channel::FrameType;
  switch (type) {
    case FrameType::hello:
      return "hello";
    case FrameType::login:
      return "login";
    case FrameType::login_result:
      return "login_result";
    case FrameType::request:
      return "request";
    case FrameType::answer:
      return "answer";
    case FrameType::upload_ready:
      return "upload_ready";
    case FrameType::chunk:
      return "chunk";
    case FrameType::end:
      return "end";
    case FrameType::cancel:
      return "cancel";
    case FrameType::listing:
      return "listing";
    case FrameType::grant:
      return "grant";
    case FrameType::listing_end:
      return "listing_end";
    case FrameType::shutdown:
      return "shutdown";
    case FrameType::forget_token:
      return "forget_token";
    case FrameType::ping:
      return "ping";
    case FrameType::pong:
      return "pong";
  }
  // Reached by a value that is none of the enumerators, so the caller always gets a printable
  // name.
  return "unknown";
}

}  // namespace pw::host::net
