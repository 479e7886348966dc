/*
 * The openssl command line tool does the work here. makeCertificates() first makes a self-signed
 * CA, then, for each of two names, a key, a signing request and a certificate signed with the CA's
 * key. openssl() runs one command and waits for its end, which keeps the order the files need:
 * ca.pem and ca.key must be there before the first signing. The paths go back in a Certificates,
 * and its error takes the output of a command that failed.
 */
#pragma once

// Certificates for a TLS test, made with openssl in the test's folder: a CA,
// a broker certificate it signed for 127.0.0.1 and localhost, and another for a
// host of another name.

#include <QDir>
#include <QProcess>
#include <QString>

namespace lineko::remote::testing {

struct Certificates {
    QString ca, serverCert, serverKey, otherCert, otherKey;
    QString error;
};

// Blocks for up to 30 s. Only a normal exit with code 0 counts as success; a program that could
// not be started fails at waitForFinished(). *error is written on failure alone.
inline bool openssl(const QDir& dir, const QStringList& args, QString* error) {
    QProcess p;
    p.setWorkingDirectory(dir.path());
    // openssl puts its complaints on stderr; merged, they are in what readAll() gives for the
    // error text.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("openssl"), args);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *error = QStringLiteral("openssl ") + args.join(u' ') + QStringLiteral(": ") +
                 QString::fromUtf8(p.readAll());
        return false;
    }
    return true;
}

inline Certificates makeCertificates(const QString& folder) {
    const QDir dir(folder);
    Certificates c;
    // Shared by all three keys. -nodes leaves the key files unencrypted, so no passphrase prompt
    // can hold a run up.
    const QStringList key = {
        QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
        QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    // -x509 makes req issue a self-signed certificate in place of a signing request.
    if (!openssl(
            dir,
            QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + key +
                QStringList{QStringLiteral("-keyout"), QStringLiteral("ca.key"),
                            QStringLiteral("-out"), QStringLiteral("ca.pem"),
                            QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                            QStringLiteral("/CN=Lineko test CA"), QStringLiteral("-addext"),
                            QStringLiteral("basicConstraints=critical,CA:TRUE"),
                            QStringLiteral("-addext"),
                            QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")},
            &c.error))
        return c;
    for (const auto& [name, names] :
         {std::pair<QString, QString>{QStringLiteral("server"),
                                      QStringLiteral("IP:127.0.0.1,DNS:localhost")},
          std::pair<QString, QString>{QStringLiteral("other"),
                                      QStringLiteral("DNS:other.example")}}) {
        QFile ext(dir.filePath(name + QStringLiteral(".ext")));
        if (!ext.open(QIODevice::WriteOnly)) return c;
        ext.write(("subjectAltName=" + names + "\nbasicConstraints=CA:FALSE\n").toUtf8());
        // Closed before openssl runs, so that the extensions are on disk when x509 reads them.
        ext.close();
        if (!openssl(dir,
                     QStringList{QStringLiteral("req")} + key +
                         QStringList{QStringLiteral("-keyout"), name + QStringLiteral(".key"),
                                     QStringLiteral("-out"), name + QStringLiteral(".csr"),
                                     QStringLiteral("-subj"), QStringLiteral("/CN=") + name},
                     &c.error) ||
            !openssl(dir,
                     {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                      name + QStringLiteral(".csr"), QStringLiteral("-CA"),
                      QStringLiteral("ca.pem"), QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                      QStringLiteral("-CAcreateserial"), QStringLiteral("-days"),
                      QStringLiteral("2"), QStringLiteral("-extfile"), ext.fileName(),
                      QStringLiteral("-out"), name + QStringLiteral(".pem")},
                     &c.error))
            return c;
    }
    // The paths are set only here, so an early return leaves them empty.
    c.ca = dir.filePath(QStringLiteral("ca.pem"));
    c.serverCert = dir.filePath(QStringLiteral("server.pem"));
    c.serverKey = dir.filePath(QStringLiteral("server.key"));
    c.otherCert = dir.filePath(QStringLiteral("other.pem"));
    c.otherKey = dir.filePath(QStringLiteral("other.key"));
    return c;
}

}  // namespace lineko::remote::testing
