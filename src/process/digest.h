#pragma once
// SHA-256 from the platform (BCrypt on Windows, OpenSSL's EVP elsewhere).

#include <array>
#include <cstddef>
#include <memory>
#include <span>

namespace helper::process {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // False when the platform's digest failed; the result is then unusable.
  bool update(std::span<const std::byte> bytes) noexcept;
  bool finish(std::array<unsigned char, 32>& out) noexcept;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace helper::process
