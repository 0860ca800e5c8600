// The BIO through which OpenSSL reads one connection's socket: a filter over the socket's own
// BIO that hands over first the bytes the connection's loop read for it, then reads the
// socket. A connection waits for its client with such a read (tried at once, then again when
// the socket becomes readable) rather than with a wait for readiness, which re-arms the
// socket's registration with the kernel every time.
//
// It also notes whether the socket's receive queue was last found empty: a read that brought
// fewer bytes than asked for, or none.
//
// Used on the connection's thread only. The BIO holds a pointer to this object, which must
// outlive it (the connection frees its SSL, and with it the BIO, first).
#pragma once

#include <openssl/bio.h>

#include <array>
#include <cstddef>

namespace pw::host::net {

class PrefetchBio {
 public:
  // What the loop reads at a time: a request's record, and more than most.
  static constexpr std::size_t kBytes = 1024;

  // A new BIO that reads `socket`, which it then owns, through this object; nullptr (and
  // `socket` freed) if OpenSSL has no memory.
  BIO* make(BIO* socket);

  // Where the loop reads into; only while empty().
  char* space() { return bytes_.data(); }
  // The loop read `size` bytes into space().
  void filled(std::size_t size);
  bool empty() const { return begin_ == end_; }
  // Nothing is left here, and the socket's queue was empty at the last read.
  bool drained() const { return drained_ && empty(); }

 private:
  static int read(BIO* bio, char* out, std::size_t size, std::size_t* done);
  static long control(BIO* bio, int command, long number, void* pointer);

  std::array<char, kBytes> bytes_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool drained_ = false;
};

}  // namespace pw::host::net
