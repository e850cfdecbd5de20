// The program's launcher on a freedesktop desktop: the menu entry and icons of a first run
// from a build folder, the desktop copy only where the user keeps a desktop folder, the
// autostart entry, and how an installed program is told from one in its build folder.
#include <sys/stat.h>

#include <QtTest>

#include "platform/FileUtils.h"
#include "platform/ProgramLauncher.h"

namespace {

QByteArray Bytes(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString Text(const QString &path) {
    return QString::fromUtf8(Bytes(path));
}

void Write(const QString &path, const QByteArray &data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// desktop-file-validate's verdict; empty when it is not installed.
std::optional<QString> ValidationErrors(const QString &path) {
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (tool.isEmpty()) return std::nullopt;
    QProcess p;
    p.start(tool, {path});
    p.waitForFinished(10000);
    const QString out = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
    return p.exitCode() == 0 ? QString() : out + QStringLiteral(" (exit %1)").arg(p.exitCode());
}

}  // namespace

class TestProgramLauncher : public QObject {
    Q_OBJECT

    QString home, config, data;

    platform::TProgramLauncher Launcher(const QString &program) {
        platform::TProgramLauncher l;
        l.Id = "org.example.Tool";
        l.Name = "Tool";
        l.Comment = "Does things";
        l.Program = program.toStdString();
        l.Folder = QFileInfo(program).absolutePath().toStdString();
        return l;
    }

private Q_SLOTS:
    void init() {
        // tools/sandbox-run.sh gives every test its own home; each case starts it empty.
        home = qEnvironmentVariable("HOME");
        config = qEnvironmentVariable("XDG_CONFIG_HOME");
        data = qEnvironmentVariable("XDG_DATA_HOME");
        QVERIFY(home.startsWith(QDir::tempPath()) || home.contains(QLatin1String("vantrell-test")));
        for (const QString &d : {home, config, data}) {
            QDir(d).removeRecursively();
            QDir().mkpath(d);
        }
    }

    void installedIsBinUnderAPrefixWithOurData_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("withData");
        QTest::addColumn<bool>("installed");
        QTest::newRow("package") << "usr/bin" << true << true;
        QTest::newRow("trailing slash") << "usr/bin/" << true << true;
        QTest::newRow("no share/vantrell") << "usr/bin" << false << false;
        QTest::newRow("build folder") << "build" << true << false;
        QTest::newRow("folder ending in bin") << "usr/robin" << true << false;
    }
    void installedIsBinUnderAPrefixWithOurData() {
        QFETCH(QString, folder);
        QFETCH(bool, withData);
        QFETCH(bool, installed);
        QTemporaryDir root;
        QDir(root.path()).mkpath(QStringLiteral("usr/bin"));
        QDir(root.path()).mkpath(QStringLiteral("usr/robin"));
        QDir(root.path()).mkpath(QStringLiteral("build"));
        if (withData) {
            QDir(root.path()).mkpath(QStringLiteral("usr/share/vantrell"));
            QDir(root.path()).mkpath(QStringLiteral("share/vantrell"));
        }
        QCOMPARE(platform::RunsInstalled((root.path() + "/" + folder).toStdString()), installed);
    }

    // A program path with blanks and every character the Exec key reserves still starts that
    // program: the entry validates and its Exec names the path exactly.
    void firstRunWritesAValidMenuEntryAndIcons() {
        const QString program = home + QStringLiteral("/my $tools/it's \"a\" 100% back\\slash/tool");
        auto l = Launcher(program);
        l.Icons = {{16, std::string("\x89PNG16", 6)}, {48, std::string("\x89PNG48", 6)}};
        std::string error;
        QVERIFY2(platform::CreateProgramLauncher(l, &error), error.c_str());
        const QString entry = data + "/applications/org.example.Tool.desktop";
        QCOMPARE(QString::fromStdString(platform::ProgramLauncherPath(l)), entry);
        const QString text = Text(entry);
        QVERIFY2(text.contains(QStringLiteral("\nExec=\"") + home +
                               QStringLiteral("/my \\\\$tools/it's \\\\\"a\\\\\" 100%% back\\\\\\\\slash/tool\"\n")),
                 qPrintable(text));
        QVERIFY(text.contains(QLatin1String("\nIcon=org.example.Tool\n")));
        QVERIFY(text.contains(QLatin1String("\nStartupWMClass=Tool\n")));
        if (auto errors = ValidationErrors(entry)) QVERIFY2(errors->isEmpty(), qPrintable(*errors));
        QCOMPARE(Bytes(data + "/icons/hicolor/48x48/apps/org.example.Tool.png"), QByteArray("\x89PNG48"));
        QVERIFY(QFile::exists(data + "/icons/hicolor/16x16/apps/org.example.Tool.png"));
    }

    // The desktop copy goes only into the desktop folder user-dirs.dirs names, when it exists
    // and is not the home folder; no folder is ever made for it.
    void desktopCopyOnlyInTheUsersOwnDesktopFolder_data() {
        QTest::addColumn<QByteArray>("userDirs");
        QTest::addColumn<QString>("made");  // folder made before the run, relative to home
        QTest::addColumn<QString>("copy");  // where the copy is expected; empty: none anywhere
        QTest::newRow("named and there") << QByteArray("XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n") << "Schreibtisch"
                                         << "Schreibtisch";
        QTest::newRow("absolute") << QByteArray("XDG_DESKTOP_DIR=\"@HOME@/Desk\"\n") << "Desk"
                                  << "Desk";
        QTest::newRow("named, missing") << QByteArray("XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n") << ""
                                        << "";
        QTest::newRow("the home folder") << QByteArray("XDG_DESKTOP_DIR=\"$HOME/\"\n") << ""
                                         << "";
        QTest::newRow("no user-dirs, ~/Desktop there") << QByteArray() << "Desktop"
                                                       << "";
    }
    void desktopCopyOnlyInTheUsersOwnDesktopFolder() {
        QFETCH(QByteArray, userDirs);
        QFETCH(QString, made);
        QFETCH(QString, copy);
        if (!userDirs.isEmpty()) Write(config + "/user-dirs.dirs", userDirs.replace("@HOME@", home.toUtf8()));
        if (!made.isEmpty()) QDir(home).mkpath(made);
        std::string error;
        QVERIFY2(platform::CreateProgramLauncher(Launcher(home + "/bin/tool"), &error), error.c_str());
        QDirIterator it(home, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
        QStringList found;
        while (it.hasNext()) found << QDir(home).relativeFilePath(it.next());
        QCOMPARE(found, copy.isEmpty() ? QStringList() : QStringList{copy + "/org.example.Tool.desktop"});
        if (!copy.isEmpty()) {
            struct stat st {};
            QCOMPARE(::stat(qPrintable(home + "/" + found[0]), &st), 0);
            QVERIFY(st.st_mode & S_IXUSR);  // file managers start only launchers that may run
        }
        QVERIFY(!QFileInfo::exists(home + "/Desktop") || made == QLatin1String("Desktop"));
    }

    void autostartOnOffAndStatus() {
        auto l = Launcher(home + "/bin/tool");
        const QString path = config + "/autostart/org.example.Tool.desktop";
        QCOMPARE(QString::fromStdString(platform::AutostartPath(l)), path);
        QVERIFY(!platform::AutostartEnabled(l));
        std::string error;
        QVERIFY2(platform::SetAutostart(l, true, &error), error.c_str());
        QVERIFY(platform::AutostartEnabled(l));
        if (auto errors = ValidationErrors(path)) QVERIFY2(errors->isEmpty(), qPrintable(*errors));
        QVERIFY(Text(path).contains(QLatin1String("\nExec=\"") + home + QLatin1String("/bin/tool\"\n")));
        QVERIFY2(platform::SetAutostart(l, true, &error), error.c_str());  // again: the same entry, nothing left beside
        QCOMPARE(QDir(config + "/autostart").entryList(QDir::Files | QDir::Hidden),
                 QStringList{"org.example.Tool.desktop"});
        QVERIFY2(platform::SetAutostart(l, false, &error), error.c_str());
        QVERIFY(!QFile::exists(path));
        QVERIFY2(platform::SetAutostart(l, false, &error), error.c_str());  // off when off is fine
    }

    void autostartSwitchedOffBySessionSettingsReadsOff() {
        auto l = Launcher(home + "/bin/tool");
        QVERIFY(platform::SetAutostart(l, true));
        const QString path = config + "/autostart/org.example.Tool.desktop";
        Write(path, Text(path).toUtf8() + "Hidden=true\n");
        QVERIFY(!platform::AutostartEnabled(l));
    }

    void autostartThatCannotBeWrittenSaysWhere() {
        Write(config + "/autostart", "a file where the folder belongs");
        std::string error;
        QVERIFY(!platform::SetAutostart(Launcher(home + "/bin/tool"), true, &error));
        QVERIFY2(QString::fromStdString(error).contains(config + "/autostart"), error.c_str());
    }
};

QTEST_GUILESS_MAIN(TestProgramLauncher)
#include "tst_programlauncher.moc"
