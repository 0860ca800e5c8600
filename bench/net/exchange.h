// What one connection of the load generator says and how it knows an answer is complete: the
// channel's session (hello, token login, "sa:docinfo" requests) or the echo baseline's
// messages of the same sizes. One request is outstanding at a time.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace pw::netbench {

class Exchange {
 public:
  enum class Progress { more, greeted, answered, failed };

  virtual ~Exchange() = default;
  // What is sent once the TLS handshake is done; empty when the connection is ready at once.
  virtual std::string greeting() = 0;
  virtual std::string next_request() = 0;
  // Bytes read; what they completed.
  virtual Progress consume(const char* data, std::size_t size) = 0;
  virtual std::string error() const = 0;
};

// Makes the exchange of connection number `index`.
using ExchangeFactory = std::function<std::unique_ptr<Exchange>(int index)>;

struct ChannelLogin {
  std::string user;
  std::string token;
  int documents = 0;  // docinfo asks for documents 1..documents of the listing group
};

ExchangeFactory channel_exchanges(ChannelLogin login);
// Messages of `request` bytes answered with `answer` bytes.
ExchangeFactory echo_exchanges(std::size_t request, std::size_t answer);

}  // namespace pw::netbench
