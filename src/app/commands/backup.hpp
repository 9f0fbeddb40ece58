#pragma once
// The process's maintenance commands, besides serving:
//   zorv-pcm backup [DEST]   an online copy of the SQLite database while the server runs
//   zorv-pcm restore FILE    puts a copy back (stop the server first)
#include <string>
#include <vector>

namespace zorv::commands {

// Both answer the process exit status and print their console lines.
int backup(const std::vector<std::string>& args);
int restore(const std::vector<std::string>& args);

// The copy's file name for a moment: "zorv_pcm-YYYYMMDD-HHMMSS.db".
std::string backup_file_name(int year, int month, int day, int hour, int minute, int second);

}  // namespace zorv::commands
