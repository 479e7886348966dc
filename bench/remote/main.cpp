// lineko-bench-remote: how soon a call reaches the rest of the house, and what
// the remote library costs while nothing happens.
//
// It starts a mosquitto broker on a free loopback port and the remote library
// in a process of its own (lineko-bench-remote-host) with MQTT and the NCID
// server on, connects 16 NCID clients and an MQTT reader, and feeds the host
// calls through a pipe: a ring, the caller, the end. Each event's time runs from
// the moment the bench writes it to the pipe to the moment its NCID line reaches
// each client and its MQTT message reaches the reader. Then it leaves all of it
// connected and idle, and counts the host's wake-ups.

#include <errno.h>
#include <fcntl.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/children.h"
#include "bench/procinfo.h"
#include "bench/stats.h"
#include "bench/xwatch.h"

namespace fs = std::filesystem;
using namespace bench;

namespace {

constexpr double kLatencyMedianMs = 20;
constexpr int kClients = 16;
// The library's keep-alive: a ping every 60 s (its timer runs a second late so
// as never to come early), and the wake-ups a ping costs: the timer, the answer.
constexpr int kKeepAliveSeconds = 61;
constexpr int kWakeupsPerPing = 2;

struct Options {
    int calls = 200;
    int idleSeconds = 125;
    std::string report;
};

uint16_t freePort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

int connectTo(uint16_t port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

bool waitPort(uint16_t port, int ms) {
    const int64_t end = nowUs() + int64_t(ms) * 1000;
    while (nowUs() < end) {
        const int s = connectTo(port);
        if (s >= 0) {
            ::close(s);
            return true;
        }
        ::usleep(20000);
    }
    return false;
}

// Lines that came on a socket, each with the time its last byte was read.
struct LineReader {
    int fd = -1;
    std::string partial;
    std::vector<std::pair<std::string, int64_t>> lines;
    bool readSome() {
        char buf[8192];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        const int64_t at = nowUs();
        partial.append(buf, size_t(n));
        size_t end;
        while ((end = partial.find('\n')) != std::string::npos) {
            lines.emplace_back(partial.substr(0, end), at);
            partial.erase(0, end + 1);
        }
        return true;
    }
};

// The MQTT reader, on libmosquitto's own thread: it is the bench, not what is measured.
struct Reader {
    std::mutex mutex;
    std::vector<std::pair<std::string, int64_t>> calls;  // payload, arrival
    std::atomic<bool> subscribed{false};
};

bool writeAll(int fd, const std::string& text) {
    return ::write(fd, text.data(), text.size()) == ssize_t(text.size());
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--calls" && i + 1 < argc)
            o.calls = std::atoi(argv[++i]);
        else if (a == "--idle-seconds" && i + 1 < argc)
            o.idleSeconds = std::atoi(argv[++i]);
        else if (a == "--report" && i + 1 < argc)
            o.report = argv[++i];
        else {
            std::cerr
                << "usage: lineko-bench-remote [--calls N] [--idle-seconds S] [--report FILE]\n";
            return 1;
        }
    }
    ::signal(SIGPIPE, SIG_IGN);

    char scratchTemplate[] = "/tmp/lineko-bench-remote.XXXXXX";
    const fs::path scratch = ::mkdtemp(scratchTemplate);
    const uint16_t brokerPort = freePort();
    const uint16_t ncidPort = freePort();
    {
        std::ofstream conf(scratch / "mosquitto.conf");
        if (::geteuid() == 0) conf << "user root\n";
        conf << "persistence false\nlog_dest stderr\nlog_type error\nlistener " << brokerPort
             << " 127.0.0.1\nallow_anonymous true\n";
        std::ofstream ini(scratch / "Lineko.INI");
        ini << "[MQTT]\nHost=127.0.0.1\nPort=" << brokerPort
            << "\nId=bench\n[NCID]\nServer=Yes\nPort=" << ncidPort << "\n";
    }
    std::string error;
    SpawnOptions brokerOptions;
    brokerOptions.log = (scratch / "mosquitto.log").string();
    Child broker = spawn({"/usr/sbin/mosquitto", "-c", (scratch / "mosquitto.conf").string()},
                         brokerOptions, &error);
    if (broker.pid < 0 || !waitPort(brokerPort, 10000)) {
        std::cerr << "the broker did not come up: " << error << "\n";
        return 1;
    }

    SpawnOptions hostOptions;
    hostOptions.pipeIn = hostOptions.pipeOut = true;
    hostOptions.log = (scratch / "host.log").string();
    hostOptions.env = {"DBUS_SESSION_BUS_ADDRESS="};  // the password from the file: there is none
    Child host = spawn({LINEKO_BENCH_REMOTE_HOST, scratch.string()}, hostOptions, &error);
    if (host.pid < 0) {
        std::cerr << "no host: " << error << "\n";
        return 1;
    }
    LineReader hostOut;
    hostOut.fd = host.out;
    const auto waitHost = [&](const std::string& line, int ms) {
        const int64_t end = nowUs() + int64_t(ms) * 1000;
        while (nowUs() < end) {
            for (const auto& l : hostOut.lines)
                if (l.first == line) return true;
            pollfd p{host.out, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) hostOut.readSome();
        }
        return false;
    };
    // The host listens before it connects to the broker: once online, it
    // takes clients. (No probe of the port: a probe would count as a client
    // until the host has seen it go.)
    if (!waitHost("online", 15000)) {
        std::cerr << "the host did not come up (see " << hostOptions.log << ")\n";
        stop(host);
        stop(broker);
        return 1;
    }

    Reader reader;
    mosquitto_lib_init();
    mosquitto* sub = mosquitto_new(nullptr, true, &reader);
    mosquitto_connect_callback_set(sub, [](mosquitto* m, void* r, int rc) {
        if (rc == 0) mosquitto_subscribe(m, nullptr, "lineko/bench/call", 0);
        static_cast<Reader*>(r)->subscribed = rc == 0;
    });
    mosquitto_message_callback_set(sub, [](mosquitto*, void* r, const mosquitto_message* m) {
        const int64_t at = nowUs();
        auto* reader = static_cast<Reader*>(r);
        std::lock_guard<std::mutex> lock(reader->mutex);
        reader->calls.emplace_back(
            std::string(static_cast<const char*>(m->payload), size_t(m->payloadlen)), at);
    });
    mosquitto_int_option(sub, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect(sub, "127.0.0.1", brokerPort, 60);
    mosquitto_loop_start(sub);

    std::vector<LineReader> clients(kClients);
    for (LineReader& c : clients) {
        c.fd = connectTo(ncidPort);
        if (c.fd < 0) {
            std::cerr << "an NCID client could not connect\n";
            return 1;
        }
        int one = 1;
        ::setsockopt(c.fd, IPPROTO_TCP, 1 /* TCP_NODELAY */, &one, sizeof one);
    }
    // Every client through its start-up.
    const auto allHave = [&](size_t count, int ms) {
        const int64_t end = nowUs() + int64_t(ms) * 1000;
        while (nowUs() < end) {
            bool all = true;
            std::vector<pollfd> fds;
            for (LineReader& c : clients) {
                if (c.lines.size() < count) all = false;
                fds.push_back({c.fd, POLLIN, 0});
            }
            if (all) return true;
            if (::poll(fds.data(), fds.size(), 20) > 0)
                for (size_t i = 0; i < fds.size(); ++i)
                    if (fds[i].revents & POLLIN) clients[i].readSome();
        }
        return false;
    };
    if (!allHave(4, 5000)) {  // 200, 210, 252, 300
        std::cerr << "the NCID clients did not get through their start-up:";
        for (const LineReader& c : clients) std::cerr << ' ' << c.lines.size();
        std::cerr << "\n";
        return 1;
    }
    const int64_t subscribeEnd = nowUs() + 5000000;
    while (!reader.subscribed && nowUs() < subscribeEnd) ::usleep(10000);

    // The calls.
    std::mt19937 random(42);
    std::vector<double> ncid, mqtt;
    size_t linesSoFar = clients[0].lines.size();
    size_t mqttSoFar = 0;
    bool lost = false;
    for (int call = 0; call < o.calls && !lost; ++call) {
        const std::string events[] = {
            "ring 1\n", "cid 1 555" + std::to_string(1000 + call % 9000) + " JUAN PEREZ\n",
            "end 1\n"};
        for (const std::string& event : events) {
            ::usleep(20000 + random() % 80000);
            const int64_t sent = nowUs();
            if (!writeAll(host.in, event)) {
                lost = true;
                break;
            }
            ++linesSoFar;
            ++mqttSoFar;
            if (!allHave(linesSoFar, 5000)) {
                std::cerr << "an NCID line did not come\n";
                lost = true;
                break;
            }
            for (LineReader& c : clients)
                ncid.push_back(double(c.lines[linesSoFar - 1].second - sent) / 1000.0);
            const int64_t end = nowUs() + 5000000;
            for (;;) {
                {
                    std::lock_guard<std::mutex> lock(reader.mutex);
                    if (reader.calls.size() >= mqttSoFar) {
                        mqtt.push_back(double(reader.calls[mqttSoFar - 1].second - sent) / 1000.0);
                        break;
                    }
                }
                if (nowUs() > end) {
                    std::cerr << "an MQTT message did not come\n";
                    lost = true;
                    break;
                }
                ::usleep(200);
            }
        }
    }

    // Idle: everything connected, nothing happening.
    ::sleep(3);
    const CpuSample before = cpuSample(host.pid);
    ::sleep(unsigned(o.idleSeconds));
    const CpuSample after = cpuSample(host.pid);
    const double seconds = double(after.at - before.at) / 1e6;
    const double wakeupsPerSecond = bench::wakeupsPerSecond(before, after);
    const double wakeups = wakeupsPerSecond * seconds;
    const int pings = int(std::ceil(seconds / kKeepAliveSeconds));
    const double beyond = std::max(0.0, wakeups - double(pings * kWakeupsPerPing));
    const double cpu = cpuPercentPrecise(before, after);
    // The clients are still there: the idle was not idle for want of them.
    bool allThere = true;
    for (LineReader& c : clients) {
        pollfd p{c.fd, POLLIN, 0};
        if (::poll(&p, 1, 0) > 0 && !c.readSome()) allThere = false;
    }

    mosquitto_disconnect(sub);
    mosquitto_loop_stop(sub, true);
    mosquitto_destroy(sub);
    for (LineReader& c : clients) ::close(c.fd);
    stop(host);
    stop(broker);
    fs::remove_all(scratch);

    if (lost || ncid.empty() || mqtt.empty()) return 1;
    const Summary n = summarize(ncid), m = summarize(mqtt);
    const bool latencyMet = n.median <= kLatencyMedianMs && m.median <= kLatencyMedianMs;
    const bool idleMet = beyond < 0.5 && allThere;
    std::ostringstream table;
    table.setf(std::ios::fixed);
    table.precision(2);
    table << "| Measure | Figure | Target | |\n|---|---|---|---|\n"
          << "| Event written to the host to its NCID line at each of " << kClients
          << " clients, median / p95 / max (" << n.count << " lines) | " << n.median << " / "
          << n.p95 << " / " << n.max << " ms | median <= " << kLatencyMedianMs << " ms | "
          << (n.median <= kLatencyMedianMs ? "met" : "MISSED") << " |\n"
          << "| Event written to the host to its MQTT message at a reader, median / p95 / max ("
          << m.count << " messages) | " << m.median << " / " << m.p95 << " / " << m.max
          << " ms | median <= " << kLatencyMedianMs << " ms | "
          << (m.median <= kLatencyMedianMs ? "met" : "MISSED") << " |\n";
    table.precision(3);
    table << "| Host idle " << seconds << " s, broker and " << kClients
          << " NCID clients connected: wake-ups (per second), CPU | " << wakeups << " ("
          << wakeupsPerSecond << "/s), " << cpu << " % | at most " << kWakeupsPerPing
          << " per keep-alive (" << pings << " in the time): " << pings * kWakeupsPerPing
          << ", 0 beyond | " << (idleMet ? "met" : "MISSED") << " (" << beyond << " beyond) |\n";
    std::cout << table.str();
    if (!o.report.empty()) std::ofstream(o.report) << table.str();
    return latencyMet && idleMet ? 0 : 2;
}
