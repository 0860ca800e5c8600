// The baseline's side of the load: messages of the docinfo request's size, each answered with
// the docinfo answer's size, with nothing to log in.
#include <algorithm>

#include "echo_wire.h"
#include "exchange.h"

namespace pw::netbench {
namespace {

class EchoExchange final : public Exchange {
 public:
  EchoExchange(std::size_t request, std::size_t answer)
      : message_(echo_message(request, std::max(answer, kEchoHeader))),
        answer_(std::max(answer, kEchoHeader)) {}

  std::string greeting() override { return {}; }
  std::string next_request() override { return message_; }

  Progress consume(const char*, std::size_t size) override {
    received_ += size;
    if (received_ > answer_) {
      error_ = "the echo server answered more than was asked";
      return Progress::failed;
    }
    if (received_ < answer_) return Progress::more;
    received_ = 0;
    return Progress::answered;
  }

  std::string error() const override { return error_; }

 private:
  std::string message_;
  std::size_t answer_;
  std::size_t received_ = 0;
  std::string error_;
};

}  // namespace

ExchangeFactory echo_exchanges(std::size_t request, std::size_t answer) {
  return [request, answer](int) -> std::unique_ptr<Exchange> {
    return std::make_unique<EchoExchange>(request, answer);
  };
}

}  // namespace pw::netbench
