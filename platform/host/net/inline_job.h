// A job for another thread's queue: a move-only callable that keeps a small one in place.
//
// The jobs between the module thread and the I/O threads are made on one thread and run and
// destroyed on the other, and most carry a few pointers and a batch of frames. A
// std::function keeps anything over 16 bytes on the heap, so each such job was one block
// allocated on one thread and freed on the other, which the allocator serves worst: the
// freeing thread's caches fill with blocks it never asks for and the allocating thread's stay
// empty. An InlineJob keeps a callable of up to kInlineBytes inside itself, and a queue that
// keeps its vector of jobs from batch to batch then allocates nothing for them. A larger one
// still goes to the heap.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace pw::host::net {

class InlineJob {
 public:
  static constexpr std::size_t kInlineBytes = 160;

  InlineJob() = default;

  template <class F, class D = std::decay_t<F>,
            std::enable_if_t<!std::is_same_v<D, InlineJob> && std::is_invocable_v<D&>, int> = 0>
  InlineJob(F&& f) {  // NOLINT: converts from any callable, as std::function does
    if constexpr (kInline<D>) {
      ::new (static_cast<void*>(storage_)) D(std::forward<F>(f));
      ops_ = &kInlineOps<D>;
    } else {
      ::new (static_cast<void*>(storage_)) D*(new D(std::forward<F>(f)));
      ops_ = &kHeapOps<D>;
    }
  }

  InlineJob(InlineJob&& other) noexcept { take(other); }
  InlineJob& operator=(InlineJob&& other) noexcept {
    if (this != &other) {
      reset();
      take(other);
    }
    return *this;
  }
  InlineJob(const InlineJob&) = delete;
  InlineJob& operator=(const InlineJob&) = delete;
  ~InlineJob() { reset(); }

  explicit operator bool() const { return ops_ != nullptr; }
  void operator()() { ops_->call(storage_); }

  // Whether a callable of type F is kept in place (else on the heap).
  template <class F>
  static constexpr bool kInline =
      sizeof(F) <= kInlineBytes &&
      alignof(F) <= alignof(std::max_align_t) && std::is_nothrow_move_constructible_v<F>;

 private:
  struct Ops {
    void (*call)(void* storage);
    // Moves the callable from `from` to the empty `to`; `from` is left empty.
    void (*move)(void* from, void* to) noexcept;
    void (*destroy)(void* storage) noexcept;
  };

  template <class D>
  static constexpr Ops kInlineOps{[](void* s) { (*static_cast<D*>(s))(); },
                                  [](void* from, void* to) noexcept {
                                    ::new (to) D(std::move(*static_cast<D*>(from)));
                                    static_cast<D*>(from)->~D();
                                  },
                                  [](void* s) noexcept { static_cast<D*>(s)->~D(); }};

  template <class D>
  static constexpr Ops kHeapOps{
      [](void* s) { (**static_cast<D**>(s))(); },
      [](void* from, void* to) noexcept { ::new (to) D*(*static_cast<D**>(from)); },
      [](void* s) noexcept { delete *static_cast<D**>(s); }};

  void take(InlineJob& other) noexcept {
    if (!other.ops_) return;
    other.ops_->move(other.storage_, storage_);
    ops_ = std::exchange(other.ops_, nullptr);
  }
  void reset() noexcept {
    if (auto* ops = std::exchange(ops_, nullptr)) ops->destroy(storage_);
  }

  alignas(std::max_align_t) unsigned char storage_[kInlineBytes];
  const Ops* ops_ = nullptr;
};

}  // namespace pw::host::net
