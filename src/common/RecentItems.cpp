#include "common/RecentItems.h"

void TResentItem::Assign(const TPersistent &Source) {
    const auto *source = dynamic_cast<const TResentItem *>(&Source);
    if (!source) {
        TMyCollectionItem::Assign(Source);  // the base's error for any other class
        return;
    }
    FSrc = source->FSrc;
    FName = source->FName;
}
