// The importer's reader of the static-data export, on a damaged file: the input is the file,
// read as the importer reads its three shapes (a mapping of records by id, a list of records,
// a small document), with and without a key filter, and each record's fields read as the
// converters read them. A damaged file must end in an error, never in a fault or a loop.
//   first byte: the shape (mod 3) and whether keys are filtered (bit 2).

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "fuzz/scratch_folder.h"
#include "tools/sde_import/fields.h"
#include "tools/sde_import/yaml_reader.h"

namespace {

namespace sde_import = veskar::sde_import;

// In a folder of this process's own, removed at exit.
const std::filesystem::path& FilePath() {
  static const veskar::fuzz::ScratchFolder folder("fuzz_yaml_import");
  static const std::filesystem::path path = folder.path() / "types.yaml";
  return path;
}

constexpr std::array<std::string_view, 4> kKeys = {"groupID", "name", "published", "mass"};

void ReadFields(const sde_import::YamlNode& record) {
  sde_import::Fields fields;
  (void)fields.OptInt(record, "groupID");
  (void)fields.OptEnglish(record, "name");
  (void)fields.OptBool(record, "published");
  (void)fields.OptReal(record, "mass");
  const sde_import::YamlNode& list = fields.Sequence(record, "traits");
  for (const auto& item : list.items) (void)fields.IntOf(item, "trait");
  const sde_import::YamlNode& map = fields.Mapping(record, "masteries");
  for (const auto& entry : map.entries) (void)fields.IntOfKey(entry.key, entry.value.line, "level");
  if (!fields.ok()) FUZZ_CHECK(fields.error().rfind("line ", 0) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  {
    std::ofstream out(FilePath(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  const sde_import::KeyFilter keep =
      (data[0] & 4) ? sde_import::KeyFilter(kKeys) : sde_import::KeyFilter();
  auto reader = sde_import::YamlReader::Open(FilePath());
  if (!reader) return 0;
  switch (data[0] % 3) {
    case 0: {
      if (!reader->BeginMapping()) return 0;
      std::string key;
      sde_import::YamlNode record;
      for (std::size_t n = 0;; ++n) {
        FUZZ_CHECK(n <= size);  // each record costs input bytes
        auto more = reader->NextEntry(&key, &record, keep);
        if (!more || !*more) break;
        ReadFields(record);
      }
      break;
    }
    case 1: {
      if (!reader->BeginSequence()) return 0;
      sde_import::YamlNode record;
      for (std::size_t n = 0;; ++n) {
        FUZZ_CHECK(n <= size);
        auto more = reader->NextItem(&record, keep);
        if (!more || !*more) break;
        ReadFields(record);
      }
      break;
    }
    default: {
      auto document = reader->ReadDocument(keep);
      if (document) ReadFields(*document);
      break;
    }
  }
  return 0;
}
