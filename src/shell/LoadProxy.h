#pragma once

// The "Manage proxy servers" window: the user's own list as text, typed, pasted or loaded
// from a file, read back with the plain-text reader when saved.

#include <QDialog>
#include <QString>
#include <functional>

#include "common/ProxyList.h"
#include "core/Result.h"

class TgsFadeButton;
class TgsLabel;
class TgsLayeredWindow;
class TgsMemo;

class TLoadProxy : public QDialog {
    Q_OBJECT
public:
    explicit TLoadProxy(QWidget *parent = nullptr);
    ~TLoadProxy() override;

    TgsLayeredWindow *gsLayeredWindow1 = nullptr;
    TgsLabel *gsWindowTitle = nullptr;
    TgsMemo *ProxyListMemo = nullptr;
    TgsFadeButton *OKBtn = nullptr;
    TgsFadeButton *BtnBrowse = nullptr;

    // The list read from the memo by "Save changes"; what the user's list becomes on OK.
    TProxyCollection &ProxyList() { return FProxyList; }

    // The interface language the window shows (texts reloaded on every show).
    QString Language = QStringLiteral("english");
    // The message shown when the text cannot be read, and how it is shown.
    QString ErrorText = QStringLiteral("Cannot read the proxy list");
    std::function<void(const QString &message)> OnError;
    // The largest text "Save changes" and "Browse file" take.
    qint64 MaxTextBytes;

    void LoadGUIStr(const QString &Language);
    // The memo filled with one "ip:port" line per entry of `list`.
    void ShowList(const TProxyCollection &list);

    // "Browse file": empties the list and the memo, then asks for a file and loads it.
    void BtnBrowseClick();
    // Where the file dialog opens: the folder of the file chosen last (while it exists), else
    // the user's home folder.
    QString BrowseFolder() const;
    // Loads a file's text into the memo: a byte-order mark is honoured; without one the text
    // is UTF-8, or Latin-1 when it is not valid UTF-8. Fails with the reason when it cannot be
    // read or is too large (the memo stays empty).
    TResult LoadFile(const QString &path);
    // "Save changes": reads the memo into ProxyList and closes with OK; when the text cannot
    // be read, says why and stays open (ProxyList is then as the reading left it, the user's
    // list untouched).
    void OKBtnClick();
    // The last reason "Save changes" gave (empty after a good read).
    const QString &LastError() const { return FLastError; }

protected:
    void showEvent(QShowEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    TProxyCollection FProxyList;
    QString FLastError;
    QString FLastFolder;
};
