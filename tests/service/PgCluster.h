#pragma once
// A throw-away PostgreSQL cluster for one test: initdb into a fresh folder, the server run as
// the unprivileged "postgres" user (or the test's own user when it is not root), listening
// on a Unix socket in that folder only. Everything goes when the object does.
#include <pwd.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QThread>
#include <cstdlib>

namespace servicetest {

class TPgCluster {
public:
    TPgCluster() {
        FBin = FindBin();
        if (FBin.isEmpty()) {
            FWhyNot = "no PostgreSQL server installed";
            return;
        }
        // Outside the test's private TMPDIR, whose folder the server's user cannot enter.
        char tmpl[] = "/tmp/vt-pg.XXXXXX";
        if (!::mkdtemp(tmpl)) {
            FWhyNot = "mkdtemp failed";
            return;
        }
        FDir = tmpl;
        FUser = ::geteuid() == 0 ? "postgres" : QString();
        if (!FUser.isEmpty()) {
            passwd *pw = ::getpwnam("postgres");
            if (!pw || ::chown(tmpl, pw->pw_uid, pw->pw_gid) != 0) {
                FWhyNot = "no postgres user to run the server as";
                return;
            }
        }
        FPort = 20000 + int(::getpid() % 20000);
        if (!Run("initdb", {"-D", FDir + "/data", "-U", "postgres", "--auth=trust", "-E", "UTF8", "--no-sync"})) return;
        if (!Run("pg_ctl", {"-D", FDir + "/data", "-l", FDir + "/log", "-w", "-t", "30", "-o",
                            QString("-k %1 -c listen_addresses='' -p %2 -c fsync=off").arg(FDir).arg(FPort), "start"}))
            return;
        FStarted = true;
    }
    ~TPgCluster() {
        if (FStarted) Run("pg_ctl", {"-D", FDir + "/data", "-m", "immediate", "-w", "stop"});
        if (!FDir.isEmpty()) QDir(FDir).removeRecursively();
    }
    bool Ok() const { return FStarted; }
    QString WhyNot() const { return FWhyNot; }

    // A fresh database; its address for --database.
    QString CreateDatabase(const QString &name) {
        if (!Run("createdb", {"-h", FDir, "-p", QString::number(FPort), "-U", "postgres", name})) return QString();
        return QString("postgresql://postgres@localhost:%1/%2?host=%3").arg(FPort).arg(name, FDir);
    }

    // A role that must log in with its password (everyone but postgres from now on), owning a
    // fresh database; the address of that database, without the password.
    QString PasswordDatabase(const QString &role, const QString &password, const QString &name) {
        const QString host = "-h" + FDir, port = "-p" + QString::number(FPort);
        if (!Run("psql", {host, port, "-U", "postgres", "-d", "postgres", "-v", "ON_ERROR_STOP=1", "-c",
                          QString("CREATE ROLE %1 LOGIN PASSWORD '%2'").arg(role, password)}))
            return QString();
        if (!Run("createdb", {host, port, "-U", "postgres", "-O", role, name})) return QString();
        QFile hba(FDir + "/data/pg_hba.conf");
        if (!hba.open(QIODevice::WriteOnly | QIODevice::Truncate)) return QString();
        hba.write("local all postgres trust\nlocal all all scram-sha-256\n");
        hba.close();
        if (!Run("pg_ctl", {"-D", FDir + "/data", "reload"})) return QString();
        QThread::msleep(300);  // the reload is asynchronous
        return QString("postgresql://%1@localhost:%2/%3?host=%4").arg(role).arg(FPort).arg(name, FDir);
    }

private:
    static QString FindBin() {
        QDir base("/usr/lib/postgresql");
        QStringList versions = base.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::Reversed);
        for (const QString &v : versions)
            if (QFile::exists(base.filePath(v + "/bin/initdb"))) return base.filePath(v + "/bin");
        return QString();
    }
    bool Run(const QString &tool, const QStringList &args) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        QString program = FBin + "/" + tool;
        QStringList all = args;
        if (!FUser.isEmpty()) {
            all.prepend(program);
            all.prepend("--");
            all.prepend(FUser);
            all.prepend("-u");
            program = "runuser";
        }
        p.setWorkingDirectory("/tmp");
        p.start(program, all);
        if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            FWhyNot = tool + " failed: " + QString::fromLocal8Bit(p.readAll()).left(400);
            return false;
        }
        return true;
    }

    QString FBin, FDir, FUser, FWhyNot;
    int FPort = 0;
    bool FStarted = false;
};

}  // namespace servicetest
