#pragma once
// Frozen copy, for bench_obs_requetes only: the OBS client and the JSON reader
// it used, as they stood on main at a3b5d05 (when the request path's targets
// were set), renamed into kivo::ancien. Never linked into the product.
// Strict reading of JSON records coming from peers and files: parsing never
// throws, depth is bounded, and a missing or mistyped field gives a French
// error that names it.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commun/arguments.h"
#include "commun/resultat.h"

namespace kivo::ancien::json_strict {

// Parses `texte`; a syntax error or a document nested deeper than
// `profondeur_max` becomes an error text. Never throws. With `cle_en_double`,
// a key given twice in one object is refused too, with the text it returns
// for that key (peers whose records must be unambiguous).
Ou<json> analyser(std::string_view texte, std::size_t profondeur_max = 128,
                  const std::function<std::string(std::string_view cle)>& cle_en_double = {});

// The compact JSON text of a value; invalid UTF-8 is replaced, never thrown.
std::string texte_json(const json& valeur);

// Reads obj[nom] as T (the types of arguments::Decodeur: std::string, bool,
// double, integers, json, std::vector<...>). Errors read
// "champ « nom » absent" or "champ « nom » : texte attendu, nombre reçu".
template <class T>
Ou<T> lire_champ(const json& obj, std::string_view nom) {
  if (!obj.is_object()) return erreur("objet attendu, " + std::string(arguments::detail::type_json(obj)) + " reçu");
  auto it = obj.find(nom);
  if (it == obj.end()) return erreur("champ « " + std::string(nom) + " » absent");
  if (it->is_null() && !std::is_same_v<T, json>) return erreur("champ « " + std::string(nom) + " » : valeur null");
  auto r = arguments::Decodeur<T>::decoder(*it);
  if (!r) return erreur("champ « " + std::string(nom) + " » : " + r.error());
  return r;
}

// Like lire_champ, but a missing field or null gives std::nullopt.
template <class T>
Ou<std::optional<T>> lire_champ_optionnel(const json& obj, std::string_view nom) {
  if (!obj.is_object()) return erreur("objet attendu, " + std::string(arguments::detail::type_json(obj)) + " reçu");
  auto it = obj.find(nom);
  if (it == obj.end() || it->is_null()) return std::optional<T>{};
  auto r = arguments::Decodeur<T>::decoder(*it);
  if (!r) return erreur("champ « " + std::string(nom) + " » : " + r.error());
  return std::optional<T>{std::move(*r)};
}

// Like lire_champ_optionnel, with a default for a missing field or null.
template <class T>
Ou<T> lire_champ_ou(const json& obj, std::string_view nom, T defaut) {
  auto r = lire_champ_optionnel<T>(obj, nom);
  if (!r) return erreur(r.error());
  if (!*r) return defaut;
  return std::move(**r);
}

}  // namespace kivo::ancien::json_strict
