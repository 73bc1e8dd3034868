/*
 * Reports a state lookup made before registration on stderr, flushes so the text is written, then
 * aborts the process.
 */
#include "bridge/state_registry.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tessary::shell {

void state_missing(std::string_view type_name) {
  const std::string message = "state() called before manage() for " + std::string(type_name);
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace tessary::shell
