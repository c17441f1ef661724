#pragma once
// The command dispatcher: the page's named calls, matched byte for byte
// against the table, decoded into typed arguments before anything runs, and
// run either on the GTK main loop (the short synchronous ones) or as tasks of
// the shared runtime.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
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
#include "commun/services.h"
#include "coquille/pont.h"

namespace kivo::commandes {

namespace asio = boost::asio;

using coquille::pont::Appel;

enum class Lieu { tache, boucle };

// When a call reached the dispatcher. Tasks run on several threads and may
// start out of order; a handler whose effect must follow the page's order
// (the broadcast pushes: an older state must never replace a newer one)
// takes this right after its services.
struct NumeroArrivee {
  std::uint64_t valeur = 0;
};

using CorpsTache = std::function<asio::awaitable<Resultat>(Services&, const json&, NumeroArrivee)>;
using CorpsBoucle = std::function<Resultat(Services&, const json&)>;
using CorpsImmediat = std::function<std::optional<Resultat>(Services&, const json&)>;

struct Commande {
  std::string_view nom;
  Lieu lieu = Lieu::tache;
  CorpsTache tache;    // set when lieu == tache
  CorpsBoucle boucle;  // set when lieu == boucle
  // A task whose body never suspends: run to its end where the call is
  // decoded (the main loop, for a page's call) instead of going to the
  // runtime and back. See `instantanee`.
  bool instantanee = false;
  // Tried first where the call is decoded (the main loop, for a page's
  // call), for a task whose answer is often ready already: a value answers
  // the call there; nullopt sends it on as the task. See `tache_ou_pret`.
  CorpsImmediat immediat;
};

// The table of every command.
const std::vector<Commande>& table();
const Commande* trouver(std::string_view nom);

// Handles one call. Returns false when the name is unknown (the caller then
// rejects with its own text); otherwise the call has been started (or, for a
// main-loop or instant command, answered) when it returns.
bool dispatcher(Services& services, Appel appel);

// Runs one row for a call, as the dispatcher does once it found the row.
void executer_commande(Services& services, const Commande& c, Appel appel);

// The rejection when a service the handler takes is not registered (checked
// after the arguments decoded).
std::string texte_service_manquant(std::string_view commande, std::string_view service);
std::string texte_argument_invalide(std::string_view commande, std::string_view cle, std::string_view raison);
std::string texte_pas_disponible(std::string_view commande);

// ---------------------------------------------------------------------------
// Building table rows from typed handlers.
//
// A handler's parameters are, in order: the services it needs, as references
// to their types (obs::ObsClient&, coquille::Application&...); optionally
// NumeroArrivee; then its JSON arguments, one per key of the row.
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

// A parameter that is a service: a non-const reference to a registrable type.
template <class P>
struct service_de : std::false_type {};
template <TypeService T>
  requires(!std::is_const_v<T>)
struct service_de<T&> : std::true_type {
  using type = T;
};

template <class... P>
constexpr std::size_t nombre_services() {
  constexpr bool est[] = {service_de<P>::value..., false};
  std::size_t n = 0;
  while (est[n]) ++n;
  return n;
}

template <class Tuple, std::size_t Debut, class Indices>
struct tranche;
template <class Tuple, std::size_t Debut, std::size_t... I>
struct tranche<Tuple, Debut, std::index_sequence<I...>> {
  using type = std::tuple<std::tuple_element_t<Debut + I, Tuple>...>;
};

template <class F>
struct signature;
template <class R, class... P>
struct signature<R (*)(P...)> {
  using parametres = std::tuple<P...>;
  static constexpr std::size_t nb_services = nombre_services<P...>();
  static constexpr bool numerotee = [] {
    if constexpr (nb_services < sizeof...(P))
      return std::is_same_v<nu<std::tuple_element_t<nb_services, parametres>>, NumeroArrivee>;
    else
      return false;
  }();
  static constexpr std::size_t debut_arguments = nb_services + (numerotee ? 1 : 0);

  template <class Tuple>
  struct nus;
  template <class... T>
  struct nus<std::tuple<T...>> {
    using type = std::tuple<nu<T>...>;
  };
  template <class Tuple>
  struct pointeurs;
  template <class... T>
  struct pointeurs<std::tuple<T...>> {
    using type = std::tuple<std::shared_ptr<typename service_de<T>::type>...>;
  };

  using services = typename pointeurs<
      typename tranche<parametres, 0, std::make_index_sequence<nb_services>>::type>::type;
  using arguments = typename nus<typename tranche<
      parametres, debut_arguments, std::make_index_sequence<sizeof...(P) - debut_arguments>>::type>::type;
};

// The services a handler takes, held for the whole call; the name of the
// first one missing otherwise.
template <class Pointeurs, std::size_t... I>
Ou<Pointeurs> services_de(std::string_view commande, Services& registre, std::index_sequence<I...>) {
  Pointeurs p{registre.obtenir<typename std::tuple_element_t<I, Pointeurs>::element_type>()...};
  std::string_view manquant;
  ((manquant.empty() && !std::get<I>(p) ? (manquant = std::tuple_element_t<I, Pointeurs>::element_type::NOM_SERVICE, 0)
                                          : 0),
   ...);
  if (!manquant.empty()) return erreur(texte_service_manquant(commande, manquant));
  return p;
}

template <class Sig>
Ou<typename Sig::services> prendre_services(std::string_view commande, Services& registre) {
  using P = typename Sig::services;
  return services_de<P>(commande, registre, std::make_index_sequence<std::tuple_size_v<P>>{});
}

template <class Sig, class... Cles>
Ou<typename Sig::arguments> decoder_arguments(std::string_view commande, const json& args, Cles... cles) {
  return [&]<class... Args>(std::tuple<Args...>*) {
    return decoder<Args...>(commande, args, cles...);
  }(static_cast<typename Sig::arguments*>(nullptr));
}

// Calls F with the services, the arrival number when it takes one, and the arguments.
template <auto F, class Sig>
decltype(auto) appeler(typename Sig::services& services, NumeroArrivee numero, typename Sig::arguments&& args) {
  return std::apply(
      [&](auto&... s) -> decltype(auto) {
        return std::apply(
            [&](auto&&... a) -> decltype(auto) {
              if constexpr (Sig::numerotee)
                return F(*s..., numero, std::move(a)...);
              else
                return F(*s..., std::move(a)...);
            },
            std::move(args));
      },
      services);
}

}  // namespace detail

// An asynchronous command: F returns asio::awaitable<Resultat>.
template <auto F, class... Cles>
Commande tache(std::string_view nom, Cles... cles) {
  using Sig = detail::signature<decltype(F)>;
  Commande c{nom, Lieu::tache, {}, {}};
  c.tache = [nom, cles...](Services& registre, const json& args,
                           NumeroArrivee numero) -> asio::awaitable<Resultat> {
    auto decode = detail::decoder_arguments<Sig>(nom, args, cles...);
    if (!decode) co_return erreur(decode.error());
    auto services = detail::prendre_services<Sig>(nom, registre);
    if (!services) co_return erreur(services.error());
    co_return co_await detail::appeler<F, Sig>(*services, numero, std::move(*decode));
  };
  return c;
}

// A task that never suspends: F is a coroutine that does no I/O, awaits
// nothing and takes no lock that the runtime holds for long (it reads a
// value and co_returns). It is answered on the thread that dispatched it,
// which saves the two thread hops of every other task. Should its body
// suspend after all, it goes on on the runtime: the caller is never blocked.
template <auto F, class... Cles>
Commande instantanee(std::string_view nom, Cles... cles) {
  Commande c = tache<F>(nom, cles...);
  c.instantanee = true;
  return c;
}

// A task with a way to answer at once: P takes what F takes and returns
// std::optional<Resultat>; it must never block nor wait (it looks up an
// answer already there and returns). Its value answers the call where the
// call was decoded, saving the two thread hops of the task; nullopt runs F
// on the runtime as usual. Arguments that do not decode go to F, which
// answers with the usual refusal.
template <auto F, auto P, class... Cles>
Commande tache_ou_pret(std::string_view nom, Cles... cles) {
  using SigP = detail::signature<decltype(P)>;
  Commande c = tache<F>(nom, cles...);
  c.immediat = [nom, cles...](Services& registre, const json& args) -> std::optional<Resultat> {
    auto decode = detail::decoder_arguments<SigP>(nom, args, cles...);
    if (!decode) return std::nullopt;
    auto services = detail::prendre_services<SigP>(nom, registre);
    if (!services) return std::nullopt;
    return detail::appeler<P, SigP>(*services, NumeroArrivee{}, std::move(*decode));
  };
  return c;
}

// A main-loop command: F returns Resultat.
template <auto F, class... Cles>
Commande boucle(std::string_view nom, Cles... cles) {
  using Sig = detail::signature<decltype(F)>;
  Commande c{nom, Lieu::boucle, {}, {}};
  c.boucle = [nom, cles...](Services& registre, const json& args) -> Resultat {
    auto decode = detail::decoder_arguments<Sig>(nom, args, cles...);
    if (!decode) return erreur(decode.error());
    auto services = detail::prendre_services<Sig>(nom, registre);
    if (!services) return erreur(services.error());
    return detail::appeler<F, Sig>(*services, NumeroArrivee{}, std::move(*decode));
  };
  return c;
}

// A command whose feature has not landed: it decodes its arguments like the
// real one will, then answers that it is not available yet.
template <class... Args, class... Cles>
Commande a_venir(std::string_view nom, Cles... cles) {
  Commande c{nom, Lieu::tache, {}, {}};
  c.tache = [nom, cles...](Services&, const json& args, NumeroArrivee) -> asio::awaitable<Resultat> {
    auto decode = detail::decoder<Args...>(nom, args, cles...);
    if (!decode) co_return erreur(decode.error());
    co_return erreur(texte_pas_disponible(nom));
  };
  return c;
}

template <class... Args, class... Cles>
Commande a_venir_boucle(std::string_view nom, Cles... cles) {
  Commande c{nom, Lieu::boucle, {}, {}};
  c.boucle = [nom, cles...](Services&, const json& args) -> Resultat {
    auto decode = detail::decoder<Args...>(nom, args, cles...);
    if (!decode) return erreur(decode.error());
    return erreur(texte_pas_disponible(nom));
  };
  return c;
}

}  // namespace kivo::commandes
