#ifndef VESKAR_CORE_BRAIN_CHAT_REQUEST_H_
#define VESKAR_CORE_BRAIN_CHAT_REQUEST_H_

// One chat request, read from the page's JSON at the edge.

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace veskar::brain {

// A chat request as the page sends it.
struct ChatRequest {
  std::vector<nlohmann::json> Messages;  // "messages": role/content objects
  bool Stream = false;                   // "stream"
  std::string Model;                     // "model": carried but unused; the configured one answers
};

}  // namespace veskar::brain

#endif  // VESKAR_CORE_BRAIN_CHAT_REQUEST_H_
