// The channel's side of the load: each connection logs in with the token and then asks for
// the details of documents drawn at random from the listing group, as a client program
// would, with the frames of pw_channel.
#include <random>

#include "catalogue_names.h"
#include "exchange.h"
#include "penwright/channel/messages.h"

namespace pw::netbench {
namespace {

using channel::FrameType;

// One connection's half of the conversation. The greeting is answered by a login result, which
// yields greeted; after that each request is matched with its answer, which yields answered. Just
// the newest id is remembered, so a request must be answered before the next one is made.
class ChannelExchange final : public Exchange {
 public:
  // The index gives each connection its own seed (0 gives 1, 1 gives 7920), so connections draw
  // different documents while a repeated run draws the same ones. Both ends of the pick are
  // included, so the login must name at least one document.
  ChannelExchange(std::shared_ptr<const ChannelLogin> login, int index)
      : login_(std::move(login)),
        random_(std::uint32_t(index) * 7919u + 1u),
        pick_(1, login_->documents) {}

  std::string greeting() override {
    channel::Hello hello;
    hello.client = "penwright-netbench";
    channel::Login login;
    login.user = login_->user;
    login.method = channel::Login::Method::token;
    login.secret = login_->token;
    // The library sends both at once, as one write.
    return channel::encode(hello) + channel::encode(login);
  }

  std::string next_request() override {
    channel::RequestMessage m;
    m.id = ++last_id_;
    m.kind = channel::RequestMessage::Kind::query;
    m.app = "KORVEX";
    m.tag = "docinfo";
    m.text = std::string("sa:docinfo ") + kListingGroup + " " + document_id(pick_(random_));
    return channel::encode(m);
  }

  // The bytes may complete no frame at all, in which case more is returned. The first frame that
  // fails ends the call, and the frames after it are not looked at.
  Progress consume(const char* data, std::size_t size) override {
    auto frames = decoder_.feed(data, size);
    if (!frames) return fail("a malformed frame: " + frames.error().message);
    Progress progress = Progress::more;
    for (const auto& frame : *frames) {
      progress = handle(frame);
      if (progress == Progress::failed) return progress;
    }
    return progress;
  }

  std::string error() const override { return error_; }

 private:
  Progress handle(const channel::Frame& frame) {
    switch (frame.type) {
      case FrameType::login_result: {
        auto result = channel::decode_login_result(frame.payload);
        if (!result || !result->ok) return fail("the token login was refused");
        return Progress::greeted;
      }
      case FrameType::answer: {
        auto answer = channel::decode_answer(frame.payload);
        // A reply to an older request, a refusal and an empty text all count as failures, so only
        // real lookups enter the figures.
        if (!answer || answer->id != last_id_ ||
            answer->kind != channel::AnswerMessage::Kind::reply || answer->text.empty())
          return fail("a docinfo was not answered with a reply");
        return Progress::answered;
      }
      // A pong answers no request and leaves the exchange waiting.
      case FrameType::pong:
        return Progress::more;
      default:
        return fail("an unexpected frame from the host");
    }
  }

  // Keeps the reason for error() and returns failed, so that callers can report and leave in one
  // statement.
  Progress fail(std::string why) {
    error_ = std::move(why);
    return Progress::failed;
  }

  std::shared_ptr<const ChannelLogin> login_;
  std::minstd_rand random_;
  std::uniform_int_distribution<int> pick_;
  channel::FrameDecoder decoder_;
  std::uint32_t last_id_ = 0;
  std::string error_;
};

}  // namespace

// The login is held once and shared read-only by every exchange the factory makes.
ExchangeFactory channel_exchanges(ChannelLogin login) {
  auto shared = std::make_shared<const ChannelLogin>(std::move(login));
  return [shared](int index) -> std::unique_ptr<Exchange> {
    return std::make_unique<ChannelExchange>(shared, index);
  };
}

}  // namespace pw::netbench
