#include <sys/stat.h>

#include <QtTest>

#include "platform/FileUtils.h"

class TestFileUtils : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { QVERIFY(dir.isValid()); }

    void writeThenReadRoundTrips() {
        const std::string path = (dir.path() + "/a.bin").toStdString();
        std::string data("line 1\r\nline 2\0tail", 19);
        std::string error;
        QVERIFY2(platform::WriteFileAtomically(path, data, &error), error.c_str());
        std::string back;
        QVERIFY(platform::ReadWholeFile(path, back, &error));
        QCOMPARE(back, data);
    }

    void replacingKeepsModeAndLeavesNoTemporaryFiles() {
        const std::string path = (dir.path() + "/prefs.js").toStdString();
        QVERIFY(platform::WriteFileAtomically(path, "old", nullptr, 0600));
        QCOMPARE(int(FileMode(path)), 0600);
        QVERIFY(::chmod(path.c_str(), 0640) == 0);
        QVERIFY(platform::WriteFileAtomically(path, "new"));
        QCOMPARE(int(FileMode(path)), 0640);
        std::string back;
        QVERIFY(platform::ReadWholeFile(path, back));
        QCOMPARE(back, std::string("new"));
        QCOMPARE(QDir(dir.path()).entryList({"prefs.js*"}, QDir::Files | QDir::Hidden), QStringList{"prefs.js"});
    }

    void failuresLeaveTheOldFileAndSayWhy() {
        std::string error;
        QVERIFY(!platform::WriteFileAtomically((dir.path() + "/missing/x").toStdString(), "x", &error));
        QVERIFY(error.find("missing/x") != std::string::npos);

        const std::string path = (dir.path() + "/kept").toStdString();
        QVERIFY(platform::WriteFileAtomically(path, "kept"));
        QVERIFY(::chmod(dir.path().toLocal8Bit().constData(), 0500) == 0);
        const bool wrote = platform::WriteFileAtomically(path, "lost", &error);
        ::chmod(dir.path().toLocal8Bit().constData(), 0700);
        if (::geteuid() != 0) QVERIFY(!wrote);  // root ignores the folder's mode
        std::string back;
        QVERIFY(platform::ReadWholeFile(path, back));
        QCOMPARE(back, std::string(wrote ? "lost" : "kept"));

        QVERIFY(!platform::ReadWholeFile((dir.path() + "/none").toStdString(), back, &error));
        QVERIFY(!error.empty());
    }

private:
    static mode_t FileMode(const std::string &path) {
        struct stat st {};
        ::stat(path.c_str(), &st);
        return st.st_mode & 07777;
    }
    QTemporaryDir dir;
};

QTEST_GUILESS_MAIN(TestFileUtils)
#include "tst_fileutils.moc"
