/*
 * Saves, reads and deletes one secret per settings file, trying the system keychain first and a
 * side file second. The keychain's asynchronous jobs are run as blocking calls through RunJob, and
 * any failure there sends Store and Load on to the side file. Without keychain support in the
 * build, only the side file is used. The gEnabled switch is shared by the whole process and
 * consulted on each call.
 */
#include "core/SecretStore.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include "platform/FileUtils.h"

#ifdef VT_HAVE_QTKEYCHAIN
#include <qt6keychain/keychain.h>
#endif

namespace secrets {

namespace {

bool gEnabled = true;

const QString kService = QStringLiteral("Vantrell");

// One entry per settings file, so a copy of the settings elsewhere has its own secret.
QString KeyFor(const QString &configFile) {
    // The absolute path gives a relative and a full spelling of the same file one key. Moving or
    // renaming the settings file changes the key, so the old entry is no longer found.
    return QStringLiteral("local-proxy:") + QFileInfo(configFile).absoluteFilePath();
}

#ifdef VT_HAVE_QTKEYCHAIN
// Runs a keychain job to its end, bounded in time: a store that hangs counts as absent.
bool RunJob(QKeychain::Job *job) {
    if (!QCoreApplication::instance()) return false;
    // The callers keep their jobs on the stack, so the job must not delete itself when it
    // finishes.
    job->setAutoDelete(false);
    QEventLoop loop;
    bool done = false;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&] {
        done = true;
        loop.quit();
    });
    // The loop is the timer's context object, so a job that ends early leaves no timer firing into
    // a destroyed loop.
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    job->start();
    // A job may finish inside start(). Its quit() would then come before exec() and have no
    // effect, leaving the loop to wait for the timer.
    if (!done) loop.exec();
    return done && job->error() == QKeychain::NoError;
}

bool KeychainWrite(const QString &key, const QString &secret) {
    QKeychain::WritePasswordJob job(kService);
    job.setKey(key);
    job.setTextData(secret);
    return RunJob(&job);
}

std::optional<QString> KeychainRead(const QString &key) {
    QKeychain::ReadPasswordJob job(kService);
    job.setKey(key);
    if (!RunJob(&job)) return std::nullopt;
    return job.textData();
}

void KeychainDelete(const QString &key) {
    QKeychain::DeletePasswordJob job(kService);
    job.setKey(key);
    RunJob(&job);
}
#endif

bool UseKeychain() {
#ifdef VT_HAVE_QTKEYCHAIN
    return gEnabled && QCoreApplication::instance();
#else
    return false;
#endif
}

}  // namespace

void SetSecretStoreEnabled(bool enabled) {
    gEnabled = enabled;
}
bool SecretStoreEnabled() {
    return gEnabled;
}

QString SideFileName(const QString &configFile) {
    return configFile + QStringLiteral(".credentials");
}

bool Store(const QString &configFile, const QString &secret, QString *error) {
    const QString side = SideFileName(configFile);
#ifdef VT_HAVE_QTKEYCHAIN
    if (UseKeychain() && KeychainWrite(KeyFor(configFile), secret)) {
        // The keychain now holds the current secret; an older one left in the side file would be
        // returned by Load whenever the keychain gave no answer.
        QFile::remove(side);
        return true;
    }
#endif
    std::string why;
    const QByteArray data = secret.toUtf8();
    // Mode 0600 from the first byte, also over an older side file with looser bits.
    if (!platform::WriteFileAtomically(side.toStdString(), std::string_view(data.constData(), data.size()), &why, 0600,
                                       platform::TFileModeRule::fmExact)) {
        if (error) *error = QString::fromStdString(why);
        return false;
    }
    return true;
}

std::optional<QString> Load(const QString &configFile) {
#ifdef VT_HAVE_QTKEYCHAIN
    if (UseKeychain()) {
        // A missing entry, an error and a timeout all look the same here and lead to the side
        // file, where Store may have put the secret while the keychain was unavailable.
        if (auto s = KeychainRead(KeyFor(configFile))) return s;
    }
#endif
    std::string data;
    const QString side = SideFileName(configFile);
    if (!QFile::exists(side) || !platform::ReadWholeFile(side.toStdString(), data)) return std::nullopt;
    return QString::fromUtf8(data.data(), static_cast<qsizetype>(data.size()));
}

void Remove(const QString &configFile) {
#ifdef VT_HAVE_QTKEYCHAIN
    if (UseKeychain()) KeychainDelete(KeyFor(configFile));
#endif
    QFile::remove(SideFileName(configFile));
}

}  // namespace secrets
