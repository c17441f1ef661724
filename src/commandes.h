#pragma once
// The command dispatcher: the page's named calls, matched byte for byte
// against the table, decoded into typed arguments before anything runs, and
// run either on the GTK main loop (the short synchronous ones) or as tasks of
// the shared runtime.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commun/arguments.h"
#include "commun/resultat.h"
#include "etat_application.h"

namespace kivo::commandes {

namespace asio = boost::asio;

enum class Lieu { tache, boucle };

// Shared objects a command needs besides its JSON arguments.
enum Besoin : unsigned { aucun = 0, A = 1, O = 2, S = 4, C = 8 };

// One call from a page. `repondre` is called exactly once (never for
// app_redemarrer), from whichever thread finished the command.
struct Appel {
  std::string nom;
  json args;
  std::string fenetre;
  std::function<void(Resultat)> repondre;
  std::uint64_t numero = 0;  // arrival order; 0: the dispatcher numbers it
};

// When a call reached the dispatcher. Tasks run on several threads and may
// start out of order; a handler whose effect must follow the page's order
// (the broadcast pushes: an older state must never replace a newer one)
// takes this as its first argument after the shared state.
struct NumeroArrivee {
  std::uint64_t valeur = 0;
};

using CorpsTache = std::function<asio::awaitable<Resultat>(EtatApplication&, const json&, NumeroArrivee)>;
using CorpsBoucle = std::function<Resultat(EtatApplication&, const json&)>;

struct Commande {
  std::string_view nom;
  Lieu lieu = Lieu::tache;
  unsigned besoins = aucun;
  std::vector<std::string_view> cles;  // JSON keys, in parameter order
  bool disponible = true;              // false: its feature has not landed yet
  CorpsTache tache;                    // set when lieu == tache
  CorpsBoucle boucle;                  // set when lieu == boucle
};

// The table of every command.
const std::vector<Commande>& table();
const Commande* trouver(std::string_view nom);

// Handles one call. Returns false when the name is unknown (the caller then
// rejects with its own text); otherwise the call has been started (or, for a
// main-loop command, answered) when it returns.
bool dispatcher(EtatApplication& etat, Appel appel);

// The shell's texts.
std::string texte_commande_inconnue(std::string_view nom);
// The rejection when a shared object the command needs is not registered
// (checked after the arguments decoded); nullopt when all are there.
std::optional<std::string> objet_manquant(std::string_view commande, EtatApplication& etat, unsigned besoins);
std::string texte_argument_invalide(std::string_view commande, std::string_view cle, std::string_view raison);
std::string texte_pas_disponible(std::string_view commande);

// ---------------------------------------------------------------------------
// Building table rows from typed handlers.
namespace detail {

template <class T>
using nu = std::remove_cvref_t<T>;

template <class... Args, std::size_t... I>
Ou<std::tuple<Args...>> decoder([[maybe_unused]] std::string_view commande, [[maybe_unused]] const json& args,
                                const std::array<const char*, sizeof...(Args)>& cles,
                                std::index_sequence<I...>) {
  std::tuple<std::optional<Args>...> valeurs;
  std::string echec;
  // Stops at the first argument that cannot be decoded.
  bool ok = ([&] {
    auto v = arguments::lire<Args>(args, cles[I]);
    if (!v) {
      echec = texte_argument_invalide(commande, cles[I], v.error());
      return false;
    }
    std::get<I>(valeurs).emplace(std::move(*v));
    return true;
  }() && ...);
  if (!ok) return erreur(std::move(echec));
  return std::tuple<Args...>{std::move(*std::get<I>(valeurs))...};
}

template <class... Args, class... Cles>
Ou<std::tuple<Args...>> decoder(std::string_view commande, const json& args, Cles... cles) {
  static_assert(sizeof...(Args) == sizeof...(Cles), "one JSON key per argument");
  return decoder<Args...>(commande, args, std::array<const char*, sizeof...(Args)>{cles...},
                          std::index_sequence_for<Args...>{});
}

template <class F>
struct signature;
template <class R, class... Args>
struct signature<R (*)(EtatApplication&, Args...)> {
  using resultat = R;
  using arguments = std::tuple<nu<Args>...>;
  static constexpr bool numerotee = false;
};
template <class R, class... Args>
struct signature<R (*)(EtatApplication&, NumeroArrivee, Args...)> {
  using resultat = R;
  using arguments = std::tuple<nu<Args>...>;
  static constexpr bool numerotee = true;
};

}  // namespace detail

// An asynchronous command: F is `asio::awaitable<Resultat> f(EtatApplication&, Args...)`
// or `f(EtatApplication&, NumeroArrivee, Args...)`.
template <auto F, class... Cles>
Commande tache(std::string_view nom, unsigned besoins, Cles... cles) {
  using Sig = detail::signature<decltype(F)>;
  Commande c{nom, Lieu::tache, besoins, {std::string_view(cles)...}, true, {}, {}};
  c.tache = [nom, besoins, cles...](EtatApplication& etat, const json& args,
                                    NumeroArrivee numero) -> asio::awaitable<Resultat> {
    auto decode = [&]<class... Args>(std::tuple<Args...>*) {
      return detail::decoder<Args...>(nom, args, cles...);
    }(static_cast<typename Sig::arguments*>(nullptr));
    if (!decode) co_return erreur(decode.error());
    if (auto manque = objet_manquant(nom, etat, besoins)) co_return erreur(std::move(*manque));
    co_return co_await std::apply(
        [&](auto&&... a) {
          if constexpr (Sig::numerotee)
            return F(etat, numero, std::move(a)...);
          else
            return F(etat, std::move(a)...);
        },
        std::move(*decode));
  };
  return c;
}

// A main-loop command: F is `Resultat f(EtatApplication&, Args...)`.
template <auto F, class... Cles>
Commande boucle(std::string_view nom, unsigned besoins, Cles... cles) {
  using Sig = detail::signature<decltype(F)>;
  Commande c{nom, Lieu::boucle, besoins, {std::string_view(cles)...}, true, {}, {}};
  c.boucle = [nom, besoins, cles...](EtatApplication& etat, const json& args) -> Resultat {
    auto decode = [&]<class... Args>(std::tuple<Args...>*) {
      return detail::decoder<Args...>(nom, args, cles...);
    }(static_cast<typename Sig::arguments*>(nullptr));
    if (!decode) return erreur(decode.error());
    if (auto manque = objet_manquant(nom, etat, besoins)) return erreur(std::move(*manque));
    return std::apply([&](auto&&... a) { return F(etat, std::move(a)...); }, std::move(*decode));
  };
  return c;
}

// A command whose feature has not landed: it decodes its arguments like the
// real one will, then answers that it is not available yet.
template <class... Args, class... Cles>
Commande a_venir(std::string_view nom, unsigned besoins, Cles... cles) {
  Commande c{nom, Lieu::tache, besoins, {std::string_view(cles)...}, false, {}, {}};
  c.tache = [nom, cles...](EtatApplication&, const json& args, NumeroArrivee) -> asio::awaitable<Resultat> {
    auto decode = detail::decoder<Args...>(nom, args, cles...);
    if (!decode) co_return erreur(decode.error());
    co_return erreur(texte_pas_disponible(nom));
  };
  return c;
}

template <class... Args, class... Cles>
Commande a_venir_boucle(std::string_view nom, unsigned besoins, Cles... cles) {
  Commande c{nom, Lieu::boucle, besoins, {std::string_view(cles)...}, false, {}, {}};
  c.boucle = [nom, cles...](EtatApplication&, const json& args) -> Resultat {
    auto decode = detail::decoder<Args...>(nom, args, cles...);
    if (!decode) return erreur(decode.error());
    return erreur(texte_pas_disponible(nom));
  };
  return c;
}

}  // namespace kivo::commandes
