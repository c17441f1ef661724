#pragma once
// The broadcast server's own io_context, run by one thread: a frame relayed
// between its connections stays on that thread, where the shared runtime
// would hand each step to another worker (a wake-up and a context switch
// apiece). Started on first use, stopped with the runtime.
#include <boost/asio/io_context.hpp>

namespace kivo::execution {

boost::asio::io_context& runtime_reseau();

}  // namespace kivo::execution
