/*
 * Feeds hand-made result lists to the list control and reads back what its model, header and icon
 * cache then hold, with no index or search behind them. Records go in through SetResults, the
 * model turns them into cell texts, and icons are looked up by a key as rows are drawn or
 * GetIconIndex is called. The tests that depend on real widths or on drawing show the list first
 * and wait until it is exposed.
 */
#include "indexer/FileType.h"
#include "support/ResultLists.h"
#include "ui/CustomListCtrl.h"
#include "ui/ResultListModel.h"

#include <QDateTime>
#include <QHeaderView>
#include <QLocale>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <string>

namespace {

// Takes the folder before the name, as a path reads, and swaps the two into the order ResultItem
// is built in. For a folder the name is its full path, as in "/home" with "/home/ann".
ResultItem Record(const char* path, const char* name, int type = FILETYPE_OTHER, std::int64_t size = 0)
{
    return ResultItem{name, path, type, size};
}

} // namespace

// The results list on its own: texts, sizes, columns, icons and resets.
class ListCtrlTest : public QObject {
    Q_OBJECT

private slots:
    // Only 0 reads as a bare "0". Other sizes are divided by 1024 and rounded down, but never
    // below 1 KB: 1 and even -5 give "1 KB", 2047 gives "1 KB" and 2048 gives "2 KB". The last
    // case, 5,000,000,000,000 / 1024 = 4,882,812,500, needs more than 32 bits on the way.
    void sizeTexts_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("text");
        const struct {
            std::int64_t size;
            const char* text;
        } cases[] = {
            {0, "0"},       {1, "1 KB"},       {1023, "1 KB"},          {1024, "1 KB"},
            {2047, "1 KB"}, {2048, "2 KB"},    {-5, "1 KB"},            {1073741824, "1048576 KB"},
            {5000000000000, "4882812500 KB"},
        };
        for (const auto& c : cases)
            QTest::addRow("%lld", static_cast<long long>(c.size)) << qint64{c.size} << QString(c.text);
    }

    void sizeTexts()
    {
        QFETCH(qint64, size);
        QFETCH(QString, text);
        QCOMPARE(FormatSize(size), text);
    }

    void cellsShowTheRecordsTexts()
    {
        CCustomListCtrl list;
        list.SetupList();
        // 2026-01-02 03:04:05 UTC as a FILETIME: 100 ns ticks from 1601.
        constexpr std::int64_t kModified = (1767323045LL + 11644473600LL) * 10'000'000;
        // Row 1 is a folder whose name is its full path and which has no time, row 2 has a byte
        // that is not valid UTF-8, and row 3 is empty altogether.
        list.SetResults(MakeResultList({{"/home/ann", "notes.txt", FILETYPE_DOCUMENT, 4096, kModified},
                                        {"/home", "/home/ann", FILETYPE_FOLDER, 0},
                                        {"/srv", "bad\xff.txt", FILETYPE_OTHER, 1},
                                        {}})); // NULL columns read as empty
        const QAbstractItemModel* model = list.model();
        QCOMPARE(model->columnCount(), 4);
        QCOMPARE(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Name"));
        QCOMPARE(model->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Folder"));
        QCOMPARE(model->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Size"));
        QCOMPARE(model->headerData(3, Qt::Horizontal).toString(), QStringLiteral("Modified"));
        // The expected text is built with the locale and time zone the test runs in, so the check
        // does not depend on the machine's settings. 1767323045 is the Unix time inside kModified,
        // before the 11,644,473,600 seconds from 1601 to 1970 are added.
        QCOMPARE(model->index(0, 3).data().toString(),
                 QLocale().toString(QDateTime::fromSecsSinceEpoch(1767323045).toLocalTime(), QLocale::ShortFormat));
        QCOMPARE(model->index(1, 3).data().toString(), QString()); // no time known
        QVERIFY(model->headerData(2, Qt::Horizontal, Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignRight);

        QCOMPARE(model->rowCount(), 4);
        QCOMPARE(model->index(0, 0).data().toString(), QStringLiteral("notes.txt"));
        QCOMPARE(model->index(0, 1).data().toString(), QStringLiteral("/home/ann"));
        QCOMPARE(model->index(0, 2).data().toString(), QStringLiteral("4 KB"));
        QVERIFY(model->index(0, 2).data(Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignRight);
        // A folder shows its own name; the Folder column says where it is.
        QCOMPARE(model->index(1, 0).data().toString(), QStringLiteral("ann"));
        QCOMPARE(model->index(1, 1).data().toString(), QStringLiteral("/home"));
        // A folder's path is its name as it stands; joined to its parent it would come out as
        // "/home//home/ann". A file's path is folder, slash and name.
        QCOMPARE(list.Model()->FullPath(1), std::string("/home/ann"));
        QCOMPARE(list.Model()->FullPath(0), std::string("/home/ann/notes.txt"));
        QCOMPARE(model->index(1, 2).data().toString(), QStringLiteral("0"));
        QCOMPARE(model->index(2, 0).data().toString(), QStringLiteral("bad\uFFFD.txt")); // only the display is mended
        QCOMPARE(model->index(3, 0).data().toString(), QString());
        // Icons belong to the Name column, for files and folders alike; the Folder cell gives no
        // decoration at all.
        QVERIFY(!model->index(0, 0).data(Qt::DecorationRole).value<QIcon>().isNull());
        QVERIFY(!model->index(1, 0).data(Qt::DecorationRole).value<QIcon>().isNull());
        QVERIFY(!model->index(0, 1).data(Qt::DecorationRole).isValid());
    }

    void columnsShareTheWidthOnceAndTheLastFillsTheRest()
    {
        CCustomListCtrl list;
        // resize sets the outer size, so the frame is added on both sides to leave 488 pixels
        // inside it. The three widths expected below, 162 + 243 + 61 = 466, stay a little short of
        // that.
        list.resize(488 + 2 * list.frameWidth(), 300);
        QVERIFY(list.SetupList());
        const QHeaderView* columns = list.horizontalHeader();
        QCOMPARE(columns->count(), 4);
        QVERIFY(columns->isSectionHidden(ResultListModel::kModified)); // until the header's menu shows it
        QCOMPARE(columns->sectionSize(0), 162);
        QCOMPARE(columns->sectionSize(1), 243);
        QCOMPARE(columns->sectionSize(2), 61);
        QVERIFY(!list.isSortingEnabled());
        QCOMPARE(list.selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(list.selectionMode(), QAbstractItemView::ExtendedSelection);

        // Set up again after a resize: no new columns, no new widths.
        list.resize(800, 300);
        QVERIFY(list.SetupList());
        QCOMPARE(columns->count(), 4);
        QCOMPARE(columns->sectionSize(0), 162);
        QCOMPARE(columns->sectionSize(1), 243);

        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        QCOMPARE(columns->sectionSize(0), 162);
        QCOMPARE(columns->sectionSize(1), 243);
        // Once the list is shown, the last visible column covers whatever the first two leave, so
        // its width is worked out from the viewport instead of being a fixed number.
        QCOMPARE(columns->sectionSize(2), list.viewport()->width() - 162 - 243);
        list.resize(1000, 300);
        QTRY_COMPARE(columns->sectionSize(2), list.viewport()->width() - 162 - 243);

        // Shown, Modified is the last column and takes what is left; Size
        // gets back its own width, and takes the rest again once Modified hides.
        list.ShowColumn(ResultListModel::kModified, true);
        QCOMPARE(columns->sectionSize(2), 61);
        QCOMPARE(columns->sectionSize(3), list.viewport()->width() - 162 - 243 - 61);
        list.ShowColumn(ResultListModel::kModified, false);
        QCOMPARE(columns->sectionSize(2), list.viewport()->width() - 162 - 243);

        // Too narrow for Modified beside the others: Folder gives up the room.
        list.resize(488 + 2 * list.frameWidth(), 300);
        QTRY_COMPARE(columns->sectionSize(2), list.viewport()->width() - 162 - 243);
        list.ShowColumn(ResultListModel::kModified, true);
        // Beside 162 + 243 + 61 = 466 at most 22 of the 488 pixels would be left, too few for a
        // date. The FILETIME is only a sample to measure a date text in the list's font. Name and
        // Size keep 162 and 61 in the sum below, so the missing room comes out of Folder alone.
        QVERIFY(columns->sectionSize(3) > list.fontMetrics().horizontalAdvance(FormatModified(133000000000000000)));
        QVERIFY(columns->sectionSize(1) < 243);
        QCOMPARE(162 + columns->sectionSize(1) + 61 + columns->sectionSize(3), list.viewport()->width());
    }

    void iconCacheKeysFollowTheExtensionOfTheFullPath()
    {
        CCustomListCtrl list;
        const std::string folderKey = CCustomListCtrl::kFolderIconKey;
        QCOMPARE(folderKey.size(), std::size_t{32});
        QVERIFY(folderKey.find_first_not_of("0123456789abcdef") == std::string::npos);

        // The key is what follows the last dot of the joined path, with its case kept, so TXT and
        // txt are two entries. The dot is looked for in the whole path: "/home/ann/my.docs/readme"
        // has its last one in the folder, which gives "docs/readme". Without a dot the whole path
        // is the key. Folders skip all this, so "/etc.d" gets the shared key and not "d".
        const struct {
            ResultItem record;
            std::string key;
        } cases[] = {
            {Record("/home/ann", "REPORT.TXT"), "TXT"},
            {Record("/home/ann", "notes.txt"), "txt"},
            {Record("/home/ann", "archive.tar.gz"), "gz"},
            {Record("/home/ann/my.docs", "readme"), "docs/readme"},
            {Record("/", "README"), "/README"},
            {Record("/home/ann/bin", "run"), "/home/ann/bin/run"},
            {Record("/home", "/home/ann", FILETYPE_FOLDER), folderKey},
            {Record("/", "/etc.d", FILETYPE_FOLDER), folderKey},
        };
        for (const auto& c : cases)
            QCOMPARE(CCustomListCtrl::IconCacheKey(c.record), c.key);

        // One entry and one icon per key; every folder shares one.
        for (const auto& c : cases)
            list.GetIconIndex(c.record);
        // Eight records but seven keys, as the two folders share one.
        QCOMPARE(list.IconCache().size(), std::size_t{7});
        const int folder = list.GetIconIndex(Record("/x", "/x/y", FILETYPE_FOLDER));
        QCOMPARE(folder, list.IconCache().at(folderKey));
        QVERIFY(folder >= 0 && !list.IconAt(folder).isNull());
        // Another folder and another name, but the same extension in the same case: the TXT entry
        // is used again and the cache stays at seven.
        QCOMPARE(list.GetIconIndex(Record("/elsewhere", "other.TXT")), list.IconCache().at("TXT"));
        QCOMPARE(list.IconCache().size(), std::size_t{7});

        // A file that is nowhere on disk still gets its type's icon.
        const int missing = list.GetIconIndex(Record("/no/such/folder", "gone.png"));
        QVERIFY(missing >= 0 && !list.IconAt(missing).isNull());
    }

    void newResultsCostOneResetAndNothingPerRow()
    {
        CCustomListCtrl list;
        list.resize(600, 400);
        list.SetupList();
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));

        // Every row its own extension: an icon looked up for a row that is
        // never drawn would show in the cache.
        constexpr int kRows = 200000;
        std::vector<ListedRow> rows;
        for (int row = 0; row < kRows; ++row)
            rows.push_back({"/data", "f." + std::to_string(row)});
        auto results = MakeResultList(rows);

        // The spies are attached before SetResults, so they see everything it emits; a model
        // filled row by row would show up in the second one.
        QSignalSpy resets(list.model(), &QAbstractItemModel::modelReset);
        QSignalSpy inserts(list.model(), &QAbstractItemModel::rowsInserted);
        list.SetResults(std::move(results));
        QCOMPARE(resets.size(), 1);
        QCOMPARE(inserts.size(), 0);
        QCOMPARE(list.model()->rowCount(), kRows);
        // repaint draws before it returns, where update would only queue the drawing. Icons enter
        // the cache as rows are drawn, so the checks below need that done.
        list.repaint();
        QVERIFY(!list.IconCache().empty());
        // A loose ceiling: a list 400 pixels high would need rows of 4 pixels to show 100 of them.
        QVERIFY(list.IconCache().size() < 100);

        list.scrollToBottom();
        list.repaint();
        // The last row is "f.199999", so its key is "199999". Finding it shows that the bottom was
        // drawn, and the ceiling of 200 that the rows scrolled past were not.
        QVERIFY(list.IconCache().count("199999") == 1);
        QVERIFY(list.IconCache().size() < 200);

        // An empty list empties the view; a null one too.
        list.SetResults(std::make_unique<ResultList>());
        QCOMPARE(list.model()->rowCount(), 0);
        // A row is put back first, so that the null list has something to clear; on a view already
        // empty the last check would prove nothing.
        list.SetResults(MakeResultList({{"/", "a"}}));
        list.SetResults(nullptr);
        QCOMPARE(list.model()->rowCount(), 0);
    }
};

QTEST_MAIN(ListCtrlTest)
#include "ListCtrlTest.moc"
