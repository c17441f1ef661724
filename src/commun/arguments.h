/*
 * Turns one entry of a JSON object into a typed C++ value or an error text in French. lire finds
 * the key and settles the missing and null cases, then passes the value to the Decodeur of the
 * requested type, which checks the JSON type before reading it. Integers share the range checks of
 * detail::entier, and a vector calls its element type's Decodeur, so nested vectors recurse.
 */
#pragma once
// Strict decoding of a command's JSON arguments, one typed value per key.
// A failure gives the reason only; the dispatcher adds the command and the key.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "commun/resultat.h"

namespace kivo::arguments {

// Left undefined, so asking for a type without a specialisation fails to compile.
template <class T>
struct Decodeur;  // specialised per accepted type

template <class T>
struct est_optionnel : std::false_type {};
template <class T>
struct est_optionnel<std::optional<T>> : std::true_type {};

namespace detail {
inline const char* type_json(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "booléen";
    case json::value_t::string: return "texte";
    case json::value_t::array: return "tableau";
    case json::value_t::object: return "objet";
    case json::value_t::number_float: return "nombre décimal";
    default: return "nombre";
  }
}
inline std::string attendu(const char* quoi, const json& v) {
  return std::string(quoi) + " attendu, " + type_json(v) + " reçu";
}
template <class I>
Ou<I> entier(const json& v) {
  // Tested first because is_number_integer is also true for unsigned values: one above the int64
  // maximum would be read as negative there.
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    // For uint16_t, 70000 exceeds 65535 and is refused, so the cast below never truncates.
    if (n > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
      return erreur("nombre hors limites (" + std::to_string(n) + ")");
    return static_cast<I>(n);
  }
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<I>) {
      // Negatives leave before the cast to uint64_t, which would turn -1 into a huge positive
      // number.
      if (n < 0) return erreur("nombre hors limites (" + std::to_string(n) + ")");
      if (static_cast<std::uint64_t>(n) > std::numeric_limits<I>::max())
        return erreur("nombre hors limites (" + std::to_string(n) + ")");
    } else {
      if (n < std::numeric_limits<I>::min() || n > std::numeric_limits<I>::max())
        return erreur("nombre hors limites (" + std::to_string(n) + ")");
    }
    return static_cast<I>(n);
  }
  // Even a whole value such as 3.0 is refused, never rounded or truncated.
  if (v.is_number_float()) return erreur("nombre entier attendu, nombre décimal reçu");
  return erreur(attendu("nombre entier", v));
}
}  // namespace detail

template <>
struct Decodeur<std::string> {
  static Ou<std::string> decoder(const json& v) {
    if (!v.is_string()) return erreur(detail::attendu("texte", v));
    return v.get<std::string>();
  }
};
template <>
struct Decodeur<bool> {
  static Ou<bool> decoder(const json& v) {
    if (!v.is_boolean()) return erreur(detail::attendu("booléen", v));
    return v.get<bool>();
  }
};
template <>
struct Decodeur<double> {
  static Ou<double> decoder(const json& v) {
    // Integers pass too: 3 becomes 3.0, and beyond 2^53 precision can be lost.
    if (!v.is_number()) return erreur(detail::attendu("nombre", v));
    return v.get<double>();
  }
};
template <>
struct Decodeur<std::int64_t> {
  static Ou<std::int64_t> decoder(const json& v) { return detail::entier<std::int64_t>(v); }
};
template <>
struct Decodeur<std::int32_t> {
  static Ou<std::int32_t> decoder(const json& v) { return detail::entier<std::int32_t>(v); }
};
template <>
struct Decodeur<std::uint16_t> {
  static Ou<std::uint16_t> decoder(const json& v) { return detail::entier<std::uint16_t>(v); }
};
template <>
struct Decodeur<std::uint32_t> {
  static Ou<std::uint32_t> decoder(const json& v) { return detail::entier<std::uint32_t>(v); }
};
// Any JSON value, null included.
template <>
struct Decodeur<json> {
  static Ou<json> decoder(const json& v) { return v; }
};
template <class T>
struct Decodeur<std::vector<T>> {
  static Ou<std::vector<T>> decoder(const json& v) {
    if (!v.is_array()) return erreur(detail::attendu("tableau", v));
    std::vector<T> sortie;
    sortie.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
      auto e = Decodeur<T>::decoder(v[i]);
      // The first bad element ends the decoding, and nested arrays chain their positions, as in
      // "élément 2 : élément 0 : ...".
      if (!e) return erreur("élément " + std::to_string(i) + " : " + e.error());
      sortie.push_back(std::move(*e));
    }
    return sortie;
  }
};

// Reads args[cle] as T. Optional types accept a missing key or null.
template <class T>
Ou<T> lire(const json& args, const char* cle) {
  // Stays null when args is not an object, which then counts as a missing key.
  const json* v = nullptr;
  if (args.is_object()) {
    auto it = args.find(cle);
    if (it != args.end()) v = &*it;
  }
  if constexpr (est_optionnel<T>::value) {
    using U = typename T::value_type;
    // Missing and null both give an empty optional, even for an optional json.
    if (v == nullptr || v->is_null()) return T{};
    auto r = Decodeur<U>::decoder(*v);
    if (!r) return erreur(r.error());
    return T{std::move(*r)};
  } else {
    if (v == nullptr) return erreur("clé absente");
    // json is exempt so that an explicit null reaches its decoder as a value.
    if (v->is_null() && !std::is_same_v<T, json>) return erreur("valeur null");
    return Decodeur<T>::decoder(*v);
  }
}

}  // namespace kivo::arguments
