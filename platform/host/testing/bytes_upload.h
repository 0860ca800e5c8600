// The client's side of a store, for tests: delivers a fixed content, or half of it and then
// fails as a broken connection would.
#pragma once

#include <asio/io_context.hpp>
#include <memory>
#include <string>

#include "core/host.h"

namespace pw::host::testing {

class BytesUpload final : public UploadSource {
 public:
  BytesUpload(std::string content, bool fails, asio::io_context& loop)
      : content_(std::move(content)), fails_(fails), loop_(loop) {}
  std::uint64_t size() const override { return content_.size(); }
  void start(std::shared_ptr<FileReceiver> receiver, std::function<void(bool)> done) override;

 private:
  std::string content_;
  bool fails_;
  asio::io_context& loop_;
};

}  // namespace pw::host::testing
