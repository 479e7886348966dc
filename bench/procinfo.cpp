/*
 * Reads a process's processor time, context switches and resident memory from /proc and turns
 * pairs of samples into rates. A caller takes one sample before and one after the stretch it
 * measures, then passes them in that order to the rate functions, which subtract the first from
 * the second. Nothing is kept between calls. A /proc file that cannot be opened reads as empty
 * text, so a vanished process yields zeros or -1 and no error.
 */
#include "bench/procinfo.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/xwatch.h"

namespace bench {

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The value of "Key:" in a /proc status file, or -1.
long statusField(const std::string& text, const std::string& key) {
    // The leading newline ties the key to the start of a line: without it,
    // "voluntary_ctxt_switches" would also match inside "nonvoluntary_ctxt_switches". A key on the
    // very first line is therefore not found.
    const size_t at = text.find("\n" + key + ":");
    if (at == std::string::npos) return -1;
    // The 2 steps over the newline and the colon; stol skips the blanks before the number and
    // stops at a unit such as " kB".
    return std::stol(text.substr(at + key.size() + 2));
}

}  // namespace

CpuSample cpuSample(int pid) {
    CpuSample s;
    s.at = nowUs();
    const std::string base = "/proc/" + std::to_string(pid);

    // The command name may hold blanks and parentheses: fields count from its end.
    const std::string stat = slurp(base + "/stat");
    const size_t close = stat.rfind(')');
    if (close != std::string::npos) {
        // Two past the parenthesis is the state letter: in "7 (a) b) S 1" the last ")" is the one
        // before S.
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        int64_t utime = 0, stime = 0;
        // Field 3 (state) comes first; utime and stime are fields 14 and 15.
        for (int n = 3; n <= 15 && fields >> field; ++n) {
            if (n == 14) utime = std::stoll(field);
            if (n == 15) stime = std::stoll(field);
        }
        s.ticks = utime + stime;
    }

    if (DIR* dir = opendir((base + "/task").c_str())) {
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            const std::string task = base + "/task/" + entry->d_name;
            CpuSample::Thread t;
            std::istringstream sched(slurp(task + "/schedstat"));
            sched >> t.runNs;
            const std::string status = slurp(task + "/status");
            const long voluntary = statusField(status, "voluntary_ctxt_switches");
            const long involuntary = statusField(status, "nonvoluntary_ctxt_switches");
            // A missing field comes back as -1 and must not be taken off the sum.
            if (voluntary > 0) t.switches += voluntary;
            if (involuntary > 0) t.switches += involuntary;
            s.threads[std::atoi(entry->d_name)] = t;
        }
        closedir(dir);
    }
    return s;
}

double cpuPercent(const CpuSample& from, const CpuSample& to) {
    const double seconds = double(to.at - from.at) / 1e6;
    // Ticks become seconds here: at 100 ticks a second, 50 ticks over 2 s are 0.5 s, or 25 %.
    // Several busy threads can take the result past 100.
    const double cpu = double(to.ticks - from.ticks) / double(sysconf(_SC_CLK_TCK));
    return seconds > 0 ? 100.0 * cpu / seconds : 0.0;
}

namespace {

// What the threads of `to` did since `from`; a thread born in between counts whole.
CpuSample::Thread threadDeltas(const CpuSample& from, const CpuSample& to) {
    CpuSample::Thread sum;
    // With thread 7 going from 100 to 250 ns and a new thread 9 at 40 ns, runNs adds up to 150 +
    // 40 = 190.
    for (const auto& [tid, t] : to.threads) {
        const auto before = from.threads.find(tid);
        const CpuSample::Thread base =
            before == from.threads.end() ? CpuSample::Thread{} : before->second;
        sum.runNs += t.runNs - base.runNs;
        sum.switches += t.switches - base.switches;
    }
    return sum;
}

}  // namespace

double cpuPercentPrecise(const CpuSample& from, const CpuSample& to) {
    const double seconds = double(to.at - from.at) / 1e6;
    return seconds > 0 ? 100.0 * double(threadDeltas(from, to).runNs) / 1e9 / seconds : 0.0;
}

double wakeupsPerSecond(const CpuSample& from, const CpuSample& to) {
    const double seconds = double(to.at - from.at) / 1e6;
    return seconds > 0 ? double(threadDeltas(from, to).switches) / seconds : 0.0;
}

Resident resident(int pid) {
    Resident r;
    const std::string status = slurp("/proc/" + std::to_string(pid) + "/status");
    if (status.empty()) return r;
    r.total = statusField(status, "VmRSS");
    r.anon = statusField(status, "RssAnon");
    r.file = statusField(status, "RssFile");
    r.shmem = statusField(status, "RssShmem");
    return r;
}

}  // namespace bench
