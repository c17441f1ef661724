#include "obs/recyclage.h"

#include <cstring>
#include <thread>

#include <gtest/gtest.h>

namespace {

using kivo::obs::interne::AllocateurRecycle;

template <std::size_t N>
struct Op {
  unsigned char octets[N];
};

// A write-sized block is reused from one write to the next, never handed out
// twice while in use, and may be freed on another thread; small and huge
// blocks go their own ways and stay usable.
TEST(AllocateurRecycle, BlocReutiliseJamaisDonneDeuxFois) {
  AllocateurRecycle<Op<1264>> a;
  auto* premier = a.allocate(1);
  std::memset(premier, 1, sizeof(Op<1264>));
  a.deallocate(premier, 1);
  auto* second = a.allocate(1);
  EXPECT_EQ(second, premier);
  // While it is in use, another one is a different block of its own.
  auto* autre = a.allocate(1);
  EXPECT_NE(autre, second);
  std::memset(autre, 2, sizeof(Op<1264>));
  std::memset(second, 3, sizeof(Op<1264>));
  EXPECT_EQ(autre->octets[1263], 2);
  a.deallocate(autre, 1);
  std::thread([&] { a.deallocate(second, 1); }).join();

  // Rebound, as Asio does, for a small and a huge operation.
  AllocateurRecycle<Op<64>> petit(a);
  AllocateurRecycle<Op<10000>> enorme(a);
  auto* p = petit.allocate(1);
  auto* e = enorme.allocate(1);
  std::memset(p, 4, sizeof(Op<64>));
  std::memset(e, 5, sizeof(Op<10000>));
  EXPECT_EQ(e->octets[9999], 5);
  petit.deallocate(p, 1);
  enorme.deallocate(e, 1);
}

// At a thread's end the kept block is freed; what the thread's other
// thread_local objects, destroyed after it, still allocate is a live block.
TEST(AllocateurRecycle, FinDeFilSansBlocLibere) {
  std::thread([] {
    struct Sonde {
      ~Sonde() {
        AllocateurRecycle<Op<1264>> a;
        auto* p = a.allocate(1);
        std::memset(p, 6, sizeof(Op<1264>));
        a.deallocate(p, 1);
      }
    };
    thread_local Sonde sonde;  // made before the block is kept: destroyed after it
    (void)sonde;
    AllocateurRecycle<Op<1264>> a;
    a.deallocate(a.allocate(1), 1);
  }).join();
}

}  // namespace
