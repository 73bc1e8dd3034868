// The preferences file as the program reads it: GLib's key-file reader, then
// the values' checks. Whatever the file holds, the preferences read from it
// are valid, and writing them out and reading that back gives the same.
#include <cstdlib>

#include "platform/gtk/away_platform.h"

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > platform::gtk::kMaxPreferencesFileBytes) return 0;  // never read
  auto entries = platform::gtk::preferences_from_data({reinterpret_cast<const char*>(data), size});
  if (!entries) return 0;
  std::vector<std::string> problems;
  const away::Preferences loaded = away::from_file_entries(entries.value(), problems);
  auto as_json = away::from_json(away::to_json(loaded));
  if (!as_json || !(as_json.value() == loaded)) std::abort();
  const auto written = away::to_file_entries(loaded);
  std::vector<std::string> none;
  if (!(away::from_file_entries({written.begin(), written.end()}, none) == loaded) || !none.empty()) std::abort();
  for (const auto& problem : problems) {
    if (problem.size() > 200) std::abort();  // values are cut short for the log
  }
  return 0;
}
