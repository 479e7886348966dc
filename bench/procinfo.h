#pragma once

#include <cstdint>
#include <map>

namespace bench {

// What /proc tells of a process at one moment, over all its threads.
struct CpuSample {
    struct Thread {
        int64_t runNs = 0;     // time on a processor, from its schedstat
        int64_t switches = 0;  // context switches: how often it woke
    };
    int64_t at = 0;     // nowUs() when taken
    int64_t ticks = 0;  // utime + stime of /proc/PID/stat (threads that ended included)
    std::map<int, Thread> threads;
};

CpuSample cpuSample(int pid);

// Percent of one core between two samples, from the ticks or, to the
// nanosecond, from schedstat; the latter and the wake-ups leave out a thread
// that ended in between.
double cpuPercent(const CpuSample& from, const CpuSample& to);
double cpuPercentPrecise(const CpuSample& from, const CpuSample& to);
double wakeupsPerSecond(const CpuSample& from, const CpuSample& to);

// The resident set of /proc/PID/status in kB (all -1 when the process is gone):
// in all, and its anonymous, file-backed and shared-memory parts.
struct Resident {
    long total = -1, anon = -1, file = -1, shmem = -1;
};
Resident resident(int pid);

}  // namespace bench
