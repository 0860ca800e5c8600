// Between the host's own terms and the channel's: a host answer as an answer frame, and the
// name of a frame type for log lines.
#pragma once

#include <cstdint>
#include <string>

#include "core/host.h"
#include "penwright/channel/messages.h"

namespace pw::host::net {

// A module's answer that does not fit a frame's limits is cut, never sent malformed.
channel::AnswerMessage wire_answer(std::uint32_t id, const Answer& answer);
// The answer frame of wire_answer(), encoded straight from `answer` (a file answer's size is
// 0 here: it is set when the file is opened).
// Built in `buffer`'s room when it is given.
std::string answer_frame(std::uint32_t id, const Answer& answer, std::string buffer = {});
channel::AnswerMessage rejection(std::uint32_t id);
const char* frame_name(channel::FrameType type);

}  // namespace pw::host::net
