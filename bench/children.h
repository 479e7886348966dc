#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace bench {

// A program the bench started, with the pipes it was given.
struct Child {
    pid_t pid = -1;
    int in = -1;   // its standard input, when piped
    int out = -1;  // its standard output, when piped (non-blocking)
};

struct SpawnOptions {
    std::string cwd;               // empty: the bench's own
    std::vector<std::string> env;  // NAME=VALUE added to the bench's environment
    bool pipeIn = false;
    bool pipeOut = false;
    std::string log;  // what is not piped goes here (appended)
};

// Starts argv[0] with the arguments that follow. The child gets SIGTERM if the
// bench dies first, so nothing outlives a bench that crashed.
Child spawn(const std::vector<std::string>& argv, const SpawnOptions& options, std::string* error);

// Whether it has ended (and is reaped).
bool hasExited(Child& child);

// SIGTERM, then SIGKILL after `graceMs`; reaps it and closes its pipes. True when
// it ended on the SIGTERM.
bool stop(Child& child, int graceMs = 3000);

}  // namespace bench
