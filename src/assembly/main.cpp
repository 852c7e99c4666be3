// Velt Server: the HTTP JSON API in front of the Velt ERP's component.
#include <cstdio>
#include <cstdlib>

#include "app/settings/settings.h"
#include "app/veltx/veltx.h"
#include "assembly/servicehost/servicio.h"
#include "checadordeprecios/checador.h"
#include "pkg/logger/logger.h"
#include "platform/heap.h"
#include "platform/stop_signal.h"

int main(int argc, char** argv) {
  // Before any thread starts: a stop is then received only where it is
  // waited for, and always ends the process the orderly way.
  velt::platform::block_stop_signals();
  // Large answers (outside services', the component's) are not kept by the
  // allocator once they are freed.
  velt::platform::give_large_blocks_back_at_once();
  // Start-up order matters: reading the settings writes to the log file, and
  // the component is found through the settings registry.
  velt::log::init_beside_executable();
  // A settings file that exists but cannot be read must not start a server
  // on every interface and a port of the system's choice.
  if (!velt::settings::GetVarFromRegistry()) {
    std::fflush(nullptr);
    std::_Exit(1);
  }
  velt::veltx::init(velt::settings::Registry());
  // The price checker binds its own instance before anything else runs;
  // without one the process ends, whatever the command line asked.
  if (!velt::checadordeprecios::init()) {
    std::fflush(nullptr);
    std::_Exit(1);
  }

  velt::servicio::ExisteVeltLog();
  const int status = velt::servicio::InitServicio(argc, argv);
  // Serving threads may still run (service mode ends while they serve): end
  // the process without running static destructors under them. Standard
  // output is left alone: whatever wrote to it flushed it already, and the
  // access log's thread may be stuck inside it, holding its lock, when its
  // reader stopped reading.
  std::fflush(stderr);
  std::_Exit(status);
}
