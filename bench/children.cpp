/*
 * Starts child processes with optional pipes and ends them again, with Child carrying the pid and
 * the parent's pipe ends from call to call. spawn fills it in after the fork, hasExited polls it
 * without blocking, and stop repeats that poll until the grace time runs out, then kills. A pid of
 * -1 means there is no process to signal or wait for; the pipes stay open until stop closes them.
 */
#include "bench/children.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

extern char** environ;

namespace bench {

namespace {

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

Child spawn(const std::vector<std::string>& argv, const SpawnOptions& options, std::string* error) {
    Child child;
    int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1};
    if ((options.pipeIn && ::pipe2(inPipe, O_CLOEXEC) != 0) ||
        (options.pipeOut && ::pipe2(outPipe, O_CLOEXEC) != 0)) {
        *error = std::string("pipe: ") + strerror(errno);
        return child;
    }

    // Everything the child needs is built before the fork.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> envStrings;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        // Names are compared up to the '=': with "HOME=/tmp/a" in options.env, the inherited HOME
        // entry is dropped, so the child sees just the new one.
        for (const std::string& extra : options.env)
            if (extra.substr(0, extra.find('=')) == name) replaced = true;
        if (!replaced) envStrings.push_back(entry);
    }
    for (const std::string& extra : options.env) envStrings.push_back(extra);
    std::vector<char*> envp;
    // These pointers reach into envStrings, so they are taken once it has stopped growing; a
    // reallocation would leave them dangling.
    for (const std::string& e : envStrings) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const pid_t parent = ::getpid();

    const pid_t pid = ::fork();
    if (pid < 0) {
        *error = std::string("fork: ") + strerror(errno);
        return child;
    }
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // A parent that died before prctl took effect sends no death signal; the changed parent
        // pid shows it.
        if (::getppid() != parent) ::_exit(127);
        const int log = options.log.empty()
                            ? ::open("/dev/null", O_WRONLY)
                            : ::open(options.log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        const int devNull = ::open("/dev/null", O_RDONLY);
        ::dup2(options.pipeIn ? inPipe[0] : devNull, STDIN_FILENO);
        ::dup2(options.pipeOut ? outPipe[1] : log, STDOUT_FILENO);
        ::dup2(log, STDERR_FILENO);
        if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(127);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }

    child.pid = pid;
    if (options.pipeIn) {
        ::close(inPipe[0]);
        child.in = inPipe[1];
    }
    if (options.pipeOut) {
        ::close(outPipe[1]);
        child.out = outPipe[0];
        ::fcntl(child.out, F_SETFL, ::fcntl(child.out, F_GETFL) | O_NONBLOCK);
    }
    return child;
}

bool hasExited(Child& child) {
    if (child.pid <= 0) return true;
    int status = 0;
    if (::waitpid(child.pid, &status, WNOHANG) == child.pid) {
        // Once reaped, the pid can be reused by the system, so it is cleared to keep stop from
        // signalling another process.
        child.pid = -1;
        return true;
    }
    return false;
}

bool stop(Child& child, int graceMs) {
    bool clean = true;
    if (child.pid > 0) {
        ::kill(child.pid, SIGTERM);
        int waited = 0;
        // The exit check comes first, so one more follows the last sleep: a graceMs of 3000 gives
        // at most 300 sleeps and 301 checks.
        while (!hasExited(child) && waited < graceMs) {
            ::usleep(10000);
            waited += 10;
        }
        if (child.pid > 0) {
            clean = false;
            ::kill(child.pid, SIGKILL);
            ::waitpid(child.pid, nullptr, 0);
            child.pid = -1;
        }
    }
    closeFd(child.in);
    closeFd(child.out);
    return clean;
}

}  // namespace bench
