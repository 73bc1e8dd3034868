// Entry point: the logger first, then the application from the embedded
// configuration; the process ends with the main loop's exit code.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/application.h"
#include "app/installer_modes.h"
#include "config/bundle.h"
#include "system/log.h"

int main(int argc, char** argv) {
  // Before the logger, which would recreate the log folder a purge removes.
  if (const auto code = tessary::app::run_installer_mode(argc, argv)) return *code;
  // WebKit's processes inherit these, so they are set before any thread
  // starts; a value in the environment wins. The popover's scripts are small
  // and mostly idle: the JIT's code and threads, and the DMABUF renderer's
  // buffers, cost memory for no visible gain.
  setenv("JSC_useJIT", "0", 0);
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  const tessary::config::Bundle& bundle = tessary::config::embedded_bundle();
  if (tessary::Status installed = tessary::log::install(bundle.app_identifier, bundle.product_name);
      !installed) {
    std::fprintf(stderr, "%s\n", installed.error().c_str());
    return EXIT_FAILURE;
  }
  // The application lives until the process ends: callbacks still queued on
  // the main loop or on GLib's worker threads may reach it while it exits.
  auto* application = new tessary::app::Application(bundle);
  const int code = application->run(argc, argv);
  std::fflush(nullptr);
  std::_Exit(code);
}
