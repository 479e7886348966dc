// lineko-bench: runs the real Lineko against the modem simulator on an X display,
// beside a bare Qt window (lineko-bench-baseline), and measures what the user
// waits for and what the program costs while it waits. Run it through
// bench/run.sh, which provides the display, the window manager, the tray host
// and the session bus.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/children.h"
#include "bench/procinfo.h"
#include "bench/stats.h"
#include "bench/xwatch.h"

namespace fs = std::filesystem;
using namespace bench;

namespace {

// Targets, from the last byte on the line or relative to the baseline.
// The ring: back from the tray within 1.5 times the baseline's byte-to-shown.
constexpr double kRingMedianMs = 25;
constexpr double kRingP95Ms = 40;
constexpr double kRingBaselineRatio = 1.5;
// The caller report: its number on the status line.
constexpr double kReportMedianMs = 40;
constexpr double kReportP95Ms = 60;
constexpr double kIdleCpuPercent = 0.1;
// No wake-ups at all while idle: shown with one decimal, 0.0/s.
constexpr double kIdleWakeupsPerSecond = 0.05;
constexpr double kMemoryRatio = 1.3;
constexpr double kStartupRatio = 1.5;
// "Flat": what the resident set may gain from the end of the warm-up calls to
// the last call, as a share of it.
constexpr double kMemoryGrowth = 0.01;
// The history window on a long history, beside the same window on a short one:
// press to the first rows painted, and what the open window holds in memory.
constexpr double kHistoryOpenMs = 300;
constexpr double kHistoryOpenRatio = 3;
constexpr long kHistoryMemoryKb = 10 * 1024;
constexpr long kHistoryShortCalls = 10;
// "[Modem] Init=ATZ": one set-up from the start, however long the modem is left.
constexpr int kSetUpsWithInitAtz = 1;

// "Borrar" of a long choice and "Exportar..." of a long history: the longest
// the event loop may be held up while either runs.
constexpr double kJobStallMs = 50;

const std::string kLinekoTitle = "Lineko     Ver 1.0";
const std::string kHistoryTitle = "Historial de Llamadas";
const std::string kBaselineTitle = "lineko-bench-baseline";
const std::string kStatusPrefix = "Llamada Entrante del Número: ";

volatile sig_atomic_t interrupted = 0;
void onInterrupt(int) { interrupted = 1; }

struct Options {
    int calls = 200;
    int idleSeconds = 60;
    int startups = 5;
    int historyCalls = 100000;
    int historyOpens = 5;
    int historyRounds = 3;
    int setUpSeconds = 60;
    int deleteCalls = 100000;
    int exportCalls = 1000000;
    std::string lineko = LINEKO_BENCH_LINEKO;
    std::string baseline = LINEKO_BENCH_BASELINE;
    std::string modemsim = LINEKO_BENCH_MODEMSIM;
    std::string fillHistory = LINEKO_BENCH_FILL_HISTORY;
    std::string work;
    std::string report;
    bool keepWork = false;
};

const char* const kUsage =
    "usage: lineko-bench [--calls N] [--idle-seconds S] [--startups K] [--report FILE]\n"
    "                    [--history-calls N] [--history-opens K] [--history-rounds R]\n"
    "                    [--setup-seconds S] [--delete-calls N] [--export-calls N]\n"
    "                    [--work DIR] [--keep-work] [--lineko PATH] [--baseline PATH]\n"
    "                    [--modemsim PATH] [--fill-history PATH]\n"
    "Needs an X display with a window manager and a tray host: use bench/run.sh.\n"
    "Defaults: 200 calls, 60 s idle (twice: before and after the calls), 5 start-ups;\n"
    "the history window opened 5 times in each of 3 runs on 10 and on 100000 calls;\n"
    "a Lineko with [Modem] Init=ATZ left 60 s with the modem;\n"
    "\"Borrar\" of 100000 rows and \"Exportar...\" of 1000000 calls.\n"
    "Exit code: 0 every target met, 2 a target missed, 1 the run failed.\n";

std::optional<Options> parseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string(argv[++i]);
        };
        const auto number = [&](int& out, int min) {
            const auto v = value();
            if (!v) return false;
            char* end = nullptr;
            const long n = strtol(v->c_str(), &end, 10);
            if (*end != '\0' || n < min || n > 1000000) return false;
            out = int(n);
            return true;
        };
        std::optional<std::string> v;
        if (a == "--calls") {
            if (!number(o.calls, 1)) return std::nullopt;
        } else if (a == "--idle-seconds") {
            if (!number(o.idleSeconds, 1)) return std::nullopt;
        } else if (a == "--startups") {
            if (!number(o.startups, 1)) return std::nullopt;
        } else if (a == "--history-calls") {
            if (!number(o.historyCalls, int(kHistoryShortCalls))) return std::nullopt;
        } else if (a == "--history-opens") {
            if (!number(o.historyOpens, 2)) return std::nullopt;
        } else if (a == "--history-rounds") {
            if (!number(o.historyRounds, 1)) return std::nullopt;
        } else if (a == "--setup-seconds") {
            if (!number(o.setUpSeconds, 1)) return std::nullopt;
        } else if (a == "--delete-calls") {
            if (!number(o.deleteCalls, 1000)) return std::nullopt;
        } else if (a == "--export-calls") {
            if (!number(o.exportCalls, 1000)) return std::nullopt;
        } else if (a == "--keep-work") {
            o.keepWork = true;
        } else if (a == "--report" || a == "--work" || a == "--lineko" || a == "--baseline" ||
                   a == "--modemsim" || a == "--fill-history") {
            if (!(v = value())) return std::nullopt;
            if (a == "--report") o.report = *v;
            if (a == "--work") o.work = *v;
            if (a == "--lineko") o.lineko = *v;
            if (a == "--baseline") o.baseline = *v;
            if (a == "--modemsim") o.modemsim = *v;
            if (a == "--fill-history") o.fillHistory = *v;
        } else {
            return std::nullopt;
        }
    }
    return o;
}

// One line of LINEKO_TRACE: "MICROSECONDS STEP TEXT".
struct TraceLine {
    int64_t us = 0;
    std::string step;
    std::string text;
};

class TraceReader {
public:
    bool open(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        return fd_ >= 0;
    }
    ~TraceReader() {
        if (fd_ >= 0) ::close(fd_);
    }
    void read() {
        if (fd_ < 0) return;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd_, buffer, sizeof buffer)) > 0) partial_.append(buffer, size_t(n));
        size_t end;
        while ((end = partial_.find('\n')) != std::string::npos) {
            const std::string line = partial_.substr(0, end);
            partial_.erase(0, end + 1);
            TraceLine t;
            const size_t a = line.find(' ');
            const size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
            if (a == std::string::npos) continue;
            t.us = std::stoll(line.substr(0, a));
            t.step = line.substr(a + 1, b == std::string::npos ? b : b - a - 1);
            t.text = b == std::string::npos ? std::string() : line.substr(b + 1);
            lines.push_back(std::move(t));
        }
    }
    // The first line of `step` from index `from` on whose text ends in `suffix`.
    const TraceLine* find(size_t from, const std::string& step,
                          const std::string& suffix = {}) const {
        for (size_t i = from; i < lines.size(); ++i) {
            const TraceLine& t = lines[i];
            if (t.step == step && t.text.size() >= suffix.size() &&
                t.text.compare(t.text.size() - suffix.size(), suffix.size(), suffix) == 0)
                return &t;
        }
        return nullptr;
    }

    std::vector<TraceLine> lines;

private:
    int fd_ = -1;
    std::string partial_;
};

// lineko-modemsim with --stdin-control: one command a line, one reply a line.
struct Sim {
    Child child;
    std::string buffered;
    std::deque<std::string> lines;
    std::string path;  // the pty, its first line

    void read() {
        if (child.out < 0) return;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(child.out, buffer, sizeof buffer)) > 0)
            buffered.append(buffer, size_t(n));
        size_t end;
        while ((end = buffered.find('\n')) != std::string::npos) {
            lines.push_back(buffered.substr(0, end));
            buffered.erase(0, end + 1);
        }
    }
};

// When a command went to the simulator and when its reply came back: the bytes
// it puts on the line are written in between.
struct Sent {
    int64_t sentAt = 0;
    int64_t repliedAt = 0;
    bool ok = false;
    std::string reply;
};

// A program under measure; it is stopped when this goes out of scope.
struct Program {
    std::string name;
    std::vector<std::string> argv;
    SpawnOptions options;
    std::string title;
    Child child;
    WatchedWindow* window = nullptr;

    Program() = default;
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    ~Program() {
        if (child.pid > 0) stop(child);
    }
    int pid() const { return child.pid; }
};

struct CallFigures {
    std::vector<double> ring;          // last ring byte to window viewable
    std::vector<double> baselineRing;  // the same for the baseline, mapped again on a byte
    std::vector<double> ringHandled;   // last ring byte to the ring acted on
    std::vector<double> report;        // last report byte to the number set on the status line
    std::vector<std::pair<int, Resident>> memory;  // after so many calls
    double lineStampSpreadMs = 0;                  // widest gap between a command and its reply
    int windowsReplaced = 0;
    int failures = 0;
};

struct IdleFigures {
    double lineko = 0, linekoPrecise = 0, linekoWakeups = 0;
    double baseline = 0, baselinePrecise = 0, baselineWakeups = 0;
    double seconds = 0;
};

// The history window in processes of their own, on one history size.
struct HistoryFigures {
    long calls = 0;
    std::vector<double> first;    // press to the first rows painted, a process's first opening
    std::vector<double> again;    // the same, each opening after the first
    std::vector<double> shown;    // press to the window viewable, every opening
    std::vector<double> pressed;  // press to the button's handler (LINEKO_TRACE)
    std::vector<double> closedKb,
        openKb;  // resident before the first opening, and open after the last
    int failures = 0;
};

// A Lineko whose settings file adds "ATZ" of the user's own to the set-up, left
// with the modem for a while from its start.
struct SetUpFigures {
    double seconds = 0;
    int usersLines = -1;  // how often "ATZ\r" reached the modem: once a set-up
    int ownFirsts = -1;   // how often "ATV0\r" did: twice a set-up, before and after it
    std::string status;   // the modem's state at the end, as the simulator says it
    bool numeric = false, callerId = false, answersNever = false;
};

// A long job of the history window in a Lineko of its own: how long its event
// loop was held up from the key that started the job until the job had ended
// and the window had taken its outcome, seen from outside by pinging the window
// every few milliseconds.
struct JobFigures {
    long calls = 0;
    double longestStallMs = 0;  // the slowest answer to a ping, or a ping never answered
    double medianAnswerMs = 0;
    int pings = 0, unanswered = 0;
    double jobMs = 0;     // the job's start to its end, from LINEKO_TRACE
    std::string outcome;  // its outcome and count, from LINEKO_TRACE
    bool ran = false;
};

struct Results {
    std::vector<double> startLineko, startBaseline;  // ms to the window shown
    Resident linekoAtStart, baselineAtStart, linekoAtEnd, baselineAtEnd;
    IdleFigures idleBefore, idleAfter;
    CallFigures calls;
    HistoryFigures historyShort, historyLong;
    SetUpFigures setUps;
    JobFigures deleteJob, exportJob;
};

std::string fixed(double v, int decimals) {
    std::ostringstream s;
    s << std::fixed << std::setprecision(decimals) << v;
    return s.str();
}

std::string mb(long kb) { return fixed(double(kb) / 1024.0, 1); }

class Bench {
public:
    explicit Bench(Options options) : o_(std::move(options)) {}
    ~Bench() { cleanUp(); }

    int run();

private:
    bool setUp();
    void cleanUp();
    bool startSim(Sim& sim, const std::string& link, const std::string& log);
    std::optional<Sent> command(Sim& sim, const std::string& line);
    bool pumpUntil(const std::function<bool()>& done, int timeoutMs, int pollMs = 1);
    void pumpFor(int ms, int pollMs = 1) {
        pumpUntil([] { return false; }, ms, pollMs);
    }
    void describeLineko(Program& p, bool traced, const std::string& folder = {});
    bool writeSettings(const std::string& folder, const std::string& modemInit = {});
    bool measureSetUps(SetUpFigures& f);
    bool fillHistory(const std::string& folder, long calls);
    bool openHistory(Program& lineko, WatchedWindow& window, bool first, HistoryFigures& f);
    bool measureHistory(const std::string& folder, HistoryFigures& f);
    bool measureJob(bool exporting, JobFigures& f);
    void describeBaseline(Program& p);
    std::optional<double> start(Program& p);
    void end(Program& p);
    bool toTray(Program& lineko);
    bool iconify(Program& p);
    bool measureStartups(std::vector<double>& lineko, std::vector<double>& baseline);
    IdleFigures idle(Program& lineko, Program& baseline);
    bool calls(Program& lineko, Program& baseline, CallFigures& f);
    static std::string report(const Results& r, bool* met);

    Options o_;
    std::string work_;
    bool madeWork_ = false;
    XWatch x_;
    Sim lineSim_, baseSim_;
    TraceReader trace_;
    bool failed_ = false;
    // Calls come at any moment of the program's poll, not in step with it.
    std::mt19937 random_{7};
    std::uniform_int_distribution<int> jitterMs_{0, 99};
};

bool Bench::pumpUntil(const std::function<bool()>& done, int timeoutMs, int pollMs) {
    const int64_t deadline = nowUs() + int64_t(timeoutMs) * 1000;
    for (;;) {
        x_.dispatch();
        lineSim_.read();
        baseSim_.read();
        trace_.read();
        if (done()) return true;
        if (interrupted) return false;
        const int64_t left = deadline - nowUs();
        if (left <= 0) return false;
        pollfd fds[3] = {
            {x_.fd(), POLLIN, 0}, {lineSim_.child.out, POLLIN, 0}, {baseSim_.child.out, POLLIN, 0}};
        // The trace is a file: it is read at each turn, every pollMs at the latest.
        ::poll(fds, 3, int(std::min<int64_t>(left / 1000 + 1, pollMs)));
    }
}

bool Bench::startSim(Sim& sim, const std::string& link, const std::string& log) {
    std::string error;
    SpawnOptions options;
    options.pipeIn = true;
    options.pipeOut = true;
    options.log = log;
    sim.child = spawn({o_.modemsim, "--link", link, "--stdin-control"}, options, &error);
    if (sim.child.pid < 0) {
        std::cerr << "lineko-bench: " << o_.modemsim << ": " << error << "\n";
        return false;
    }
    if (!pumpUntil([&] { return !sim.lines.empty() || hasExited(sim.child); }, 10000) ||
        sim.lines.empty()) {
        std::cerr << "lineko-bench: the modem simulator did not start (see " << log << ")\n";
        return false;
    }
    sim.path = sim.lines.front();
    sim.lines.pop_front();
    return true;
}

std::optional<Sent> Bench::command(Sim& sim, const std::string& line) {
    Sent s;
    sim.lines.clear();
    const std::string bytes = line + "\n";
    s.sentAt = nowUs();
    if (::write(sim.child.in, bytes.data(), bytes.size()) != ssize_t(bytes.size()))
        return std::nullopt;
    if (!pumpUntil([&] { return !sim.lines.empty(); }, 5000)) return std::nullopt;
    s.repliedAt = nowUs();
    s.ok = sim.lines.front().rfind("ok", 0) == 0;
    s.reply = sim.lines.front();
    sim.lines.pop_front();
    return s;
}

bool Bench::setUp() {
    if (o_.work.empty()) {
        char tmpl[] = "/tmp/lineko-bench.XXXXXX";
        if (::mkdtemp(tmpl) == nullptr) {
            std::cerr << "lineko-bench: mkdtemp: " << strerror(errno) << "\n";
            return false;
        }
        work_ = tmpl;
        madeWork_ = true;
    } else {
        work_ = fs::absolute(o_.work).string();
        fs::create_directories(work_);
    }

    std::string error;
    if (!x_.connect(&error)) {
        std::cerr << "lineko-bench: " << error << "\n";
        return false;
    }
    if (!pumpUntil([&] { return x_.windowManagerRunning() && x_.trayHostRunning(); }, 15000, 50)) {
        std::cerr << "lineko-bench: no window manager or no tray host on the display\n";
        return false;
    }

    if (!startSim(lineSim_, work_ + "/modem", work_ + "/modemsim.log") ||
        !startSim(baseSim_, work_ + "/baseline-modem", work_ + "/baseline-modemsim.log"))
        return false;

    return writeSettings(work_);
}

bool Bench::writeSettings(const std::string& folder, const std::string& modemInit) {
    fs::create_directories(folder);
    std::ofstream ini(folder + "/Lineko.INI");
    ini << "[IDConfig]\nPort=Com1\nSpeed=9600\nParity=N\nBitData=8\nBitStop=1\nNoComm=\n"
           "TypeLine=2\n\n[Ports]\nCom1="
        << work_ << "/modem\n";
    if (!modemInit.empty()) ini << "\n[Modem]\nInit=" << modemInit << "\n";
    return bool(ini);
}

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::string fromHex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

bool Bench::measureSetUps(SetUpFigures& f) {
    const std::string folder = work_ + "/init-atz";
    if (!writeSettings(folder, "ATZ")) return false;
    const auto cleared = command(lineSim_, "clear");
    if (!cleared || !cleared->ok) return false;
    Program l;
    describeLineko(l, false, folder);
    const int64_t t0 = nowUs();
    if (!start(l)) return false;
    // Only the lines the program sends are of interest: the bench stays out of the way.
    pumpFor(o_.setUpSeconds * 1000, 500);
    const auto received = command(lineSim_, "received");
    const auto status = command(lineSim_, "status");
    f.seconds = double(nowUs() - t0) / 1e6;
    end(l);
    if (!received || !received->ok || !status || !status->ok) return false;
    const std::string bytes = fromHex(received->reply.size() > 3 ? received->reply.substr(3) : "");
    f.usersLines = int(occurrences(bytes, "ATZ\r"));
    f.ownFirsts = int(occurrences(bytes, "ATV0\r"));
    f.status = status->reply.substr(3);
    f.numeric = status->reply.find(" verbose=0") != std::string::npos;
    f.callerId = status->reply.find(" cid=1") != std::string::npos;
    // S0 is the number of rings to answer after: 0 never, 255 as good as never.
    f.answersNever = status->reply.find(" s0=255 ") != std::string::npos ||
                     status->reply.find(" s0=0 ") != std::string::npos;
    return true;
}

std::string shellQuoted(const std::string& s) {
    std::string q = "'";
    for (const char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// "Llamadas.db" beside the folder's "Lineko.INI", with `calls` calls, made
// before Lineko starts there.
bool Bench::fillHistory(const std::string& folder, long calls) {
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm"})
        fs::remove(folder + "/Llamadas.db" + suffix, ec);
    const std::string command = shellQuoted(o_.fillHistory) + " " + shellQuoted(folder) + " " +
                                std::to_string(calls) + " >>" + shellQuoted(work_ + "/fill.log") +
                                " 2>&1";
    if (std::system(command.c_str()) != 0) {
        std::cerr << "lineko-bench: could not fill the history in " << folder << " (see " << work_
                  << "/fill.log)\n";
        return false;
    }
    return true;
}

void Bench::cleanUp() {
    for (Sim* sim : {&lineSim_, &baseSim_}) {
        if (sim->child.pid <= 0) continue;
        // "quit" lets it remove its link; a signal does too, should it not answer.
        const std::string quit = "quit\n";
        [[maybe_unused]] const ssize_t n = ::write(sim->child.in, quit.data(), quit.size());
        for (int i = 0; i < 100 && !hasExited(sim->child); ++i) ::usleep(10000);
        stop(sim->child);
    }
    if (madeWork_ && !o_.keepWork && !failed_) {
        std::error_code ec;
        fs::remove_all(work_, ec);
        madeWork_ = false;
    } else if (!work_.empty() && madeWork_) {
        std::cerr << "lineko-bench: logs and trace kept in " << work_ << "\n";
        madeWork_ = false;
    }
}

void Bench::describeLineko(Program& p, bool traced, const std::string& folder) {
    p.name = "lineko";
    p.argv = {o_.lineko};
    p.options.cwd = folder.empty() ? work_ : folder;
    p.options.log = work_ + "/lineko.log";
    p.options.env = {"QT_QPA_PLATFORM=xcb"};
    if (traced) p.options.env.push_back("LINEKO_TRACE=" + work_ + "/trace.log");
    p.title = kLinekoTitle;
}

void Bench::describeBaseline(Program& p) {
    p.name = "baseline";
    p.argv = {o_.baseline, work_ + "/baseline-modem"};
    p.options.cwd = work_;
    p.options.log = work_ + "/baseline.log";
    p.options.env = {"QT_QPA_PLATFORM=xcb"};
    p.title = kBaselineTitle;
}

// Milliseconds from the start of the process to its window being shown.
std::optional<double> Bench::start(Program& p) {
    std::string error;
    const int64_t t0 = nowUs();
    p.child = spawn(p.argv, p.options, &error);
    if (p.child.pid < 0) {
        std::cerr << "lineko-bench: " << p.argv[0] << ": " << error << "\n";
        return std::nullopt;
    }
    p.window = &x_.watch(p.child.pid, p.title);
    const int pid = p.child.pid;
    if (!pumpUntil([&] { return p.window->viewable || hasExited(p.child); }, 20000) ||
        !p.window->viewable) {
        std::cerr << "lineko-bench: the window of " << p.name << " (pid " << pid
                  << ") did not show (see " << p.options.log << ")\n";
        return std::nullopt;
    }
    return double(p.window->shownAt - t0) / 1000.0;
}

void Bench::end(Program& p) {
    const int pid = p.child.pid;
    if (!stop(p.child)) std::cerr << "lineko-bench: " << p.name << " had to be killed\n";
    x_.forget(pid);
    p.window = nullptr;
}

bool Bench::iconify(Program& p) {
    x_.iconify(*p.window);
    return pumpUntil([&] { return !p.window->viewable; }, 5000);
}

// Into the tray as through the minimise button: the window manager iconifies
// the window, Lineko puts its icon in the tray and hides the window.
bool Bench::toTray(Program& lineko) {
    const size_t mark = trace_.lines.size();
    x_.iconify(*lineko.window);
    if (!pumpUntil([&] { return trace_.find(mark, "tray") && !lineko.window->viewable; }, 5000))
        return false;
    // The window manager lets the hidden window go (or the program destroys it, to
    // make it anew for the next show): only then is it in the tray the way a user
    // leaves it there.
    pumpUntil([&] { return lineko.window->id == 0 || lineko.window->parent == x_.root(); }, 1000);
    pumpFor(20);
    return true;
}

// One opening of the history window, its button pressed from the keyboard as
// a user does it (Space on the focused button; Shift+Tab from the number entry
// reaches it, the last in the Tab order), up to its first rows painted.
bool Bench::openHistory(Program& lineko, WatchedWindow& window, bool first, HistoryFigures& f) {
    constexpr uint32_t kTab = 0xff09, kShift = 0xffe1, kSpace = 0x20;
    // The main window gets the keyboard back; its focus stays on the button
    // between openings.
    x_.activate(*lineko.window);
    pumpFor(300);
    if (first && !x_.key(kTab, kShift)) {
        std::cerr << "lineko-bench: the display has no XTEST extension to press the button\n";
        return false;
    }
    pumpFor(100);
    const size_t mark = trace_.lines.size();
    const int64_t pressedAt = nowUs();
    if (!x_.key(kSpace)) return false;
    const TraceLine* painted = nullptr;
    if (!pumpUntil(
            [&] {
                return (painted = trace_.find(mark, "history-painted")) && window.viewable &&
                       window.shownAt >= pressedAt;
            },
            10000))
        return false;
    (first ? f.first : f.again).push_back(double(painted->us - pressedAt) / 1000.0);
    f.shown.push_back(double(window.shownAt - pressedAt) / 1000.0);
    if (const TraceLine* t = trace_.find(mark, "history-pressed"))
        f.pressed.push_back(double(t->us - pressedAt) / 1000.0);
    pumpFor(300);
    return true;
}

// A Lineko of its own on a history of f.calls calls in `folder`: the history
// window opened and closed o_.historyOpens times, the memory taken with it open.
bool Bench::measureHistory(const std::string& folder, HistoryFigures& f) {
    Program l;
    describeLineko(l, true, folder);
    if (!start(l)) return false;
    // Up, talking to the modem and idle before the first press, as a user finds it.
    pumpFor(2000);
    const Resident closed = resident(l.pid());
    WatchedWindow& window = x_.watch(l.pid(), kHistoryTitle);
    for (int i = 0; i < o_.historyOpens && !interrupted; ++i) {
        if (!openHistory(l, window, i == 0, f)) {
            std::cerr << "lineko-bench: the history window (" << f.calls
                      << " calls) did not open and paint\n";
            ++f.failures;
            return false;
        }
        if (i + 1 == o_.historyOpens) {
            f.closedKb.push_back(double(closed.total));
            f.openKb.push_back(double(resident(l.pid()).total));
        }
        x_.close(window);
        if (!pumpUntil([&] { return !window.viewable; }, 5000)) {
            std::cerr << "lineko-bench: the history window did not close\n";
            ++f.failures;
            return false;
        }
        pumpFor(300);
    }
    end(l);
    return !interrupted;
}

// "Borrar" of every row of a long history, or "Exportar..." of a longer one,
// driven from the keyboard in a Lineko of its own: the rows loaded page by page
// (Ctrl+End), all chosen (Ctrl+A), Delete and "y" in the box; or Shift+Tab from
// the table to "Exportar..." (the last in the Tab order, and the only button
// there that is never disabled), Space, and Return in the file dialog, which offers
// $HOME/Llamadas.csv (HOME is the scratch folder). Pings go to the history
// window from the last key on.
bool Bench::measureJob(bool exporting, JobFigures& f) {
    constexpr uint32_t kTab = 0xff09, kShift = 0xffe1, kSpace = 0x20, kReturn = 0xff0d,
                       kEnd = 0xff57, kControl = 0xffe3, kDelete = 0xffff, kA = 0x61, kY = 0x79;
    const char* const what = exporting ? "\"Exportar...\"" : "\"Borrar\"";
    const auto fail = [&](const std::string& why) {
        std::cerr << "lineko-bench: " << what << ": " << why << "\n";
        return false;
    };
    const std::string folder = work_ + (exporting ? "/export-history" : "/delete-history");
    if (!writeSettings(folder) || !fillHistory(folder, f.calls)) return false;
    Program l;
    describeLineko(l, true, folder);
    if (exporting) l.options.env.push_back("HOME=" + folder);
    if (!start(l)) return false;
    pumpFor(2000);
    WatchedWindow& window = x_.watch(l.pid(), kHistoryTitle);
    HistoryFigures opened;
    if (!openHistory(l, window, true, opened)) return fail("the history window did not open");
    x_.activate(window);
    pumpFor(300);

    size_t mark = trace_.lines.size();
    if (exporting) {
        x_.key(kTab, kShift);
        pumpFor(200);
        x_.key(kSpace);
        pumpFor(1500);  // the file dialog
    } else {
        long rows = 0;
        for (int press = 0; rows < f.calls && press < f.calls / 200 + 100 && !interrupted;
             ++press) {
            const size_t before = trace_.lines.size();
            x_.key(kEnd, kControl);
            pumpUntil([&] { return trace_.find(before, "history-rows") != nullptr; }, 1000);
            for (size_t i = before; i < trace_.lines.size(); ++i)
                if (trace_.lines[i].step == "history-rows")
                    rows = std::max(rows, std::stol(trace_.lines[i].text));
        }
        if (rows < f.calls) return fail("only " + std::to_string(rows) + " rows were loaded");
        pumpFor(300);
        x_.key(kA, kControl);
        pumpFor(300);
        x_.key(kDelete);
        pumpFor(700);  // the box
    }

    mark = trace_.lines.size();
    std::map<uint32_t, int64_t> sent, answered;
    uint32_t serial = 0;
    int64_t lastPing = 0, endSeen = 0;
    const TraceLine *started = nullptr, *ended = nullptr;
    const auto pingAndCollect = [&] {
        const int64_t now = nowUs();
        if (now - lastPing >= 2000) {
            x_.ping(window, ++serial);
            sent[serial] = lastPing = now;
        }
        for (const auto& [s, at] : x_.takePongs()) answered[s] = at;
        if (!started) started = trace_.find(mark, "history-job");
        if (!ended && (ended = trace_.find(mark, "history-job-end"))) endSeen = now;
    };
    x_.key(exporting ? kReturn : kY);
    // The job, then what the window does with its outcome (the rows leave the
    // table), then the answers still on their way.
    pumpUntil(
        [&] {
            pingAndCollect();
            return ended && nowUs() - endSeen > 500000;
        },
        300000, 1);
    if (!started || !ended) return fail("the job did not start and end");
    pumpUntil(
        [&] {
            for (const auto& [s, at] : x_.takePongs()) answered[s] = at;
            return answered.size() >= sent.size();
        },
        2000);
    const int64_t now = nowUs();
    std::vector<double> answers;
    for (const auto& [s, at] : sent) {
        const auto a = answered.find(s);
        if (a == answered.end()) ++f.unanswered;
        answers.push_back(double((a == answered.end() ? now : a->second) - at) / 1000.0);
    }
    const Summary summary = summarize(answers);
    f.pings = int(sent.size());
    f.longestStallMs = summary.max;
    f.medianAnswerMs = summary.median;
    f.jobMs = double(ended->us - started->us) / 1000.0;
    f.outcome = ended->text;
    f.ran = true;
    if (!exporting && started->text != "delete " + std::to_string(f.calls))
        return fail("the job was " + started->text + ", not of every row");
    if (f.outcome != "Done " + std::to_string(f.calls)) return fail("it ended " + f.outcome);
    end(l);
    return !interrupted;
}

bool Bench::measureStartups(std::vector<double>& lineko, std::vector<double>& baseline) {
    // One round first, unmeasured, so that both start from a warm file cache.
    for (int round = -1; round < o_.startups; ++round) {
        Program b;
        describeBaseline(b);
        const auto tb = start(b);
        if (!tb) return false;
        pumpFor(300);
        end(b);

        Program l;
        describeLineko(l, false);
        const auto tl = start(l);
        if (!tl) return false;
        // Up and talking to the modem before it is asked to end.
        pumpFor(300);
        end(l);
        if (round >= 0) {
            baseline.push_back(*tb);
            lineko.push_back(*tl);
        }
    }
    return true;
}

IdleFigures Bench::idle(Program& lineko, Program& baseline) {
    IdleFigures f;
    const CpuSample l0 = cpuSample(lineko.pid()), b0 = cpuSample(baseline.pid());
    // The bench itself stays out of the way meanwhile.
    pumpFor(o_.idleSeconds * 1000, 500);
    const CpuSample l1 = cpuSample(lineko.pid()), b1 = cpuSample(baseline.pid());
    f.seconds = double(l1.at - l0.at) / 1e6;
    f.lineko = cpuPercent(l0, l1);
    f.linekoPrecise = cpuPercentPrecise(l0, l1);
    f.linekoWakeups = wakeupsPerSecond(l0, l1);
    f.baseline = cpuPercent(b0, b1);
    f.baselinePrecise = cpuPercentPrecise(b0, b1);
    f.baselineWakeups = wakeupsPerSecond(b0, b1);
    return f;
}

bool Bench::calls(Program& lineko, Program& baseline, CallFigures& f) {
    // A ring within this long of the last one belongs to the same call, whose
    // number the status line already shows (CallFraming::kRingGapMs, 8 s, in
    // modem/callframing.h): each call waits it out, with a margin.
    constexpr int64_t kCallGapUs = (8000 + 250) * 1000;
    int64_t lastRingAt = 0;
    const int every = std::max(1, o_.calls / 10);
    for (int i = 0; i < o_.calls && !interrupted; ++i) {
        const auto fail = [&](const char* what) {
            std::cerr << "lineko-bench: call " << i + 1 << ": " << what << "\n";
            ++f.failures;
            pumpFor(1000);
            return f.failures < 5;
        };
        if (lineko.window->viewable && !toTray(lineko)) {
            if (!fail("the window did not go to the tray")) return false;
            continue;
        }

        // A ring, as the modem sends it in numeric mode.
        if (lastRingAt != 0) {
            const int64_t wait = lastRingAt + kCallGapUs - nowUs();
            if (wait > 0) pumpFor(int(wait / 1000) + 1, 50);
        }
        pumpFor(jitterMs_(random_));
        size_t mark = trace_.lines.size();
        const auto ring = command(lineSim_, "raw 32 0d");
        if (!ring || !ring->ok) return false;
        lastRingAt = ring->sentAt;
        if (!pumpUntil(
                [&] { return lineko.window->viewable && lineko.window->shownAt >= ring->sentAt; },
                5000)) {
            if (!fail("the ring did not bring the window back")) return false;
            continue;
        }
        f.ring.push_back(double(lineko.window->shownAt - ring->sentAt) / 1000.0);
        if (const TraceLine* t = trace_.find(mark, "ring"))
            f.ringHandled.push_back(double(t->us - ring->sentAt) / 1000.0);
        f.lineStampSpreadMs =
            std::max(f.lineStampSpreadMs, double(ring->repliedAt - ring->sentAt) / 1000.0);
        pumpFor(20 + jitterMs_(random_));

        // The caller report, a burst of its own after the ring; a new number each
        // call so that the status line changes every time.
        const std::string number = std::to_string(5550000001LL + i);
        mark = trace_.lines.size();
        const auto report = command(
            lineSim_, "send \\r\\nDATE = 0101\\r\\nTIME = 1200\\r\\nNMBR = " + number + "\\r\\n");
        if (!report || !report->ok) return false;
        const TraceLine* shown = nullptr;
        if (!pumpUntil([&] { return (shown = trace_.find(mark, "status", ": " + number)); },
                       5000)) {
            if (!fail("the number did not reach the status line")) return false;
            continue;
        }
        f.report.push_back(double(shown->us - report->sentAt) / 1000.0);
        f.lineStampSpreadMs =
            std::max(f.lineStampSpreadMs, double(report->repliedAt - report->sentAt) / 1000.0);

        if ((i + 1) % every == 0 || i + 1 == o_.calls)
            f.memory.emplace_back(i + 1, resident(lineko.pid()));

        // The floor, in the same run: the baseline iconified, and a byte on its line.
        if (!iconify(baseline)) {
            if (!fail("the baseline did not iconify")) return false;
            continue;
        }
        pumpFor(20 + jitterMs_(random_));
        const auto byte = command(baseSim_, "raw 32 0d");
        if (!byte || !byte->ok) return false;
        if (!pumpUntil(
                [&] {
                    return baseline.window->viewable && baseline.window->shownAt >= byte->sentAt;
                },
                5000)) {
            if (!fail("the byte did not bring the baseline back")) return false;
            continue;
        }
        f.baselineRing.push_back(double(baseline.window->shownAt - byte->sentAt) / 1000.0);
        pumpFor(20);
    }
    // The last call ends as every other did, 8 s after its last ring: that end
    // (the history's row, the notification's last update) belongs to the calls,
    // and the idle that follows them starts once it is over.
    if (lastRingAt != 0 && !interrupted) {
        const int64_t wait = lastRingAt + kCallGapUs - nowUs();
        if (wait > 0) pumpFor(int(wait / 1000) + 1, 50);
    }
    return !interrupted;
}

std::string verdict(bool ok) { return ok ? "met" : "**missed**"; }

std::string mbs(const Resident& r) {
    return mb(r.total) + " (" + mb(r.anon) + " anon, " + mb(r.file) + " file)";
}

std::string Bench::report(const Results& res, bool* met) {
    const CallFigures& f = res.calls;
    const Summary ring = summarize(f.ring), handled = summarize(f.ringHandled),
                  baseRing = summarize(f.baselineRing), caller = summarize(f.report),
                  sl = summarize(res.startLineko), sb = summarize(res.startBaseline);
    const double memRatio = double(res.linekoAtStart.total) / double(res.baselineAtStart.total);
    const double memRatioEnd = double(res.linekoAtEnd.total) / double(res.baselineAtEnd.total);
    const double startRatio = sl.median / sb.median;
    // Growth is counted from the end of the first tenth of the calls: what the
    // first calls load (glyphs, the tray icon's pictures) is paid once.
    const int warmCalls = f.memory.empty() ? 0 : f.memory.front().first;
    const long warm = f.memory.empty() ? res.linekoAtStart.total : f.memory.front().second.total;
    const long growth = res.linekoAtEnd.total - warm;
    const bool flat = double(growth) <= kMemoryGrowth * double(warm);

    const double ringLimit = std::min(kRingMedianMs, kRingBaselineRatio * baseRing.median);
    const bool ringOk =
        ring.count > 0 && baseRing.count > 0 && ring.median <= ringLimit && ring.p95 <= kRingP95Ms;
    const bool callerOk =
        caller.count > 0 && caller.median <= kReportMedianMs && caller.p95 <= kReportP95Ms;
    const auto idleMet = [](const IdleFigures& i) {
        return i.lineko <= kIdleCpuPercent && i.linekoWakeups < kIdleWakeupsPerSecond;
    };
    const bool idleOk = idleMet(res.idleBefore) && idleMet(res.idleAfter);
    const bool memOk = memRatio <= kMemoryRatio && memRatioEnd <= kMemoryRatio && flat;
    const bool startOk = startRatio <= kStartupRatio;
    const HistoryFigures &hs = res.historyShort, &hl = res.historyLong;
    const Summary firstShort = summarize(hs.first), firstLong = summarize(hl.first),
                  againShort = summarize(hs.again), againLong = summarize(hl.again),
                  shownShort = summarize(hs.shown), shownLong = summarize(hl.shown),
                  pressedLong = summarize(hl.pressed);
    const double openShort = summarize(hs.openKb).median, openLong = summarize(hl.openKb).median;
    const double closedShort = summarize(hs.closedKb).median,
                 closedLong = summarize(hl.closedKb).median;
    const auto openMet = [](const Summary& longer, const Summary& shorter) {
        return longer.count > 0 && shorter.count > 0 && longer.median <= kHistoryOpenMs &&
               longer.median <= kHistoryOpenRatio * shorter.median;
    };
    const bool firstOk = openMet(firstLong, firstShort);
    const bool againOk = openMet(againLong, againShort);
    const bool historyMemOk = !hl.openKb.empty() && !hs.openKb.empty() &&
                              openLong - openShort <= double(kHistoryMemoryKb);
    const bool historyOk =
        firstOk && againOk && historyMemOk && hs.failures == 0 && hl.failures == 0;
    const SetUpFigures& su = res.setUps;
    const bool setUpsOk = su.usersLines == kSetUpsWithInitAtz &&
                          su.ownFirsts == 2 * kSetUpsWithInitAtz && su.numeric && su.callerId &&
                          su.answersNever;
    const auto jobMet = [](const JobFigures& j) {
        return j.ran && j.unanswered == 0 && j.longestStallMs < kJobStallMs;
    };
    const bool jobsOk = jobMet(res.deleteJob) && jobMet(res.exportJob);
    *met = ringOk && callerOk && idleOk && memOk && startOk && f.failures == 0 && historyOk &&
           setUpsOk && jobsOk;

    std::ostringstream r;
    r << "| Measure | Lineko | Baseline | Target | |\n|---|---|---|---|---|\n";
    r << "| Ring's last byte on the line to the window shown from the tray, median / p95 ("
      << ring.count << " calls; baseline: byte to mapped again, as Lineko) | "
      << fixed(ring.median, 1) << " / " << fixed(ring.p95, 1) << " ms ("
      << fixed(ring.median / baseRing.median, 2) << "×) | " << fixed(baseRing.median, 1) << " / "
      << fixed(baseRing.p95, 1) << " ms | ≤ 1.5× and ≤ 25 / ≤ 40 ms | " << verdict(ringOk)
      << " |\n";
    const std::string longCalls = std::to_string(hl.calls) + " calls";
    const auto ratio = [](double a, double b) { return b > 0 ? fixed(a / b, 2) + "×" : "-"; };
    r << "| History window, press to the first rows painted, first opening (median of "
      << firstLong.count << " runs): " << longCalls << " / 10 calls | "
      << fixed(firstLong.median, 1) << " / " << fixed(firstShort.median, 1) << " ms ("
      << ratio(firstLong.median, firstShort.median) << ") | | ≤ 300 ms and ≤ 3× | "
      << verdict(firstOk) << " |\n";
    r << "| History window, press to the first rows painted, opened again (median of "
      << againLong.count << "): " << longCalls << " / 10 calls | " << fixed(againLong.median, 1)
      << " / " << fixed(againShort.median, 1) << " ms ("
      << ratio(againLong.median, againShort.median) << ") | | ≤ 300 ms and ≤ 3× | "
      << verdict(againOk) << " |\n";
    r << "| Resident memory with the history window open: " << longCalls << " / 10 calls | "
      << mb(long(openLong)) << " / " << mb(long(openShort)) << " MB ("
      << (openLong >= openShort ? "+" : "") << fixed((openLong - openShort) / 1024.0, 1)
      << " MB) | | ≤ +10 MB | " << verdict(historyMemOk) << " |\n";
    for (const JobFigures* j : {&res.deleteJob, &res.exportJob}) {
        r << "| " << (j == &res.deleteJob ? "\"Borrar\" of " : "\"Exportar...\" of ") << j->calls
          << (j == &res.deleteJob ? " chosen rows" : " calls")
          << ": longest stall of the event loop while it ran (" << j->pings
          << " pings, median answer " << fixed(j->medianAnswerMs, 1) << " ms) | "
          << fixed(j->longestStallMs, 1) << " ms | | < 50 ms | " << verdict(jobMet(*j)) << " |\n";
    }
    r << "| Caller report's last byte to the number on the status line, median / p95 | "
      << fixed(caller.median, 1) << " / " << fixed(caller.p95, 1) << " ms | | ≤ 40 / ≤ 60 ms | "
      << verdict(callerOk) << " |\n";
    for (const IdleFigures* idle : {&res.idleBefore, &res.idleAfter}) {
        r << "| CPU idle in the tray " << fixed(idle->seconds, 0) << " s, "
          << (idle == &res.idleBefore ? "after start" : "after the calls")
          << " (% of one core from utime+stime; from schedstat; wake-ups/s) | "
          << fixed(idle->lineko, 3) << " % (" << fixed(idle->linekoPrecise, 3) << " %; "
          << fixed(idle->linekoWakeups, 1) << "/s) | " << fixed(idle->baseline, 3) << " % ("
          << fixed(idle->baselinePrecise, 3) << " %; " << fixed(idle->baselineWakeups, 1)
          << "/s) | ≤ 0.1 %, 0.0/s | " << verdict(idleMet(*idle)) << " |\n";
    }
    r << "| Resident memory after start | " << mb(res.linekoAtStart.total) << " MB ("
      << fixed(memRatio, 2) << "×) | " << mb(res.baselineAtStart.total) << " MB | ≤ 1.3× | "
      << verdict(memRatio <= kMemoryRatio) << " |\n";
    r << "| Resident memory after " << (f.memory.empty() ? 0 : f.memory.back().first) << " calls | "
      << mb(res.linekoAtEnd.total) << " MB (" << fixed(memRatioEnd, 2) << "×; "
      << (growth >= 0 ? "+" : "") << growth << " kB since call " << warmCalls << ") | "
      << mb(res.baselineAtEnd.total) << " MB | ≤ 1.3×, flat (≤ +1 %) | "
      << verdict(memRatioEnd <= kMemoryRatio && flat) << " |\n";
    r << "| Start-up to window shown, median of " << sl.count << " | " << fixed(sl.median, 1)
      << " ms (" << fixed(startRatio, 2) << "×) | " << fixed(sb.median, 1) << " ms | ≤ 1.5× | "
      << verdict(startOk) << " |\n";
    r << "| `Init=ATZ` against the simulator: set-ups in " << fixed(su.seconds, 0)
      << " s from the start (`ATZ` sent; `ATV0` sent) | " << su.usersLines << " (" << su.usersLines
      << "×; " << su.ownFirsts << "×), then " << (su.numeric ? "numeric" : "**words**") << ", "
      << (su.callerId ? "caller ID on" : "**caller ID off**") << ", "
      << (su.answersNever ? "never answers" : "**answers**") << " | | exactly 1 (1×; 2×) | "
      << verdict(setUpsOk) << " |\n";
    r << "\n";
    r << "- The modem after the `Init=ATZ` run: " << su.status << ".\n";
    r << "- Ring acted on (LINEKO_TRACE), median / p95: " << fixed(handled.median, 1) << " / "
      << fixed(handled.p95, 1) << " ms; ring to shown, min / max: " << fixed(ring.min, 1) << " / "
      << fixed(ring.max, 1) << " ms; report, min / max: " << fixed(caller.min, 1) << " / "
      << fixed(caller.max, 1) << " ms.\n";
    r << "- A line time is taken as the command goes to the simulator; its reply, sent after "
         "the bytes, came back within "
      << fixed(f.lineStampSpreadMs, 2) << " ms at most.\n";
    r << "- Resident MB, Lineko: after start " << mbs(res.linekoAtStart) << ", after the calls "
      << mbs(res.linekoAtEnd) << "; baseline: " << mbs(res.baselineAtStart) << ", "
      << mbs(res.baselineAtEnd) << ".\n";
    r << "- Lineko over the calls (calls: resident MB):";
    for (const auto& [n, m] : f.memory) r << " " << n << ": " << mb(m.total) << ";";
    r << "\n";
    if (f.windowsReplaced > 0)
        r << "- Lineko made its window anew " << f.windowsReplaced << " times.\n";
    if (f.failures > 0) r << "- Calls that failed: " << f.failures << ".\n";
    r << "- History window, " << longCalls
      << " / 10 calls: press to the window viewable, median / p95 " << fixed(shownLong.median, 1)
      << " / " << fixed(shownLong.p95, 1) << " ms / " << fixed(shownShort.median, 1) << " / "
      << fixed(shownShort.p95, 1) << " ms; press to the button's handler, median "
      << fixed(pressedLong.median, 1) << " ms; first rows painted, max of all openings "
      << fixed(std::max(firstLong.max, againLong.max), 1) << " / "
      << fixed(std::max(firstShort.max, againShort.max), 1)
      << " ms; resident before the first opening " << mb(long(closedLong)) << " / "
      << mb(long(closedShort)) << " MB. The ring's figures above were taken with the " << longCalls
      << " in the history.\n";
    if (hs.failures + hl.failures > 0)
        r << "- History openings that failed: " << hs.failures + hl.failures << ".\n";
    for (const JobFigures* j : {&res.deleteJob, &res.exportJob}) {
        r << "- " << (j == &res.deleteJob ? "\"Borrar\"" : "\"Exportar...\"") << " ran "
          << fixed(j->jobMs, 0) << " ms on its thread (" << j->outcome << "); " << j->unanswered
          << " pings unanswered.\n";
    }
    return r.str();
}

int Bench::run() {
    if (!setUp()) {
        failed_ = true;
        return 1;
    }
    const auto failRun = [&](const char* what) {
        std::cerr << "lineko-bench: " << what << "\n";
        failed_ = true;
        return 1;
    };

    Results res;
    // The long history stays in place for the rest of the run; the short one has
    // a folder of its own.
    const std::string shortFolder = work_ + "/short-history";
    res.historyShort.calls = kHistoryShortCalls;
    res.historyLong.calls = o_.historyCalls;
    std::cerr << "lineko-bench: histories of " << kHistoryShortCalls << " and " << o_.historyCalls
              << " calls...\n";
    if (!writeSettings(shortFolder) || !fillHistory(shortFolder, kHistoryShortCalls) ||
        !fillHistory(work_, o_.historyCalls))
        return failRun("could not make the histories");

    std::cerr << "lineko-bench: " << o_.startups << " start-ups of each...\n";
    if (!measureStartups(res.startLineko, res.startBaseline)) return failRun("start-up failed");

    std::ofstream(work_ + "/trace.log", std::ios::trunc);
    if (!trace_.open(work_ + "/trace.log")) return failRun("cannot read the trace");
    std::cerr << "lineko-bench: the history window, " << o_.historyRounds << " runs of "
              << o_.historyOpens << " openings on each history...\n";
    for (int round = 0; round < o_.historyRounds && !interrupted; ++round) {
        if (!measureHistory(shortFolder, res.historyShort) ||
            !measureHistory(work_, res.historyLong))
            return failRun("the history window could not be measured");
    }

    std::cerr << "lineko-bench: Init=ATZ, " << o_.setUpSeconds << " s with the modem...\n";
    if (!measureSetUps(res.setUps))
        return failRun("the set-ups with Init=ATZ could not be counted");
    res.deleteJob.calls = o_.deleteCalls;
    res.exportJob.calls = o_.exportCalls;
    std::cerr << "lineko-bench: \"Borrar\" of " << o_.deleteCalls << " rows and \"Exportar...\" of "
              << o_.exportCalls << " calls...\n";
    if (!measureJob(false, res.deleteJob) || !measureJob(true, res.exportJob))
        return failRun("the history's long jobs could not be measured");

    // Side by side for the rest of the run.
    Program baseline, lineko;
    describeBaseline(baseline);
    describeLineko(lineko, true);
    if (!start(baseline) || !start(lineko)) return failRun("the programs did not start");
    pumpFor(2000);
    res.linekoAtStart = resident(lineko.pid());
    res.baselineAtStart = resident(baseline.pid());

    if (!toTray(lineko) || !iconify(baseline)) return failRun("could not hide the windows");
    pumpFor(2000);
    std::cerr << "lineko-bench: idle " << o_.idleSeconds << " s...\n";
    res.idleBefore = idle(lineko, baseline);

    std::cerr << "lineko-bench: " << o_.calls << " calls...\n";
    const int replacedBefore = lineko.window->replaced;
    const bool callsOk = calls(lineko, baseline, res.calls);
    res.calls.windowsReplaced = lineko.window->replaced - replacedBefore;
    res.linekoAtEnd = resident(lineko.pid());
    res.baselineAtEnd = resident(baseline.pid());
    if (!callsOk) return failRun("the calls did not go through");

    if (!toTray(lineko) || !iconify(baseline))
        return failRun("could not hide the windows after the calls");
    pumpFor(2000);
    std::cerr << "lineko-bench: idle " << o_.idleSeconds << " s after the calls...\n";
    res.idleAfter = idle(lineko, baseline);
    end(lineko);
    end(baseline);

    bool met = false;
    std::ostringstream out;
    out << "Command: bash bench/run.sh --calls " << o_.calls << " --idle-seconds " << o_.idleSeconds
        << " --startups " << o_.startups << " --history-calls " << o_.historyCalls
        << " --history-opens " << o_.historyOpens << " --history-rounds " << o_.historyRounds
        << " --setup-seconds " << o_.setUpSeconds << " --delete-calls " << o_.deleteCalls
        << " --export-calls " << o_.exportCalls << "\n\n";
    out << report(res, &met);
    std::cout << out.str();
    if (!o_.report.empty()) std::ofstream(o_.report) << out.str();
    return met ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = parseOptions(argc, argv);
    if (!options) {
        std::cerr << kUsage;
        return 1;
    }
    ::signal(SIGPIPE, SIG_IGN);
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &action, nullptr);

    Bench bench(*options);
    return bench.run();
}
