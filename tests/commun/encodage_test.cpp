/*
 * Checks the helpers for Base64, UUIDs, SHA-256, random bytes and URL escapes. Predictable results
 * are compared with known values and, where the encoding is reversible, decoded back. Random
 * results are judged by size, shape and the absence of repeats.
 */
#include "commun/encodage.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace enc = kivo::encodage;

TEST(Base64, VecteursDeLaRfc4648EtRetour) {
  const std::pair<const char*, const char*> cas[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (auto [clair, code] : cas) {
    EXPECT_EQ(enc::base64_encoder(clair), code) << clair;
    auto d = enc::base64_decoder(code);
    ASSERT_TRUE(d) << code << " : " << d.error();
    EXPECT_EQ(*d, clair);
  }
  // Every byte value, and the two characters beyond the letters and digits.
  std::string tous;
  for (int i = 0; i < 256; ++i) tous.push_back(static_cast<char>(i));
  const auto code = enc::base64_encoder(tous);
  // Padded Base64 writes 4 characters for each started group of 3 bytes: 256 bytes make 86 groups,
  // so 344 characters.
  EXPECT_EQ(code.size(), 4 * ((tous.size() + 2) / 3));
  EXPECT_NE(code.find('+'), std::string::npos);
  EXPECT_NE(code.find('/'), std::string::npos);
  EXPECT_EQ(enc::base64_decoder(code).value(), tous);
}

TEST(Base64, RejetteUneEntreeInvalide) {
  // The decoder is strict: it refuses missing or misplaced padding, data after the padding, the
  // URL-safe characters - and _, and whitespace, even a final newline.
  for (const char* mauvais : {"Zg", "Zg=", "Z===", "Zm9v!A==", "Zm9-", "Zm9_", "Zg==Zg==", "=Zg=", "Zm 9v", "Zm9v\n"}) {
    auto d = enc::base64_decoder(mauvais);
    EXPECT_FALSE(d) << mauvais;
    if (!d) {
      EXPECT_TRUE(d.error().starts_with("Base64 invalide")) << d.error();
    }
  }
}

TEST(Base64, TrenteDeuxOctetsDonnentQuaranteQuatreCaracteres) {
  const auto cle = enc::base64_encoder(enc::octets_aleatoires(32));
  // 32 bytes are ten full groups plus 2 bytes, so 11 groups give 44 characters with exactly one =
  // at the end.
  EXPECT_EQ(cle.size(), 44u);
  EXPECT_EQ(cle.back(), '=');
  EXPECT_NE(cle[42], '=');
}

TEST(Uuid, FormeVersionVarianteEtUnicite) {
  std::set<std::string> vus;
  for (int i = 0; i < 200; ++i) {
    const auto u = enc::uuid_v4();
    ASSERT_EQ(u.size(), 36u);
    for (std::size_t p : {8u, 13u, 18u, 23u}) EXPECT_EQ(u[p], '-') << u;
    // Index 14 is the version digit; index 19 carries the variant, whose leading bits 10 leave
    // only 8, 9, a or b.
    EXPECT_EQ(u[14], '4') << u;
    EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos) << u;
    for (char c : u) EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << u;
    vus.insert(u);

    const auto h = enc::uuid_v4_hex();
    ASSERT_EQ(h.size(), 32u);
    // Without the hyphens at 8 and 13, the version digit moves from index 14 to 12.
    EXPECT_EQ(h[12], '4');
    EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos) << h;
    vus.insert(h);
  }
  EXPECT_EQ(vus.size(), 400u);
}

TEST(Sha256, VecteursConnus) {
  EXPECT_EQ(enc::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(enc::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The 32 raw digest bytes are encoded, not the hex text, which would give 88 characters instead
  // of 44.
  EXPECT_EQ(enc::sha256_base64("abc"), "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
  const auto brut = enc::sha256("abc");
  EXPECT_EQ(brut[0], 0xba);
  EXPECT_EQ(brut[31], 0xad);
}

TEST(OctetsAleatoires, TailleDemandeeEtTiragesDifferents) {
  EXPECT_TRUE(enc::octets_aleatoires(0).empty());
  const auto a = enc::octets_aleatoires(64), b = enc::octets_aleatoires(64);
  EXPECT_EQ(a.size(), 64u);
  // Two equal draws of 64 random bytes are too improbable to make this comparison flaky.
  EXPECT_NE(a, b);
}

TEST(Url, EncodageEtDecodage) {
  const std::pair<const char*, const char*> cas[] = {
      {"chat noir", "chat%20noir"},
      {"a&b=c+d/e?f#g", "a%26b%3Dc%2Bd%2Fe%3Ff%23g"},
      {"5€", "5%E2%82%AC"},
      {"été", "%C3%A9t%C3%A9"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"", ""},
  };
  for (auto [clair, code] : cas) {
    EXPECT_EQ(enc::url_encoder(clair), code) << clair;
    EXPECT_EQ(enc::url_decoder(code), clair) << code;
  }
  // Malformed escapes are kept as they stand; "+" is a space only when asked.
  EXPECT_EQ(enc::url_decoder("100%"), "100%");
  EXPECT_EQ(enc::url_decoder("%zz%4"), "%zz%4");
  EXPECT_EQ(enc::url_decoder("%2f%2F"), "//");
  EXPECT_EQ(enc::url_decoder("a+b"), "a+b");
  // A plus that comes from %2B stays a plus; only a literal one turns into a space.
  EXPECT_EQ(enc::url_decoder("a+b%2B", true), "a b+");
  // The decoded NUL counts as an ordinary byte and does not end the string.
  EXPECT_EQ(enc::url_decoder("%00").size(), 1u);
}
