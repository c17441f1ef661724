#include "commun/json_lecture_rapide.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <system_error>
#include <string>
#include <utility>
#include <vector>

// Boost.JSON is used header-only: its compiled part goes in this one unit.
#include <boost/json/src.hpp>

namespace kivo::json_strict::detail {

namespace {

namespace bj = boost::json;

// A container being read.
struct Ouvert {
  json valeur;
  json* place = nullptr;  // objects: the slot of the key being read
  std::size_t debut = 0;  // arrays: where their items start in Brouillon::elements
};

// The scratch space of one thread's parses, kept from one to the next: the
// containers being read, and the items of the arrays being read, which wait
// here so that each array is allocated once at its final size instead of
// growing through doubling copies.
struct Brouillon {
  std::vector<Ouvert> pile;
  std::vector<json> elements;
  // Beyond this many items kept, the space is given back after the parse: a
  // huge document read once does not hold its size for the thread's life.
  static constexpr std::size_t capacite_gardee = 4096;

  void rendre() {
    pile.clear();
    elements.clear();
    if (elements.capacity() > capacite_gardee) std::vector<json>().swap(elements);
  }
};

// Builds the value as the parser reads it. Containers under construction sit
// on a stack; a finished value goes into its parent (into the slot its key
// made in an object: the last of a key given twice wins, as with nlohmann).
class Constructeur {
 public:
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

  Constructeur(std::size_t profondeur_max, bool refuser_doublons, Brouillon& brouillon)
      : profondeur_max_(profondeur_max),
        refuser_doublons_(refuser_doublons),
        pile_(brouillon.pile),
        elements_(brouillon.elements) {}

  json resultat;

  bool on_document_begin(bj::error_code&) { return true; }
  bool on_document_end(bj::error_code&) { return true; }

  bool on_array_begin(bj::error_code& ec) { return ouvrir(json::array(), ec); }
  bool on_array_end(std::size_t, bj::error_code& ec) { return fermer(ec); }
  bool on_object_begin(bj::error_code& ec) { return ouvrir(json::object(), ec); }
  bool on_object_end(std::size_t, bj::error_code& ec) { return fermer(ec); }

  bool on_string_part(bj::string_view s, std::size_t, bj::error_code&) {
    morceaux_.append(s.data(), s.size());
    return true;
  }
  bool on_string(bj::string_view s, std::size_t, bj::error_code& ec) {
    morceaux_.append(s.data(), s.size());
    return placer(json(std::exchange(morceaux_, {})), ec);
  }
  bool on_key_part(bj::string_view s, std::size_t, bj::error_code&) {
    morceaux_.append(s.data(), s.size());
    return true;
  }
  bool on_key(bj::string_view s, std::size_t, bj::error_code& ec) {
    morceaux_.append(s.data(), s.size());
    auto& ouvert = pile_.back();
    auto [place, nouvelle] = ouvert.valeur.get_ref<json::object_t&>().try_emplace(std::exchange(morceaux_, {}));
    if (!nouvelle && refuser_doublons_) return echec(ec);
    ouvert.place = &place->second;
    return true;
  }

  bool on_number_part(bj::string_view s, bj::error_code&) {
    morceaux_.append(s.data(), s.size());
    return true;
  }
  // nlohmann's rules: an integer with a minus sign is signed, one without is
  // unsigned, and one that fits neither is read as a double like any other
  // number.
  bool on_int64(std::int64_t i, bj::string_view s, bj::error_code& ec) {
    const bool negatif = morceaux_.empty() ? (!s.empty() && s.front() == '-') : morceaux_.front() == '-';
    morceaux_.clear();
    return negatif ? placer(json(i), ec) : placer(json(static_cast<std::uint64_t>(i)), ec);
  }
  bool on_uint64(std::uint64_t u, bj::string_view, bj::error_code& ec) {
    morceaux_.clear();
    return placer(json(u), ec);
  }
  bool on_double(double, bj::string_view s, bj::error_code& ec) {
    morceaux_.append(s.data(), s.size());
    const std::string texte = std::exchange(morceaux_, {});
    // from_chars rounds as strtod does, whatever the locale; out of range
    // either way goes to nlohmann, which refuses an overflow and keeps an
    // underflow.
    double d = 0;
    const auto [fin, erreur] = std::from_chars(texte.data(), texte.data() + texte.size(), d);
    if (erreur != std::errc{} || fin != texte.data() + texte.size() || !std::isfinite(d)) return echec(ec);
    return placer(json(d), ec);
  }
  bool on_bool(bool b, bj::error_code& ec) { return placer(json(b), ec); }
  bool on_null(bj::error_code& ec) { return placer(json(nullptr), ec); }
  bool on_comment_part(bj::string_view, bj::error_code& ec) { return echec(ec); }
  bool on_comment(bj::string_view, bj::error_code& ec) { return echec(ec); }

 private:
  const std::size_t profondeur_max_;
  const bool refuser_doublons_;
  std::vector<Ouvert>& pile_;
  std::vector<json>& elements_;
  std::string morceaux_;

  static bool echec(bj::error_code& ec) {
    ec = bj::error::syntax;
    return false;
  }
  bool ouvrir(json conteneur, bj::error_code& ec) {
    if (pile_.size() >= profondeur_max_) return echec(ec);
    pile_.push_back({std::move(conteneur), nullptr, elements_.size()});
    return true;
  }
  bool fermer(bj::error_code& ec) {
    auto& ouvert = pile_.back();
    if (ouvert.valeur.is_array()) {
      auto& tableau = ouvert.valeur.get_ref<json::array_t&>();
      const auto debut = elements_.begin() + static_cast<std::ptrdiff_t>(ouvert.debut);
      tableau.reserve(static_cast<std::size_t>(elements_.end() - debut));
      tableau.insert(tableau.end(), std::make_move_iterator(debut), std::make_move_iterator(elements_.end()));
      elements_.erase(debut, elements_.end());
    }
    json fait = std::move(ouvert.valeur);
    pile_.pop_back();
    return placer(std::move(fait), ec);
  }
  bool placer(json v, bj::error_code&) {
    if (pile_.empty()) {
      resultat = std::move(v);
      return true;
    }
    auto& parent = pile_.back();
    if (parent.valeur.is_array())
      elements_.push_back(std::move(v));
    else
      *parent.place = std::move(v);
    return true;
  }
};

}  // namespace

std::optional<json> lire_vite(std::string_view texte, std::size_t profondeur_max, bool refuser_doublons) {
  // nlohmann skips a leading byte order mark, Boost.JSON refuses it.
  if (texte.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  bj::parse_options options;
  options.max_depth = profondeur_max + 1;  // the handler enforces the bound itself
  // One parse at a time per thread: the handler never parses again.
  thread_local Brouillon brouillon;
  // Emptied on the way out, even when an allocation throws mid-document: the
  // next parse on this thread must not start inside this one's containers.
  struct Rendu {
    Brouillon& b;
    ~Rendu() { b.rendre(); }
  } rendu{brouillon};
  bj::basic_parser<Constructeur> parseur(options, profondeur_max, refuser_doublons, brouillon);
  bj::error_code ec;
  const auto lus = parseur.write_some(false, texte.data(), texte.size(), ec);
  if (ec || lus != texte.size() || !parseur.done()) return std::nullopt;
  return std::move(parseur.handler().resultat);
}

}  // namespace kivo::json_strict::detail
