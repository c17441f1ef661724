// The entry point of every GoogleTest executable: the runtime's threads are
// stopped before static destructors run (spdlog and OpenSSL go first
// otherwise), and a peer closing its socket never kills the test process.
#include <csignal>

#include <gtest/gtest.h>

#include "execution/runtime.h"

namespace {
class ArretRuntime : public ::testing::Environment {
 public:
  void TearDown() override { kivo::execution::arreter_runtime(); }
};
}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new ArretRuntime);
  return RUN_ALL_TESTS();
}
