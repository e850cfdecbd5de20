/*
 * Checks whole-file writes that replace a file completely or leave it as it was, the mode the
 * result gets, and the clearing of temporary files left behind by unfinished writes. The tests
 * share one temporary folder for the whole run, so each uses its own file names or a subfolder.
 * The test that takes away the folder's write permission has to give it back before a failed check
 * can end it.
 */
#include <sys/stat.h>

#include <QtTest>

#include "platform/FileUtils.h"

class TestFileUtils : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { QVERIFY(dir.isValid()); }

    void writeThenReadRoundTrips() {
        const std::string path = (dir.path() + "/a.bin").toStdString();
        // The length is given because the text holds a NUL: 8 bytes for the first line with its CR
        // LF, 6 for the second, 1 for the NUL and 4 for the tail make 19.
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
        // 0640 differs from the mode asked for at creation, so finding it after a write that names
        // no mode shows that it came from the existing file.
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
        // The file itself stays writable. It is the folder that can no longer take new or renamed
        // entries, which replacing a file by a temporary one needs.
        QVERIFY(::chmod(dir.path().toLocal8Bit().constData(), 0500) == 0);
        // The result is only stored here, because a failing QVERIFY returns at once and would
        // leave the folder read-only for the later tests.
        const bool wrote = platform::WriteFileAtomically(path, "lost", &error);
        ::chmod(dir.path().toLocal8Bit().constData(), 0700);
        if (::geteuid() != 0) QVERIFY(!wrote);  // root ignores the folder's mode
        std::string back;
        QVERIFY(platform::ReadWholeFile(path, back));
        QCOMPARE(back, std::string(wrote ? "lost" : "kept"));

        QVERIFY(!platform::ReadWholeFile((dir.path() + "/none").toStdString(), back, &error));
        QVERIFY(!error.empty());
    }

    void exactModeOverridesOldBitsAndUmask() {
        const std::string path = (dir.path() + "/config.cfg.credentials").toStdString();
        QVERIFY(platform::WriteFileAtomically(path, "old", nullptr, 0644));
        QVERIFY(::chmod(path.c_str(), 0644) == 0);
        // With a umask of 0 no bits are masked off, so 0600 has to come from the requested mode.
        // The umask belongs to the whole process and is put back before the check that may return.
        const mode_t mask = ::umask(0);
        const bool ok = platform::WriteFileAtomically(path, "secret", nullptr, 0600, platform::TFileModeRule::fmExact);
        ::umask(mask);
        QVERIFY(ok);
        QCOMPARE(int(FileMode(path)), 0600);
    }

    void leftoverTemporaryFilesAreRemovedUnlessOpen() {
        const QString d = dir.path() + "/leftovers";
        QVERIFY(QDir().mkpath(d));
        // Only names with exactly six characters after the prefix are to go: "Ab1" has three,
        // "Ab12Cd.x" eight and "Q1w2E3x" seven, while other.Ab12Cd belongs to a different file.
        const QStringList names = {"prefs.js",     "prefs.js.Ab12Cd",       "prefs.js.Zz99Yy", "prefs.js.bak",
                                   "prefs.js.Ab1", "prefs.js.Ab12Cd.x",     "other.Ab12Cd",    ".goutputstream-Q1w2E3",
                                   "keyfile",      ".goutputstream-Q1w2E3x"};
        for (const QString &n : names) QVERIFY(platform::WriteFileAtomically((d + "/" + n).toStdString(), "x"));
        QFile busy(d + "/prefs.js.Zz99Yy");  // a write in progress
        QVERIFY(busy.open(QIODevice::ReadWrite));

        const auto removed = platform::RemoveLeftoverTempFiles((d + "/prefs.js").toStdString());
        QCOMPARE(removed, std::vector<std::string>{(d + "/prefs.js.Ab12Cd").toStdString()});
        QCOMPARE(platform::RemoveLeftoverFiles(d.toStdString(), ".goutputstream-"),
                 std::vector<std::string>{(d + "/.goutputstream-Q1w2E3").toStdString()});
        busy.close();
        // Once closed, the file that was spared above counts as a leftover; prefs.js.Ab12Cd is
        // already gone, so one remains to remove.
        QCOMPARE(platform::RemoveLeftoverTempFiles((d + "/prefs.js").toStdString()).size(), size_t(1));
        QStringList left = QDir(d).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        QCOMPARE(left, (QStringList{".goutputstream-Q1w2E3x", "keyfile", "other.Ab12Cd", "prefs.js", "prefs.js.Ab1",
                                    "prefs.js.Ab12Cd.x", "prefs.js.bak"}));
    }

private:
    static mode_t FileMode(const std::string &path) {
        // Zeroed so that a failed stat gives mode 0, which matches none of the expected modes.
        struct stat st {};
        ::stat(path.c_str(), &st);
        // Drops the file type and keeps the permission, setuid, setgid and sticky bits.
        return st.st_mode & 07777;
    }
    QTemporaryDir dir;
};

QTEST_GUILESS_MAIN(TestFileUtils)
#include "tst_fileutils.moc"
