#pragma once
// A small HTTP CONNECT proxy on 127.0.0.1 for tests: every tunnel goes to
// one fixed local port, whatever host the client asked for, and each
// CONNECT line is kept (to see that a client went through it).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kivo::faux {

class ProxyConnect {
 public:
  // Throws std::runtime_error when it cannot listen.
  explicit ProxyConnect(std::uint16_t port_cible);
  ~ProxyConnect();
  ProxyConnect(const ProxyConnect&) = delete;
  ProxyConnect& operator=(const ProxyConnect&) = delete;

  std::string url() const;  // "http://127.0.0.1:<port>"
  std::vector<std::string> demandes() const;  // "CONNECT host:port HTTP/1.1" lines, in order

 private:
  struct Etat;
  std::shared_ptr<Etat> etat_;
};

}  // namespace kivo::faux
