/*
 * Checks an ordered collection that owns its items: moving, inserting, deleting, sorting, copying
 * and walking through a filter. The tests build it mostly from items with a key, which drives the
 * comparison, and an id, which records where the item was added, so a change of order shows as a
 * permutation of ids. Sorting is compared with a plain quicksort that exchanges items by real
 * moves, because the place of equal keys counts as well. The test collection and the test filter
 * count the calls made to them, which shows how often work is done. A second collection class,
 * without a comparison, serves for copying and for error cases.
 */
#include <QRandomGenerator>
#include <QtTest>
#include <set>
#include <vector>

#include "common/MyCollection.h"
#include "common/MyExceptions.h"
#include "common/RecentItems.h"

namespace {

class TKeyItem : public TMyCollectionItem {
public:
    // Sort key; several items may share one.
    int Key = 0;
    // Position at the time of adding, as set by AddKey; tells items with equal keys apart after a
    // sort.
    int Id = 0;
    // The assign test expects this name in the error text.
    QString ClassName() const override { return QStringLiteral("TKeyItem"); }
    void Assign(const TPersistent &Source) override {
        const auto *s = dynamic_cast<const TKeyItem *>(&Source);
        // AssignError has to throw: s is null here, and the lines below read through it.
        if (!s) AssignError(Source);
        Key = s->Key;
        Id = s->Id;
    }
};

class TKeyCollection : public TMyCollection {
public:
    // Mutable because the comparison is const. It is not reset, so a test sees the total since the
    // collection was made.
    mutable int Compares = 0;
    // Hides the base method to spare the tests a cast. The unchecked cast holds because CreateItem
    // makes nothing but TKeyItem.
    TKeyItem *Items(int i) const { return static_cast<TKeyItem *>(TMyCollection::Items(i)); }
    TKeyItem *AddKey(int key) {
        auto *item = static_cast<TKeyItem *>(Add());
        item->Key = key;
        // Add puts the item at the end, so Count() - 1 is its position. When keys 0..n-1 are added
        // in order to an empty collection, key, id and position are equal.
        item->Id = Count() - 1;
        return item;
    }
    int CompareItems(const TMyCollectionItem *a, const TMyCollectionItem *b) const override {
        ++Compares;
        const int x = static_cast<const TKeyItem *>(a)->Key, y = static_cast<const TKeyItem *>(b)->Key;
        // Compares instead of subtracting, as x - y could overflow for keys of opposite sign.
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    std::vector<int> Ids() const {
        std::vector<int> ids;
        for (int i = 0; i < Count(); ++i) ids.push_back(Items(i)->Id);
        return ids;
    }
    // Items know their own position and owner, which must match the array after each change. A
    // wrong Index() would not show in Ids(), so tests check both.
    bool IndexesConsistent() const {
        for (int i = 0; i < Count(); ++i)
            if (Items(i)->Index() != i || Items(i)->Collection() != this) return false;
        return true;
    }

protected:
    // Called by the base class to make the items that Add and Insert return.
    std::unique_ptr<TMyCollectionItem> CreateItem() const override { return std::make_unique<TKeyItem>(); }
};

// Items whose key is in a set pass; counts the calls.
class TSetFilter : public TQNCollectionFilter {
public:
    // Keys let through; an empty set passes nothing.
    std::set<int> Wanted;
    mutable int Calls = 0;
    bool FilterOK(const TMyCollectionItem *item) const override {
        // Counted before the answer, so refused items count too.
        ++Calls;
        return Wanted.count(static_cast<const TKeyItem *>(item)->Key) != 0;
    }
};

// The quicksort written out with the literal two moves per exchange over plain positions.
struct TLiteralSorter {
    std::vector<std::pair<int, int>> Items;  // (key, id)
    // The target is the position after removal, so the item ends up exactly there and the items
    // between shift by one. The collection's Move must mean the same for the two sorts to agree.
    void Move(int from, int to) {
        auto item = Items[from];
        Items.erase(Items.begin() + from);
        Items.insert(Items.begin() + to, item);
    }
    // Takes positions, not items, so the caller has to keep P on the pivot when the pivot moves.
    int Cmp(int i, int p) const {
        return Items[i].first < Items[p].first ? -1 : (Items[i].first > Items[p].first ? 1 : 0);
    }
    // Sorts the inclusive positions L..R, which must hold at least one item, since the first
    // comparison reads one at once. The sort isn't stable: three items with equal keys end as ids
    // 2, 1, 0, because the ends are exchanged and the middle stays.
    void Sort(int L, int R) {
        int I, J, P;
        do {
            I = L;
            J = R;
            P = (L + R) / 2;
            do {
                while (Cmp(I, P) < 0) ++I;
                while (Cmp(J, P) > 0) --J;
                if (I <= J) {
                    if (I != J) {
                        // The first move shifts the items between down by one, so the former item
                        // J stands at J - 1 and the second move brings it to I. For 0, 1, 2, 3, 4
                        // with I = 1 and J = 3 the steps are 0, 2, 3, 1, 4 and then 0, 3, 2, 1, 4.
                        Move(I, J);
                        Move(J - 1, I);
                        // The pivot may be one of the two exchanged items. P follows it, or later
                        // comparisons would use another key. A pivot between them is back in its
                        // place after both moves.
                        if (P == I)
                            P = J;
                        else if (P == J)
                            P = I;
                    }
                    ++I;
                    --J;
                }
            } while (I <= J);
            if (L < J) Sort(L, J);
            L = I;
        } while (I < R);
    }
};

}  // namespace

class TestMyCollection : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void moves_data() {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<QList<int>>("expected");
        QTest::newRow("forward") << 1 << 3 << QList<int>{0, 2, 3, 1, 4};
        QTest::newRow("backward") << 4 << 0 << QList<int>{4, 0, 1, 2, 3};
        QTest::newRow("to the end") << 0 << 4 << QList<int>{1, 2, 3, 4, 0};
        QTest::newRow("same place") << 2 << 2 << QList<int>{0, 1, 2, 3, 4};
        QTest::newRow("neighbours") << 2 << 3 << QList<int>{0, 1, 3, 2, 4};
    }
    void moves() {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(QList<int>, expected);
        TKeyCollection c;
        for (int i = 0; i < 5; ++i) c.AddKey(i);
        c.Move(from, to);
        const auto ids = c.Ids();
        QCOMPARE(QList<int>(ids.begin(), ids.end()), expected);
        QVERIFY(c.IndexesConsistent());
        // The item's own SetIndex is the same move.
        TKeyCollection d;
        for (int i = 0; i < 5; ++i) d.AddKey(i);
        d.Items(from)->SetIndex(to);
        QCOMPARE(d.Ids(), ids);
    }

    void twoMovesExchange_data() {
        QTest::addColumn<int>("i");
        QTest::addColumn<int>("j");
        QTest::newRow("ends") << 0 << 6;
        QTest::newRow("middle") << 2 << 4;
        // The second move becomes Move(3, 3) here, which must change nothing.
        QTest::newRow("neighbours") << 3 << 4;
    }
    // Checks on the real collection the pair of moves that TLiteralSorter uses as an exchange. It
    // needs i < j.
    void twoMovesExchange() {
        QFETCH(int, i);
        QFETCH(int, j);
        TKeyCollection c;
        for (int k = 0; k < 7; ++k) c.AddKey(k);
        c.Move(i, j);
        c.Move(j - 1, i);
        std::vector<int> expected{0, 1, 2, 3, 4, 5, 6};
        std::swap(expected[i], expected[j]);
        QCOMPARE(c.Ids(), expected);
    }

    void badPositions() {
        TKeyCollection c;
        c.AddKey(0);
        c.AddKey(1);
        QVERIFY_THROWS_EXCEPTION(EListError, c.Items(2));
        QVERIFY_THROWS_EXCEPTION(EListError, c.Items(-1));
        // With two items the valid targets are 0 and 1; Count() itself is refused.
        QVERIFY_THROWS_EXCEPTION(EListError, c.Move(0, 2));
        QVERIFY_THROWS_EXCEPTION(EListError, c.Insert(3));
        // The refused Move and Insert must not have changed anything on the way.
        QCOMPARE(c.Ids(), (std::vector<int>{0, 1}));
    }

    void insertDeleteAndDestroy() {
        TKeyCollection c;
        for (int k = 0; k < 4; ++k) c.AddKey(k);
        static_cast<TKeyItem *>(c.Insert(1))->Id = 9;
        QCOMPARE(c.Ids(), (std::vector<int>{0, 9, 1, 2, 3}));
        c.Delete(0);
        // Position 2 holds id 2 at this point: after the insert and Delete(0) the order is 9, 1,
        // 2, 3.
        delete c.Items(2);  // an item destroyed on its own leaves the collection
        QCOMPARE(c.Ids(), (std::vector<int>{9, 1, 3}));
        QVERIFY(c.IndexesConsistent());
        c.Clear();
        QCOMPARE(c.Count(), 0);
    }

    // A collection large enough for its item array to move from the heap to mapped blocks
    // (and between mapped blocks) while it grows, inserts in the middle and shrinks.
    void largeCollection() {
        TKeyCollection c;
        const int n = 300000;
        for (int k = 0; k < n; ++k) c.AddKey(k);
        // The new item takes position 150000 and pushes the later ones up by one, so id 150000 is
        // then at 150001 and the last id, 299999, at 300000.
        static_cast<TKeyItem *>(c.Insert(n / 2))->Id = -1;
        QCOMPARE(c.Count(), n + 1);
        QCOMPARE(c.Items(n / 2)->Id, -1);
        QCOMPARE(c.Items(n / 2 + 1)->Id, n / 2);
        QCOMPARE(c.Items(n)->Id, n - 1);
        QVERIFY(c.IndexesConsistent());
        while (c.Count() > 10) c.Delete(c.Count() - 1);
        QCOMPARE(c.Ids(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
        c.Clear();
        QCOMPARE(c.Count(), 0);
    }

    void sortTrivialNeverCompares() {
        TKeyCollection c;
        c.Sort();
        c.AddKey(5);
        c.Sort();
        // Covers both sorts, the one with no item and the one with a single item.
        QCOMPARE(c.Compares, 0);
        QCOMPARE(c.Count(), 1);
    }

    // Equal keys must end exactly where the quicksort's own exchanges put them.
    void sortMatchesLiteralMoves_data() {
        QTest::addColumn<int>("size");
        // The number of possible key values, so a small one forces many equal keys.
        QTest::addColumn<int>("keys");
        QTest::newRow("two") << 2 << 2;
        // All keys are 0, so both scans stop at once and items are still exchanged. A stable sort
        // would fail this row.
        QTest::newRow("all equal") << 33 << 1;
        QTest::newRow("few keys") << 101 << 4;
        QTest::newRow("many keys") << 257 << 1000;
        QTest::newRow("large, few keys") << 2000 << 7;
    }
    void sortMatchesLiteralMoves() {
        QFETCH(int, size);
        QFETCH(int, keys);
        // Each row has its own seed, such as 2 * 31 + 2 = 64 for the first. The rounds go on
        // drawing from one generator, so runs repeat while rounds get new keys.
        QRandomGenerator rng(size * 31 + keys);
        for (int round = 0; round < 20; ++round) {
            TKeyCollection c;
            TLiteralSorter literal;
            for (int k = 0; k < size; ++k) {
                const int key = int(rng.bounded(keys));
                c.AddKey(key);
                // k equals the id that AddKey sets, so both sides number the items alike.
                literal.Items.emplace_back(key, k);
            }
            c.Sort();
            literal.Sort(0, size - 1);
            std::vector<int> expected;
            for (const auto &item : literal.Items) expected.push_back(item.second);
            QCOMPARE(c.Ids(), expected);
            QVERIFY(c.IndexesConsistent());
        }
    }

    void sortWithoutComparisonThrows() {
        TResentItems list;
        list.Add()->SetSrc(QStringLiteral("b"));
        // A second item is needed, as a sort with one item compares nothing and so could not fail.
        list.Add()->SetSrc(QStringLiteral("a"));
        QVERIFY_THROWS_EXCEPTION(Exception, list.Sort());
    }

    void assign() {
        TResentItems a;
        auto *first = a.Add();
        first->SetSrc(QStringLiteral("http://example.org/"));
        first->SetName(QStringLiteral("Example"));
        a.Add()->SetSrc(QStringLiteral("http://example.net/"));
        TResentItems b;
        // This entry must be gone afterwards: Assign replaces the contents and doesn't add to
        // them.
        b.Add()->SetSrc(QStringLiteral("old"));
        b.Assign(a);
        QCOMPARE(b.Count(), 2);
        QCOMPARE(b.Items(0)->Src(), QStringLiteral("http://example.org/"));
        QCOMPARE(b.Items(0)->Name(), QStringLiteral("Example"));
        QCOMPARE(b.Items(1)->Src(), QStringLiteral("http://example.net/"));
        // The items must be copies, since each collection destroys its own.
        QVERIFY(b.Items(0) != a.Items(0));

        // Items of another class cannot be copied in.
        TKeyCollection keys;
        keys.AddKey(1);
        try {
            b.Assign(keys);
            QFAIL("no error");
        } catch (const EConvertError &e) {
            // The source class is named first, then the target class.
            QCOMPARE(e.Message(), QStringLiteral("Cannot assign a TKeyItem to a TResentItem"));
        }
    }

    void filterWalk_data() {
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<QList<int>>("wanted");
        QTest::addColumn<bool>("active");
        QTest::addColumn<QList<int>>("expected");  // positions yielded
        QTest::newRow("some pass") << QList<int>{1, 2, 3, 4} << QList<int>{2, 4} << true << QList<int>{1, 3};
        QTest::newRow("none pass") << QList<int>{1, 2} << QList<int>{} << true << QList<int>{};
        // Nothing is wanted, yet an inactive filter lets all items through.
        QTest::newRow("inactive yields all") << QList<int>{1, 2, 3} << QList<int>{} << false << QList<int>{0, 1, 2};
        QTest::newRow("first and last") << QList<int>{5, 6, 5} << QList<int>{5} << true << QList<int>{0, 2};
        QTest::newRow("empty collection") << QList<int>{} << QList<int>{1} << true << QList<int>{};
    }
    void filterWalk() {
        QFETCH(QList<int>, keys);
        QFETCH(QList<int>, wanted);
        QFETCH(bool, active);
        QFETCH(QList<int>, expected);
        TKeyCollection c;
        for (int k : keys) c.AddKey(k);
        TSetFilter f;
        f.Wanted = std::set<int>(wanted.begin(), wanted.end());
        f.SetActive(active);
        f.LinkCollection(&c);
        for (int pass = 0; pass < 2; ++pass) {  // First restarts the walk
            QList<int> got;
            for (auto *item = f.First(); item; item = f.Next()) got << item->Index();
            QCOMPARE(got, expected);
            // These extra calls must not ask FilterOK again, since the count below leaves no room
            // for it.
            QVERIFY(!f.Next());  // stays at the end
            QVERIFY(!f.Next());
        }
        // With four keys, as in the first row, the count is 8 after two walks.
        QCOMPARE(f.Calls, 2 * int(keys.size()));  // once per item and walk, even when inactive
    }

    void filterRelinkAndUnlinked() {
        TSetFilter f;
        QVERIFY(f.Active());
        QVERIFY(!f.First());  // nothing linked
        QVERIFY(!f.Next());
        TKeyCollection a, b;
        a.AddKey(1);
        a.AddKey(2);
        b.AddKey(2);
        f.Wanted = {2};
        f.LinkCollection(&a);
        QCOMPARE(f.First(), a.Items(1));
        f.LinkCollection(&b);
        // First stopped at position 1 of a. Carried over, that cursor would be past b's only item
        // and Next would give null.
        QCOMPARE(f.Next(), b.Items(0));  // cursor restarted by the link
    }

    void filterAssign() {
        TSetFilter a, b;
        a.SetActive(false);
        b.Assign(a);
        // A new filter is active, so false can only come from the copy.
        QVERIFY(!b.Active());
        TResentItems notAFilter;
        QVERIFY_THROWS_EXCEPTION(EConvertError, b.Assign(notAFilter));
    }

    void exceptions() {
        QCOMPARE(EJobFinished().Message(), QStringLiteral("Opration finished"));
        QCOMPARE(EAbortByUser().Message(), QString());
        try {
            // Thrown as the derived class and caught by its base; if the two weren't related, the
            // exception would leave the function and the test would fail.
            throw EAbortByUser();
        } catch (const EUserException &) {
        }
        // what() has to return the same text in narrow characters. It is copied into a std::string
        // while the temporary exception still lives.
        QCOMPARE(std::string(EThreadsRunning(QStringLiteral("busy")).what()), std::string("busy"));
    }
};

QTEST_APPLESS_MAIN(TestMyCollection)
#include "tst_mycollection.moc"
