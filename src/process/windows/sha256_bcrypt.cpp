// Windows only: SHA-256 from BCrypt (the system's own primitives).

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "process/digest.h"

namespace helper::process {
namespace {

// The SHA-256 provider, opened on first use and kept for the life of the
// process; null when the system has none.
BCRYPT_ALG_HANDLE sha256_provider() noexcept {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    return BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ? h : nullptr;
  }();
  return provider;
}

}  // namespace

struct Sha256::State {
  std::vector<UCHAR> object;  // the hash object's memory, owned here
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ok = false;  // false once any step of the platform's digest failed
  ~State() {
    if (hash != nullptr) BCryptDestroyHash(hash);
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  const BCRYPT_ALG_HANDLE provider = sha256_provider();
  if (provider == nullptr) return;
  DWORD object_size = 0;
  ULONG written = 0;
  if (!BCRYPT_SUCCESS(BCryptGetProperty(provider, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&object_size),
                                        sizeof(object_size), &written, 0))) {
    return;
  }
  state_->object.resize(object_size);
  state_->ok = BCRYPT_SUCCESS(
      BCryptCreateHash(provider, &state_->hash, state_->object.data(), object_size, nullptr, 0, 0));
}

Sha256::~Sha256() = default;

bool Sha256::update(std::span<const std::byte> bytes) noexcept {
  while (state_->ok && !bytes.empty()) {
    const auto length = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), std::numeric_limits<ULONG>::max()));
    // BCrypt takes a non-const pointer but only reads the input.
    auto* data = reinterpret_cast<PUCHAR>(const_cast<std::byte*>(bytes.data()));
    state_->ok = BCRYPT_SUCCESS(BCryptHashData(state_->hash, data, length, 0));
    bytes = bytes.subspan(length);
  }
  return state_->ok;
}

bool Sha256::finish(std::array<unsigned char, 32>& out) noexcept {
  if (state_->ok) state_->ok = BCRYPT_SUCCESS(BCryptFinishHash(state_->hash, out.data(), static_cast<ULONG>(out.size()), 0));
  return state_->ok;
}

}  // namespace helper::process
