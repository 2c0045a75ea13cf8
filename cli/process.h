// What the process sets up before anything else: its standard streams and its signals.
#pragma once

namespace nrvqa {

// Opens /dev/null on each standard descriptor (0, 1, 2) that is closed, so that no file the run
// opens later takes its place. Standard output closed at start is remembered: writing to it fails
// as it would have (sinks/output.h).
void reopenClosedStandardStreams();

// SIGINT, SIGTERM and SIGHUP (unless it is ignored from the start, as under nohup) ask the engine
// to stop after the row in progress (a second one ends the process at once). They stay blocked in
// every thread, and one watcher started here, before any other thread, takes them with sigwait. SIGPIPE and SIGXFSZ are ignored, so that a closed pipe
// and a file-size limit come back as write errors that the outputs report.
void installSignalHandlers();

// The signal that asked the run to stop, or 0.
int stopSignal();
// "SIGINT", "SIGTERM", "SIGHUP".
const char* stopSignalName(int signal);

}  // namespace nrvqa
