/*
 * Builds the handle over a read-only connection pool of at most eight connections. Every query
 * method leases one connection through Acquire and gives nothing when no lease comes. A moved-from
 * handle has no impl_, so it reports unavailable and answers nothing.
 */
#include "core/sde/sde.h"

#include <utility>

#include "core/sde/handle_internal.h"

namespace veskar::sde {
namespace {

// Tool calls, guards and handlers query concurrently; beyond a handful of readers a
// read-only file gains nothing from more connections.
constexpr std::size_t kMaxConnections = 8;

}  // namespace

namespace detail {

bool HasTable(Connection& c, std::string_view name) { return c.HasTable(name); }

}  // namespace detail

SDE::SDE(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SDE::SDE(SDE&&) noexcept = default;
SDE& SDE::operator=(SDE&&) noexcept = default;
SDE::~SDE() = default;

platform::Result<SDE> SDE::Open(const std::string& path) {
  // A NUL inside the path is refused with the same message a failed open gives.
  if (path.find('\0') != std::string::npos) {
    return platform::Error("unable to open database file");
  }
  auto pool = ConnectionPool::Open(ReadOnlyURI(path), kMaxConnections);
  if (!pool) return pool.error();
  auto impl = std::make_unique<Impl>();
  impl->pool = std::move(*pool);
  return SDE(std::move(impl));
}

platform::Status SDE::Close() {
  if (!impl_) return {};
  return impl_->pool->Close();
}

ConnectionLease SDE::Acquire() const {
  if (!impl_) return {};
  return impl_->pool->Acquire();
}

bool SDE::Available() const {
  ConnectionLease c = Acquire();
  // Holding a lease is not enough: Ping checks that the file can be read now.
  return c && c->Ping().ok();
}

bool SDE::HasTable(std::string_view name) const {
  ConnectionLease c = Acquire();
  return c && detail::HasTable(*c, name);
}

}  // namespace veskar::sde
