#pragma once
// A private credential store for the tests: a D-Bus session bus of our own
// and gnome-keyring on it with an unlocked login keyring, under a private
// HOME. Started once per test process (a GoogleTest global environment)
// before anything touches D-Bus, stopped at the end.
//
// Header-only so that every integration folder that needs a real Secret
// Service can register it with KIVO_TROUSSEAU_DE_TEST().
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gio/gio.h>
#include <libsecret/secret.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

extern char** environ;

namespace kivo::tests {

class TrousseauDeTest : public ::testing::Environment {
 public:
  static TrousseauDeTest*& instance() {
    static TrousseauDeTest* t = nullptr;
    return t;
  }

  void SetUp() override {
    namespace fs = std::filesystem;
    std::string modele = (fs::temp_directory_path() / "kivo-trousseau-XXXXXX").string();
    ASSERT_NE(::mkdtemp(modele.data()), nullptr) << "dossier temporaire du trousseau impossible";
    dossier_ = modele;
    for (const char* d : {"home", "donnees", "config", "cache", "execution"}) fs::create_directories(dossier_ / d);
    fs::permissions(dossier_ / "execution", fs::perms::owner_all);
    ::setenv("HOME", (dossier_ / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dossier_ / "donnees").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dossier_ / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (dossier_ / "cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (dossier_ / "execution").c_str(), 1);
    ::unsetenv("DISPLAY");  // no autolaunch, no prompt window

    const fs::path bus = dossier_ / "bus";
    const std::string adresse = "unix:path=" + bus.string();
    dbus_ = lancer({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + adresse}, "dbus.log");
    ASSERT_GT(dbus_, 0) << "dbus-daemon n'a pas pu démarrer (paquet dbus installé ?)";
    ASSERT_TRUE(attendre([&] { return fs::exists(bus); }))
        << "dbus-daemon n'a pas ouvert son bus en 10 s : " << journal("dbus.log");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", adresse.c_str(), 1);

    GError* e = nullptr;
    connexion_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
    ASSERT_NE(connexion_, nullptr) << "bus de session injoignable : " << (e ? e->message : "?");
    // The bus goes away at the end while the process still runs: that must
    // not end the process.
    g_dbus_connection_set_exit_on_close(connexion_, FALSE);

    demarrer_trousseau();
  }

  void TearDown() override {
    arreter_trousseau();
    if (connexion_ != nullptr) {
      g_dbus_connection_close_sync(connexion_, nullptr, nullptr);
      g_object_unref(connexion_);
      connexion_ = nullptr;
    }
    arreter(dbus_);
    std::error_code ec;
    std::filesystem::remove_all(dossier_, ec);
  }

  // gnome-keyring again, on the same bus and keyring files: what a locked
  // keyring needs to be unlocked without a prompt.
  void redemarrer_trousseau() {
    arreter_trousseau();
    demarrer_trousseau();
  }

  // Locks every collection: the store is there but refuses reads, writes
  // and deletions until redemarrer_trousseau() unlocks it.
  void verrouiller() {
    GError* e = nullptr;
    SecretService* s =
        secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &e);
    ASSERT_NE(s, nullptr) << (e ? e->message : "");
    GList* collections = secret_service_get_collections(s);
    ASSERT_NE(collections, nullptr);
    secret_service_lock_sync(s, collections, nullptr, nullptr, &e);
    g_list_free_full(collections, g_object_unref);
    g_object_unref(s);
    ASSERT_EQ(e, nullptr) << e->message;
  }

  // Stops gnome-keyring: the bus stays, the Secret Service is gone.
  void arreter_trousseau() { arreter(trousseau_); }

  void demarrer_trousseau() {
    // --unlock reads the login keyring's password on stdin; the keyring is
    // created with it on the first start (an empty one would create none).
    trousseau_ = lancer({"gnome-keyring-daemon", "--replace", "--foreground", "--unlock", "--components=secrets"},
                        "trousseau.log", "kivo-test");
    ASSERT_GT(trousseau_, 0) << "gnome-keyring-daemon n'a pas pu démarrer (paquet gnome-keyring installé ?)";
    // Ours, not one that D-Bus activation may have started meanwhile.
    ASSERT_TRUE(attendre([&] { return pid_proprietaire("org.freedesktop.secrets") == trousseau_; }))
        << "gnome-keyring n'a pas pris org.freedesktop.secrets en 10 s : " << journal("trousseau.log");
  }

 private:
  // `entree`: what the program reads on stdin (then end of file).
  pid_t lancer(const std::vector<std::string>& argv, const char* journal, const std::string& entree = "") {
    int tube[2];
    if (::pipe2(tube, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, tube[0], 0);
    const std::string chemin = (dossier_ / journal).string();
    posix_spawn_file_actions_addopen(&actions, 1, chemin.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int r = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(tube[0]);
    if (r == 0 && !entree.empty()) (void)!::write(tube[1], entree.data(), entree.size());
    ::close(tube[1]);
    return r == 0 ? pid : -1;
  }

  static void arreter(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 50; ++i) {
      if (::waitpid(pid, nullptr, WNOHANG) == pid) {
        pid = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }

  template <class F>
  static bool attendre(F pret) {
    for (int i = 0; i < 200; ++i) {
      if (pret()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // The process that owns a bus name, -1 when nobody does.
  pid_t pid_proprietaire(const char* nom) {
    GVariant* r = g_dbus_connection_call_sync(connexion_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                              g_variant_new("(s)", nom), G_VARIANT_TYPE("(u)"),
                                              G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (r == nullptr) return -1;
    guint32 pid = 0;
    g_variant_get(r, "(u)", &pid);
    g_variant_unref(r);
    return static_cast<pid_t>(pid);
  }

  std::string journal(const char* nom) const {
    std::string s;
    if (FILE* f = std::fopen((dossier_ / nom).c_str(), "r")) {
      char b[512];
      size_t n;
      while ((n = std::fread(b, 1, sizeof b, f)) > 0) s.append(b, n);
      std::fclose(f);
    }
    return s.empty() ? "(journal vide)" : s;
  }

  std::filesystem::path dossier_;
  pid_t dbus_ = -1;
  pid_t trousseau_ = -1;
  GDBusConnection* connexion_ = nullptr;
};

}  // namespace kivo::tests

// Registers the private keyring for the whole test process.
#define KIVO_TROUSSEAU_DE_TEST()                                                       \
  static ::kivo::tests::TrousseauDeTest* const kivo_trousseau_de_test = [] {          \
    auto* t = new ::kivo::tests::TrousseauDeTest();                                    \
    ::kivo::tests::TrousseauDeTest::instance() = t;                                    \
    ::testing::AddGlobalTestEnvironment(t);                                            \
    return t;                                                                          \
  }()
