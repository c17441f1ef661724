/*
 * Builds a short-lived self-signed certificate and its P-256 key for tests, and gives both as PEM
 * text. generer fills an X509 through OpenSSL, adds the extensions, signs it, then writes the
 * certificate, without the key, to a temporary file that a client can load as its authority.
 * verifier turns a failed step into an exception, and the unique_ptr aliases free the OpenSSL
 * objects on the way out. The resulting object owns the file: a move hands the path over, and the
 * destructor deletes it.
 */
#include "certificat_test.h"

#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "commun/encodage.h"

namespace kivo::faux {

namespace {

template <class T, void (*F)(T*)>
struct Liberer {
  void operator()(T* p) const { F(p); }
};
using Cle = std::unique_ptr<EVP_PKEY, Liberer<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Liberer<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Liberer<BIO, BIO_free_all>>;

void verifier(bool ok, const char* quoi) {
  if (!ok) throw std::runtime_error(std::string("CertificatTest : ") + quoi);
}

// x is passed as both issuer and subject because it signs itself. The "hash" key identifier is
// computed from x's public key, so the key must be set before this is called for it.
void extension(X509* x, int nid, const std::string& valeur) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, valeur.c_str());
  verifier(e != nullptr, "extension");
  // OpenSSL adds a copy, at the end for -1, so e is still ours to free.
  X509_add_ext(x, e, -1);
  X509_EXTENSION_free(e);
}

std::string pem(const std::function<int(BIO*)>& ecrire) {
  Bio b(BIO_new(BIO_s_mem()));
  verifier(b && ecrire(b.get()) == 1, "PEM");
  char* donnees = nullptr;
  const long n = BIO_get_mem_data(b.get(), &donnees);
  // The bytes belong to the BIO and must be copied before b frees it.
  return std::string(donnees, static_cast<std::size_t>(n));
}

}  // namespace

CertificatTest CertificatTest::generer(const std::vector<std::string>& noms, const std::vector<std::string>& adresses) {
  Cle cle(EVP_EC_gen("P-256"));
  verifier(cle != nullptr, "clé");
  Cert x(X509_new());
  verifier(x != nullptr, "X509_new");
  // Versions count from 0, so 2 means X.509 v3, which extensions require.
  X509_set_version(x.get(), 2);
  unsigned char serie[16];
  RAND_bytes(serie, sizeof serie);
  // With the top bit clear, the serial needs no leading zero byte and fits in 16 bytes.
  serie[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serie, sizeof serie, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x.get()));
  BN_free(bn);
  // Starting an hour ago tolerates a clock that is slightly behind.
  X509_gmtime_adj(X509_getm_notBefore(x.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x.get()), 2 * 24 * 3600);
  X509_set_pubkey(x.get(), cle.get());
  X509_NAME* nom = X509_get_subject_name(x.get());
  X509_NAME_add_entry_by_txt(nom, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("kivo-test"), -1, -1, 0);
  // The name is copied, so CN must already be in it.
  X509_set_issuer_name(x.get(), nom);

  std::string san;
  for (const auto& n : noms) san += (san.empty() ? "" : ",") + std::string("DNS:") + n;
  for (const auto& a : adresses) san += (san.empty() ? "" : ",") + std::string("IP:") + a;
  if (!san.empty()) extension(x.get(), NID_subject_alt_name, san);
  extension(x.get(), NID_basic_constraints, "critical,CA:TRUE");
  extension(x.get(), NID_key_usage, "critical,digitalSignature,keyCertSign");
  extension(x.get(), NID_subject_key_identifier, "hash");
  // Signing comes last: a field changed afterwards would make the signature invalid.
  verifier(X509_sign(x.get(), cle.get(), EVP_sha256()) > 0, "signature");

  CertificatTest c;
  c.certificat_pem = pem([&](BIO* b) { return PEM_write_bio_X509(b, x.get()); });
  c.cle_pem = pem([&](BIO* b) { return PEM_write_bio_PrivateKey(b, cle.get(), nullptr, nullptr, 0, nullptr, nullptr); });
  c.fichier = std::filesystem::temp_directory_path() / ("kivo-ca-" + encodage::uuid_v4_hex() + ".pem");
  // The temporary stream closes at the end of this statement, so the file is complete on return.
  std::ofstream(c.fichier) << c.certificat_pem;
  return c;
}

// Emptying the source's path keeps its destructor from deleting the file now owned here.
CertificatTest::CertificatTest(CertificatTest&& o) noexcept
    : certificat_pem(std::move(o.certificat_pem)), cle_pem(std::move(o.cle_pem)), fichier(std::exchange(o.fichier, {})) {}

CertificatTest& CertificatTest::operator=(CertificatTest&& o) noexcept {
  if (this != &o) {
    if (!fichier.empty()) std::filesystem::remove(fichier);
    certificat_pem = std::move(o.certificat_pem);
    cle_pem = std::move(o.cle_pem);
    fichier = std::exchange(o.fichier, {});
  }
  return *this;
}

CertificatTest::~CertificatTest() {
  std::error_code ec;
  // The error_code form does not throw when removal fails, for example if the file is locked.
  if (!fichier.empty()) std::filesystem::remove(fichier, ec);
}

}  // namespace kivo::faux
