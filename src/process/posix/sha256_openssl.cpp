// POSIX only: SHA-256 from OpenSSL's EVP interface.

#include <openssl/evp.h>

#include "process/digest.h"

namespace helper::process {

struct Sha256::State {
  EVP_MD_CTX* context = nullptr;
  bool ok = false;  // false once any step of the platform's digest failed
  ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->context = EVP_MD_CTX_new();
  state_->ok = state_->context != nullptr && EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) == 1;
}

Sha256::~Sha256() = default;

bool Sha256::update(std::span<const std::byte> bytes) noexcept {
  if (state_->ok && !bytes.empty()) state_->ok = EVP_DigestUpdate(state_->context, bytes.data(), bytes.size()) == 1;
  return state_->ok;
}

bool Sha256::finish(std::array<unsigned char, 32>& out) noexcept {
  unsigned int length = 0;
  if (state_->ok) state_->ok = EVP_DigestFinal_ex(state_->context, out.data(), &length) == 1 && length == out.size();
  return state_->ok;
}

}  // namespace helper::process
