// libFuzzer target for the readers of what OBS (or anything listening on its
// port) sends: every text frame goes through lire_trame, then its data through
// every record reader; the bytes are also read as an OBS address. Nothing may
// crash, hang or leak. Built and run by scripts/obs-fuzz.sh, not by CTest.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "obs/adresse.h"
#include "obs/messages.h"

using namespace kivo;
using namespace kivo::obs;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
  const std::string_view texte(reinterpret_cast<const char*>(donnees), taille);
  (void)analyser_adresse(texte);

  const auto id = identifiant_reponse(texte);
  auto trame = lire_trame(texte);
  if (!trame) return 0;
  const json& d = trame->d;
  (void)lire_hello(d);
  if (auto r = lire_reponse_requete(d)) {
    // The quick look routes a reply to the waiter the full reading names.
    if (id && *id != r->requestId) __builtin_trap();
    const json& rd = r->responseData;
    (void)lire_reponse_scenes(rd);
    (void)lire_reponse_profils(rd);
    (void)lire_reponse_scene_items(rd);
    (void)lire_reponse_screenshot(rd);
    (void)lire_reponse_stream_status(rd);
    (void)lire_reponse_stats(rd);
    (void)lire_reponse_record_status(rd);
    (void)lire_reponse_stream_service(rd);
    (void)lire_reponse_record_directory(rd);
    (void)lire_reponse_profile_parameter(rd);
    (void)ecrire_requete(r->requestType, r->requestId, rd);
  }
  if (auto e = lire_evenement(d)) {
    (void)lire_scene_change(e->eventData);
    (void)lire_stream_state(e->eventData);
    (void)lire_record_state(e->eventData);
  }
  // Results written back never throw, whatever the numbers.
  if (auto s = lire_reponse_stream_status(d)) (void)vers_json(StatutStream{s->outputActive, s->outputBytes,
                                                                           s->outputDuration, s->outputCongestion,
                                                                           s->outputReconnecting}).dump();
  return 0;
}
