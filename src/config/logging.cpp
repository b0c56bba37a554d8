// The root logger from the logging section of the configuration.
#include "config/model.h"
#include "utils/log/assemble.h"

namespace zevo::config {

common::Result<utils::log::Logger> LoggingConfig::Prepare(utils::log::FileRegistry* report, bool keep_stdout_free) const {
    utils::log::Settings s;
    s.console_level = ConsoleLogger.Level;
    s.keep_stdout_free = keep_stdout_free;
    s.file_level = FileLogger.Level;
    s.file_mode = FileLogger.Mode;
    s.destination = FileLogger.Destination();
    s.panic_destination = FileLogger.PanicDestination();
    s.report = report;
    return utils::log::Assemble(s);
}

}  // namespace zevo::config
