#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

#include "platform/ProcessTable.h"

// The process monitor: a list of running processes, refreshed on a timer, through which
// browsers are found, measured and ended.

// One running process, as of the last refresh.
class TProcessItemLite {
public:
    TProcessItemLite(std::shared_ptr<platform::TProcessTable> table, platform::TProcessRecord record);

    QString ExeFile() const { return FExeFile; }
    uint32_t ParentProcessID() const { return FParentProcessID; }
    uint32_t ProcessID() const { return FProcessID; }
    // The package sandbox (snap, flatpak) it runs in, as the refresh saw it.
    const platform::TSandbox &Sandbox() const { return FSandbox; }

    // Worked out on each call. FullPath and Is64Bits throw std::system_error for a process
    // that cannot be inspected.
    QString FullPath() const;
    bool IsAccessible() const;
    bool Is64Bits() const;

    // Ends the process at once (it saves nothing); false when it may not be ended or is
    // no longer the process this entry describes.
    bool TerminateProcess() const;
    // Asks the process to end and waits up to 1000 ms; true when it ended.
    bool CloseProcess() const;
    // Asks the process to end (it may save its work), waits up to `waitMs`, and only then
    // ends it at once; true when it ended either way.
    bool EndProcess(unsigned waitMs) const;
    // The arguments it was started with, its own name first; empty when unknown.
    QStringList CommandLine() const;

    QString ToString() const { return FExeFile; }

private:
    platform::TProcessRecord Record() const;

    std::shared_ptr<platform::TProcessTable> FTable;
    QString FExeFile;
    uint32_t FParentProcessID;
    uint32_t FProcessID;
    uint64_t FStartTime;
    platform::TSandbox FSandbox;
};

class TProcessCollection {
public:
    explicit TProcessCollection(std::shared_ptr<platform::TProcessTable> table);

    // Rebuilds the list from a fresh snapshot; a failed snapshot throws std::system_error.
    void UpdateProcesses();
    TProcessItemLite *FindByID(uint32_t id) const;
    // The first entry whose file name equals `name`, ignoring ASCII case.
    TProcessItemLite *FindByName(const QString &name) const;

    int Count() const { return static_cast<int>(FItems.size()); }
    TProcessItemLite *Items(int index) const { return FItems.at(static_cast<size_t>(index)).get(); }
    TProcessItemLite *Add(const platform::TProcessRecord &record);
    void Clear() { FItems.clear(); }
    QDateTime LastUpdate() const { return FLastUpdate; }

    auto begin() const { return FItems.begin(); }
    auto end() const { return FItems.end(); }

private:
    std::shared_ptr<platform::TProcessTable> FTable;
    std::vector<std::unique_ptr<TProcessItemLite>> FItems;
    QDateTime FLastUpdate;
};

class TProcessInfoLite : public QObject {
    Q_OBJECT

public:
    using TOnBeforeUpdateEvent = std::function<void(TProcessInfoLite *sender, bool &cancel)>;
    using TNotifyEvent = std::function<void(TProcessInfoLite *sender)>;

    explicit TProcessInfoLite(QObject *owner = nullptr,
                              std::shared_ptr<platform::TProcessTable> table = platform::SystemProcessTable());
    ~TProcessInfoLite() override;

    bool Active() const { return FTimer.isActive(); }
    // Switching on refreshes the list at once.
    void SetActive(bool value);
    uint32_t UpdateInterval() const { return static_cast<uint32_t>(FTimer.interval()); }
    void SetUpdateInterval(uint32_t value);

    // Refreshes the list unless the before-update handler cancels. Throws std::system_error
    // when no snapshot can be taken.
    void UpdateList();

    // Refreshed first when it is still empty.
    TProcessCollection &RunningProcesses();
    // The entry of our own process in the current list, or nullptr.
    TProcessItemLite *CurrentProcess();

    TOnBeforeUpdateEvent OnBeforeUpdateList;
    TNotifyEvent OnAfterUpdateList;

protected:
    virtual void DoBeforeUpdateList(bool &cancel);
    virtual void DoAfterUpdateList();

private:
    void TimerTick();

    std::shared_ptr<platform::TProcessTable> FTable;
    TProcessCollection FRunningProcesses;
    QTimer FTimer;
};
