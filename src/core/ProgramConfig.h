#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <string>

#include "common/ProxyFilter.h"
#include "common/ProxyList.h"
#include "core/ExtendedClasses.h"

// A settings file that exists but could not be read. It has been copied aside (BadCopy) before
// anything can be saved over it; what was read before the fault stays in the settings.
class ESettingsUnreadable : public EStoreError {
public:
    ESettingsUnreadable(const std::string &message, QString badCopy)
        : EStoreError(message), FBadCopy(std::move(badCopy)) {}
    const QString &BadCopy() const { return FBadCopy; }

private:
    QString FBadCopy;
};

// Every setting the user can change, persisted as "config.cfg".
class TProgramConfig : public TSaveLoadComponent {
public:
    TProgramConfig();
    ~TProgramConfig() override;

    // Beside saving, keeps the local proxy's credentials out of the file (secret store or a
    // private side file).
    void SaveToFile(const QString &FileName) override;
    // Beside loading, puts the local proxy's credentials back, and keeps an unreadable file
    // aside as FileName + ".bad" (then throws ESettingsUnreadable).
    void LoadFromFile(const QString &FileName) override;

    const TClassInfo &ClassInfo() const override;

    // Whether LoadFromFile copies an unreadable file aside (on by default; tools that only
    // look at a file switch it off).
    void SetKeepUnreadableAside(bool v) { FKeepUnreadableAside = v; }

    // Where the settings live: `override` when given; else "config.cfg" beside the program
    // when that folder is writable or already holds the file (not for an installed program,
    // see platform::RunsInstalled); else the user's config folder.
    static QString ConfigFileName(const std::optional<std::string> &override = std::nullopt);
    // The same rule for a given program folder, without an override.
    static QString ConfigFileNameIn(const QString &programFolder);
    // The interface language a fresh instance starts with, from the system's language.
    static QString DefaultLanguage();

    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool v) { FEnabled = v; }
    // The downloaded list and the user's own list; owned here, replaced by copying into them.
    TProxyCollection &ProxyList() { return FProxyList; }
    const TProxyCollection &ProxyList() const { return FProxyList; }
    void SetProxyList(const TProxyCollection &v) { FProxyList.Assign(v); }
    TProxyCollection &ProxyListUser() { return FProxyListUser; }
    const TProxyCollection &ProxyListUser() const { return FProxyListUser; }
    void SetProxyListUser(const TProxyCollection &v) { FProxyListUser.Assign(v); }
    const QString &Language() const { return FLanguage; }
    void SetLanguage(const QString &v) { FLanguage = v; }
    const QString &Browser() const { return FBrowser; }
    void SetBrowser(const QString &v) { FBrowser = v; }
    const QString &Country() const { return FCountry; }
    void SetCountry(const QString &v) { FCountry = v; }
    const QString &Port() const { return FPort; }
    void SetPort(const QString &v) { FPort = v; }
    const QString &ProxyType() const { return FProxyType; }
    void SetProxyType(const QString &v) { FProxyType = v; }
    const QString &SupportSSL() const { return FSupportSSL; }
    void SetSupportSSL(const QString &v) { FSupportSSL = v; }
    const QString &SupportPostGet() const { return FSupportPostGet; }
    void SetSupportPostGet(const QString &v) { FSupportPostGet = v; }
    int MiniSpeed() const { return FMiniSpeed; }
    void SetMiniSpeed(int v) { FMiniSpeed = v; }
    int MaxPing() const { return FMaxPing; }
    void SetMaxPing(int v) { FMaxPing = v; }
    int MiniUptime() const { return FMiniUptime; }
    void SetMiniUptime(int v) { FMiniUptime = v; }
    int TimeInteval() const { return FTimeInteval; }
    void SetTimeInteval(int v) { FTimeInteval = v; }
    bool VIP() const { return FVIP; }
    void SetVIP(bool v) { FVIP = v; }
    const QString &CustomURL() const { return FCustomURL; }
    void SetCustomURL(const QString &v) { FCustomURL = v; }
    bool AutoDownloadProxy() const { return FAutoDownloadProxy; }
    void SetAutoDownloadProxy(bool v) { FAutoDownloadProxy = v; }
    int AutoDownloadInterval() const { return FAutoDownloadInterval; }
    void SetAutoDownloadInterval(int v) { FAutoDownloadInterval = v; }
    bool AutoChangeProxy() const { return FAutoChangeProxy; }
    void SetAutoChangeProxy(bool v) { FAutoChangeProxy = v; }
    int AutoChangeInterval() const { return FAutoChangeInterval; }
    void SetAutoChangeInterval(int v) { FAutoChangeInterval = v; }
    bool RemoveProxyOnSwitch() const { return FRemoveProxyOnSwitch; }
    void SetRemoveProxyOnSwitch(bool v) { FRemoveProxyOnSwitch = v; }
    TSortType SortOption() const { return FSortOption; }
    void SetSortOption(TSortType v) { FSortOption = v; }
    bool KeepHistory() const { return FKeepHistory; }
    void SetKeepHistory(bool v) { FKeepHistory = v; }
    int KeepHistoryHours() const { return FKeepHistoryHours; }
    void SetKeepHistoryHours(int v) { FKeepHistoryHours = v; }
    bool UseLocalProxy() const { return FUseLocalProxy; }
    void SetUseLocalProxy(bool v) { FUseLocalProxy = v; }
    // The whole value, credentials included ("user:pass@ip:port").
    const QString &LocalProxyIp() const { return FLocalProxyIp; }
    void SetLocalProxyIp(const QString &v) { FLocalProxyIp = v; }
    // The usage history, one "IP=moment" line per proxy used.
    QStringList &BanedProxy() { return FBanedProxy; }
    const QStringList &BanedProxy() const { return FBanedProxy; }
    TProxyFilter &ProxyFilter() { return FProxyFilter; }
    const TProxyFilter &ProxyFilter() const { return FProxyFilter; }
    void SetProxyFilter(const TProxyFilter &v) { FProxyFilter.Assign(v); }
    int MiniUptimeHr() const { return FMiniUptimeHr; }
    void SetMiniUptimeHr(int v) { FMiniUptimeHr = v; }
    bool Sort() const { return FSort; }
    void SetSort(bool v) { FSort = v; }
    const QString &ActiveProxyServer() const { return FActiveProxyServer; }
    void SetActiveProxyServer(const QString &v) { FActiveProxyServer = v; }
    bool GroupBoxVIPState() const { return FGroupBoxVIPState; }
    void SetGroupBoxVIPState(bool v) { FGroupBoxVIPState = v; }
    bool GroupBoxFreeState() const { return FGroupBoxFreeState; }
    void SetGroupBoxFreeState(bool v) { FGroupBoxFreeState = v; }
    bool GroupBoxSettingsState() const { return FGroupBoxSettingsState; }
    void SetGroupBoxSettingsState(bool v) { FGroupBoxSettingsState = v; }

    // What the file keeps of LocalProxyIp: the value without its "user:pass@" part. Reading a
    // value that carries credentials (a file written in the clear) keeps them.
    QString StoredLocalProxyIp() const;
    void SetStoredLocalProxyIp(const QString &v) { FLocalProxyIp = v; }

private:
    bool FKeepUnreadableAside = true;
    bool FEnabled = true;
    TProxyCollection FProxyList;
    TProxyCollection FProxyListUser;
    QString FLanguage;
    QString FBrowser = QStringLiteral("all browsers");
    QString FCountry;
    QString FPort;
    QString FProxyType = QStringLiteral("anonymous or elite");
    QString FSupportSSL;
    QString FSupportPostGet;
    int FMiniSpeed = 10;
    int FMaxPing = 15;
    int FMiniUptime = 70;
    int FTimeInteval = 15;
    bool FVIP = true;
    QString FCustomURL = QStringLiteral("http://");
    bool FAutoDownloadProxy = false;
    int FAutoDownloadInterval = 10;
    bool FAutoChangeProxy = false;
    int FAutoChangeInterval = 5;
    bool FRemoveProxyOnSwitch = false;
    TSortType FSortOption = stRating;
    bool FKeepHistory = false;
    int FKeepHistoryHours = 24;
    bool FUseLocalProxy = false;
    QString FLocalProxyIp;
    QStringList FBanedProxy;
    TProxyFilter FProxyFilter;
    int FMiniUptimeHr = 0;
    bool FSort = false;
    QString FActiveProxyServer;
    bool FGroupBoxVIPState = true;
    bool FGroupBoxFreeState = false;
    bool FGroupBoxSettingsState = false;
};

// Splits "user:pass@ip:port" at its last "@": {"user:pass", "ip:port"}; no "@": {"", value}.
std::pair<QString, QString> SplitProxyCredentials(const QString &value);
