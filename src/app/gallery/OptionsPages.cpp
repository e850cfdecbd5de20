#include "OptionsPages.h"

#include "core/ProgramConfig.h"
#include "shell/OptionsFormCode.h"

namespace {

QImage Snapshot(QWidget &w) {
    const qreal ratio = w.devicePixelRatioF();
    QImage image((QSizeF(w.size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    w.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

}  // namespace

void OptionsPages(const std::function<void(const QString &title)> &section,
                  const std::function<bool(const QImage &image, const QString &file, const QString &caption)> &save) {
    section(QStringLiteral("The preferences window"));
    struct TShot {
        bool Vip, Free, Settings;
        const char *File;
        const char *Caption;
    };
    const TShot shots[] = {
        {true, true, true, "window-preferences.png", "Every group open (695 x 784)"},
        {true, false, true, "window-preferences-vip.png",
         "The proxy service chosen: its group open, the custom URL's folded"},
        {false, true, true, "window-preferences-custom.png",
         "The custom URL chosen: its group open, the service's folded"},
        {true, false, false, "window-preferences-general-folded.png", "The general settings folded"},
        {false, false, false, "window-preferences-folded.png", "Every group folded"},
    };
    QStringList country{"us=United States", "de=Germany", "fr=France"}, ports{"80=80", "3128=3128", "8080=8080"};
    TMessageStrings ms;
    LoadMessageStrings(QStringLiteral("english"), ms);
    for (const TShot &s : shots) {
        TProgramConfig config;
        config.SetLanguage(QStringLiteral("english"));
        config.SetCountry(QStringLiteral("de"));
        config.SetPort(QStringLiteral("8080"));
        config.SetVIP(s.Vip || !s.Free);
        config.SetAutoDownloadProxy(true);
        config.SetKeepHistory(true);
        config.SetCustomURL(QStringLiteral("https://example.org/proxies.txt"));
        TOptionsContext c;
        c.Config = &config;
        c.Country = &country;
        c.Ports = &ports;
        c.Messages = &ms;
        c.ShowWarning = [](const QString &, const QString &) {};
        TOptions w(c);
        w.FormShow();
        // The stored fold states, as the user left them (showing opens the chosen source's group).
        config.SetGroupBoxVIPState(!s.Vip);
        w.ToggleServiceGroup();
        config.SetGroupBoxFreeState(!s.Free);
        w.ToggleCustomUrlGroup();
        config.SetGroupBoxSettingsState(!s.Settings);
        w.ToggleSettingsGroup();
        w.LayoutGroups();
        save(Snapshot(w), QString::fromLatin1(s.File), QString::fromLatin1(s.Caption));
    }
    // The sites group open, the others folded: the failover switch and the two pattern lists.
    {
        TProgramConfig config;
        config.SetLanguage(QStringLiteral("english"));
        TSiteRules rules;
        rules.NeverThroughProxy = {QStringLiteral("bank.example"), QStringLiteral("*.mail.example"),
                                   QStringLiteral(".localhost"), QStringLiteral("*.local")};
        rules.OnlyThroughProxy = {QStringLiteral("*.video.example")};
        TOptionsContext c;
        c.Config = &config;
        c.Country = &country;
        c.Ports = &ports;
        c.Messages = &ms;
        c.ShowWarning = [](const QString &, const QString &) {};
        c.SiteRules = &rules;
        TOptions w(c);
        w.FormShow();
        config.SetGroupBoxVIPState(true);
        w.ToggleServiceGroup();
        config.SetGroupBoxFreeState(true);
        w.ToggleCustomUrlGroup();
        config.SetGroupBoxSettingsState(true);
        w.ToggleSettingsGroup();
        w.ToggleSitesGroup();
        w.LayoutGroups();
        save(Snapshot(w), QStringLiteral("window-preferences-sites.png"),
             QStringLiteral("The sites group: failover and the per-site rules"));
    }
}
