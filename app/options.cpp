#include "app/options.h"
// (filled in by the command-line work)
void parse_options(const std::string&, Options&) {}
std::string check_options(Options&) { return ""; }
std::string options_help() { return "moravine [KEY=value ...]\n"; }
