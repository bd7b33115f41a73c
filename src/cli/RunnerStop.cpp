#include "cli/RunnerStop.h"

#include "db/ServerCancel.h"

#include <chrono>

namespace app {

RunnerStop::RunnerStop()
    : m_signals(
          [requested = m_requested] {
            // Asked again, only a statement that has been waiting since is cancelled: not the
            // history's record of the stop.
            const bool again = requested->exchange(true);
            db::cancelRunningStatements(again ? std::chrono::milliseconds(1000)
                                              : std::chrono::milliseconds(0));
          },
          std::chrono::seconds(10),
          "vereveda-cli: o banco de dados não respondeu ao pedido de parada; o programa termina "
          "sem esperar por ele.\n") {}

}  // namespace app
