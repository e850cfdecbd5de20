/*
 * Keeps a list of raw item pointers that owns its items, and walks such a list through a filter.
 * Each linked item stores its list and its position, so FItems[i]->FIndex == i must hold again
 * after every change. Adding, moving, sorting and taking over items rewrite the stored positions,
 * and an item's destructor relies on its own to find the slot it must leave. Ownership enters
 * through a unique_ptr that is released only once the pointer is in the array. Copying goes
 * through virtual Assign, which throws for a source of the wrong class.
 */
#include "common/MyCollection.h"

#include <algorithm>

#include "common/MyExceptions.h"

void TPersistent::Assign(const TPersistent &Source) {
    AssignError(Source);
}

void TPersistent::AssignError(const TPersistent &Source) const {
    throw EConvertError(QStringLiteral("Cannot assign a %1 to a %2").arg(Source.ClassName(), ClassName()));
}

// ---- TMyCollectionItem --------------------------------------------------------------------

TMyCollectionItem::~TMyCollectionItem() {
    // Only the base part of the item is left at this point, so Detach may use its links but
    // nothing of the subclass.
    if (FCollection) FCollection->Detach(this);
}

void TMyCollectionItem::SetIndex(int NewIndex) {
    if (FCollection && FIndex != NewIndex) FCollection->Move(FIndex, NewIndex);
}

// ---- TMyCollection ------------------------------------------------------------------------

TMyCollection::~TMyCollection() {
    // The array holds plain pointers, so destroying it would free no item.
    Clear();
}

// Limit is exclusive: Insert passes Count() + 1 so that an index equal to Count() appends.
void TMyCollection::CheckIndex(int Index, int Limit) const {
    if (Index < 0 || Index >= Limit) throw EListError(QStringLiteral("List index out of bounds (%1)").arg(Index));
}

TMyCollectionItem *TMyCollection::Items(int Index) const {
    CheckIndex(Index, Count());
    return FItems[static_cast<size_t>(Index)];
}

TMyCollectionItem *TMyCollection::Add() {
    return Append(CreateItem());
}

TMyCollectionItem *TMyCollection::Append(std::unique_ptr<TMyCollectionItem> Item) {
    if (FItems.size() == FItems.capacity()) {
        // Twice the room, or all that its block of large memory holds.
        const size_t want = std::max<size_t>(2 * FItems.capacity(), 16);
        FItems.reserve(platform::LargeSize(want * sizeof(TMyCollectionItem *)) / sizeof(TMyCollectionItem *));
    }
    FItems.push_back(Item.get());
    Item->FCollection = this;
    Item->FIndex = Count() - 1;
    return Item.release();
}

TMyCollectionItem *TMyCollection::Insert(int Index) {
    CheckIndex(Index, Count() + 1);
    std::unique_ptr<TMyCollectionItem> item = CreateItem();
    FItems.insert(FItems.begin() + Index, item.get());
    item->FCollection = this;
    Renumber(Index, Count() - 1);
    return item.release();
}

void TMyCollection::Delete(int Index) {
    delete Items(Index);  // the item's destructor detaches it
}

// FItems is already empty when the items die, so a destructor that still saw its collection would
// have Detach erase from an empty array. Nulling FCollection first makes it skip that.
void TMyCollection::Clear() {
    // Unlink first so that the items' destructors do not renumber what is left, item by item.
    TItemArray items;
    items.swap(FItems);
    for (TMyCollectionItem *item : items) {
        item->FCollection = nullptr;
        item->FIndex = -1;
        delete item;
    }
}

void TMyCollection::TakeItems(TMyCollection &Source) {
    if (&Source == this) return;
    TItemArray items;
    items.swap(Source.FItems);
    const size_t from = FItems.size();
    if (from == 0)
        FItems.swap(items);  // the array itself changes hands
    else
        FItems.insert(FItems.end(), items.begin(), items.end());
    for (size_t i = from; i < FItems.size(); ++i) {
        FItems[i]->FCollection = this;
        FItems[i]->FIndex = static_cast<int>(i);
    }
}

// Trusts FIndex without a search. Erasing position 2 of 5 shifts the last two items down, so
// positions 2 to 3 are renumbered.
void TMyCollection::Detach(TMyCollectionItem *Item) {
    const int index = Item->FIndex;
    FItems.erase(FItems.begin() + index);
    Item->FCollection = nullptr;
    Item->FIndex = -1;
    Renumber(index, Count() - 1);
}

void TMyCollection::Renumber(int From, int To) {
    for (int i = From; i <= To; ++i) FItems[static_cast<size_t>(i)]->FIndex = i;
}

// Rotates only the span between the two positions: with A B C D, Move(0, 2) gives B C A D and
// Move(2, 0) gives C A B D. Items outside that span keep their numbers.
void TMyCollection::Move(int CurrentIndex, int NewIndex) {
    if (CurrentIndex == NewIndex) return;
    CheckIndex(CurrentIndex, Count());
    CheckIndex(NewIndex, Count());
    auto begin = FItems.begin();
    if (CurrentIndex < NewIndex)
        std::rotate(begin + CurrentIndex, begin + CurrentIndex + 1, begin + NewIndex + 1);
    else
        std::rotate(begin + NewIndex, begin + CurrentIndex, begin + CurrentIndex + 1);
    Renumber(std::min(CurrentIndex, NewIndex), std::max(CurrentIndex, NewIndex));
}

void TMyCollection::Exchange(int I, int J) {
    std::swap(FItems[static_cast<size_t>(I)], FItems[static_cast<size_t>(J)]);
    FItems[static_cast<size_t>(I)]->FIndex = I;
    FItems[static_cast<size_t>(J)]->FIndex = J;
}

int TMyCollection::CompareItems(const TMyCollectionItem *, const TMyCollectionItem *) const {
    throw Exception(QStringLiteral("%1 cannot sort its items").arg(ClassName()));
}

void TMyCollection::Sort() {
    // An empty list would give SortRange a right end of -1 and have it read a missing item. With
    // fewer than two items CompareItems is not called, so the base version does not throw.
    if (Count() > 1) SortRange(0, Count() - 1);
}

void TMyCollection::SortRange(int L, int R) {
    // The classic quicksort with a pivot followed by position. The order that equal items end
    // in is part of what users see (and of stored lists), so these steps stay exactly as they are.
    auto at = [this](int k) { return FItems[static_cast<size_t>(k)]; };
    for (;;) {
        int I = L;
        int J = R;
        int P = (L + R) / 2;
        do {
            // The bounds only matter for a comparison that is not a consistent order.
            while (I < R && CompareItems(at(I), at(P)) < 0) ++I;
            while (J > L && CompareItems(at(J), at(P)) > 0) --J;
            if (I <= J) {
                if (I != J) {
                    Exchange(I, J);
                    // P is a position, so it must follow the pivot item when an exchange moves it.
                    // Sorting 3 1 2 starts with P = 1; exchanging 0 and 1 gives 1 3 2 and P
                    // becomes 0.
                    if (P == I)
                        P = J;
                    else if (P == J)
                        P = I;
                }
                ++I;
                --J;
            }
        } while (I <= J);
        // The left part is sorted by recursion, the right part by another turn of the loop.
        if (L < J) SortRange(L, J);
        L = I;
        if (I >= R) break;
    }
}

void TMyCollection::Assign(const TPersistent &Source) {
    const auto *source = dynamic_cast<const TMyCollection *>(&Source);
    if (!source) AssignError(Source);
    // Must come before Clear, which would otherwise destroy the very items to be copied.
    if (source == this) return;
    Clear();
    for (const TMyCollectionItem *item : source->FItems) Add()->Assign(*item);
}

// ---- TQNCollectionFilter ------------------------------------------------------------------

void TQNCollectionFilter::LinkCollection(TMyCollection *Collection) {
    FCollection = Collection;
    FCursor = -1;
}

TMyCollectionItem *TQNCollectionFilter::First() {
    FCursor = -1;
    return Next();
}

// The cursor is a position, not an item: if the caller deletes the returned item 3, the old item 4
// moves into its place and the next call goes on at 4, passing it over.
TMyCollectionItem *TQNCollectionFilter::Next() {
    if (!FCollection) return nullptr;
    const int count = FCollection->Count();
    if (FCursor < count) ++FCursor;  // stays one past the end once the walk is over
    while (FCursor < count) {
        TMyCollectionItem *item = FCollection->Items(FCursor);
        if (FilterOK(item) || !FActive) return item;
        ++FCursor;
    }
    return nullptr;
}

void TQNCollectionFilter::Assign(const TPersistent &Source) {
    const auto *source = dynamic_cast<const TQNCollectionFilter *>(&Source);
    if (!source) AssignError(Source);
    FActive = source->FActive;
}
