#pragma once
// Beside the runtime's shared workers, a few contexts each run by one thread
// of its own, for connection loops whose wake-ups must not queue behind the
// shared work (the broadcast server's WebSocket pages): a handler posted
// there wakes a thread that waits for nothing else, and their completions
// never hop between threads. Started and stopped with the runtime.
#include <cstddef>

#include <boost/asio/io_context.hpp>

namespace kivo::execution {

std::size_t nombre_contextes_dedies();
// `i` below nombre_contextes_dedies().
boost::asio::io_context& contexte_dedie(std::size_t i);

}  // namespace kivo::execution
