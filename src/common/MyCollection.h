#pragma once

#include <QString>
#include <memory>
#include <vector>

#include "platform/LargeMemory.h"

// Ordered collections of owned items, and the cursor that walks one through a filter.
// Nothing here locks: a collection is used by the thread that owns it.

// Base of every object that can be copied into another of its kind with Assign.
class TPersistent {
public:
    TPersistent() = default;
    virtual ~TPersistent() = default;
    // Objects are copied by Assign, never by value: a copy would lose its owner.
    TPersistent(const TPersistent &) = delete;
    TPersistent &operator=(const TPersistent &) = delete;

    virtual QString ClassName() const { return QStringLiteral("TPersistent"); }
    // Copies Source into this object. The base knows no class it can copy from and throws
    // EConvertError "Cannot assign a <source class> to a <this class>".
    virtual void Assign(const TPersistent &Source);

protected:
    [[noreturn]] void AssignError(const TPersistent &Source) const;
};

class TMyCollection;

// An item of a TMyCollection. It knows its collection and its position; destroying an item
// that belongs to a collection takes it out of the collection first.
class TMyCollectionItem : public TPersistent {
public:
    TMyCollectionItem() = default;
    ~TMyCollectionItem() override;

    QString ClassName() const override { return QStringLiteral("TMyCollectionItem"); }

    TMyCollection *Collection() const { return FCollection; }
    // 0-based position in the collection; -1 for an item that belongs to none.
    int Index() const { return FIndex; }
    // Moves the item to NewIndex, the items in between shifting by one.
    void SetIndex(int NewIndex);

private:
    friend class TMyCollection;
    TMyCollection *FCollection = nullptr;
    int FIndex = -1;
};

// An owning, ordered list of items. Subclasses say which item class they hold (CreateItem)
// and how two items order (CompareItems).
class TMyCollection : public TPersistent {
public:
    TMyCollection() = default;
    ~TMyCollection() override;

    QString ClassName() const override { return QStringLiteral("TMyCollection"); }

    int Count() const { return static_cast<int>(FItems.size()); }
    // The item at Index; EListError outside 0..Count-1.
    TMyCollectionItem *Items(int Index) const;

    // A new item of the collection's item class, appended / placed at Index (0..Count).
    TMyCollectionItem *Add();
    TMyCollectionItem *Insert(int Index);
    // Destroys the item at Index / every item.
    void Delete(int Index);
    void Clear();

    // Moves the item at CurrentIndex to NewIndex; the items in between shift by one.
    void Move(int CurrentIndex, int NewIndex);

    // Negative when Item1 sorts before Item2, 0 when equal for sorting, positive after.
    // Collections that never sort need not override it; the base throws.
    virtual int CompareItems(const TMyCollectionItem *Item1, const TMyCollectionItem *Item2) const;
    // In-place quicksort with CompareItems. Not stable: equal items end in the order the
    // quicksort's exchanges leave them in, which callers and stored lists rely on.
    virtual void Sort();

    // Clears this collection, then appends a copy (the item's own Assign) of each item of
    // Source in order. Source must be a TMyCollection.
    void Assign(const TPersistent &Source) override;

protected:
    // A new, unlinked item of the class this collection holds.
    virtual std::unique_ptr<TMyCollectionItem> CreateItem() const = 0;

    // Appends Item (of the class this collection holds) and returns it.
    TMyCollectionItem *Append(std::unique_ptr<TMyCollectionItem> Item);
    // Moves every item of Source to the end of this collection, in their order; Source ends
    // empty. Its items must be of the class this collection holds.
    void TakeItems(TMyCollection &Source);

    // Exchanges the items at I and J (I < J). The same as Move(I, J) then Move(J - 1, I),
    // without shifting everything in between.
    void Exchange(int I, int J);

private:
    friend class TMyCollectionItem;
    void Detach(TMyCollectionItem *Item);
    void Renumber(int From, int To);
    void SortRange(int L, int R);
    void CheckIndex(int Index, int Limit) const;

    // Owned. Lists of hundreds of thousands of entries keep this array in large memory.
    using TItemArray = std::vector<TMyCollectionItem *, platform::TLargeAllocator<TMyCollectionItem *>>;
    TItemArray FItems;
};

// A cursor over a linked collection that yields only the items FilterOK accepts (every item
// while Active is false). Link a collection, call First, then Next until it returns null.
class TQNCollectionFilter : public TPersistent {
public:
    TQNCollectionFilter() = default;

    QString ClassName() const override { return QStringLiteral("TQNCollectionFilter"); }

    bool Active() const { return FActive; }
    void SetActive(bool Value) { FActive = Value; }

    // The acceptance test for one item. It does not look at Active; the walk does.
    virtual bool FilterOK(const TMyCollectionItem *Item) const = 0;

    // Links the collection (not owned) and restarts the walk.
    virtual void LinkCollection(TMyCollection *Collection);
    TMyCollection *LinkedCollection() const { return FCollection; }
    // Restarts the walk and returns the first accepted item, or null.
    virtual TMyCollectionItem *First();
    // The next accepted item after the last one returned, or null at the end (and after it).
    // FilterOK is called for every item passed over, even while Active is false.
    virtual TMyCollectionItem *Next();

    // Copies Active. Source must be a TQNCollectionFilter.
    void Assign(const TPersistent &Source) override;

private:
    bool FActive = true;
    TMyCollection *FCollection = nullptr;  // not owned
    int FCursor = -1;
};
