#pragma once
// Pads described over a local socket, for the end-to-end tests (selected by
// the --manettes-factices=CHEMIN option). Each line sent to the socket is a
// JSON object, answered by one line:
//   {"brancher": {"nom", "vendor", "produit", "pilote", "gachettesNumeriques"}} -> {"id": n}
//   {"evenements": {"id": n, "liste": [[type, code, valeur], ...]}}          -> {"ok": true}
//   {"debrancher": n} (a disconnection) / {"disparaitre": n} (gone silently) -> {"ok": true}
// A malformed line gets {"erreur": texte}. The pads are in-memory evdev
// devices read through the same mapping as the kernel's.
#include <memory>
#include <string>

#include "commun/resultat.h"
#include "features/input_viewer/source_manettes.h"

namespace kivo::features::input_viewer {

class MoyeuFactice;

// Listens on `chemin` (a stale socket file there is replaced). The pads
// outlive the readers made from it, as the kernel's outlive a capture.
Ou<std::shared_ptr<MoyeuFactice>> ouvrir_moyeu_factice(const std::string& chemin);

std::unique_ptr<SourceManettes> creer_source_factice(std::shared_ptr<MoyeuFactice> moyeu);

}  // namespace kivo::features::input_viewer
