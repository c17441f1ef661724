/*
 * A bounded queue of unsent chat text: when full, ajouter turns the new text away while
 * remettre_devant evicts the newest, and both count the loss until prendre_refuses reads and
 * zeroes it.
 */
#include "features/chat/reprise.h"

namespace kivo::features::chat {

bool FileEnvoi::ajouter(std::string texte) {
  if (textes_.size() >= CAPACITE) {
    ++refuses_;
    return false;
  }
  textes_.push_back(std::move(texte));
  return true;
}

void FileEnvoi::remettre_devant(std::string texte) {
  textes_.push_front(std::move(texte));
  // A text put back outranks the newest one waiting.
  if (textes_.size() > CAPACITE) {
    textes_.pop_back();
    ++refuses_;
  }
}

std::string FileEnvoi::retirer() {
  // Callers check vide() first: front() on an empty deque is undefined.
  std::string t = std::move(textes_.front());
  textes_.pop_front();
  return t;
}

std::size_t FileEnvoi::prendre_refuses() {
  auto n = refuses_;
  refuses_ = 0;
  return n;
}

}  // namespace kivo::features::chat
