#include "browser/ProcessInfoLite.h"

TProcessItemLite::TProcessItemLite(std::shared_ptr<platform::TProcessTable> table, platform::TProcessRecord record)
    : FTable(std::move(table)),
      FExeFile(QString::fromStdString(record.ExeFile).trimmed()),
      FParentProcessID(record.ParentProcessID),
      FProcessID(record.ProcessID),
      FStartTime(record.StartTime),
      FSandbox(std::move(record.Sandbox)) {}

QString TProcessItemLite::FullPath() const {
    return QString::fromStdString(FTable->FullPath(FProcessID)).trimmed();
}

bool TProcessItemLite::IsAccessible() const {
    return FTable->IsAccessible(FProcessID);
}

bool TProcessItemLite::Is64Bits() const {
    return FTable->Is64Bits(FProcessID);
}

platform::TProcessRecord TProcessItemLite::Record() const {
    platform::TProcessRecord r;
    r.ExeFile = FExeFile.toStdString();
    r.ParentProcessID = FParentProcessID;
    r.ProcessID = FProcessID;
    r.StartTime = FStartTime;
    r.Sandbox = FSandbox;
    return r;
}

bool TProcessItemLite::TerminateProcess() const {
    return FTable->Terminate(Record());
}

bool TProcessItemLite::CloseProcess() const {
    return FTable->Close(Record(), 1000);
}

bool TProcessItemLite::EndProcess(unsigned waitMs) const {
    const platform::TProcessRecord r = Record();
    return FTable->Close(r, waitMs) || FTable->Terminate(r);
}

QStringList TProcessItemLite::CommandLine() const {
    QStringList out;
    for (const auto &a : FTable->CommandLine(Record())) out << QString::fromStdString(a);
    return out;
}

TProcessCollection::TProcessCollection(std::shared_ptr<platform::TProcessTable> table) : FTable(std::move(table)) {}

void TProcessCollection::UpdateProcesses() {
    auto snapshot = FTable->Snapshot();  // throws before the old list is touched
    FItems.clear();
    FItems.reserve(snapshot.size());
    for (const auto &r : snapshot) Add(r);
    FLastUpdate = QDateTime::currentDateTime();
}

TProcessItemLite *TProcessCollection::Add(const platform::TProcessRecord &record) {
    FItems.push_back(std::make_unique<TProcessItemLite>(FTable, record));
    return FItems.back().get();
}

TProcessItemLite *TProcessCollection::FindByID(uint32_t id) const {
    for (const auto &item : FItems)
        if (item->ProcessID() == id) return item.get();
    return nullptr;
}

TProcessItemLite *TProcessCollection::FindByName(const QString &name) const {
    // ASCII letters only, as file names compare on the original platform.
    auto fold = [](QString s) {
        for (QChar &c : s)
            if (c >= u'A' && c <= u'Z') c = QChar(c.unicode() + 32);
        return s;
    };
    const QString wanted = fold(name);
    for (const auto &item : FItems)
        if (fold(item->ExeFile()) == wanted) return item.get();
    return nullptr;
}

TProcessInfoLite::TProcessInfoLite(QObject *owner, std::shared_ptr<platform::TProcessTable> table)
    : QObject(owner), FTable(std::move(table)), FRunningProcesses(FTable) {
    // Sets the interval without starting the timer; the list stays empty until SetActive(true),
    // UpdateList or RunningProcesses fills it.
    FTimer.setInterval(1000);
    connect(&FTimer, &QTimer::timeout, this, &TProcessInfoLite::TimerTick);
    // Opening other users' processes needs no extra privilege here: what /proc lets us
    // read and signal is all we may touch.
}

TProcessInfoLite::~TProcessInfoLite() = default;

void TProcessInfoLite::SetActive(bool value) {
    if (value) {
        // The timer starts before the first refresh, so if UpdateList throws here the monitor is
        // still active and the ticks go on trying.
        FTimer.start();
        UpdateList();
    } else {
        FTimer.stop();
    }
}

void TProcessInfoLite::SetUpdateInterval(uint32_t value) {
    // Setting the interval of a running QTimer restarts its countdown, so an equal value is
    // skipped.
    if (value != UpdateInterval()) FTimer.setInterval(static_cast<int>(value));
}

void TProcessInfoLite::UpdateList() {
    bool cancel = false;
    DoBeforeUpdateList(cancel);
    // A cancelled refresh keeps the old entries and their LastUpdate time, and the after handler
    // is not called.
    if (cancel) return;
    FRunningProcesses.UpdateProcesses();
    DoAfterUpdateList();
}

void TProcessInfoLite::DoBeforeUpdateList(bool &cancel) {
    if (OnBeforeUpdateList) OnBeforeUpdateList(this, cancel);
}

void TProcessInfoLite::DoAfterUpdateList() {
    if (OnAfterUpdateList) OnAfterUpdateList(this);
}

void TProcessInfoLite::TimerTick() {
    // An exception must not cross the event loop; a failed refresh keeps the last list and
    // the next tick tries again.
    try {
        UpdateList();
    } catch (const std::exception &) {
    }
}

TProcessCollection &TProcessInfoLite::RunningProcesses() {
    // A list that has entries is returned as it is, however old; after a cancelled refresh it can
    // still be empty.
    if (FRunningProcesses.Count() == 0) UpdateList();
    return FRunningProcesses;
}

TProcessItemLite *TProcessInfoLite::CurrentProcess() {
    // Looks in the list without refreshing it, so the result is nullptr before the first refresh.
    return FRunningProcesses.FindByID(FTable->CurrentProcessId());
}
