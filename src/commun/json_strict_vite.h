#pragma once
// json_strict's fast lane, for long documents that are only checked and
// written back out as text (a page of a list): the fast tree (Boost.JSON),
// no nlohmann tree built for them, and answers whose JSON text is already
// written. Apart from json_strict.h so that its many includers do not
// compile Boost.JSON's headers.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>

#include "commun/resultat.h"

namespace kivo::json_strict {

// Valid JSON and valid UTF-8 only, at most `profondeur_max` containers deep;
// on a refusal the error is the text analyser() gives for the same document.
// The tree's memory comes from `memoire` (say a monotonic_resource for a
// tree that lives only as long as one function).
Ou<boost::json::value> analyser_vite(std::string_view texte, std::size_t profondeur_max = 128,
                                     boost::json::storage_ptr memoire = {});

// A value whose JSON text is already written (by this process, from checked
// data: valid UTF-8, no raw control character): a command answers it and
// the bridge hands the text over as it is, without building a tree or
// encoding it again.
json texte_pret(std::string texte);
// That text, when `valeur` is such a value.
std::optional<std::string_view> texte_pret_de(const json& valeur);

}  // namespace kivo::json_strict
