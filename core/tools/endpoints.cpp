/*
 * Maps throttle-domain keys to configured addresses, and pulls and matches the host:port part of
 * addresses. HostPortOf drops the scheme, the path, query and fragment, and any user part;
 * ContainsHost looks for that host:port in text, skipping hits whose port runs on into more
 * digits.
 */
#include "core/tools/endpoints.h"

namespace veskar::tools {

const std::string& Endpoints::AddressOf(std::string_view key) const {
  static const std::string kNone;
  if (key == "esi") return esi;
  if (key == "zkill") return zkill;
  if (key == "janice") return janice;
  if (key == "frankfurter") return frankfurter;
  if (key == "warbeacon") return warbeacon;
  if (key == "evetools") return evetools;
  return kNone;
}

std::string HostPortOf(std::string_view address) {
  std::size_t start = address.find("://");
  start = start == std::string_view::npos ? 0 : start + 3;
  std::size_t end = address.find_first_of("/?#", start);
  std::string_view authority =
      address.substr(start, end == std::string_view::npos ? end : end - start);
  std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  return std::string(authority);
}

bool ContainsHost(std::string_view text, std::string_view host_port) {
  if (host_port.empty()) return false;
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  for (std::size_t at = text.find(host_port); at != std::string_view::npos;
       at = text.find(host_port, at + 1)) {
    std::size_t after = at + host_port.size();
    // A hit counts unless the needle ends in a digit and a digit follows it; a rejected hit goes
    // on searching from the next character.
    if (!is_digit(host_port.back()) || after == text.size() || !is_digit(text[after])) return true;
  }
  return false;
}

}  // namespace veskar::tools
