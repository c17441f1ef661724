#pragma once
// A throw-away self-signed certificate for TLS test servers on 127.0.0.1.
// Clients trust it through its PEM file (http::definir_fichier_ca, or the
// CA option of the test endpoints).
#include <filesystem>
#include <string>
#include <vector>

namespace kivo::faux {

struct CertificatTest {
  std::string certificat_pem;
  std::string cle_pem;
  std::filesystem::path fichier;  // the certificate, written in the temporary folder

  // Valid for the given names and addresses (subjectAltName). Throws
  // std::runtime_error when OpenSSL fails.
  static CertificatTest generer(const std::vector<std::string>& noms = {"localhost"},
                                const std::vector<std::string>& adresses = {"127.0.0.1"});
  ~CertificatTest();
  CertificatTest() = default;
  CertificatTest(CertificatTest&&) noexcept;
  CertificatTest& operator=(CertificatTest&&) noexcept;
};

}  // namespace kivo::faux
