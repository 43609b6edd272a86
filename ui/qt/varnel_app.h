// CVarnelApp: the program. Its one global instance writes the diagnostic trace's first line while
// the program is being loaded, before anything else runs; Run shows the main dialog modally and
// the program ends as soon as the dialog has closed.
//
// The trace goes to standard output, to be redirected to a file by whoever starts the program:
//   varnel > varnel.log
#pragma once

class CVarnelApp {
  public:
    CVarnelApp();
    CVarnelApp(const CVarnelApp&) = delete;
    CVarnelApp& operator=(const CVarnelApp&) = delete;

    // Runs the main dialog to its end. The exit status is 0 however the dialog ended.
    int Run(int& argc, char** argv);
};
