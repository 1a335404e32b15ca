#pragma once
// Standard input, output and error that the program was started without.

// Opens each of the descriptors 0, 1 and 2 that is closed (a supervisor or a
// shell line such as `>&- 2>&-` started the program so) on the null device.
// Otherwise the first file the program opens would take that number, and
// lines meant for the stream would go into it: into a decoded output, a log
// file, the event loop's descriptor. So lines for a stream closed from the
// start are dropped without a word, and the run ends as it would otherwise.
// Call it first thing in main, before anything is opened.
void OpenClosedStandardStreams();
