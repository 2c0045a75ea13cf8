#pragma once

namespace nrvqa {

// The whole command line: reads the arguments, opens the input and the outputs, runs the engine
// and returns the exit status (cli/exitStatus.h).
int runCommandLine(int argc, char** argv);

}  // namespace nrvqa
