// "Buscar Módem"'s probe as whoever starts this program, for the test that runs
// it as an unprivileged user: DEV_ROOT SYSTEM_ROOT. Prints who it runs as
// ("uid U gid G groups G1,G2,..."), then one line per device: its path, the
// outcome's number and what told it, separated by tabs.

#include <grp.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTextStream>
#include <cstdio>

#include "modem/modemprobe.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: %s DEV_ROOT SYSTEM_ROOT\n", argv[0]);
        return 2;
    }
    QTextStream out(stdout);
    gid_t groups[64];
    const int count = ::getgroups(64, groups);
    QStringList names;
    for (int i = 0; i < count; ++i) names << QString::number(groups[i]);
    out << "uid " << ::getuid() << " gid " << ::getgid() << " groups " << names.join(',') << '\n';

    lineko::DeviceUseSources sources;
    sources.devRoot = args[1];
    sources.systemRoot = args[2];
    lineko::ModemProbe probe;
    probe.setSources(sources);
    probe.setTimeoutMs(500);
    QObject::connect(&probe, &lineko::ModemProbe::finished,
                     [&](const QList<lineko::ModemProbe::Result>& results) {
                         for (const auto& r : results)
                             out << r.candidate.path << '\t' << int(r.outcome) << '\t' << r.detail
                                 << '\n';
                         out.flush();
                         app.quit();
                     });
    probe.start(lineko::probeCandidates(sources.devRoot), 9600);
    return app.exec();
}
