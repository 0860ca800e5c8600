// The sizes of the frames the channel moves for one request and its answer, taken from a real
// exchange, so that the echo baseline moves the same bytes.
#pragma once

#include <cstdint>
#include <string>

#include "penwright/channel/messages.h"

namespace pw::netbench {

struct WireSizes {
  std::uint64_t request = 0;
  std::uint64_t answer = 0;
};

inline WireSizes query_sizes(const std::string& text, const std::string& tag,
                             const std::string& answer_tag, const std::string& reply) {
  channel::RequestMessage request;
  request.id = 1;
  request.kind = channel::RequestMessage::Kind::query;
  request.app = "KORVEX";
  request.tag = tag;
  request.text = text;
  channel::AnswerMessage answer;
  answer.id = 1;
  answer.kind = channel::AnswerMessage::Kind::reply;
  answer.tag = answer_tag;
  answer.text = reply;
  return {channel::encode(request).size(), channel::encode(answer).size()};
}

}  // namespace pw::netbench
