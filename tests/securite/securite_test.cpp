// The credential-store module without any D-Bus: the read error and nothing
// created, and the Base64 of the password.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "execution/runtime.h"
#include "features/securite/securite.h"

namespace kivo::features::securite {
namespace {

// Before anything reaches GIO: a bus address that leads nowhere, and no
// display to autolaunch one from.
class SansBus : public ::testing::Environment {
 public:
  void SetUp() override {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kivo-sans-bus", 1);
    ::unsetenv("DISPLAY");
  }
};
const auto* const sans_bus = ::testing::AddGlobalTestEnvironment(new SansBus);

std::string b64(std::string_view s) {
  return base64_encode({reinterpret_cast<const unsigned char*>(s.data()), s.size()});
}

TEST(Base64, LongueursEtRemplissage) {
  const struct {
    std::string_view entree, attendu;
  } cas[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
             {"foob", "Zm9vYg=="}, {"\xff\xfe\xfd", "//79"}, {std::string_view("\0\0", 2), "AAA="}};
  for (const auto& c : cas) EXPECT_EQ(b64(c.entree), c.attendu) << c.entree;
  EXPECT_EQ(b64(std::string(32, 'x')).size(), 44u);
}

TEST(CleCoffreSansBus, ErreurDeLectureEtRienDeCree) {
  auto r = execution::attendre(obtenir_cle_coffre("Velqo", "twitch-vault-key"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Keyring : lecture clé échouée : ")) << r.error();
  EXPECT_GT(r.error().size(), std::string("Keyring : lecture clé échouée : ").size()) << "cause manquante";

  // No store at all: the deletion says so, as an absent store.
  auto s = execution::attendre(supprimer_cle_coffre("Velqo", "twitch-vault-key"));
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().texte.starts_with("Keyring : suppression clé échouée : ")) << s.error().texte;
  EXPECT_EQ(s.error().genre, GenreEchecTrousseau::absent);

  // An entry without a name cannot even be opened.
  auto vide = obtenir_cle_coffre_bloquant("Velqo", "");
  ASSERT_FALSE(vide);
  EXPECT_TRUE(vide.error().starts_with("Keyring : création entrée échouée : ")) << vide.error();
}

}  // namespace
}  // namespace kivo::features::securite
