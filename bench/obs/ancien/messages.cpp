// Frozen copy for bench_obs_requetes (see client.h): main at a3b5d05, renamed.
#include "messages.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <system_error>

#include "commun/arguments.h"
#include "json_strict.h"

namespace kivo::ancien::obs {

namespace {

// Propagates a reading error out of the enclosing reader.
#define KIVO_LIRE(dest, expr)                             \
  do {                                                    \
    auto r_ = (expr);                                     \
    if (!r_) return erreur(std::move(r_).error());        \
    dest = std::move(*r_);                                \
  } while (0)

// The missing key is named in backquotes: manquant("op") gives "missing field `op`". The text
// carries no path; an enclosing record is added by dans_champ in the caller.
std::string manquant(std::string_view cle) { return "missing field `" + std::string(cle) + "`"; }
// Given to json_strict::analyser as its callback. Passing a callback is what turns on the tracking
// of keys already seen, so without it a repeated key would not be refused.
std::string doublon(std::string_view cle) { return "duplicate field `" + std::string(cle) + "`"; }
// Calls nest from the inside out, so the text reads as a path: a status without "result" gives
// "champ `requestStatus` : missing field `result`".
std::string dans_champ(std::string_view cle, std::string_view raison) {
  return "champ `" + std::string(cle) + "` : " + std::string(raison);
}

// A record is read from a JSON object only.
#define KIVO_EXIGER_OBJET(v) \
  if (!(v).is_object()) return erreur(arguments::detail::attendu("objet", (v)))

// --- Field kinds ---------------------------------------------------------------

template <class T>
struct Genre {
  // Field kinds without a specialisation below take this path: here std::string, bool, double,
  // json, std::uint32_t and std::int64_t.
  static Ou<T> lire(const json& v) { return arguments::Decodeur<T>::decoder(v); }
};
template <>
struct Genre<std::uint64_t> {
  static Ou<std::uint64_t> lire(const json& v) { return arguments::detail::entier<std::uint64_t>(v); }
};
template <>
struct Genre<std::uint8_t> {
  static Ou<std::uint8_t> lire(const json& v) { return arguments::detail::entier<std::uint8_t>(v); }
};
template <>
struct Genre<float> {
  // Read as a double, then narrowed, so the value kept is the nearest float. flottant32 is its
  // counterpart on output and brings back the short decimal.
  static Ou<float> lire(const json& v) {
    auto d = arguments::Decodeur<double>::decoder(v);
    if (!d) return erreur(d.error());
    return static_cast<float>(*d);
  }
};

// --- Presence classes ----------------------------------------------------------

// Required: a missing key is an error.
template <class T>
Ou<T> requis(const json& o, const char* cle) {
  // On a value that is not an object, find returns end(), which would read here as a missing key
  // and in par_defaut as a silent default. Callers therefore check with KIVO_EXIGER_OBJET first.
  auto it = o.find(cle);
  if (it == o.end()) return erreur(manquant(cle));
  auto r = Genre<T>::lire(*it);
  if (!r) return erreur(dans_champ(cle, r.error()));
  return r;
}

// Default: a missing key reads as the kind's empty value; null is a kind error
// (except for "any JSON value", where null is a value).
template <class T>
Ou<T> par_defaut(const json& o, const char* cle, T defaut = T{}) {
  // For json the default T{} is null, which is how a missing responseData or eventData comes out
  // as null rather than as an error.
  auto it = o.find(cle);
  if (it == o.end()) return defaut;
  auto r = Genre<T>::lire(*it);
  if (!r) return erreur(dans_champ(cle, r.error()));
  return r;
}

// Optional: missing or null reads as none.
template <class T>
Ou<std::optional<T>> optionnel(const json& o, const char* cle) {
  auto it = o.find(cle);
  if (it == o.end() || it->is_null()) return std::optional<T>{};
  // Only a present, non-null value gets here, so one of the wrong kind is still an error and never
  // reads as none.
  auto r = Genre<T>::lire(*it);
  if (!r) return erreur(dans_champ(cle, r.error()));
  return std::optional<T>{std::move(*r)};
}

// Text that OBS may send as null for "not known yet": null reads as "".
Ou<std::string> texte_ou_null(const json& o, const char* cle) {
  // The error from optionnel already names the field, so it is passed on without a second
  // dans_champ.
  auto r = optionnel<std::string>(o, cle);
  if (!r) return erreur(r.error());
  return r->value_or(std::string{});
}

// A list of records, read only from a JSON array.
template <class T, class Lecteur>
Ou<std::vector<T>> liste(const json& o, const char* cle, bool obligatoire, Lecteur lire_element) {
  // `obligatoire` decides only what a missing key means: an error, or an empty list. An empty
  // array is accepted in both cases.
  auto it = o.find(cle);
  if (it == o.end()) {
    if (obligatoire) return erreur(manquant(cle));
    return std::vector<T>{};
  }
  // Null is not an array, so an explicit null is refused even when the list may be missing.
  if (!it->is_array()) return erreur(dans_champ(cle, arguments::detail::attendu("tableau", *it)));
  std::vector<T> sortie;
  sortie.reserve(it->size());
  for (std::size_t i = 0; i < it->size(); ++i) {
    auto e = lire_element((*it)[i]);
    // One bad element refuses the whole list. Positions count from 0: a third scene without a name
    // gives "champ `scenes` : élément 2 : missing field `sceneName`".
    if (!e) return erreur(dans_champ(cle, "élément " + std::to_string(i) + " : " + e.error()));
    sortie.push_back(std::move(*e));
  }
  return sortie;
}

// --- Frame parsing ----------------------------------------------------------------

// One frame's JSON: a key given twice in any object is refused (a record
// must say one thing), and so is a document nested deeper than 128 levels.
Ou<json> analyser(std::string_view texte) { return json_strict::analyser(texte, 128, doublon); }

using json_strict::texte_json;

}  // namespace

// --- Envelope -----------------------------------------------------------------

Ou<ReponseObs> lire_trame(std::string_view texte) {
  json racine;
  KIVO_LIRE(racine, analyser(texte));
  KIVO_EXIGER_OBJET(racine);
  ReponseObs m;
  KIVO_LIRE(m.op, requis<std::uint8_t>(racine, "op"));
  auto it = racine.find("d");
  if (it == racine.end()) return erreur(manquant("d"));
  // Moved out of the local document, so a large payload is not copied. Its kind is not checked
  // here: a null or a number passes, and the reader of that payload refuses it with
  // KIVO_EXIGER_OBJET.
  m.d = std::move(*it);
  return m;
}

namespace {

// A minimal JSON walker for identifiant_reponse: it only needs to step over
// values, never to check them (the full reader does that later).
struct Curseur {
  std::string_view t;
  std::size_t i = 0;

  // The test is >= and not == because passer_chaine can leave i one past the end when the text
  // stops right after a backslash.
  bool fin() const { return i >= t.size(); }
  void blancs() {
    while (!fin() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
  }
  // Consumes `c` only on a match. On failure the blanks before it stay consumed, which is harmless
  // since blanks carry no meaning between tokens.
  bool lire(char c) {
    blancs();
    if (fin() || t[i] != c) return false;
    ++i;
    return true;
  }
  // A string without escapes (the walker's keys and the id); none otherwise.
  std::optional<std::string_view> chaine_simple() {
    blancs();
    if (fin() || t[i] != '"') return std::nullopt;
    std::size_t debut = ++i;
    while (!fin() && t[i] != '"') {
      // The result is a view of the raw text, so an escape could not be decoded in place. Giving
      // up is better than returning an id that differs from the one sent.
      if (t[i] == '\\') return std::nullopt;
      ++i;
    }
    if (fin()) return std::nullopt;
    // The length is taken before i steps over the closing quote. For "op" at position 0, debut is
    // 1 and i stops at 3: the view has 2 characters and i ends at 4.
    return t.substr(debut, i++ - debut);
  }
  bool passer_chaine() {
    // Blanks are not skipped here: both calls come when t[i] is already the opening quote.
    if (fin() || t[i] != '"') return false;
    for (++i; !fin(); ++i) {
      if (t[i] == '\\') {
        // Steps onto the escaped character, and the loop's own ++i steps past it, so an escaped
        // quote does not end the string.
        ++i;
      } else if (t[i] == '"') {
        ++i;
        return true;
      }
    }
    return false;
  }
  // Steps over one value of any kind, iteratively (no recursion on nesting).
  bool passer_valeur() {
    blancs();
    if (fin()) return false;
    if (t[i] == '"') return passer_chaine();
    if (t[i] != '{' && t[i] != '[') {
      // A number, true, false or null runs up to the next delimiter, which is left for the caller
      // to read. The text is not checked and may even be empty; the caller still advances, because
      // it then requires a comma.
      while (!fin() && t[i] != ',' && t[i] != '}' && t[i] != ']' && t[i] != ' ' && t[i] != '\n' && t[i] != '\r' &&
             t[i] != '\t')
        ++i;
      return true;
    }
    // Braces and brackets share one count, without checking that they pair up. The first character
    // is an opening one, so the count is at least 1 before a closing one is met and cannot wrap
    // below zero. For [{"a":1},2] it goes 1, 2, 1, 0.
    std::size_t profondeur = 0;
    while (!fin()) {
      char c = t[i];
      if (c == '"') {
        // Strings are stepped over whole, so a brace inside one is not counted. passer_chaine has
        // already moved past the closing quote, hence the continue without another ++i.
        if (!passer_chaine()) return false;
        continue;
      }
      if (c == '{' || c == '[') ++profondeur;
      if (c == '}' || c == ']') {
        --profondeur;
        if (profondeur == 0) {
          ++i;
          return true;
        }
      }
      ++i;
    }
    return false;
  }
};

}  // namespace

// Walks the text only as far as the id, without building a document. From
// {"op":7,"d":{"requestId":"kivo-1", it returns kivo-1 and reads nothing after it. "op" is stepped
// over, not tested, so a result does not prove that the frame is a reply. The view points into
// `texte` and is valid only as long as that buffer. None means the id could not be found this
// simple way, not that the frame is invalid.
std::optional<std::string_view> identifiant_reponse(std::string_view texte) {
  Curseur c{texte};
  if (!c.lire('{')) return std::nullopt;
  for (;;) {
    auto cle = c.chaine_simple();
    if (!cle || !c.lire(':')) return std::nullopt;
    if (*cle == "d") {
      // Once inside "d" the walk does not come back to the outer object: the inner loop ends only
      // by returning.
      if (!c.lire('{')) return std::nullopt;
      for (;;) {
        auto cle2 = c.chaine_simple();
        if (!cle2 || !c.lire(':')) return std::nullopt;
        // Only a key directly in "d" counts. A requestId deeper down, for instance inside
        // responseData, is stepped over by passer_valeur. An id that is not a plain string gives
        // none.
        if (*cle2 == "requestId") return c.chaine_simple();
        if (!c.passer_valeur()) return std::nullopt;
        // No comma means that "d" ends here, or is malformed, without an id having been seen.
        if (!c.lire(',')) return std::nullopt;
      }
    }
    if (!c.passer_valeur()) return std::nullopt;
    if (!c.lire(',')) return std::nullopt;
  }
}

// Writes the envelope directly, so `donnees` need not be copied into an enclosing json value. With
// type GetStats, id kivo-1 and null data the frame is
// {"op":6,"d":{"requestType":"GetStats","requestId":"kivo-1"}}.
std::string ecrire_requete(std::string_view type, std::string_view id, const json& donnees) {
  std::string s;
  // 64 covers the fixed text and the quotes, 61 characters at most. Escapes and the request data
  // are not counted and may make the string grow.
  s.reserve(64 + type.size() + id.size());
  s += R"({"op":6,"d":{"requestType":)";
  // Going through texte_json adds the quotes and escapes the content, so no type or id can break
  // the frame's syntax.
  s += texte_json(json(type));
  s += R"(,"requestId":)";
  s += texte_json(json(id));
  // Null leaves the key out altogether; an empty object is still sent, as {}.
  if (!donnees.is_null()) {
    s += R"(,"requestData":)";
    s += texte_json(donnees);
  }
  s += "}}";
  return s;
}

// --- Requests and replies -------------------------------------------------------

Ou<DonneesReponseRequete> lire_reponse_requete(const json& d) {
  KIVO_EXIGER_OBJET(d);
  DonneesReponseRequete r;
  KIVO_LIRE(r.requestType, requis<std::string>(d, "requestType"));
  KIVO_LIRE(r.requestId, requis<std::string>(d, "requestId"));
  auto it = d.find("requestStatus");
  if (it == d.end()) return erreur(manquant("requestStatus"));
  const json& s = *it;
  if (!s.is_object()) return erreur(dans_champ("requestStatus", arguments::detail::attendu("objet", s)));
  // The lambda is called on the spot so that the return hidden in KIVO_LIRE leaves only the
  // lambda. The error can then be prefixed with "requestStatus" below.
  auto statut = [&]() -> Ou<StatutRequete> {
    StatutRequete st;
    KIVO_LIRE(st.result, requis<bool>(s, "result"));
    // A missing code reads as 0.
    KIVO_LIRE(st.code, par_defaut<std::uint32_t>(s, "code"));
    KIVO_LIRE(st.comment, optionnel<std::string>(s, "comment"));
    return st;
  }();
  if (!statut) return erreur(dans_champ("requestStatus", statut.error()));
  r.requestStatus = std::move(*statut);
  KIVO_LIRE(r.responseData, par_defaut<json>(d, "responseData"));
  return r;
}

// --- Handshake ------------------------------------------------------------------

Ou<DonneesAuthentification> lire_hello(const json& d) {
  KIVO_EXIGER_OBJET(d);
  DonneesAuthentification h;
  auto it = d.find("authentication");
  if (it == d.end() || it->is_null()) return h;
  const json& a = *it;
  if (!a.is_object()) return erreur(dans_champ("authentication", arguments::detail::attendu("objet", a)));
  Authentification auth;
  // Read without KIVO_LIRE, whose direct return would lose the "authentication" prefix. Both texts
  // must be present before h is filled, so a caller never sees a challenge without its salt.
  auto c = requis<std::string>(a, "challenge");
  if (!c) return erreur(dans_champ("authentication", c.error()));
  auto s = requis<std::string>(a, "salt");
  if (!s) return erreur(dans_champ("authentication", s.error()));
  auth.challenge = std::move(*c);
  auth.salt = std::move(*s);
  h.authentication = std::move(auth);
  return h;
}

// --- Events ---------------------------------------------------------------------

Ou<DonneesEvenement> lire_evenement(const json& d) {
  KIVO_EXIGER_OBJET(d);
  DonneesEvenement e;
  KIVO_LIRE(e.eventType, requis<std::string>(d, "eventType"));
  // A missing eventData becomes null, which the typed event readers below then refuse, since they
  // require an object.
  KIVO_LIRE(e.eventData, par_defaut<json>(d, "eventData"));
  return e;
}

Ou<EvenementSceneChange> lire_scene_change(const json& data) {
  KIVO_EXIGER_OBJET(data);
  EvenementSceneChange e;
  KIVO_LIRE(e.sceneName, requis<std::string>(data, "sceneName"));
  return e;
}

Ou<EvenementStreamState> lire_stream_state(const json& data) {
  KIVO_EXIGER_OBJET(data);
  EvenementStreamState e;
  // A missing field reads as false, "" or 0, so the result cannot tell "not sent" from "inactive".
  // Null or a wrong kind refuses the whole event.
  KIVO_LIRE(e.outputActive, par_defaut<bool>(data, "outputActive"));
  KIVO_LIRE(e.outputState, par_defaut<std::string>(data, "outputState"));
  KIVO_LIRE(e.outputBytes, par_defaut<std::uint64_t>(data, "outputBytes"));
  KIVO_LIRE(e.outputDuration, par_defaut<std::uint64_t>(data, "outputDuration"));
  return e;
}

Ou<EvenementRecordState> lire_record_state(const json& data) {
  KIVO_EXIGER_OBJET(data);
  EvenementRecordState e;
  KIVO_LIRE(e.outputActive, par_defaut<bool>(data, "outputActive"));
  KIVO_LIRE(e.outputState, par_defaut<std::string>(data, "outputState"));
  // The one field of this event where null is accepted; it reads as "", like a missing path.
  KIVO_LIRE(e.outputPath, texte_ou_null(data, "outputPath"));
  KIVO_LIRE(e.outputBytes, par_defaut<std::uint64_t>(data, "outputBytes"));
  KIVO_LIRE(e.outputDuration, par_defaut<std::uint64_t>(data, "outputDuration"));
  return e;
}

// --- Replies of single requests ------------------------------------------------------

Ou<ReponseScenes> lire_reponse_scenes(const json& r) {
  KIVO_EXIGER_OBJET(r);
  ReponseScenes s;
  KIVO_LIRE(s.currentProgramSceneName, requis<std::string>(r, "currentProgramSceneName"));
  KIVO_LIRE(s.scenes, liste<SceneItem>(r, "scenes", true, [](const json& e) -> Ou<SceneItem> {
              // Inside the lambda the macros return from the lambda, so a failure becomes this
              // element's error and liste adds its position. The explicit return type lets both
              // the error and the item convert to the same result.
              KIVO_EXIGER_OBJET(e);
              SceneItem i;
              KIVO_LIRE(i.sceneName, requis<std::string>(e, "sceneName"));
              KIVO_LIRE(i.sceneIndex, par_defaut<std::uint32_t>(e, "sceneIndex"));
              return i;
            }));
  return s;
}

Ou<ReponseProfileList> lire_reponse_profils(const json& r) {
  KIVO_EXIGER_OBJET(r);
  ReponseProfileList p;
  KIVO_LIRE(p.profiles, liste<std::string>(r, "profiles", false, [](const json& e) -> Ou<std::string> {
              return Genre<std::string>::lire(e);
            }));
  // None when OBS sends null or nothing, which stays distinct from a profile whose name is empty.
  KIVO_LIRE(p.currentProfileName, optionnel<std::string>(r, "currentProfileName"));
  return p;
}

Ou<ReponseSceneItems> lire_reponse_scene_items(const json& r) {
  KIVO_EXIGER_OBJET(r);
  ReponseSceneItems s;
  KIVO_LIRE(s.sceneItems, liste<SourceScene>(r, "sceneItems", false, [](const json& e) -> Ou<SourceScene> {
              KIVO_EXIGER_OBJET(e);
              SourceScene i;
              KIVO_LIRE(i.sourceName, par_defaut<std::string>(e, "sourceName"));
              std::optional<std::string> genre;
              KIVO_LIRE(genre, optionnel<std::string>(e, "inputKind"));
              // An inputKind that is present wins, even when empty; isGroup and sourceType are
              // then not read at all.
              if (genre) {
                i.sourceKind = std::move(*genre);
              } else {
                // Nested scenes and groups carry no input kind.
                std::optional<bool> groupe;
                std::optional<std::string> type_source;
                KIVO_LIRE(groupe, optionnel<bool>(e, "isGroup"));
                KIVO_LIRE(type_source, optionnel<std::string>(e, "sourceType"));
                // isGroup is tested first, so an item flagged as a group stays "groupe" even if
                // its sourceType says scene. An empty type_source compares unequal, and an item
                // matching neither test keeps the sourceKind it was created with.
                if (groupe.value_or(false))
                  i.sourceKind = "groupe";
                else if (type_source == "OBS_SOURCE_TYPE_SCENE")
                  i.sourceKind = "scene";
              }
              KIVO_LIRE(i.sceneItemId, par_defaut<std::int64_t>(e, "sceneItemId"));
              KIVO_LIRE(i.sceneItemIndex, par_defaut<std::uint32_t>(e, "sceneItemIndex"));
              return i;
            }));
  return s;
}

Ou<ReponseScreenshot> lire_reponse_screenshot(const json& r) {
  KIVO_EXIGER_OBJET(r);
  ReponseScreenshot s;
  KIVO_LIRE(s.imageData, par_defaut<std::string>(r, "imageData"));
  return s;
}

Ou<ReponseStreamStatus> lire_reponse_stream_status(const json& r) {
  KIVO_EXIGER_OBJET(r);
  ReponseStreamStatus s;
  KIVO_LIRE(s.outputActive, par_defaut<bool>(r, "outputActive"));
  KIVO_LIRE(s.outputBytes, par_defaut<std::uint64_t>(r, "outputBytes"));
  KIVO_LIRE(s.outputDuration, par_defaut<std::uint64_t>(r, "outputDuration"));
  // Goes through Genre<float>, so it is rounded to float here.
  KIVO_LIRE(s.outputCongestion, par_defaut<float>(r, "outputCongestion"));
  KIVO_LIRE(s.outputReconnecting, par_defaut<bool>(r, "outputReconnecting"));
  return s;
}

Ou<ReponseStats> lire_reponse_stats(const json& r) {
  KIVO_EXIGER_OBJET(r);
  ReponseStats s;
  // Counters and measures missing from the reply read as 0, but a single one of the wrong kind
  // refuses the whole reply.
  KIVO_LIRE(s.cpuUsage, par_defaut<double>(r, "cpuUsage"));
  KIVO_LIRE(s.activeFps, par_defaut<double>(r, "activeFps"));
  KIVO_LIRE(s.averageFrameRenderTime, par_defaut<double>(r, "averageFrameRenderTime"));
  KIVO_LIRE(s.renderSkippedFrames, par_defaut<std::uint64_t>(r, "renderSkippedFrames"));
  KIVO_LIRE(s.renderTotalFrames, par_defaut<std::uint64_t>(r, "renderTotalFrames"));
  KIVO_LIRE(s.outputSkippedFrames, par_defaut<std::uint64_t>(r, "outputSkippedFrames"));
  KIVO_LIRE(s.outputTotalFrames, par_defaut<std::uint64_t>(r, "outputTotalFrames"));
  return s;
}

Ou<ReponseRecordStatus> lire_reponse_record_status(const json& r) {
  KIVO_EXIGER_OBJET(r);
  ReponseRecordStatus s;
  KIVO_LIRE(s.outputActive, par_defaut<bool>(r, "outputActive"));
  KIVO_LIRE(s.outputBytes, par_defaut<std::uint64_t>(r, "outputBytes"));
  KIVO_LIRE(s.outputDuration, par_defaut<std::uint64_t>(r, "outputDuration"));
  KIVO_LIRE(s.outputPaused, par_defaut<bool>(r, "outputPaused"));
  return s;
}

Ou<ReponseStreamServiceSettings> lire_reponse_stream_service(const json& r) {
  KIVO_EXIGER_OBJET(r);
  ReponseStreamServiceSettings s;
  KIVO_LIRE(s.streamServiceType, optionnel<std::string>(r, "streamServiceType"));
  // Kept as raw JSON, with no check of its shape: it may be null, so a caller must test it before
  // looking up a key.
  KIVO_LIRE(s.streamServiceSettings, par_defaut<json>(r, "streamServiceSettings"));
  return s;
}

Ou<ReponseRecordDirectory> lire_reponse_record_directory(const json& r) {
  KIVO_EXIGER_OBJET(r);
  ReponseRecordDirectory s;
  KIVO_LIRE(s.recordDirectory, optionnel<std::string>(r, "recordDirectory"));
  return s;
}

Ou<ReponseProfileParameter> lire_reponse_profile_parameter(const json& r) {
  KIVO_EXIGER_OBJET(r);
  ReponseProfileParameter s;
  KIVO_LIRE(s.parameterValue, optionnel<std::string>(r, "parameterValue"));
  return s;
}

// --- Results ----------------------------------------------------------------------

json flottant32(float f) {
  // JSON has no form for NaN or infinity, so they are given as null.
  if (!std::isfinite(f)) return nullptr;
  char tampon[32];
  // to_chars writes the shortest decimal that reads back as the same float, and strtod turns that
  // text into a double. 0.1f thus goes out as 0.1, where a plain cast would give
  // 0.10000000149011612. to_chars writes no terminator, and strtod needs one.
  auto [fin, ec] = std::to_chars(tampon, tampon + sizeof tampon, f);
  if (ec != std::errc{}) return static_cast<double>(f);
  *fin = '\0';
  return std::strtod(tampon, nullptr);
}

json flottant64(double f) {
  if (!std::isfinite(f)) return nullptr;
  return f;
}

namespace {
// Both branches are spelled as json because the two sides of ?: need a common type. None keeps the
// key in the object with the value null, instead of leaving it out.
json texte_ou_nul(const std::optional<std::string>& t) { return t ? json(*t) : json(nullptr); }
}  // namespace

json vers_json(const ListeScenes& l) {
  json o = json::object();
  o["scenes"] = l.scenes;
  o["sceneActive"] = texte_ou_nul(l.sceneActive);
  return o;
}

json vers_json(const ListeProfils& l) {
  json o = json::object();
  o["profils"] = l.profils;
  o["profilActif"] = texte_ou_nul(l.profilActif);
  return o;
}

json vers_json(const ConfigStream& c) {
  json o = json::object();
  o["typeService"] = c.typeService;
  o["parametres"] = c.parametres;
  return o;
}

json vers_json(const StatutStream& s) {
  json o = json::object();
  o["actif"] = s.actif;
  o["octets"] = s.octets;
  o["duree"] = s.duree;
  o["congestion"] = flottant32(s.congestion);
  o["reconnect"] = s.reconnect;
  return o;
}

json vers_json(const StatutRecord& s) {
  json o = json::object();
  o["actif"] = s.actif;
  o["octets"] = s.octets;
  o["duree"] = s.duree;
  o["pause"] = s.pause;
  return o;
}

json vers_json(const StatsObs& s) {
  json o = json::object();
  // These three measures and streamCongestion may be null in the result, when the value is not
  // finite; the counters go out as integers.
  o["cpu"] = flottant64(s.cpu);
  o["fps"] = flottant64(s.fps);
  o["tempsRendu"] = flottant64(s.tempsRendu);
  o["framesRenduSautees"] = s.framesRenduSautees;
  o["framesRenduTotal"] = s.framesRenduTotal;
  o["framesSortieSautees"] = s.framesSortieSautees;
  o["framesSortieTotal"] = s.framesSortieTotal;
  o["streamActif"] = s.streamActif;
  o["streamOctets"] = s.streamOctets;
  o["streamDuree"] = s.streamDuree;
  o["streamCongestion"] = flottant32(s.streamCongestion);
  o["streamReconnect"] = s.streamReconnect;
  return o;
}

json vers_json(const SourceApercu& s) {
  json o = json::object();
  o["nom"] = s.nom;
  o["typeSource"] = s.typeSource;
  o["index"] = s.index;
  return o;
}

#undef KIVO_LIRE
#undef KIVO_EXIGER_OBJET

}  // namespace kivo::ancien::obs
