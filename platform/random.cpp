/*
 * Fills buffers with random bytes from OpenSSL, falls back to the kernel's getrandom, and renders
 * the bytes as hex. The test-only ScopedRandomFailure sets a shared atomic flag that makes
 * RandomBytes fail until it is destroyed.
 */
#include "platform/random.h"

#include <openssl/rand.h>
#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <climits>

#include "platform/random_internal.h"

namespace veskar::platform {
namespace {

std::atomic<bool> g_refuse{false};

bool FromOpenSSL(unsigned char* out, std::size_t n) {
  while (n > 0) {
    // RAND_bytes takes an int length, so large requests go in chunks of at most INT_MAX.
    const std::size_t chunk = n < INT_MAX ? n : INT_MAX;
    if (RAND_bytes(out, static_cast<int>(chunk)) != 1) return false;
    out += chunk;
    n -= chunk;
  }
  return true;
}

bool FromKernel(unsigned char* out, std::size_t n) {
  // getrandom may return fewer bytes than asked or be interrupted, so it is called again until the
  // buffer is full.
  while (n > 0) {
    const ssize_t got = getrandom(out, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

Result<std::string> RandomBytes(std::size_t n) {
  std::string out(n, '\0');
  if (n == 0) return out;
  if (g_refuse.load()) return Error("random source failed");
  auto* bytes = reinterpret_cast<unsigned char*>(out.data());
  // If OpenSSL fails midway, the kernel refills the whole buffer from its start.
  if (!FromOpenSSL(bytes, n) && !FromKernel(bytes, n)) return Error("random source failed");
  return out;
}

Result<std::string> RandomHex(std::size_t n) {
  auto bytes = RandomBytes(n);
  if (!bytes) return bytes.error();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (unsigned char b : *bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0f]);
  }
  return out;
}

namespace detail {

ScopedRandomFailure::ScopedRandomFailure() { g_refuse.store(true); }
ScopedRandomFailure::~ScopedRandomFailure() { g_refuse.store(false); }

}  // namespace detail
}  // namespace veskar::platform
