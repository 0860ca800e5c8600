// The baseline's messages: a 16-byte header (the message's size and the size of the answer
// wanted, both little-endian u64 and counting the header) followed by filler. The baseline
// thus moves exactly as many bytes each way as the channel does for the request it stands
// for, with no parsing beyond counting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace pw::netbench {

inline constexpr std::size_t kEchoHeader = 16;
// The pieces a stream is written in: the channel's file chunk size.
inline constexpr std::size_t kStreamPiece = 256 * 1024;

struct EchoHeader {
  std::uint64_t size = 0;    // of the whole message
  std::uint64_t answer = 0;  // of the whole answer
  // The receiver keeps the message's body in a file flushed to disk before it answers, as
  // the host does with a store's file. Sent as the top bit of the answer's size.
  bool to_file = false;
};

std::string encode_echo_header(const EchoHeader& header);
// The header from its first kEchoHeader bytes; none when it is not a sensible one.
std::optional<EchoHeader> decode_echo_header(const char* bytes);
// A whole message of `size` bytes (at least the header) that asks for `answer` bytes.
std::string echo_message(std::uint64_t size, std::uint64_t answer);

}  // namespace pw::netbench
