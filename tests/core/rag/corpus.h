#ifndef VESKAR_TESTS_CORE_RAG_CORPUS_H_
#define VESKAR_TESTS_CORE_RAG_CORPUS_H_

// The fixture collection of the retrieval tests: wiki passages (including a 12-chunk
// document, a 3-character and a Cyrillic title, and UI guides) and community fits of
// every source, loaded into a fake store with HashEmbed vectors.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "core/rag/qdrant_retriever.h"
#include "platform/json.h"
#include "tests/fakes/fake_embedder.h"
#include "tests/fakes/fake_qdrant.h"

namespace veskar::rag {

inline platform::Json ReadCorpus() {
  // ctest runs from the source root; a compiler cache may turn __FILE__ into a path relative
  // to the build folder, so that form is only the fallback for a program started by hand.
  std::filesystem::path path = "tests/core/rag/testdata/corpus.json";
  if (!std::filesystem::exists(path)) {
    path = std::filesystem::path(__FILE__).parent_path() / "testdata" / "corpus.json";
  }
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::stringstream text;
  text << in.rdbuf();
  return platform::Json::parse(text.str());
}

inline void LoadCorpus(testing::FakeQdrant& qdrant, const std::string& collection) {
  qdrant.LoadFixture(collection, ReadCorpus());
}

// A retriever over `collection` of the fake store, embedding with HashEmbed, top 5.
inline std::unique_ptr<QdrantRetriever> NewHashRetriever(const testing::FakeQdrant& qdrant,
                                                         const std::string& collection) {
  return NewQdrantRetriever(qdrant.BaseURL(), collection, std::make_shared<testing::FakeEmbedder>(),
                            5);
}

// The corpus loaded as "kb", with a retriever over it.
class CorpusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadCorpus(qdrant_, "kb");
    retriever_ = NewHashRetriever(qdrant_, "kb");
  }

  testing::FakeQdrant qdrant_;
  std::unique_ptr<QdrantRetriever> retriever_;
};

}  // namespace veskar::rag

#endif  // VESKAR_TESTS_CORE_RAG_CORPUS_H_
