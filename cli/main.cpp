// nrvqa: rates the visible quality of a video without a reference.
//
//   nrvqa nameOfTheMovie.yuv WIDTH HEIGHT [FPS] [NumberOfFrames] [startFrame]
//   nrvqa [OPTIONS] FILE ...            (nrvqa --help lists them)
//
// For every analysed frame it prints one row of fifteen impairment values, computed from the luma
// plane, and writes the same row to metricsResultsCSV.txt in the working directory.
#include "cli/run.h"

int main(int argc, char** argv) { return nrvqa::runCommandLine(argc, argv); }
