#pragma once

#include <QString>

#include "common/MyCollection.h"

// One test page of the checker: its address and a keyword that the page holds when it is
// fetched through a working proxy. Published properties: Src, Name (wide strings).
class TResentItem : public TMyCollectionItem {
public:
    QString ClassName() const override { return QStringLiteral("TResentItem"); }

    const QString &Src() const { return FSrc; }
    void SetSrc(const QString &Value) { FSrc = Value; }
    const QString &Name() const { return FName; }
    void SetName(const QString &Value) { FName = Value; }

    void Assign(const TPersistent &Source) override;

private:
    QString FSrc;
    QString FName;
};

// The checker's test pages, in insertion order (shuffled with Move, never sorted).
class TResentItems : public TMyCollection {
public:
    QString ClassName() const override { return QStringLiteral("TResentItems"); }

    TResentItem *Add() { return static_cast<TResentItem *>(TMyCollection::Add()); }
    TResentItem *Items(int Index) const { return static_cast<TResentItem *>(TMyCollection::Items(Index)); }

protected:
    std::unique_ptr<TMyCollectionItem> CreateItem() const override { return std::make_unique<TResentItem>(); }
};
