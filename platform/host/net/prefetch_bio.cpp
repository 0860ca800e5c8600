#include "net/prefetch_bio.h"

#include <algorithm>
#include <cstring>

namespace pw::host::net {
namespace {

int created(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

}  // namespace

BIO* PrefetchBio::make(BIO* socket) {
  // Made once, for the host's lifetime.
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_FILTER, "prefetch");
    if (m && (BIO_meth_set_read_ex(m, &PrefetchBio::read) != 1 ||
              BIO_meth_set_ctrl(m, &PrefetchBio::control) != 1 ||
              BIO_meth_set_create(m, created) != 1)) {
      BIO_meth_free(m);
      m = nullptr;
    }
    return m;
  }();
  BIO* bio = method ? BIO_new(method) : nullptr;
  if (!bio) {
    BIO_free_all(socket);
    return nullptr;
  }
  BIO_set_data(bio, this);
  BIO_push(bio, socket);
  return bio;
}

void PrefetchBio::filled(std::size_t size) {
  begin_ = 0;
  end_ = size;
  drained_ = size < kBytes;
}

int PrefetchBio::read(BIO* bio, char* out, std::size_t size, std::size_t* done) {
  auto* self = static_cast<PrefetchBio*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  if (!self->empty()) {
    std::size_t n = std::min(size, self->end_ - self->begin_);
    std::memcpy(out, self->bytes_.data() + self->begin_, n);
    self->begin_ += n;
    *done = n;
    return 1;
  }
  if (BIO_read_ex(BIO_next(bio), out, size, done) == 1) {
    self->drained_ = *done < size;
    return 1;
  }
  BIO_copy_next_retry(bio);
  self->drained_ = true;
  return 0;
}

// Only what a TLS stream asks of its reading side. The rest, kernel TLS's switches above all,
// stays off: the loop reads this socket itself, so the kernel must never decrypt it.
long PrefetchBio::control(BIO* bio, int command, long number, void* pointer) {
  auto* self = static_cast<PrefetchBio*>(BIO_get_data(bio));
  BIO* next = BIO_next(bio);
  switch (command) {
    case BIO_CTRL_EOF:
      return self->empty() && BIO_ctrl(next, command, number, pointer);
    case BIO_CTRL_PENDING:
      return long(self->end_ - self->begin_) + BIO_ctrl(next, command, number, pointer);
    case BIO_CTRL_FLUSH:
      return BIO_ctrl(next, command, number, pointer);
    default:
      return 0;
  }
}

}  // namespace pw::host::net
