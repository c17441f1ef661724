#pragma once
// Logging set-up: the filter comes from SPDLOG_LEVEL, "info" when it is unset
// or not valid UTF-8; one line per record with time stamp, level and module.
namespace kivo::journal {

void initialiser();

}  // namespace kivo::journal
