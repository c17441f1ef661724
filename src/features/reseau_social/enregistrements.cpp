/*
 * Turns the service's loosely shaped records into JSON objects with known fields and types. Each
 * record is described by a constant table of fields, and one reader walks that table for all
 * three, accepting an object or a positional array. The sign-in answer starts from text and is
 * parsed strictly first, while the profile and request readers take a value that is already
 * parsed.
 */
#include "features/reseau_social/enregistrements.h"

#include <span>
#include <string>

#include "commun/json_strict.h"

namespace kivo::features::reseau_social {

namespace {

enum class Type { texte, booleen, entier };

// One row of a record's table. The order of rows matters: it gives the meaning of each place in
// the positional form, so inserting or moving a row changes how arrays are read.
struct Champ {
  const char* nom;
  Type type;
  bool requis = false;
};

constexpr Champ AUTH[] = {{"ok", Type::booleen, true}, {"token", Type::texte},    {"user_id", Type::texte},
                          {"userId", Type::texte},     {"username", Type::texte}, {"error", Type::texte}};
constexpr Champ PROFIL[] = {{"id", Type::texte, true}, {"username", Type::texte, true}, {"avatarUrl", Type::texte},
                            {"bio", Type::texte},      {"couleurAccent", Type::texte},  {"visible", Type::booleen},
                            {"statut", Type::texte},   {"lastSeen", Type::texte},       {"createdAt", Type::texte},
                            {"friendshipId", Type::entier}};
constexpr Champ DEMANDE[] = {{"id", Type::entier, true}, {"fromUserId", Type::texte}, {"fromUsername", Type::texte},
                             {"fromAvatar", Type::texte}, {"fromCouleur", Type::texte}, {"toUserId", Type::texte},
                             {"toUsername", Type::texte}, {"toAvatar", Type::texte},    {"createdAt", Type::texte}};

// Reads one field as T. A missing optional field comes back as JSON null, which lire takes as the
// sign to leave it out.
template <class T>
Ou<json> champ(const json& obj, const Champ& c) {
  if (c.requis) {
    auto v = json_strict::lire_champ<T>(obj, c.nom);
    if (!v) return erreur(v.error());
    return json(std::move(*v));
  }
  auto v = json_strict::lire_champ_optionnel<T>(obj, c.nom);
  if (!v) return erreur(v.error());
  return *v ? json(std::move(**v)) : json();
}

Ou<json> lire(const json& v, std::span<const Champ> champs) {
  json obj;
  if (v.is_array()) {
    // The positional form: exactly one value per field.
    if (v.size() != champs.size())
      return erreur("tableau de " + std::to_string(champs.size()) + " valeurs attendu, " + std::to_string(v.size()) +
                    " reçues");
    // Places become names here, so both forms share the typed checks below. For DEMANDE an array
    // must hold 9 values, and its first one becomes id.
    obj = json::object();
    for (std::size_t i = 0; i < champs.size(); ++i) obj[champs[i].nom] = v[i];
  } else {
    obj = v;
  }
  json sortie = json::object();
  // Walking the table rather than the input drops unknown members, and the first field that fails
  // ends the read.
  for (const auto& c : champs) {
    Ou<json> lu = c.type == Type::texte     ? champ<std::string>(obj, c)
                  : c.type == Type::booleen ? champ<bool>(obj, c)
                                            : champ<std::int64_t>(obj, c);
    if (!lu) return erreur(lu.error());
    if (!lu->is_null()) sortie[c.nom] = std::move(*lu);
  }
  return sortie;
}

}  // namespace

Ou<json> lire_reponse_auth(std::string_view texte) {
  // Repeated keys have to be caught during parsing, since a parsed object holds one value per key
  // and the repetition could no longer be seen.
  auto v = json_strict::analyser(texte, 128, [](std::string_view cle) {
    return "champ « " + std::string(cle) + " » en double";
  });
  if (!v) return erreur(v.error());
  return lire(*v, AUTH);
}

Ou<json> lire_profil(const json& v) { return lire(v, PROFIL); }
Ou<json> lire_demande(const json& v) { return lire(v, DEMANDE); }

}  // namespace kivo::features::reseau_social
