/*
 * Replaces spdlog's default logger with a coloured stderr one, then sets its level from the
 * environment.
 */
#include "journal.h"

#include <cstdlib>
#include <string_view>

#include <glib.h>
#include <spdlog/cfg/env.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

namespace kivo::journal {

void initialiser() {
  const char* filtre = std::getenv("SPDLOG_LEVEL");
  if (filtre == nullptr || !g_utf8_validate(filtre, -1, nullptr)) setenv("SPDLOG_LEVEL", "info", 1);

  auto journal = spdlog::stderr_color_mt("kivo_dashboard");
  journal->set_pattern("%Y-%m-%dT%H:%M:%S.%e %^%-5l%$ %n: %v");
  spdlog::set_default_logger(journal);
  spdlog::set_level(spdlog::level::info);
  // Must come after set_level, which would otherwise put the levels read from SPDLOG_LEVEL back to
  // info.
  spdlog::cfg::load_env_levels();
  spdlog::flush_on(spdlog::level::warn);
}

}  // namespace kivo::journal
