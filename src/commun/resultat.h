#pragma once
// The result of every fallible operation: a value or a French error text.
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace kivo {

using json = nlohmann::json;

// A command's answer: its JSON value (null when it has none) or the French
// text the page receives as the rejection of its call.
using Resultat = std::expected<json, std::string>;

template <class T>
using Ou = std::expected<T, std::string>;

inline std::unexpected<std::string> erreur(std::string texte) { return std::unexpected(std::move(texte)); }

}  // namespace kivo
