/*
 * Turns the header into 16 bytes and back, and builds whole messages from it.
 */
#include "echo_wire.h"

namespace pw::netbench {
namespace {

// Shares the word with the answer's size, so sizes must stay below 2^63.
constexpr std::uint64_t kToFileBit = std::uint64_t{1} << 63;

void put_u64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

std::uint64_t get_u64(const char* p) {
  std::uint64_t v = 0;
  // Through unsigned char, since a negative char would be sign-extended and set all the higher
  // bits.
  for (int i = 0; i < 8; ++i) v |= std::uint64_t(static_cast<unsigned char>(p[i])) << (8 * i);
  return v;
}

}  // namespace

std::string encode_echo_header(const EchoHeader& header) {
  std::string out;
  out.reserve(kEchoHeader);
  put_u64(out, header.size);
  // An answer of 32 bytes with to_file set is sent as 0x20, six zero bytes and 0x80.
  put_u64(out, header.answer | (header.to_file ? kToFileBit : 0));
  return out;
}

std::optional<EchoHeader> decode_echo_header(const char* bytes) {
  std::uint64_t answer = get_u64(bytes + 8);
  EchoHeader h{get_u64(bytes), answer & ~kToFileBit, (answer & kToFileBit) != 0};
  if (h.size < kEchoHeader || h.answer < kEchoHeader) return std::nullopt;
  return h;
}

std::string echo_message(std::uint64_t size, std::uint64_t answer) {
  // Only `size` is raised to the minimum; an `answer` below 16 is encoded as it is, and the
  // decoder refuses it.
  if (size < kEchoHeader) size = kEchoHeader;
  std::string message = encode_echo_header({size, answer});
  message.resize(static_cast<std::size_t>(size), 'x');
  return message;
}

}  // namespace pw::netbench
