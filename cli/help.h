// The texts the command line prints about itself.
#pragma once

#include <string>

#include "cli/options.h"

namespace nrvqa {

// --help: the usage, every option, the exit statuses and examples.
std::string helpText();

// The positional form's answer to too few arguments, naming the program as it was called.
std::string usageText(const char* program);

// --version: the version, and the engine and SIMD target the options choose.
std::string versionText(const Options& options);

}  // namespace nrvqa
