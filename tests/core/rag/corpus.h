#ifndef VESKAR_TESTS_CORE_RAG_CORPUS_H_
#define VESKAR_TESTS_CORE_RAG_CORPUS_H_

// The fixture collection of the retrieval tests: wiki passages (including a 12-chunk
// document, a 3-character and a Cyrillic title, and UI guides) and community fits of
// every source, loaded into a fake store with HashEmbed vectors.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "platform/json.h"
#include "tests/fakes/fake_qdrant.h"

namespace veskar::rag {

inline platform::Json ReadCorpus() {
  std::filesystem::path path =
      std::filesystem::path(__FILE__).parent_path() / "testdata" / "corpus.json";
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::stringstream text;
  text << in.rdbuf();
  return platform::Json::parse(text.str());
}

inline void LoadCorpus(testing::FakeQdrant& qdrant, const std::string& collection) {
  qdrant.LoadFixture(collection, ReadCorpus());
}

}  // namespace veskar::rag

#endif  // VESKAR_TESTS_CORE_RAG_CORPUS_H_
