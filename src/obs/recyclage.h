#pragma once
// The memory of a connection's write operations, kept from one write to the
// next. Asio recycles an operation's memory only up to about 1 KB; a
// WebSocket write's operation (it carries a list of 64 buffers) is larger, so
// every request went to malloc for a large block. A large request makes glibc
// consolidate all its freed small blocks (a reply's JSON tree, freed just
// before), and the next reply's tree was then built from the slow path:
// measured, a third more time to read a GetVersion reply.
#include <cstddef>
#include <memory>
#include <new>
#include <utility>

#include <boost/asio/recycling_allocator.hpp>

namespace kivo::obs::interne {

// One block per thread, for the operations Asio does not recycle itself. The
// pointer and the flag have no destructor, so they stay readable while the
// thread's other thread_local objects are destroyed: once the block is freed
// at the thread's end, whatever is still allocated or freed there goes
// straight to new and delete instead of reusing a freed block.
struct BlocRecycle {
  static constexpr std::size_t taille = 4096;
  ~BlocRecycle();
};
inline thread_local void* bloc_recycle = nullptr;
inline thread_local bool bloc_recycle_rendu = false;
inline BlocRecycle::~BlocRecycle() {
  ::operator delete(std::exchange(bloc_recycle, nullptr));
  bloc_recycle_rendu = true;
}
// Called before the block is first kept: from then on, its guard's
// destructor frees it at the thread's end.
inline void garder_bloc_recycle() { thread_local BlocRecycle garde; }

// Small operations: Asio's own recycling; up to BlocRecycle::taille: the
// thread's block; beyond, plain new. Stateless: any copy frees what another
// allocated, on any thread.
template <class T>
struct AllocateurRecycle {
  using value_type = T;
  static constexpr std::size_t seuil_asio = 1000;  // below Asio's recycling limit (255 chunks of 4 bytes)

  AllocateurRecycle() = default;
  template <class U>
  AllocateurRecycle(const AllocateurRecycle<U>&) noexcept {}

  T* allocate(std::size_t n) {
    const std::size_t octets = n * sizeof(T);
    if (octets <= seuil_asio) return boost::asio::recycling_allocator<T>().allocate(n);
    if (octets > BlocRecycle::taille || alignof(T) > __STDCPP_DEFAULT_NEW_ALIGNMENT__)
      return std::allocator<T>().allocate(n);
    if (void* b = std::exchange(bloc_recycle, nullptr)) return static_cast<T*>(b);
    return static_cast<T*>(::operator new(BlocRecycle::taille));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    const std::size_t octets = n * sizeof(T);
    if (octets <= seuil_asio) return boost::asio::recycling_allocator<T>().deallocate(p, n);
    if (octets > BlocRecycle::taille || alignof(T) > __STDCPP_DEFAULT_NEW_ALIGNMENT__)
      return std::allocator<T>().deallocate(p, n);
    if (!bloc_recycle_rendu && bloc_recycle == nullptr) {
      garder_bloc_recycle();
      bloc_recycle = p;
      return;
    }
    ::operator delete(p);
  }
  template <class U>
  bool operator==(const AllocateurRecycle<U>&) const noexcept {
    return true;
  }
};

}  // namespace kivo::obs::interne
