#include "core/ProgramConfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdlib>

#include "core/ProxyListStore.h"
#include "core/SecretStore.h"
#include "platform/FileUtils.h"
#include "platform/ProgramFolder.h"
#include "platform/ProgramLauncher.h"
#include "platform/SystemLanguage.h"
#include "platform/UserFolders.h"

namespace {

const QString kFileName = QStringLiteral("config.cfg");

QString ProgramFolder() {
    if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath();
    return QString::fromStdString(platform::ProgramFolder());
}

bool FolderWritable(const QString &folder) {
    return platform::FolderWritable(folder.toStdString());
}

QString UserConfigFolder() {
    return QString::fromStdString(platform::VantrellConfigFolder());
}

}  // namespace

std::pair<QString, QString> SplitProxyCredentials(const QString &value) {
    const qsizetype at = value.lastIndexOf(QLatin1Char('@'));
    if (at < 0) return {QString(), value};
    return {value.left(at), value.mid(at + 1)};
}

TProgramConfig::TProgramConfig() {
    FProxyList.SetNoDuplicates(true);
    FProxyListUser.SetNoDuplicates(true);
    FLanguage = DefaultLanguage();
}

TProgramConfig::~TProgramConfig() = default;

const TClassInfo &TProgramConfig::ClassInfo() const {
    using C = TProgramConfig;
    static const TClassInfo info = [] {
        TClassInfo i;
        i.ClassName = "TProgramConfig";
        i.Properties = BaseProperties();
        const std::vector<TPropInfo> own = {
            props::Boolean<C, &C::Enabled, &C::SetEnabled>("Enabled"),
            store::ProxyCollection<C, &C::FProxyList>("ProxyList"),
            store::ProxyCollection<C, &C::FProxyListUser>("ProxyListUser"),
            props::String<C, &C::Language, &C::SetLanguage>("Language"),
            props::String<C, &C::Browser, &C::SetBrowser>("Browser"),
            props::String<C, &C::Country, &C::SetCountry>("Country"),
            props::String<C, &C::Port, &C::SetPort>("Port"),
            props::String<C, &C::ProxyType, &C::SetProxyType>("ProxyType"),
            props::String<C, &C::SupportSSL, &C::SetSupportSSL>("SupportSSL"),
            props::String<C, &C::SupportPostGet, &C::SetSupportPostGet>("SupportPostGet"),
            props::Integer<C, &C::MiniSpeed, &C::SetMiniSpeed>("MiniSpeed"),
            props::Integer<C, &C::MaxPing, &C::SetMaxPing>("MaxPing"),
            props::Integer<C, &C::MiniUptime, &C::SetMiniUptime>("MiniUptime"),
            props::Integer<C, &C::TimeInteval, &C::SetTimeInteval>("TimeInteval"),
            props::Boolean<C, &C::VIP, &C::SetVIP>("VIP"),
            props::String<C, &C::CustomURL, &C::SetCustomURL>("CustomURL"),
            props::Boolean<C, &C::AutoDownloadProxy, &C::SetAutoDownloadProxy>("AutoDownloadProxy"),
            props::Integer<C, &C::AutoDownloadInterval, &C::SetAutoDownloadInterval>("AutoDownloadInterval"),
            props::Boolean<C, &C::AutoChangeProxy, &C::SetAutoChangeProxy>("AutoChangeProxy"),
            props::Integer<C, &C::AutoChangeInterval, &C::SetAutoChangeInterval>("AutoChangeInterval"),
            props::Boolean<C, &C::RemoveProxyOnSwitch, &C::SetRemoveProxyOnSwitch>("RemoveProxyOnSwitch"),
            props::Enum<C, &C::SortOption, &C::SetSortOption>("SortOption", store::kSortTypeNames),
            props::Boolean<C, &C::KeepHistory, &C::SetKeepHistory>("KeepHistory"),
            props::Integer<C, &C::KeepHistoryHours, &C::SetKeepHistoryHours>("KeepHistoryHours"),
            props::Boolean<C, &C::UseLocalProxy, &C::SetUseLocalProxy>("UseLocalProxy"),
            props::String<C, &C::StoredLocalProxyIp, &C::SetStoredLocalProxyIp>("LocalProxyIp"),
            props::StringList<C, static_cast<QStringList &(C::*)()>(&C::BanedProxy)>("BanedProxy"),
            props::Object<C, &C::FProxyFilter>("ProxyFilter", store::ProxyFilterClass()),
            props::Integer<C, &C::MiniUptimeHr, &C::SetMiniUptimeHr>("MiniUptimeHr"),
            props::Boolean<C, &C::Sort, &C::SetSort>("Sort"),
            props::String<C, &C::ActiveProxyServer, &C::SetActiveProxyServer>("ActiveProxyServer"),
            props::Boolean<C, &C::GroupBoxVIPState, &C::SetGroupBoxVIPState>("GroupBoxVIPState"),
            props::Boolean<C, &C::GroupBoxFreeState, &C::SetGroupBoxFreeState>("GroupBoxFreeState"),
            props::Boolean<C, &C::GroupBoxSettingsState, &C::SetGroupBoxSettingsState>("GroupBoxSettingsState"),
        };
        i.Properties.insert(i.Properties.end(), own.begin(), own.end());
        return i;
    }();
    return info;
}

QString TProgramConfig::StoredLocalProxyIp() const {
    return SplitProxyCredentials(FLocalProxyIp).second;
}

QString TProgramConfig::DefaultLanguage() {
    const std::string code = platform::SystemLanguageCode();
    if (code == "de") return QStringLiteral("deutsch");
    if (code == "es") return QStringLiteral("español");
    if (code == "fr") return QStringLiteral("française");
    if (code == "ru") return QStringLiteral("русский");
    if (code == "uk") return QStringLiteral("український");
    return QStringLiteral("english");
}

QString TProgramConfig::ConfigFileName(const std::optional<std::string> &override) {
    if (override && !override->empty()) return QFileInfo(QString::fromStdString(*override)).absoluteFilePath();
    return ConfigFileNameIn(ProgramFolder());
}

QString TProgramConfig::ConfigFileNameIn(const QString &folder) {
    const QString beside = QDir(folder).filePath(kFileName);
    // An installed program keeps its settings with the user's, never beside itself.
    if (!folder.isEmpty() && !platform::RunsInstalled(folder.toStdString()) &&
        (QFile::exists(beside) || FolderWritable(folder)))
        return beside;
    return QDir(UserConfigFolder()).filePath(kFileName);
}

void TProgramConfig::SaveToFile(const QString &FileName) {
    const QFileInfo info(FileName);
    if (!info.absoluteDir().exists() && !QDir().mkpath(info.absolutePath()))
        throw EStoreError("cannot create the folder \"" + info.absolutePath().toStdString() + "\"");
    TSaveLoadComponent::SaveToFile(FileName);
    const QString credentials = SplitProxyCredentials(FLocalProxyIp).first;
    if (credentials.isEmpty()) {
        secrets::Remove(FileName);
        return;
    }
    // The whole value, so a later load can tell whether the file still names the same proxy.
    QString error;
    if (!secrets::Store(FileName, FLocalProxyIp, &error))
        throw EStoreError("the local proxy's credentials could not be kept: " + error.toStdString());
}

void TProgramConfig::LoadFromFile(const QString &FileName) {
    try {
        TSaveLoadComponent::LoadFromFile(FileName);
    } catch (const EStoreError &e) {
        if (!FKeepUnreadableAside) throw;
        // Keep what the user had before anything can be saved over it.
        const QString bad = FileName + QStringLiteral(".bad");
        std::string data, why;
        std::string message =
            std::string("the settings file \"") + FileName.toStdString() + "\" could not be read: " + e.what();
        if (platform::ReadWholeFile(FileName.toStdString(), data, &why) &&
            platform::WriteFileAtomically(bad.toStdString(), data, &why, 0600)) {
            message += "; it was kept as \"" + bad.toStdString() + "\"";
            throw ESettingsUnreadable(message, bad);
        }
        message += "; it could not be kept aside: " + why;
        throw ESettingsUnreadable(message, QString());
    }
    if (!QFile::exists(FileName) || !SplitProxyCredentials(FLocalProxyIp).first.isEmpty()) return;
    // The file keeps "ip:port"; the credentials come back when they belong to that proxy.
    if (const auto secret = secrets::Load(FileName)) {
        const auto [credentials, address] = SplitProxyCredentials(*secret);
        if (!credentials.isEmpty() && address == FLocalProxyIp) FLocalProxyIp = *secret;
    }
}
