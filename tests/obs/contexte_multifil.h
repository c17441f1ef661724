#pragma once
// A context run by four threads, as the runtime is, for the races between
// two completions on two threads. An exception out of a handler is counted,
// and the threads go on.
#include <atomic>
#include <exception>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace kivo::obs {

class ContexteMultifil {
 public:
  ContexteMultifil() {
    for (int k = 0; k < 4; ++k)
      fils_.emplace_back([this] {
        for (;;) {
          try {
            ctx.run();
            return;
          } catch (const std::exception&) {
            ++echappees;
          }
        }
      });
  }
  ~ContexteMultifil() { arreter(); }

  // Lets the threads end once their work is done, and joins them.
  void arreter() {
    garde_.reset();
    for (auto& f : fils_)
      if (f.joinable()) f.join();
  }

  boost::asio::io_context ctx;
  std::atomic<int> echappees{0};

 private:
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> garde_ = boost::asio::make_work_guard(ctx);
  std::vector<std::thread> fils_;
};

}  // namespace kivo::obs
