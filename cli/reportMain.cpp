// Makes the HTML report of a saved run from its JSON Lines:
//   nrvqa-report SAVED.jsonl REPORT.html [PROFILE.toml]
// The profile is the one to find events with when the saved stream holds none.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "events/profile.h"
#include "sinks/report/report.h"

// Builds the whole report in memory and opens the output only afterwards, so a stream that cannot
// be turned into a report leaves an earlier report file as it was. The status is 2 when the
// arguments, the profile or the opening of the input fail, and 1 when making or writing the output
// fails.
int main(int argc, char** argv) {
    const char* usage = "usage: nrvqa-report SAVED.jsonl REPORT.html [PROFILE.toml]\n";
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf("%s%s", usage,
                    "Makes the HTML report of a saved run from its JSON Lines (the --json stream of nrvqa),\n"
                    "without thumbnails. The stream's own events are shown; a stream without events has them\n"
                    "found again from its rows with PROFILE.toml (default: the built-in profile).\n");
        // printf may only fill a buffer, so the flush is what shows whether the text could be
        // written.
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "%s", usage);
        return 2;
    }
    nrvqa::Profile profile = nrvqa::defaultProfile();
    std::string error;
    if (argc == 4 && !nrvqa::loadProfile(argv[3], &profile, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::perror(argv[1]);
        return 2;
    }
    std::string html;
    if (!nrvqa::reportFromJsonLines(in, argv[1], profile, &html, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary);
    out << html;
    out.close();
    // Tested after the close, which flushes what is still buffered, so an error in the last write
    // is caught. A failed open ends here too, since the stream stays in its failed state.
    if (!out) {
        std::perror(argv[2]);
        return 1;
    }
    return 0;
}
